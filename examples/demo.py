"""Runs a query on one host, then a query across two more, and prints the results. `./dev demo` builds and runs it."""

import contextlib
import itertools
import shutil
import tempfile
import time
from datetime import date
from decimal import Decimal
from pathlib import Path

from quillet import Host, plans
from quillet.plans import Aggregate, boolean, expr, operator, param, var

TABLES = Path(__file__).parent / "tables"

SQL = """\
SELECT id, placed, item, quantity * price AS total, shipped
FROM shop.orders
WHERE placed >= '2024-03-01' AND quantity * price > 100"""
HEADINGS = ("id", "placed", "item", "total", "shipped")

# Two hosts hold the orders whose ids lie between these bounds, and each has all the customers.
PARTITION_BOUNDS = (100, 108, 200)

DISTRIBUTED_SQL = """\
SELECT country, count(*) AS orders, count(DISTINCT customer) AS customers, sum(quantity * price) AS revenue
FROM shop.orders JOIN shop.customers ON customer = customers.id
WHERE orders.id >= $1
GROUP BY country ORDER BY revenue DESC"""
DISTRIBUTED_HEADINGS = ("country", "orders", "customers", "revenue")


def order_total(quantity, price):
    return operator("DecimalMul", "DECIMAL", expr("DecimalFromInt4", "DECIMAL", input=[quantity], typ="DECIMAL"), price)


def large_orders():
    """The plan that a coordinator would send for `SQL`."""
    columns = {"id": "INT4", "placed": "DATE", "item": "BINARY", "quantity": "INT4", "price": "DECIMAL",
               "shipped": "DATE"}
    column = {name: var(position, typ) for position, (name, typ) in enumerate(columns.items(), 1)}
    column["total"] = order_total(column["quantity"], column["price"])
    where = boolean("AND", operator("DateGE", "BOOL", column["placed"], date(2024, 3, 1)),
                    operator("DecimalGT", "BOOL", column["total"], Decimal(100)))
    return plans.seq_scan("shop", "orders", columns, where, [column[name] for name in HEADINGS], parallelism=4)


def revenue_by_country(urls):
    """The plan for `DISTRIBUTED_SQL`: each partition's host scans, joins and aggregates its own share."""
    first_id = param(0, "INT4")
    country, customer, total = var(1, "BINARY"), var(2, "INT4"), var(3, "DECIMAL")
    aggregates = [Aggregate("count"), Aggregate("count", customer, distinct=True), Aggregate("sum", total)]

    orders = plans.seq_scan("shop", "orders", {"id": "INT4", "customer": "INT4", "quantity": "INT4", "price": "DECIMAL"},
                            where=operator("GEi4i4", "BOOL", var(1, "INT4"), first_id),
                            targets=[var(2, "INT4"), order_total(var(3, "INT4"), var(4, "DECIMAL"))])
    customers = plans.seq_scan("shop", "customers", {"id": "INT4", "country": "BINARY"})
    joined = plans.hash_join(orders, customers, [var(1, "INT4", "OuterVar")], [var(1, "INT4", "InnerVar")],
                             [var(2, "BINARY", "InnerVar"), var(1, "INT4", "OuterVar"), var(2, "DECIMAL", "OuterVar")])
    partial = plans.aggregation(joined, [country], aggregates, "Initial")

    shares = plans.append([plans.motion(url, partial) for url in urls],
                          pruning=plans.range_pruning(PARTITION_BOUNDS, "BTGreaterEqual", first_id))
    return plans.sort(plans.aggregation(shares, [country], aggregates, "Final"), [-4])


@contextlib.contextmanager
def partition_host(first_id, end_id):
    with tempfile.TemporaryDirectory(prefix="quillet-") as tables:
        shutil.copytree(TABLES, tables, dirs_exist_ok=True)
        orders = Path(tables, "shop", "orders.csv")
        lines = orders.read_text().splitlines(keepends=True)
        orders.write_text("".join(line for line in lines if first_id <= int(line.split(",")[0]) < end_id))
        with Host(tables=tables) as host:
            yield host


def print_table(headings, rows):
    texts = [["NULL" if value is None else str(value) for value in row] for row in rows]
    widths = [max(map(len, column)) for column in zip(headings, *texts)]
    print(" | ".join(heading.ljust(width) for heading, width in zip(headings, widths)).rstrip())
    print("-+-".join("-" * width for width in widths))
    for row, cells in zip(rows, texts):
        aligned = (cell.rjust(width) if isinstance(value, (int, float, Decimal)) else cell.ljust(width)
                   for value, cell, width in zip(row, cells, widths))
        print(" | ".join(aligned).rstrip())


def timed(call, *arguments):
    start = time.perf_counter()
    result = call(*arguments)
    return result, f"{(time.perf_counter() - start) * 1000:.1f} ms"


def show(client, title, plan, headings, params=None):
    task, prepare_time = timed(client.prepare, plan)
    rows, execute_time = timed(client.rows, task, params)
    _, stop_time = timed(client.stop, task)
    print(f"{title}\n")
    print_table(headings, rows)
    print(f"\n{len(rows)} rows. Prepare {prepare_time}, Execute {execute_time}, Stop {stop_time}.\n")


def main():
    with contextlib.ExitStack() as stack:
        host = stack.enter_context(Host(tables=TABLES))
        peers = [stack.enter_context(partition_host(*ids)) for ids in itertools.pairwise(PARTITION_BOUNDS)]
        with host.client() as client:
            show(client, f"-- On one host\n{SQL}", large_orders(), HEADINGS)
            plan = revenue_by_country([peer.url for peer in peers])
            show(client, f"-- Across two hosts with a partition of the orders each, $1 = 100\n{DISTRIBUTED_SQL}", plan,
                 DISTRIBUTED_HEADINGS, plans.params(100))
            show(client, "-- The same with $1 = 112, which prunes the first host away", plan, DISTRIBUTED_HEADINGS,
                 plans.params(112))
        return max(abs(each.shut_down()) for each in (host, *peers))


if __name__ == "__main__":
    raise SystemExit(main())
