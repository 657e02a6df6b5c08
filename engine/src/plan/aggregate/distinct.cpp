/*
 * Works out how DISTINCT aggregates share, send and read their tuples. A tuple is the aggregate's
 * argument followed by the group columns, and the deduplication keys, the layouts and the rebuilt
 * aggregates must all agree on that order. Where there are two phases, the sender takes the tag
 * from its target list and the receiver from its argument's `attrno`, so both arrive at the same
 * number.
 */
#include "engine/src/plan/aggregate/distinct.h"

#include <algorithm>

#include "engine/src/scalar/variable.h"

namespace engine::plan::aggregate {
namespace {

// Positions count from 0 and `attrno` from 1, so the first column of a tuple is attribute 1.
Expr tuple_column(size_t position, ColumnType type) {
  return std::make_shared<const Variable>(type, VarKind::OuterVar, position + 1);
}

// Zero in the simple phase, where no tuples travel. Both callers have made sure that the aggregate
// has exactly one argument, so `front` is valid.
Result<uint64_t> tuple_tag(const AggState& state, const ScalarAggref& aggref) {
  if (state.aggkind == AggSplitKind::Simple) return 0;
  if (state.aggkind == AggSplitKind::Final) {
    const auto* variable = aggref.arguments.front()->as<Variable>();
    if (variable == nullptr)
      return fail("the argument of a final DISTINCT aggregate must be a column reference");
    return variable->attrno;
  }
  // Matches by `aggno`, not by place in `aggs`: an aggregate that is second in the target list
  // gets tag 2. Without a target list the loop is skipped and the call fails.
  for (size_t position = 0; state.targetlist && position < state.targetlist->size(); ++position) {
    const auto* target = (*state.targetlist)[position]->as<ScalarAggref>();
    if (target != nullptr && target->aggno == aggref.aggno) return position + 1;
  }
  return fail("the DISTINCT aggregate {} is not in the target list of its initial phase", aggref.aggno);
}

std::optional<std::string> argument_collation(const ScalarAggref& aggref) {
  return aggref.input_collation.empty() ? std::nullopt : aggref.input_collation.front();
}

Deduplication make_deduplication(const AggState& state, const ScalarAggref& aggref) {
  Exprs keys = {aggref.arguments.front()};
  keys.insert(keys.end(), state.keys().begin(), state.keys().end());
  // The final phase reads finished tuples, so its keys become references to their columns by
  // position. The argument's own `attrno` is a tag there and does not name a column.
  if (state.aggkind == AggSplitKind::Final) {
    for (size_t position = 0; position < keys.size(); ++position)
      keys[position] = tuple_column(position, keys[position]->typ());
  }
  CollationNames collations = state.collations.value_or(CollationNames());
  // The argument's collation goes in front, as its key does, so that each collation lines up with
  // its key.
  collations.insert(collations.begin(), argument_collation(aggref));
  return {std::move(keys), collations, aggref.distinct_rows};
}

}  // namespace

Result<std::vector<DistinctSet>> make_distinct_deduplcations(const AggState& state) {
  const AggFns& aggs = *state.aggs;
  std::vector<DistinctSet> sets;
  for (size_t aggno = 0; aggno < aggs.size(); ++aggno) {
    const ScalarAggref& aggref = aggs[aggno]->aggref();
    if (!aggref.distinct) continue;
    if (aggref.arguments.size() != 1) panic("assertion failed: aggref.children.len() == 1");
    // The first user stands for its set, since all the others matched it. The group columns need
    // no comparison because the whole state shares them. `count(distinct x)` and `sum(distinct x)`
    // thus share one set if their collations agree.
    auto set = std::ranges::find_if(sets, [&](const DistinctSet& candidate) {
      const ScalarAggref& other = aggs[candidate.users.front().aggno]->aggref();
      return other.arguments.front()->equal(*aggref.arguments.front()) &&
             argument_collation(other) == argument_collation(aggref);
    });
    // Inserting may move the vector's storage, so the iterator is taken anew. The row estimate of
    // this first user serves the whole set.
    if (set == sets.end()) set = sets.insert(set, {make_deduplication(state, aggref)});
    set->users.push_back({aggno, TRY(tuple_tag(state, aggref))});
  }
  return sets;
}

std::vector<TupleLayout> distinct_tuple_layouts(const AggState& state) {
  std::vector<TupleLayout> layouts;
  // The check comes before the loop because the loop dereferences `aggs`.
  if (state.aggkind != AggSplitKind::Initial || !state.check()) return layouts;
  for (const AggFn& agg : *state.aggs) {
    const ScalarAggref& aggref = agg->aggref();
    if (!aggref.distinct || aggref.arguments.size() != 1) continue;
    // One that is not in the target list fails the phase before it sends anything.
    const Result<uint64_t> tag = tuple_tag(state, aggref);
    if (!tag) continue;
    // An int4 argument grouped by a date, third in the target list, gives tag 3 and the types int4
    // and date.
    TupleLayout& layout = layouts.emplace_back(*tag, std::vector{aggref.arguments.front()->typ()});
    for (const Expr& key : state.keys()) layout.types.push_back(key->typ());
  }
  return layouts;
}

Result<AggState> make_distinct_final_aggstate(AggState state) {
  if (state.aggkind == AggSplitKind::Initial) return state;
  for (AggFn& agg : *state.aggs) {
    if (!agg->aggref().distinct) continue;
    // A copy, for the aggregate is shared and constant; only the pointer in this state is
    // replaced.
    ScalarAggref call = agg->aggref();
    const std::optional<ColumnType> input_type = agg->input_type();
    if (!input_type) return fail("the DISTINCT aggregate {} has no input", call.aggno);
    // The rebuilt aggregate folds plain values and not partial states, so it is Simple even in the
    // final phase.
    call.split = AggSplitKind::Simple;
    call.arguments = {tuple_column(0, *input_type)};
    agg = make_aggfn(call);
    if (!agg) return fail("no aggregate function has the signature \"{}\"", call.signature);
  }
  return state;
}

}  // namespace engine::plan::aggregate
