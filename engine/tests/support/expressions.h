#pragma once

#include <string>
#include <string_view>

#include "engine/src/scalar/boolexpr.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/variable.h"
#include "engine/tests/support/columns.h"

/// Expressions without plan text, and their outcomes as text to compare:
///
///     Expr sum = call("+(int4,int4)", {input_column(1), literal(INT4, 5)});
///     EXPECT_EQ(by_column(sum, block_of({INT4}, {{1}, {null}})), "6, NULL");
namespace engine::test {

Expr literal(ColumnType type, const Cell& value);
/// Counts from 1.
Expr input_column(size_t attrno, ColumnType type = ColumnType::INT4);
/// The node of a signature. Null if it refuses the arguments.
Expr call(std::string_view signature, Exprs arguments, ColumnType type = ColumnType::BOOL,
          std::string_view collation = "");
Expr connect(scalar::BoolType connective, Exprs operands);

/// The result as `show` has it, or "error: " and the detail, or "panic: " and the message.
std::string by_row(const Expr& expression, const ScalarExecState& state = {});
std::string by_column(const Expr& expression, const ScalarExecState& state,
                      const scalar::RowMask& selection = {});
std::string by_column(const Expr& expression, const DataBlock& block, const scalar::RowMask& selection = {});

}  // namespace engine::test
