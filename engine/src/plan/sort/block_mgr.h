#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/src/plan/sort/layout.h"
#include "engine/src/plan/utils/spill_file.h"

namespace engine::plan::sort {

/// Where a stored block lies.
struct SBlkLocation {
  size_t partition = 0;
  SpillFile::Extent extent;
};

/// Stores sorted blocks, each as its binary form followed by its keys. Every partition has a spill file of
/// its own, "<number>.sort", from its first block on.
///
/// Partitions are independent. One thread at a time may change a partition, and while none does any number
/// may read it. `add` and `get` block, and build their records in a `buffer` that the caller reuses.
class BlockMgr {
 public:
  BlockMgr(const SortLayout& layout, size_t partitions)
      : schema_(layout.schema), entry_size_(layout.entry_size), files_(partitions) {}

  Result<SBlkLocation> add(size_t partition, const SortedBlock& sorted, std::string& buffer);
  Result<SortedBlock> get(SBlkLocation location, std::string& buffer) const;

  /// Forgets a partition's blocks, so that new ones take their room.
  void reset(size_t partition);
  /// Exchanges a partition's blocks for those of the same partition of `other`. Their locations stay good.
  void swap(size_t partition, BlockMgr& other) { files_[partition].swap(other.files_[partition]); }

 private:
  Result<SortedBlock> deserialize(std::string_view record) const;

  BlockMeta schema_;
  size_t entry_size_;
  std::vector<std::shared_ptr<SpillFile>> files_;
};

}  // namespace engine::plan::sort
