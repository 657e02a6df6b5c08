"""Faults from outside: a query ends with an error frame or with its whole result, and the host serves the next one."""

import contextlib
import random
import resource
import signal
import threading
import time

import grpc
import pytest

import workload
from conftest import PATIENCE, open_descriptors, sanitized, spill_files, wait_until
from quillet import QueryError, plans
from quillet.plans import series
from workload import ends_as_a_stop_may, run_and_stop


@contextlib.contextmanager
def limited(host, kind, soft):
    """Lowers one of the host's resource limits while the block runs."""
    previous = resource.prlimit(host.process.pid, kind)
    resource.prlimit(host.process.pid, kind, (soft, previous[1]))
    try:
        yield
    finally:
        resource.prlimit(host.process.pid, kind, previous)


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
