/*
 * Turns sorted blocks into records in a spill file per partition, and back. A record is the
 * block's binary form with the raw keys right behind it; on reading, the block's own reader finds
 * where it ends and the rest is taken as keys. The location that add returns is what get needs
 * later.
 */
#include "engine/src/plan/sort/block_mgr.h"

#include "engine/src/column/column_io.h"

namespace engine::plan::sort {

Result<SBlkLocation> BlockMgr::add(size_t partition, const SortedBlock& sorted, std::string& buffer) {
  static std::atomic<uint64_t> fileno;
  std::shared_ptr<SpillFile>& file = files_[partition];
  if (!file) file = TRY(SpillFile::create("", fileno, ".sort"));

  buffer.clear();
  column::StringSink sink(buffer);
  TRY(sorted.block.generic_write(sink));
  buffer.append(sorted.keys.data(), sorted.keys.size());
  return SBlkLocation{partition, TRY(file->append(buffer))};
}

Result<SortedBlock> BlockMgr::get(SBlkLocation location, std::string& buffer) const {
  TRY(files_[location.partition]->read(location.extent, buffer));
  return deserialize(buffer);
}

Result<SortedBlock> BlockMgr::deserialize(std::string_view record) const {
  column::StringSource source(record);
  DataBlock block = DataBlock::new_empty(schema_);
  if (!TRY(block.generic_read(source))) return fail("a sorted block's record is empty");
  // The record stores no key length, so the row count must account for the rest: 3 rows with an
  // entry size of 5 leave 15 bytes.
  if (source.remaining() != block.num_rows() * entry_size_)
    return fail("a sorted block of {} rows has {} key bytes", block.num_rows(), source.remaining());
  column::MutableBuffer<char> keys;
  keys.append(source.rest().data(), source.remaining());
  return SortedBlock{std::move(keys), std::move(block)};
}

void BlockMgr::reset(size_t partition) {
  if (files_[partition]) files_[partition]->reset();
}

}  // namespace engine::plan::sort
