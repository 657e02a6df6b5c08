/*
 * Keeps one integer for each group, which `transfn` raises by rows or values, `combinefn` by
 * partial counts, and `finalfn` reads as INT8.
 */
#include "engine/src/plan/aggregate/functions/count.h"

namespace engine::plan::aggregate {

AggregateCount AggregateCount::of(const ScalarAggref& aggref) {
  if (aggref.arguments.empty()) return {};
  return {aggref.arguments.front()};
}

Result<void> AggregateCount::transfn(const AggInput& batch, Slots<State> slots) const {
  const size_t rows = batch.block.num_rows();
  column::Validity validity;
  if (input) validity = TRY(batch.evaluate(**input)).validity();
  // A single slot takes the batch in one addition: 5 rows with 2 NULLs add 3. Without a `validity`
  // every row counts, which gives 5.
  if (slots.size() == 1) {
    slots[0] += validity ? validity->count_ones() : rows;
  } else {
    for_each_valid(rows, validity, [slots](size_t row) { ++slots[row]; });
  }
  return {};
}

Result<void> AggregateCount::combinefn(const AggInput& batch, Slots<State> slots) const {
  // Unlike `transfn`, this needs an input, because the partial counts come in a column.
  if (!input || (*input)->as<Variable>() == nullptr)
    return fail("The final count aggregation's input expected to be a Var, but got {}", wire::debug(input));
  const Column partials = TRY(batch.evaluate(**input));
  return merge_images(partials.as_array<BinaryArray>(), slots,
                      [](State& count, State more) { count += more; });
}

Column AggregateCount::finalfn(Slots<State> slots) {
  return aggregate_state_reader_loop<ColumnType::INT8>(
      slots, [](State count) { return static_cast<int64_t>(count); });
}

}  // namespace engine::plan::aggregate
