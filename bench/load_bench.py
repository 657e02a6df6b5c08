"""Loading 6 million rows of 16 columns: a host, from its start until its port opens, against PostgreSQL's COPY."""

import datetime
import json
import random
import re
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

from postgres import Postgres
from quillet import Host
from ratio import mebibytes, report

ROWS = 6_000_000
COLUMNS = {
    "id": "int", "part": "int", "supplier": "int", "line": "int",
    "quantity": "decimal(15,2)", "price": "decimal(15,2)", "discount": "decimal(15,2)", "tax": "decimal(15,2)",
    "returned": "char(1)", "status": "char(1)", "shipped": "date", "promised": "date", "received": "date",
    "instructions": "char(25)", "mode": "char(10)", "comment": "varchar(44)",
}


def row_without_id(rng):
    def money(most):
        return f"{rng.randrange(most) / 100:.2f}"

    def day():
        return datetime.date(1992, 1, 1) + datetime.timedelta(rng.randrange(2500))

    values = [rng.randrange(200_000), rng.randrange(10_000), rng.randrange(7),
              money(5000), money(10_000_000), money(11), money(9), rng.choice("ANR"), rng.choice("FO"),
              day(), day(), day(), rng.choice(["DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"]),
              rng.choice(["AIR", "MAIL", "RAIL", "TRUCK", "REG AIR"]),
              "".join(rng.choices("etaoin shrdlu", k=rng.randrange(10, 44))).strip()]
    return "".join(f",{value}" for value in values) + "\n"


def write_table(folder, ids):
    """Returns the path of the CSV file."""
    (folder / "bench").mkdir(exist_ok=True)
    columns = [{"name": name, "type": type} for name, type in COLUMNS.items()]
    (folder / "bench/items.json").write_text(json.dumps({"columns": columns, "primary_key": ["id"]}))
    rng = random.Random(1)
    tails = [row_without_id(rng) for _ in range(50_000)]
    csv = folder / "bench/items.csv"
    with csv.open("w") as file:
        file.writelines(f"{id}{tails[id % len(tails)]}" for id in ids)
    return csv


def load_host(folder):
    """Seconds, resident bytes once loaded, and their peak."""
    start = time.perf_counter()
    with Host(tables=folder) as host:
        seconds = time.perf_counter() - start
        peak = re.search(r"VmHWM:\s*(\d+) kB", Path(f"/proc/{host.process.pid}/status").read_text())
        return seconds, host.resident_bytes(), int(peak[1]) * 1024


def load_postgres(csv):
    """The host keeps nothing on disk, so PostgreSQL is spared its log and its flushes."""
    with Postgres(shared_buffers="2GB", fsync="off") as postgres, csv.open("rb") as file:
        cursor = postgres.cursor()
        columns = ", ".join(f"{name} {type} not null" for name, type in COLUMNS.items())
        cursor.execute(f"create unlogged table items ({columns}, primary key (id))")
        start = time.perf_counter()
        cursor.copy_expert(r"copy items from stdin (format csv, null '\N')", file, size=1 << 20)
        return time.perf_counter() - start


def measure(order, ids):
    with tempfile.TemporaryDirectory(prefix="quillet-load-") as folder:
        csv = write_table(Path(folder), ids)
        seconds, resident, peak = load_host(folder)
        report(f"load {order} / PostgreSQL's COPY", seconds, load_postgres(csv), at_most=1)
        report("  memory / CSV size", resident, csv.stat().st_size, mebibytes, at_most=2)
        report("  peak memory while loading / CSV size", peak, csv.stat().st_size, mebibytes, at_most=2)


if __name__ == "__main__":
    measure("in key order", range(ROWS))
    measure("in scattered order", (i * 2_654_435_761 % ROWS for i in range(ROWS)))
