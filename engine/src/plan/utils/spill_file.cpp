/*
 * Keeps records in an unnamed temporary file that is addressed by offset. Appending reserves a
 * range by advancing an atomic end and then writes into it; reading takes the range that append
 * returned. Both use positioned calls, which leave the descriptor's file position alone, and share
 * one loop that finishes partial transfers.
 */
#include "engine/src/plan/utils/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/src/data_dir.h"

namespace engine::plan {
namespace {

Failure system_failure() { return fail("{}", std::generic_category().message(errno)); }

/// Repeats `transfer(done)`, a positioned read or write, until it has moved `size` bytes.
template <class Transfer>
Result<void> transfer_all(size_t size, std::string_view if_stuck, Transfer transfer) {
  for (size_t done = 0; done < size;) {
    const ssize_t moved = transfer(done);
    // A read gives 0 at the end of the file. Without this check the loop would never end.
    if (moved == 0) return fail("{}", if_stuck);
    if (moved > 0) {
      done += moved;
    } else if (errno != EINTR) {
      return system_failure();
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<SpillFile>> SpillFile::create(std::string_view prefix, std::atomic<uint64_t>& sequence,
                                                     std::string_view suffix) {
  while (true) {
    const std::string path = fmt::format("{}/{}{}{}", engine_datadir(), prefix, sequence++, suffix);
    // O_EXCL refuses a name that exists, and the loop then tries the next number.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return system_failure();
    }
    // The object owns the descriptor before the unlink, so it is closed if that fails.
    auto file = std::make_shared<SpillFile>(descriptor);
    if (::unlink(path.c_str()) != 0) return system_failure();
    return file;
  }
}

SpillFile::~SpillFile() { ::close(descriptor_); }

Result<SpillFile::Extent> SpillFile::append(std::string_view record) {
  // Concurrent appends get separate ranges: from an end of 100, records of 30 and 20 bytes may get
  // offsets 100 and 130. A failed write leaves its range unused.
  const Extent extent{.offset = end_.fetch_add(record.size()), .len = record.size()};
  TRY(transfer_all(extent.len, "failed to write whole buffer", [&](size_t done) {
    return ::pwrite(descriptor_, &record[done], extent.len - done, static_cast<off_t>(extent.offset + done));
  }));
  return extent;
}

Result<void> SpillFile::read(Extent extent, std::string& record) const {
  record.resize_and_overwrite(extent.len, [&](char*, size_t) { return extent.len; });
  return transfer_all(extent.len, "failed to fill whole buffer", [&](size_t done) {
    return ::pread(descriptor_, &record[done], extent.len - done, static_cast<off_t>(extent.offset + done));
  });
}

}  // namespace engine::plan
