"""Runs a quillet-host process with the plugin loaded, for the tests, the benchmarks and the demo."""

import contextlib
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from .client import Client

BUILD = Path(os.environ.get("QUILLET_BUILD") or Path(__file__).resolve().parents[2] / "build/release")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Host:
    """A host that serves the tables in the folder `tables`, or none. Close it, or use it in a `with` statement.

    `log` is the filter for its log. Unless `wait` is false, it is listening when the constructor returns: the host
    itself has said so. A port that it chose and finds taken is given up for another, until `start_timeout`. With
    `control`, `command` drives its client sessions. `options` are more of its command line.
    """

    def __init__(self, tables=None, port=None, log="error", wait=True, start_timeout=600, data_dir=None,
                 control=False, options=()):
        self._folder = tempfile.TemporaryDirectory(prefix="quillet-")
        folder = Path(self._folder.name)
        (folder / "data").mkdir()
        self.data_dir = data_dir or folder / "data"
        if tables is None:
            tables = folder / "tables"
            tables.mkdir()
        self._log = folder / "log"
        self._commands = threading.Lock()
        self.process = None
        deadline = time.monotonic() + start_timeout
        try:
            while True:
                self._start(port or free_port(), tables, log, control, options)
                if not wait or self._wait_until_listening(deadline):
                    break
                if port:
                    raise RuntimeError(f"the host cannot listen on port {port}:\n{self.log()}")
                self._stop()
        except BaseException:
            self.close()
            raise

    def _start(self, port, tables, log, control, options):
        self.port = port
        self.address = f"127.0.0.1:{self.port}"
        self.url = f"http://{self.address}"
        # The log goes to a file, which nobody need drain for the host to go on writing; a try that gave up its port
        # stays at its head.
        with self._log.open("a") as output:
            self.process = subprocess.Popen(
                [BUILD / "quillet-host", f"--plugin-load={BUILD / 'quillet_sn.so'}", f"--quillet_sn_port={self.port}",
                 f"--quillet_sn_data_dir={self.data_dir}", f"--tables={tables}", *(["--control"] if control else []),
                 *options],
                stdin=subprocess.PIPE if control else subprocess.DEVNULL,
                stdout=subprocess.PIPE if control else output, stderr=output, encoding="utf-8", errors="surrogateescape",
                env=os.environ | {"QUILLET_LOG": log})

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def client(self, **options):
        return Client(self.address, **options)

    def command(self, line):
        """Sends one line to the control input, and returns the answer: "ok ..." or "error: ..."."""
        with self._commands:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            return self.process.stdout.readline().rstrip("\n")

    def end_commands(self):
        """Closes the control input."""
        with self._commands:
            self.process.stdin.close()

    def log(self):
        """All that the process has printed so far."""
        return self._log.read_text(errors="replace")

    def is_listening(self):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.port)) == 0

    def resident_bytes(self):
        return int(Path(f"/proc/{self.process.pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def shut_down(self, timeout=60):
        """Asks the host to end, waits for that, and returns its exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout)

    def close(self):
        """Kills the host if it still runs, and removes its files."""
        if self.process:
            self._stop()
        self._folder.cleanup()

    def _stop(self):
        self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            if pipe:
                with contextlib.suppress(OSError):  # What a killed host was not sent.
                    pipe.close()

    def _wait_until_listening(self, deadline):
        """True once the host says that it listens on its port, false once it says that it cannot.

        Whatever else listens there may be another's host: only the host's own word tells them apart.
        """
        listening = f"quillet-host: listening on 0.0.0.0:{self.port}\n"
        # The host's word, and the plugin's, which comes first when the log's filter lets it through.
        taken = (f"quillet-host: cannot listen on port {self.port}: ", f"cannot listen on 0.0.0.0:{self.port}: ")
        while True:
            log = self.log()
            if listening in log:
                return True
            if any(cannot in log for cannot in taken):
                return False
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the host did not start (status {self.process.poll()}):\n{log}")
            time.sleep(0.02)
