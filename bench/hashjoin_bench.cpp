/*
 * Times a hash join plan against a hand-written build and probe of a `flat_hash_map`, then against
 * itself with more workers or with spilling. `table_of` makes the inner table and two outer ones,
 * of which one finds a match for every row and the other for about one row in twenty. `hash_join`
 * wraps a plan as a repeatable piece of work that also checks the number of rows it gave, while
 * `plain_loop` serves both as the yardstick and as the source of the expected count where that is
 * not known beforehand.
 */
#include <absl/container/flat_hash_map.h>

#include <stdexcept>
#include <vector>

#include "bench/ratio.h"
#include "engine/src/async/spawn.h"
#include "engine/src/plan/hashjoin/hashjoin.h"
#include "engine/tests/support/joins.h"

namespace {

using namespace engine;
using enum ColumnType;
using Blocks = std::vector<DataBlock>;
using Int8s = column::PrimitiveArray<int64_t>;

constexpr size_t BLOCK_ROWS = 4096;
constexpr size_t CHANNEL_SIZE = 10;
constexpr size_t BUILD_ROWS = 1'000'000;
constexpr size_t PROBE_ROWS = 10'000'000;

/// An INT8 key, which is the `number(row)`th of a random series, and an INT8 payload.
template <class Number>
Blocks table_of(size_t rows, Number number) {
  Blocks blocks;
  // The last block may be short: 1,000,000 rows make 244 full blocks and one of 576.
  for (size_t first = 0; first < rows; first += BLOCK_ROWS) {
    column::MutableBuffer<int64_t> keys;
    column::MutableBuffer<int64_t> payloads;
    for (size_t row = first; row < std::min(rows, first + BLOCK_ROWS); ++row) {
      // The number seeds the generator, so equal numbers give equal keys in different tables. That
      // is what makes an outer row match an inner one, though the keys themselves look random.
      keys.push(static_cast<int64_t>(test::Random(number(row)).next()));
      payloads.push(static_cast<int64_t>(row));
    }
    blocks.push_back(DataBlock::from_columns(
        {Column(INT8, Int8s(std::move(keys))), Column(INT8, Int8s(std::move(payloads)))}));
  }
  return blocks;
}

/// Writes both payloads of each match, in blocks. The inner keys must be unique.
size_t plain_loop(const Blocks& outer, const Blocks& inner) {
  absl::flat_hash_map<int64_t, int64_t> map;
  // Room for the whole build side up front, so the yardstick spends no time on rehashing.
  map.reserve(BUILD_ROWS);
  for (const DataBlock& block : inner) {
    const int64_t* keys = block.column(0).as_array<Int8s>().view();
    const int64_t* payloads = block.column(1).as_array<Int8s>().view();
    // `emplace` keeps the first of two equal keys and drops the second, where a join would give
    // both matches.
    for (size_t row = 0, rows = block.num_rows(); row < rows; ++row) map.emplace(keys[row], payloads[row]);
  }
  size_t total = 0;
  std::vector<int64_t> left(BLOCK_ROWS);
  std::vector<int64_t> right(BLOCK_ROWS);
  for (const DataBlock& block : outer) {
    const int64_t* keys = block.column(0).as_array<Int8s>().view();
    const int64_t* payloads = block.column(1).as_array<Int8s>().view();
    // Starts again for each outer block, whose rows match at most once; the two output vectors
    // therefore suffice as long as no block exceeds `BLOCK_ROWS`.
    size_t matches = 0;
    for (size_t row = 0, rows = block.num_rows(); row < rows; ++row) {
      if (const auto found = map.find(keys[row]); found != map.end()) {
        left[matches] = payloads[row];
        right[matches++] = found->second;
      }
    }
    bench::keep(left);
    bench::keep(right);
    total += matches;
  }
  return total;
}

Async<size_t> count_rows(Sender<TaskCmd> task) {
  auto [sender, receiver] = async::channel<TaskOutput>(CHANNEL_SIZE);
  co_await Task::exec(task, {.output = std::move(sender)});
  size_t rows = 0;
  // Ends once the sending side is gone, and an output that is an error stops the benchmark in
  // `must`.
  while (auto output = co_await receiver.recv())
    rows += test::must(std::move(*output).into_data()).block.num_rows();
  co_return rows;
}

/// The same as a plan, which must give `rows` rows.
bench::Work hash_join(const Blocks& outer, const Blocks& inner, size_t rows, uint64_t workers,
                      int32_t batches) {
  // Column 1 is the key and column 2 the payload on either side; the target list gives both
  // payloads, as `plain_loop` does.
  plan::hashjoin::HashJoin node;
  node.state = {.hashclauses = {test::inner_var(1, INT8)},
                .probeclauses = {test::outer_var(1, INT8)},
                .collations = {std::nullopt},
                .target_list = Exprs{test::outer_var(2, INT8), test::inner_var(2, INT8)},
                .outerattrs = {INT8, INT8},
                .innerattrs = {INT8, INT8}};
  node.num_batches = batches;
  PlanConfig config = test::config_with_workers(workers);
  config.channel_size = CHANNEL_SIZE;
  // The plan is built once, but each run prepares and executes it anew, so the build side is
  // hashed every time, as in `plain_loop`.
  return [=, task = test::task_of(std::move(node), {test::source_of(outer), test::source_of(inner)})] {
    test::Prepared prepared(task, {.config = config});
    if (async::spawn_and_wait(count_rows(prepared.commands())) != rows)
      throw std::logic_error("the join is wrong");
  };
}

}  // namespace

int main() {
  test::Random random(1);
  const Blocks inner = table_of(BUILD_ROWS, [](size_t row) { return row; });
  const Blocks hits = table_of(PROBE_ROWS, [&](size_t) { return random.below(BUILD_ROWS); });
  // Numbers go up to 20,000,000 while the inner table has those below 1,000,000, so about 500,000
  // rows match.
  const Blocks misses = table_of(PROBE_ROWS, [&](size_t) { return random.below(20 * BUILD_ROWS); });
  auto join = [&](uint64_t workers, int32_t batches) {
    return hash_join(hits, inner, PROBE_ROWS, workers, batches);
  };

  bench::compare(
      "hash join 10M x 1M, 1 worker / flat_hash_map loop", join(1, 1), [&] { plain_loop(hits, inner); },
      bench::at_most(1));
  // `plain_loop` runs once here, untimed, to tell the plan how many rows it must give.
  bench::compare("hash join, 1 in 20 matches / flat_hash_map loop",
                 hash_join(misses, inner, plain_loop(misses, inner), 1, 1),
                 [&] { plain_loop(misses, inner); });
  bench::compare("hash join, 1 worker / 8 workers", join(1, 1), join(8, 1), bench::at_least(3));
  // Eight batches against one, with the same rows and workers, so the ratio is the price of
  // spilling.
  bench::compare("hash join, spilled / in memory, 1 worker", join(1, 8), join(1, 1), bench::at_most(3));
  bench::compare("hash join, spilled / in memory, 8 workers", join(8, 8), join(8, 1), bench::at_most(3));
}
