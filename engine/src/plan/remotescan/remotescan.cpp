#include "engine/src/plan/remotescan/remotescan.h"

#include "engine/src/async/scheduler.h"
#include "engine/src/column/mutable_column.h"
#include "engine/src/log.h"
#include "engine/src/plan/remotescan/pool.h"
#include "engine/src/plan/utils/projector.h"
#include "engine/src/wire/text.h"

namespace engine::plan::remotescan {
namespace {

constexpr size_t BATCH_ROWS = 4096;

/// Peers expect a bad URL and a failure to connect as panics.
template <class T>
Result<T> or_panic(Result<T> result, std::string_view what) {
  if (const auto* error = result ? nullptr : result.error().template as<Error::InternalErr>())
    panic("{}: {}", what, error->detail);
  return result;
}

Result<std::vector<MysqlValue>> eval_params(const Exprs& exprs, const TaskParams& params, Scope& scope) {
  const ScalarExecState state = params.exec_state(SlotDummy{});
  std::vector<MysqlValue> values;
  for (const Expr& expr : exprs) {
    const std::optional<MatValue> value = TRY(expr->eval(state));
    values.push_back(to_mysql_value(value.transform(&MatValue::as_value), scope));
  }
  return values;
}

Column null_column(ColumnType type, size_t rows) {
  MutableColumn nulls(type);
  nulls.push_null(rows);
  return std::move(nulls).into_column();
}

/// Sends what the projector leaves of a block, even if that is no row. False if the receiver has gone.
Result<bool> send_result(InstrumentedSender& output, const Projector& projector, DataBlock block) {
  return output.instrumented_blocking_send(TRY(projector.apply(std::move(block))));
}

/// The same for rows as the client delivers them from `peer`.
Result<bool> send(InstrumentedSender& output, const Projector& projector, const RowBatch& batch,
                  std::span<const ColumnType> types, std::string_view peer) {
  Columns columns;
  for (size_t i = 0; i < types.size(); ++i) {
    columns.push_back(i < batch.columns.size()
                          ? TRY(column_from_mysql_values(batch.columns[i], types[i], peer))
                          : null_column(types[i], batch.rows));
  }
  return send_result(output, projector, DataBlock::from_columns(std::move(columns)));
}

}  // namespace

Async<Result<void>> RemoteScan::execute(PlanExecuteContext& ctx) const {
  LOG_DEBUG("engine::plan::scan", R"(execute query: "{}" on "{}")", query,
            wire::mask_passwords(database_url));
  // All of it runs on one thread that may block, so that a destructor can end the transaction on every exit.
  co_return co_await async::blocking([&] { return scan(ctx); });
}

Result<void> RemoteScan::scan(PlanExecuteContext& ctx) const {
  InstrumentedSender& output = ctx.output;
  const Interruption interruption([&] { return !ctx.check_cancelled() || output.sender().is_closed(); });

  Pool& pool = *TRY(or_panic(Pool::of(database_url), "cannot create a connection pool"));
  const Conn conn(pool, TRY(or_panic(pool.take(), "cannot connect to the remote server")));
  TRY(conn->run("set enable_sliced_cursors = true"));
  TRY(conn->run(fmt::format("start transaction read only from session {}", snapshot)));

  Scope param_bytes;
  TRY(conn->execute(query, TRY(eval_params(query_params, ctx.params, param_bytes))));

  const Projector projector(quals, targetlist, ctx.params);
  const std::string peer = wire::mask_passwords(database_url);
  RowBatch batch;
  while (true) {
    TRY(conn->fetch(BATCH_ROWS, batch));
    if (batch.rows == 0) return {};
    TRY(ctx.check_cancelled());
    if (!TRY(send(output, projector, batch, result_type, peer))) return {};
  }
}

}  // namespace engine::plan::remotescan
