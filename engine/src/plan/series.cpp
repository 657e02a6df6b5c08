/*
 * Generates a range of integers block by block, sending each block before it builds the next. An
 * empty or reversed range sends nothing.
 */
#include "engine/src/plan/series.h"

#include <algorithm>
#include <numeric>

#include "engine/src/column/builder.h"

namespace engine::plan::series {

Async<Result<void>> Series::execute(PlanExecuteContext& ctx) const {
  constexpr int64_t BLOCK_ROWS = 4096;
  // Counting in 64 bits keeps the step past `to` from overflowing near the top of INT4.
  for (int64_t next = from; next < to; next += BLOCK_ROWS) {
    // From 0 to 5000, the blocks have 4096 and 904 rows.
    const auto rows = static_cast<int32_t>(std::min(BLOCK_ROWS, to - next));
    const Result<void> sent =
        co_await ctx.output.instrumented_send(make_block(static_cast<int32_t>(next), rows));
    // A consumer that has gone wants no more: the series ends as if complete.
    if (!sent) co_return ctx.output.sender().is_closed() ? Result<void>() : sent;
  }
  co_return {};
}

DataBlock Series::make_block(int32_t first, int32_t rows) const {
  column::PrimitiveBuilder<int32_t> builder;
  const std::span<int32_t> values(builder.extend(rows), rows);
  std::iota(values.begin(), values.end(), first);
  if (transform) {
    for (int32_t& value : values) value = (*transform)->transform(value);
  }
  return DataBlock::from_columns({Column(ColumnType::INT4, builder.finish())});
}

}  // namespace engine::plan::series
