#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/plan/sort/block_mgr.h"

/// Merging spilled runs in pairs, phase after phase. Whatever can fail here blocks, and so belongs on the
/// blocking pool.
namespace engine::plan::sort {

/// A sorted run: stored blocks, in order.
struct SBlocks {
  struct Block {
    SBlkLocation location;
    /// The rows of this block and of all before it.
    size_t end_row = 0;
  };
  std::vector<Block> blocks;

  size_t rows() const { return blocks.empty() ? 0 : blocks.back().end_row; }
  void append(const SBlocks& next);
};

/// What the node and the workers of one external sort share. Worker i writes to partition i alone.
struct SortState {
  SortState(SortLayout sort, size_t partitions)
      : layout(std::move(sort)),
        blkmgrs{BlockMgr(layout, partitions), BlockMgr(layout, partitions)},
        results(partitions) {}

  /// A phase reads its own manager, and writes that of the next.
  BlockMgr& get_blkmgr(size_t phase) { return blkmgrs[phase % 2]; }

  const SortLayout layout;
  std::array<BlockMgr, 2> blkmgrs;
  /// The run of each sort worker, in the manager of phase 0. It is empty if the worker got no rows.
  std::vector<SBlocks> results;
};

/// What one worker needs to write runs.
struct RunWriter {
  size_t partition = 0;
  /// Asked before every block.
  std::function<Result<void>()> check_cancelled;
  std::string buffer;

  /// Stores the block as the next of `run`.
  Result<void> append(const SortedBlock& sorted, BlockMgr& blkmgr, SBlocks& run);
};

/// A share of the work on one pair of runs: rows of both that come next to each other in their merge.
struct MergePartition {
  struct Rows {
    size_t pos = 0;
    size_t end = 0;
  };
  size_t pair = 0;
  Rows left;
  Rows right;
};

/// What a phase has written. Each entry has one writer.
struct MergeResult {
  /// One for each partition.
  std::vector<SBlocks> entries;
  SBlocks residual;

  /// The runs of the next phase: one for each pair, then the residual.
  std::vector<SBlocks> finalize(std::span<const MergePartition> partitions) const;
};

/// One phase: it pairs the runs from the last backwards, which may leave the first over. Any number of
/// workers may merge its partitions at once.
class MergeState {
 public:
  static constexpr size_t WHOLE_PAIRS = SIZE_MAX;

  MergeState(std::shared_ptr<SortState> state, size_t phase, std::vector<SBlocks> runs);

  /// The rows of a partition that give each of `workers` about one, unless they would be too few to pay.
  size_t target_rows(size_t workers) const;
  /// Cuts the pairs into partitions of `target_rows`, in order. None begins behind the limit.
  Result<std::vector<MergePartition>> get_partitions(size_t target_rows) const;

  /// Writes the partition's rows, as far as the block that reaches the limit.
  Result<SBlocks> merge_partition(MergePartition partition, RunWriter& writer) const;
  /// Copies the run that is left over, if any, to the next phase's manager.
  Result<void> add_residual_sblks(MergeResult& result, RunWriter& writer) const;

 private:
  struct Pair {
    SBlocks left;
    SBlocks right;
  };

  void construct_merge_pairs(std::vector<SBlocks> runs);

  std::shared_ptr<SortState> state_;
  const SortLayout& layout_;
  const BlockMgr& source_;
  BlockMgr& destination_;
  std::vector<Pair> pairs_;
  SBlocks leftover_;
};

}  // namespace engine::plan::sort
