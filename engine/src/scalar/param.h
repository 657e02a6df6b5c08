#pragma once

#include <variant>

#include "engine/src/scalar/constant.h"

namespace engine::scalar {

/// The value of a parameter. A column, with a row for each outer row of a nested loop, exists only inside one
/// process: it can be neither written nor read.
using ParamVal = std::variant<Constant, Column>;
constexpr auto describe(wire::Of<ParamVal>) { return wire::variants("VALUE", "COLUMN"); }

/// By parameter id. An empty entry is a parameter that is not set.
using ParamList = std::vector<std::optional<ParamVal>>;

/// A parameter of the present execution.
struct Parameter final : wire::Implements<Parameter, ScalarNode> {
  /// Whether it is one of the state's `extern_params`, and not of its `exec_params`.
  bool external = false;
  uint32_t paramid = 0;
  ColumnType type = ColumnType::BOOL;

  static constexpr auto record =
      wire::record("Parameter", field("external", &Parameter::external),
                   field("paramid", &Parameter::paramid), field("typ", &Parameter::type));

  Parameter() = default;
  Parameter(bool external, uint32_t paramid, ColumnType type)
      : external(external), paramid(paramid), type(type) {}

  ColumnType typ() const override { return type; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  /// A column comes back as it is, whatever its type and length.
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
  bool is_constant(const ScalarExecState& state) const override;

  bool equal(const ScalarNode& other) const override {
    const auto* that = other.as<Parameter>();
    return that != nullptr && that->external == external && that->paramid == paramid && that->type == type;
  }

 private:
  Result<const ParamVal*> look_up(const ScalarExecState& state) const;
};

}  // namespace engine::scalar

namespace engine {
using scalar::ParamList;
using scalar::ParamVal;
}  // namespace engine
