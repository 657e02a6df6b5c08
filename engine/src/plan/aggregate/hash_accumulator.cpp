/*
 * Turns the key columns of a block into group numbers, those into addresses of state blocks, and
 * lets each aggregate fold its own slot at these addresses. Plain rows or partial states come in
 * through `put`, the tuples of DISTINCT aggregates through `put_distinct`, and both find their
 * groups in one table. Reading out goes over a range of group numbers and adds one column for each
 * aggregate, finished or serialized depending on the phase.
 */
#include "engine/src/plan/aggregate/hash_accumulator.h"

#include <algorithm>
#include <utility>

namespace engine::plan::aggregate {

Accumulator::Accumulator(AggState state, const TaskParams& params, uint64_t num_groups)
    : state_(std::move(state)),
      aggs_(*state_.aggs),
      params_(params),
      table_(state_.collations.value_or(CollationNames()), num_groups,
             "engine::plan::aggregate::hash_accumulator"),
      states_(aggs_) {}

Result<void> Accumulator::put(const DataBlock& block) {
  if (block.num_rows() == 0) return {};
  const AggInput input{block, params_};
  // Has to be read before `add_groupkeys`, which may add groups. If the number is the same
  // afterwards, the block opened no group, and aggregates that keep the first row can skip it.
  const size_t groups_before = groups();
  const StateAddrs stateaddrs = add_groupkeys(TRY(evaluate_keys(state_.keys(), block, params_)));
  const auto fold =
      state_.aggkind == AggSplitKind::Final ? &AggregateFunction::combinefn : &AggregateFunction::transfn;
  for (size_t aggno = 0; aggno < aggs_.size(); ++aggno) {
    const AggregateFunction& agg = *aggs_[aggno];
    if (agg.aggref().distinct || (groups() == groups_before && agg.keeps_first_row())) continue;
    TRY((agg.*fold)(input, stateaddrs, states_.offset(aggno)));
  }
  return {};
}

Result<void> Accumulator::put_distinct(size_t aggno, const DataBlock& tuples) {
  // Column 0 is the argument, and the rest are the keys. Without group columns the span is empty,
  // and the tuples share the single state.
  const StateAddrs stateaddrs = add_groupkeys(std::span(tuples.columns).subspan(1));
  // Tuples hold values, not states, so this is `transfn` even in the final phase.
  return aggs_[aggno]->transfn({tuples, params_}, stateaddrs, states_.offset(aggno));
}

/// The state of each row's group or, without keys, the one state of them all.
StateAddrs Accumulator::add_groupkeys(std::span<const Column> keys) {
  if (keys.empty()) {
    if (groups() == 0) states_.alloc_multi(1);
    return states_.addresses(0, 1);
  }
  const Grouping& grouping = table_.insert(keys);
  // Keeps one state for each group of the table, and must come before the addresses are taken,
  // since the block's rows may belong to the new groups.
  states_.alloc_multi(grouping.new_rows.size());
  return states_.addresses(grouping.groups);
}

Result<Columns> Accumulator::get() { return read_out(0, groups()); }

AccumulatorIterator Accumulator::iter() { return AccumulatorIterator(*this); }

Result<Columns> Accumulator::read_out(size_t first_group, size_t count) {
  if (groups() == 0) return read_out_of_nothing();
  const StateAddrs stateaddrs = states_.addresses(first_group, count);
  Columns columns;
  columns.reserve(aggs_.size());
  for (size_t aggno = 0; aggno < aggs_.size(); ++aggno) {
    const AggregateFunction& agg = *aggs_[aggno];
    if (state_.aggkind != AggSplitKind::Initial) {
      columns.push_back(TRY(agg.finalfn(stateaddrs, states_.offset(aggno))));
    } else if (agg.aggref().distinct) {
      columns.push_back(Column::all_null(agg.aggref().type, count));
    } else {
      columns.push_back(TRY(agg.serializefn(stateaddrs, states_.offset(aggno))));
    }
  }
  return columns;
}

Result<Columns> Accumulator::read_out_of_nothing() const {
  Columns columns;
  if (state_.aggkind == AggSplitKind::Initial || !state_.keys().empty()) return columns;
  for (const AggFn& agg : aggs_) columns.push_back(TRY(agg->defaultfn()));
  return columns;
}

Result<std::optional<Columns>> AccumulatorIterator::next() {
  const size_t groups = accumulator_.groups();
  // Without groups the first call still passes, so that `read_out` can give the default row. With
  // 5,000 groups the calls give 4,096 rows, then 904, and the third ends because 8,192 is above
  // 5,000.
  if (next_group_ > groups) return std::nullopt;
  const size_t first = std::exchange(next_group_, next_group_ + GROUPS_PER_BATCH);
  Columns batch = TRY(accumulator_.read_out(first, std::min(GROUPS_PER_BATCH, groups - first)));
  if (batch.empty()) return std::nullopt;
  return batch;
}

}  // namespace engine::plan::aggregate
