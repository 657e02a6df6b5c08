/*
 * Passes on the window of its child's rows from `begin` up to `end`, counted over the whole
 * stream. Both counts are evaluated once, before the child is read. Each block is then cut to the
 * window, projected and sent, until the window is full.
 */
#include "engine/src/plan/limit.h"

#include <algorithm>

#include "engine/src/plan/utils/input.h"
#include "engine/src/plan/utils/projector.h"

namespace engine::plan::limit {
namespace {

uint64_t truncated_count(double count) {
  // Casting a double of 2^64 or more would be undefined. NaN fails both comparisons and gives 0.
  if (count >= 0x1p64) return UINT64_MAX;
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

Result<uint64_t> eval_count(const std::optional<Expr>& expr, const TaskParams& params, uint64_t if_unset) {
  if (!expr) return if_unset;
  const ScalarExecState state = params.exec_state(SlotDummy{});
  const std::optional<MatValue> count = TRY((*expr)->eval(state));
  if (!count) return if_unset;
  using enum ColumnType;
  switch (const Value value = count->as_value(); value.type()) {
    case INT2: return static_cast<uint64_t>(value.to_native<INT2>());
    case INT4: return static_cast<uint64_t>(value.to_native<INT4>());
    case INT8: return static_cast<uint64_t>(value.to_native<INT8>());
    case FLOAT4: return truncated_count(value.to_native<FLOAT4>());
    case FLOAT8: return truncated_count(value.to_native<FLOAT8>());
    default:
      panic("internal error: entered unreachable code: invalid limit/offset value: {}", count->debug());
  }
}

}  // namespace

Async<Result<void>> Limit::execute(PlanExecuteContext& ctx) const {
  const uint64_t begin = CO_TRY(eval_count(offset, ctx.params, 0));
  const uint64_t count = CO_TRY(eval_count(limit, ctx.params, UINT64_MAX));
  // The sum stops at UINT64_MAX: without a limit, an offset of 10 would otherwise wrap to 9.
  const uint64_t end = begin + std::min(count, UINT64_MAX - begin);

  // The bound counts the skipped rows too, as the child has to deliver them first.
  InputReader input = co_await InputReader::of_child(ctx, {.bound = end});
  const Projector projector(std::nullopt, targetlist, ctx.params);
  uint64_t seen = 0;
  while (auto data = CO_TRY(co_await input.next())) {
    DataBlock block = std::move(data->block);
    const uint64_t first_row = std::exchange(seen, seen + block.num_rows());
    if (seen > begin) {
      // With offset 5, limit 10 and blocks of 8 rows, the first block keeps rows 5 to 7 and the
      // second rows 0 to 6. The differences cannot wrap, as the loop ends once `seen` reaches
      // `end`.
      const uint64_t lower = std::max(first_row, begin) - first_row;
      const uint64_t upper = std::min(seen, end) - first_row;
      if (upper - lower < block.num_rows()) block = block.slice(lower, upper - lower);
      // Projecting after the cut spares `targetlist` the dropped rows.
      block = CO_TRY(projector.apply(std::move(block)));
      CO_TRY(co_await ctx.output.instrumented_send(std::move(block)));
    }
    if (seen >= end) break;
  }
  co_return {};
}

}  // namespace engine::plan::limit
