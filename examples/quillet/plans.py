"""Builds plans as dictionaries, ready for `json.dumps`.

Each operator's function returns a whole task, whose children are the tasks that it was given. `task` and `expr`
build any node that has no function here.
"""

import itertools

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


# Operators


def task(tag, types, children=(), /, *, paramset=(), **fields):
    """A task whose node has this tag and these fields, and whose result has these column types."""
    return {"task_id": next(_task_ids), "name": tag.lower(), "plan": {"type": tag, **fields},
            "resultattrs": list(types), "children": list(children), "paramset": list(paramset),
            "extern_paramset": []}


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


def motion(url, remote, targets=None):
    """Runs the task `remote` on the executor at "http://host:port"."""
    return task("Motion", result_types(targets, remote["resultattrs"]), target_url=url, target_list=targets,
                task=remote)
