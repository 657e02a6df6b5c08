"""Queries whose answers Python knows, one for each operator that blocks, and a way to stop one midway: the
fault and load tests share them.

Each runs over `series`, so a host needs no tables for them. `spilling` ones write files to the data directory.
"""

import threading
import time
from collections import Counter
from typing import Callable, NamedTuple

import grpc

from conftest import PATIENCE
from quillet import QueryError, plans
from quillet.plans import Aggregate, operator, param, series, var


def wrapped(x, bits=32):
    half = 1 << (bits - 1)
    return (x + half) % (1 << bits) - half


def scrambled(n):
    """What `series(0, n, "RandomInteger")` gives."""
    return [wrapped(x * 1664525) for x in range(n)]


class Query(NamedTuple):
    name: str
    plan: dict
    answer: Callable[[], list]
    spilling: bool = False

    def agrees(self, rows):
        return Counter(rows) == Counter(self.answer())


def sort(n=200_000):
    return Query("sort", plans.sort(series(0, n, "RandomInteger"), [1]), lambda: [(x,) for x in sorted(scrambled(n))],
                 spilling=True)


def top(n=200_000, count=100):
    plan = plans.limit(plans.sort(series(0, n, "RandomInteger"), [-1]), count)
    return Query("top", plan, lambda: [(x,) for x in sorted(scrambled(n), reverse=True)[:count]])


def grouping(n=300_000, phase="Simple", **options):
    """Counts and sums the rows of each remainder by 5."""
    keys = [var(1, "INT4")]
    calls = [Aggregate("count"), Aggregate("sum", var(1, "INT4"))]
    if phase == "Simple":
        plan = plans.aggregation(series(0, n, "Modular"), keys, calls, **options)
    else:
        plan = plans.aggregation(plans.aggregation(series(0, n, "Modular"), keys, calls, "Initial"), keys, calls, "Final")

    def answer():
        counts = Counter(x % 5 for x in range(n))
        return [(key, count, key * count) for key, count in counts.items()]

    return Query(f"grouping {phase} {sorted(options)}", plan, answer, spilling="spill" in options)


def join(n=100_000, kind="INNER", batches=1):
    """The even numbers below `n` against every third number below `n // 2`."""
    evens = plans.projection(series(0, n), where=operator("EQi4i4", "BOOL", operator("Remi4", "INT4", var(1, "INT4"), 2), 0))
    thirds = plans.projection(series(0, n // 2), where=operator("EQi4i4", "BOOL", operator("Remi4", "INT4", var(1, "INT4"), 3), 0))
    targets = [var(1, "INT4", "OuterVar")] + ([var(1, "INT4", "InnerVar")] if kind in ("INNER", "LEFT") else [])
    plan = plans.hash_join(evens, thirds, [var(1, "INT4", "OuterVar")], [var(1, "INT4", "InnerVar")], targets, kind,
                           batches=batches)

    def answer():
        inner = {x for x in range(0, n // 2, 3)}
        rows = []
        for x in range(0, n, 2):
            matched = x in inner
            if kind == "INNER" and matched:
                rows.append((x, x))
            elif kind == "LEFT":
                rows.append((x, x if matched else None))
            elif kind == "SEMI" and matched or kind == "ANTI" and not matched:
                rows.append((x,))
        return rows

    return Query(f"join {kind} {batches}", plan, answer, spilling=batches > 1)


def nested_loop(n=400):
    """Each outer x meets the inner rows y < n with y = x % 7."""
    inner = plans.projection(series(0, n), where=operator("EQi4i4", "BOOL", var(1, "INT4"), param(0, "INT4")))
    plan = plans.nested_loop(series(0, n), inner, {0: operator("Remi4", "INT4", var(1, "INT4"), 7)},
                             [var(1, "INT4", "OuterVar"), var(1, "INT4", "InnerVar")])
    return Query("nested loop", plan, lambda: [(x, x % 7) for x in range(n)])


def every_blocking_operator():
    return [sort(), top(), grouping(), grouping(phase="Two"), grouping(partitioned=True),
            grouping(spill=(4, 1 << 16)), join(), join(kind="LEFT", batches=4), join(kind="ANTI"), nested_loop()]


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
