"""Builds plans as dictionaries, ready for `json.dumps`.

Each operator's function returns a whole task, whose children are the tasks that it was given. `task` and `expr`
build any node that has no function here.

Wherever a function here names a column by its position, it counts from 1, as a `Variable` does, and refuses a
position that the columns do not have. It writes the plan's own count, which for a sort key is from 0.
"""

import itertools
import sys
from typing import NamedTuple

from . import values

_task_ids = itertools.count(1)


def config(**settings):
    defaults = dict(instrument=False, batch_size=4096, hashjoin_concurrency=4, nestloop_concurrency=4,
                    aggregation_concurrency=4, sort_concurrency=4, channel_size=4)
    return defaults | settings


def params(*exec_params, extern=()):
    """The parameters of one run: Python values, or `const`s where the type matters."""

    def written(value):
        constant = as_expr(value)
        return {"VALUE": {"val": constant["val"], "typ": constant["typ"]}}

    return {"exec_params": [written(p) for p in exec_params], "extern_params": [written(p) for p in extern]}


# Expressions


class Expr(dict):
    """An expression node that remembers the type of its result."""

    typ: str


def expr(tag, result_type, /, **fields):
    node = Expr(type=tag, **fields)
    node.typ = result_type
    return node


def const(value, typ=None):
    typ = typ or values.type_of(value)
    return expr("Constant", typ, val=values.to_plan(value, typ), typ=typ)


def as_expr(value):
    return value if isinstance(value, Expr) else const(value)


def var(attrno, typ, side="DirectVar"):
    """Column `attrno` of the input, counted from 1. In a join, `side` is "OuterVar" or "InnerVar"."""
    return expr("Variable", typ, ty=typ, varno=side, attrno=attrno)


def param(paramid, typ, external=False):
    return expr("Parameter", typ, external=external, paramid=paramid, typ=typ)


def operator(tag, result_type, *operands):
    """An operator on numbers, dates or times: `operator("LTi4i4", "BOOL", var(1, "INT4"), 10)`."""
    key = "input" if tag.startswith("Decimal") else "inputs"
    return expr(tag, result_type, **{key: [as_expr(operand) for operand in operands]})


def boolean(connective, *operands):
    """`connective` is "AND", "OR" or "NOT"."""
    return expr("ScalarBool", "BOOL", input=list(operands), ty=connective)


def text_operator(tag, left, right, collation):
    """A comparison of texts, such as "TextEqr" or "VarcharLT"."""
    return expr(tag, "BOOL", input=[as_expr(left), as_expr(right)], typ="BOOL", collation=collation)


def like(text, pattern, collation, negated=False, match_type="MatchNormal"):
    """As "MatchLeft", "MatchRight", "MatchAny" or "MatchFull", `pattern` is plain bytes to find in the text."""
    return expr("SimpleTextMatch", "BOOL", input=[text], match_text=list(pattern.encode()), match_type=match_type,
                collation=collation, **{"not": negated})


def columns_of(child, side="DirectVar"):
    """A `var` for each column of a task's result."""
    return [var(attrno, typ, side) for attrno, typ in enumerate(child["resultattrs"], 1)]


# Operators


def task(tag, types, children=(), /, *, paramset=(), **fields):
    """A task whose node has this tag and these fields, and whose result has these column types."""
    return {"task_id": next(_task_ids), "name": tag.lower(), "plan": {"type": tag, **fields},
            "resultattrs": list(types), "children": list(children), "paramset": list(paramset),
            "extern_paramset": []}


def column_type(types, position, what):
    """The type of column `position` of `types`, counted from 1."""
    if type(position) is not int or not 1 <= position <= len(types):
        raise ValueError(f"{what} names column {position!r}, but the columns are 1 to {len(types)}, counted from 1")
    return types[position - 1]


def result_types(targets, input_types):
    return list(input_types) if targets is None else [target.typ for target in targets]


def series(start, stop, transform=None):
    """One INT4 column, like Python's `range`. `transform` is "Modular" or "RandomInteger"."""
    fields = {"from": start, "to": stop, "transform": transform and {"transform": transform}}
    return task("Series", ["INT4"], **fields)


def seq_scan(schema, table, columns, where=None, targets=None, parallelism=1, snapshot_donor=0):
    """`columns` maps the names of the columns to read to their types."""
    return task("SeqScan", result_types(targets, columns.values()), schema=schema, table=table,
                parallelism=parallelism, read_fields=list(columns.items()), quals=where, targetlist=targets,
                snapshot_donor=snapshot_donor)


_COMPARATORS = {"INT2": "Integer", "INT4": "Integer", "INT8": "Integer", "FLOAT4": "Float", "FLOAT8": "Float",
                "DECIMAL": "Decimal", "BINARY": "Text"}


def index_scan(schema, table, index, key_columns, columns, keys=(), where=None, targets=None, parallelism=0,
               index_only=False, collation=None, snapshot_donor=0):
    """`key_columns` and `columns` map the names of the index's columns, and of those to read, to their types.

    Each of `keys` is a key column from 1, a strategy such as "BTLess", and a list of values: one, or any number for
    "BTEqual". A tuple of columns is compared, as a row, with as many values. The keys only narrow the read, so `where`
    should repeat them. A `parallelism` of 0 keeps the index's order.
    """
    types = list(key_columns.values())
    keys = [(row if isinstance(row, tuple) else (row,), *rest) for row, *rest in keys]
    scankeys = dict(
        scankeys=[dict(attnos=row, typs=[column_type(types, column, "an index key") for column in row],
                       strategy=strategy, arguments=[as_expr(value) for value in arguments])
                  for row, strategy, arguments in keys],
        comparators=[dict(type=_COMPARATORS.get(typ, "Temporal") + "Comparator", collation=collation) for typ in types])
    return task("IndexScan", result_types(targets, columns.values()),
                index=dict(schema=schema, table=table, name=index, columns=list(key_columns)),
                scankeys=scankeys if keys else None, index_only=index_only, parallelism=parallelism,
                read_fields=list(columns.items()), quals=where, targetlist=targets, snapshot_donor=snapshot_donor)


def remote_scan(url, query, types, query_params=(), where=None, targets=None, snapshot=0):
    """Runs `query` on the server at "mysql://user:password@host:port/database", and reads its columns as `types`."""
    return task("RemoteScan", result_types(targets, types), database_url=url, query=query,
                query_params=[as_expr(value) for value in query_params], result_type=list(types), quals=where,
                targetlist=targets, snapshot=snapshot)


def projection(child, targets=None, where=None):
    return task("Projection", result_types(targets, child["resultattrs"]), [child], quals=where, targetlist=targets)


def limit(child, count=None, offset=None, targets=None):
    count, offset = (None if value is None else as_expr(value) for value in (count, offset))
    return task("Limit", result_types(targets, child["resultattrs"]), [child], offset=offset, limit=count,
                targetlist=targets)


JOIN_TYPES = ("INNER", "LEFT", "SEMI", "ANTI")


def hash_join(outer, inner, outer_keys, inner_keys, targets=None, kind="INNER", on=None, where=None, collation=None,
              batches=1):
    """Builds a table of `inner`. `targets`, `on` and `where` read an "OuterVar" and an "InnerVar" side.

    With several `batches` it spills, however small `inner` is.
    """
    types = _joined_types(outer, inner, targets, kind)
    state = dict(jointype=JOIN_TYPES.index(kind), hashclauses=inner_keys, probeclauses=outer_keys,
                 collations=[_collation_of(key, collation) for key in inner_keys], join_clauses=on,
                 other_clauses=where, target_list=targets, outerattrs=outer["resultattrs"],
                 innerattrs=inner["resultattrs"], resultattrs=types)
    return task("HashJoin", types, [outer, inner], state=state, num_buckets=0, num_batches=batches)


def nested_loop(outer, inner, nest_params, targets=None, kind="INNER", on=None, where=None, copies=0):
    """Runs `inner` for each outer row. `nest_params` maps the ids of its `param`s to expressions over that row.

    With `copies`, that many copies of an inner index scan take a block of rows at a time.
    """
    return task("Nestloop", _joined_types(outer, inner, targets, kind), [outer, inner],
                jointype=JOIN_TYPES.index(kind), join_clauses=on, other_clauses=where, target_list=targets,
                nest_params=nest_params, batch_mode=copies > 0, semianti_batch_size=64, parallelism=copies)


def _joined_types(outer, inner, targets, kind):
    return result_types(targets, outer["resultattrs"] + ([] if kind in ("SEMI", "ANTI") else inner["resultattrs"]))


def _collation_of(value, collation):
    return collation if value.typ == "BINARY" else None


class Aggregate(NamedTuple):
    """`function` is "count", "sum", "avg", "min", "max" or "any". Without an argument it counts rows."""

    function: str
    argument: Expr | None = None
    distinct: bool = False

    @property
    def input_type(self):
        return self.argument and self.argument.typ

    @property
    def result_type(self):
        widened = {"sum": {"INT2": "INT8", "INT4": "INT8", "INT8": "DECIMAL"},
                   "avg": {"INT2": "DECIMAL", "INT4": "DECIMAL", "INT8": "DECIMAL", "FLOAT4": "FLOAT8"}}
        if self.function == "count":
            return "INT8"
        return widened.get(self.function, {}).get(self.input_type, self.input_type)

    @property
    def partial_type(self):
        """The column of the initial phase. A DISTINCT one holds NULLs of the result's type: its values travel apart."""
        if self.distinct:
            return self.result_type
        is_plain = self.function == "any" or (self.function, self.input_type) == ("sum", "DECIMAL")
        return self.input_type if is_plain else "BINARY"


_FLOAT4_MAX = 3.4028234663852886e38
_EXTREMES = {"INT2": (-2**15, 2**15 - 1), "INT4": (-2**31, 2**31 - 1), "INT8": (-2**63, 2**63 - 1),
             "FLOAT4": (-_FLOAT4_MAX, _FLOAT4_MAX), "FLOAT8": (-sys.float_info.max, sys.float_info.max)}


def _aggregate_function(call, aggno, phase, collation):
    """The record of `call`, whose column in the partial result is `aggno + 1`."""
    function, typ, argument = call.function, call.input_type, call.argument
    if phase == "Final":
        argument = var(aggno + 1, typ if call.distinct else call.partial_type)
    spelling = {None: "", "DECIMAL": "numeric"}.get(typ, str(typ).lower())
    aggref = dict(signature=f"{function}({spelling})", aggno=aggno, split=phase, typ=call.result_type, location=-1,
                  distinct=call.distinct, distinct_rows=0, children=[argument] if argument else [],
                  input_collation=[_collation_of(argument, collation)] if argument else [])

    # Each function takes the keys that it knows, and passes over the others.
    inner = dict(ty=call.result_type, input=argument, initval=0, _mark=None)
    if function in ("min", "max") and typ in _EXTREMES:
        inner["initval"] = _EXTREMES[typ][function == "min"]
    if (function, typ) == ("any", "BINARY"):
        inner["in_slot"] = argument["attrno"]
    stamp = "TimeStamp" if function == "count" else "Timestamp"
    suffix = {None: "Star", "BINARY": "Text", "TIMESTAMP": stamp, "TIMESTAMPTZ": f"{stamp}Tz"}.get(typ) or typ.title()
    return {"type": function.title() + suffix, "inner": inner, "aggref": aggref}


def aggregation(child, keys, aggregates, phase="Simple", collation=None, having=None, groups=0, partitioned=False,
                spill=None):
    """Groups by `keys`, and gives them and then the `Aggregate`s. `groups` is an estimate of their number.

    In two phases, give "Initial" and "Final" the same lists. The first then runs on many workers. So does a
    `partitioned` one, which gives each group to one of them. `having` makes a condition of the result's columns.
    To `spill`, give the number of buckets to start with and the bytes in one at which that number doubles.
    """
    calls = [Aggregate("any", key) for key in keys] + list(aggregates)
    functions = [_aggregate_function(call, aggno, phase, collation) for aggno, call in enumerate(calls)]
    types = [call.partial_type if phase == "Initial" else call.result_type for call in calls]
    if phase == "Final":
        keys = [var(position, key.typ) for position, key in enumerate(keys, 1)]
    results = [expr("ScalarAggref", typ, **function["aggref"]) for function, typ in zip(functions, types)]
    state = dict(group_columns=keys or None, collations=[_collation_of(key, collation) for key in keys] or None,
                 aggs=functions, targetlist=results, having=having and having(*results), aggkind=phase,
                 numGroups=groups)
    if spill:
        return task("HugePartitionedHashAggregation", types, [child], state=state, nbuckets=spill[0], work_mem=spill[1])
    if partitioned:
        return task("PartitionedHashAggregation", types, [child], state=state, input_layout=child["resultattrs"])
    prefix = "Partial" if phase == "Initial" else phase
    return task(f"{prefix}HashAggregation", types, [child], state=state)


def unique(child, keys, collation=None):
    """Each different tuple of `keys`, once."""
    return task("Unique", [key.typ for key in keys], [child], unique_clauses=keys, ndistinct=0, quals=None,
                collations=[_collation_of(key, collation) for key in keys], targetlist=None)


# The bytes of a value in a sort key, which holds only the start of a text or a decimal.
_KEY_BYTES = {"BOOL": 1, "INT2": 2, "INT4": 4, "INT8": 8, "FLOAT4": 4, "FLOAT8": 8, "DECIMAL": 12, "DATE": 4,
              "TIME": 8, "TIMESTAMP": 8, "TIMESTAMPTZ": 8, "INTERVAL": 16, "BINARY": 12}


def sort(child, order, targets=None, collation=None, work_mem=64 << 20, nulls_high=True):
    """`order` lists columns from 1, negative for descending. NULL sorts above every value, or else below."""
    items = []
    for column in order:
        typ = column_type(child["resultattrs"], abs(column), f"the sort order {column!r}")
        items.append(dict(col_idx=abs(column) - 1, col_type=typ, direction="SortbyDesc" if column < 0 else "SortbyAsc",
                          nullfirst=(column < 0) == nulls_high, collation=collation if typ == "BINARY" else None,
                          constant_size=typ not in ("DECIMAL", "BINARY"), prefix_size=1 + _KEY_BYTES[typ]))
    layout = dict(adjusted_input=None, sort_columns=items, entry_size=sum(item["prefix_size"] for item in items),
                  variant_columns=[i for i, item in enumerate(items) if not item["constant_size"]], limit=0)
    return task("MergeSort", result_types(targets, child["resultattrs"]), [child], sort=layout,
                work_mem_bytes=work_mem, target_list=targets)


def motion(url, remote, targets=None):
    """Runs the task `remote` on the executor at "http://host:port"."""
    return task("Motion", result_types(targets, remote["resultattrs"]), target_url=url, target_list=targets,
                task=remote)


def append(children, targets=None, pruning=None):
    return task("Append", result_types(targets, children[0]["resultattrs"]), children, tlist=targets,
                prune_state=pruning)


def range_pruning(bounds, strategy, value):
    """For an `append` whose child i holds the integer keys in `range(bounds[i], bounds[i + 1])`.

    It runs those that can have a key "BTLess", "BTLessEqual", "BTEqual", "BTGreaterEqual" or "BTGreater" `value`.
    """
    parts = list(range(len(bounds) - 1))
    schema = dict(partattrs=1, strategy="Range", indexes=[-1, *parts, -1], default_index=-1, null_index=-1,
                  bound_info=[dict(bound_datum=[const(bound)], bound_kind=["VALUE"]) for bound in bounds])
    step = dict(step_id=0, strategy=strategy, nullkeys=[], exprs=[as_expr(value)],
                comparators=[{"type": "IntegerPartitionKeyComparator"}], hashers=[])
    table = dict(schema=schema, nparts=len(parts), subplan_map=parts, subpart_map=[None] * len(parts),
                 present_parts=parts, exec_pruning_steps=[{"STEP": step}])
    return dict(other_subplans=[], multi_prune_state=[[table]])
