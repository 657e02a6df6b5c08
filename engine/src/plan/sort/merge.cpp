/*
 * Merges sorted runs in pairs, reading from one phase's block manager and writing to the next
 * one's. Each pair is first cut into partitions by a binary search for how many rows the left run
 * gives to a prefix of the merge, so that partitions can be merged independently and their outputs
 * joined in order. Cursors load blocks on demand, a batch interleaves the rows, and a writer
 * stores full blocks. Cutting and merging must break ties the same way, or rows would be lost or
 * doubled at the seams.
 */
#include "engine/src/plan/sort/merge.h"

#include <algorithm>

#include "engine/src/plan/sort/merge_batch.h"

namespace engine::plan::sort {
namespace {

/// Reads a run at any row. It holds one block: the last that it was asked for.
class RunCursor {
 public:
  RunCursor(const BlockMgr& blkmgr, const SBlocks& run, std::string& buffer)
      : blkmgr_(blkmgr), run_(run), buffer_(buffer) {}

  size_t rows() const { return run_.rows(); }

  /// The rows from `pos` up to `end`, or as many as lie in one block.
  Result<Chunk> chunk_at(size_t pos, size_t end) {
    // Nothing is held at first, so a size of 0 makes the first request load a block.
    if (pos < first_row_ || pos >= first_row_ + held_.size()) TRY(load_block_of(pos));
    return Chunk{held_.block, pos - first_row_, std::min(end - first_row_, held_.end)};
  }

  /// Once `chunk` is empty, moves the next of `unread` into it.
  Result<void> refill(Chunk& chunk, MergePartition::Rows& unread) {
    if (!chunk.empty() || unread.pos == unread.end) return {};
    chunk = TRY(chunk_at(unread.pos, unread.end));
    unread.pos += chunk.size();
    return {};
  }

 private:
  Result<void> load_block_of(size_t row) {
    const auto& blocks = run_.blocks;
    // The end rows ascend, so this finds the first block that ends behind the row. With blocks
    // ending at 4096 and 8192, row 4096 lies in the second.
    const auto found = std::partition_point(
        blocks.begin(), blocks.end(), [=](const SBlocks::Block& block) { return block.end_row <= row; });
    if (found == blocks.end()) panic("row {} of a run of {}", row, rows());
    held_ = Chunk::whole(TRY(blkmgr_.get(found->location, buffer_)));
    first_row_ = found == blocks.begin() ? 0 : found[-1].end_row;
    if (first_row_ + held_.size() != found->end_row) return fail("a sorted block has changed its length");
    return {};
  }

  const BlockMgr& blkmgr_;
  const SBlocks& run_;
  std::string& buffer_;
  Chunk held_;
  size_t first_row_ = 0;
};

Result<int> compare_using_idx(const SortLayout& layout, RunCursor& left, RunCursor& right, size_t left_row,
                              size_t right_row) {
  const Chunk a = TRY(left.chunk_at(left_row, left_row + 1));
  const Chunk b = TRY(right.chunk_at(right_row, right_row + 1));
  return layout.compare_tuple(*a.block, *b.block, a.start, b.start);
}

/// How many of the first `diagonal` rows of a merge come from the left run: from `low` to `high` of them do.
Result<size_t> left_rows_before(const SortLayout& layout, RunCursor& left, RunCursor& right, size_t diagonal,
                                size_t low, size_t high) {
  while (low < high) {
    // Rounding up keeps count above low, so the range shrinks each time. If the left run's row
    // count - 1 sorts before the right run's row diagonal - count, at least count rows come from
    // the left. Merging 1, 4, 6 with 2, 3, 5 at diagonal 3: count 2 compares 4 with 3 and lowers
    // high to 1, then count 1 compares 1 with 5 and raises low to 1, as the first three rows 1, 2,
    // 3 confirm.
    const size_t count = high - (high - low) / 2;
    if (TRY(compare_using_idx(layout, left, right, count - 1, diagonal - count)) < 0) {
      low = count;
    } else {
      high = count - 1;
    }
  }
  return low;
}

}  // namespace

void SBlocks::append(const SBlocks& next) {
  const size_t before = rows();
  // End rows are relative to their own run and must be shifted: behind 10 rows, blocks ending at 4
  // and 9 end at 14 and 19.
  for (const Block& block : next.blocks) blocks.push_back({block.location, before + block.end_row});
}

Result<void> RunWriter::append(const SortedBlock& sorted, BlockMgr& blkmgr, SBlocks& run) {
  TRY(check_cancelled());
  const SBlkLocation location = TRY(blkmgr.add(partition, sorted, buffer));
  run.blocks.push_back({location, run.rows() + sorted.block.num_rows()});
  return {};
}

MergeState::MergeState(std::shared_ptr<SortState> state, size_t phase, std::vector<SBlocks> runs)
    : state_(std::move(state)),
      layout_(state_->layout),
      source_(state_->get_blkmgr(phase)),
      destination_(state_->get_blkmgr(phase + 1)) {
  construct_merge_pairs(std::move(runs));
}

void MergeState::construct_merge_pairs(std::vector<SBlocks> runs) {
  // Five runs give the pairs (4, 3) and (2, 1), and leave run 0 over.
  for (size_t count = runs.size(); count >= 2; count -= 2)
    pairs_.push_back({std::move(runs[count - 1]), std::move(runs[count - 2])});
  if (runs.size() % 2 == 1) leftover_ = std::move(runs.front());
}

size_t MergeState::target_rows(size_t workers) const {
  // The first pair's left run stands for all runs. This needs at least one pair, hence two runs or
  // more.
  return std::max(5 * BATCH_ROWS, pairs_.size() * pairs_.front().left.rows() * 2 / workers);
}

Result<std::vector<MergePartition>> MergeState::get_partitions(size_t target_rows) const {
  std::vector<MergePartition> partitions;
  std::string buffer;
  for (size_t pair = 0; pair < pairs_.size(); ++pair) {
    RunCursor left(source_, pairs_[pair].left, buffer);
    RunCursor right(source_, pairs_[pair].right, buffer);
    const size_t total = left.rows() + right.rows();
    for (size_t left_pos = 0, done = 0; done < std::min(total, layout_.limit);) {
      const size_t step = std::min(target_rows, total - done);
      const size_t diagonal = done + step;
      // The left run must supply what the right one is too short for, and cannot give back rows
      // that earlier partitions took. The inner min keeps the subtraction from wrapping below
      // zero.
      const size_t low = std::max(left_pos, diagonal - std::min(diagonal, right.rows()));
      const size_t high = std::min(left.rows(), left_pos + step);
      const size_t left_end = TRY(left_rows_before(layout_, left, right, diagonal, low, high));
      partitions.push_back({pair, {left_pos, left_end}, {done - left_pos, diagonal - left_end}});
      left_pos = left_end;
      done = diagonal;
    }
  }
  return partitions;
}

Result<SBlocks> MergeState::merge_partition(MergePartition partition, RunWriter& writer) const {
  const size_t first_row = partition.left.pos + partition.right.pos;
  const size_t end_row = partition.left.end + partition.right.end;
  RunCursor left_run(source_, pairs_[partition.pair].left, writer.buffer);
  RunCursor right_run(source_, pairs_[partition.pair].right, writer.buffer);
  Chunk left;
  Chunk right;
  MergeBatch batch(layout_);
  SBlocks merged;
  // Rows are counted from the start of the pair's merge, since the limit applies there. With a
  // limit of 10000, a partition of rows 0 to 20480 stops after three blocks, at 12288.
  while (first_row + merged.rows() < std::min(end_row, layout_.limit)) {
    const size_t rows = std::min(BATCH_ROWS, end_row - first_row - merged.rows());
    while (batch.rows() < rows) {
      TRY(left_run.refill(left, partition.left));
      TRY(right_run.refill(right, partition.right));
      // A chunk still empty after its refill means that this side has no rows left in the
      // partition, so the other side's rows follow unmerged.
      if (left.empty() || right.empty()) {
        batch.flush_data(left.empty() ? right : left, rows);
      } else {
        batch.merge_data(left, right, rows);
      }
    }
    TRY(writer.append(batch.finish(), destination_, merged));
  }
  return merged;
}

Result<void> MergeState::add_residual_sblks(MergeResult& result, RunWriter& writer) const {
  // The next phase reads a single manager, so even a run without a partner has to move there.
  for (const SBlocks::Block& block : leftover_.blocks) {
    const SortedBlock sorted = TRY(source_.get(block.location, writer.buffer));
    TRY(writer.append(sorted, destination_, result.residual));
  }
  return {};
}

std::vector<SBlocks> MergeResult::finalize(std::span<const MergePartition> partitions) const {
  std::vector<SBlocks> runs;
  for (size_t i = 0; i < partitions.size(); ++i) {
    // Partitions of one pair are neighbours, so a change of pair starts a run: pairs 0, 0, 1 give
    // two runs, the first joined from two entries.
    if (i == 0 || partitions[i].pair != partitions[i - 1].pair) runs.emplace_back();
    runs.back().append(entries[i]);
  }
  if (residual.rows() > 0) runs.push_back(residual);
  return runs;
}

}  // namespace engine::plan::sort
