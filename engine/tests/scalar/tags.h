#pragma once

#include <gtest/gtest.h>

#include "engine/tests/support/expressions.h"
#include "engine/tests/support/outcome.h"

namespace engine::test {

using enum ColumnType;

inline const wire::Registry& scalar_tags() {
  [[maybe_unused]] static const bool registered = (scalar::register_scalar_nodes(), true);
  return wire::registry<ScalarNode>();
}

/// The node of a tag, with these operands and its other fields blank.
inline Expr node(std::string_view tag, Exprs operands) {
  const wire::Registry::Factory factory = scalar_tags().find(tag).value();
  auto made = std::static_pointer_cast<scalar::OperatorNode>(factory.make(factory.row));
  made->input = std::move(operands);
  return made;
}

/// A typed literal in a table of cases.
struct Typed {
  ColumnType type;
  Cell value;
};

/// Evaluates a node over one set of values by row, and by column with every mix of constant and column
/// operands. `column_outcome` is for where the two paths differ.
template <class Make>
void expect_on_every_path(Make make, const std::vector<Typed>& values, const std::string& outcome,
                          const std::string& column_outcome = "") {
  Columns columns;
  for (const Typed& typed : values) columns.push_back(column_of(typed.type, {typed.value, typed.value}));
  const DataBlock block = DataBlock::from_columns(columns);
  std::string expected = column_outcome.empty() ? outcome : column_outcome;
  if (!expected.starts_with("panic: ") && !expected.starts_with("error: ")) expected += ", " + expected;

  for (size_t shape = 0; shape < size_t{1} << values.size(); ++shape) {
    Exprs operands;
    for (size_t i = 0; i < values.size(); ++i) {
      operands.push_back(shape >> i & 1 ? input_column(i + 1) : literal(values[i].type, values[i].value));
    }
    const Expr expression = make(std::move(operands));
    SCOPED_TRACE(wire::debug(expression));
    if (shape == 0) EXPECT_EQ(by_row(expression), outcome);
    EXPECT_EQ(by_column(expression, block), expected);
  }
}

}  // namespace engine::test
