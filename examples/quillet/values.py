"""Python values to and from the forms in which the executor stores them.

    BOOL bool         INT2, INT4, INT8 int       FLOAT4, FLOAT8 float    DECIMAL decimal.Decimal
    DATE date         TIME timedelta             TIMESTAMP datetime      TIMESTAMPTZ datetime in UTC
    INTERVAL Interval BINARY str, or bytes if they are not UTF-8         NULL None

A decimal sum leaves an empty DECIMAL, not a NULL, as the partial state of a group without input. It reads as None,
the sum's own answer for such a group.
"""

import functools
import struct
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from typing import NamedTuple

TYPES = ("BOOL", "INT2", "INT4", "INT8", "FLOAT4", "FLOAT8", "DECIMAL", "DATE", "TIME", "TIMESTAMP",
         "TIMESTAMPTZ", "INTERVAL", "BINARY")


class Interval(NamedTuple):
    month: int = 0
    day: int = 0
    ns: int = 0


class Raw(NamedTuple):
    """A date or timestamp that Python cannot hold, such as infinity: days or microseconds since 2000."""

    count: int


_MICROSECOND = timedelta(microseconds=1)

# What each temporal type counts from, and in what unit.
_SCALES = {
    "DATE": (date(2000, 1, 1), timedelta(days=1)),
    "TIME": (timedelta(), _MICROSECOND),
    "TIMESTAMP": (datetime(2000, 1, 1), _MICROSECOND),
    "TIMESTAMPTZ": (datetime(2000, 1, 1, tzinfo=timezone.utc), _MICROSECOND),
}

_NAN_SIGN = 2


@functools.lru_cache(maxsize=1 << 14)
def decode_decimal(stored):
    """`stored` is 16-bit words: the sign, the power of 10,000 of the first digit, then the digits."""
    if not stored:
        return None
    sign, weight, *digits = struct.unpack(f"<{len(stored) // 2}h", stored)
    if sign == _NAN_SIGN:
        return Decimal("NaN")
    text = "".join(f"{digit:04}" for digit in digits) or "0"
    places = 4 * (len(digits) - 1 - weight) if digits else 0
    while places > 0 and text[-1] == "0" and len(text) > 1:
        text, places = text[:-1], places - 1
    return Decimal(f"{'-' if sign < 0 else ''}{text}{'0' * -places}e{-max(places, 0)}")


def encode_decimal(value):
    value = Decimal(value)
    if value.is_nan():
        return struct.pack("<2h", _NAN_SIGN, 0)
    if value == 0:
        return struct.pack("<2h", 0, 0)
    negative, figures, exponent = value.as_tuple()
    text = "".join(map(str, figures)) + "0" * (exponent % 4)
    text = "0" * (-len(text) % 4) + text
    digits = [int(text[i:i + 4]) for i in range(0, len(text), 4)]
    weight = len(digits) - 1 + exponent // 4
    while digits[-1] == 0:
        digits.pop()
    return struct.pack(f"<{2 + len(digits)}h", -1 if negative else 1, weight, *digits)


def _decode_text(stored):
    try:
        return stored.decode()
    except UnicodeDecodeError:
        return stored


def decoder(typ):
    """The function from a stored value of this type to Python's, or None if they are the same."""
    if typ in _SCALES:
        origin, unit = _SCALES[typ]

        def decode_temporal(count):
            try:
                return origin + count * unit
            except OverflowError:
                return Raw(count)

        return decode_temporal
    return {"DECIMAL": decode_decimal, "BINARY": _decode_text, "INTERVAL": Interval._make}.get(typ)


def to_plan(value, typ):
    """The value as a plan writes it."""
    if value is None:
        return None
    if typ in _SCALES:
        origin, unit = _SCALES[typ]
        value = value.count if isinstance(value, Raw) else (value - origin) // unit
    elif typ == "DECIMAL":
        value = list(encode_decimal(value))
    elif typ == "BINARY":
        value = list(value.encode() if isinstance(value, str) else value)
    elif typ == "INTERVAL":
        value = value._asdict()
    return {"DATA" if typ == "DATE" else typ: value}  # "DATA" is how plans spell it.


def type_of(value):
    """The type that a Python value takes when none is named."""
    if isinstance(value, datetime):
        return "TIMESTAMPTZ" if value.tzinfo else "TIMESTAMP"
    if type(value) is int:
        return "INT4" if -2**31 <= value < 2**31 else "INT8"
    return {bool: "BOOL", float: "FLOAT8", Decimal: "DECIMAL", date: "DATE", timedelta: "TIME",
            Interval: "INTERVAL", str: "BINARY", bytes: "BINARY"}[type(value)]
