#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/src/error.h"

namespace engine::plan {

/// A scratch file of records in the data directory. Only its owner can have opened it, and its name is gone
/// at once, so nothing is left of it once it is dropped or the process dies.
///
/// Any number of threads may append and read at once, and a record can be read as soon as its `append` has
/// returned. Calls that can fail block, so they belong on the blocking pool, and their error is an
/// `InternalErr` with the system's text:
///
///     const auto place = CO_TRY(co_await async::blocking([&] { return file->append(record); }));
class SpillFile {
 public:
  /// Where a record lies.
  struct Extent {
    uint64_t offset = 0;
    uint64_t len = 0;
  };

  /// Its name is `prefix`, the next number of `sequence` that nobody else has taken, and `suffix`.
  static Result<std::shared_ptr<SpillFile>> create(std::string_view prefix, std::atomic<uint64_t>& sequence,
                                                   std::string_view suffix = {});

  /// Takes over an open file.
  explicit SpillFile(int descriptor) : descriptor_(descriptor) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  /// Writes a record behind all earlier ones.
  Result<Extent> append(std::string_view record);
  /// Replaces the contents of `record`, which may be reused from call to call.
  Result<void> read(Extent extent, std::string& record) const;

  /// Forgets all records: the next one overwrites the first. No other call may be in progress.
  void reset() { end_ = 0; }

 private:
  const int descriptor_;
  std::atomic<uint64_t> end_ = 0;
};

}  // namespace engine::plan
