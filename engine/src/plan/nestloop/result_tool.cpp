/*
 * Turns matching pairs, or outer rows that stand alone, into output blocks. Rows that pass the
 * join condition go to `cache`, which appends the two sides to separate builders that stay in step
 * row by row; `flush` makes blocks of them, and `send` filters, projects and outputs these.
 * `matched` carries the outcome of the tests over all inner blocks of an outer row to
 * `finish_inner_scan`. Rows leave in the order in which they were collected.
 */
#include "engine/src/plan/nestloop/result_tool.h"

namespace engine::plan::nestloop {
namespace {

Result<void> append_block(MutableColumns& builders, const DataBlock& block) {
  if (builders.size() != block.columns.size())
    return fail("a nested loop got rows of {} columns after rows of {}", block.columns.size(),
                builders.size());
  for (size_t i = 0; i < builders.size(); ++i) builders[i].extend_column(block.columns[i]);
  return {};
}

}  // namespace

void shrink_outer_index(OuterIndex& outer_index, const column::Selection& selection) {
  selection.check_length(outer_index.size());
  if (selection.keeps_all()) return;
  size_t kept = 0;
  // Compacts in place: `kept` never passes `row`, so no entry is overwritten before it is read.
  // Keeping rows 1 and 3 of {4, 4, 5, 7} leaves {4, 7}.
  selection.keep().for_each_one([&](size_t row) { outer_index[kept++] = outer_index[row]; });
  outer_index.resize(kept);
}

NlJoinResultTool::NlJoinResultTool(PlanExecuteContext& ctx, const NLJoinInfo& join,
                                   std::vector<ColumnType> inner_types)
    : ctx_(ctx),
      join_(join),
      inner_types_(std::move(inner_types)),
      projector_(join.other_clauses, join.target_list, ctx.params) {}

Async<Result<void>> NlJoinResultTool::check_and_cache(DataBlock outer, DataBlock inner,
                                                      OuterIndex* outer_index) {
  if (join_.is_semi_or_anti())
    panic("assertion failed: self.join_type == INNER_JOIN || self.join_type == LEFT_JOIN");
  // Without join clauses, an empty block would otherwise set `matched` below, and a LEFT join
  // would lose its NULL-extended row.
  if (outer.num_rows() == 0) co_return {};

  if (join_.join_clauses) {
    const ScalarExecState state = ctx_.params.exec_state(SlotJoinColumns{outer, inner});
    const column::Selection passed(CO_TRY((*join_.join_clauses)->vectorized_eval(state)));
    // Must come before the early return, so that the index ends up empty when no pair passes.
    if (outer_index != nullptr) shrink_outer_index(*outer_index, passed);
    if (passed.size() == 0) co_return {};
    for (Column& column : outer.columns) column = passed.apply(column);
    for (Column& column : inner.columns) column = passed.apply(column);
  }
  // Set before `other_clauses` is applied: a pair that the filter later drops still counts as a
  // match and brings no NULL-extended row.
  matched = true;
  co_return co_await cache(std::move(outer), std::move(inner));
}

Result<void> NlJoinResultTool::check_any(const DataBlock& outer, size_t row, const DataBlock& inner) {
  if (inner.num_rows() == 0) return {};
  if (!join_.join_clauses) {
    matched = true;
    return {};
  }
  const ScalarExecState state = ctx_.params.exec_state(SlotSemiAntiColumns{outer, row, inner});
  // Adds to what earlier inner blocks found, so a block without a match does not undo one.
  matched |= column::Selection(TRY((*join_.join_clauses)->vectorized_eval(state))).size() > 0;
  return {};
}

Async<Result<void>> NlJoinResultTool::finish_inner_scan(const DataBlock& outer, size_t row) {
  // SEMI owes the row if it matched, ANTI and LEFT if it did not, and INNER owes nothing either
  // way.
  const bool owed = join_.jointype == JoinType::SEMI_JOIN ? matched : !matched;
  if (!owed || join_.jointype == JoinType::INNER_JOIN) co_return {};
  co_return co_await cache_alone(outer.slice(row, 1));
}

Async<Result<void>> NlJoinResultTool::cache_alone(DataBlock outer) {
  DataBlock nulls;
  if (!join_.is_semi_or_anti()) nulls = DataBlock::from_columns(column::null_columns(inner_types_, outer));
  return cache(std::move(outer), std::move(nulls));
}

Async<Result<void>> NlJoinResultTool::cache(DataBlock outer, DataBlock inner) {
  const size_t rows = outer.num_rows();
  if (rows == 0) co_return {};
  if (cached_rows_ == 0) {
    // Large blocks skip the copy into the builders, but only when nothing is cached, or they would
    // overtake earlier rows. So 1025 rows go straight out, while 1024 are kept until more arrive.
    if (rows > FLUSH_ROWS) co_return co_await send(std::move(outer), std::move(inner));
    outer_builders_ = column::make_builders(*outer.meta);
    inner_builders_ = column::make_builders(*inner.meta);
  }
  CO_TRY(append_block(outer_builders_, outer));
  CO_TRY(append_block(inner_builders_, inner));
  cached_rows_ += rows;
  if (cached_rows_ > FLUSH_ROWS) co_return co_await flush();
  co_return {};
}

Async<Result<void>> NlJoinResultTool::flush() {
  // Resetting the count makes the next `cache` start new builders, and a second flush in a row do
  // nothing.
  if (std::exchange(cached_rows_, 0) == 0) co_return {};
  co_return co_await send(DataBlock::from_columns(column::finish_columns(outer_builders_)),
                          DataBlock::from_columns(column::finish_columns(inner_builders_)));
}

Async<Result<void>> NlJoinResultTool::send(DataBlock outer, DataBlock inner) {
  DataBlock result =
      CO_TRY(join_.is_semi_or_anti() ? projector_.apply(std::move(outer))
                                     : projector_.apply_to_pairs(std::move(outer), std::move(inner)));
  co_return co_await ctx_.output.instrumented_send(std::move(result));
}

}  // namespace engine::plan::nestloop
