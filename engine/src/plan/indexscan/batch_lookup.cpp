#include "engine/src/plan/indexscan/batch_lookup.h"

#include <algorithm>

#include "engine/src/plan/indexscan/scan_ranges.h"
#include "engine/src/plan/nestloop/result_tool.h"

namespace engine::plan::indexscan {
namespace {

using nestloop::OuterIndex;

/// A nest parameter's value for each inner row. A value of another type than the declared one is a panic.
Column build_nest_param_column(ColumnType type, const Column& values, const OuterIndex& outer_index) {
  if (values.atttype() == type) return values.permute(outer_index);
  MutableColumn builder(type);
  for (const RowId row : outer_index) builder.push(values.value_at(row));
  return std::move(builder).into_column();
}

std::vector<ColumnType> result_types(const IndexScan& scan) {
  if (!scan.targetlist) return scan.read_types();
  std::vector<ColumnType> types;
  for (const Expr& target : *scan.targetlist) types.push_back(target->typ());
  return types;
}

/// The join of one batch.
class BatchLookup {
 public:
  BatchLookup(const IndexScan& scan, IndexCursor& cursor, const NLJoinBatch& batch, PlanExecuteContext& ctx,
              std::vector<NestParamColumn> nest_values, TaskParams params)
      : scan_(scan),
        cursor_(cursor),
        join_(*batch.info),
        outer_(*batch.outer),
        ctx_(ctx),
        nest_values_(std::move(nest_values)),
        params_(std::move(params)),
        key_state_(params_.exec_state(SlotDummy{})),
        ranges_(cursor.idx_key_shape()),
        builders_(column::make_builders(scan.read_types())),
        tool_(ctx, join_, result_types(scan)) {}

  /// Reads the inner rows of many outer rows into one block, so that all conditions run over long columns.
  Async<Result<void>> execute_batch_normal_join() {
    outer_unmatched_.assign(outer_.num_rows(), true);
    for (size_t row = 0; row < outer_.num_rows(); ++row) {
      RangeReader reader = CO_TRY(look_up(row));
      while (const uint64_t rows = CO_TRY(reader.read(builders_, IndexScan::READ_ROWS))) {
        outer_index_.insert(outer_index_.end(), rows, row);
        if (outer_index_.size() <= IndexScan::READ_ROWS) continue;
        CO_TRY(ctx_.check_cancelled());
        CO_TRY(co_await join_rows_read());
      }
    }
    if (!outer_index_.empty()) CO_TRY(co_await join_rows_read());
    if (join_.jointype == JoinType::LEFT_JOIN) CO_TRY(co_await tool_.cache_alone(unmatched_rows()));
    co_return co_await tool_.flush();
  }

  /// Reads for each outer row only as far as its first match.
  Async<Result<void>> batch_semianti() {
    const Projector projector(scan_.quals, scan_.targetlist, ctx_.params);
    const bool any_row_matches = !scan_.quals && !join_.join_clauses;
    const uint64_t step =
        any_row_matches ? 1 : std::clamp<uint64_t>(join_.semianti_batch_size, 1, IndexScan::READ_ROWS);
    for (size_t row = 0; row < outer_.num_rows(); ++row) {
      CO_TRY(ctx_.check_cancelled());
      RangeReader reader = CO_TRY(look_up(row));
      tool_.matched = false;
      while (!tool_.matched && CO_TRY(reader.read(builders_, step)) > 0) {
        const DataBlock inner = CO_TRY(projector.apply(take_rows_read(), params_));
        CO_TRY(tool_.check_any(outer_, row, inner));
      }
      CO_TRY(co_await tool_.finish_inner_scan(outer_, row));
    }
    co_return co_await tool_.flush();
  }

 private:
  /// Sets the parameters to the values of an outer row, and aims at its ranges.
  Result<RangeReader> look_up(size_t row) {
    bind_nest_params(nest_values_, row, params_);
    key_state_.scope.reset();
    TRY(scan_.eval_ranges(key_state_, ranges_));
    return RangeReader(ctx_, cursor_, ranges_);
  }

  DataBlock take_rows_read() { return DataBlock::from_columns(column::finish_columns(builders_)); }

  Async<Result<void>> join_rows_read() {
    DataBlock inner = CO_TRY(batch_project(take_rows_read()));
    if (inner.num_rows() > 0) {
      CO_TRY(co_await tool_.check_and_cache(outer_.permute(outer_index_), std::move(inner), &outer_index_));
      for (const RowId row : outer_index_) outer_unmatched_[row] = false;
    }
    outer_index_.clear();
    co_return {};
  }

  /// Applies the scan's `quals` and `targetlist`, and drops the rejected rows from `outer_index_` too.
  Result<DataBlock> batch_project(DataBlock block) {
    if (scan_.quals && block.num_rows() > 0) {
      bind_nest_columns();
      const column::Selection passed(
          TRY((*scan_.quals)->vectorized_eval(params_.exec_state(SlotColumns{block}))));
      nestloop::shrink_outer_index(outer_index_, passed);
      for (Column& column : block.columns) column = passed.apply(column);
    }
    if (!scan_.targetlist || block.num_rows() == 0) return block;
    bind_nest_columns();
    return Projector(std::nullopt, scan_.targetlist, params_).apply(std::move(block));
  }

  /// Sets each nest parameter to a column that runs beside the inner rows. The ranges have their own values,
  /// so this may happen in the middle of one.
  void bind_nest_columns() {
    for (const auto& [id, values] : nest_values_)
      params_.exec_params[id] =
          build_nest_param_column(join_.nest_params->at(id)->typ(), values, outer_index_);
  }

  DataBlock unmatched_rows() const {
    OuterIndex rows;
    for (size_t row = 0; row < outer_unmatched_.size(); ++row) {
      if (outer_unmatched_[row]) rows.push_back(row);
    }
    return outer_.permute(rows);
  }

  const IndexScan& scan_;
  IndexCursor& cursor_;
  const NLJoinInfo& join_;
  const DataBlock& outer_;
  PlanExecuteContext& ctx_;

  const std::vector<NestParamColumn> nest_values_;
  /// The execution's parameters, and the nest parameters as they were last bound.
  TaskParams params_;
  const ScalarExecState key_state_;
  ScanRanges ranges_;

  /// The inner rows read and not yet joined, and the outer row of each.
  MutableColumns builders_;
  OuterIndex outer_index_;
  /// By outer row.
  std::vector<bool> outer_unmatched_;
  nestloop::NlJoinResultTool tool_;
};

}  // namespace

Async<Result<void>> join_batch(const IndexScan& scan, IndexCursor& cursor, const NLJoinBatch& batch,
                               PlanExecuteContext& ctx) {
  std::vector<NestParamColumn> nest_values = CO_TRY(batch.eval_nest_params(ctx.params, ctx.task));
  TaskParams params = CO_TRY(batch.info->with_nest_entries(ctx.params));
  BatchLookup lookup(scan, cursor, batch, ctx, std::move(nest_values), std::move(params));
  co_return co_await (batch.info->is_semi_or_anti() ? lookup.batch_semianti()
                                                    : lookup.execute_batch_normal_join());
}

}  // namespace engine::plan::indexscan
