#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

/// Which input a variable reads: a side of a join, or the single one.
enum class VarKind : uint8_t { InnerVar, OuterVar, DirectVar };
constexpr auto describe(wire::Of<VarKind>) { return wire::enumeration("InnerVar", "OuterVar", "DirectVar"); }

/// A column of the input, shared and of its own type. Where one outer row meets an inner batch, an outer
/// variable is that row's value; no other variable can be evaluated by row.
struct Variable final : wire::Implements<Variable, ScalarNode> {
  ColumnType ty = ColumnType::BOOL;
  VarKind varno = VarKind::DirectVar;
  /// Counts from 1.
  size_t attrno = 0;

  static constexpr auto record =
      wire::record("Variable", field("ty", &Variable::ty), field("varno", &Variable::varno),
                   field("attrno", &Variable::attrno));

  Variable() = default;
  Variable(ColumnType ty, VarKind varno, size_t attrno) : ty(ty), varno(varno), attrno(attrno) {}

  ColumnType typ() const override { return ty; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;
  bool is_constant(const ScalarExecState& state) const override;

  bool equal(const ScalarNode& other) const override {
    const auto* that = other.as<Variable>();
    return that != nullptr && that->ty == ty && that->varno == varno && that->attrno == attrno;
  }
};

}  // namespace engine::scalar

namespace engine {
using scalar::Variable;
using scalar::VarKind;
}  // namespace engine
