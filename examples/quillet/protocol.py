"""The service's messages and stub, compiled from its .proto file on import."""

import importlib
import sys
import tempfile
from pathlib import Path

from grpc_tools import protoc

PROTO = Path(__file__).resolve().parents[2] / "engine/src/foreign_executor/foreign_executor.proto"


def _compile():
    with tempfile.TemporaryDirectory() as out:
        if protoc.main(["protoc", f"-I{PROTO.parent}", f"--python_out={out}", f"--grpc_python_out={out}", PROTO.name]):
            raise ImportError(f"cannot compile {PROTO}")
        sys.path.insert(0, out)
        try:
            return [importlib.import_module(PROTO.stem + suffix) for suffix in ("_pb2", "_pb2_grpc")]
        finally:
            sys.path.remove(out)


messages, services = _compile()
