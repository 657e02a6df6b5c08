/*
 * Turns fields read through the shim into values appended to engine columns, with the conversion
 * picked by column type at compile time. For a batch, it first tries to read the whole column in
 * one call, and goes row by row if the shim or the column cannot do that, or if the type is BOOL.
 * For an index cursor, the type is settled once and a plain function pointer is handed back, to be
 * called for each row. Temporary memory comes from the caller's scope, which is reset along the
 * way, so nothing the caller still needs may live there.
 */
#include "mysql-plugin/src/fill_column.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/src/typ/decimal/short_decimal.h"

namespace quillet_sn {

using namespace cshim;
using namespace engine;
using enum ColumnType;
using column::BinaryBuilder;
using column::Bitmap;

namespace {

template <ColumnType TYPE>
using BuilderFor = column::BuilderOf<typ::Native<TYPE>>;

/// The shim's three ways to read a field as one kind of value: from a cursor, from a batch, and a batch's
/// column.
template <class One, class Many, auto FROM_CURSOR, auto FROM_BATCH, auto FROM_COLUMN>
struct Readers {
  using Single = One;
  using Element = Many;
  static constexpr auto from_cursor = FROM_CURSOR;
  static constexpr auto from_batch = FROM_BATCH;
  static constexpr auto from_column = FROM_COLUMN;
};

// Only the type of the result is used, through ReadersOf. A void Single marks the kinds whose
// single read has several outputs, which push_value handles in branches of their own.
template <ColumnType TYPE>
consteval auto readers_of() {
  if constexpr (TYPE == FLOAT4 || TYPE == FLOAT8) {
    return Readers<double, double, cursor_read_field_real, pread_field_real, pread_column_real>{};
  } else if constexpr (TYPE == DECIMAL) {
    return Readers<void, int64_t, cursor_read_field_decimal, pread_field_decimal, pread_column_decimal>{};
  } else if constexpr (TYPE == BINARY) {
    return Readers<void, std::string_view, cursor_read_field_str, pread_field_str, pread_column_str>{};
  } else if constexpr (TYPE == DATE) {
    return Readers<int32_t, int32_t, cursor_read_field_date, pread_field_date, pread_column_date>{};
  } else if constexpr (TYPE == TIME) {
    return Readers<int64_t, int64_t, cursor_read_field_time, pread_field_time, pread_column_time>{};
  } else if constexpr (TYPE == TIMESTAMP || TYPE == TIMESTAMPTZ) {
    return Readers<int64_t, int64_t, cursor_read_field_datetime, pread_field_datetime,
                   pread_column_datetime>{};
  } else {
    // BOOL and the integers share the 64-bit readers. Outputs are passed by address, and long long
    // and int64_t may be distinct types of the same width, so each has to match its reader.
    return Readers<long long, int64_t, cursor_read_field_int, pread_field_int, pread_column_int>{};
  }
}
template <ColumnType TYPE>
using ReadersOf = decltype(readers_of<TYPE>());

[[noreturn]] void no_interval_fields() { panic("internal error: entered unreachable code"); }

// A value at a time

void push_decimal(BinaryBuilder& builder, Scope& scope, bool negative, std::span<const int32_t> integer,
                  std::span<const int32_t> fraction) {
  // A number that fits the short form is encoded straight into the builder's buffer, without a
  // temporary.
  if (const auto number = ShortDecimal::from_my_decimal(negative, integer, fraction)) {
    builder.end_value(number->encode(builder.begin_value(ShortDecimal::MAX_ENCODED_SIZE)));
  } else {
    // Resetting for each large number lets a long run of them reuse the same memory instead of
    // piling up.
    scope.reset();
    builder.push(Decimal::from_my_decimal(negative, integer, fraction, scope).encoded());
  }
}

/// `read` is a shim reader with the field already chosen: it takes the outputs, and gives true for NULL.
template <ColumnType TYPE, class Read>
void push_value(BuilderFor<TYPE>& builder, Scope& scope, Read read) {
  if constexpr (TYPE == DECIMAL) {
    bool negative = false;
    int32_t intg = 0;
    int32_t frac = 0;
    int32_t* words = nullptr;
    if (read(&negative, &intg, &frac, &words)) return builder.push_null();
    // The integer words come first and the fraction words follow directly: with intg 2 and frac 1,
    // words 0 and 1 are the integer part and word 2 is the fraction.
    push_decimal(builder, scope, negative, std::span(words, intg), std::span(words + intg, frac));
  } else if constexpr (TYPE == BINARY) {
    char* bytes = nullptr;
    size_t size = 0;
    if (read(&bytes, &size)) return builder.push_null();
    builder.push({bytes, size});
  } else {
    typename ReadersOf<TYPE>::Single value{};
    if (read(&value)) return builder.push_null();
    // The cast does the narrowing: 65537 becomes 1 as INT2, while 256 as BOOL stays true because
    // any nonzero value converts to true.
    builder.push(static_cast<typ::Native<TYPE>>(value));
  }
}

template <ColumnType TYPE>
void append_field(MutableColumn& builder, Scope& scope, uintptr_t cursor, unsigned field_idx) {
  if constexpr (TYPE == INTERVAL) {
    no_interval_fields();
  } else {
    push_value<TYPE>(builder.as_builder<BuilderFor<TYPE>>(), scope, [=](auto*... outputs) {
      return ReadersOf<TYPE>::from_cursor(cursor, field_idx, outputs...);
    });
  }
}

// A column at a time

column::Validity validity_of(const BatchColumn& source, Scope& scope) {
  // The flags are allocated next to the column values that push_column still holds in this scope,
  // so the scope must not be reset here.
  bool* nulls = scope.allocate_array<bool>(source.count).data();
  if (!pread_column_null(source, nulls)) return std::nullopt;
  Bitmap valid = Bitmap::from_bits(source.count, [nulls](size_t row) { return !nulls[row]; });
  // The shim may report NULLs with none in these rows; dropping the full bitmap then spares the
  // caller a mask.
  return valid.all() ? std::nullopt : column::Validity(std::move(valid));
}

void push_strings(BinaryBuilder& builder, std::span<const std::string_view> values) {
  size_t bytes = 0;
  for (const std::string_view value : values) bytes += value.size();
  builder.write_each(values.size(), bytes, [values](size_t row, char* out) {
    const std::string_view value = values[row];
    // A copy of constant size avoids a call with a variable length. It touches SHORT_STRING_SIZE
    // bytes on both sides even for a shorter value, and the returned size tells how many of them
    // count.
    if (value.size() <= SHORT_STRING_SIZE) {
      std::memcpy(out, value.data(), SHORT_STRING_SIZE);
    } else {
      std::memcpy(out, value.data(), value.size());
    }
    return value.size();
  });
}

/// False, with nothing appended, if the shim can give this field only a value at a time.
template <ColumnType TYPE>
bool push_column(MutableColumn& column, Scope& scope, const BatchColumn& source) {
  using Read = ReadersOf<TYPE>;
  // This has to come before the allocations below; it drops the buffers of the column read before.
  scope.reset();
  const std::span values = scope.allocate_array<typename Read::Element>(source.count);
  const auto push_values = [&]<class Builder>(Builder& builder) {
    if constexpr (std::is_same_v<Builder, BinaryBuilder>) {
      push_strings(builder, values);
    } else {
      std::ranges::copy(values, builder.extend(values.size()));
    }
    // NULL rows have been appended like the others, with a placeholder value. The mask covers the
    // last rows of the builder, so it can only be applied after them.
    if (const column::Validity validity = validity_of(source, scope)) builder.mask_last(*validity);
  };
  // The shim gives the column as whole numbers with one common scale, so 12.34 at scale 2 arrives
  // as 1234. If the column has no place for units of that scale, nothing has been appended yet and
  // the rows can still be read one by one.
  if constexpr (TYPE == DECIMAL) {
    unsigned scale = 0;
    if (!Read::from_column(source, values.data(), &scale)) return false;
    MutableColumn* units = column.units(static_cast<int>(scale));
    if (units == nullptr) return false;
    push_values(units->as_builder<BuilderFor<INT8>>());
  } else {
    if (!Read::from_column(source, values.data())) return false;
    push_values(column.as_builder<BuilderFor<TYPE>>());
  }
  return true;
}

template <ColumnType TYPE>
void fill_as(MutableColumn& column, Scope& scope, const BatchColumn& source) {
  if constexpr (TYPE == INTERVAL) {
    no_interval_fields();
  } else {
    if constexpr (TYPE != BOOL) {
      if (push_column<TYPE>(column, scope, source)) return;
    }
    auto& builder = column.as_builder<BuilderFor<TYPE>>();
    // Row numbers count from the start of the batch, not of the slice: first 256 and count 100
    // read rows 256 to 355.
    for (unsigned nr = source.first; nr < source.first + source.count; ++nr) {
      push_value<TYPE>(builder, scope, [&](auto*... outputs) {
        return ReadersOf<TYPE>::from_batch(source.ctx, source.field_idx, nr, outputs...);
      });
    }
  }
}

}  // namespace

void fill_column(MutableColumn& builder, Scope& scope, const BatchColumn& source) {
  typ::dispatch(builder.atttype(),
                [&]<ColumnType TYPE>(typ::TypeTag<TYPE>) { fill_as<TYPE>(builder, scope, source); });
}

// The function returned casts the builder without checking its type again, so it may be used only
// with builders of `type`. For INTERVAL the panic comes when it is called, not here.
AppendField field_appender(ColumnType type) {
  return typ::dispatch(type,
                       []<ColumnType TYPE>(typ::TypeTag<TYPE>) -> AppendField { return append_field<TYPE>; });
}

}  // namespace quillet_sn
