/*
 * Runs one worker's hash aggregation from its first input block to its last output block. It reads
 * its input to the end, gathering groups in an accumulator and DISTINCT tuples in deduplicating
 * sets. Then it waits for its peers, and sends only if all of them have read their input too:
 * partial states and tuples in the initial phase, otherwise finished groups that went through
 * HAVING and the targetlist. The peers share one `InputsRead`, and its count is right only if each
 * arrives once.
 */
#include "engine/src/plan/aggregate/worker.h"

#include <utility>

#include "engine/src/plan/aggregate/distinct.h"
#include "engine/src/plan/aggregate/hash_accumulator.h"
#include "engine/src/plan/utils/input.h"

namespace engine::plan::aggregate {
namespace {

/// A worker's place among its peers. Leaving by an error or a panic lets them go.
class Arrival {
 public:
  explicit Arrival(InputsRead* peers) : peers_(peers) {}
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  ~Arrival() {
    if (peers_ != nullptr) peers_->arrive(false);
  }

  // Clearing `peers_` first keeps the destructor from arriving a second time. A worker without
  // peers succeeds at once.
  Async<bool> all_succeeded() {
    InputsRead* peers = std::exchange(peers_, nullptr);
    if (peers == nullptr) co_return true;
    peers->arrive(true);
    co_return co_await peers->wait();
  }

 private:
  InputsRead* peers_;
};

/// One worker's aggregation, from its first block to its last.
class Aggregation {
 public:
  Aggregation(const AggState& state, PlanExecuteContext& ctx, uint64_t num_groups,
              std::vector<DistinctSet> sets, AggState final_state)
      : state_(state),
        ctx_(ctx),
        sets_(std::move(sets)),
        groups_(std::move(final_state), ctx.params, num_groups) {}

  // In a final phase the extra word tells the blocks apart: with 0 they go to the groups, with
  // another value they are DISTINCT tuples under that tag. In the other phases a block feeds the
  // groups and every set, but skips the groups if all aggregates are DISTINCT.
  Result<void> put(const TaskOutput::Data& data) {
    const bool final = state_.aggkind == AggSplitKind::Final;
    if (final && data.extra != 0) return put_tuples(data.block, data.extra);
    // Its columns are not those of the input.
    if (data.extra != 0)
      return fail("only a final aggregation takes a block with an extra word, such as {}", data.extra);
    if (!state_.all_distinct()) TRY(groups_.put(data.block));
    if (final) return {};
    for (DistinctSet& set : sets_) TRY(set.tuples.put(data.block, ctx_.params));
    return {};
  }

  // HAVING is not applied here, because a group may have further states in other workers and its
  // values are not final yet.
  Async<Result<void>> send_partial_states() {
    AccumulatorIterator batches = groups_.iter();
    while (const auto states = CO_TRY(batches.next())) {
      DataBlock block = CO_TRY(project(*states));
      CO_TRY(co_await ctx_.output.instrumented_send(std::move(block)));
    }
    for (DistinctSet& set : sets_) {
      for (const DataBlock& tuples : std::move(set.tuples).values()) {
        // The users of a set share its tuples, so each block goes out once for every user, under
        // that user's tag.
        for (const auto& user : set.users)
          CO_TRY(co_await ctx_.output.instrumented_send_extra(tuples, user.tag));
      }
    }
    co_return {};
  }

  Async<Result<void>> send_results() {
    // The sets are complete only at the end of the input, so no group can be sent before their
    // tuples are merged in.
    if (!sets_.empty()) {
      Columns results = CO_TRY(merge_and_get());
      co_return co_await send_data(std::move(results));
    }
    AccumulatorIterator batches = groups_.iter();
    while (auto results = CO_TRY(batches.next())) {
      CO_TRY(ctx_.check_cancelled());
      CO_TRY(co_await send_data(*std::move(results)));
    }
    co_return {};
  }

 private:
  Result<void> put_tuples(const DataBlock& tuples, uint64_t tag) {
    bool wanted = false;
    for (DistinctSet& set : sets_) {
      // A set is known by the tag of its first user alone. A block that matches no set is an
      // error, since dropping it would lose values.
      if (set.users.front().tag != tag) continue;
      wanted = true;
      TRY(set.tuples.check_tuples(tuples));
      TRY(set.tuples.put(tuples, ctx_.params));
    }
    if (!wanted) return fail("no DISTINCT aggregate takes the blocks with the extra word {}", tag);
    return {};
  }

  /// Folds the DISTINCT tuples into their groups, which then come out as one batch.
  Result<Columns> merge_and_get() {
    for (DistinctSet& set : sets_) {
      for (const DataBlock& tuples : std::move(set.tuples).values()) {
        TRY(ctx_.check_cancelled());
        for (const auto& user : set.users) TRY(groups_.put_distinct(user.aggno, tuples));
      }
    }
    return groups_.get();
  }

  Async<Result<void>> send_data(Columns aggregates) {
    if (aggregates.empty()) co_return {};
    // Filtering comes before projecting, so the targetlist is evaluated only for groups that pass.
    // If none does, no block is sent.
    if (state_.having) {
      const Column passed = CO_TRY(evaluate(**state_.having, aggregates));
      auto groups = DataBlock::from_columns(std::move(aggregates));
      groups.shrink(passed);
      aggregates = std::move(groups.columns);
    }
    DataBlock block = CO_TRY(project(aggregates));
    if (block.num_rows() == 0) co_return {};
    co_return co_await ctx_.output.instrumented_send(std::move(block));
  }

  Result<DataBlock> project(const Columns& aggregates) const {
    if (!state_.targetlist)
      return fail("The targetlist of aggregation node is missing, node: {}", wire::debug(ctx_.task.plan));
    Columns columns;
    columns.reserve(state_.targetlist->size());
    for (const Expr& target : *state_.targetlist) columns.push_back(TRY(evaluate(*target, aggregates)));
    return DataBlock::from_columns(std::move(columns));
  }

  Result<Column> evaluate(const ScalarNode& expression, const Columns& aggregates) const {
    ScalarExecState results = ctx_.params.exec_state(SlotDummy{});
    results.aggref_slot = AggrefColumns(aggregates);
    Column column = TRY(expression.vectorized_eval(results));
    const size_t rows = aggregates.front().len();
    // Guards the block's shape: 1 value for 5 groups is an error, not a constant to be repeated.
    if (column.len() != rows) return fail("an expression gave {} rows for {} groups", column.len(), rows);
    return column;
  }

  // Gives the phase, HAVING and the targetlist, while `groups_` works from the state derived for
  // it. It is borrowed, so it must outlive the aggregation.
  const AggState& state_;
  PlanExecuteContext& ctx_;
  std::vector<DistinctSet> sets_;
  Accumulator groups_;
};

}  // namespace

void InputsRead::arrive(bool succeeded) {
  // Set before the event, so that whoever wakes sees it. A failure decides at once; without one,
  // the third of 3 workers takes the count from 1 to 0 and decides.
  if (!succeeded) failed_ = true;
  if (!succeeded || --reading_ == 0) decided_.set();
}

Async<bool> InputsRead::wait() {
  co_await decided_.wait();
  co_return !failed_;
}

// The body borrows the state and the peers from this node, which must therefore live until the
// returned task is done.
Async<Result<void>> HashAggWorker::execute(PlanExecuteContext& ctx) const {
  return execute_body(*state, ctx, num_groups.value_or(state->num_groups), peers.get());
}

Async<Result<void>> HashAggWorker::execute_body(const AggState& state, PlanExecuteContext& ctx,
                                                uint64_t num_groups, InputsRead* peers) {
  // Comes before the first step that can fail, so that an early return from the checks below also
  // releases the waiting peers.
  Arrival arrival(peers);
  CO_TRY(state.check());
  std::vector<DistinctSet> sets = CO_TRY(make_distinct_deduplcations(state));
  AggState final_state = CO_TRY(make_distinct_final_aggstate(state));
  Aggregation aggregation(state, ctx, num_groups, std::move(sets), std::move(final_state));

  InputReader input(ctx);
  while (const auto data = CO_TRY(co_await input.next())) CO_TRY(aggregation.put(*data));
  // The peer that failed reports it. A failure here too could overtake that one.
  if (!co_await arrival.all_succeeded()) co_return {};

  if (state.aggkind == AggSplitKind::Initial) co_return co_await aggregation.send_partial_states();
  co_return co_await aggregation.send_results();
}

}  // namespace engine::plan::aggregate
