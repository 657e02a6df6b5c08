"""Fixtures for the tests that drive real server processes. QUILLET_BUILD names the build folder."""

import contextlib
import os
import signal
import time

import pytest

from quillet import Host
from quillet.host import BUILD

# Long enough for a sanitizer build on a busy machine: it only turns a hang into a failure.
PATIENCE = 60


@contextlib.contextmanager
def checked_host(**options):
    """A host that must end well, unless the test has ended it itself. A sanitizer's report makes it end badly."""
    with Host(start_timeout=PATIENCE, **options) as host:
        yield host
        if host.process.returncode is None:
            assert host.shut_down(PATIENCE) == 0, host.log()


@pytest.fixture(scope="session")
def host():
    """A host without tables that many tests share, so none may shut it down."""
    with checked_host() as shared:
        yield shared


@pytest.fixture
def client(host):
    with host.client(timeout=PATIENCE) as connected:
        yield connected


@pytest.fixture
def start_host():
    """Starts a host for this test alone. Takes the options of `Host`."""
    with contextlib.ExitStack() as hosts:
        yield lambda **options: hosts.enter_context(checked_host(**options))


@contextlib.contextmanager
def frozen(host):
    """Stops the host's process while the block runs: its connections stay open, and nothing answers on them."""
    host.process.send_signal(signal.SIGSTOP)
    try:
        yield
    finally:
        host.process.send_signal(signal.SIGCONT)


def wait_until(condition):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.05)


def open_descriptors(host):
    return len(os.listdir(f"/proc/{host.process.pid}/fd"))


def spill_files(host):
    """The host's open files in its data directory, whose names are gone at once."""
    found = []
    for descriptor in os.listdir(f"/proc/{host.process.pid}/fd"):
        with contextlib.suppress(FileNotFoundError):
            if os.readlink(f"/proc/{host.process.pid}/fd/{descriptor}").startswith(str(host.data_dir)):
                found.append(descriptor)
    return found


def sanitized():
    """Whether the build has a sanitizer, whose run-time needs descriptors of its own to check and to report."""
    cache = (BUILD / "CMakeCache.txt").read_text()
    return "QUILLET_SANITIZER:STRING=\n" not in cache
