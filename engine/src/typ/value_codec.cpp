#include <fmt/format.h>

#include <algorithm>

#include "engine/src/typ/decimal/decimal.h"
#include "engine/src/typ/value.h"
#include "engine/src/wire/codec.h"

namespace engine::wire {
namespace {

using typ::COLUMN_TYPE_COUNT;
using typ::TypeTag;
using enum ColumnType;

/// Values list BINARY before the temporal types, unlike columns. The order shows in error texts.
constexpr std::array<ColumnType, COLUMN_TYPE_COUNT> VARIANT_TYPES = {
    BOOL, INT2, INT4, INT8, FLOAT4, FLOAT8, DECIMAL, BINARY, DATE, TIME, TIMESTAMP, TIMESTAMPTZ, INTERVAL};

constexpr auto VARIANT_NAMES = [] {
  std::array<std::string_view, COLUMN_TYPE_COUNT> names;
  std::transform(VARIANT_TYPES.begin(), VARIANT_TYPES.end(), names.begin(), MatValue::variant_name);
  return names;
}();

template <ColumnType TYPE>
constexpr bool HOLDS_BYTES = traits_of(TYPE).shape == typ::ArrayShape::Bytes;

template <ColumnType TYPE>
bool read_payload(Reader& reader, MatValue& value) {
  using Held = std::conditional_t<HOLDS_BYTES<TYPE>, std::string, typ::Native<TYPE>>;
  using With = std::conditional_t<HOLDS_BYTES<TYPE>, Bytes, Auto>;
  Held payload{};
  if (!With::read(reader, payload)) return false;
  // Whatever reads a decimal later takes it as it stands, so a malformed one must stop here, where the plan
  // can still be told where it is.
  if constexpr (TYPE == DECIMAL) {
    if (!typ::Decimal::is_well_formed(payload) &&
        dynamic_cast<KeepMalformedDecimals*>(reader.notes()) == nullptr)
      return reader.invalid_value(fmt::format("sequence `{}`", typ::shown_bytes(payload)), "a decimal");
  }
  value = MatValue::of<TYPE>(payload);
  return true;
}

template <ColumnType TYPE>
void write_payload(Writer& writer, Value value) {
  if constexpr (HOLDS_BYTES<TYPE>) {
    writer.bytes(value.to_native<TYPE>());
  } else {
    Auto::write(writer, value.to_native<TYPE>());
  }
}

}  // namespace

bool Codec<MatValue>::read(Reader& reader, MatValue& value) {
  return reader.variant(VARIANT_NAMES, Payload::Value, [&](size_t index) {
    return dispatch(VARIANT_TYPES[index],
                    [&]<ColumnType TYPE>(TypeTag<TYPE>) { return read_payload<TYPE>(reader, value); });
  });
}

void Codec<MatValue>::write(Writer& writer, const MatValue& value) {
  if (writer.debugging()) return writer.raw(value.debug());
  writer.begin_variant(MatValue::variant_name(value.type()));
  dispatch(value.type(),
           [&]<ColumnType TYPE>(TypeTag<TYPE>) { write_payload<TYPE>(writer, value.as_value()); });
  writer.end_variant();
}

}  // namespace engine::wire
