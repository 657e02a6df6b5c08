/*
 * Makes random join inputs and works out the rows that a join of them must give. `random_join`
 * fills both sides, `join_variants` copies them under different types and clauses, and
 * `naive_join` turns keys into numbers and compares every outer row with every inner one. The
 * clauses exist twice, as expressions in `JoinCase` and as plain conditions in `naive_join`, and
 * the two must change together. Both sides have the keys first, then the weight, then the text;
 * columns count from 0 in blocks but from 1 in variables.
 */
#include "engine/tests/support/joins.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/tests/support/expressions.h"

namespace engine::test {
namespace {

using enum ColumnType;

// Reaches the expressions as parameter 0, through `params()`, and `naive_join` directly.
constexpr int WEIGHT_MARGIN = 1;
constexpr int UNWANTED_WEIGHT = 3;

bool emits_inner(JoinType type) { return type == JoinType::INNER_JOIN || type == JoinType::LEFT_JOIN; }

// Float and text keys are made by hand, so that equal values turn up in different spellings on the
// two sides; other types need no such care.
Column random_key(ColumnType type, size_t rows, uint64_t distinct, Random& random) {
  if (type != FLOAT8 && type != BINARY)
    return random_column(type, rows, random, {.null_share = 0.1, .distinct = distinct});
  Cells cells;
  for (size_t row = 0; row < rows; ++row) {
    const uint64_t value = random.below(distinct);
    const bool other_spelling = random.chance(0.5);
    if (random.chance(0.1)) {
      cells.emplace_back(null);
    } else if (type == BINARY) {
      cells.emplace_back(value == 0 ? ""
                                    : fmt::format("{}{}{}", other_spelling ? "Key" : "key", value,
                                                  random.chance(0.3) ? " " : ""));
    } else if (value < 2) {
      // 0 gives a zero and 1 a NaN, each with either sign, which must still join as equal.
      cells.emplace_back(std::copysign(value == 0 ? 0.0 : NAN, other_spelling ? -1.0 : 1.0));
    } else {
      // Quarters are exact in binary: 10 gives 2.5.
      cells.emplace_back(static_cast<double>(value) / 4);
    }
  }
  return column_of(type, cells);
}

std::vector<DataBlock> random_side(const JoinShape& shape, size_t rows, Random& random) {
  std::vector<DataBlock> blocks;
  for (size_t left = rows; left != 0;) {
    // The second block is empty, to test that operators pass over one. The others take at least
    // one row, so the loop ends; with no rows at all there are no blocks.
    const size_t count = blocks.size() == 1 ? 0 : std::min<size_t>(left, 1 + random.below(rows / 3 + 1));
    left -= count;
    Columns columns;
    for (const ColumnType type : shape.keys)
      columns.push_back(random_key(type, count, shape.distinct, random));
    Cells weights;
    for (size_t row = 0; row < count; ++row)
      weights.push_back(random.chance(0.1) ? Cell(null) : Cell(random.below(8)));
    columns.push_back(column_of(INT4, weights));
    columns.push_back(random_column(BINARY, count, random));
    blocks.push_back(DataBlock::from_columns(std::move(columns)));
  }
  return blocks;
}

/// The same text for all values that are equal.
std::string key_text(const Value& value, bool collated) {
  if (value.type() == FLOAT8) {
    const double number = value.to_native<FLOAT8>();
    // Adding 0.0 turns -0.0 into 0.0, and the sign of a NaN is dropped. The six decimals of
    // `to_string` keep quarters apart.
    return std::isnan(number) ? "NaN" : std::to_string(number + 0.0);
  }
  std::string text = show(value);
  if (value.type() == BINARY && collated) {
    // Enough only for the texts of `random_key`, whose sole capital is K and whose sole blank is
    // at the end: "Key7 " and "key7" come out alike.
    std::erase(text, ' ');
    std::replace(text.begin(), text.end(), 'K', 'k');
  }
  return text;
}

// What `naive_join` needs of a row: the weight for the clauses, the text for a target list, and
// the whole row for when there is none.
struct NaiveRow {
  std::optional<int> weight;
  std::string text = "NULL";
  std::string all;
};

// The two vectors run in step: `keys[i]` belongs to `rows[i]`.
struct NaiveSide {
  /// Equal keys have one number, and a key with a NULL part has `null_key`.
  std::vector<int> keys;
  std::vector<NaiveRow> rows;
};

// Both sides must be given the same `numbers`, or equal keys would get different numbers.
NaiveSide naive_side(const std::vector<DataBlock>& blocks, const JoinShape& shape, int null_key,
                     std::map<std::string, int>& numbers) {
  NaiveSide side;
  const size_t parts = shape.keys.size();
  for (const DataBlock& block : blocks) {
    const Rows all = rows_of(block);
    for (size_t row = 0; row < all.size(); ++row) {
      std::string key;
      bool has_null = false;
      for (size_t part = 0; part < parts; ++part) {
        const std::optional<Value> value = block.column(part).value_at(row);
        has_null |= !value;
        // The bar keeps the parts apart: 1 and 23 give "1|23|", while 12 and 3 give "12|3|".
        if (value) key += key_text(*value, shape.collation == JOIN_COLLATION) + "|";
      }
      // A known key keeps its number, and a new one gets the count of keys so far: 0, 1, 2 and so
      // on, so no number meets a negative `null_key`.
      side.keys.push_back(has_null ? null_key : numbers.emplace(key, numbers.size()).first->second);
      NaiveRow naive{.text = show(block.column(parts + 1).value_at(row)), .all = all[row]};
      if (const auto weight = block.column(parts).value_at(row)) naive.weight = weight->to_native<INT4>();
      side.rows.push_back(std::move(naive));
    }
  }
  return side;
}

}  // namespace

Expr outer_var(size_t attrno, ColumnType type) {
  return std::make_shared<Variable>(type, VarKind::OuterVar, attrno);
}

Expr inner_var(size_t attrno, ColumnType type) {
  return std::make_shared<Variable>(type, VarKind::InnerVar, attrno);
}

// Must follow the column order of `random_side`.
Types JoinCase::attrs() const {
  Types types = shape.keys;
  types.insert(types.end(), {INT4, BINARY});
  return types;
}

// With a margin of 1, an outer weight of 2 joins an inner 4 but not an inner 3. A NULL weight on
// either side joins nothing.
std::optional<Expr> JoinCase::join_clauses() const {
  if (!has_join_clauses) return std::nullopt;
  const size_t weight = shape.keys.size() + 1;
  const Expr margin = std::make_shared<scalar::Parameter>(false, 0, INT4);
  return call("<(int4,int4)", {call("+(int4,int4)", {outer_var(weight), margin}, INT4), inner_var(weight)});
}

// The NULL test is needed because `<>` on a NULL gives NULL, not true. It lets through the rows
// that a LEFT join fills with NULLs.
std::optional<Expr> JoinCase::other_clauses() const {
  if (!has_other_clauses) return std::nullopt;
  const Expr weight = (emits_inner(jointype) ? inner_var : outer_var)(shape.keys.size() + 1, INT4);
  auto is_null = std::make_shared<scalar::ScalarNullTest>();
  is_null->input = {weight};
  return connect(scalar::BoolType::OR,
                 {is_null, call("<>(int4,int4)", {weight, literal(INT4, UNWANTED_WEIGHT)})});
}

// The order must match the text that `emit` builds in `naive_join`.
std::optional<Exprs> JoinCase::target_list() const {
  if (!has_target_list) return std::nullopt;
  const size_t weight = shape.keys.size() + 1;
  Exprs targets{outer_var(weight), outer_var(weight + 1, BINARY)};
  if (emits_inner(jointype)) targets.insert(targets.begin(), inner_var(weight + 1, BINARY));
  return targets;
}

TaskParams JoinCase::params() { return params_of({{INT4, WEIGHT_MARGIN}}); }

JoinCase random_join(const JoinShape& shape, Random& random) {
  JoinCase join{.shape = shape};
  for (const ColumnType type : shape.keys) join.name += fmt::format("{} ", type);
  join.name +=
      fmt::format("{} {}x{}", shape.collation.value_or("uncollated"), shape.outer_rows, shape.inner_rows);
  join.outer = random_side(shape, shape.outer_rows, random);
  join.inner = random_side(shape, shape.inner_rows, random);
  return join;
}

std::vector<JoinCase> join_variants(const JoinCase& join) {
  std::vector<JoinCase> variants;
  // Four types by two flags. For example, 9 is type 2 with join clauses only, since 9 / 4 is 2 and
  // of the low bits just the first is set. A target list comes with exactly one of the two
  // clauses.
  for (unsigned i = 0; i < 16; ++i) {
    JoinCase& variant = variants.emplace_back(join);
    variant.jointype = static_cast<JoinType>(i / 4);
    variant.has_join_clauses = (i & 1) != 0;
    variant.has_other_clauses = (i & 2) != 0;
    variant.has_target_list = variant.has_join_clauses != variant.has_other_clauses;
    variant.name += fmt::format(", jointype {}{}{}", i / 4, variant.has_join_clauses ? ", join_clauses" : "",
                                variant.has_other_clauses ? ", other_clauses" : "");
  }
  return variants;
}

std::vector<JoinCase> join_cases(uint64_t seed) {
  const JoinShape shapes[] = {
      {},
      {.keys = {INT4, INT2}, .distinct = 12},
      {.keys = {FLOAT8}, .distinct = 60},
      {.keys = {DECIMAL}},
      {.keys = {BINARY}, .collation = JOIN_COLLATION},
      {.keys = {BINARY, INT8}, .collation = "no such collation", .distinct = 6},
      // So few inner rows that their keys are likely to be unique.
      {.inner_rows = 8},
      {.keys = {BINARY}, .inner_rows = 8, .distinct = 40},
      {.outer_rows = 0},
      {.inner_rows = 0},
  };
  // One generator serves all the shapes in turn, so a shape added in the middle changes the data
  // of those after it.
  Random random(seed);
  std::vector<JoinCase> cases;
  for (const JoinShape& shape : shapes) {
    for (JoinCase& variant : join_variants(random_join(shape, random))) {
      variant.name += fmt::format(", seed {}", seed);
      cases.push_back(std::move(variant));
    }
  }
  return cases;
}

Rows naive_join(const JoinCase& join) {
  std::map<std::string, int> numbers;
  const NaiveSide outer = naive_side(join.outer, join.shape, -1, numbers);
  // Differs from the -1 of the outer side, so NULL keys do not match each other.
  const NaiveSide inner = naive_side(join.inner, join.shape, -2, numbers);
  NaiveRow nulls{.all = "NULL"};
  // Starts at 1 because the first NULL is already there: one key gives three columns,
  // "NULL|NULL|NULL".
  for (size_t i = 1; i < join.attrs().size(); ++i) nulls.all += "|NULL";

  Rows result;
  auto emit = [&](const NaiveRow& left, const NaiveRow* right) {
    // An empty weight is unequal to any number, so NULL weights pass, those of `nulls` included.
    if (join.has_other_clauses && (right != nullptr ? right : &left)->weight == UNWANTED_WEIGHT) return;
    if (join.has_target_list) {
      result.push_back((right != nullptr ? right->text + "|" : "") +
                       (left.weight ? std::to_string(*left.weight) : "NULL") + "|" + left.text);
    } else {
      result.push_back(right != nullptr ? left.all + "|" + right->all : left.all);
    }
  };
  for (size_t o = 0; o < outer.rows.size(); ++o) {
    const NaiveRow& left = outer.rows[o];
    bool matched = false;
    for (size_t i = 0; i < inner.keys.size(); ++i) {
      if (outer.keys[o] != inner.keys[i]) continue;
      const NaiveRow& right = inner.rows[i];
      // Part of the match itself: a pair that fails here leaves the outer row unmatched, for a
      // LEFT or ANTI join to emit.
      if (join.has_join_clauses &&
          !(left.weight && right.weight && *left.weight + WEIGHT_MARGIN < *right.weight))
        continue;
      // Set before `emit` applies the other clauses. Outer weight 1 matches inner weight 3, the
      // pair is then dropped, and a LEFT join still adds no row of NULLs.
      matched = true;
      if (emits_inner(join.jointype)) emit(left, &right);
    }
    if (join.jointype == JoinType::LEFT_JOIN && !matched) emit(left, &nulls);
    // Outside the inner loop, so an outer row comes out once however many partners it has.
    if (join.jointype == (matched ? JoinType::SEMI_JOIN : JoinType::ANTI_JOIN)) emit(left, nullptr);
  }
  return sorted(std::move(result));
}

}  // namespace engine::test
