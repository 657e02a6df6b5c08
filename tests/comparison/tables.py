"""Tables of one shape and several sizes, with NULLs, duplicates, skew and random indexes."""

import io
import itertools
import json
import struct
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from typing import NamedTuple

from quillet import Interval

DATABASE = "random"
SIZES = {"large": 9000, "medium": 700, "small": 30, "empty": 0}
BYTEWISE, CASELESS = "utf8mb4_0900_bin", "utf8mb4_0900_ai_ci"

SQL_TYPES = {"BOOL": "bool", "INT2": "int2", "INT4": "int4", "INT8": "int8", "FLOAT4": "float4", "FLOAT8": "float8",
             "DECIMAL": "numeric", "DATE": "date", "TIME": "time", "TIMESTAMP": "timestamp",
             "TIMESTAMPTZ": "timestamptz", "INTERVAL": "interval", "BINARY": "text"}
BITS = {"INT2": 16, "INT4": 32, "INT8": 64}


class Column(NamedTuple):
    typ: str
    declared: str
    nullable: bool = True
    collation: str | None = None


COLUMNS = {
    "id": Column("INT4", "int", nullable=False), "tiny": Column("INT2", "tinyint", nullable=False),
    "i2": Column("INT2", "smallint"), "i4": Column("INT4", "int"), "i8": Column("INT8", "bigint"),
    "f4": Column("FLOAT4", "float"), "f8": Column("FLOAT8", "double"),
    "price": Column("DECIMAL", "decimal(15,2)"), "wide": Column("DECIMAL", "decimal(38,12)"),
    "d": Column("DATE", "date"), "t": Column("TIME", "time(6)"), "ts": Column("TIMESTAMP", "datetime(6)"),
    "tz": Column("TIMESTAMPTZ", "timestamp(6)"),
    "code": Column("BINARY", "varchar(48)", collation=BYTEWISE),
    "word": Column("BINARY", "varchar(48)", collation=CASELESS),
}


def random_text(rng):
    # Some texts differ only behind the bytes that a sort key or an inline state holds.
    stem = rng.choice(["", "", "", "ab" * 7, "Ab" * 18])
    return stem + "".join(rng.choices("aaAábBeÉé %_中", k=rng.randrange(5)))


def random_value(rng, typ):
    """Any value of a type. Small ones are common, so that values of different columns meet."""
    if typ in BITS:
        half = 2 ** (BITS[typ] - 1)
        return rng.choice([rng.randint(-3, 9), rng.randint(-3, 9), rng.randrange(700), rng.randrange(9000),
                           rng.randrange(-half, half), rng.choice([-half, half - 1])])
    if typ in ("FLOAT4", "FLOAT8"):
        number = rng.choice([rng.randint(-6, 12) / 2, rng.randint(-99, 99) / 10, rng.uniform(-100, 100), -0.0])
        return struct.unpack("f", struct.pack("f", number))[0] if typ == "FLOAT4" else number
    if typ == "DECIMAL":
        digits, places = rng.choice([(1, 0), (2, 1), (4, 2), (8, 2), (15, 2), (10, 6), (18, 4), (14, 12), (38, 12)])
        return Decimal(f"{rng.choice([1, 1, -1]) * rng.randrange(10**digits)}e-{places}")
    if typ == "TIME":
        return timedelta(microseconds=rng.choice([0, rng.randrange(24) * 3600 * 10**6, rng.randrange(86400 * 10**6)]))
    if typ == "DATE":
        return date(2000, 1, 1) + timedelta(rng.choice([rng.randint(-5, 62), rng.randint(-60_000, 60_000)]))
    if typ in ("TIMESTAMP", "TIMESTAMPTZ"):
        zone = timezone.utc if typ == "TIMESTAMPTZ" else None
        return datetime.combine(random_value(rng, "DATE"), datetime.min.time(), zone) + random_value(rng, "TIME")
    if typ == "INTERVAL":
        sign, time = rng.choice([1, -1]), random_value(rng, "TIME") // timedelta(microseconds=1)
        return Interval(0, sign * rng.choice([0, 1, rng.randrange(400)]), sign * time * 1000)
    return random_text(rng) if typ == "BINARY" else rng.random() < 0.5


def _storable_value(rng, name):
    fits = {"tiny": lambda value: -128 <= value < 128, "tz": lambda value: 1970 < value.year < 2038,
            "price": lambda value: value.as_tuple().exponent >= -2}.get(name, lambda _: True)
    while not fits(value := random_value(rng, COLUMNS[name].typ)):
        pass
    return value


class Table(NamedTuple):
    name: str
    rows: list
    lines: list  # The rows as CSV.
    indexes: dict  # By name, the key parts as a definition spells them.

    @property
    def share_bounds(self):
        """The table is also stored as three shares, NAME0 to NAME2, whose ids lie between these."""
        return [-2**31, len(self.rows) // 5, len(self.rows) // 2 + 1, 2**31 - 1]


def column_of(key_part):
    return key_part.split("(")[0].split()[0]


def _random_index(rng, first):
    names = [first] + rng.sample([name for name in COLUMNS if name != first], rng.randrange(3))
    return [name + (rng.choice(["", "(1)", "(3)"]) if COLUMNS[name].collation else "") + rng.choice(["", " DESC"])
            for name in names]


def _cell(value):
    """The value, and its field in CSV."""
    plain = value.replace(tzinfo=None) if isinstance(value, datetime) else value
    return value, f'"{plain:f}"' if isinstance(plain, Decimal) else f'"{plain}"'


def _random_cells(rng, name, size, common):
    """A few of the `common` cells fill most rows."""
    if name == "id":
        return [_cell(number) for number in rng.sample(range(size), size)]
    nulls = rng.choice([0, 0.05, 0.05, 0.3, 0.9]) if COLUMNS[name].nullable else 0
    skew = rng.choice([1, 2, 6])
    return [(None, "\\N") if rng.random() < nulls else common[int(len(common) * rng.random()**skew)]
            for _ in range(size)]


def random_tables(rng):
    common = {name: [_cell(_storable_value(rng, name)) for _ in range(rng.choice([8, 100, 100, 3000]))]
              for name in COLUMNS}
    tables = []
    for name, size in SIZES.items():
        indexes = {f"by_{first}": _random_index(rng, first) for first in COLUMNS}
        if primary := rng.choice([["id"], ["id DESC"], ["tiny", "id"], ["tiny DESC", "id"], None]):
            indexes["PRIMARY"] = primary
        rows = [list(zip(*row)) for row in zip(*(_random_cells(rng, key, size, common[key]) for key in COLUMNS))]
        tables.append(Table(name, [row for row, _ in rows], [",".join(line) + "\n" for _, line in rows], indexes))
    return tables


def write_for_hosts(tables, folder):
    (folder / DATABASE).mkdir()
    columns = [{"name": name, "type": column.declared, "nullable": column.nullable}
               | ({"collation": column.collation} if column.collation else {}) for name, column in COLUMNS.items()]
    for table in tables:
        secondary = [{"name": name, "columns": parts} for name, parts in table.indexes.items() if name != "PRIMARY"]
        definition = {"columns": columns, "primary_key": table.indexes.get("PRIMARY", []), "indexes": secondary}
        shares = {f"{table.name}{i}": [line for row, line in zip(table.rows, table.lines) if low <= row[0] < high]
                  for i, (low, high) in enumerate(itertools.pairwise(table.share_bounds))}
        for name, lines in (shares | {table.name: table.lines}).items():
            (folder / DATABASE / f"{name}.json").write_text(json.dumps(definition))
            (folder / DATABASE / f"{name}.csv").write_text("".join(lines), encoding="utf-8")


def load_into_postgres(tables, cursor):
    columns = ", ".join(f"{name} {SQL_TYPES[column.typ]}" for name, column in COLUMNS.items())
    for table in tables:
        cursor.execute(f"create temporary table {table.name} ({columns})")
        csv = io.StringIO("".join(table.lines))
        cursor.copy_expert(f"copy {table.name} from stdin (format csv, null '\\N')", csv)
