"""Whole queries, in which scans, joins, aggregations and sorts feed each other, against PostgreSQL's answers."""

import tpch
from conftest import PATIENCE
from postgres import Postgres

# Small, yet some order is large enough for Q18.
SCALE = 0.03


def test_analytic_queries_give_the_answers_of_postgresql(start_host, tmp_path):
    tpch.generate(tmp_path, SCALE)
    with start_host(tables=tmp_path).client(timeout=PATIENCE) as client, Postgres(fsync="off") as postgres:
        cursor = tpch.load_postgres(postgres, tmp_path)
        for name, query in tpch.QUERIES.items():
            ours, theirs = client.query(query.plan(SCALE), config=tpch.CONFIG), tpch.sql_rows(cursor, query.sql)
            assert theirs and tpch.agree(ours, theirs), f"{name}: {ours} != {theirs}"
