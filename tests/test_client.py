"""The Python client in examples/: what it builds and what it reads back."""

import pytest

from quillet import plans
from quillet.plans import Aggregate, const, series, var


def test_columns_count_from_one_and_a_missing_one_is_named():
    two_columns = plans.projection(series(0, 3), [var(1, "INT4"), const("x")])
    [first, second] = plans.sort(two_columns, [-1, 2])["plan"]["sort"]["sort_columns"]
    assert (first["col_idx"], first["direction"], second["col_idx"], second["col_type"]) == (0, "SortbyDesc", 1, "BINARY")

    for order, named in [([0], "0"), ([3], "3"), ([1, -3], "-3")]:
        with pytest.raises(ValueError, match=rf"^the sort order {named} names column \d, but the columns are 1 to 2"):
            plans.sort(two_columns, order)
    with pytest.raises(ValueError, match="^an index key names column 2, but the columns are 1 to 1"):
        plans.index_scan("shop", "orders", "by_customer", {"customer": "INT4"}, {"id": "INT4"}, [(2, "BTEqual", [1])])


def test_a_decimal_sum_over_no_input_reads_as_none_in_either_phase(client):
    no_input = plans.projection(series(0, 2), [var(1, "INT4"), const(None, "DECIMAL")])
    for phase in ("Initial", "Simple"):
        grouped = plans.aggregation(no_input, [var(1, "INT4")], [Aggregate("sum", var(2, "DECIMAL"))], phase)
        assert sorted(client.query(grouped)) == [(0, None), (1, None)]
