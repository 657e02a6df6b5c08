"""Random queries over random tables: every plan of a query must give PostgreSQL's answer.

QUILLET_COMPARISONS sets the number of queries. A seed always gives the same tables and queries.
"""

import contextlib
import json
import math
import os
import random
from collections import Counter
from datetime import timedelta
from pathlib import Path

import grpc
import psycopg2
import pytest

import comparison
from comparison import tables
from comparison.queries import Query
from conftest import PATIENCE
from postgres import Postgres
from quillet import QueryError, plans

QUERIES_A_SEED = 125
SEEDS = math.ceil(int(os.environ.get("QUILLET_COMPARISONS", 250)) / QUERIES_A_SEED)

# The types that psycopg2 would round, or give as other classes than our client does.
FETCHED_AS = {"FLOAT4": "float8", "TIME": "interval"}
FOLDING = str.maketrans("ABáÉé", "abaee")


@pytest.fixture(scope="module")
def postgres():
    with Postgres(fsync="off", timezone="UTC", jit="off", max_parallel_workers_per_gather=0, work_mem="64MB") as server:
        server.cursor().execute((Path(comparison.__file__).parent / "differences.sql").read_text(encoding="utf-8"))
        yield server


def as_timedelta(span):
    return span if isinstance(span, timedelta) else timedelta(30 * span.month + span.day, 0, span.ns // 1000)


def comparable(rows, query):
    """Under a caseless collation, any spelling may stand for its equals."""
    converters = {"INTERVAL": as_timedelta}
    if query.collation == tables.CASELESS:
        converters["BINARY"] = lambda text: text.translate(FOLDING)
    columns = [[value if value is None else converters[term.typ](value) for value in values]
               if term.typ in converters else values for term, values in zip(query.relation.columns, zip(*rows))]
    return list(zip(*columns))


def difference(ours, theirs, relation):
    """Nothing if the rows agree."""
    if relation.window:
        our_keys, their_keys = ([[row[i] for i in relation.order] for row in rows]
                                for rows in (ours, theirs[relation.window]))
        if our_keys != their_keys:
            return f"keys {our_keys[:10]} of {len(our_keys)}, not {their_keys[:10]} of {len(their_keys)}"
        surplus = Counter(ours) - Counter(theirs)
        return surplus and f"surplus {list(surplus)[:5]}"

    tolerances = [term.tolerance for term in relation.columns]
    if not any(tolerances):
        ours, theirs = Counter(ours), Counter(theirs)
        return ours.items() != theirs.items() and f"surplus {[*ours - theirs][:5]}, missing {[*theirs - ours][:5]}"

    # The inexact columns come after those that identify a row.
    def in_order(rows):
        return sorted(rows, key=lambda row: [(value is None, value) for value in row])

    def close(a, b, tolerance):
        return a == b or (tolerance and None not in (a, b) and math.isclose(a, b, rel_tol=tolerance))

    if len(ours) != len(theirs):
        return f"{len(ours)} rows, not {len(theirs)}"
    return next((f"{our}, not {their}" for our, their in zip(in_order(ours), in_order(theirs))
                 if not all(map(close, our, their, tolerances))), None)


def answered_query(rng, random_tables, urls, cursor):
    """A query that PostgreSQL can answer, and its rows."""

    def count(sql, most):
        cursor.execute(f"select count(*) from (select from ({sql}) r limit {most}) r")
        return cursor.fetchone()[0]

    while True:
        try:
            query = Query(rng, random_tables, urls, count)
            columns = [term.sql + (f"::{FETCHED_AS[term.typ]}" if term.typ in FETCHED_AS else "")
                       for term in query.relation.columns]
            cursor.execute(f"select {', '.join(columns)} from ({query.relation.sql}) r")
        except psycopg2.errors.NumericValueOutOfRange:
            continue
        if cursor.rowcount > 0 or rng.random() < 0.2:
            return query, comparable(cursor.fetchall(), query)


def random_config(rng):
    workers = {f"{name}_concurrency": rng.choice([1, 2, 3, 5]) for name in ("hashjoin", "aggregation", "sort")}
    return plans.config(batch_size=rng.choice([100, 4096]), channel_size=rng.choice([1, 4]), **workers)


@pytest.mark.parametrize("seed", range(SEEDS))
def test_every_plan_gives_the_answer_of_postgresql(seed, postgres, start_host, tmp_path):
    random_tables = tables.random_tables(random.Random(seed))
    tables.write_for_hosts(random_tables, tmp_path)
    hosts = [start_host(tables=tmp_path) for _ in range(3)]
    cursor = postgres.cursor()
    tables.load_into_postgres(random_tables, cursor)

    failures = []
    with contextlib.closing(cursor.connection), hosts[0].client(timeout=PATIENCE) as client:
        for number in range(QUERIES_A_SEED):
            rng = random.Random(f"{seed} {number}")
            query, theirs = answered_query(rng, random_tables, [host.url for host in hosts], cursor)
            for plan in query.relation.plans:
                config, params = random_config(rng), plans.params(extern=query.extern_params)
                try:
                    fault = difference(comparable(client.query(plan, params, config), query), theirs, query.relation)
                except (QueryError, grpc.RpcError) as error:
                    fault = str(error)
                if fault:
                    record = tmp_path / f"query{number}.json"
                    record.write_text(json.dumps(dict(sql=query.relation.sql, plan=plan, config=config, params=params)))
                    failures.append(f"{record}: {fault}")
                    break
    assert not failures, "\n".join(failures)
