"""Many callers at once, some of whom stop their queries midway.

QUILLET_LOAD_SECONDS sets how long each of the two rounds lasts. The second round may not leave the host with more
threads, descriptors or memory than the first did, beyond a little slack: the pools and the client cache never
shrink, but they stop growing.
"""

import os
import random
import threading
import time
from pathlib import Path

import grpc

import workload
from conftest import PATIENCE, open_descriptors, sanitized, spill_files, wait_until
from quillet import QueryError
from workload import ends_as_a_stop_may, run_and_stop

CALLERS = 64
SECONDS = float(os.environ.get("QUILLET_LOAD_SECONDS", 4))

MIX = [workload.sort(20_000), workload.top(50_000), workload.grouping(50_000), workload.grouping(50_000, phase="Two"),
       workload.grouping(50_000, spill=(4, 1 << 14)), workload.join(20_000), workload.join(20_000, kind="LEFT", batches=4),
       workload.join(20_000, kind="SEMI"), workload.nested_loop(100)]


def threads(host):
    status = Path(f"/proc/{host.process.pid}/status").read_text()
    return int(next(line.split()[1] for line in status.splitlines() if line.startswith("Threads:")))


def one_round(host, seed):
    """Runs the callers for `SECONDS`, and returns what went wrong."""
    deadline = time.monotonic() + SECONDS
    faults = []
    done = []

    def call(rng):
        with host.client(timeout=PATIENCE) as client:
            while time.monotonic() < deadline:
                query = rng.choice(MIX)
                try:
                    if rng.random() < 0.25:
                        result = run_and_stop(client, query, rng.uniform(0, 0.05))
                        rows = result.get("rows")
                        if not ends_as_a_stop_may(result):
                            faults.append(f"{query.name} stopped: {result}")
                    else:
                        rows = client.query(query.plan)
                    if rows is not None and not query.agrees(rows):
                        faults.append(f"{query.name} gave {len(rows)} wrong rows")
                    done.append(query.name)
                except (QueryError, grpc.RpcError, AssertionError) as error:
                    faults.append(f"{query.name}: {error!r}")

    rng = random.Random(seed)
    callers = [threading.Thread(target=call, args=(random.Random(rng.random()),)) for _ in range(CALLERS)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join(SECONDS + 4 * PATIENCE)
    assert not any(caller.is_alive() for caller in callers), "a caller hangs"
    print(f"{len(done)} queries in {SECONDS} s, {len(faults)} faults")
    return faults


def test_many_callers_get_right_answers_and_leave_nothing_behind(start_host):
    host = start_host()
    seed = random.randrange(2**32)
    figures = []
    for round_seed in (seed, seed + 1):
        faults = one_round(host, round_seed)
        assert not faults, f"seed {round_seed}: {faults[:5]} of {len(faults)}"
        wait_until(lambda: not spill_files(host))
        figures.append((threads(host), open_descriptors(host), host.resident_bytes()))
    (threads_before, descriptors_before, memory_before), (threads_after, descriptors_after, memory_after) = figures
    assert threads_after <= threads_before + 8, figures
    assert descriptors_after <= descriptors_before + 16, figures
    # The address sanitizer holds freed memory back for a while, up to a quarter of a gigabyte.
    slack = (320 if sanitized() else 64) << 20
    assert memory_after <= memory_before * 1.25 + slack, figures
    assert "Stop expired tasks" not in host.log(), "a task that had heartbeats expired"
