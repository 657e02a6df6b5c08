#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/src/plan/scan.h"
#include "engine/src/scalar/constant.h"

namespace engine::plan::indexscan {

/// A stretch of an index, in its own order. A side without keys is unbounded.
struct OneScanRange {
  KeyValues start;
  KeyValues end;
  bool start_closed = false;
  bool end_closed = false;
};

/// The ranges of one scan: one for each way to give the index's first columns one of their values, all with
/// the same bounds on the columns that follow. They are made one at a time, as a few IN-lists multiply to
/// millions, and the first column varies fastest. Refilling one reuses its memory.
class ScanRanges {
 public:
  /// One end of every range, behind the columns that have values.
  struct Tail {
    std::vector<Constant> keys;
    bool closed = false;
  };

  explicit ScanRanges(KeyShape shape = {}) : shape_(shape) {}

  const KeyShape& shape() const { return shape_; }

  /// Starts again, as it began: with one range, the whole index.
  void reset();
  /// Leaves no range.
  void clear() { ended_ = true; }

  /// Where to collect the values of the next column. Once it holds at least one, `fix_column` adopts them.
  std::vector<Constant>& next_column() { return fixed_.at(fixed_count_).values; }
  void fix_column();
  Tail& start() { return start_; }
  Tail& end() { return end_; }

  /// Nothing after the last. A range borrows from this object until the next call.
  std::optional<OneScanRange> next();

 private:
  struct FixedColumn {
    std::vector<Constant> values;
    size_t position = 0;
  };
  using KeyBuffer = std::vector<std::optional<Value>>;

  KeyValues current_keys(const Tail& tail, KeyBuffer& buffer) const;
  void advance();

  KeyShape shape_;
  std::array<FixedColumn, MAX_KEY_PARTS> fixed_;
  size_t fixed_count_ = 0;
  Tail start_;
  Tail end_;
  bool ended_ = false;
  KeyBuffer start_keys_;
  KeyBuffer end_keys_;
};

/// Bounds the cursor to the range.
void set_scan_range(IndexCursor& cursor, const OneScanRange& range);

/// Reads ranges one after the other, on the calling thread. It borrows all that it is given.
class RangeReader {
 public:
  RangeReader(const PlanExecuteContext& ctx, IndexCursor& cursor, ScanRanges& ranges)
      : ctx_(ctx), cursor_(cursor), ranges_(ranges) {}

  /// Appends up to `max_rows` rows of one range, and returns 0 only after the last. A long run of empty
  /// ranges ends with `TaskCancel` if the session is cancelled.
  Result<uint64_t> read(std::span<MutableColumn> builders, uint64_t max_rows);

 private:
  const PlanExecuteContext& ctx_;
  IndexCursor& cursor_;
  ScanRanges& ranges_;
  bool in_range_ = false;
};

}  // namespace engine::plan::indexscan
