"""Queries that span executors: a coordinator with real peers, and with a peer that misbehaves."""

import contextlib
import itertools
import json
import random
import struct
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal

import grpc
import pytest

from conftest import PATIENCE, frozen, wait_until
from quillet import NO_BOUND, QueryError, frames, plans
from quillet.plans import (Aggregate, aggregation, append, const, expr, limit, motion, operator, param, projection,
                           series, var)
from quillet.protocol import messages, services

INSTRUMENTED = plans.config(instrument=True)


def endless():
    return projection(series(-2**31, 2**31 - 1))


def write_sales(folder, rows):
    columns = [{"name": "id", "type": "int"}, {"name": "region", "type": "varchar(8)", "nullable": True},
               {"name": "buyer", "type": "int", "nullable": True}, {"name": "amount", "type": "decimal(15,2)"}]
    (folder / "db").mkdir(parents=True)
    (folder / "db/sales.json").write_text(json.dumps({"columns": columns, "primary_key": ["id"]}))
    (folder / "db/sales.csv").write_text("".join(",".join("\\N" if v is None else str(v) for v in row) + "\n"
                                                 for row in rows))
    return folder


def test_two_phases_with_distinct_give_the_answer_of_one_node(start_host, tmp_path):
    rng = random.Random(11)
    rows = [(i, rng.choice(["north", "south", "east", None]), rng.choice([None, rng.randrange(9000)]),
             Decimal(rng.randrange(-500, 5000)) / 100) for i in range(30_000)]
    whole, *peers = (start_host(tables=write_sales(tmp_path / name, share))
                     for name, share in (("whole", rows), ("low", rows[:12_000]), ("high", rows[12_000:])))

    scan = plans.seq_scan("db", "sales", {"region": "BINARY", "buyer": "INT4", "amount": "DECIMAL"}, parallelism=4)
    region, buyer, amount = var(1, "BINARY"), var(2, "INT4"), var(3, "DECIMAL")
    calls = [Aggregate("count"), Aggregate("count", buyer, distinct=True), Aggregate("sum", amount, distinct=True),
             Aggregate("avg", amount), Aggregate("sum", buyer), Aggregate("min", buyer), Aggregate("max", amount)]
    with whole.client(timeout=PATIENCE) as client:
        for keys, groups in (([region], 4), ([], 1)):
            partial = aggregation(scan, keys, calls, "Initial")
            # The blocks of DISTINCT tuples have other columns, so they get through only by bypassing these.
            targets = [var(position, typ) for position, typ in enumerate(partial["resultattrs"], 1)]
            shares = append([motion(peer.url, partial, targets) for peer in peers], targets)
            spread, alone = (client.query(plans.sort(plan, [1]))
                             for plan in (aggregation(shares, keys, calls, "Final"), aggregation(scan, keys, calls)))
            assert spread == alone and len(alone) == groups
    assert alone[0][:2] == (len(rows), len({row[2] for row in rows} - {None}))


def test_a_fragment_is_prepared_once_and_only_where_pruning_leads(start_host, client):
    peers = [start_host(log="engine::foreign_executor=debug") for _ in range(2)]
    key = param(0, "INT4")
    remotes = [projection(series(first, first + 10), where=operator("EQi4i4", "BOOL", var(1, "INT4"), key))
               for first in (0, 10)]
    doubled = [operator("Plusi4", "INT4", var(1, "INT4"), key)]
    task = client.prepare(append([motion(peer.url, remote, doubled) for peer, remote in zip(peers, remotes)],
                                 pruning=plans.range_pruning([0, 10, 20], "BTEqual", key)), INSTRUMENTED)
    assert [client.rows(task, plans.params(value)) for value in (12, 17, 25)] == [[(24,)], [(34,)], []]

    figures = client.stop(task)
    assert figures[remotes[1]["task_id"]]["nloops"] == 2 and remotes[0]["task_id"] not in figures
    assert [peer.log().count("ForeignPrepareRequest") for peer in peers] == [0, 1]


def test_a_parameter_that_a_fragment_cannot_read_is_refused_before_the_peer_runs_it(start_host, client):
    peer = start_host()
    remote = projection(series(0, 2), [operator("DecimalPlus", "DECIMAL", param(0, "DECIMAL"), Decimal(1))])
    local = motion(peer.url, remote)
    task = client.prepare(local)
    assert client.rows(task, plans.params(Decimal("2.5"))) == [(Decimal("3.5"),)] * 2
    with pytest.raises(QueryError) as raised:
        client.rows(task, plans.params(5))
    assert (raised.value.kind, raised.value.detail) == (
        "InternalErr", f'Task "{local["name"]}@{local["task_id"]}" start command gets parameter(0) as INT4, '
                       "where the plan reads DECIMAL")


def test_a_limit_above_an_endless_fragment_ends_quietly(start_host):
    caller, peer = start_host(), start_host()
    with caller.client(timeout=PATIENCE) as client:
        assert len(client.query(limit(append([motion(peer.url, endless())]), 5000))) == 5000
    assert "catch error" not in caller.log() + peer.log()


def test_fragments_live_on_heartbeats_and_expire_with_their_caller(start_host):
    caller, *peers = (start_host() for _ in range(3))
    with caller.client(timeout=PATIENCE) as client:
        remotes = [endless(), endless()]
        kept, orphaned = (client.prepare(append([motion(peer.url, remote) for peer, remote in zip(peers, remotes)]),
                                         INSTRUMENTED) for _ in range(2))
        streams = [client.execute(task) for task in (kept, orphaned)]
        for stream in streams:
            next(stream)
        time.sleep(8)  # Past the expiry, with every stream to the peers stalled.
        assert not any("Stop expired tasks" in peer.log() for peer in peers)
        streams[0].close()
        assert client.stop(kept).keys() >= {remote["task_id"] for remote in remotes}

        caller.process.kill()
        caller.process.wait()
        wait_until(lambda: all("Stop expired tasks" in peer.log() for peer in peers))


def test_a_killed_peer_fails_the_query_and_serves_the_next_once_it_is_back(start_host):
    caller, victim, survivor = start_host(), start_host(), start_host(log="engine::foreign_executor=debug")
    with caller.client(timeout=PATIENCE) as client:
        remotes = [endless(), series(0, 1)]
        task = client.prepare(append([motion(peer.url, remote) for peer, remote in zip((victim, survivor), remotes)]),
                              INSTRUMENTED)
        replies = client.replies(task)
        seen = set()
        while seen != {1, 4096}:
            seen.add(len(frames.decode(next(replies).body).columns[0]))
        victim.process.kill()
        victim.process.wait()
        with pytest.raises(QueryError, match=f"^InternalErr: .*{victim.url}"):
            frames.decode(next(reply for reply in replies if reply.kind == 1).body)
        # The Stop gives the victim up, and answers with what the others tell.
        figures = client.stop(task)
        assert remotes[1]["task_id"] in figures and remotes[0]["task_id"] not in figures
        assert "Complete stop rpc" in survivor.log()

        plan = append([motion(victim.url, series(0, 1)), motion(victim.url, series(1, 2))])
        with pytest.raises(QueryError, match="^InternalErr: .*cannot connect"):
            client.query(plan)
        start_host(port=victim.port)
        assert sorted(client.query(plan)) == [(0,), (1,)]


def test_a_stop_ends_a_motion_whose_peer_froze_before_it_prepared(start_host, monkeypatch):
    # The longest period: keepalive would end the wait with another error, and much later.
    monkeypatch.setenv("QUILLET_KEEPALIVE_MS", "15000")
    caller, peer = start_host(log="engine::plan::motion=debug"), start_host(log="engine::foreign_executor=debug")
    plan = motion(peer.url, series(0, 2))
    with caller.client(timeout=PATIENCE) as client:
        assert client.query(plan) == [(0,), (1,)]  # The connection to the peer is open and cached.
        with frozen(peer):
            task = client.prepare(plan)
            replies = client.replies(task)
            wait_until(lambda: caller.log().count("Plan serialized: ") == 2)
            client.stop(task)
            with pytest.raises(QueryError, match="TaskCancel"):
                frames.decode(next(replies).body)
        assert client.query(plan) == [(0,), (1,)]
    assert peer.log().count("Receive plan: ForeignExecRequest") == 2


def chain(hosts, remote):
    """A Motion from the first host to the next, whose fragment is a Motion to the one after, and so on to the
    last, which runs `remote`. The fragments by host, the last first."""
    fragments = [remote]
    for host in reversed(hosts[1:]):
        fragments.append(motion(host.url, fragments[-1]))
    return fragments


@contextlib.contextmanager
def run_over_a_chain_then_freeze_its_end(start_host):
    """Three hosts, the first of which reads the second, which reads the last; a task on the first that has run,
    its client, and the fragments. The last host is frozen until the block ends."""
    first, second, last = hosts = [start_host(log="engine::plan::motion=warn") for _ in range(3)]
    fragments = chain(hosts, series(0, 2))
    with first.client(timeout=PATIENCE) as client:
        task = client.prepare(fragments[-1], INSTRUMENTED)
        assert client.rows(task) == [(0,), (1,)]
        with frozen(last):
            yield hosts, fragments, client, task


def test_a_stop_waits_for_a_live_peer_until_it_gives_up_a_frozen_one(start_host):
    with run_over_a_chain_then_freeze_its_end(start_host) as ((first, second, last), fragments, client, task):
        began = time.monotonic()
        figures = client.stop(task)
        took = time.monotonic() - began
    # The second host answers once its keepalive has noticed the last, within twice the default period, and the
    # first waits for it.
    assert figures.keys() == {fragments[2]["task_id"], fragments[1]["task_id"]} and took < 45
    assert "Gave up waiting for" not in first.log() and f"Gave up waiting for {last.url}" in second.log()


def test_a_stop_gives_up_a_live_peer_that_never_answers_sooner_further_down_the_chain(start_host, motion_to):
    first, second = start_host(log="engine::plan::motion=warn"), start_host(log="engine::plan::motion=warn")
    stuck = motion_to(ScriptedPeer(stop=None))
    fragments = [stuck, motion(second.url, stuck)]
    with first.client(timeout=2 * PATIENCE) as client:
        task = client.prepare(fragments[-1], INSTRUMENTED)
        assert client.rows(task) == []
        began = time.monotonic()
        figures = client.stop(task)
        took = time.monotonic() - began
    # The second host gives up after its 40 seconds, and the first, which would wait 80, hears from it.
    assert figures.keys() == {fragments[1]["task_id"], fragments[0]["task_id"]} and 40 <= took < 55
    assert "it took too long" in second.log() and "Gave up" not in first.log()


def test_a_shutdown_past_its_drain_calls_off_a_stop_that_waits_for_a_live_peer(start_host, motion_to, monkeypatch):
    drain = 2
    monkeypatch.setenv("QUILLET_DRAIN_MS", str(drain * 1000))
    host, stuck = start_host(log="engine::plan::motion=warn"), ScriptedPeer(stop=None)
    with host.client(timeout=PATIENCE) as client, ThreadPoolExecutor(1) as stopper:
        plan = motion_to(stuck)
        task = client.prepare(plan, INSTRUMENTED)
        assert client.rows(task) == []
        stopping = stopper.submit(client.stop, task)
        wait_until(lambda: stuck.stops)
        began = time.monotonic()
        assert host.shut_down(PATIENCE) == 0
        took = time.monotonic() - began
        assert stopping.result().keys() == {plan["task_id"]}
    # Once the drain has run out, the Stop gives the peer up long before its 40 seconds, and answers with what
    # it has.
    assert took < drain + 3, f"the host took {took:.1f} s to end"


def test_a_stop_that_its_caller_calls_off_gives_up_its_peers_down_the_chain(start_host):
    with run_over_a_chain_then_freeze_its_end(start_host) as ((first, second, _), _, _, task):
        with first.client(timeout=2) as impatient, pytest.raises(grpc.RpcError) as ended:
            impatient.stop(task)
        assert ended.value.code() == grpc.StatusCode.DEADLINE_EXCEEDED
        # Far sooner than keepalive would notice the frozen host.
        began = time.monotonic()
        wait_until(lambda: all("the stop was called off" in host.log() for host in (first, second)))
        assert time.monotonic() - began < 5


def test_a_frozen_peer_fails_the_query_and_a_slow_one_does_not(start_host, motion_to, monkeypatch):
    monkeypatch.setenv("QUILLET_KEEPALIVE_MS", "1000")
    caller, peer = start_host(), start_host()
    with caller.client(timeout=PATIENCE) as client:
        replies = client.replies(client.prepare(motion(peer.url, endless())))
        next(replies)
        with frozen(peer):
            with pytest.raises(QueryError, match=f"^InternalErr: the call to {peer.url} failed: .*keepalive"):
                frames.decode(next(reply for reply in replies if reply.kind == 1).body)

        # Quiet for many keepalive periods, on the stream from the caller and on the one from the peer.
        slow = motion_to(ScriptedPeer(execute=[(0, data_frame(("INT4", [7])))], delay=6))
        assert client.query(motion(peer.url, slow)) == [(7,)]


def test_a_frozen_peer_is_noticed_within_twice_the_keepalive_period(start_host, monkeypatch):
    """The worst case: two streams pour in when the peer freezes, so that gRPC's bandwidth probe may ping it just
    after, which puts the keepalive ping off."""
    period = 1000
    monkeypatch.setenv("QUILLET_KEEPALIVE_MS", str(period))
    caller, peer = start_host(), start_host()
    read = [0, 0]

    def failure_and_when(stream):
        for reply in client.replies(client.prepare(motion(peer.url, endless()))):
            if reply.kind == 1:
                return reply, time.monotonic()
            read[stream] += 1

    with caller.client(timeout=PATIENCE) as client, ThreadPoolExecutor(2) as readers:
        ends = [readers.submit(failure_and_when, stream) for stream in range(2)]
        wait_until(lambda: min(read) > 100)
        time.sleep(3)  # The probe pings less often as the streams go on, and so may put the keepalive ping off longer.
        with frozen(peer):
            froze = time.monotonic()
            ends = [end.result() for end in ends]
    for failure, at in ends:
        with pytest.raises(QueryError, match="keepalive"):
            frames.decode(failure.body)
        # The peer's last answer came before it froze, so this is the longest that the promise allows.
        assert at - froze < 2 * period / 1000


def text_frame(tag, text):
    return struct.pack(">BQ", tag, len(text)) + text.encode()


INTEGERS = {"INT4": (3, "<i"), "INT8": (4, "<q")}


def data_frame(*columns, extra=0):
    """A data frame of pairs of a type and the column's values: integers, or the bytes of each decimal."""
    frame = struct.pack("<BQQ", 0, extra, len(columns))
    for typ, values in columns:
        if typ == "DECIMAL":
            offsets = list(itertools.accumulate(map(len, values), initial=0))
            frame += struct.pack(f"<BQ{len(offsets)}iQ", 7, len(offsets), *offsets, offsets[-1]) + b"".join(values)
            frame += struct.pack("<Q", 0)
            continue
        code, layout = INTEGERS[typ]
        frame += struct.pack("<BQQ", code, 0, len(values)) + b"".join(struct.pack(layout, v) for v in values)
    return frame


class ScriptedPeer(services.ForeignExecutorServicer):
    """Answers with pairs of a kind and a body. An `execute` of None is a stream that stays silent, and any other
    waits `delay` seconds before its first reply. A `stop` of None answers only once its caller has given up."""

    def __init__(self, prepare=(0, bytes(8)), execute=(), stop=(0, b"{}"), delay=0):
        self._prepare, self._execute, self._stop, self._delay = prepare, execute, stop, delay
        self.bounds = []
        self.heartbeats = self.stops = 0

    @staticmethod
    def _reply(kind, body):
        return messages.ForeignResponse(kind=kind, body=body)

    def Prepare(self, request, context):
        return self._reply(*self._prepare)

    def Execute(self, request, context):
        self.bounds.append(request.bound)
        ended = threading.Event()
        if self._execute is None and context.add_callback(ended.set):
            ended.wait(PATIENCE)
        time.sleep(self._delay)
        return (self._reply(*reply) for reply in self._execute or ())

    def Stop(self, request, context):
        self.stops += 1
        if self._stop is None:
            ended = threading.Event()
            if context.add_callback(ended.set):
                ended.wait(PATIENCE)
            return self._reply(0, b"{}")
        return self._reply(*self._stop)

    def Heartbeat(self, request, context):
        self.heartbeats += 1
        return self._reply(0, b"")


@pytest.fixture
def motion_to():
    """Serves a `ScriptedPeer`, and returns a plan that calls it."""
    # It allows the keepalive pings of a caller whose call waits, as the executor does.
    server = grpc.server(ThreadPoolExecutor(4), options=[("grpc.http2.min_ping_interval_without_data_ms", 250)])

    def serve(peer, remote=None):
        services.add_ForeignExecutorServicer_to_server(peer, server)
        port = server.add_insecure_port("127.0.0.1:0")
        server.start()
        return motion(f"http://127.0.0.1:{port}", remote or series(0, 1))

    yield serve
    server.stop(0).wait()


PEER = r"http://127\.0\.0\.1:\d+"


@pytest.mark.parametrize("script, failure", [
    (dict(prepare=(1, text_frame(2, "no such node"))), "^Panic: no such node$"),
    (dict(prepare=(0, bytes(7))), f"^InternalErr: a task id of 7 bytes from {PEER}$"),
    (dict(execute=[(1, text_frame(1, '{"TaskTimeoutErr":{}}')), (0, b"not read")]), "^TaskTimeoutErr"),
    (dict(execute=[(0, b"\0\0")]), f"^InternalErr: {PEER} sent a frame that cannot be read: failed to fill whole"),
    (dict(execute=[(0, b"\7")]), f"^InternalErr: {PEER} sent a frame that cannot be read: unknown frame tag 7$"),
    (dict(execute=[(0, bytes(9))]), f"^InternalErr: {PEER} sent a frame that cannot be read: a data frame holds no"),
    (dict(execute=[(0, text_frame(2, "oops"))]), f"^InternalErr: {PEER} sent a failure as data$"),
    (dict(execute=[(0, data_frame())]), f"^InternalErr: {PEER} sent a block of 0 columns for a task of 1$"),
    (dict(execute=[(0, data_frame(("INT4", [1]), ("INT4", [2])))]), "sent a block of 2 columns for a task of 1"),
    (dict(execute=[(0, data_frame(("INT8", [1])))]), f"^InternalErr: {PEER} sent column 1 as INT8 for a task that"),
    (dict(execute=[(1, b"")]), f"^InternalErr: {PEER} sent an error that cannot be read: failed to fill whole"),
    (dict(execute=[(1, data_frame())]), f"^InternalErr: {PEER} sent data as its error$"),
    (dict(execute=[(0, data_frame(("INT4", [1]), extra=2))]),
     f"^InternalErr: {PEER} sent a block with the extra word 2 for a task of 1 columns$"),
    (dict(stop=(1, text_frame(2, "stuck"))), "stuck"),
    (dict(execute=[(0, data_frame(("INT4", [1])) + b"\0")]),
     f"^InternalErr: {PEER} sent a frame that cannot be read: 1 bytes follow the frame$"),
    (dict(stop=(0, b"[]")), f"^InternalErr: .*{PEER} sent figures that cannot be read: .*expected a map"),
])
def test_a_bad_reply_is_a_clear_error(client, motion_to, script, failure):
    with pytest.raises(QueryError, match=failure):
        client.query(motion_to(ScriptedPeer(**script)), config=INSTRUMENTED)


def distinct_sum(*before):
    """A first phase whose DISTINCT sum of an INT4 comes after the aggregates `before`."""
    return aggregation(series(0, 1), [], [*before, Aggregate("sum", var(1, "INT4"), distinct=True)], "Initial")


@pytest.mark.parametrize("remote, block, failure", [
    (distinct_sum(), data_frame(("INT8", [1]), extra=1),
     f"^InternalErr: {PEER} sent column 1 as INT8 under the extra word 1, whose DISTINCT tuples have INT4 there$"),
    (distinct_sum(), data_frame(*[("INT4", [1])] * 3, extra=1),
     f"^InternalErr: {PEER} sent a block of 3 columns under the extra word 1, whose DISTINCT tuples have 1$"),
    (series(0, 1), data_frame(("INT4", [1]), extra=1),
     f"^InternalErr: {PEER} sent a block with the extra word 1 for a task that sends no DISTINCT tuples$"),
    (distinct_sum(Aggregate("count")), data_frame(("INT4", [1]), extra=1),
     f"^InternalErr: {PEER} sent a block with the extra word 1, though column 1 of its task is no DISTINCT aggregate$"),
    (projection(series(0, 1), [const(Decimal(1))]), data_frame(("DECIMAL", [b"\xff" * 40])),
     f"^InternalErr: {PEER} sent a frame that cannot be read: row 0 of a DECIMAL column holds a malformed decimal: "
     r"(ff){16}\.\.\.$"),
    (projection(series(0, 1), [const(Decimal(1))]), data_frame(("DECIMAL", [b"\xff"])),
     f"^InternalErr: {PEER} sent a frame that cannot be read: row 0 of a DECIMAL column holds a malformed decimal: ff$"),
    (projection(series(0, 1), [expr("DecimalFromInt4", "DECIMAL", input=[var(1, "INT4")], typ="DECIMAL")]),
     data_frame(("DECIMAL", [b""])),
     f"^InternalErr: {PEER} sent a frame that cannot be read: row 0 of a DECIMAL column holds an empty decimal$"),
], ids=["another type", "more columns", "no DISTINCT", "no DISTINCT there", "40 bytes of ff", "one byte", "empty"])
def test_a_peer_sends_only_what_its_fragment_can(client, motion_to, remote, block, failure):
    peer = motion_to(ScriptedPeer(execute=[(0, block)]), remote)
    for plan in (peer, limit(peer, 10), plans.sort(peer, [1])):
        with pytest.raises(QueryError, match=failure):
            client.query(plan)


def decimal_of(operand):
    return expr("DecimalFromInt4", "DECIMAL", input=[operand], typ="DECIMAL")


def binary_as_decimal():
    """A projection whose DECIMAL column is its child's BINARY one."""
    return projection(projection(series(0, 1), [const(b"\2\0\0\0\xff\xff")]), [var(1, "DECIMAL")])


def minimum_of_an_average():
    """A final minimum that takes a first phase's average of -1 for its own partial state: the count 1, then -1."""
    partial = aggregation(projection(series(-1, 0), [decimal_of(var(1, "INT4"))]), [],
                          [Aggregate("avg", var(1, "DECIMAL"))], "Initial")
    return aggregation(partial, [], [Aggregate("min", var(1, "DECIMAL"))], "Final")


@pytest.mark.parametrize("make, failure", [
    (binary_as_decimal, "sent column 1 as BINARY where it declares DECIMAL"),
    (minimum_of_an_average,
     "sent column 1, where row 0 of a DECIMAL column holds a malformed decimal: 0100000000000000ffff00000100"),
], ids=["another type", "malformed"])
def test_a_block_that_no_reader_takes_fails_the_task_that_sends_it(host, client, make, failure):
    remote = make()
    refused = f"^InternalErr: task {remote['name']}@{remote['task_id']} {failure}$"
    # Through a Motion the peer's error comes back as it is, for the peer is not at fault.
    for plan in (remote, motion(host.url, remote)):
        with pytest.raises(QueryError, match=refused):
            client.query(plan)


def sums_by(key):
    """A first phase that sums a DECIMAL by `key`, column 1: a group of 1.5, and one whose values are all NULL."""
    rows = append([projection(series(0, 1), [const(1), const(Decimal("1.5"))]),
                   projection(series(0, 2), [const(2), const(None, "DECIMAL")])])
    return aggregation(rows, [key], [Aggregate("sum", var(2, "DECIMAL"))], "Initial")


def final_sum(child, key_type="INT4"):
    return aggregation(child, [var(1, key_type)], [Aggregate("sum", var(2, "DECIMAL"))], "Final")


@pytest.mark.parametrize("remote, total", [
    (lambda url: sums_by(var(1, "INT4")), Decimal("1.5")),
    (lambda url: motion(url, sums_by(var(1, "INT4"))), Decimal("1.5")),
    (lambda url: append([sums_by(var(1, "INT4"))] * 2), Decimal(3)),
    (lambda url: append([sums_by(var(1, "INT4"))], [var(1, "INT4"), var(2, "DECIMAL")]), Decimal("1.5")),
], ids=["a first phase", "through a Motion", "through an Append", "through an Append's targets"])
def test_a_first_phase_that_peers_run_gives_null_for_a_group_without_a_sum(host, client, remote, total):
    plan = plans.sort(final_sum(motion(host.url, remote(host.url))), [1])
    assert client.query(plan) == [(1, total), (2, None)]


EMPTY_SUM = data_frame(("INT4", [2]), ("DECIMAL", [b""]))


@pytest.mark.parametrize("remote, block, key_type, taken", [
    (sums_by(var(1, "INT4")), EMPTY_SUM, "INT4", True),
    (motion("http://127.0.0.1:1", sums_by(var(1, "INT4"))), EMPTY_SUM, "INT4", True),
    (append([sums_by(var(1, "INT4"))] * 2), EMPTY_SUM, "INT4", True),
    (append([sums_by(var(1, "INT4"))], [var(1, "INT4"), var(2, "DECIMAL")]), EMPTY_SUM, "INT4", True),
    (projection(sums_by(var(1, "INT4"))), EMPTY_SUM, "INT4", False),
    (append([sums_by(var(1, "INT4"))], [var(1, "INT4"), operator("DecimalPlus", "DECIMAL", var(2, "DECIMAL"), Decimal(0))]),
     EMPTY_SUM, "INT4", False),
    (sums_by(var(2, "DECIMAL")), data_frame(("DECIMAL", [b""]), ("DECIMAL", [b""])), "DECIMAL", False),
    (sums_by(var(2, "DECIMAL")), data_frame(("DECIMAL", [b"\0\0\0\0"]), ("DECIMAL", [b""])), "DECIMAL", True),
], ids=["a first phase", "through a Motion", "through an Append", "through an Append's targets", "a Projection",
        "an expression", "the key", "the sum beside the key"])
def test_a_peer_sends_an_empty_decimal_only_as_a_partial_sum(client, motion_to, remote, block, key_type, taken):
    plan = final_sum(motion_to(ScriptedPeer(execute=[(0, block)]), remote), key_type)
    if taken:
        assert client.query(plan) == [(2 if key_type == "INT4" else Decimal(0), None)]
        return
    with pytest.raises(QueryError, match=f"^InternalErr: {PEER} sent a frame that cannot be read: row 0 of a DECIMAL "
                                         "column holds an empty decimal$"):
        client.query(plan)


SUM_OF_DISTINCT = [Aggregate("sum", var(1, "INT4"), distinct=True)]


@pytest.mark.parametrize("remote, extra, consumer, failure", [
    (distinct_sum(), 1, {}, None),
    (motion("http://127.0.0.1:1", distinct_sum()), 1, {}, None),
    (append([distinct_sum(), distinct_sum()]), 1, {}, None),
    (distinct_sum(), 1, dict(aggregates=[Aggregate("sum", var(1, "INT8"), distinct=True)]),
     "^InternalErr: column 1 of a block of DISTINCT tuples is INT4, not INT8$"),
    (distinct_sum(Aggregate("count")), 2, dict(keys=[var(1, "INT8")]),
     "^InternalErr: a block of DISTINCT tuples has 1 columns, not 2$"),
    (distinct_sum(), 1, dict(aggregates=[Aggregate("count"), *SUM_OF_DISTINCT]),
     "^InternalErr: no DISTINCT aggregate takes the blocks with the extra word 1$"),
    (distinct_sum(), 1, dict(phase="Simple"),
     "^InternalErr: only a final aggregation takes a block with an extra word, such as 1$"),
], ids=["right", "through a Motion", "through an Append", "another type", "fewer columns", "no DISTINCT there",
        "not a final phase"])
def test_distinct_tuples_from_a_peer_are_checked_by_their_consumer(client, motion_to, remote, extra, consumer, failure):
    # The peer sends what its fragment would, so that only the consumer can tell that it has other tuples in mind.
    peer = motion_to(ScriptedPeer(execute=[(0, data_frame(("INT4", [1]), extra=extra))]), remote)
    plan = aggregation(peer, **(dict(keys=[], aggregates=SUM_OF_DISTINCT, phase="Final") | consumer))
    if failure is None:
        assert client.query(plan) == [(1,)]
        return
    with pytest.raises(QueryError, match=failure):
        client.query(plan)


@pytest.mark.parametrize("stop, instrument", [((0, b""), True), ((1, b"junk"), False)])
def test_an_expired_fragment_and_an_unread_reply_stop_well(client, motion_to, stop, instrument):
    assert client.query(motion_to(ScriptedPeer(stop=stop)), config=plans.config(instrument=instrument)) == []


def test_the_peer_gets_the_row_bound_and_the_log_no_password(start_host, motion_to):
    caller, peer = start_host(log="engine::plan::motion=debug"), ScriptedPeer()
    with caller.client(timeout=PATIENCE) as client:
        plan = motion_to(peer, motion("mysql://user:hunter2@db/", series(0, 1)))
        client.query(limit(plan, 3, offset=4))
        client.query(projection(plan, where=plans.const(True)))
    assert peer.bounds == [7, NO_BOUND]
    assert "Plan serialized: " in caller.log() and "hunter2" not in caller.log()


def test_a_cancelled_wait_does_not_pass_for_the_end(client, motion_to):
    peer = ScriptedPeer(execute=None)
    task = client.prepare(motion_to(peer))
    replies = client.replies(task)
    wait_until(lambda: peer.bounds)
    client.stop(task)
    with pytest.raises(QueryError, match="TaskCancel"):
        frames.decode(next(replies).body)


def test_heartbeats_end_with_the_task_though_its_session_lives(client, motion_to):
    peer = ScriptedPeer()
    with client.prepared(series(0, 1), session="outlives"):
        with client.prepared(motion_to(peer), session="outlives") as task:
            client.rows(task)
            wait_until(lambda: peer.heartbeats)
        sent = peer.heartbeats
        time.sleep(3)
        assert peer.heartbeats <= sent + 1  # One may have been on its way.


def test_a_stop_during_a_steady_stream_ends_it_as_cancelled(start_host):
    caller, peer = start_host(), start_host()
    with caller.client(timeout=PATIENCE) as client:
        task = client.prepare(append([motion(peer.url, endless())]))
        replies = client.replies(task)
        next(replies)
        # The peer never keeps the stream quiet, so the Motion must look at its session between blocks.
        stopper = threading.Thread(target=client.stop, args=(task,))
        stopper.start()
        last = None
        for last in replies:
            pass
        stopper.join(PATIENCE)
        assert not stopper.is_alive() and last.kind == 1
        with pytest.raises(QueryError, match="TaskCancel"):
            frames.decode(last.body)
