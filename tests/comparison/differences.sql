-- Every known difference from PostgreSQL's answers. The README repeats this list. The generated SQL goes through the
-- function or collation under a difference; where there is none, the comment says how the comparison gets round it.

-- Integer + - * and narrowing casts wrap.
create function wrapped(x numeric, half numeric) returns numeric immutable
  return ((x + half) % (2 * half) + 2 * half) % (2 * half) - half;

-- A float cast to an integer truncates and saturates.
create function truncated(x float8, half numeric) returns int8 immutable
  return case when x >= half then (half - 1)::int8 when x <= -half then (-half)::int8 else trunc(x)::int8 end;

-- A zero divisor gives NULL, except for decimals and in scan keys and limits. The lowest integer % -1 is an error.
create function divisor(x anyelement) returns anyelement immutable language sql
  as $$ select case when x <> 0 then x end $$;

-- Adding months does not stop at a month's end: 31 January and one month is early March.
create function shifted(t anyelement, i interval) returns anyelement stable language sql
  as $$ select date_trunc('month', t) + date_trunc('month', i) + (t - date_trunc('month', t))
               + (i - date_trunc('month', i)) $$;

-- A float cast to a decimal keeps all the digits of its shortest text.
create function spelled(x anyelement) returns numeric stable language sql
  as $$ select x::text::numeric $$;

-- A substring of negative length is empty.
create function clamped(length int4) returns int4 immutable
  return case when length < 0 then 0 else length end;

-- Collations are MySQL's, and LIKE follows them too.
create collation utf8mb4_0900_bin from "C";
create collation utf8mb4_0900_ai_ci (provider = icu, locale = 'und-u-ks-level1', deterministic = false);
create function folded(t text) returns text immutable
  return translate(t collate "C", 'ABáÉé', 'abaee');

-- Decimals keep no display scale, and quotients and averages may differ from about the 16th digit.
--   (Decimals are compared as numbers, and those two within a tolerance.)
-- Floats follow IEEE 754: they overflow to infinity, and NaN equals nothing.
--   (No NaN is generated, and a query that PostgreSQL refuses is dropped.)
-- Joins, groups and DISTINCT match intervals field by field: 1 day is not 24 hours.
--   (Only one spelling of each span reaches them.)
