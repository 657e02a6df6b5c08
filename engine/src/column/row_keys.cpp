/*
 * Turns rows of columns into bytes that can be compared and hashed without regard to their types.
 * Values are first brought to one canonical form, then handed out singly by `into_bytes` or packed
 * with the row's other parts by `RowKeys::encode`. `encode` first settles where each key starts,
 * writing variable-width parts as it goes, and then fills in the fixed-width parts and NULL bits,
 * which need those starts. The other methods read the buffers that the last `encode` or `load`
 * left.
 */
#include "engine/src/column/row_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/src/column/builder.h"
#include "engine/src/scope.h"
#include "engine/src/typ/decimal/decimal.h"

namespace engine::column {
namespace {

constexpr size_t WORD = sizeof(uint64_t);
/// A length is one byte, or this byte and then four.
constexpr uint8_t LONG_LENGTH = 255;
constexpr size_t LONGEST_PREFIX = 1 + sizeof(uint32_t);

constexpr size_t whole_words(size_t bytes) { return (bytes + WORD - 1) / WORD * WORD; }

// 0 means variable width, which the constructor and `lay_out_variable` test for.
size_t part_width(ColumnType type) { return type == ColumnType::BOOL ? 1 : typ::traits_of(type).width; }

/// Of all elements that are equal, the one whose bytes are their key.
template <class T>
T canonical(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    // Adding 0.0 turns -0.0 into 0.0 and leaves other numbers alone, while NaNs of any sign or
    // payload become one.
    return std::isnan(value) ? std::numeric_limits<T>::quiet_NaN() : value + T{0};
  } else {
    return value;
  }
}

/// Bytes that are no decimal stand for themselves.
std::string_view canonical_decimal(std::string_view bytes) {
  if (bytes.size() % 2 != 0 || bytes.size() < Decimal::HEADER_SIZE) return bytes;
  return Decimal::from_stored(bytes).normalized().encoded();
}

/// The collation key of each row, and no bytes for NULL. Short texts are mostly flags and codes, which
/// repeat, so their keys are remembered.
BinaryArray collated_keys(const BinaryArray& texts, const Collation& collation) {
  constexpr int SLOT_BITS = 7;
  struct Known {
    uint64_t text;  // Its bytes and a one bit behind them, so never 0.
    size_t size;
    char key[16];
  };
  // A direct-mapped cache of 128 slots, where a new text evicts what its slot held. A zeroed slot
  // matches nothing, as a tag is at least 1.
  Known known[1 << SLOT_BITS] = {};

  const BinaryArray::View rows = texts.view();
  BinaryBuilder keys;
  keys.reserve(texts.size(), 2 * texts.row_bytes().size());
  for (size_t row = 0, size = texts.size(); row < size; ++row) {
    const std::string_view text = rows[row];
    auto room = [&] { return keys.begin_value(collation.key_capacity(text.size())); };
    if (!texts.is_valid(row)) {
      keys.end_value(0);
    } else if (text.size() >= WORD) {
      keys.end_value(collation.write_key(text, room()));
    } else {
      // The bit behind the text makes its length part of the tag: on a little-endian machine "A"
      // gives 0x141, and "A" with a zero byte behind it 0x10041. The load takes 8 bytes even for a
      // shorter text, and the mask drops those that are not its own.
      const uint64_t end_bit = uint64_t{1} << 8 * text.size();
      const uint64_t tag = (key_word(text, 0) & (end_bit - 1)) | end_bit;
      Known& slot = known[tag * 0x9e3779b97f4a7c15 >> (64 - SLOT_BITS)];
      if (slot.text == tag) {
        std::memcpy(keys.begin_value(sizeof slot.key), slot.key, sizeof slot.key);
      } else {
        char* out = room();
        slot.size = collation.write_key(text, out);
        // A key above 16 bytes does not fit, so tag 0 keeps the slot from matching, though its
        // size still serves `end_value`.
        slot.text = slot.size <= sizeof slot.key ? tag : 0;
        std::memcpy(slot.key, out, sizeof slot.key);
      }
      keys.end_value(slot.size);
    }
  }
  return keys.finish();
}

/// Byte strings that are equal exactly when the rows of a DECIMAL or BINARY column are, and empty under NULL.
/// Mostly they are the column's own.
BinaryArray canonical_bytes(const Column& column, ColumnType type,
                            const std::optional<Collation>& collation) {
  const auto& array = column.as_array<BinaryArray>();
  const bool decimal = type == ColumnType::DECIMAL;
  if (!decimal && collation) return collated_keys(array, *collation);

  const BinaryArray::View rows = array.view();
  // True while the column's own bytes can serve as keys: none under a NULL, and each decimal
  // already canonical. The loop stops at the first that is not.
  bool own = true;
  if (array.validity()) array.validity()->for_each_zero([&](size_t row) { own &= rows[row].empty(); });
  for (size_t row = 0; decimal && own && row < array.size(); ++row) {
    const std::string_view key = canonical_decimal(rows[row]);
    own = key.size() == rows[row].size() && (key.data() == rows[row].data() || key == rows[row]);
  }
  if (own) return array;

  BinaryBuilder keys;
  keys.reserve(array.size(), array.row_bytes().size());
  for (size_t row = 0; row < array.size(); ++row) {
    const std::string_view bytes = array.is_valid(row) ? rows[row] : "";
    keys.push(decimal ? canonical_decimal(bytes) : bytes);
  }
  return keys.finish();
}

/// Writes a part behind its length, and may run into the slack.
char* write_variable_part(char* out, std::string_view bytes) {
  // The length in front keeps neighbouring parts apart: ("ab", "c") and ("a", "bc") would
  // otherwise give the same bytes. A length of 254 takes one byte, 255 already five.
  const auto length = static_cast<uint32_t>(bytes.size());
  if (length < LONG_LENGTH) [[likely]] {
    *out++ = static_cast<char>(length);
  } else {
    *out++ = static_cast<char>(LONG_LENGTH);
    std::memcpy(out, &length, sizeof length);
    out += sizeof length;
  }
  copy_with_slack(out, bytes.data(), length);
  return out + length;
}

template <size_t WORDS>
void hash_fixed(const char* keys, uint64_t seed, std::span<uint64_t> hashes) {
  for (size_t row = 0; row < hashes.size(); ++row) {
    hashes[row] = hash_key({keys + row * WORDS * WORD, WORDS * WORD}, seed);
  }
}

}  // namespace

// The views point into the column's buffers or into `scope`, except for BOOL, whose bytes are
// literals. The caller must keep both alive while it uses them.
std::span<std::optional<std::string_view>> Column::into_bytes(
    Scope& scope, const std::optional<Collation>& collation) const {
  const auto keys = scope.allocate_array<std::optional<std::string_view>>(len());
  auto fill = [&](auto key) {
    for (size_t row = 0; row < keys.size(); ++row) std::construct_at(&keys[row], key(row));
    if (validity()) validity()->for_each_zero([&](size_t row) { keys[row].reset(); });
  };
  visit([&]<class Array>(const Array& array) {
    using T = typename Array::Element;
    if constexpr (std::is_same_v<Array, BooleanArray>) {
      fill([&](size_t row) { return std::string_view(array[row] ? "\1" : "\0", 1); });
    } else if constexpr (std::is_same_v<Array, BinaryArray>) {
      const BinaryArray bytes = canonical_bytes(*this, atttype_, collation);
      BinaryArray::View rows = bytes.view();
      // Other offsets mean that `canonical_bytes` built a new array, which dies with this block,
      // so its bytes are copied to the scope. The offsets need no copy, as `fill` is done with
      // them by then.
      if (rows.offsets != array.offsets().data()) {
        const auto kept = scope.allocate_array<char>(bytes.bytes().size());
        std::copy(bytes.bytes().begin(), bytes.bytes().end(), kept.begin());
        rows.bytes = kept.data();
      }
      fill([rows](size_t row) { return rows[row]; });
    } else {
      const T* values = array.view();
      if constexpr (std::is_floating_point_v<T>) {
        const auto kept = scope.allocate_array<T>(array.size());
        std::transform(values, values + kept.size(), kept.begin(), canonical<T>);
        values = kept.data();
      }
      fill([values](size_t row) {
        return std::string_view(reinterpret_cast<const char*>(values + row), sizeof(T));
      });
    }
  });
  return keys;
}

RowKeys::RowKeys(std::span<const ColumnType> types, std::span<const std::optional<Collation>> collations,
                 Nulls nulls)
    : nulls_(nulls) {
  if (types.empty()) panic("a key has no parts");
  bool all_fixed = true;
  for (size_t i = 0; i < types.size(); ++i) {
    // A variable-width part adds nothing, and its position goes unused. INT4 and INT8 land at 0
    // and 4, with the NULL bits at 12; if `Marked`, the head is then 13 bytes and the stride 16.
    parts_.push_back({types[i], i < collations.size() ? collations[i] : std::nullopt, flags_position_});
    flags_position_ += part_width(types[i]);
    all_fixed &= part_width(types[i]) != 0;
  }
  head_size_ = flags_position_ + (nulls == Nulls::Marked ? bytes_for(types.size()) : 0);
  stride_ = all_fixed ? whole_words(head_size_) : 0;
}

void RowKeys::encode(std::span<const Column> parts) {
  if (parts.size() != parts_.size()) panic("{} columns for a key of {} parts", parts.size(), parts_.size());
  size_ = parts[0].len();
  validity_.reset();
  for (const Column& part : parts) {
    if (part.len() != size_) panic("key columns of {} and of {} rows", size_, part.len());
    // A validity without a NULL is passed over, so that `validity()` stays absent if no row has
    // one.
    if (part.validity() && !part.validity()->all()) validity_ = both_valid(validity_, part.validity());
  }
  bytes_.clear();
  if (stride_ != 0) {
    lay_out_fixed();
    write_fixed_parts(parts, [stride = stride_](size_t row) { return row * stride; });
  } else {
    lay_out_variable(parts);
    write_fixed_parts(parts, [offsets = offsets_.data()](size_t row) { return offsets[row]; });
  }
}

void RowKeys::lay_out_fixed() {
  char* keys = bytes_.extend(size_ * stride_);
  // With neither NULL bits nor padding, the fixed-width parts overwrite every byte, and clearing
  // would be wasted.
  if (stride_ != flags_position_) std::memset(keys, 0, size_ * stride_);
}

/// Writes all but the fixed-width parts, with every NULL bit clear. It goes a row at a time, so that what a
/// short copy spills behind a part is overwritten by the next.
void RowKeys::lay_out_variable(std::span<const Column> parts) {
  std::vector<BinaryArray> arrays;
  std::vector<BinaryArray::View> views;
  size_t room = size_ * (head_size_ + WORD);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (part_width(parts_[i].type) != 0) continue;
    arrays.push_back(canonical_bytes(parts[i], parts_[i].type, parts_[i].collation));
    // `arrays` owns what the views point into, so it must outlive the writing below.
    views.push_back(arrays.back().view());
    room += arrays.back().row_bytes().size() + size_ * LONGEST_PREFIX;
  }

  offsets_.clear();
  size_t* offsets = offsets_.extend(size_ + 1);
  char* keys = bytes_.reserve(room);
  auto write_rows = [=, rows = size_, flags = flags_position_, head = head_size_](const auto& variable) {
    size_t end = 0;
    for (size_t row = 0; row < rows; ++row) {
      offsets[row] = end;
      // A constant 8 bytes covers the NULL bits of up to 64 parts, and more need the second call.
      // Zeros beyond the head are overwritten or become padding.
      std::memset(keys + end + flags, 0, WORD);
      if (head - flags > WORD) [[unlikely]]
        std::memset(keys + end + flags, 0, head - flags);
      char* out = keys + end + head;
      for (const BinaryArray::View& part : variable) out = write_variable_part(out, part[row]);
      // Padding takes at most 7 bytes and must be zero despite what the last copy spilled, or
      // equal rows would differ. In the first row a 9-byte head and the text "abc" end at 13, so
      // the next key starts at 16.
      std::memset(out, 0, WORD);
      end = whole_words(out - keys);
    }
    offsets[rows] = end;
  };
  // The usual counts are unrolled, with their views in registers.
  switch (views.size()) {
    case 1: write_rows(std::array{views[0]}); break;
    case 2: write_rows(std::array{views[0], views[1]}); break;
    default: write_rows(std::span(views));
  }
  bytes_.set_size(offsets[size_]);
}

/// Writes the fixed-width parts and sets the NULL bits. `start(row)` is where a row's key begins.
template <class Start>
void RowKeys::write_fixed_parts(std::span<const Column> parts, Start start) {
  for (size_t i = 0; i < parts.size(); ++i) {
    char* out = bytes_.data() + parts_[i].position;
    visit_kind(typ::traits_of(parts_[i].type).kind, [&]<class Array>(std::type_identity<Array>) {
      if constexpr (!std::is_same_v<Array, BinaryArray>) {
        // The captures are local copies. A write through a `char` pointer may alias members, which
        // would then have to be reloaded for each row.
        [out, start, values = parts[i].as_array<Array>().view(), rows = size_] {
          for (size_t row = 0; row < rows; ++row) {
            const auto value = canonical(values[row]);
            std::memcpy(out + start(row), &value, sizeof value);
          }
        }();
      }
    });
    if (nulls_ == Nulls::Unmarked || !parts[i].validity()) continue;
    char* flags = bytes_.data() + flags_position_ + i / 8;
    parts[i].validity()->for_each_zero([&, width = part_width(parts_[i].type)](size_t row) {
      // What lies under a NULL is arbitrary, so it is zeroed after the values are written, or two
      // NULLs could differ. A variable-width part has width 0 here, and its length is already 0.
      std::memset(out + start(row), 0, width);
      // Part 10 has bit 2 of the second flag byte.
      flags[start(row)] |= static_cast<char>(1 << i % 8);
    });
  }
}

std::span<uint64_t> RowKeys::hash(uint64_t seed) {
  hashes_.clear();
  const std::span<uint64_t> hashes(hashes_.extend(size_), size_);
  if (stride_ == WORD) {
    hash_fixed<1>(data(), seed, hashes);
  } else if (stride_ == 2 * WORD) {
    hash_fixed<2>(data(), seed, hashes);
  } else {
    for (size_t row = 0; row < hashes.size(); ++row) {
      const RowKey key = (*this)[row];
      // Both calls give the same hash. The first has a constant size for keys of one word, such as
      // a lone `Marked` text of up to 6 bytes.
      hashes[row] = key.size() == WORD ? hash_key({key.data(), WORD}, seed) : hash_key(key, seed);
    }
  }
  return hashes;
}

Column RowKeys::to_column() const {
  BinaryBuilder keys;
  if (nulls_ == Nulls::Unmarked && validity_) {
    // The bytes of a row with a NULL part mean nothing, so they are cut to none before the mask
    // makes the row NULL. `Marked` keys carry their NULLs in the bytes and give no NULL rows.
    keys.push_each(size_,
                   [&](size_t row) { return (*this)[row].substr(0, (*validity_)[row] ? RowKey::npos : 0); });
    keys.mask_last(*validity_);
  } else {
    keys.push_each(size_, [&](size_t row) { return (*this)[row]; });
  }
  return {ColumnType::BINARY, keys.finish()};
}

void RowKeys::load(const Column& keys) {
  const auto& array = keys.as_array<BinaryArray>();
  const BinaryArray::View rows = array.view();
  size_ = array.size();
  validity_ = array.validity();
  bytes_.clear();
  offsets_.clear();
  offsets_.push(0);
  char* out = bytes_.reserve(array.row_bytes().size() + size_ * stride_);
  for (size_t row = 0; row < size_; ++row) {
    const RowKey key = rows[row];
    // A NULL row gets `stride_` zero bytes, so that `operator[]` still finds fixed-width keys at
    // `row * stride_`. Among variable-width keys it is empty.
    size_t length = stride_;
    if (array.is_valid(row)) {
      length = key.size();
      if (length % WORD != 0 || (stride_ != 0 && length != stride_))
        panic("a stored key of {} bytes", length);
      copy_with_slack(out + offsets_.back(), key.data(), length);
    } else {
      std::memset(out + offsets_.back(), 0, length);
    }
    offsets_.push(offsets_.back() + length);
  }
  bytes_.set_size(offsets_.back());
}

}  // namespace engine::column
