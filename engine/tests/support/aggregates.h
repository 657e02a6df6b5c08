/*
 * Turns a query, given as grouping keys and aggregate calls, into the AggState that the hash
 * aggregation plan nodes share, and wraps each kind of node in a task over its input. Query::state
 * does the central work: it numbers the aggregates by their place in the list and keeps the target
 * list in the same order. The two-phase route builds a state twice from one query, so the columns
 * that the initial phase sends line up with those the final phase reads.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/src/plan/aggregate/hashagg.h"
#include "engine/tests/support/expressions.h"
#include "engine/tests/support/plans.h"

/// Aggregations as a planner would write them:
///
///     Query query{.keys = {input_column(1)}, .calls = {{"count()", INT8}}};
///     run(partitioned(query, input));  // Each key, then the count.
namespace engine::test {

struct AggCall {
  std::string signature;
  /// Of the result.
  ColumnType type;
  /// Null for `count()`.
  Expr argument;
  bool distinct = false;
  std::optional<std::string> collation;

  ScalarAggref aggref(size_t aggno = 0) const {
    ScalarAggref call;
    call.signature = signature;
    call.aggno = aggno;
    call.type = type;
    call.distinct = distinct;
    call.input_collation = {collation};
    if (argument) call.arguments = {argument};
    return call;
  }
};

/// What stands for an aggregate in a target list or in HAVING.
inline Expr result_of(size_t aggno, ColumnType type) {
  // The aggno is the aggregate's place in the state's list, where the keys come first: with two
  // keys, the first call is 2. Signature and argument stay blank.
  return std::make_shared<const ScalarAggref>(AggCall{.type = type}.aggref(aggno));
}

/// Its aggregates, all in the target list, are an any-value for each key and then the calls.
struct Query {
  using AggState = plan::aggregate::AggState;

  Exprs keys;
  std::vector<AggCall> calls;
  /// Of every key.
  std::optional<std::string> collation;
  std::optional<Expr> having;
  uint64_t num_groups = 0;

  /// The final phase reads what the initial one sends.
  std::shared_ptr<AggState> state(AggSplitKind phase = AggSplitKind::Simple) const {
    using namespace plan::aggregate;
    // The aggregates and the target list start as empty lists, not unset, since `add` appends to
    // them.
    auto state = std::make_shared<AggState>(AggState{.aggs = AggFns(),
                                                     .targetlist = Exprs(),
                                                     .having = having,
                                                     .aggkind = phase,
                                                     .num_groups = num_groups});
    // In the final phase an expression gives way to the column with its partial result, numbered
    // from the aggregates added so far. With one key and one call, the key reads column 1 and the
    // call column 2, so this must run before the matching `add`. A null argument becomes a BINARY
    // column there and stays null in other phases.
    auto input = [&](const Expr& expression) {
      if (phase != AggSplitKind::Final) return expression;
      return input_column(state->aggs->size() + 1, expression ? expression->typ() : ColumnType::BINARY);
    };
    auto add = [&](const AggFn& function) {
      state->aggs->push_back(function);
      state->targetlist->push_back(std::make_shared<const ScalarAggref>(function->aggref()));
    };
    // Without keys, both fields stay unset instead of holding empty lists.
    if (!keys.empty()) {
      state->group_columns.emplace();
      state->collations.emplace(keys.size(), collation);
    }
    for (const Expr& key : keys) {
      state->group_columns->push_back(input(key));
      add(make_any_aggfn(input(key), state->aggs->size()));
    }
    // Taken by value, because the argument is overwritten and the query may serve another phase.
    for (AggCall call : calls) {
      call.argument = input(call.argument);
      add(make_aggfn(call.aggref(state->aggs->size())));
    }
    return state;
  }
};

template <class Node>
Node aggregation_node(std::shared_ptr<const plan::aggregate::AggState> state) {
  Node node;
  node.state = std::move(state);
  return node;
}

inline TaskPtr simple(const Query& query, const TaskPtr& input) {
  return task_of(aggregation_node<plan::aggregate::SimpleHashAggregation>(query.state()), {input});
}

inline TaskPtr initial_phase(const Query& query, const TaskPtr& input) {
  return task_of(
      aggregation_node<plan::aggregate::PartialHashAggregation>(query.state(AggSplitKind::Initial)), {input});
}

inline TaskPtr final_phase(const Query& query, const TaskPtr& partials) {
  return task_of(aggregation_node<plan::aggregate::FinalHashAggregation>(query.state(AggSplitKind::Final)),
                 {partials});
}

inline TaskPtr two_phase(const Query& query, const TaskPtr& input) {
  return final_phase(query, initial_phase(query, input));
}

inline TaskPtr partitioned(const Query& query, const TaskPtr& input) {
  auto node = aggregation_node<plan::aggregate::PartitionedHashAggregation>(query.state());
  node.input_layout = input->resultattrs;
  return task_of(std::move(node), {input});
}

inline TaskPtr spilled(const Query& query, const TaskPtr& input, uint64_t nbuckets, uint64_t work_mem) {
  auto node = aggregation_node<plan::aggregate::HugePartitionedHashAggregation>(query.state());
  node.nbuckets = nbuckets;
  node.work_mem = work_mem;
  return task_of(std::move(node), {input});
}

}  // namespace engine::test
