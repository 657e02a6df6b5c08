#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/tests/support/plans.h"

/// Random inputs for any kind of join, and the rows that a double loop makes of them:
///
///     for (const JoinCase& join : join_cases(seed)) {
///       SCOPED_TRACE(join.name);
///       EXPECT_EQ(sorted(run(plan_of(join), {.params = join.params()}).good_rows()), naive_join(join));
///     }
namespace engine::test {

Expr outer_var(size_t attrno, ColumnType type = ColumnType::INT4);
Expr inner_var(size_t attrno, ColumnType type = ColumnType::INT4);

/// The rows of both sides are the keys, an INT4 weight and a text, any of which may be NULL. Float keys hold
/// both zeros and NaN; text keys differ in case and in trailing blanks.
struct JoinShape {
  Types keys = {ColumnType::INT8};
  /// Of the text keys. The one that the double loop knows is `JOIN_COLLATION`.
  std::optional<std::string> collation;
  size_t outer_rows = 300;
  size_t inner_rows = 200;
  /// Of each key column.
  uint64_t distinct = 150;
};

/// It ignores case and trailing blanks.
inline constexpr const char* JOIN_COLLATION = "utf8mb4_general_ci";

struct JoinCase {
  std::string name;
  JoinShape shape;
  /// Cut into blocks of any size, empty ones included.
  std::vector<DataBlock> outer;
  std::vector<DataBlock> inner;

  JoinType jointype = JoinType::INNER_JOIN;
  /// Whether the three expressions below are present.
  bool has_join_clauses = false;
  bool has_other_clauses = false;
  bool has_target_list = false;

  /// Of either side.
  Types attrs() const;
  /// Beside the equality of the keys: outer weight + parameter 0 < inner weight.
  std::optional<Expr> join_clauses() const;
  /// The weight is NULL or not 3: the inner one, or in a SEMI or ANTI join the outer.
  std::optional<Expr> other_clauses() const;
  /// The inner text unless the join is SEMI or ANTI, then the outer weight and the outer text.
  std::optional<Exprs> target_list() const;
  static TaskParams params();
};

JoinCase random_join(const JoinShape& shape, Random& random);

/// `join` as each of the four types, with and without each of its expressions.
std::vector<JoinCase> join_variants(const JoinCase& join);

/// Small joins in all their variants: single, composite, float and collated keys, and empty sides.
std::vector<JoinCase> join_cases(uint64_t seed);

/// Sorted. It works on the rows as text, and shares no code with any operator.
Rows naive_join(const JoinCase& join);

}  // namespace engine::test
