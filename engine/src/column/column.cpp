/*
 * Builds columns and reads them by turning a type or array kind known at run time into a template
 * argument, then running one lambda on the concrete array. A decimal column made of scaled
 * integers leaves its own array empty and keeps the integers in a shared object, which encodes
 * them as byte strings on first demand. Visiting the array forces that encoding, so slicing and
 * size estimates look for the integers first.
 */
#include "engine/src/column/column.h"

#include <atomic>

#include "engine/src/column/mutable_column.h"
#include "engine/src/column/scaled_decimals.h"

namespace engine::column {

// Copies of a column share one of these, so an encoding made through one copy serves them all. A
// slice gets its own.
class Column::LazyDecimals {
 public:
  explicit LazyDecimals(ScaledDecimals numbers) : numbers_(std::move(numbers)) {}
  ~LazyDecimals() { delete encoded_.load(); }

  const ScaledDecimals& numbers() const { return numbers_; }

  /// Threads that ask at the same moment each encode the numbers, and the first to finish is kept.
  const BinaryArray& encoded() const {
    const BinaryArray* first = encoded_;
    if (first != nullptr) return *first;
    auto ours = std::make_unique<const BinaryArray>(encode_decimals(numbers_));
    // On success the atomic owns the array until the destructor deletes it. On failure `first`
    // receives the winner's pointer and `ours` frees the loser.
    return encoded_.compare_exchange_strong(first, ours.get()) ? *ours.release() : *first;
  }

  /// The size of the bytes of `encoded()`, which it does not make. Threads may each count them.
  size_t encoded_bytes() const {
    if (const BinaryArray* done = encoded_.load()) return done->bytes().size();
    // Relaxed order is enough: the numbers never change, so threads that race store the same
    // count, and no other memory is published through it.
    size_t bytes = bytes_.load(std::memory_order_relaxed);
    if (bytes == UNCOUNTED) bytes_.store(bytes = column::encoded_bytes(numbers_), std::memory_order_relaxed);
    return bytes;
  }

 private:
  static constexpr size_t UNCOUNTED = SIZE_MAX;

  ScaledDecimals numbers_;
  mutable std::atomic<const BinaryArray*> encoded_ = nullptr;
  mutable std::atomic<size_t> bytes_ = UNCOUNTED;
};

template <class Array>
Column::Column(ColumnType atttype, Array array) : atttype_(atttype), array_(std::move(array)) {
  if (kind() != typ::traits_of(atttype).kind) panic("assertion failed: array_type.eq(array.data_type())");
}

// The constructor template is defined only in this source file, so each array class that other
// sources pass needs its instantiation here.
template Column::Column(ColumnType, BooleanArray);
template Column::Column(ColumnType, PrimitiveArray<int16_t>);
template Column::Column(ColumnType, PrimitiveArray<int32_t>);
template Column::Column(ColumnType, PrimitiveArray<int64_t>);
template Column::Column(ColumnType, PrimitiveArray<float>);
template Column::Column(ColumnType, PrimitiveArray<double>);
template Column::Column(ColumnType, PrimitiveArray<MonthDayNano>);
template Column::Column(ColumnType, BinaryArray);

// The empty byte-string array makes `kind()` answer as for any other DECIMAL column, while length
// and validity are read from the units.
Column::Column(ScaledDecimals numbers) : Column(ColumnType::DECIMAL, BinaryArray()) {
  numbers.units.check_kind(ArrayKind::Int64);
  if (numbers.scale < 0 || numbers.scale > ScaledDecimals::MAX_SCALE) panic("a scale of {}", numbers.scale);
  lazy_ = std::make_shared<const LazyDecimals>(std::move(numbers));
}

Column::Column() : atttype_(ColumnType::BOOL) {}
Column::Column(const Column& other) = default;
Column::Column(Column&& other) noexcept = default;
Column& Column::operator=(const Column& other) = default;
Column& Column::operator=(Column&& other) noexcept = default;
Column::~Column() = default;

Column Column::new_empty(ColumnType atttype) {
  return visit_kind(typ::traits_of(atttype).kind,
                    [&]<class Array>(std::type_identity<Array>) { return Column(atttype, Array()); });
}

Column Column::all_null(ColumnType atttype, size_t rows) { return repeat(atttype, std::nullopt, rows); }

Column Column::repeat(ColumnType atttype, const std::optional<Value>& value, size_t rows) {
  MutableColumn builder(atttype);
  builder.push_repeated(value, rows);
  return builder.task_as_column();
}

const ScaledDecimals* Column::scaled() const { return lazy_ != nullptr ? &lazy_->numbers() : nullptr; }

// Requires `lazy_`, which `unchecked` tests before it calls this.
const BinaryArray& Column::encoded() const { return lazy_->encoded(); }

void Column::wrong_kind(ArrayKind expected) const {
  panic("Cast column with type {} to array \"{}\"", atttype_, kind_name(expected));
}

std::optional<Value> Column::value_at(size_t row) const {
  return typ::dispatch(atttype_, [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) -> std::optional<Value> {
    // For scaled decimals this encodes the whole column, even if a single row is wanted.
    const auto& array = as_array<ArrayFor<TYPE>>();
    if (row >= array.size()) panic("assertion failed: i < self.len()");
    if (!array.is_valid(row)) return std::nullopt;
    return Value::of<TYPE>(array[row]);
  });
}

Column Column::take() { return std::exchange(*this, new_empty(atttype_)); }

Column Column::slice(size_t offset, size_t length) const {
  // The units are sliced as integers, so nothing is encoded, and the window keeps its scaled form.
  if (const auto* numbers = scaled()) return Column({numbers->units.slice(offset, length), numbers->scale});
  return visit([&](const auto& array) { return Column(atttype_, array.slice(offset, length)); });
}

Column Column::with_validity(Validity validity) const {
  return visit([&]<class Array>(const Array& array) {
    if constexpr (std::is_same_v<Array, BinaryArray>) {
      // The offsets and bytes are passed on unchanged; only the NULLs differ. Scaled decimals
      // arrive here encoded, so the result no longer has a scaled form.
      return Column(atttype_, Array(array.offsets(), array.bytes(), std::move(validity)));
    } else {
      return Column(atttype_, Array(array.values(), std::move(validity)));
    }
  });
}

size_t Column::estimate_mem_size() const {
  // There is one offset more than there are rows: 3 rows with 10 bytes of text count 4 × 4 + 10 =
  // 26.
  const size_t values = [&] {
    // Scaled decimals count as the byte strings that they are written as, and are read back as.
    if (lazy_ != nullptr) return (len() + 1) * sizeof(int32_t) + lazy_->encoded_bytes();
    return visit([]<class Array>(const Array& array) {
      if constexpr (std::is_same_v<Array, BooleanArray>) {
        return bytes_for(array.size());
      } else if constexpr (std::is_same_v<Array, BinaryArray>) {
        return array.offsets().size() * sizeof(int32_t) + array.bytes().size();
      } else {
        return array.size() * sizeof(typename Array::Element);
      }
    });
  }();
  // `validity()` and `len()` read the units of scaled decimals, so this term does not encode them
  // either.
  return values + (validity() ? bytes_for(len()) : 0);
}

std::string Column::debug() const {
  std::string rows;
  for (size_t row = 0; row < len(); ++row) {
    // Each value is fetched by `value_at`, so printing scaled decimals encodes them. A NULL prints
    // as None, and a column without rows as an empty pair of brackets.
    const std::optional<Value> value = value_at(row);
    rows += row == 0 ? "" : ", ";
    rows += value ? value->debug() : "None";
  }
  return fmt::format("Column {{ atttype: {}, array: [{}] }}", atttype_, rows);
}

}  // namespace engine::column
