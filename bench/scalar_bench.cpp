// Expressions over one batch, against the plainest code that does the same work.
//
// The kernels run in the widest vectors that the processor has. Most plain loops are compiled for the
// portable machine; those that run in the kernels' widths say so. Against these a batch's fixed cost, its
// operands and its result column, shows: at 4096 rows, about a third of an addition's loop in AVX-512, and as
// much as a whole test of a column against a constant.

#include <cstring>
#include <vector>

#include "bench/allocations.h"
#include "bench/ratio.h"
#include "engine/src/collation.h"
#include "engine/src/column/builder.h"
#include "engine/src/scalar/vectorize.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/support/expressions.h"
#include "engine/tests/support/outcome.h"

namespace {

using namespace engine;
using namespace engine::test;
using enum ColumnType;

constexpr size_t ROWS = 4096;

DataBlock dense_block(const std::vector<ColumnType>& types) {
  Random random(1);
  return random_block(types, ROWS, random, {.null_share = 0, .sliced = false});
}

bench::Work evaluating(Expr expression, const DataBlock& block) {
  return [expression = std::move(expression), &block] {
    bench::keep(expression->vectorized_eval({.input = SlotColumns{block}}));
  };
}

/// A plain loop, compiled for the kernels' vector widths and run in the widest, as they are. It must be
/// `always_inline`.
template <class Loop>
bench::Work plainly(Loop loop) {
  return [loop] { scalar::vectorized(loop); };
}

template <class T, class Sum>
void addition(std::string_view signature, ColumnType type) {
  const DataBlock block = dense_block({type, type});
  std::vector<Sum> sums(ROWS);
  const auto plain = [a = block.column(0).as_array<column::PrimitiveArray<T>>().view(),
                      b = block.column(1).as_array<column::PrimitiveArray<T>>().view(), out = sums.data()] {
    Sum* __restrict sum = out;
    for (size_t row = 0; row < ROWS; ++row) sum[row] = static_cast<Sum>(a[row]) + static_cast<Sum>(b[row]);
    bench::keep(sum);
  };
  bench::compare(fmt::format("{} of two columns / plain loop", signature),
                 evaluating(call(signature, {input_column(1), input_column(2)}), block), plain,
                 bench::at_most(1.25));
}

/// A test with a constant, against the plain loop in its widths that does the same and packs its answers as
/// the kernel does, and against a copy of the column. The copy is the C library's `memcpy`, chosen for each
/// processor, so that ratio tells as much of the processor as of the kernel, and has no bound.
template <class Test>
void comparison(std::string_view signature, ColumnType type, Test test) {
  const DataBlock block = dense_block({type});
  const auto* values = block.column(0).as_array<column::PrimitiveArray<int32_t>>().view();
  const bench::Work kernel = evaluating(call(signature, {input_column(1), literal(type, 100)}), block);
  std::vector<uint64_t> words(ROWS / 64);
  const auto plain = plainly([values, test, out = words.data()] [[gnu::always_inline]] {
    uint64_t* __restrict word = out;
    for (size_t first = 0; first < ROWS; first += 64)
      word[first / 64] = column::pack_word(64, [&](size_t bit) { return test(values[first + bit], 100); });
    bench::keep(word);
  });
  bench::compare(fmt::format("{} with a constant / plain loop", signature), kernel, plain, bench::at_most(3));
  std::vector<int32_t> copy(ROWS);
  const auto copying = [&] {
    std::memcpy(copy.data(), values, ROWS * sizeof(int32_t));
    bench::keep(copy);
  };
  bench::compare(fmt::format("{} with a constant / memcpy", signature), kernel, copying);
}

/// Operands of two widths: the narrower is widened element by element, inside the operation's own loop.
template <class L, class R, class Out>
void mixed_widths(std::string_view signature, ColumnType left, ColumnType right) {
  const DataBlock block = dense_block({left, right});
  const auto* a = block.column(0).as_array<column::PrimitiveArray<L>>().view();
  const auto* b = block.column(1).as_array<column::PrimitiveArray<R>>().view();
  const Expr expression = call(signature, {input_column(1), input_column(2)});
  std::vector<Out> out(ROWS);
  const auto plain = [&, out = out.data()] {
    Out* __restrict result = out;
    for (size_t row = 0; row < ROWS; ++row) {
      if constexpr (std::is_integral_v<Out>) {
        result[row] = static_cast<Out>(static_cast<uint64_t>(a[row]) + static_cast<uint64_t>(b[row]));
      } else {
        result[row] = static_cast<Out>(a[row]) / b[row];
      }
    }
    bench::keep(result);
  };
  bench::compare(fmt::format("{} of two columns / plain loop", signature), evaluating(expression, block),
                 plain, bench::at_most(1.25));
}

/// A test of two widths against the plain loop that packs its answers one bit at a time, which the compiler
/// does not vectorise for the portable machine: a ratio below 1 says the kernel packs faster, not that it
/// beats a fast loop. In AVX-512 the compiler tests straight into mask registers, and that loop takes about
/// two thirds of the kernel's time.
template <class L, class R>
void mixed_comparison(std::string_view signature, ColumnType left, ColumnType right) {
  const DataBlock block = dense_block({left, right});
  const auto* a = block.column(0).as_array<column::PrimitiveArray<L>>().view();
  const auto* b = block.column(1).as_array<column::PrimitiveArray<R>>().view();
  std::vector<uint64_t> words(ROWS / 64);
  const auto plain = [&, out = words.data()] {
    uint64_t* __restrict word = out;
    for (size_t first = 0; first < ROWS; first += 64) {
      uint64_t bits = 0;
      for (size_t bit = 0; bit < 64; ++bit)
        bits |= uint64_t{static_cast<R>(a[first + bit]) < b[first + bit]} << bit;
      word[first / 64] = bits;
    }
    bench::keep(word);
  };
  bench::compare(fmt::format("{} of two columns / plain loop", signature),
                 evaluating(call(signature, {input_column(1), input_column(2)}), block), plain,
                 bench::at_most(1.25));
}

/// An operation that cannot fail runs over every slot, as a plain loop in its widths does. Its loop is long
/// enough for a batch's fixed cost to vanish in it.
void time_plus_interval() {
  const DataBlock block = dense_block({TIME, INTERVAL});
  const auto* times = block.column(0).as_array<column::PrimitiveArray<int64_t>>().view();
  const auto* intervals = block.column(1).as_array<column::PrimitiveArray<MonthDayNano>>().view();
  std::vector<int64_t> out(ROWS);
  const auto plain = plainly([times, intervals, out = out.data()] [[gnu::always_inline]] {
    int64_t* __restrict result = out;
    for (size_t row = 0; row < ROWS; ++row) {
      const int64_t rest = (times[row] + intervals[row].ns / 1000) % typ::MICROS_PER_DAY;
      result[row] = rest < 0 ? rest + typ::MICROS_PER_DAY : rest;
    }
    bench::keep(result);
  });
  bench::compare("+(time,interval) of two columns / plain loop",
                 evaluating(call("+(time,interval)", {input_column(1), input_column(2)}), block), plain,
                 bench::at_most(1.25));
}

void money() {
  Random random(1);
  const auto cents = [&](uint64_t bound) {
    Cells cells;
    for (size_t row = 0; row < ROWS; ++row) {
      const uint64_t amount = random.below(bound);
      cells.emplace_back(fmt::format("{}.{:02}", amount / 100, amount % 100));
    }
    return column_of(DECIMAL, cells);
  };
  const DataBlock block = DataBlock::from_columns({cents(10'000'000), cents(11), cents(9)});
  const Expr one = literal(DECIMAL, 1), limit = literal(DECIMAL, "0.05");
  const auto at = [&](size_t column, size_t row) {
    return Decimal::from_stored(block.columns[column].as_array<column::BinaryArray>()[row]);
  };

  const Expr discounted =
      call("*(numeric,numeric)", {input_column(1), call("-(numeric,numeric)", {one, input_column(2)})});
  const Expr charge =
      call("*(numeric,numeric)", {discounted, call("+(numeric,numeric)", {one, input_column(3)})});
  const auto charge_by_row = [&] {
    const Decimal unit = Decimal::from_value(*one->as<Constant>()->value());
    column::BinaryBuilder results;
    Scope scope;
    for (size_t row = 0; row < ROWS; ++row) {
      const Decimal net = must(Decimal::mul(at(0, row), must(Decimal::sub(unit, at(1, row), scope)), scope));
      results.push(must(Decimal::mul(net, must(Decimal::add(unit, at(2, row), scope)), scope)).encoded());
      scope.reset();
    }
    bench::keep(results);
  };
  bench::compare("price * (1 - discount) * (1 + tax) / Decimal row by row", evaluating(charge, block),
                 charge_by_row);

  const auto compare_by_row = [&] {
    const Decimal bound = Decimal::from_value(*limit->as<Constant>()->value());
    bench::keep(column::Bitmap::from_bits(ROWS, [&](size_t row) { return at(1, row) >= bound; }));
  };
  bench::compare("discount >= 0.05 / Decimal row by row",
                 evaluating(call(">=(numeric,numeric)", {input_column(2), limit}), block), compare_by_row);
}

void like() {
  constexpr std::array WORDS{"special ",  "requests ", "pending ", "deposits ",  "slyly ",   "final ",
                             "packages ", "sleep ",    "quickly ", "above ",     "the ",     "accounts ",
                             "regular ",  "ideas ",    "even ",    "carefully ", "express ", "foxes "};
  Random random(1);
  Cells comments;
  for (size_t row = 0; row < ROWS; ++row) {
    std::string comment;
    while (comment.size() < 45) comment += WORDS[random.below(WORDS.size())];
    comments.emplace_back(comment);
  }
  const DataBlock block = DataBlock::from_columns({column_of(BINARY, comments)});
  const char* pattern = "%special%requests%";
  const auto plain = [&, collation = Collation::get_collation("utf8mb4_0900_bin").value()] {
    const auto& texts = block.column(0).as_array<column::BinaryArray>();
    bench::keep(
        column::Bitmap::from_bits(ROWS, [&](size_t row) { return !collation.like(texts[row], pattern); }));
  };
  bench::compare("NOT LIKE '%special%requests%' / the collation's matcher",
                 evaluating(call("!~~(text,text)", {input_column(1), literal(BINARY, pattern)}), block),
                 plain);
}

/// Two constants are computed once a batch, into one element, and the batch then sees a constant.
void folded_constants() {
  const DataBlock block = dense_block({INT8, INT8});
  const Expr sum_of_product =
      call("+(int8,int8)", {input_column(1), call("*(int8,int8)", {literal(INT8, 6), literal(INT8, 7)})});
  bench::compare("a + (6 * 7) / a + (b * 7), INT8", evaluating(sum_of_product, block),
                 evaluating(call("+(int8,int8)", {input_column(1),
                                                  call("*(int8,int8)", {input_column(2), literal(INT8, 7)})}),
                            block),
                 bench::at_most(0.75));
  bench::compare("a + (6 * 7) / a + 42, INT8", evaluating(sum_of_product, block),
                 evaluating(call("+(int8,int8)", {input_column(1), literal(INT8, 42)}), block));
}

/// A decimal constant is decoded once a batch, and the rows are read where they lie.
void decimal_constant() {
  Random random(1);
  Cells amounts;
  for (size_t row = 0; row < ROWS; ++row) {
    amounts.emplace_back(fmt::format("123456789012345678901234.{:02}", random.below(100)));
  }
  const DataBlock block = DataBlock::from_columns({column_of(DECIMAL, amounts)});
  const Expr limit = literal(DECIMAL, "123456789012345678901234.05");
  const auto plain = [&, bound = Decimal::from_value(*limit->as<Constant>()->value())] {
    const auto& texts = block.column(0).as_array<column::BinaryArray>();
    bench::keep(column::Bitmap::from_bits(
        ROWS, [&](size_t row) { return Decimal::from_stored(texts[row]) >= bound; }));
  };
  bench::compare("wide decimal >= constant / Decimal::cmp, constant decoded once",
                 evaluating(call(">=(numeric,numeric)", {input_column(1), limit}), block), plain,
                 bench::at_most(1.25));
}

/// A node finds its collation when it is made, so a batch costs what the collation's comparisons cost.
void collated_comparison() {
  Random random(1);
  Cells names;
  for (size_t row = 0; row < ROWS; ++row)
    names.emplace_back(fmt::format("Customer#{:09}", random.below(1000)));
  const DataBlock block = DataBlock::from_columns({column_of(BINARY, names)});
  const std::string_view bound = "Customer#000000500";
  const auto plain = [&, collation = Collation::get_collation("utf8mb4_0900_ai_ci").value()] {
    const auto& texts = block.column(0).as_array<column::BinaryArray>();
    bench::keep(column::Bitmap::from_bits(
        ROWS, [&](size_t row) { return collation.compare(texts[row], bound) < 0; }));
  };
  bench::compare("text < constant, accent-insensitive / the collation's compare",
                 evaluating(call("<(text,text)", {input_column(1), literal(BINARY, std::string(bound))}, BOOL,
                                 "utf8mb4_0900_ai_ci"),
                            block),
                 plain, bench::at_most(1.25));
}

/// The heap allocations of one batch do not grow with its rows.
void allocations() {
  Random random(1);
  const auto batch = [&](size_t rows) {
    const std::vector<ColumnType> types{INT8, FLOAT8, DECIMAL, BINARY, TIMESTAMP, INT4};
    return random_block(types, rows, random, {.null_share = 0.2, .sliced = true});
  };
  const Exprs expressions{
      call("/(int8,int8)", {input_column(1), input_column(1)}),
      call("*(numeric,numeric)",
           {input_column(3), call("+(numeric,numeric)", {input_column(3), literal(DECIMAL, "0.05")})}),
      call("/(numeric,numeric)", {input_column(3), literal(DECIMAL, "7")}),
      call("<(numeric,numeric)", {input_column(3), literal(DECIMAL, "1.5")}),
      call("numeric(float8)", {input_column(2)}, DECIMAL),
      call("<(text,text)", {input_column(4), literal(BINARY, "m")}, BOOL, "utf8mb4_0900_ai_ci"),
      call("~~(text,text)", {input_column(4), literal(BINARY, "%a%b%")}, BOOL, "utf8mb4_0900_ai_ci"),
      call("substr(text,int4,int4)", {input_column(4), input_column(6), literal(INT4, 3)}, BINARY),
      call("btrim(text,text)", {input_column(4), literal(BINARY, "ab")}, BINARY),
      call("date_part(text,timestamp)", {literal(BINARY, "year"), input_column(5)}, FLOAT8),
      call("-(timestamp,timestamp)", {input_column(5), input_column(5)}, INTERVAL),
      call("=(float8,float8)", {input_column(2), input_column(2)}),
  };
  const auto count = [&](size_t rows) {
    const DataBlock block = batch(rows);
    const size_t before = bench::heap_allocations();
    for (const Expr& expression : expressions)
      bench::keep(expression->vectorized_eval({.input = SlotColumns{block}}));
    return bench::heap_allocations() - before;
  };
  const size_t few = count(64), many = count(ROWS);
  bench::report("heap allocations of 4096 rows less those of 64 / rows",
                static_cast<double>(many - std::min(many, few)), ROWS - 64, bench::at_most(0),
                bench::Unit::Count);
}

}  // namespace

int main() {
  addition<int64_t, uint64_t>("+(int8,int8)", INT8);
  addition<double, double>("+(float8,float8)", FLOAT8);
  comparison("<(int4,int4)", INT4, [](int32_t a, int32_t b) { return a < b; });
  comparison(">=(date,date)", DATE, [](int32_t a, int32_t b) { return a >= b; });
  mixed_widths<int32_t, int64_t, int64_t>("+(int4,int8)", INT4, INT8);
  mixed_comparison<int16_t, int64_t>("<(int2,int8)", INT2, INT8);
  mixed_widths<float, double, double>("/(float4,float8)", FLOAT4, FLOAT8);
  time_plus_interval();
  folded_constants();
  money();
  decimal_constant();
  like();
  collated_comparison();
  allocations();
}
