"""Starts a host on the sample tables, runs one query and prints its result. `./dev demo` builds and runs it."""

import time
from datetime import date
from decimal import Decimal
from pathlib import Path

from quillet import Host, plans
from quillet.plans import boolean, expr, operator, var

TABLES = Path(__file__).parent / "tables"

SQL = """\
SELECT id, placed, item, quantity * price AS total, shipped
FROM shop.orders
WHERE placed >= '2024-03-01' AND quantity * price > 100"""
HEADINGS = ("id", "placed", "item", "total", "shipped")


def large_orders():
    """The plan that a coordinator would send for `SQL`."""
    columns = {"id": "INT4", "placed": "DATE", "item": "BINARY", "quantity": "INT4", "price": "DECIMAL",
               "shipped": "DATE"}
    column = {name: var(position, typ) for position, (name, typ) in enumerate(columns.items(), 1)}
    quantity = expr("DecimalFromInt4", "DECIMAL", input=[column["quantity"]], typ="DECIMAL")
    column["total"] = operator("DecimalMul", "DECIMAL", quantity, column["price"])
    where = boolean("AND", operator("DateGE", "BOOL", column["placed"], date(2024, 3, 1)),
                    operator("DecimalGT", "BOOL", column["total"], Decimal(100)))
    return plans.seq_scan("shop", "orders", columns, where, [column[name] for name in HEADINGS], parallelism=4)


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


def main():
    with Host(tables=TABLES) as host:
        with host.client() as client:
            task, prepare_time = timed(client.prepare, large_orders())
            rows, execute_time = timed(client.rows, task)
            _, stop_time = timed(client.stop, task)
        print(f"{SQL}\n")
        print_table(HEADINGS, rows)
        print(f"\n{len(rows)} rows. Prepare {prepare_time}, Execute {execute_time}, Stop {stop_time}.")
        return host.shut_down()


if __name__ == "__main__":
    raise SystemExit(main())
