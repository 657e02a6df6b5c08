/*
 * Measures operations on blocks of 4096 rows: filtering, gathering, the binary form, and the
 * encoding and hashing of row keys. The first three run beside a hand-written loop or a `memcpy`
 * over the same data, while the key encodings are compared with one another. One random generator,
 * seeded once in `main`, is passed through the benchmarks, so their order decides which data each
 * of them gets.
 */
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "engine/src/column/column_io.h"
#include "engine/src/column/row_keys.h"
#include "engine/tests/support/columns.h"

namespace {

using namespace engine;
using namespace engine::column;
using enum ColumnType;

constexpr size_t ROWS = 4096;
// Without nulls, as the hand-written loops read the value array alone and would not notice a null.
constexpr test::RandomShape PLAIN{.null_share = 0, .sliced = false};

void filter(const Column& numbers, int percent, test::Random& random) {
  std::vector<uint8_t> keep(ROWS);
  // Dividing by 100.0 keeps the fraction; integer division would turn every percentage below 100
  // into 0.
  for (uint8_t& flag : keep) flag = random.chance(percent / 100.0);
  const Column mask(BOOL, BooleanArray(Bitmap::from_bits(ROWS, [&](size_t i) { return keep[i] != 0; })));
  std::vector<int64_t> kept(ROWS);
  bench::compare(
      fmt::format("filter 4096 INT8, {}% kept / branch-free loop", percent),
      [&] {
        // `shrink` changes the column in place, so each run starts from a fresh copy, whose cost
        // is part of the figure.
        Column column = numbers;
        column.shrink(mask);
        bench::keep(column);
      },
      [&] {
        const int64_t* in = numbers.as_array<PrimitiveArray<int64_t>>().view();
        const uint8_t* flags = keep.data();
        int64_t* out = kept.data();
        for (size_t i = 0; i < ROWS; ++i) {
          *out = in[i];
          // Every value is written, but the position moves on only past a kept one. Values 5, 6, 7
          // with flags 1, 0, 1 write 5, then 6, then 7 over the 6. The position never overtakes
          // `i`, so `ROWS` slots are enough.
          out += flags[i];
        }
        bench::keep(out);
      },
      bench::at_most(1.5));
}

void gather(const Column& numbers, test::Random& random) {
  std::vector<RowId> rows(ROWS);
  // Rows may repeat or be absent, so this is a random gather and not a true permutation.
  for (RowId& row : rows) row = random.below(ROWS);
  std::vector<int64_t> gathered(ROWS);
  bench::compare(
      "gather 4096 INT8 / plain loop", [&] { bench::keep(numbers.permute(rows)); },
      [&] {
        const int64_t* in = numbers.as_array<PrimitiveArray<int64_t>>().view();
        for (size_t i = 0; i < ROWS; ++i) gathered[i] = in[rows[i]];
        bench::keep(gathered);
      },
      bench::at_most(1.5));
}

void binary_form(test::Random& random) {
  const DataBlock block = test::random_block({INT8, INT4, DECIMAL, DECIMAL, DATE, FLOAT8, BINARY}, ROWS,
                                             random, {.null_share = 0.05, .sliced = false});
  std::string frame;
  auto write = [&] {
    frame.clear();
    StringSink sink(frame);
    bench::keep(block.generic_write(sink));
  };
  auto read = [&] {
    StringSource source(frame);
    bench::keep(DataBlock::from_reader(source));
  };
  // Fills `frame` before anything is timed: `copy` takes its size from it, and `read` would
  // otherwise depend on `write` having been measured first.
  write();
  std::string copy = frame;
  auto plain_copy = [&] { bench::keep(std::memcpy(copy.data(), frame.data(), frame.size())); };
  bench::compare("write a block / memcpy", write, plain_copy, bench::at_most(2));
  bench::compare("read a block / memcpy", read, plain_copy, bench::at_most(2));
}

void row_keys(const Column& numbers, test::Random& random) {
  // The closure returned keeps references to `keys` and `parts`, so both must be named objects
  // that outlive the comparison.
  auto encode_and_hash = [](RowKeys& keys, const Columns& parts) {
    return [&] {
      keys.encode(parts);
      bench::keep(keys.hash(1));
    };
  };
  const Columns number{numbers};
  RowKeys number_keys({{INT8}}, {}, RowKeys::Nulls::Unmarked);

  Columns flags;
  for (int part = 0; part < 2; ++part) {
    test::Cells cells;
    for (size_t row = 0; row < ROWS; ++row) cells.emplace_back(std::string(1, "ANR"[random.below(3)]));
    flags.push_back(test::column_of(BINARY, cells));
  }
  const std::optional<Collation> collation = Collation::get_collation("utf8mb4_0900_ai_ci");
  RowKeys raw_keys({{BINARY, BINARY}}, {}, RowKeys::Nulls::Marked);
  RowKeys collated_keys({{BINARY, BINARY}}, {{collation, collation}}, RowKeys::Nulls::Marked);

  bench::compare("keys of two letters / of one INT8", encode_and_hash(raw_keys, flags),
                 encode_and_hash(number_keys, number));
  bench::compare("keys of two letters, collated / not", encode_and_hash(collated_keys, flags),
                 encode_and_hash(raw_keys, flags));
}

}  // namespace

int main() {
  test::Random random(1);
  const Column numbers = test::random_column(INT8, ROWS, random, PLAIN);
  for (const int percent : {2, 50, 90, 98}) filter(numbers, percent, random);
  gather(numbers, random);
  binary_form(random);
  row_keys(numbers, random);
}
