#include "engine/src/scalar/param.h"

#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {
namespace {

struct UnwritableArray {
  static bool read(wire::Reader& reader, const auto& /*record*/) {
    return reader.fail("not implemented: deserialize array");
  }
  static void write(wire::Writer& writer, const auto& /*record*/) {
    writer.debugging() ? writer.raw("..") : writer.fail("not implemented: serialize array");
  }
  static bool equal(const auto& /*left*/, const auto& /*right*/) { return false; }
};

struct WrittenColumn {
  ColumnType atttype = ColumnType::BOOL;

  static constexpr auto record =
      wire::record("Column", field("atttype", &WrittenColumn::atttype), field<UnwritableArray>("array"));
};

struct WrittenParam {
  std::variant<Constant, WrittenColumn> value;

  static constexpr auto record = wire::variants("VALUE", "COLUMN").in(&WrittenParam::value);

  static WrittenParam of(const ParamVal& param) {
    if (const auto* constant = std::get_if<Constant>(&param)) return {*constant};
    return {WrittenColumn{std::get<Column>(param).atttype()}};
  }
};

}  // namespace

Result<const ParamVal*> Parameter::look_up(const ScalarExecState& state) const {
  const ParamVal* param = TRY(external ? state.extern_param(paramid) : state.param(paramid));
  if (param == nullptr) return fail("Param({}) is empty ", paramid);
  return param;
}

Result<RowValue> Parameter::eval(const ScalarExecState& state) const {
  if (const auto* constant = std::get_if<Constant>(TRY(look_up(state)))) return constant->val;
  return fail("Param ({}) was expected to be a constant, but a column was obtained.", paramid);
}

Result<Column> Parameter::vectorized_eval(const ScalarExecState& state, const RowMask& /*selection*/) const {
  const ParamVal* param = TRY(look_up(state));
  if (const auto* constant = std::get_if<Constant>(param)) return state.broadcast(constant->value(), type);
  return std::get<Column>(*param);
}

bool Parameter::is_constant(const ScalarExecState& state) const {
  const Result<const ParamVal*> param = look_up(state);
  return param && std::holds_alternative<Constant>(**param);
}

}  // namespace engine::scalar

namespace engine::wire {

bool Codec<ParamVal>::read(Reader& reader, ParamVal& value) {
  scalar::WrittenParam written;
  if (!Auto::read(reader, written)) return false;
  value = std::get<Constant>(std::move(written.value));
  return true;
}

void Codec<ParamVal>::write(Writer& writer, const ParamVal& value) {
  Auto::write(writer, scalar::WrittenParam::of(value));
}

bool Codec<ParamVal>::equal(const ParamVal& left, const ParamVal& right) {
  return Auto::equal(scalar::WrittenParam::of(left), scalar::WrittenParam::of(right));
}

}  // namespace engine::wire
