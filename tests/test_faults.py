"""Faults from outside: a query ends with an error frame or with its whole result, and the host serves the next one."""

import contextlib
import os
import random
import resource
import signal
import threading
import time

import grpc
import pytest

import workload
from conftest import PATIENCE, wait_until
from quillet import QueryError, plans
from quillet.host import BUILD
from quillet.plans import series


@contextlib.contextmanager
def limited(host, kind, soft):
    """Lowers one of the host's resource limits while the block runs."""
    previous = resource.prlimit(host.process.pid, kind)
    resource.prlimit(host.process.pid, kind, (soft, previous[1]))
    try:
        yield
    finally:
        resource.prlimit(host.process.pid, kind, previous)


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


def outcome(client, query):
    """The rows, or the kind of the error frame."""
    try:
        return client.query(query.plan)
    except QueryError as error:
        return error.kind


SPILLING = [query for query in workload.every_blocking_operator() if query.spilling]


@pytest.mark.parametrize("query", SPILLING, ids=lambda query: query.name)
def test_a_full_disk_is_an_error_and_leaves_no_file(start_host, query):
    host = start_host()
    with host.client(timeout=PATIENCE) as client:
        with limited(host, resource.RLIMIT_FSIZE, 1 << 14):
            failed = outcome(client, query)
        assert failed == "InternalErr" or query.agrees(failed), host.log()
        wait_until(lambda: not spill_files(host))
        assert query.agrees(client.query(query.plan))


def sanitized():
    """Whether the build has a sanitizer, whose run-time needs descriptors of its own to check and to report."""
    cache = (BUILD / "CMakeCache.txt").read_text()
    return "QUILLET_SANITIZER:STRING=\n" not in cache


@pytest.mark.skipif(sanitized(), reason="the sanitizers' run-time cannot work without descriptors")
@pytest.mark.parametrize("query", SPILLING[:2], ids=lambda query: query.name)
def test_no_descriptor_left_is_an_error_and_the_next_query_runs(start_host, query):
    host = start_host()
    with host.client(timeout=PATIENCE) as client:
        assert client.query(series(0, 1)) == [(0,)]  # The connection exists before the descriptors run out.
        with limited(host, resource.RLIMIT_NOFILE, open_descriptors(host)):
            failed = outcome(client, query)
        assert failed in ("InternalErr", "Panic") or query.agrees(failed), host.log()
        assert query.agrees(client.query(query.plan))
    with host.client(timeout=PATIENCE) as newcomer:
        assert newcomer.query(series(0, 3)) == [(0,), (1,), (2,)]


def run_and_stop(client, query, delay):
    """Stops the query after `delay` seconds, and returns what its stream brought: rows, an error, or nothing yet."""
    task = client.prepare(query.plan)
    result = {"task": task}

    def read():
        try:
            result["rows"] = client.rows(task)
        except QueryError as error:
            result["error"], result["detail"] = error.kind, error.detail
        except grpc.RpcError as error:
            result["status"] = error.code()

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(delay)
    client.stop(task)
    reader.join(PATIENCE)
    assert not reader.is_alive(), f"{query.name} went on after its Stop"
    return result


def ends_as_a_stop_may(result):
    """A stopped run ends complete, cancelled or, when the Stop travelled faster than the Execute on a call of its
    own, with no task left to run."""
    if "rows" in result or "status" in result:
        return "rows" in result
    return result.get("error") in (None, "TaskCancel") or (
        result["error"] == "InternalErr" and result["detail"] == f"Cannot find prepared task({result['task']})")


def test_a_stop_at_any_moment_of_a_blocking_operator_never_cuts_a_result_short(host, client):
    seed = random.randrange(2**32)
    rng = random.Random(seed)
    for query in workload.every_blocking_operator():
        began = time.monotonic()
        assert query.agrees(client.query(query.plan)), query.name
        took = time.monotonic() - began
        for _ in range(6):
            result = run_and_stop(client, query, rng.uniform(0, took))
            if "rows" in result:
                assert query.agrees(result["rows"]), f"{query.name} gave a short result (seed {seed})"
            else:
                assert ends_as_a_stop_may(result), f"{query.name}: {result} (seed {seed})"
        assert query.agrees(client.query(query.plan)), f"{query.name} after Stops (seed {seed})"
    wait_until(lambda: not spill_files(host))


def test_a_vanished_caller_leaves_nothing_once_its_task_expires(start_host):
    host = start_host()
    with host.client(heartbeats=False, timeout=PATIENCE) as caller:
        task = caller.prepare(workload.sort().plan)
        replies = caller.replies(task)
        next(iter(replies), None)  # Reads at most one reply, then goes away.
        replies.cancel()
    wait_until(lambda: f"Stop expired tasks: [{task}]" in host.log())
    wait_until(lambda: not spill_files(host))
    with host.client(timeout=PATIENCE) as client:
        assert client.stop(task) is None
        assert workload.top().agrees(client.query(workload.top().plan))


def test_sigterm_under_load_ends_the_host_quickly(start_host):
    host = start_host()
    running = threading.Event()
    done = threading.Event()

    def keep_querying():
        with host.client(timeout=PATIENCE) as client:
            with contextlib.suppress(QueryError, grpc.RpcError):
                while not done.is_set():
                    client.query(plans.sort(series(0, 100_000, "RandomInteger"), [1]))
                    running.set()

    callers = [threading.Thread(target=keep_querying) for _ in range(16)]
    for caller in callers:
        caller.start()
    try:
        assert running.wait(PATIENCE)
        host.process.send_signal(signal.SIGTERM)
        assert host.process.wait(10) == 0, host.log()
    finally:
        done.set()
        for caller in callers:
            caller.join(PATIENCE)
