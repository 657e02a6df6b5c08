#pragma once

#include <vector>

#include "engine/src/plan/aggregate/agg_state.h"
#include "engine/src/plan/aggregate/hash_deduplication.h"
#include "engine/src/plan_node.h"

/// How DISTINCT aggregates get their input. Each is fed the different tuples of its argument and the group
/// columns, once the input has ended.
///
/// Partial states cannot serve them in two phases, so the initial phase sends the tuples themselves, in
/// blocks whose extra word is the aggregate's position in the target list plus 1. That is also the `attrno`
/// by which the aggregate of the final phase refers to its argument.
namespace engine::plan::aggregate {

/// A set of tuples, and the aggregates that share it.
struct DistinctSet {
  struct User {
    size_t aggno;
    /// The extra word under which its tuples travel; 0 in the simple phase.
    uint64_t tag;
  };

  Deduplication tuples;
  std::vector<User> users;
};

/// One for each DISTINCT aggregate of an initial phase that can run; none for another phase.
std::vector<TupleLayout> distinct_tuple_layouts(const AggState& state);

/// Aggregates share a set if their arguments and collations are equal.
Result<std::vector<DistinctSet>> make_distinct_deduplcations(const AggState& state);

/// The state, but with each DISTINCT aggregate made anew over the first column of its tuples. The initial
/// phase computes none of those, and gets the state unchanged.
Result<AggState> make_distinct_final_aggstate(AggState state);

}  // namespace engine::plan::aggregate
