#include "engine/src/column/column_io.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/src/column/buffer.h"
#include "engine/src/column/datablock.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/wide_vectors.h"

namespace engine::column {
namespace {

constexpr size_t COUNT_SIZE = sizeof(uint64_t);

Failure short_input() { return fail("failed to fill whole buffer"); }

Failure os_failure() { return fail("{}", std::generic_category().message(errno)); }

Result<void> encode_count(uint64_t count, ByteSink& sink) { return sink.write(&count, sizeof count); }

template <class T>
Result<void> encode_buffer(const Buffer<T>& buffer, ByteSink& sink) {
  TRY(encode_count(buffer.size(), sink));
  return sink.write(buffer.data(), buffer.size() * sizeof(T));
}

Result<void> encode_bitmap(const Bitmap& bits, ByteSink& sink) {
  // Repacking is a word at a time, and clears the bits behind the last.
  auto words = MutableBuffer<uint64_t>::uninitialized(1 + bits.word_count());
  words[0] = bits.size();
  for (size_t i = 0; i < bits.word_count(); ++i) words[1 + i] = bits.word(i);
  return sink.write(words.data(), COUNT_SIZE + bytes_for(bits.size()));
}

Result<void> encode_validity(const Validity& validity, ByteSink& sink) {
  return validity ? encode_bitmap(*validity, sink) : encode_count(0, sink);
}

Result<void> encode_array_generic(const BooleanArray& array, ByteSink& sink) {
  TRY(encode_validity(array.validity(), sink));
  return encode_bitmap(array.values(), sink);
}

template <class T>
Result<void> encode_array_generic(const PrimitiveArray<T>& array, ByteSink& sink) {
  TRY(encode_validity(array.validity(), sink));
  return encode_buffer(array.values(), sink);
}

Result<void> encode_array_generic(const BinaryArray& array, ByteSink& sink) {
  TRY(encode_buffer(array.offsets(), sink));
  TRY(encode_buffer(array.bytes(), sink));
  return encode_validity(array.validity(), sink);
}

template <class T>
Result<T> decode_number(ByteSource& source) {
  T number = 0;
  TRY(source.read(&number, sizeof number));
  return number;
}

/// Copies a buffer's bytes as they are read.
struct PlainCopy {};

/// A pass that copies `size` bytes and judges them on the way, at once, while they are in registers:
/// `judge(to, from, size)`. It must also work in place, with `to` equal to `from`.
template <class Judge>
concept Judging = std::is_invocable_v<Judge, char*, const char*, size_t>;

template <class T, class Copy = PlainCopy>
  requires std::is_same_v<Copy, PlainCopy> || Judging<Copy>
Result<Buffer<T>> decode_buffer(ByteSource& source, const Copy& copy = {}) {
  const auto count = TRY(decode_number<uint64_t>(source));
  if (count > SIZE_MAX / sizeof(T)) return fail("{} values of {} bytes overflow a size", count, sizeof(T));
  const size_t size = count * sizeof(T);
  if (size > source.remaining()) return short_input();
  auto values = MutableBuffer<T>::uninitialized(count);
  auto* to = reinterpret_cast<char*>(values.data());
  if constexpr (Judging<Copy>) {
    // From where the bytes lie if the source holds them, or else over them once they are read.
    if (const char* from = source.in_place(size)) {
      copy(to, from, size);
    } else {
      TRY(source.read(to, size));
      copy(to, to, size);
    }
  } else {
    TRY(source.read(to, size));
  }
  return Buffer<T>(std::move(values));
}

Result<Validity> decode_bitmap(ByteSource& source) {
  const auto size = TRY(decode_number<uint64_t>(source));
  if (size == 0) return std::nullopt;
  if ((size - 1) / 8 >= source.remaining()) return short_input();
  auto words = MutableBuffer<uint64_t>::zeroed(words_for(size));
  TRY(source.read(words.data(), bytes_for(size)));
  return Bitmap(std::move(words), size);
}

Result<void> check_validity(const Validity& validity, size_t rows) {
  if (validity && validity->size() != rows)
    return fail("a validity of {} bits for {} rows", validity->size(), rows);
  return {};
}

template <class T>
T load(const char* at) {
  T loaded = 0;
  std::memcpy(&loaded, at, sizeof loaded);
  return loaded;
}

/// Fills `vector` from `from`, at any alignment, without a call that would pass a vector.
template <class Vector>
[[gnu::always_inline]] inline void load_into(Vector& vector, const void* from) {
  std::memcpy(&vector, from, sizeof vector);
}

template <class Vector>
[[gnu::always_inline]] inline void store_from(void* to, const Vector& vector) {
  std::memcpy(to, &vector, sizeof vector);
}

/// The largest size of a row that `judge_rows` takes.
constexpr int32_t LARGEST_JUDGED = INT16_MAX;
/// The bits of a step from one offset to the next that make its row other than plain: an odd size, and one
/// past `LARGEST_JUDGED`, or below 0.
constexpr uint32_t UNPLAIN_BITS = 1 | ~uint32_t{LARGEST_JUDGED};

/// Whether any of the `size` bytes of offsets at `from` is below the one before it, or, if `PLAIN`, whether
/// that or another row is other than plain: with a size that is odd, 2 or past `LARGEST_JUDGED`. Those are
/// the sizes of decimals that `judge_rows` does not judge, for they are malformed or very long. If
/// `COPYING`, it copies the offsets to `to` on the way, in place too.
template <bool COPYING, bool PLAIN>
[[gnu::always_inline]] inline bool any_step(char* to, const char* from, size_t size) {
  using Offsets = int32_t __attribute__((ext_vector_type(8)));
  using Steps = uint32_t __attribute__((ext_vector_type(8)));
  constexpr size_t WIDTH = sizeof(Offsets);
  if (size < sizeof(int32_t)) return false;
  Offsets found = 0;
  size_t at = sizeof(int32_t);
  for (; at + WIDTH <= size; at += WIDTH) {
    Offsets offsets;
    Offsets before;
    load_into(offsets, from + at);
    load_into(before, from + at - sizeof(int32_t));
    // A step down far enough to wrap around looks like a plain one, so steps down count by themselves.
    found |= offsets < before;
    if constexpr (PLAIN) {
      const Steps step = __builtin_bit_cast(Steps, offsets) - __builtin_bit_cast(Steps, before);
      found |= __builtin_bit_cast(Offsets, (step & UNPLAIN_BITS) | __builtin_bit_cast(Steps, step == 2));
    }
    if constexpr (COPYING) store_from(to + at, offsets);
  }
  int32_t any = 0;
  for (; at < size; at += sizeof(int32_t)) {
    const auto offset = load<int32_t>(from + at);
    const auto before = load<int32_t>(from + at - sizeof(int32_t));
    any |= offset < before ? 1 : 0;
    if constexpr (PLAIN) {
      const uint32_t step = static_cast<uint32_t>(offset) - static_cast<uint32_t>(before);
      any |= (step & UNPLAIN_BITS) != 0 || step == 2 ? 1 : 0;
    }
    if constexpr (COPYING) store_from(to + at, offset);
  }
  if constexpr (COPYING) store_from(to, load<int32_t>(from));
  for (size_t lane = 0; lane < 8; ++lane) any |= found[lane];
  return any != 0;
}

WIDE_VECTORS bool copy_offsets_finding_steps_down(char* to, const char* from, size_t size) {
  return any_step<true, false>(to, from, size);
}

WIDE_VECTORS bool copy_offsets_finding_unplain_rows(char* to, const char* from, size_t size) {
  return any_step<true, true>(to, from, size);
}

WIDE_VECTORS bool any_step_down(const int32_t* offsets, size_t count) {
  return any_step<false, false>(nullptr, reinterpret_cast<const char*>(offsets), count * sizeof(int32_t));
}

WIDE_VECTORS bool any_unplain_row(const int32_t* offsets, size_t count) {
  return any_step<false, true>(nullptr, reinterpret_cast<const char*>(offsets), count * sizeof(int32_t));
}

Result<void> check_offsets(const Buffer<int32_t>& offsets, bool rising, size_t bytes) {
  if (offsets.empty()) return fail("a column of byte strings has no offsets");
  if (offsets[0] < 0 || !rising) return fail("an offset is negative or below the one before it");
  const auto last = static_cast<size_t>(offsets[offsets.size() - 1]);
  if (last > bytes) return fail("the offset {} lies behind the {} bytes", last, bytes);
  return {};
}

/// 16-bit words to a vector.
constexpr size_t LANES = 16;

using Words = uint16_t __attribute__((ext_vector_type(LANES)));
using WordMask = int16_t __attribute__((ext_vector_type(LANES)));

/// The words of `count`, from `from` at any alignment, that are 10,000 or more as unsigned 16-bit numbers:
/// the digits that are too large, or negative, and the header words that count as such.
WIDE_VECTORS size_t count_large_words(const char* from, size_t count) {
  // Sixteen counts share a vector while they fit in 16 bits.
  constexpr size_t STRETCH = UINT16_MAX;
  size_t large = 0;
  for (size_t done = 0; done < count; done += STRETCH) {
    uint16_t stretch = 0;
    const char* words = from + 2 * done;
    for (size_t i = 0; i < std::min(STRETCH, count - done); ++i)
      stretch += load<uint16_t>(words + 2 * i) >= typ::DIGIT_BASE ? 1 : 0;
    large += stretch;
  }
  return large;
}

/// Copies `size` bytes from `from` to `to`, and counts their words from the first byte as `count_large_words`
/// does.
WIDE_VECTORS size_t copy_counting_large_words(char* to, const char* from, size_t size) {
  constexpr size_t WIDTH = sizeof(Words);
  // A lane counts at most one word a vector, so it holds the count of this many bytes.
  constexpr size_t STRETCH = WIDTH * UINT16_MAX;
  const size_t whole = size / WIDTH * WIDTH;
  size_t large = 0;
  for (size_t start = 0; start < whole; start += STRETCH) {
    Words counts = 0;
    for (size_t at = start; at < std::min(whole, start + STRETCH); at += WIDTH) {
      Words words;
      load_into(words, from + at);
      counts -= __builtin_bit_cast(Words, words >= typ::DIGIT_BASE);
      store_from(to + at, words);
    }
    for (size_t lane = 0; lane < LANES; ++lane) large += counts[lane];
  }
  large += count_large_words(from + whole, (size - whole) / 2);
  std::memmove(to + whole, from + whole, size - whole);
  return large;
}

/// What the reader of a DECIMAL column learns as it copies it.
struct DecimalsRead {
  /// Every row is plain, as `any_step` has it.
  bool plain_sizes = false;
  /// The words of the whole buffer of bytes, from its first byte, that `count_large_words` counts.
  size_t large_words = 0;
};

/// A column of byte strings, and, if `learnt`, what a DECIMAL reader learns of it.
Result<BinaryArray> decode_binary(ByteSource& source, DecimalsRead* learnt) {
  // A step down makes a row other than plain, so only decimals that are not plain need another look.
  bool unplain = false;
  bool down = false;
  auto offsets = TRY(decode_buffer<int32_t>(source, [&](char* to, const char* from, size_t size) {
    if (learnt == nullptr) {
      down = copy_offsets_finding_steps_down(to, from, size);
    } else {
      unplain = copy_offsets_finding_unplain_rows(to, from, size);
      down = unplain && any_step_down(reinterpret_cast<const int32_t*>(to), size / sizeof(int32_t));
    }
  }));
  Buffer<char> bytes;
  if (learnt != nullptr) {
    bytes = TRY(decode_buffer<char>(source, [&](char* to, const char* from, size_t size) {
      learnt->large_words = copy_counting_large_words(to, from, size);
    }));
  } else {
    bytes = TRY(decode_buffer<char>(source));
  }
  Validity validity = TRY(decode_bitmap(source));
  TRY(check_offsets(offsets, !down, bytes.size()));
  if (learnt != nullptr) learnt->plain_sizes = !unplain;
  TRY(check_validity(validity, offsets.size() - 1));
  return BinaryArray(std::move(offsets), std::move(bytes), std::move(validity));
}

template <class Array>
Result<Array> decode_array_generic(ByteSource& source) {
  if constexpr (std::is_same_v<Array, BinaryArray>) {
    return decode_binary(source, nullptr);
  } else if constexpr (std::is_same_v<Array, BooleanArray>) {
    Validity validity = TRY(decode_bitmap(source));
    Bitmap values = TRY(decode_bitmap(source)).value_or(Bitmap());
    TRY(check_validity(validity, values.size()));
    return Array(std::move(values), std::move(validity));
  } else {
    Validity validity = TRY(decode_bitmap(source));
    auto values = TRY(decode_buffer<typename Array::Element>(source));
    TRY(check_validity(validity, values.size()));
    return Array(std::move(values), std::move(validity));
  }
}

[[gnu::cold]] Failure malformed_decimal(size_t row, std::string_view decimal) {
  constexpr size_t SHOWN = 16;
  const auto* bytes = reinterpret_cast<const uint8_t*>(decimal.data());
  return fail("row {} of a DECIMAL column holds a malformed decimal: {:02x}{}", row,
              fmt::join(bytes, bytes + std::min(decimal.size(), SHOWN), ""),
              decimal.size() > SHOWN ? "..." : "");
}

/// The rows that `judge_rows` takes at once, for which its caller lays out which of them may not be empty.
constexpr size_t STRETCH_ROWS = 16'384;

using WordPairs = uint32_t __attribute__((ext_vector_type(LANES / 2)));
using Heads = uint64_t __attribute__((ext_vector_type(LANES / 4)));
using Sizes = int32_t __attribute__((ext_vector_type(LANES)));
using RowBits = bool __attribute__((ext_vector_type(LANES)));

/// The rows, of a vector's, whose first 8 bytes each quarter of it loads: quarter q takes rows 2q, 2q + 1,
/// 2q + 8 and 2q + 9, so that taking the quarters apart as `judge_rows` does leaves the rows in order.
constexpr std::array<uint8_t, LANES> LOAD_ORDER = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

/// Whether each of the `LANES` * `groups` rows of `offsets` into `bytes` is empty, or has a header of a
/// known sign and a first digit that is not 0 after a sign of ±1, and, if `REFUSING`, whether none of the
/// empty ones is among those that `refused` marks, a word for each 64 rows. It adds to `large_headers` the
/// header words that `count_large_words` counts. It takes at most `STRETCH_ROWS` rows.
///
/// The caller promises offsets that never decrease and lie within `bytes`, a buffer's, and plain sizes
/// (`any_step`), so that a row of 4 bytes is the only one without a digit. Each row's first 8
/// bytes are read whatever its size: a short row reads into the next one, or into the slack behind the
/// buffer, and its size alone decides it. It takes no branch, which rows of mixed lengths would mispredict,
/// and judges a vector of rows at a time.
template <bool REFUSING>
[[gnu::always_inline]] inline bool judge_rows(const int32_t* offsets, size_t groups, const char* bytes,
                                              const uint64_t* refused, size_t& large_headers) {
  Words failed = 0;
  Words large = 0;
  uint64_t refused_empty = 0;
  for (size_t row = 0; row < groups * LANES; row += LANES) {
    Sizes starts;
    Sizes ends;
    load_into(starts, offsets + row);
    load_into(ends, offsets + row + 1);
    const auto size = __builtin_convertvector(ends - starts, Words);
    const WordMask empty = size == 0;
    if constexpr (REFUSING) {
      const auto empties = __builtin_bit_cast(uint16_t, __builtin_convertvector(empty, RowBits));
      refused_empty |= (uint64_t{empties} << (row % 64)) & refused[row / 64];
    }

    // Each half of a quarter puts the signs, weights and first digits of its two rows side by side, and then
    // the quarters trade pairs of them, like the rows and columns of a matrix.
    WordPairs pairs[4];
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      const auto head = [&](size_t i) {
        return load<uint64_t>(bytes + offsets[row + LOAD_ORDER[4 * quarter + i]]);
      };
      const auto words = __builtin_bit_cast(Words, Heads{head(0), head(1), head(2), head(3)});
      pairs[quarter] = __builtin_bit_cast(
          WordPairs,
          __builtin_shufflevector(words, words, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    }
    const auto fronts =
        __builtin_bit_cast(Heads, __builtin_shufflevector(pairs[0], pairs[1], 0, 8, 1, 9, 4, 12, 5, 13));
    const auto more_fronts =
        __builtin_bit_cast(Heads, __builtin_shufflevector(pairs[2], pairs[3], 0, 8, 1, 9, 4, 12, 5, 13));
    const auto backs =
        __builtin_bit_cast(Heads, __builtin_shufflevector(pairs[0], pairs[1], 2, 10, 3, 11, 6, 14, 7, 15));
    const auto more_backs =
        __builtin_bit_cast(Heads, __builtin_shufflevector(pairs[2], pairs[3], 2, 10, 3, 11, 6, 14, 7, 15));
    // -1, 0, 1 and NaN become 0 to 3.
    const Words sign =
        __builtin_bit_cast(Words, __builtin_shufflevector(fronts, more_fronts, 0, 4, 2, 6)) + 1;
    const auto weight = __builtin_bit_cast(Words, __builtin_shufflevector(fronts, more_fronts, 1, 5, 3, 7));
    const auto first = __builtin_bit_cast(Words, __builtin_shufflevector(backs, more_backs, 0, 4, 2, 6));

    // Any bit left in `failed` fails, and ±1 needs a first digit.
    const auto plus_or_minus = __builtin_bit_cast(Words, (sign & 0xFFFD) == 0);
    const auto no_first = __builtin_bit_cast(Words, (size == 4) | (first == 0));
    const auto filled = __builtin_bit_cast(Words, ~empty);
    failed |= filled & ((sign & 0xFFFC) | (plus_or_minus & no_first));
    // A sign of -1 is 0xFFFF. Each true mask counts -1.
    large += filled & __builtin_bit_cast(Words, (sign == 0) + (weight >= typ::DIGIT_BASE));
  }
  bool passed = refused_empty == 0;
  for (size_t lane = 0; lane < LANES; ++lane) {
    large_headers += static_cast<uint16_t>(-large[lane]);
    passed &= failed[lane] == 0;
  }
  return passed;
}

WIDE_VECTORS bool judge_rows_taking_empties(const int32_t* offsets, size_t groups, const char* bytes,
                                            size_t& large_headers) {
  return judge_rows<false>(offsets, groups, bytes, nullptr, large_headers);
}

WIDE_VECTORS bool judge_rows_refusing_empties(const int32_t* offsets, size_t groups, const char* bytes,
                                              const uint64_t* refused, size_t& large_headers) {
  return judge_rows<true>(offsets, groups, bytes, refused, large_headers);
}

/// `Decimal::is_well_formed` of every row, but that an empty one passes too if `empty_decimals` or if it is
/// NULL, in three passes: the first finds the sizes that are not plain, the second judges each row's header,
/// `LANES` rows at a time, and counts the header words that are 10,000 or more, and the third counts such
/// words in all the rows' bytes, which the rows tile. Every digit is below 10,000 exactly when the counts
/// agree, for once every size is even, the words that are not headers are the digits. A NULL over anything
/// but an empty row, or a size that is not plain, makes it false.
///
/// The reader makes the first and the third pass as it copies the column, and gives what they learnt as
/// `read`. The third then also counted the bytes before the first row and behind the last, which are taken
/// off again, unless the rows start at odd positions of the buffer.
bool decimals_pass(const BinaryArray& decimals, bool empty_decimals, const DecimalsRead* read) {
  const BinaryArray::View rows = decimals.view();
  if (read != nullptr ? !read->plain_sizes : any_unplain_row(rows.offsets, decimals.size() + 1)) return false;
  const Validity& validity = decimals.validity();
  const auto judge = [&](const int32_t* offsets, size_t first, size_t groups, size_t& large_headers) {
    if (empty_decimals) return judge_rows_taking_empties(offsets, groups, rows.bytes, large_headers);
    // Not the empty rows that pad the last vector.
    const size_t count = std::min(groups * LANES, decimals.size() - first);
    uint64_t refused[STRETCH_ROWS / 64];
    for (size_t word = 0; 64 * word < count; ++word) {
      const size_t row = first + 64 * word;
      refused[word] = low_bits(count - 64 * word);
      if (validity) refused[word] &= validity->word(row / 64) >> (row % 64);
    }
    return judge_rows_refusing_empties(offsets, groups, rows.bytes, refused, large_headers);
  };
  size_t large_headers = 0;
  const size_t whole = decimals.size() / LANES * LANES;
  for (size_t first = 0; first < whole; first += STRETCH_ROWS) {
    const size_t groups = std::min(STRETCH_ROWS, whole - first) / LANES;
    if (!judge(rows.offsets + first, first, groups, large_headers)) return false;
  }
  if (whole < decimals.size()) {
    // The rows behind the last are empty, and nothing refuses them.
    int32_t last_offsets[LANES + 1];
    const size_t count = decimals.size() - whole;
    std::copy_n(rows.offsets + whole, count + 1, last_offsets);
    std::fill(last_offsets + count + 1, std::end(last_offsets), rows.offsets[decimals.size()]);
    if (!judge(last_offsets, whole, 1, large_headers)) return false;
  }
  // Each size is even, so each row starts an even number of bytes behind the first.
  const auto from = static_cast<size_t>(rows.offsets[0]);
  const auto to = static_cast<size_t>(rows.offsets[decimals.size()]);
  if (read != nullptr && from % 2 == 0) {
    const size_t words = decimals.bytes().size() / 2;
    return read->large_words - count_large_words(rows.bytes, from / 2) -
               count_large_words(rows.bytes + to, words - to / 2) ==
           large_headers;
  }
  return count_large_words(rows.bytes + from, (to - from) / 2) == large_headers;
}

/// Whatever reads a decimal that is not NULL takes it as it stands, and the arithmetic panics on one that is
/// malformed. Only the partial sums of a first phase hold empty ones, where a group has no sum yet, and only
/// the final phase reads those. The rows under NULLs are never read.
Result<void> check_decimals(const BinaryArray& decimals, bool empty_decimals,
                            const DecimalsRead* read = nullptr) {
  if (decimals_pass(decimals, empty_decimals, read)) [[likely]]
    return {};
  // Now the NULLs, under which anything may lie.
  const BinaryArray::View rows = decimals.view();
  for (size_t row = 0; row < decimals.size(); ++row) {
    if (!decimals.is_valid(row)) continue;
    if (rows[row].empty()) {
      if (!empty_decimals) return fail("row {} of a DECIMAL column holds an empty decimal", row);
    } else if (!Decimal::is_well_formed(rows[row])) {
      return malformed_decimal(row, rows[row]);
    }
  }
  return {};
}

Result<Column> decode_column(ByteSource& source, std::optional<ColumnType> expected, bool empty_decimals) {
  const auto tag = TRY(decode_number<uint8_t>(source));
  if (tag < 1 || tag > typ::COLUMN_TYPE_COUNT) return fail("unknown column type tag {}", tag);
  const ColumnType type = typ::column_type_from_index(tag - 1);
  if (expected && type != *expected) return fail("The column type should be {}, but got {}", *expected, type);
  if (type == ColumnType::DECIMAL) {
    DecimalsRead read;
    BinaryArray decimals = TRY(decode_binary(source, &read));
    TRY(check_decimals(decimals, empty_decimals, &read));
    return Column(type, std::move(decimals));
  }
  return visit_kind(typ::traits_of(type).kind, [&]<class Array>(std::type_identity<Array>) -> Result<Column> {
    return Column(type, TRY(decode_array_generic<Array>(source)));
  });
}

Result<void> check_lengths(const Columns& columns) {
  for (const Column& column : columns) {
    if (column.len() != columns[0].len()) {
      return fail("a block has columns of {} and of {} rows", columns[0].len(), column.len());
    }
  }
  return {};
}

/// `empty_decimals` marks the columns that may hold empty DECIMALs; null marks every column.
Result<std::optional<DataBlock>> read_block(ByteSource& source, const std::vector<bool>* empty_decimals) {
  constexpr size_t SMALLEST_COLUMN = 1 + 2 * COUNT_SIZE;
  if (source.remaining() < COUNT_SIZE) return std::nullopt;
  const auto count = TRY(decode_number<uint64_t>(source));
  if (count > source.remaining() / SMALLEST_COLUMN) return short_input();
  Columns columns;
  columns.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const bool empties = empty_decimals == nullptr || (i < empty_decimals->size() && (*empty_decimals)[i]);
    columns.push_back(TRY(decode_column(source, std::nullopt, empties)));
  }
  TRY(check_lengths(columns));
  return DataBlock::from_columns(std::move(columns));
}

}  // namespace

Result<void> check_values(const Column& column, bool empty_decimals) {
  if (column.atttype() != ColumnType::DECIMAL) return {};
  return check_decimals(column.as_array<BinaryArray>(), empty_decimals);
}

size_t Column::encoded_size() const {
  // The estimate is exactly what is written, less the tag and the counts.
  return 1 + (kind() == ArrayKind::Binary ? 3 : 2) * COUNT_SIZE + estimate_mem_size();
}

Result<size_t> Column::generic_write(ByteSink& sink) const {
  const size_t size = encoded_size();
  sink.expect(size);
  const auto tag = static_cast<uint8_t>(typ::index_of(atttype_) + 1);
  TRY(sink.write(&tag, sizeof tag));
  TRY(visit([&](const auto& array) { return encode_array_generic(array, sink); }));
  return size;
}

Result<bool> Column::generic_read(ByteSource& source) {
  if (source.remaining() == 0) return false;
  *this = TRY(decode_column(source, atttype_, true));
  return true;
}

size_t DataBlock::encoded_size() const {
  size_t size = COUNT_SIZE;
  for (const Column& column : columns) size += column.encoded_size();
  return size;
}

Result<size_t> DataBlock::generic_write(ByteSink& sink) const {
  const size_t size = encoded_size();
  sink.expect(size);
  TRY(encode_count(columns.size(), sink));
  for (const Column& column : columns) TRY(column.generic_write(sink));
  return size;
}

Result<bool> DataBlock::generic_read(ByteSource& source) {
  if (source.remaining() == 0) return false;
  const auto count = TRY(decode_number<uint64_t>(source));
  if (count != columns.size())
    panic("assertion failed: {} columns read == {} expected", count, columns.size());
  Columns read;
  read.reserve(count);
  for (size_t i = 0; i < count; ++i) read.push_back(TRY(decode_column(source, std::nullopt, true)));
  if (const std::optional<LayoutFault> fault = layout_fault(read, *meta))
    return fail("The column type should be {}, but got {}", fault->expected_type, fault->type);
  TRY(check_lengths(read));
  columns = std::move(read);
  return true;
}

Result<std::optional<DataBlock>> DataBlock::from_reader(ByteSource& source) {
  return read_block(source, nullptr);
}

Result<std::optional<DataBlock>> DataBlock::from_reader(ByteSource& source,
                                                        const std::vector<bool>& empty_decimals) {
  return read_block(source, &empty_decimals);
}

Result<void> StringSink::write(const void* bytes, size_t size) {
  // In pieces, for the reason of `copy_run`. Debian's libstdc++ hands `resize_and_overwrite`'s operation the
  // grown capacity in place of the size asked for, so that is no way round it.
  const auto* from = static_cast<const char*>(bytes);
  for (size_t done = 0; done < size; done += COPY_PIECE)
    out_.append(from + done, std::min(COPY_PIECE, size - done));
  return {};
}

void StringSink::expect(size_t size) { out_.reserve(out_.size() + size); }

Result<void> StringSource::read(void* bytes, size_t size) {
  if (size > rest_.size()) return short_input();
  copy_run(static_cast<char*>(bytes), rest_.data(), size);
  rest_.remove_prefix(size);
  return {};
}

const char* StringSource::in_place(size_t size) {
  if (size > rest_.size()) return nullptr;
  const char* bytes = rest_.data();
  rest_.remove_prefix(size);
  return bytes;
}

Result<void> FileSink::write(const void* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t written = ::write(descriptor_, static_cast<const char*>(bytes) + done, size - done);
    if (written < 0 && errno != EINTR) return os_failure();
    if (written == 0) return fail("failed to write whole buffer");
    done += std::max<ssize_t>(written, 0);
  }
  return {};
}

Result<FileSource> FileSource::over(int descriptor) {
  struct stat status{};
  const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
  if (position < 0 || ::fstat(descriptor, &status) != 0) return os_failure();
  return FileSource(descriptor, std::max<off_t>(status.st_size - position, 0));
}

Result<void> FileSource::read(void* bytes, size_t size) {
  if (size > remaining_) return short_input();
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::read(descriptor_, static_cast<char*>(bytes) + done, size - done);
    if (got < 0 && errno != EINTR) return os_failure();
    if (got == 0) return short_input();
    done += std::max<ssize_t>(got, 0);
  }
  remaining_ -= size;
  return {};
}

}  // namespace engine::column
