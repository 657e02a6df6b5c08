"""Five analytic queries on a real host, through gRPC, against PostgreSQL and MariaDB.

    TPCH_SCALE    1 is 6 million line items, and needs about 5 GB of memory; twice the scale is measured too
    TPCH_PEERS    "postgresql mariadb", one of them, or empty
    TPCH_QUERIES  "Q1 Q3 Q6 Q13 Q18", or some of them
"""

import math
import os
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

import tpch
from mariadb import MariaDB
from postgres import Postgres
from quillet import Host
from ratio import mebibytes, report, seconds

SCALE = float(os.environ.get("TPCH_SCALE", 1))
PEERS = os.environ.get("TPCH_PEERS", "postgresql mariadb").lower().split()
QUERIES = {name: tpch.QUERIES[name] for name in os.environ.get("TPCH_QUERIES", " ".join(tpch.QUERIES)).split()}

OUR_RUNS = 15
PEER_RUNS = 3
# Room for every table and index.
PEER_CACHE_MB = math.ceil(2048 * SCALE) + 128
# A small sort writes less than this, and a join that has passed its bucket limit far more.
SPILL_BYTES = 2**20


def timed(work, *arguments):
    start = time.perf_counter()
    work(*arguments)
    return time.perf_counter() - start


class Ours:
    """One query on a host that has run no other, so that all the memory it gains is this query's."""

    def __init__(self, host, client, plan):
        self._process = Path(f"/proc/{host.process.pid}")
        self._run = lambda: client.query(plan, config=tpch.CONFIG)
        self.times = []

        (self._process / "clear_refs").write_text("5")  # Forgets the peak of the load.
        resident, written = host.resident_bytes(), self._figure("io", "wchar")
        self.rows = self._run()
        self.peak = self._figure("status", "VmHWM") * 1024 - resident
        self.spilled = self._figure("io", "wchar") - written

    def time_once(self):
        """From the plan's text to the last decoded row: Prepare, Execute and Stop."""
        self.times.append(timed(self._run))

    @property
    def median(self):
        return statistics.median(self.times)

    def _figure(self, file, name):
        return int(re.search(rf"^{name}:\s*(\d+)", (self._process / file).read_text(), re.MULTILINE)[1])


def measure_ours(query, data, twice_the_data):
    """The runs at both sizes take turns, so that both meet the same noise."""
    with Host(data) as host, Host(twice_the_data) as large_host, host.client() as client, \
            large_host.client() as large_client:
        once = Ours(host, client, query.plan(SCALE))
        twice = Ours(large_host, large_client, query.plan(2 * SCALE))
        for _ in range(OUR_RUNS):
            once.time_once()
            twice.time_once()
        return once, twice


def measure_peer(peer, cursor, ours):
    """Its median for each query, after a first run that warms it and must give our answer."""
    medians = {}
    for name, query in QUERIES.items():
        theirs = tpch.sql_rows(cursor, query.sql)
        if not tpch.agree(ours[name].rows, theirs):
            sys.exit(f"{name}: the answers differ\nquillet: {ours[name].rows}\n{peer}: {theirs}")
        medians[name] = statistics.median(timed(tpch.sql_rows, cursor, query.sql) for _ in range(PEER_RUNS))
    return medians


def measure_postgres(data, ours):
    workers = tpch.PARALLELISM - 1
    with Postgres(shared_buffers=f"{PEER_CACHE_MB}MB", work_mem="256MB", maintenance_work_mem="256MB", fsync="off",
                  random_page_cost=1.1, max_parallel_workers_per_gather=workers) as postgres:
        cursor = tpch.load_postgres(postgres, data)
        # Left to itself it would give tables of these sizes fewer.
        for table in tpch.TABLES:
            cursor.execute(f"alter table {table} set (parallel_workers = {workers})")
        return measure_peer("PostgreSQL", cursor, ours)


def measure_mariadb(data, ours):
    with MariaDB(innodb_buffer_pool_size=f"{PEER_CACHE_MB}M", innodb_log_file_size="1G", innodb_doublewrite=0,
                 innodb_flush_log_at_trx_commit=0, tmp_table_size="256M", max_heap_table_size="256M",
                 sort_buffer_size="256M", join_buffer_size="256M", secure_file_priv=data) as mariadb:
        return measure_peer("MariaDB", tpch.load_mariadb(mariadb, data), ours)


def print_table(ours, peers):
    def line(title, cells):
        print(f"{title:<18}" + "".join(f"{cell:>12}" for cell in cells))

    line("", QUERIES)
    line("quillet", (seconds(run.median) for run in ours.values()))
    line("  peak memory", (mebibytes(run.peak) for run in ours.values()))
    for peer, medians in peers.items():
        line(peer, map(seconds, medians.values()))
        line("  over quillet", (f"{medians[name] / run.median:.1f} x" for name, run in ours.items()))


def report_speed(ours, peers):
    best = {name: min(medians[name] for medians in peers.values()) for name in QUERIES}
    for name, run in ours.items():
        report(f"{name}: the better peer / quillet", best[name], run.median, at_least=2)
    report("geometric mean: the better peer / quillet", statistics.geometric_mean(best.values()),
           statistics.geometric_mean(run.median for run in ours.values()), at_least=4)


def report_scaling(name, once, twice):
    begins_to_spill = once.spilled < SPILL_BYTES <= twice.spilled
    note = f" (a join now spills {mebibytes(twice.spilled)})" if begins_to_spill else ""
    report(f"{name}: twice the data / once{note}", twice.median, once.median,
           at_most=None if begins_to_spill else 2.2)
    report("  peak memory", twice.peak, once.peak, mebibytes, at_most=1.5 if QUERIES[name].only_scans else None)


def main():
    known = {"postgresql": ("PostgreSQL", measure_postgres), "mariadb": ("MariaDB", measure_mariadb)}
    chosen = [known[peer] for peer in PEERS]
    with tempfile.TemporaryDirectory(prefix="quillet-tpch-") as folder:
        data, twice_the_data = Path(folder) / "once", Path(folder) / "twice"
        tpch.generate(data, SCALE)
        tpch.generate(twice_the_data, 2 * SCALE)
        os.sync()  # Or the kernel would write the files out beside the timed runs.
        runs = {name: measure_ours(query, data, twice_the_data) for name, query in QUERIES.items()}
        ours = {name: once for name, (once, _) in runs.items()}
        peers = {peer: measure(data, ours) for peer, measure in chosen}

    print(f"Scale {SCALE:g} on {os.cpu_count()} cores, medians.{' The answers agree.' if peers else ''}\n")
    print_table(ours, peers)
    print()
    if peers:
        report_speed(ours, peers)
    for name, (once, twice) in runs.items():
        report_scaling(name, once, twice)


if __name__ == "__main__":
    main()
