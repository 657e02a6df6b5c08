/*
 * Filters columns by a bitmap of the rows to keep. A `Selection` does the work that depends on the
 * bitmap once: it counts the rows and, unless none or all are kept, lists either the runs of kept
 * rows or their numbers. `apply` then copies the runs or gathers the rows, and changes nothing in
 * the selection, so one serves all columns of a block.
 */
#include "engine/src/column/column_shrink.h"

#include "engine/src/column/builder.h"

namespace engine::column {
namespace {

/// Runs at least this long, on average, are copied faster than their rows are gathered.
constexpr size_t LONG_RUN = 32;

using EightRows = RowId __attribute__((vector_size(8 * sizeof(RowId))));

/// The positions of a byte's set bits, and how many they are.
struct BytePositions {
  // Set bits come first, in ascending order, and the other slots stay 0: the byte 0x26 has
  // positions 1, 2, 5 and count 3.
  alignas(EightRows) RowId positions[256][8];
  uint8_t count[256];
};

constexpr BytePositions BYTE_POSITIONS = [] {
  BytePositions table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((byte >> bit) & 1) table.positions[byte][table.count[byte]++] = bit;
    }
  }
  return table;
}();

/// Calls `visit(w, edges)` for each word, with a bit set wherever a bit differs from the one before it.
template <class Visit>
void for_each_edge_word(const Bitmap& bits, Visit visit) {
  // Carries the last bit of a word into the next, so a run across the border makes no edge there.
  // It starts at 0, so a set first bit is an edge. The word 0b0110 gives 0b1010: a run starts at 1
  // and has ended by 3.
  uint64_t before = 0;
  for (size_t w = 0; w < bits.word_count(); ++w) {
    const uint64_t word = bits.word(w);
    visit(w, word ^ (word << 1 | before));
    before = word >> 63;
  }
}

bool has_long_runs(const Bitmap& keep, size_t kept) {
  // A cheap test first: of 1000 rows at least 750 must be kept before the edges are worth
  // counting.
  if (kept < keep.size() / 4 * 3) return false;
  size_t edges = 0;
  for_each_edge_word(keep, [&](size_t, uint64_t word) { edges += std::popcount(word); });
  // A run has two edges, start and end. With 6400 rows kept, 400 edges make 200 runs of 32 on
  // average, which is just enough.
  return edges / 2 * LONG_RUN <= kept;
}

// `count` must be the number of set bits, since the buffer is sized by it. Each store writes eight
// entries, however few are meant, and the last may run past the end into the buffer's slack; hence
// the assertion.
MutableBuffer<RowId> list_rows(const Bitmap& bits, size_t count) {
  static_assert(sizeof(EightRows) <= BUFFER_SLACK);
  auto rows = MutableBuffer<RowId>::uninitialized(count);
  RowId* out = rows.data();
  for (size_t w = 0, words = bits.word_count(); w < words; ++w) {
    const uint64_t word = bits.word(w);
    if (word == 0) continue;
    EightRows base = EightRows{} + static_cast<RowId>(64 * w);
#pragma unroll
    for (unsigned shift = 0; shift < 64; shift += 8) {
      const auto byte = static_cast<uint8_t>(word >> shift);
      EightRows positions;
      std::memcpy(&positions, BYTE_POSITIONS.positions[byte], sizeof positions);
      positions += base;
      std::memcpy(out, &positions, sizeof positions);
      // Advances by the real entries only, so the next store overwrites the rest. The byte 0x26 at
      // shift 8 of the first word yields rows 9, 10 and 13 and moves on by three.
      out += BYTE_POSITIONS.count[byte];
      base += 8;
    }
  }
  return rows;
}

}  // namespace

MutableBuffer<RowId> selected_rows(const Bitmap& bits) { return list_rows(bits, bits.count_ones()); }

Selection::Selection(const Column& filter) : Selection(filter.as_array<BooleanArray>().true_rows()) {}

// `size_` is counted from `keep_`, so `keep_` must stay declared before it.
Selection::Selection(Bitmap keep) : keep_(std::move(keep)), size_(keep_.count_ones()) {
  if (size_ == 0 || keeps_all()) return;
  if (has_long_runs(keep_, size_)) {
    find_runs();
  } else {
    rows_ = list_rows(keep_, size_);
  }
}

void Selection::find_runs() {
  bool inside = false;
  for_each_edge_word(keep_, [&](size_t w, uint64_t edges) {
    // Edges alternate between the start and the end of a run. The state outlives the word, as a
    // run may end in a later one.
    for (; edges != 0; edges &= edges - 1, inside = !inside) {
      const size_t row = 64 * w + std::countr_zero(edges);
      if (inside) {
        runs_.back().count = row - runs_.back().start;
      } else {
        // Taken to last until the final row, then shortened when its end is found. A run that
        // fills the last word has no closing edge: of 64 rows with all from 3 on kept, it stays at
        // 61.
        runs_.push({row, keep_.size() - row});
      }
    }
  });
}

void Selection::check_length(size_t rows) const {
  if (rows != keep_.size()) panic("a filter of {} rows for {} rows", keep_.size(), rows);
}

Column Selection::apply(const Column& column) const {
  check_length(column.len());
  // Comes before the test for no rows, so an empty filter hands back the empty column itself.
  if (keeps_all()) return column;
  if (size_ == 0) return Column::new_empty(column.atttype());
  if (const auto* numbers = column.scaled()) return Column({apply(numbers->units), numbers->scale});

  auto copy_runs = [&]<class Array>(const Array& array) {
    typename Array::Builder builder;
    if constexpr (std::is_same_v<Array, BinaryArray>) {
      // The bytes of the whole column are an upper bound, as no row is copied twice.
      builder.reserve(size_, array.row_bytes().size());
    } else {
      builder.reserve(size_);
    }
    for (const Run& run : runs_) builder.append(array, run.start, run.count);
    return Column(column.atttype(), builder.finish());
  };
  // Without runs the row numbers must be there, since the cases that build neither have returned
  // above.
  Column kept = runs_.empty() ? column.permute({rows_.data(), size_}) : column.visit(copy_runs);
  // Peers see whether there is a bitmap, and filtering never takes it away.
  if (column.validity() && !kept.validity()) return kept.with_validity(Bitmap::filled(size_, true));
  return kept;
}

void Column::shrink(const Column& filter) { *this = Selection(filter).apply(*this); }

}  // namespace engine::column
