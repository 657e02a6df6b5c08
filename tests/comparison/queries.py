"""Random queries, each as SQL and as plans that between them use every form of each of its operators."""

import itertools
from dataclasses import dataclass, replace
from functools import partial
from typing import NamedTuple

from quillet import plans

from .expressions import COMPARABLE, Expressions, Term, column, connect
from .tables import BITS, BYTEWISE, CASELESS, COLUMNS, DATABASE, Table, column_of

# What keeps a query quick.
MOST_PAIRS = 12_000  # With equal keys.
MOST_READS = 300_000  # If every search of a nested loop were to read its whole table.
MOST_SEARCHES = 200  # Row by row.
MOST_RERUNS = 12  # Of a whole inner plan.

STRATEGIES = {"<": "BTLess", "<=": "BTLessEqual", "=": "BTEqual", ">=": "BTGreaterEqual", ">": "BTGreater"}


@dataclass
class Relation:
    sql: str
    columns: list
    plans: list
    shares: list | None = None  # A plan for each host. Together they give all the rows.
    rows: int = 0
    order: list = ()  # If it is sorted, the positions of the keys.
    window: slice | None = None  # The part of the SQL's rows that the plans give.


class Key(NamedTuple):
    names: list
    symbol: str
    arguments: list


@dataclass
class Scan:
    table: Table
    index: str
    keys: list
    where: Term | None
    targets: list

    @property
    def key_types(self):
        return {name: COLUMNS[name].typ for name in map(column_of, self.table.indexes[self.index])}


def stored(name):
    return column(name, COLUMNS[name].typ)


def scope_of(columns, side="DirectVar"):
    return {term.sql: plans.var(position, term.typ, side) for position, term in enumerate(columns, 1)}


def build(terms, scope):
    """Of a term, a list of them, or None."""
    return [term.build(scope) for term in terms] if isinstance(terms, list) else terms and terms.build(scope)


def where_clause(condition):
    return f" where {condition.sql}" if condition else ""


class Query(Expressions):
    """`relation` is the query. `count` tells the rows of some SQL, up to a limit; `urls` are those of three hosts."""

    def __init__(self, rng, tables, urls, count):
        super().__init__(rng, rng.choice([BYTEWISE, CASELESS]))
        self.tables, self.urls, self.count = tables, urls, count
        self.numbers = itertools.count()
        self.relation = rng.choice([self.scan, self.join, self.join, self.aggregation, self.aggregation, self.distinct,
                                    self.sort, self.sort])(rng.choice([0, 0, 1, 1, 2]), outermost=True)

    def source(self, depth):
        """An operator's input, which is seldom empty."""
        steps = [self.scan] if depth == 0 else [self.join, self.join, self.aggregation, self.distinct, self.sort]
        while True:
            relation = self.rng.choice(steps)(max(depth - 1, 0))
            relation.rows = self.count(relation.sql, MOST_PAIRS)
            if relation.rows > 1 or self.rng.random() < 0.2:
                return relation

    def maybe_condition(self, columns, chance):
        return self.condition(columns, self.rng.randrange(3)) if self.rng.random() < chance else None

    def some_of(self, columns, most):
        return self.rng.sample(columns, self.rng.randint(1, min(most, len(columns))))

    def targets(self, columns, outermost=False):
        terms = self.some_of(columns, 4)
        terms += [self.of(self.any_type(columns), columns, self.rng.randint(1, 3))
                  for _ in range(self.rng.randrange(5 if outermost else 3))]
        return terms + [self.quotient(columns)] if outermost and self.rng.random() < 0.2 else terms

    def select(self, terms):
        """The start of the SQL that gives `terms`, and its columns."""
        columns = [column(f"c{next(self.numbers)}", term.typ)._replace(tolerance=term.tolerance) for term in terms]
        return "select " + ", ".join(f"{self.collated(a)} as {b.sql}" for a, b in zip(terms, columns)), columns

    def mix(self, forms, *inputs):
        """As few plans as use every form, and every plan of every input."""
        lists = [self.rng.sample(choices, len(choices)) for choices in (forms, *inputs)]
        picks = ([choices[i % len(choices)] for choices in lists] for i in range(max(map(len, lists))))
        return [form(*children) for form, *children in picks]

    def gather(self, shares):
        return plans.append([plans.motion(url, share) for url, share in zip(self.urls, shares)])

    # Scans

    def scan(self, _depth, outermost=False):
        return self.scanned(self.random_scan(outermost))

    def random_scan(self, outermost=False):
        rng = self.rng
        [table] = rng.choices(self.tables, weights=[2, 10, 8, 1])
        scan = Scan(table, rng.choice([*table.indexes]), [], None, [])
        names = self.searchable(scan)
        for position in range(min(rng.choice([0, 1, 1, 2, 3]), len(names))):
            scan.keys += [self.random_key(table, names[position:]) for _ in range(rng.choice([1, 1, 1, 2]))]
        columns = [stored(name) for name in (scan.key_types if rng.random() < 0.15 else COLUMNS)]
        return replace(scan, where=self.maybe_condition(columns, 0.4), targets=self.targets(columns, outermost))

    def searchable(self, scan):
        """The leading columns of the index that it orders as this query does."""
        return list(itertools.takewhile(lambda name: COLUMNS[name].collation in (None, self.collation), scan.key_types))

    def random_key(self, table, names):
        """On the first of `names`: an IN-list, a bound, or a bound on a row."""
        rng = self.rng

        def argument(name):
            if table.rows and rng.random() < 0.7:
                return self.constant(COLUMNS[name].typ, rng.choice(table.rows)[list(COLUMNS).index(name)])
            return self.of(self.comparable_type(COLUMNS[name].typ), [], rng.randrange(3))

        if rng.random() < 0.35:
            return Key(names[:1], "=", [argument(names[0]) for _ in range(rng.choice([1, 3, 8]))])
        names = names[:rng.choice([1, 1, 2, 3])]
        return Key(names, rng.choice(["<", "<=", ">", ">="]), [argument(name) for name in names])

    def key_condition(self, names, symbol, arguments):
        first = stored(names[0])
        if symbol == "=" or len(names) == 1:
            return connect("OR", [self.compare(first, symbol, argument) for argument in arguments])
        tie = [self.compare(first, "=", arguments[0]), self.key_condition(names[1:], symbol, arguments[1:])]
        return connect("OR", [self.compare(first, symbol[0], arguments[0]), connect("AND", tie)])

    def scanned(self, scan, serial=False):
        """With `serial`, only the plans that are cheap to run again and again."""
        rng = self.rng
        where = connect("AND", [*(self.key_condition(*key) for key in scan.keys), scan.where])
        read = sorted(frozenset().union(*(term.columns for term in [*scan.targets, where] if term))) or ["id"]
        scope = scope_of([stored(name) for name in read])
        common = dict(columns={name: COLUMNS[name].typ for name in read}, where=build(where, scope),
                      targets=build(scan.targets, scope))
        positions = {name: position for position, name in enumerate(scan.key_types, 1)}
        keys = [(tuple(map(positions.get, names)), STRATEGIES[symbol], build(arguments, {}))
                for names, symbol, arguments in sorted(scan.keys, key=lambda key: positions[key.names[0]])]
        covered = set(read) <= {part.split()[0] for part in scan.table.indexes[scan.index]}

        def sequential(table, parallelism):
            return plans.seq_scan(DATABASE, table, parallelism=parallelism, **common)

        def indexed(table, parallelism):
            return plans.index_scan(DATABASE, table, scan.index, scan.key_types, keys=keys, parallelism=parallelism,
                                    index_only=covered and rng.random() < 0.7, collation=self.collation, **common)

        forms = [partial(indexed, parallelism=0)]
        if not serial:
            forms += [partial(indexed, parallelism=3), partial(sequential, parallelism=rng.choice([1, 4]))]
        shares = [rng.choice(forms)(f"{scan.table.name}{i}") for i in range(3)]
        whole = [form(scan.table.name) for form in forms]
        on_id = [(strategy, *values) for row, strategy, values in keys
                 if row == (positions.get("id"),) and len(values) == 1]
        if on_id or serial:
            pruning = on_id and plans.range_pruning(scan.table.share_bounds, *on_id[0])
            whole.append(plans.append(shares, pruning=pruning or None))
        if not serial:
            whole.append(self.gather(shares))
        select, columns = self.select(scan.targets)
        return Relation(f"{select} from {scan.table.name}{where_clause(where)}", columns, whole, shares)

    # Joins

    def join(self, depth, outermost=False):
        outer = self.source(depth)
        attempts = (self.try_join(outer, depth, outermost) for _ in range(6))
        return next(filter(None, attempts), outer)

    def try_join(self, outer, depth, outermost):
        """None if the inner side that it draws would make the join slow, or pointless."""
        rng = self.rng
        # The inner side is a table that its index can search, or any query.
        scan = self.random_scan() if rng.random() < 0.7 else None
        if scan:
            names = self.searchable(scan)[:rng.choice([1, 1, 2])]
            scan.targets = [stored(name) for name in names] + scan.targets
            inner = self.scanned(scan)
            inner_keys = inner.columns[:len(names)]
        else:
            inner = self.source(rng.randint(0, min(depth, 1)))
            inner_keys = [term for term in self.some_of(inner.columns, 2) if (term.typ, term.typ) in COMPARABLE]
        outer_keys = [self.of(key.typ, outer.columns, rng.choice([0, 0, 0, 1])) for key in inner_keys]
        if not any(key.columns for key in outer_keys):
            return None
        symbols = ["="] * len(inner_keys)
        if outer.rows <= MOST_RERUNS and rng.random() < 0.3:
            symbols[-1] = rng.choice(["<", "<=", ">", ">="])

        def matching(arguments):
            return connect("AND", [self.compare(*triple) for triple in zip(inner_keys, symbols, arguments)])

        match = matching(outer_keys)
        pairs = self.count(f"select from ({outer.sql}) o join ({inner.sql}) i on {match.sql}", MOST_PAIRS)
        if pairs == MOST_PAIRS or (pairs == 0 and outer.rows and rng.random() < 0.8):
            return None

        kind = rng.choice(plans.JOIN_TYPES)
        visible = outer.columns + (inner.columns if kind in ("INNER", "LEFT") else [])
        on, where = self.maybe_condition(outer.columns + inner.columns, 0.4), self.maybe_condition(visible, 0.3)
        targets = self.targets(visible, outermost)
        scope = scope_of(outer.columns, "OuterVar") | scope_of(inner.columns, "InnerVar")
        common = dict(targets=build(targets, scope), kind=kind, on=build(on, scope), where=build(where, scope))

        ids = [next(self.numbers) for _ in outer_keys]
        params = [Term(key.typ, "", lambda _, node=plans.param(i, key.typ): node) for i, key in zip(ids, outer_keys)]
        loop = partial(plans.nested_loop, nest_params=dict(zip(ids, build(outer_keys, scope))), **common)
        hashed = partial(plans.hash_join, outer_keys=build(outer_keys, scope), inner_keys=build(inner_keys, scope),
                         collation=self.collation, **common)

        # Each form joins a plan of the outer side with one of the inner side, or with a search in its place.
        forms = [hashed, partial(hashed, batches=rng.choice([2, 8]))] if set(symbols) == {"="} else []
        if scan and outer.rows * (1 if names[0] == "id" and symbols[0] == "=" else len(scan.table.rows)) <= MOST_READS:
            keys = [Key([name], symbol, [param]) for name, symbol, param in zip(names, symbols, params)]
            searches = self.scanned(replace(scan, keys=keys + scan.keys), serial=True).plans
            forms.append(lambda left, _: loop(left, searches[0], copies=rng.choice([1, 3])))
            if outer.rows <= MOST_SEARCHES:
                forms += [lambda left, _: loop(left, searches[0]),
                          lambda left, _: loop(left, searches[1], copies=2)]
        if outer.rows <= MOST_RERUNS:
            filtered = build(matching(params), scope_of(inner.columns))
            forms.append(lambda left, right: loop(left, plans.projection(right, where=filtered)))

        whole = self.mix(forms, outer.plans, inner.plans)
        shares = outer.shares and [rng.choice(forms)(share, rng.choice(inner.plans)) for share in outer.shares]
        select, columns = self.select(targets)
        condition = connect("AND", [match, on]).sql
        if kind in ("INNER", "LEFT"):
            sql = f"{select} from ({outer.sql}) o {kind} join ({inner.sql}) i on {condition}{where_clause(where)}"
        else:
            sql = (f"{select} from ({outer.sql}) o where {where.sql if where else 'true'} and "
                   f"{'not' * (kind == 'ANTI')} exists (select from ({inner.sql}) i where {condition})")
        return Relation(sql, columns, whole + ([self.gather(shares)] if shares else []), shares)

    # Aggregation

    def aggregate_call(self, columns, scope, outermost):
        """As a term for its SQL, and as a plan's record."""
        rng = self.rng
        if rng.random() < 0.1:
            return Term("INT8", "count(*)", None), plans.Aggregate("count")
        argument = self.of(self.any_type(columns), columns, rng.choice([0, 0, 1, 2]))
        exact = argument.typ in [*BITS, "DECIMAL"]
        functions = ["count"] + ["min", "max"] * (exact or argument.typ.startswith("FLOAT")) + ["sum", "sum"] * exact
        function, tolerance = rng.choice(functions), 0
        floats = [term for term in columns if term.typ.startswith("FLOAT")]
        if outermost and floats and rng.random() < 0.3:
            # Terms of one sign, or cancellation would leave nothing but rounding errors.
            argument, function = self.square(rng.choice(floats)), rng.choice(["sum", "avg"])
            tolerance = 1e-3 if argument.typ == "FLOAT4" else 1e-10
        elif outermost and exact and rng.random() < 0.3:
            function, tolerance = "avg", 1e-14
        call = plans.Aggregate(function, argument.build(scope), distinct=rng.random() < 0.2)
        sql = f"{function}({'distinct ' * call.distinct}{self.collated(argument)})"
        return Term(call.result_type, sql, None, tolerance=tolerance), call

    def aggregation(self, depth, outermost=False):
        rng = self.rng
        child = self.source(depth)
        scope = scope_of(child.columns)
        keys = self.some_of(child.columns, 3) if rng.random() < 0.8 else []
        terms, calls = zip(*(self.aggregate_call(child.columns, scope, outermost) for _ in range(rng.randint(1, 5))))
        select, columns = self.select([*keys, *terms])
        having = self.maybe_condition([term for term in columns if not term.tolerance], 0.25)

        first = partial(plans.aggregation, keys=build(keys, scope), aggregates=calls, collation=self.collation,
                        groups=rng.choice([0, 10_000]))
        last = partial(first, having=having and (
            lambda *results: having.build({term.sql: result for term, result in zip(columns, results)})))
        forms = [last, lambda rows: last(first(rows, phase="Initial"), phase="Final")]
        if keys:
            forms += [partial(last, partitioned=True), partial(last, spill=(2, rng.choice([20_000, 1 << 30])))]
        if keys and not any(call.distinct for call in calls):
            forms.append(lambda rows: last(first(rows, phase="Initial"), phase="Final", partitioned=True))
        whole = self.mix(forms, child.plans)
        if child.shares:
            whole.append(last(self.gather([first(share, phase="Initial") for share in child.shares]), phase="Final"))
        grouping = ", ".join(str(position + 1) for position in range(len(keys))) or "()"
        sql = f"select * from ({select} from ({child.sql}) r group by {grouping}) g{where_clause(having)}"
        return Relation(sql, columns, whole)

    def distinct(self, depth, outermost=False):
        child = self.source(depth)
        terms = self.some_of(child.columns, 3)
        keys = build(terms, scope_of(child.columns))
        forms = [partial(plans.unique, keys=keys, collation=self.collation),
                 partial(plans.aggregation, keys=keys, aggregates=[], collation=self.collation, partitioned=True)]
        select, columns = self.select(terms)
        sql = f"{select.replace('select', 'select distinct', 1)} from ({child.sql}) r"
        return Relation(sql, columns, self.mix(forms, child.plans))

    # Sorting

    def sort(self, depth, outermost=False):
        """Below another operator it orders by every column, so that ties at its limit cannot matter."""
        rng = self.rng
        child = self.source(depth)
        width = len(child.columns)
        positions = rng.sample(range(width), rng.randint(1, min(width, 3)) if outermost else width)
        order = [(position + 1) * rng.choice([1, -1]) for position in positions]
        nulls_high = rng.random() < 0.5
        count, offset = rng.choice([None, 1, 10, 100, 5000, rng.randrange(30)]), rng.choice([0, 0, 3, child.rows // 2])

        def top(rows, work_mem, count=count, offset=offset):
            ordered = plans.sort(rows, order, collation=self.collation, work_mem=work_mem, nulls_high=nulls_high)
            return plans.limit(ordered, count, offset) if count is not None or offset else ordered

        whole = self.mix([partial(top, work_mem=64 << 20), partial(top, work_mem=0)], child.plans)
        if child.shares and count:
            whole.append(top(self.gather([top(share, 64 << 20, offset + count, 0) for share in child.shares]), 1 << 20))
        keys = ", ".join(f"{abs(key)} {'desc' * (key < 0)} nulls {'first' if (key < 0) == nulls_high else 'last'}"
                         for key in order)
        sql = f"select * from ({child.sql}) r order by {keys}"
        if outermost:
            window = slice(offset, None if count is None else offset + count)
            return Relation(sql, child.columns, whole, order=positions, window=window)
        return Relation(f"{sql} limit {'all' if count is None else count} offset {offset}", child.columns, whole)
