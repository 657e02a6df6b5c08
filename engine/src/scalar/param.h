#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/src/scalar/constant.h"

namespace engine::scalar {

/// The value of a parameter. A column, with a row for each outer row of a nested loop, exists only inside one
/// process: it can be neither written nor read.
using ParamVal = std::variant<Constant, Column>;
constexpr auto describe(wire::Of<ParamVal>) { return wire::variants("VALUE", "COLUMN"); }

/// By parameter id. An empty entry is a parameter that is not set.
using ParamList = std::vector<std::optional<ParamVal>>;

/// "parameter", or "extern parameter" for one of the `extern_params`, as errors name one.
constexpr std::string_view parameter_noun(bool external) {
  return external ? "extern parameter" : "parameter";
}

/// Why `param` cannot be read as `type`, if it cannot: "as INT4, where the plan reads DECIMAL". A value or a
/// column of another type cannot, nor a DECIMAL that is not a decimal (`Decimal::is_well_formed`), for what
/// reads a parameter takes it as it stands. A NULL value can be read as any type.
std::optional<std::string> misfit(const ParamVal& param, ColumnType type);

/// The type in which the `Parameter` nodes of one task read each of its parameters, by list and id: what the
/// values of an execution are held to before its nodes run. A reader that has these in its notes fills them
/// as it reads the nodes, and refuses a second type for one parameter. Read-only once filled.
class ParamTypes final : public wire::ReadNotes {
 public:
  /// The type that the task reads parameter `id` of the list that `external` names as, if it reads it.
  std::optional<ColumnType> of(bool external, uint32_t id) const;
  /// By id, ascending.
  const std::map<uint32_t, ColumnType>& exec() const { return exec_; }
  const std::map<uint32_t, ColumnType>& external() const { return external_; }

  /// Notes that a node reads a parameter as `type`. False, and no change, if another reads it as another.
  bool declare(bool external, uint32_t id, ColumnType type);

  /// The same for the tasks below: the children and the fragments of `Motion`s, which get the parameters
  /// that their task gets. A parameter that this task reads keeps its own type, and otherwise the first
  /// task below that reads it gives its type; every task still holds its parameters to its own types.
  const std::map<uint32_t, ColumnType>& exec_below() const { return exec_below_; }
  const std::map<uint32_t, ColumnType>& external_below() const { return external_below_; }
  /// Takes in what a task below reads, and what is below it.
  void adopt(const ParamTypes& below);

 private:
  std::map<uint32_t, ColumnType> exec_;
  std::map<uint32_t, ColumnType> external_;
  std::map<uint32_t, ColumnType> exec_below_;
  std::map<uint32_t, ColumnType> external_below_;
};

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

  /// Declares its type in the reader's `ParamTypes`, if it has some, and refuses to read a parameter as a
  /// second type.
  bool after_read(wire::Reader& reader) const;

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
using scalar::ParamTypes;
using scalar::ParamVal;
}  // namespace engine
