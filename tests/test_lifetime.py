"""Callers that leave, stall or fall silent, and a server that shuts down under them."""

import concurrent.futures
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import grpc
import pytest

from conftest import PATIENCE, wait_until
from quillet import QueryError, frames
from quillet.plans import Aggregate, aggregation, limit, motion, nested_loop, series

ENDLESS = series(-2**31, 2**31 - 1)
# A run that produces nothing for as long as anyone waits.
SILENT = aggregation(nested_loop(series(0, 2**31 - 1), ENDLESS, {}), [], [Aggregate("count")])


def read_to_end(replies):
    return sum(len(frames.decode(reply.body).columns[0]) for reply in replies)


def test_a_caller_may_leave_mid_stream_and_come_back(client):
    with client.prepared(ENDLESS) as task:
        for _ in range(3):
            blocks = client.execute(task)
            assert next(blocks).columns[0][0] == -2**31
            blocks.close()


def test_stop_does_not_wait_for_a_caller_that_reads_nothing(client):
    task = client.prepare(ENDLESS)
    running = client.replies(task)
    next(running)
    queued = client.replies(task)
    queued.initial_metadata()
    assert client.stop(task) == {}
    for replies in (running, queued):
        with pytest.raises(QueryError, match="TaskCancel|Cannot find prepared task"):
            read_to_end(replies)


def test_only_tasks_without_heartbeats_expire(start_host):
    host = start_host()
    with host.client() as attentive, host.client(heartbeats=False) as silent:
        kept = attentive.prepare(series(0, 1))
        forgotten = silent.prepare(series(0, 1))
        wait_until(lambda: f"Stop expired tasks: [{forgotten}]" in host.log())
        wait_until(lambda: next(silent.replies(forgotten)).kind == 1)
        assert attentive.rows(kept) == [(0,)]


@pytest.mark.parametrize("first_look", [next, lambda replies: replies.initial_metadata()],
                         ids=["one block", "nothing"])
def test_a_stalled_caller_costs_little_memory_and_cannot_hold_up_shutdown(start_host, first_look):
    host = start_host()
    with host.client(heartbeats=False, timeout=PATIENCE) as client:
        client.query(limit(ENDLESS, 100_000))
        before = host.resident_bytes()
        replies = client.replies(client.prepare(ENDLESS))
        first_look(replies)
        time.sleep(2)  # Enough to make gigabytes, were nothing holding the run back.
        assert host.resident_bytes() - before < 200e6

        assert host.shut_down(PATIENCE) == 0
        assert "Stop expired tasks: " in host.log()
        with pytest.raises((grpc.RpcError, QueryError)):
            read_to_end(replies)


def test_shutdown_lets_an_open_stream_finish(start_host):
    host = start_host()
    with host.client(timeout=PATIENCE) as client:
        replies = client.replies(client.prepare(series(0, 10_000_000)))
        rows = read_to_end([next(replies)])
        host.process.terminate()
        wait_until(lambda: not host.is_listening())
        assert rows + read_to_end(replies) == 10_000_000
    assert host.process.wait(PATIENCE) == 0


def test_a_drain_serves_a_reader_that_keeps_reading_and_cancels_one_that_stops(start_host):
    """A draining server refuses heartbeats, so a task lives as long as its reader takes replies."""
    host = start_host()
    blocks = 489
    with host.client(timeout=PATIENCE) as slow, host.client(timeout=PATIENCE) as halting:
        paced = slow.replies(slow.prepare(series(0, blocks * 4096)))
        halted = halting.replies(halting.prepare(ENDLESS))
        rows = read_to_end([next(paced)])
        next(halted)
        host.process.terminate()
        wait_until(lambda: not host.is_listening())

        def read_in_12_seconds():  # Twice as long as a task may go unattended.
            taken = 0
            for reply in paced:
                taken += read_to_end([reply])
                time.sleep(12 / blocks)
            return taken

        with concurrent.futures.ThreadPoolExecutor(1) as reader:
            rest = reader.submit(read_in_12_seconds)
            wait_until(lambda: "Stop expired tasks: " in host.log())
            with pytest.raises(QueryError, match="TaskCancel"):
                read_to_end(halted)
            assert rows + rest.result() == blocks * 4096
    assert host.process.wait(PATIENCE) == 0


def test_a_drain_does_not_keep_the_task_of_a_caller_that_has_gone(start_host):
    """While the run waits for its first reply the server waits for the run, whether or not anyone reads."""
    host = start_host()
    with host.client(timeout=PATIENCE) as client:
        replies = client.replies(client.prepare(SILENT))
        replies.initial_metadata()
        replies.cancel()
    assert host.shut_down(PATIENCE) == 0
    assert "Stop expired tasks: " in host.log()


def test_a_drain_ends_at_its_bound_with_an_error_for_each_open_stream(start_host, monkeypatch):
    """A run that produces nothing, and a reader that never stops, would each keep a drain without a bound going.
    A reader that has stopped cannot be sent its error, and costs the shutdown the most."""
    drain = 2
    monkeypatch.setenv("QUILLET_DRAIN_MS", str(drain * 1000))
    host = start_host()
    with (host.client(timeout=PATIENCE) as waiting, host.client(timeout=PATIENCE) as reading,
          host.client(timeout=PATIENCE) as stalled):
        silent = waiting.replies(waiting.prepare(SILENT))
        silent.initial_metadata()
        steady = reading.replies(reading.prepare(ENDLESS))
        next(steady)
        unread = stalled.replies(stalled.prepare(ENDLESS))
        next(unread)
        began = time.monotonic()
        host.process.terminate()

        def error_that_ends(replies):
            try:
                for reply in replies:
                    frames.decode(reply.body)
                    time.sleep(0.01)
            except QueryError as error:
                return error, time.monotonic() - began
            return None, time.monotonic() - began

        def exit_status():
            return host.process.wait(PATIENCE), time.monotonic() - began

        with concurrent.futures.ThreadPoolExecutor(3) as waiters:
            exited = waiters.submit(exit_status)
            ends = list(waiters.map(error_that_ends, [silent, steady]))
        status, took = exited.result()
        assert status == 0
        with pytest.raises((grpc.RpcError, QueryError)):
            read_to_end(unread)
    for error, at in ends:
        assert error and error.kind == "InternalErr" and "The executor shut down" in error.detail, error
        assert at >= drain
    assert took < drain + 3, f"the host took {took:.1f} s to end"


def test_a_bad_drain_bound_is_logged_and_the_default_used(start_host, monkeypatch):
    monkeypatch.setenv("QUILLET_DRAIN_MS", "30s")
    host = start_host()
    assert 'QUILLET_DRAIN_MS must be a count of 0 to 600000 milliseconds, not "30s": 30000 is used' in host.log()


# A caller in a process of its own, which the test can freeze: it runs the silent plan, and waits in the call.
FROZEN_CALLER = f"""
import sys
from quillet import Client
client = Client(sys.argv[1])
replies = client.replies(client.prepare({SILENT!r}))
replies.initial_metadata()
print("waiting", flush=True)
next(replies)
"""


def test_a_drain_does_not_wait_for_a_caller_that_answers_no_pings(start_host, monkeypatch):
    """A frozen caller, or one cut off by the network, keeps its connection open: only keepalive notices it."""
    monkeypatch.setenv("QUILLET_KEEPALIVE_MS", "1000")
    host = start_host()
    caller = subprocess.Popen([sys.executable, "-c", FROZEN_CALLER, host.address], stdout=subprocess.PIPE,
                              text=True, cwd=Path(__file__).parent.parent / "examples")
    try:
        assert caller.stdout.readline() == "waiting\n"
        caller.send_signal(signal.SIGSTOP)
        assert host.shut_down(PATIENCE) == 0
        assert "Stop expired tasks: " in host.log()
    finally:
        caller.send_signal(signal.SIGCONT)
        caller.kill()
        caller.wait()
        caller.stdout.close()


def test_quiet_streams_outlive_many_pings(start_host, monkeypatch):
    """Servers ping their callers as clients ping their peers: neither kind of caller takes that amiss."""
    monkeypatch.setenv("QUILLET_KEEPALIVE_MS", "1000")
    caller, peer = start_host(), start_host()
    with caller.client(timeout=PATIENCE) as client:
        task = client.prepare(motion(peer.url, SILENT))
        replies = client.replies(task)
        replies.initial_metadata()
        time.sleep(5)  # Pings from both servers, each a second.
        client.stop(task)
        with pytest.raises(QueryError, match="TaskCancel"):
            read_to_end(replies)


def test_shutdown_does_not_wait_for_a_request_that_never_comes(start_host):
    host = start_host()
    release = threading.Event()
    with host.client() as client, socket.create_connection(("127.0.0.1", host.port)):
        call = client.channel.stream_unary("/ForeignExecutor.ForeignExecutor/Stop").future(iter(release.wait, True))
        try:
            client.heartbeat([])
            assert host.shut_down(PATIENCE) == 0
            assert call.code() != grpc.StatusCode.OK
        finally:
            release.set()


def test_a_port_in_use_is_reported(host, start_host):
    second = start_host(port=host.port, wait=False)
    wait_until(lambda: f"cannot listen on 0.0.0.0:{host.port}" in second.log())
    # The host says so too, in words that do not depend on the plugin's log filter.
    wait_until(lambda: f"quillet-host: cannot listen on port {host.port}: another process holds it\n" in second.log())
