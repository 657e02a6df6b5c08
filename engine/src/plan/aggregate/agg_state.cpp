/*
 * Checks the description of an aggregation and answers questions about its group columns and
 * DISTINCT aggregates. `check` has to succeed first: the DISTINCT queries dereference `aggs`
 * without testing it.
 */
#include "engine/src/plan/aggregate/agg_state.h"

#include <algorithm>

namespace engine::plan::aggregate {
namespace {

bool is_distinct(const AggFn& agg) { return agg->aggref().distinct; }

Result<void> check_aggnos(const ScalarNode& expression, size_t aggs) {
  Result<void> status;
  scalar::scalar_tree_walk(expression, [&](const ScalarNode& node) {
    const auto* aggref = node.as<ScalarAggref>();
    // With three aggregates, positions 0 to 2 pass. The walk is not stopped by a misfit, so the
    // last one found is reported.
    if (aggref != nullptr && aggref->aggno >= aggs)
      status = fail("aggno {} is not one of the aggregation's {} aggregates", aggref->aggno, aggs);
  });
  return status;
}

}  // namespace

Result<void> AggState::check() const {
  if (!aggs || aggs->empty()) return fail("an aggregation needs at least one aggregate");
  // Missing collations count as zero, which is enough only if there are no group columns. Surplus
  // collations are accepted.
  const size_t named = collations ? collations->size() : 0;
  if (named < keys().size())
    return fail("an aggregation has {} collations for {} group columns", named, keys().size());
  if (having) TRY(check_aggnos(**having, aggs->size()));
  if (targetlist) {
    for (const Expr& target : *targetlist) TRY(check_aggnos(*target, aggs->size()));
  }
  return {};
}

const Exprs& AggState::keys() const {
  // A static empty list, so that a reference can be returned when the state has no group columns.
  static constinit const Exprs NONE;
  return group_columns ? *group_columns : NONE;
}

bool AggState::has_distinct() const { return std::ranges::any_of(*aggs, is_distinct); }

// This would be true of an empty list, which `check` rules out.
bool AggState::all_distinct() const { return std::ranges::all_of(*aggs, is_distinct); }

}  // namespace engine::plan::aggregate
