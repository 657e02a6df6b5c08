/*
 * Serves the engine's sequential scans from a cursor that the shim opens in the host. Opening
 * turns both names into C strings, retries while the table is locked, and hands the resulting
 * handle to an owner that closes it. Setting the output columns records their positions among the
 * cursor's own names, and the stream then reads whatever was recorded, so the columns are set
 * first.
 */
#include "mysql-plugin/src/seqscan_cursor.h"

#include "engine/src/log.h"
#include "mysql-plugin/src/parallel_load.h"
#include "mysql-plugin/src/utils.h"

namespace quillet_sn {

using namespace cshim;
using namespace engine;
using plan::seqscan::SeqScanCursor;

namespace {

constexpr std::string_view SEQSCAN_LOG = "quillet_sn::seqscan_cursor";

class InnodbSeqscanCursor final : public SeqScanCursor {
 public:
  // The handle is declared before the names, so it is already initialised when they are read
  // through it.
  explicit InnodbSeqscanCursor(CursorHandle handle)
      : handle_(std::move(handle)),
        output_names_(
            names_of(handle_.get(), seqscan_cursor_output_col_num, seqscan_cursor_output_col_names)) {}
  ~InnodbSeqscanCursor() override { LOG_INFO(SEQSCAN_LOG, "drop seqscan cursor"); }

  Result<void> set_output_cols(const plan::ReadFields& cols) override {
    // Starting from an empty list lets a later call replace the earlier selection. An unknown name
    // returns before the shim's read set is touched.
    output_.clear();
    for (const auto& [name, type] : cols) {
      const uint32_t field_idx = TRY(find_output_column(output_names_, name));
      output_.push_back({field_idx, type});
    }
    seqscan_cursor_set_readset(handle_.get(), output_.size(), read_set_of(output_).data());
    return {};
  }

  Async<void> read_stream(uint64_t parallelism, plan::ScanSender sender) override {
    return load_in_parallel(handle_, seqscan_cursor_advance_parallel, output_, parallelism,
                            std::move(sender));
  }

 private:
  CursorHandle handle_;
  std::vector<std::string> output_names_;
  OutputColumns output_;
};

}  // namespace

Async<Result<std::unique_ptr<SeqScanCursor>>> open_innodb_seqscan_cursor(std::shared_ptr<Session> session,
                                                                         std::string schema,
                                                                         std::string table,
                                                                         uint32_t snapshot_donor) {
  LOG_INFO(SEQSCAN_LOG, "open seqscan cursor: {}.{}", schema, table);
  // Both pointers borrow from by-value parameters, which live in the coroutine's frame and so
  // outlast the suspension and every retry.
  const char* db_name = CO_TRY(to_cstring(schema));
  const char* table_name = CO_TRY(to_cstring(table));
  const OpenAttempt opened =
      co_await open_with_retries(*session, [=](int timeout, unsigned* error, char* message) {
        return open_seqscan_cursor(db_name, table_name, snapshot_donor, timeout, error, message);
      });
  // A handle of 0 means that even the last attempt failed, and the error and text are those of
  // that attempt.
  if (opened.handle == 0) {
    co_return fail("failed to open cursor of table {}, errno: {}, message: {}", table, opened.error,
                   opened.text());
  }
  co_return std::make_unique<InnodbSeqscanCursor>(CursorHandle(opened.handle, close_seqscan_cursor));
}

}  // namespace quillet_sn
