"""Three tables in the shape of TPC-H, and five of its queries: as SQL, and as the plans that a planner might make.

Every system gets the same keys, and compares texts byte for byte.
"""

import json
import subprocess
from datetime import date
from decimal import Decimal
from pathlib import Path
from typing import NamedTuple

from quillet import plans
from quillet.host import BUILD
from quillet.plans import Aggregate, aggregation, boolean, columns_of, hash_join, operator

DATABASE = "tpch"
COLLATION = "utf8mb4_0900_bin"
# A scan's readers, and the workers of a join or an aggregation: as many as PostgreSQL's leader and its workers.
PARALLELISM = 8
CONFIG = plans.config(hashjoin_concurrency=PARALLELISM, aggregation_concurrency=PARALLELISM)


class Table(NamedTuple):
    columns: dict
    primary_key: list
    indexed: list = []


MONEY = "decimal(15,2)"
TABLES = {
    "customer": Table(
        {"c_custkey": "int", "c_name": "varchar(25)", "c_address": "varchar(40)", "c_nationkey": "int",
         "c_phone": "char(15)", "c_acctbal": MONEY, "c_mktsegment": "char(10)", "c_comment": "varchar(117)"},
        ["c_custkey"]),
    "orders": Table(
        {"o_orderkey": "int", "o_custkey": "int", "o_orderstatus": "char(1)", "o_totalprice": MONEY,
         "o_orderdate": "date", "o_orderpriority": "char(15)", "o_clerk": "char(15)", "o_shippriority": "int",
         "o_comment": "varchar(79)"},
        ["o_orderkey"], indexed=["o_custkey"]),
    "lineitem": Table(
        {"l_orderkey": "int", "l_partkey": "int", "l_suppkey": "int", "l_linenumber": "int", "l_quantity": MONEY,
         "l_extendedprice": MONEY, "l_discount": MONEY, "l_tax": MONEY, "l_returnflag": "char(1)",
         "l_linestatus": "char(1)", "l_shipdate": "date", "l_commitdate": "date", "l_receiptdate": "date",
         "l_shipinstruct": "char(25)", "l_shipmode": "char(10)", "l_comment": "varchar(44)"},
        ["l_orderkey", "l_linenumber"]),
}


# Data


def generate(folder, scale):
    """Fills `folder` with the tables, as a host loads them."""
    database = Path(folder) / DATABASE
    database.mkdir(parents=True)
    subprocess.run([BUILD / "bench/tpch_data", str(scale), database], check=True)
    for name, table in TABLES.items():
        columns = [{"name": column, "type": sql} | ({"collation": COLLATION} if "char" in sql else {})
                   for column, sql in table.columns.items()]
        indexes = [{"name": column, "columns": [column]} for column in table.indexed]
        (database / f"{name}.json").write_text(
            json.dumps({"columns": columns, "primary_key": table.primary_key, "indexes": indexes}))


def _column_list(table):
    return ", ".join(f"{column} {sql} not null" for column, sql in table.columns.items())


def load_postgres(postgres, folder):
    """Returns a cursor on the tables."""
    cursor = postgres.cursor()
    for name, table in TABLES.items():
        cursor.execute(f"create unlogged table {name} ({_column_list(table)})")
        with (Path(folder) / DATABASE / f"{name}.csv").open("rb") as csv:
            cursor.copy_expert(f"copy {name} from stdin (format csv)", csv, size=1 << 20)
        cursor.execute(f"alter table {name} add primary key ({', '.join(table.primary_key)})")
        for column in table.indexed:
            cursor.execute(f"create index on {name} ({column})")
        cursor.execute(f"vacuum (freeze, analyze) {name}")
    return cursor


def load_mariadb(mariadb, folder):
    """Returns a cursor on the tables."""
    mariadb.cursor().execute(f"create database {DATABASE} collate utf8mb4_bin")
    cursor = mariadb.cursor(DATABASE)
    for name, table in TABLES.items():
        cursor.execute(f"create table {name} ({_column_list(table)}, primary key ({', '.join(table.primary_key)}))")
        cursor.execute(f"load data infile %s into table {name} fields terminated by ','",
                       [str(Path(folder) / DATABASE / f"{name}.csv")])
        for column in table.indexed:
            cursor.execute(f"create index {column} on {name} ({column})")
        cursor.execute(f"analyze table {name} persistent for all")
    return cursor


def sql_rows(cursor, sql):
    cursor.execute(sql)
    return cursor.fetchall()


def agree(ours, theirs):
    """Only averages may differ, and only from the seventh place on, which MariaDB does not give."""

    def same(a, b):
        return abs(a - b) < Decimal("1e-6") if isinstance(a, Decimal) else a == b

    return len(ours) == len(theirs) and all(
        same(a, b) for our, their in zip(ours, theirs) for a, b in zip(our, their, strict=True))


# Queries


class Scan:
    """Names some columns of a table. They are its `columns`, as expressions for `plan`."""

    TYPES = {"int": "INT4", MONEY: "DECIMAL", "date": "DATE"}

    def __init__(self, table, *names):
        self._table = table
        self._types = {name: self.TYPES.get(TABLES[table].columns[name], "BINARY") for name in names}
        self.columns = [plans.var(i, typ) for i, typ in enumerate(self._types.values(), 1)]

    def plan(self, where=None, targets=None):
        return plans.seq_scan(DATABASE, self._table, self._types, where, targets, PARALLELISM)


def _test(tag, left, right):
    return operator(tag, "BOOL", left, right)


def _times(left, right):
    return operator("DecimalMul", "DECIMAL", left, right)


def _discounted(price, discount):
    return _times(price, operator("DecimalSub", "DECIMAL", Decimal(1), discount))


def _in_two_phases(child, keys, aggregates, **options):
    partial = aggregation(child, keys, aggregates, "Initial", **options)
    return aggregation(partial, keys, aggregates, "Final", **options)


def q1(_scale):
    lines = Scan("lineitem", "l_returnflag", "l_linestatus", "l_quantity", "l_extendedprice", "l_discount", "l_tax",
                 "l_shipdate")
    *kept, shipped = lines.columns
    flag, status, quantity, price, discount, tax = kept
    charge = _times(_discounted(price, discount), operator("DecimalPlus", "DECIMAL", Decimal(1), tax))
    sums = [Aggregate("sum", term) for term in (quantity, price, _discounted(price, discount), charge)]
    averages = [Aggregate("avg", term) for term in (quantity, price, discount)]
    totals = _in_two_phases(lines.plan(_test("DateLE", shipped, date(1998, 9, 2)), kept), [flag, status],
                            [*sums, *averages, Aggregate("count")], collation=COLLATION)
    return plans.sort(totals, [1, 2], collation=COLLATION)


def q3(scale):
    day = date(1995, 3, 15)
    customers = Scan("customer", "c_custkey", "c_mktsegment")
    customer, segment = customers.columns
    builders = customers.plan(plans.text_operator("BpcharEq", segment, "BUILDING", COLLATION), [customer])

    orders = Scan("orders", "o_custkey", "o_orderkey", "o_orderdate", "o_shippriority")
    early = orders.plan(_test("DateLT", orders.columns[2], day))
    customer, *order = columns_of(early, "OuterVar")
    theirs = hash_join(early, builders, [customer], columns_of(builders, "InnerVar"), order)

    lines = Scan("lineitem", "l_orderkey", "l_extendedprice", "l_discount", "l_shipdate")
    *kept, shipped = lines.columns
    late = lines.plan(_test("DateGT", shipped, day), kept)
    key, price, discount = columns_of(late, "OuterVar")
    order = columns_of(theirs, "InnerVar")
    joined = hash_join(late, theirs, [key], order[:1], [*order, price, discount])

    *order, price, discount = columns_of(joined)
    revenues = aggregation(joined, order, [Aggregate("sum", _discounted(price, discount))], groups=int(12_000 * scale))
    key, placed, priority, revenue = columns_of(revenues)
    return plans.limit(plans.sort(revenues, [-4, 2]), 10, targets=[key, revenue, placed, priority])


def q6(_scale):
    lines = Scan("lineitem", "l_extendedprice", "l_discount", "l_quantity", "l_shipdate")
    price, discount, quantity, shipped = lines.columns
    wanted = boolean("AND", _test("DateGE", shipped, date(1994, 1, 1)), _test("DateLT", shipped, date(1995, 1, 1)),
                     _test("DecimalGE", discount, Decimal("0.05")), _test("DecimalLE", discount, Decimal("0.07")),
                     _test("DecimalLT", quantity, Decimal(24)))
    return _in_two_phases(lines.plan(wanted, [price, discount]), [], [Aggregate("sum", _times(price, discount))])


def q13(scale):
    customers = Scan("customer", "c_custkey").plan()
    orders = Scan("orders", "o_custkey", "o_orderkey", "o_comment")
    *kept, comment = orders.columns
    ordinary = orders.plan(plans.like(comment, "%special%requests%", COLLATION, negated=True), kept)
    [customer] = columns_of(customers, "OuterVar")
    buyer, order = columns_of(ordinary, "InnerVar")
    joined = hash_join(customers, ordinary, [customer], [buyer], [customer, order], "LEFT")

    customer, order = columns_of(joined)
    counts = _in_two_phases(joined, [customer], [Aggregate("count", order)], groups=int(150_000 * scale))
    return plans.sort(aggregation(counts, columns_of(counts)[1:], [Aggregate("count")]), [-2, -1])


def q18(scale):
    lines = Scan("lineitem", "l_orderkey", "l_quantity")
    key, quantity = lines.columns
    large = aggregation(lines.plan(), [key], [Aggregate("sum", quantity)], groups=int(1_500_000 * scale),
                        having=lambda _, total: _test("DecimalGT", total, Decimal(300)), partitioned=True)

    orders = Scan("orders", "o_orderkey", "o_custkey", "o_orderdate", "o_totalprice").plan()
    order = columns_of(orders, "OuterVar")
    large_orders = hash_join(orders, large, order[:1], columns_of(large, "InnerVar")[:1], order, "SEMI")

    customers = Scan("customer", "c_name", "c_custkey").plan()
    name, customer = columns_of(customers, "OuterVar")
    key, buyer, placed, total = columns_of(large_orders, "InnerVar")
    named = hash_join(customers, large_orders, [customer], [buyer], [name, customer, key, placed, total])

    all_lines = lines.plan()
    key, quantity = columns_of(all_lines, "OuterVar")
    order = columns_of(named, "InnerVar")
    joined = hash_join(all_lines, named, [key], [order[2]], [*order, quantity])

    *order, quantity = columns_of(joined)
    totals = aggregation(joined, order, [Aggregate("sum", quantity)], collation=COLLATION)
    return plans.limit(plans.sort(totals, [-5, 4]), 100)


class Query(NamedTuple):
    plan: callable  # Of the scale, which gives the planner's estimates.
    sql: str
    only_scans: bool = False  # It holds no table of rows or of many groups.


QUERIES = {
    "Q1": Query(q1, """
        select l_returnflag, l_linestatus, sum(l_quantity), sum(l_extendedprice),
               sum(l_extendedprice * (1 - l_discount)), sum(l_extendedprice * (1 - l_discount) * (1 + l_tax)),
               avg(l_quantity), avg(l_extendedprice), avg(l_discount), count(*)
        from lineitem where l_shipdate <= date '1998-09-02'
        group by l_returnflag, l_linestatus order by l_returnflag, l_linestatus""", only_scans=True),
    "Q3": Query(q3, """
        select l_orderkey, sum(l_extendedprice * (1 - l_discount)) as revenue, o_orderdate, o_shippriority
        from customer, orders, lineitem
        where c_mktsegment = 'BUILDING' and c_custkey = o_custkey and l_orderkey = o_orderkey
          and o_orderdate < date '1995-03-15' and l_shipdate > date '1995-03-15'
        group by l_orderkey, o_orderdate, o_shippriority order by revenue desc, o_orderdate limit 10"""),
    "Q6": Query(q6, """
        select sum(l_extendedprice * l_discount) from lineitem
        where l_shipdate >= date '1994-01-01' and l_shipdate < date '1995-01-01'
          and l_discount between 0.05 and 0.07 and l_quantity < 24""", only_scans=True),
    "Q13": Query(q13, """
        select c_count, count(*) as custdist
        from (select c_custkey, count(o_orderkey) as c_count
              from customer left join orders on c_custkey = o_custkey and o_comment not like '%special%requests%'
              group by c_custkey) as c_orders
        group by c_count order by custdist desc, c_count desc"""),
    "Q18": Query(q18, """
        select c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, sum(l_quantity)
        from customer, orders, lineitem
        where o_orderkey in (select l_orderkey from lineitem group by l_orderkey having sum(l_quantity) > 300)
          and c_custkey = o_custkey and o_orderkey = l_orderkey
        group by c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice
        order by o_totalprice desc, o_orderdate limit 100"""),
}
