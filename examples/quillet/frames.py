"""Decodes the frames that Execute streams: a block of columns, or what went wrong."""

import json
import struct
from dataclasses import dataclass

from . import values

_DATA, _ERROR, _MESSAGE = range(3)

_FIXED_FORMATS = {"INT2": "h", "INT4": "i", "INT8": "q", "FLOAT4": "f", "FLOAT8": "d", "DATE": "i",
                  "TIME": "q", "TIMESTAMP": "q", "TIMESTAMPTZ": "q"}
_INTERVAL = struct.Struct("<iiq")


class QueryError(Exception):
    """An error frame. `kind` is "InternalErr", "Panic", "TaskCancel" or "TaskTimeoutErr"."""

    def __init__(self, kind, detail=""):
        super().__init__(f"{kind}: {detail}" if detail else kind)
        self.kind = kind
        self.detail = detail


@dataclass
class Block:
    types: list
    columns: list  # A list of Python values for each column.
    extra: int = 0  # The producer's own tag for the block.

    def rows(self):
        return list(zip(*self.columns))


class _Reader:
    def __init__(self, frame):
        self._rest = memoryview(frame)

    def take(self, size):
        if size > len(self._rest):
            raise ValueError("the frame is cut short")
        taken, self._rest = self._rest[:size], self._rest[size:]
        return taken

    def integer(self, size=8, order="little"):
        return int.from_bytes(self.take(size), order)

    def numbers(self, code):
        count = self.integer()
        return list(struct.unpack(f"<{count}{code}", self.take(count * struct.calcsize(code))))

    def bits(self):
        count = self.integer()
        packed = self.take((count + 7) // 8)
        return [bool(packed[i >> 3] >> (i & 7) & 1) for i in range(count)]

    def column(self, typ):
        if typ in ("DECIMAL", "BINARY"):
            offsets = self.numbers("i")
            data = bytes(self.take(self.integer()))
            stored = [data[start:end] for start, end in zip(offsets, offsets[1:])]
            valid = self.bits()
        else:
            valid = self.bits()
            if typ == "BOOL":
                stored = self.bits()
            elif typ == "INTERVAL":
                stored = list(_INTERVAL.iter_unpack(self.take(self.integer() * _INTERVAL.size)))
            else:
                stored = self.numbers(_FIXED_FORMATS[typ])

        if valid:  # An empty bitmap means that no row is NULL.
            stored = [value if present else None for value, present in zip(stored, valid, strict=True)]
        convert = values.decoder(typ)
        return [None if value is None else convert(value) for value in stored] if convert else stored


def decode(frame):
    """The block of a data frame. Any other frame is raised as a `QueryError`."""
    reader = _Reader(frame)
    tag = reader.integer(1)
    if tag == _DATA:
        block = Block([], [], extra=reader.integer())
        for _ in range(reader.integer()):
            block.types.append(values.TYPES[reader.integer(1) - 1])
            block.columns.append(reader.column(block.types[-1]))
        return block
    if tag not in (_ERROR, _MESSAGE):
        raise ValueError(f"unknown frame tag {tag}")
    text = str(reader.take(reader.integer(order="big")), "utf-8")
    if tag == _MESSAGE:
        raise QueryError("Panic", text)
    [(kind, fields)] = json.loads(text).items()
    raise QueryError(kind, fields.get("detail") or fields.get("message", ""))
