#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/src/column/array.h"
#include "engine/src/error.h"
#include "engine/src/typ/value.h"

namespace engine {
class Collation;
class Scope;
}  // namespace engine

namespace engine::column {

class ByteSink;
class ByteSource;
class MutableColumn;
struct ScaledDecimals;

/// One row of one of several source columns.
struct SourceRow {
  uint32_t source;
  RowId row;
};

/// One column of a batch: a type and an array of the kind that the type names. Copies and slices share the
/// buffers, which are never written while shared, so any number of threads may read a column and its copies.
/// A wrong kind, row or window is a panic.
///
/// A DECIMAL column may be made of `ScaledDecimals`. It then encodes its array only if somebody asks for it,
/// so that money is filtered, joined, multiplied and summed as the integers that the storage gave.
class Column {
 public:
  /// In the order of `ArrayKind`.
  using AnyArray =
      std::variant<BooleanArray, PrimitiveArray<int16_t>, PrimitiveArray<int32_t>, PrimitiveArray<int64_t>,
                   PrimitiveArray<float>, PrimitiveArray<double>, PrimitiveArray<MonthDayNano>, BinaryArray>;

  /// An empty BOOL column.
  Column();
  /// `array` is one of the classes of `AnyArray`.
  template <class Array>
  Column(ColumnType atttype, Array array);
  explicit Column(ScaledDecimals numbers);

  static Column new_empty(ColumnType atttype);
  static Column all_null(ColumnType atttype, size_t rows);
  /// `rows` copies of a value of exactly this type, or of NULL.
  static Column repeat(ColumnType atttype, const std::optional<Value>& value, size_t rows);

  Column(const Column& other);
  Column(Column&& other) noexcept;
  Column& operator=(const Column& other);
  Column& operator=(Column&& other) noexcept;
  ~Column();

  ColumnType atttype() const { return atttype_; }
  ArrayKind kind() const { return static_cast<ArrayKind>(array_.index()); }
  size_t len() const { return base().size(); }
  const Validity& validity() const { return base().validity(); }
  bool is_valid(size_t row) const { return base().is_valid(row); }

  /// The typed view: `column.as_array<PrimitiveArray<int64_t>>()`. Only the kind is checked, so a DATE
  /// passes as `int32_t` and a DECIMAL as `BinaryArray`.
  template <class Array>
  const Array& as_array() const [[clang::lifetimebound]] {
    check_kind(kind_of<Array>());
    return unchecked<Array>();
  }
  void check_kind(ArrayKind expected) const {
    if (kind() != expected) [[unlikely]]
      wrong_kind(expected);
  }
  /// What the column was made of, or null if that was its array.
  const ScaledDecimals* scaled() const [[clang::lifetimebound]];

  /// Calls `visit(array)` with the array as its own class.
  template <class Visit>
  decltype(auto) visit(Visit&& visit) const {
    return visit_kind(kind(), [&]<class Array>(std::type_identity<Array>) -> decltype(auto) {
      return visit(unchecked<Array>());
    });
  }

  /// Nothing for NULL. The bytes of a value are the column's.
  std::optional<Value> value_at(size_t row) const;

  /// Hands the rows over and leaves this column empty.
  Column take();
  Column slice(size_t offset, size_t length) const;
  /// The same values with other NULLs.
  Column with_validity(Validity validity) const;

  /// Keeps the rows where `filter` is true and not NULL. For several columns see `Selection`.
  void shrink(const Column& filter);
  /// A new column of the listed rows, in that order. Rows may repeat or be left out.
  Column permute(std::span<const RowId> rows) const;
  /// Appends the listed rows of `sources`, which are other columns of this one's kind.
  void merge(std::span<const SourceRow> indexes, std::span<const Column* const> sources);

  /// A key for each row, or nothing for NULL: two keys are equal exactly when the values are. The collation
  /// applies to BINARY alone. The keys last while the column lives and the scope is not reset. For hash
  /// tables, `RowKeys` gives the same for several columns at once, and faster.
  std::span<std::optional<std::string_view>> into_bytes(Scope& scope,
                                                        const std::optional<Collation>& collation) const;

  /// From lengths alone. A slice of byte strings counts the whole byte buffer that it keeps alive. Scaled
  /// decimals count the byte strings that they are written as, without making them.
  size_t estimate_mem_size() const;

  /// The bytes that `generic_write` writes.
  size_t encoded_size() const;
  /// Writes the binary form (see column_io.h) and returns its size.
  Result<size_t> generic_write(ByteSink& sink) const;
  /// Replaces the rows by those of a written column of the same type. False, and no change, if the source
  /// had already ended.
  Result<bool> generic_read(ByteSource& source);

  std::string debug() const;

 private:
  friend class MutableColumn;

  class LazyDecimals;

  template <class Array>
  const Array& unchecked() const {
    if constexpr (std::is_same_v<Array, BinaryArray>) {
      if (lazy_ != nullptr) return encoded();
    }
    return *std::get_if<Array>(&array_);
  }
  const BinaryArray& encoded() const;
  const ArrayBase& base() const;
  [[noreturn]] void wrong_kind(ArrayKind expected) const;

  ColumnType atttype_;
  AnyArray array_;  ///< Empty beside `lazy_`.
  std::shared_ptr<const LazyDecimals> lazy_;
};

/// Row i is `units[i]` × 10^-`scale`.
struct ScaledDecimals {
  static constexpr int MAX_SCALE = 18;

  /// INT8. Its NULLs are those of the decimals.
  Column units;
  int scale = 0;
};

inline const ArrayBase& Column::base() const {
  if (lazy_ != nullptr) return scaled()->units.unchecked<PrimitiveArray<int64_t>>();
  return *visit([](const ArrayBase& array) { return &array; });
}

using Columns = std::vector<Column>;

}  // namespace engine::column

namespace engine {
using column::Column;
using column::Columns;
using column::RowId;
}  // namespace engine

/// The record "Column" with the keys "atttype" and "array". An array has no plan text: reading one is an
/// error and writing one a panic.
template <>
struct engine::wire::Codec<engine::Column> {
  static bool read(Reader& reader, Column& column);
  static void write(Writer& writer, const Column& column);
};
