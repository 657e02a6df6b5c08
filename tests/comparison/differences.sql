-- The differences from PostgreSQL's answers that the generated queries can meet, of those that docs/plan-format.md
-- lists under how values behave. The generated SQL goes through the function or collation under a difference; where
-- there is none, the comment says how the comparison gets round it.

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

-- A float cast to a decimal keeps all the digits of its shortest text: the fewest digits that read back as the same
-- float, a reading halfway between two floats going to the even one, and of those the nearest. PostgreSQL's text
-- never ends halfway, so where that candidate is shorter it writes one digit more: shorter texts are tried first.
-- An integer keeps all its digits.
create function spelled(x anyelement) returns numeric stable language plpgsql as $$
declare
  written numeric := x::text::numeric;
  power int;
  below numeric;
  above numeric;
begin
  if pg_typeof(x) not in ('real'::regtype, 'double precision'::regtype) or x::text in ('NaN', 'Infinity', '-Infinity')
     or written is null or written = 0 then
    return written;
  end if;
  power := floor(log(abs(written)));
  for digits in 1..17 loop
    below := trunc(written, digits - 1 - power);
    above := below + sign(written) * 10::numeric ^ (power + 1 - digits);
    if below = written then
      return written;
    end if;
    -- At most one of the two reads back: the other would have been PostgreSQL's own text.
    if reads_back(below, x) then
      return below;
    elsif reads_back(above, x) then
      return above;
    end if;
  end loop;
  return written;
end $$;

create function reads_back(candidate numeric, x anyelement) returns bool immutable language plpgsql as $$
begin
  if pg_typeof(x) = 'real'::regtype then
    return candidate::float4 = x::float4;
  end if;
  return candidate::float8 = x::float8;
exception when numeric_value_out_of_range then
  return false;
end $$;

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
