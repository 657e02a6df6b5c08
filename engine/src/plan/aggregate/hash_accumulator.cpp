#include "engine/src/plan/aggregate/hash_accumulator.h"

namespace engine::plan::aggregate {

Accumulator::Accumulator(const AggState& state, AggFns aggs, const TaskParams& params, uint64_t num_groups)
    : state_(state),
      aggs_(std::move(aggs)),
      params_(params),
      groups_(state.collations.value_or(CollationNames()), num_groups,
              "engine::plan::aggregate::hash_accumulator"),
      states_(aggs_) {}

Result<void> Accumulator::put(const DataBlock& block) {
  if (block.num_rows() == 0) return {};
  const AggInput input{block, params_};
  const size_t groups_before = size();
  const StateAddrs stateaddrs = add_groupkeys(TRY(evaluate_keys(state_.keys(), block, params_)));
  const auto fold =
      state_.aggkind == AggSplitKind::Final ? &AggregateFunction::combinefn : &AggregateFunction::transfn;
  for (size_t aggno = 0; aggno < aggs_.size(); ++aggno) {
    const AggregateFunction& agg = *aggs_[aggno];
    if (is_distinct(aggno) || (size() == groups_before && agg.keeps_first_row())) continue;
    TRY((agg.*fold)(input, stateaddrs, states_.offset(aggno)));
  }
  return {};
}

Result<void> Accumulator::put_distinct(size_t aggno, const DataBlock& tuples) {
  const StateAddrs stateaddrs = add_groupkeys(std::span(tuples.columns).subspan(1));
  return aggs_[aggno]->transfn({tuples, params_}, stateaddrs, states_.offset(aggno));
}

/// The state of each row's group or, without keys, the one state of them all.
StateAddrs Accumulator::add_groupkeys(std::span<const Column> keys) {
  if (keys.empty()) {
    if (size() == 0) states_.alloc_multi(1);
    return states_.addresses(0, 1);
  }
  const Grouping& grouping = groups_.insert(keys);
  states_.alloc_multi(grouping.new_rows.size());
  return states_.addresses(grouping.groups);
}

Result<Columns> Accumulator::get(size_t first_group, size_t count) {
  const StateAddrs stateaddrs = states_.addresses(first_group, count);
  Columns columns;
  columns.reserve(aggs_.size());
  for (size_t aggno = 0; aggno < aggs_.size(); ++aggno) {
    const AggregateFunction& agg = *aggs_[aggno];
    if (state_.aggkind != AggSplitKind::Initial) {
      columns.push_back(TRY(agg.finalfn(stateaddrs, states_.offset(aggno))));
    } else if (is_distinct(aggno)) {
      columns.push_back(Column::all_null(agg.aggref().type, count));
    } else {
      columns.push_back(TRY(agg.serializefn(stateaddrs, states_.offset(aggno))));
    }
  }
  return columns;
}

Result<Columns> Accumulator::get_defaults() const {
  Columns columns;
  columns.reserve(aggs_.size());
  for (const AggFn& agg : aggs_) columns.push_back(TRY(agg->defaultfn()));
  return columns;
}

}  // namespace engine::plan::aggregate
