"""Random expressions, each as SQL and as a plan's node."""

import itertools
from collections import defaultdict
from typing import Callable, NamedTuple

from quillet import Interval, plans

from .tables import BITS, CASELESS, SQL_TYPES, random_text, random_value


class Term(NamedTuple):
    typ: str
    sql: str
    build: Callable  # Makes the node, from a dictionary of the nodes that stand for the columns.
    columns: frozenset = frozenset()
    tolerance: float = 0  # Nothing is computed from a term that has one.


def combine(typ, template, make, *operands):
    """`template` takes the operands' SQL, and `make` their nodes."""
    return Term(typ, f"({template.format(*(operand.sql for operand in operands))})::{SQL_TYPES[typ]}",
                lambda scope: make(*(operand.build(scope) for operand in operands)),
                frozenset().union(*(operand.columns for operand in operands)))


def column(name, typ):
    return Term(typ, name, lambda scope: scope[name], frozenset([name]))


def literal(value, typ):
    text = value
    if isinstance(value, Interval):
        text = f"{value.month} months {value.day} days {value.ns // 1000} microseconds"
    return Term(typ, f"""{"null" if value is None else f"'{text}'"}::{SQL_TYPES[typ]}""",
                lambda _: plans.const(value, typ))


def _joined(separator, operands):
    return separator.join(["{}"] * len(operands))


def connect(connective, operands):
    """Of no operands, None."""
    if len(operands := [operand for operand in operands if operand]) < 2:
        return operands[0] if operands else None
    return combine("BOOL", _joined(f" {connective} ", operands), lambda *nodes: plans.boolean(connective, *nodes),
                   *operands)


def case(*operands):
    """Conditions and results in turn, and perhaps a last result."""
    typ = operands[1].typ
    template = "case" + " when {} then {}" * (len(operands) // 2) + " else {}" * (len(operands) % 2) + " end"
    return combine(typ, template, lambda *nodes: plans.expr("CaseWhenExpr", typ, input=nodes, ty=typ), *operands)


# The operators that need nothing but their operands


class Operator(NamedTuple):
    tag: str
    operands: tuple
    result: str
    template: str

    def __call__(self, *operands):
        extra = {"typ": "DECIMAL"} if self.tag.startswith("DecimalFrom") else {}

        def make(*nodes):
            node = plans.operator(self.tag, self.result, *nodes)
            node.update(extra)
            return node

        return combine(self.result, self.template, make, *operands)


CODES = {"INT2": "i2", "INT4": "i4", "INT8": "i8", "FLOAT4": "f4", "FLOAT8": "f8"}
NUMBER_PAIRS = [*itertools.product(BITS, repeat=2), *itertools.product(["FLOAT4", "FLOAT8"], repeat=2)]
COMPARISONS = {"<": "LT", "<=": "LE", ">": "GT", ">=": "GE", "=": "EQ", "<>": "NE"}
# The tags of the comparisons, by the types that they take.
COMPARABLE = {(left, right): "{}" + CODES[left] + CODES[right] for left, right in NUMBER_PAIRS} | {
    ("DECIMAL", "DECIMAL"): "Decimal{}", ("DATE", "DATE"): "Date{}", ("TIME", "TIME"): "Time{}",
    ("TIMESTAMP", "TIMESTAMP"): "Timestamp{}", ("TIMESTAMPTZ", "TIMESTAMPTZ"): "TimestampTz{}",
    ("DATE", "TIMESTAMP"): "DateTimestamp{}", ("TIMESTAMP", "DATE"): "TimestampDate{}", ("BINARY", "BINARY"): None}


def _wrapped(template, typ):
    return f"wrapped({template}, {2 ** (BITS[typ] - 1)})" if typ in BITS else template


def _operators():
    for left, right in NUMBER_PAIRS:
        codes, wider = CODES[left] + CODES[right] * (left != right), max(left, right)
        exact = "::numeric" if left in BITS else ""
        for word, symbol in (("Plus", "+"), ("Sub", "-"), ("Mul", "*")):
            yield word + codes, (left, right), wider, _wrapped(f"{{}}{exact} {symbol} {{}}", wider)
        yield "Div" + codes, (left, right), wider, "{} / divisor({})"
        if left in BITS:  # PostgreSQL has no remainder of floats.
            yield "Rem" + codes, (left, right), wider, "{} % divisor({})"
    for source, target in itertools.permutations(CODES, 2):
        template = _wrapped("{}", target)
        if source not in BITS and target in BITS:
            template = f"truncated({{}}, {2 ** (BITS[target] - 1)})"
        yield f"Cast{CODES[source]}to{CODES[target]}", (source,), target, template
    for word, symbol in (("Plus", "+"), ("Sub", "-"), ("Mul", "*")):
        yield "Decimal" + word, ("DECIMAL", "DECIMAL"), "DECIMAL", f"{{}} {symbol} {{}}"
    for word, source in zip(["Int2", "Int4", "Int8", "F32", "F64"], CODES):
        yield "DecimalFrom" + word, (source,), "DECIMAL", "spelled({})"
    for word, typ in (("Timestamp", "TIMESTAMP"), ("TimestampTz", "TIMESTAMPTZ")):
        yield f"Add{word}Interval", (typ, "INTERVAL"), typ, "shifted({}, {})"
        yield f"Sub{word}Interval", (typ, "INTERVAL"), typ, "shifted({}, -{})"
        yield f"Sub{word}", (typ, typ), "INTERVAL", "{} - {}"
    yield from [("PlusDateDays", ("DATE", "INT4"), "DATE", "{} + {}"),
                ("SubDateDays", ("DATE", "INT4"), "DATE", "{} - {}"),
                ("SubDate", ("DATE", "DATE"), "INT4", "{} - {}"),
                ("AddDateTime", ("DATE", "TIME"), "TIMESTAMP", "{} + {}"),
                ("AddTimeDate", ("TIME", "DATE"), "TIMESTAMP", "{} + {}"),
                ("PlusDateInterval", ("DATE", "INTERVAL"), "TIMESTAMP", "shifted({}::timestamp, {})"),
                ("SubDateInterval", ("DATE", "INTERVAL"), "TIMESTAMP", "shifted({}::timestamp, -{})"),
                ("SubTime", ("TIME", "TIME"), "INTERVAL", "{} - {}"),
                ("AddTimeInterval", ("TIME", "INTERVAL"), "TIME", "{} + {}"),
                ("SubTimeInterval", ("TIME", "INTERVAL"), "TIME", "{} - {}"),
                ("Date2Timestamp", ("DATE",), "TIMESTAMP", "{}"),
                ("Timestamp2Date", ("TIMESTAMP",), "DATE", "{}")]


OPERATORS = {row[0]: Operator(*row) for row in _operators()}
GIVING = defaultdict(list)
for _operator in OPERATORS.values():
    GIVING[_operator.result].append(_operator)

CLOCK_FIELDS = {"Hour": "hour", "Minute": "minute", "Second": "second", "Millisec": "ms", "Microsec": "us"}
CALENDAR_FIELDS = {name: name for name in
                   "Day Week Month Quarter Year Decade Century Millennium Dow Doy ISOYear ISODow".split()}


class Expressions:
    """Makes the expressions of one query, all under one collation. `columns` is always a list of terms."""

    def __init__(self, rng, collation):
        self.rng = rng
        self.collation = collation
        self.extern_params = []

    def collated(self, term):
        """Its SQL, for wherever it is compared."""
        return f"({term.sql} collate {self.collation})" if term.typ == "BINARY" else term.sql

    def any_type(self, columns):
        """Mostly that of a column."""
        return self.rng.choice(columns).typ if columns and self.rng.random() < 0.85 else self.rng.choice([*SQL_TYPES])

    def constant(self, typ, value=None):
        """A literal or an external parameter, and now and then NULL."""
        if self.rng.random() < 0.03:
            value = None
        elif value is None:
            value = random_value(self.rng, typ)
        term = literal(value, typ)
        if self.rng.random() < 0.8:
            return term
        node = plans.param(len(self.extern_params), typ, external=True)
        self.extern_params.append(plans.const(value, typ))
        return term._replace(build=lambda _: node)

    def of(self, typ, columns, depth):
        """Without columns, it can also be evaluated as a scan key."""
        rng = self.rng
        matching = [term for term in columns if term.typ == typ]
        if depth == 0 or (matching and rng.random() < 0.2):
            return rng.choice(matching) if matching and rng.random() < 0.8 else self.constant(typ)

        def operand(operand_type=typ):
            return self.of(operand_type, columns, depth - 1)

        if (luck := rng.random()) < 0.1:
            arms = [term for _ in range(rng.randint(1, 2)) for term in (self.condition(columns, depth - 1), operand())]
            return case(*arms, *(operand() for _ in range(rng.randrange(2))))
        if luck < 0.18:
            return combine(typ, "coalesce({}, {})", lambda *nodes: plans.expr("ScalarCoalesce", typ, input=nodes),
                           operand(), operand())
        if typ == "BOOL":
            return self.condition(columns, depth - 1)
        if typ == "BINARY":
            return self._piece_of_text(operand)
        if typ == "FLOAT8" and luck < 0.45:
            return self._date_part(operand(rng.choice(["TIME", "TIMESTAMP", "TIMESTAMPTZ"])))
        present = {term.typ for term in columns}
        operator = rng.choice([op for op in GIVING[typ] if op.operands[0] in present] or GIVING[typ])
        return self._apply(operator, [operand(operand_type) for operand_type in operator.operands], not columns)

    def condition(self, columns, depth):
        rng = self.rng
        if (luck := rng.random()) < 0.3 and depth > 0:
            operands = [self.of("BOOL", columns, depth) for _ in range(rng.choice([1, 2, 2, 3]))]
            if len(operands) == 1:
                return combine("BOOL", "not {}", lambda node: plans.boolean("NOT", node), *operands)
            return connect(rng.choice(["AND", "OR"]), operands)
        left = self.of(self.any_type(columns), columns, depth)
        if luck > 0.9 or left.typ in ("BOOL", "INTERVAL"):
            isnull = rng.random() < 0.5
            return combine("BOOL", "{} is null" if isnull else "{} is not null",
                           lambda node: plans.expr("ScalarNullTest", "BOOL", test_isnull=isnull, input=[node]), left)
        if left.typ == "BINARY" and rng.random() < 0.5:
            return self._like(left)
        return self.compare(left, rng.choice([*COMPARISONS]), self.of(self.comparable_type(left.typ), columns, depth))

    def comparable_type(self, typ):
        return self.rng.choice([right for left, right in COMPARABLE if left == typ])

    def compare(self, left, symbol, right):
        word = COMPARISONS[symbol]
        if left.typ != "BINARY":
            tag = COMPARABLE[left.typ, right.typ].format(word)
            return Operator(tag, (), "BOOL", f"{{}} {symbol} {{}}")(left, right)
        family = self.rng.choice(["Text", "Varchar", "Bpchar"])
        tag = family + {"EQ": "Eq" if family == "Bpchar" else "Eqr", "NE": "NEq"}.get(word, word)
        return combine("BOOL", f"{{}} {symbol} {{}} collate {self.collation}",
                       lambda *nodes: plans.text_operator(tag, *nodes, self.collation), left, right)

    def quotient(self, columns):
        dividend, divisor = (self.of("DECIMAL", columns, 1) for _ in range(2))
        divide = Operator("DecimalDiv", (), "DECIMAL", "{} / {}")
        guarded = case(self.compare(divisor, "<>", literal(0, "DECIMAL")), divide(dividend, divisor))
        return guarded._replace(tolerance=1e-14)

    @staticmethod
    def square(number):
        return OPERATORS["Mul" + CODES[number.typ]](number, number)

    def _apply(self, operator, operands, by_row):
        """Keeps the operands where the operator has an answer."""
        last = operands[-1]
        if operator.tag.endswith("Days"):
            operands[-1] = OPERATORS["Remi4"](last, literal(10_000, "INT4"))
        elif operator.tag.endswith("Interval") and self.rng.random() < 0.5:
            operands[-1] = self.constant("INTERVAL", random_value(self.rng, "INTERVAL")._replace(
                month=self.rng.randint(-14, 14)))
        elif operator.tag.startswith(("Div", "Rem")):
            refused = [-1] * (last.typ in BITS) + [0] * by_row
            if guard := connect("AND", [self.compare(last, "<>", literal(value, last.typ)) for value in refused]):
                return case(guard, operator(*operands))
        return operator(*operands)

    def _date_part(self, operand):
        token, field = self.rng.choice([*(CLOCK_FIELDS | ({} if operand.typ == "TIME" else CALENDAR_FIELDS)).items()])
        return combine("FLOAT8", f"date_part('{field}', {{}})",
                       lambda node: plans.expr("DatePart", "FLOAT8", input=[node], dtk="Dtk" + token), operand)

    def _piece_of_text(self, operand):
        # Which of several equal spellings stands for a group is open, and a trim could tell them apart.
        if self.collation != CASELESS and self.rng.random() < 0.5:
            function = self.rng.choice(["ltrim", "rtrim", "btrim"])
            sides = dict(doltrim=function != "rtrim", dortrim=function != "ltrim")
            return combine("BINARY", function + "({}, {})",
                           lambda *nodes: plans.expr("StringTrim", "BINARY", input=nodes, **sides),
                           operand(), operand())
        numbers = [self.rng.choice([self.constant("INT4", self.rng.randint(-1, 5)),
                                    OPERATORS["Remi4"](operand("INT4"), literal(16, "INT4"))])
                   for _ in range(self.rng.randint(1, 2))]
        return combine("BINARY", "substr({}, {}, clamped({}))" if numbers[1:] else "substr({}, {})",
                       lambda *nodes: plans.expr("SubString", "BINARY", input=nodes), operand(), *numbers)

    def _like(self, text):
        rng = self.rng
        negated = rng.random() < 0.3
        kind, pattern = "MatchNormal", "".join(rng.choices([*"aAábé %%%%_中", "\\%", "\\_"], k=rng.randrange(5)))
        match_text = pattern
        if self.collation != CASELESS and rng.random() < 0.4:
            kind, shape = rng.choice([("MatchLeft", "{}%"), ("MatchRight", "%{}"), ("MatchAny", "%{}%"),
                                      ("MatchFull", "{}")])
            match_text = random_text(rng)[-2:]
            pattern = shape.format(match_text.replace("%", "\\%").replace("_", "\\_"))
        fold = "folded" if self.collation == CASELESS else ""
        return combine("BOOL", f"""{fold}({{}}) collate "C" {"not" * negated} like {fold}('{pattern}')""",
                       lambda node: plans.like(node, match_text, self.collation, negated, kind), text)
