/*
 * Enumerates the key ranges of an index scan and feeds them to a cursor one at a time.
 * `RangeReader` takes a range from `ScanRanges`, bounds the cursor to it and reads blocks until
 * one comes back empty, then takes the next.
 */
#include "engine/src/plan/indexscan/scan_ranges.h"

namespace engine::plan::indexscan {

void ScanRanges::reset() {
  // The value lists keep their old contents; a count of 0 merely puts them out of use.
  fixed_count_ = 0;
  ended_ = false;
  for (Tail* tail : {&start_, &end_}) {
    tail->keys.clear();
    tail->closed = false;
  }
}

void ScanRanges::fix_column() {
  fixed_.at(fixed_count_++).position = 0;
  // With values 5 and no tail, both keys are 5, and an open end would shut out the very rows
  // wanted.
  start_.closed = end_.closed = true;
}

std::optional<OneScanRange> ScanRanges::next() {
  if (ended_) return std::nullopt;
  const OneScanRange range{current_keys(start_, start_keys_), current_keys(end_, end_keys_), start_.closed,
                           end_.closed};
  // The keys already sit in the buffers, so moving on leaves `range` intact.
  advance();
  return range;
}

KeyValues ScanRanges::current_keys(const Tail& tail, KeyBuffer& buffer) const {
  buffer.clear();
  for (const FixedColumn& column : std::span(fixed_).first(fixed_count_))
    buffer.push_back(column.values[column.position].value());
  for (const Constant& key : tail.keys) buffer.push_back(key.value());
  return buffer;
}

void ScanRanges::advance() {
  // Counts like an odometer: lists {1,2} and {7,8} give (1,7), (2,7), (1,8), (2,8). Without fixed
  // columns the single range ends at once.
  for (FixedColumn& column : std::span(fixed_).first(fixed_count_)) {
    if (++column.position < column.values.size()) return;
    column.position = 0;
  }
  ended_ = true;
}

void set_scan_range(IndexCursor& cursor, const OneScanRange& range) {
  cursor.reset_position();
  if (!range.start.empty()) cursor.move_to(range.start, range.start_closed);
  if (!range.end.empty()) cursor.set_end_quals(range.end, range.end_closed);
}

Result<uint64_t> RangeReader::read(std::span<MutableColumn> builders, uint64_t max_rows) {
  constexpr size_t EMPTY_RANGES_PER_POLL = 4096;
  for (size_t attempt = 1;; ++attempt) {
    if (!in_range_) {
      const std::optional<OneScanRange> range = ranges_.next();
      if (!range) return 0;
      set_scan_range(cursor_, *range);
    }
    const uint64_t rows = TRY(cursor_.read_block(builders, max_rows));
    // Kept between calls, so a later read goes on within the same range.
    in_range_ = rows > 0;
    if (in_range_) return rows;
    if (attempt % EMPTY_RANGES_PER_POLL == 0) TRY(ctx_.check_cancelled());
  }
}

}  // namespace engine::plan::indexscan
