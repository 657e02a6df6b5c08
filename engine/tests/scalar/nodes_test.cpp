/*
 * Checks scalar expression nodes: how leaves find their values, how connectives and choices skip
 * work, and how nodes are written, read back and compared. Expressions are evaluated both for one
 * row and over whole columns, and the expected texts record where the two differ. Random trees go
 * further: the same seed builds one tree over outer variables, evaluated row by row as the
 * reference, and one over columns, which must give the same rows. Those trees guard their risky
 * operations, so an error there means an operation was applied to a row it should not reach.
 */
#include <cmath>
#include <set>

#include "engine/src/scalar/aggref.h"
#include "engine/src/scalar/case_when.h"
#include "engine/src/scalar/function_register.h"
#include "engine/tests/scalar/tags.h"

namespace engine::test {
namespace {

using enum scalar::BoolType;
using enum VarKind;

// attrno counts from 1, so 1 is a block's first column.
Expr variable(VarKind kind, size_t attrno) { return std::make_shared<Variable>(INT4, kind, attrno); }
Expr parameter(uint32_t id, bool external = false) {
  return std::make_shared<scalar::Parameter>(external, id, INT4);
}
/// Fails whenever it is evaluated.
Expr poison() { return parameter(0, true); }

// Operands are condition and value in turn, and with an odd count the last one is the ELSE value.
// Five operands are two branches and an ELSE, a single one is just an ELSE, and none at all gives
// NULL for each row.
Expr case_when(ColumnType type, Exprs operands) {
  auto made = std::make_shared<scalar::CaseWhenExpr>();
  made->ty = type;
  made->input = std::move(operands);
  return made;
}

TEST(Leaves, VariablesReadTheirSideOfEachSlot) {
  const DataBlock a = block_of({INT4}, {{1}, {null}}), b = block_of({INT4}, {{3}, {4}}), none;
  // The second column of sparse_a is declared but absent, which is what the missing column error
  // further down needs.
  const SparseDataBlock sparse_a{{a.column(0), std::nullopt}, 2}, sparse_b{{b.column(0)}, 2};
  const std::string refused = "error: unexpected input slot type ";
  // The four texts belong to a direct, an outer and an inner variable and to the literal 7. A
  // direct variable is refused where the slot has two sides. In the semi/anti slot the outer side
  // is a single row repeated for each inner row: row 1 of b is 4, so it prints as 4, 4. Even a
  // literal needs a slot that tells it how many rows to fill, hence the refusal under SlotDummy.
  const struct {
    InputSlot slot;
    std::string direct, outer, inner, constant;
  } cases[] = {
      {SlotColumns{a}, "1, NULL", "1, NULL", "1, NULL", "7, 7"},
      {SlotJoinColumns{a, b}, refused + "SlotJoinColumns(", "1, NULL", "3, 4", "7, 7"},
      {SlotSemiAntiColumns{b, 1, a}, refused + "SlotSemiAntiColumns(", "4, 4", "1, NULL", "7, 7"},
      {SlotSparseColumns{sparse_a}, "1, NULL", "1, NULL", "1, NULL", "7, 7"},
      {SlotJoinSparseColumns{sparse_a, sparse_b}, refused + "SlotJoinSparseColumns(", "1, NULL", "3, 4",
       "7, 7"},
      {SlotDummy{}, refused + "SlotDummy", refused + "SlotDummy", refused + "SlotDummy",
       refused + "SlotDummy"},
  };
  for (const auto& c : cases) {
    const ScalarExecState state{.input = c.slot};
    // Just the start is compared, because the refusal goes on with a dump of the slot.
    EXPECT_EQ(by_column(variable(DirectVar, 1), state).substr(0, c.direct.size()), c.direct);
    EXPECT_EQ(by_column(variable(OuterVar, 1), state), c.outer);
    EXPECT_EQ(by_column(variable(InnerVar, 1), state), c.inner);
    EXPECT_EQ(by_column(literal(INT4, 7), state), c.constant);
  }

  EXPECT_EQ(by_column(literal(INT4, 7), none), "");
  // The message counts from 0, so attribute 2 is reported as column 1.
  EXPECT_EQ(by_column(input_column(2), {.input = SlotSparseColumns{sparse_a}}),
            "error: missing column (1) in sparse datablock");
  EXPECT_TRUE(by_column(input_column(0), a).starts_with("panic: index out of bounds"));
  // A semi/anti slot names one outer row, here row 1 of a, so a single-row evaluation can read it.
  // A join slot names none and is refused.
  EXPECT_EQ(by_row(variable(OuterVar, 1), {.input = SlotSemiAntiColumns{a, 1, b}}), "NULL");
  EXPECT_EQ(by_row(variable(OuterVar, 1), {.input = SlotJoinColumns{a, b}}),
            "error: <Panic> :The tuple interface has been deprecated, please use a vectorized interface.");
}

TEST(Leaves, ParametersAreValuesColumnsOrMissing) {
  const DataBlock block = block_of({INT4}, {{1}, {2}});
  // The last entry holds an INT8 although the nodes below declare their parameters as INT4. A
  // single row passes the value through as 5, while filling a column of the declared type panics.
  const ParamList params{Constant(Value::int4(5), INT4), std::nullopt, column_of(INT4, {8, 9}),
                         Constant(Value::int8(5), INT8)};
  const ScalarExecState state{.input = SlotColumns{block}, .exec_params = &params};
  // A parameter counts as constant if its entry holds a value, even one of the wrong type, but not
  // if the entry is empty or a column. External parameters are not looked up in exec_params:
  // number 0 is missing although entry 0 exists.
  const struct {
    Expr parameter;
    const char *row, *column;
    bool constant;
  } cases[] = {
      {parameter(0), "5", "5, 5", true},
      {parameter(1), "error: Param(1) is empty ", "error: Param(1) is empty ", false},
      {parameter(2), "error: Param (2) was expected to be a constant, but a column was obtained.", "8, 9",
       false},
      {parameter(3), "5", "panic: unexpected value type: INT8(5)", true},
      {parameter(0, true), "error: missing extern param: 0", "error: missing extern param: 0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(by_row(c.parameter, state), c.row);
    EXPECT_EQ(by_column(c.parameter, state), c.column);
    EXPECT_EQ(c.parameter->is_constant(state), c.constant);
  }
  EXPECT_EQ(by_row(parameter(4), state), "panic: index out of bounds: the len is 4 but the index is 4");
  EXPECT_EQ(panic_of([] { return Constant(Value::int8(5), INT4); }),
            "not implemented: create constant for value INT8(5) with type INT4");
}

TEST(Leaves, AggregateReferencesNeedTheResultsOfTheirPath) {
  auto aggref = std::make_shared<ScalarAggref>();
  // aggno is an index from 0, so this reference takes the second entry: 3 from the values, or the
  // column 4, 5.
  aggref->aggno = 1;
  const std::optional<Value> values[] = {std::nullopt, Value::int4(3)};
  const Columns columns{column_of(INT4, {0, 0}), column_of(INT4, {4, 5})};
  const ScalarExecState with_values{.aggref_slot = AggrefValues(values)};
  const ScalarExecState with_columns{.aggref_slot = AggrefColumns(columns)};
  // Without any slot a single row gives NULL, whereas the column form insists on a slot of columns
  // and fails.
  EXPECT_EQ(by_row(aggref), "NULL");
  EXPECT_EQ(by_row(aggref, with_values), "3");
  EXPECT_EQ(by_row(aggref, with_columns), "error: The aggref slot should be VALUE, but got COLUMN");
  EXPECT_EQ(by_column(aggref, ScalarExecState{}), "error: The aggref slot should be COLUMN, but got None");
  EXPECT_EQ(by_column(aggref, with_values),
            "error: The aggref slot should be COLUMN, but got Some(VALUES([None, Some(INT4(3))]))");
  // 1 + 4 and 1 + 5: the literal takes its number of rows from the aggregate columns, as there is
  // no input slot.
  EXPECT_EQ(by_column(node("Plusi4", {literal(INT4, 1), aggref}), with_columns), "5, 6");
  EXPECT_EQ(by_column(literal(INT4, 1), with_values), "1");
}

TEST(Connectives, FollowThreeValuedLogicAndStopEarly) {
  // The nine rows pair each of true, false and NULL with each of the three, in the order of a
  // truth table.
  const DataBlock block =
      DataBlock::from_columns({column_of(BOOL, {true, true, true, false, false, false, null, null, null}),
                               column_of(BOOL, {true, false, null, true, false, null, true, false, null})});
  const Expr a = input_column(1), b = input_column(2), yes = literal(BOOL, true), no = literal(BOOL, false);
  EXPECT_EQ(by_column(connect(AND, {a, b}), block),
            "true, false, NULL, false, false, false, NULL, false, NULL");
  EXPECT_EQ(by_column(connect(OR, {a, b}), block), "true, true, true, true, false, NULL, true, NULL, NULL");

  // In this one row a is true. AND is settled by the literal false and OR by a itself, so the
  // poisoned operand after them must not be evaluated.
  const DataBlock first = block.slice(0, 1);
  EXPECT_EQ(by_column(connect(AND, {a, no, poison()}), first), "false");
  EXPECT_EQ(by_column(connect(OR, {a, poison()}), first), "true");
  // With no rows there is nothing left to decide, so even a failing operand is skipped.
  EXPECT_EQ(by_column(connect(AND, {a, poison()}), block.slice(0, 0)), "");
  EXPECT_EQ(by_row(connect(AND, {no, poison()})), "false");
  EXPECT_EQ(by_row(connect(AND, {})), "true");
  EXPECT_EQ(by_row(connect(NOT, {literal(INT4, 5)})), "false");
  // For a single row NOT looks at its first operand and ignores the second, while the column form
  // rejects the extra one.
  EXPECT_EQ(by_row(connect(NOT, {no, yes})), "true");
  EXPECT_EQ(by_column(connect(NOT, {no, yes}), first), "error: NOT cannot have multi arguments");
  EXPECT_TRUE(by_column(connect(OR, {}), first).starts_with("panic: "));
}

// A row whose earlier result is NULL is still open, and every later operand computes it, decimals too.
TEST(Connectives, AskLaterOperandsAboutRowsThatAreNullSoFar) {
  const DataBlock block = DataBlock::from_columns(
      {column_of(INT4, {null, 9, 1, null, null}), column_of(DECIMAL, {1, 1, 2, 2, null})});
  const Expr small = node("LTi4i4", {input_column(1), literal(INT4, 5)});
  const Expr large = node("GTi4i4", {input_column(1), literal(INT4, 5)});
  const Expr one = node("DecimalEQ", {input_column(2), literal(DECIMAL, 1)});
  const Expr at_least_one = node("DecimalGE", {literal(DECIMAL, 1), input_column(2)});
  // The fourth row tells the connectives apart. Its INT4 is NULL and its decimal is 2, so the
  // operands are NULL and then false: OR stays NULL, but AND becomes false. The first row is NULL
  // and then true, which OR turns into true and AND leaves NULL.
  EXPECT_EQ(by_column(connect(OR, {small, one}), block), "true, true, true, NULL, NULL");
  EXPECT_EQ(by_column(connect(AND, {large, one}), block), "NULL, true, false, false, NULL");
  EXPECT_EQ(by_column(connect(OR, {small, at_least_one}), block), "true, true, true, NULL, NULL");
}

TEST(Choices, StopOnceEveryRowIsDecided) {
  const DataBlock block = block_of({INT4}, {{1}, {2}});
  const Expr a = input_column(1), yes = literal(BOOL, true), no = literal(BOOL, false);
  // The first condition holds for both rows, so neither the second branch nor the ELSE is touched.
  EXPECT_EQ(by_column(case_when(INT4, {yes, a, poison(), poison(), poison()}), block), "1, 2");
  // A value is evaluated even if its condition held for no row. A missing parameter fails
  // regardless of rows, so its error surfaces here; a division has no row to fail on in the same
  // place.
  EXPECT_EQ(by_column(case_when(INT4, {no, poison(), a}), block), "error: missing extern param: 0");
  EXPECT_EQ(by_column(case_when(INT4, {}), block), "NULL, NULL");
  EXPECT_EQ(by_column(case_when(INT4, {poison()}), block.slice(0, 0)), "");
  EXPECT_EQ(by_column(node("ScalarCoalesce", {a, poison()}), block), "1, 2");
  // The type given to the CASE is not a cast: an INT4 value under an INT8 result panics.
  EXPECT_TRUE(by_column(case_when(INT8, {yes, a}), block).starts_with("panic: Cast column with type INT4"));
}

/// A random tree over decimals in which a division is reached only by the rows whose divisor is not zero.
class GuardedTree {
 public:
  // Two trees from one seed have the same shape as long as their leaf lists are equally long,
  // because draws depend on the number of leaves and not on what they are. Anything that drew
  // according to a leaf's content would break the comparison of rows with columns.
  GuardedTree(uint64_t seed, Exprs leaves) : random_(seed), leaves_(std::move(leaves)) {}

  Expr number(int depth) {
    if (depth == 0) return leaf();
    switch (random_.below(5)) {
      case 0: return node("ScalarCoalesce", {number(depth - 1), number(depth - 1), leaf()});
      case 1:
        return case_when(DECIMAL, {truth(depth - 1), number(depth - 1), truth(depth - 1), number(depth - 1)});
      case 2: return node("DecimalSub", {number(depth - 1), number(depth - 1)});
      // The divisor is drawn once and used in both the test and the division; drawing it twice
      // would leave the division unguarded. A NULL divisor is not zero, so it goes to the ELSE,
      // where dividing by it gives NULL.
      case 3: {
        const Expr divisor = leaf();
        return case_when(DECIMAL,
                         {is_zero(divisor), leaf(), node("DecimalDiv", {number(depth - 1), divisor})});
      }
      // The CASE has no ELSE: it gives 0 where the divisor is zero and NULL elsewhere. The
      // coalesce then asks the division just for the rows still NULL, none of which has a zero
      // divisor.
      default: {
        const Expr divisor = leaf();
        return node("ScalarCoalesce",
                    {case_when(DECIMAL, {is_zero(divisor), zero_}), node("DecimalDiv", {leaf(), divisor})});
      }
    }
  }

  Expr truth(int depth) {
    if (depth == 0) return node("DecimalLT", {leaf(), leaf()});
    switch (random_.below(5)) {
      case 0: return connect(AND, {truth(depth - 1), truth(depth - 1), truth(0)});
      case 1: return connect(OR, {truth(depth - 1), truth(depth - 1), truth(0)});
      case 2: return connect(NOT, {truth(depth - 1)});
      case 3: return node("ScalarNullTest", {number(depth - 1)});
      // Rows with a zero divisor are already true after the first operand, so OR must not ask the
      // second one, which divides, about them.
      default: {
        const Expr divisor = leaf();
        return connect(OR, {is_zero(divisor),
                            node("DecimalGE", {node("DecimalDiv", {leaf(), divisor}), number(depth - 1)})});
      }
    }
  }

 private:
  Expr leaf() { return leaves_[random_.below(leaves_.size())]; }
  Expr is_zero(const Expr& value) const { return node("DecimalEQ", {value, zero_}); }

  Random random_;
  Exprs leaves_;
  Expr zero_ = literal(DECIMAL, 0);
};

/// `rows` rows drawn at random from `values`, in a column that starts `offset` elements into its arrays.
Column sampled(const Column& values, size_t rows, size_t offset, Random& random) {
  // Draws offset more rows than wanted; the slice then drops those in front.
  std::vector<RowId> picks(rows + offset);
  for (RowId& pick : picks) pick = random.below(values.len());
  return values.permute(picks).slice(offset, rows);
}

/// What `tree`, whose leaves are outer variables, gives for each row of `block` in turn.
Rows row_by_row(const Expr& tree, const DataBlock& block) {
  Rows rows;
  // The block serves as both sides, but the leaves read the outer one, so the index picks the row
  // that is evaluated.
  for (size_t row = 0; row < block.num_rows(); ++row)
    rows.push_back(by_row(tree, {.input = SlotSemiAntiColumns{block, row, block}}));
  return rows;
}

TEST(Choices, ColumnsAgreeWithRowsAndNeverFailOnARowThatIsNotReached) {
  constexpr size_t ROWS = 70;
  // Zero and NULL are two of the five values, so guards and NULL handling come into play in many
  // of the 70 rows.
  const Column values = column_of(DECIMAL, {0, 1, "-2.5", 8, null});
  const Exprs columns{input_column(1, DECIMAL), input_column(2, DECIMAL), input_column(3, DECIMAL)};
  Exprs outer_values;
  for (size_t attrno = 1; attrno <= 3; ++attrno) {
    outer_values.push_back(std::make_shared<Variable>(DECIMAL, OuterVar, attrno));
  }
  for (uint64_t seed = 0; seed < 100; ++seed) {
    Random random(seed);
    Columns data;
    for (size_t i = 0; i < columns.size(); ++i) data.push_back(sampled(values, ROWS, 5, random));
    const DataBlock block = DataBlock::from_columns(data);
    // Each call starts a fresh generator from the seed, so both calls below build the same tree.
    // Even seeds have a number at the root and odd ones a truth value.
    const auto tree = [&](const Exprs& leaves) {
      return seed % 2 == 0 ? GuardedTree(seed, leaves).number(3) : GuardedTree(seed, leaves).truth(3);
    };
    const Rows expected = row_by_row(tree(outer_values), block);
    // must turns an error of the column evaluation into a test failure, which is how a division on
    // an unreached row would show.
    ASSERT_EQ(rows_of(must(tree(columns)->vectorized_eval({.input = SlotColumns{block}}))), expected)
        << "seed " << seed;
  }
}

/// A random tree over integers, floats, dates and timestamps in which every operation that can fail is
/// reached only by the rows where it does not: the others hold filler when it sees them.
class FillerTree {
 public:
  /// The leaves are two INT8, one FLOAT8, one DATE and one TIMESTAMP operand.
  FillerTree(uint64_t seed, Exprs leaves) : random_(seed), leaves_(std::move(leaves)) {}

  Expr number(int depth) {
    // The divisor is fixed to the second INT8 leaf, so a guard and the division behind it see the
    // same value.
    const Expr& divisor = leaves_[1];
    if (depth == 0) return leaves_[random_.below(2)];
    switch (random_.below(8)) {
      // Sums and products have no guard although the leaves include INT64_MAX, so overflow must
      // not be an error and must come out the same in both evaluations.
      case 0: return node("Plusi8", {number(depth - 1), number(depth - 1)});
      case 1: return node("Muli8", {number(depth - 1), number(depth - 1)});
      // Besides zero, -1 is kept away from the division, because INT64_MIN / -1 does not fit an
      // INT8. Rows that are shut out take another number instead.
      case 2:
        return when(connect(AND, {node("NEi8i8", {divisor, literal(INT8, 0)}),
                                  node("NEi8i8", {divisor, literal(INT8, -1)})}),
                    node("Divi8", {number(depth - 1), divisor}), number(depth - 1));
      // Without an ELSE, rows whose divisor is zero, negative or NULL give NULL.
      case 3:
        return when(node("GTi8i8", {divisor, literal(INT8, 0)}), node("Remi8", {number(depth - 1), divisor}),
                    nullptr);
      case 4: return node("ScalarCoalesce", {number(depth - 1), number(depth - 1)});
      // The cast back has no guard either, though the float leaf can be infinite or NaN: it has to
      // give some value, and the same one for a row as for a column.
      case 5:
        return node("Castf8toi8", {node("Mulf8", {node("Casti8tof8", {number(depth - 1)}), leaves_[2]})});
      // The two ends of the INT32 range are left out because they stand for infinite dates, and
      // subtracting 40 days from the lowest would also leave the range.
      case 6: {
        const Expr date = leaves_[3];
        const Expr finite = connect(AND, {node("DateGT", {date, literal(DATE, INT32_MIN)}),
                                          node("DateLT", {date, literal(DATE, INT32_MAX)})});
        return when(finite, node("Casti4toi8", {node("SubDate", {date, literal(DATE, 40)})}),
                    number(depth - 1));
      }
      // date_part reports infinite timestamps as out of range, so the guard keeps both ends of the
      // INT64 range away from it.
      default: {
        const Expr stamp = leaves_[4];
        const Expr year = call("date_part(text,timestamp)", {literal(BINARY, "year"), stamp}, FLOAT8);
        const Expr finite = connect(AND, {node("TimestampGT", {stamp, literal(TIMESTAMP, INT64_MIN)}),
                                          node("TimestampLT", {stamp, literal(TIMESTAMP, INT64_MAX)})});
        return when(finite, node("Castf8toi8", {year}), number(depth - 1));
      }
    }
  }

  Expr truth(int depth) {
    if (depth == 0) return node("LTi8i8", {number(0), number(0)});
    switch (random_.below(5)) {
      case 0: return connect(AND, {truth(depth - 1), truth(depth - 1)});
      case 1: return connect(OR, {truth(depth - 1), truth(depth - 1), truth(0)});
      case 2: return node("GEi8i8", {number(depth - 1), number(depth - 1)});
      case 3: return node("ScalarNullTest", {number(depth - 1)});
      // A decimal is made only from a finite float. NaN is shut out too, since it is not less than
      // infinity and so fails the first comparison.
      default: {
        const Expr real = leaves_[2];
        const Expr finite = connect(AND, {node("LTf8f8", {real, literal(FLOAT8, INFINITY)}),
                                          node("GTf8f8", {real, literal(FLOAT8, -INFINITY)})});
        const Expr exact = node("DecimalFromF64", {real});
        return case_when(BOOL, {finite, node("DecimalLT", {exact, literal(DECIMAL, 1)}), truth(depth - 1)});
      }
    }
  }

 private:
  static Expr when(Expr condition, Expr then, Expr otherwise) {
    Exprs operands{std::move(condition), std::move(then)};
    // A null otherwise leaves the CASE without an ELSE, so rows that fail the condition become
    // NULL.
    if (otherwise) operands.push_back(std::move(otherwise));
    return case_when(INT8, std::move(operands));
  }

  Random random_;
  Exprs leaves_;
};

TEST(Choices, NoOperationFailsOnTheFillerOfARowItDoesNotReach) {
  constexpr size_t ROWS = 70;
  // The order is a contract with FillerTree, which picks its leaves by index: 0 and 1 are the
  // integers, 2 the float, 3 the date and 4 the timestamp.
  const std::vector<ColumnType> types{INT8, INT8, FLOAT8, DATE, TIMESTAMP};
  // The values include those the guards test for: 0, -1 and INT64_MIN as divisors, infinities and
  // NaN, and the ends of the date and timestamp ranges. Minus 400 days is a finite timestamp
  // before 2000, in 1998.
  const std::vector<Cells> values{{0, 1, -1, 7, INT64_MIN, INT64_MAX, null},
                                  {0, 1, -1, 3, INT64_MIN, null},
                                  {0.0, 2.5, INFINITY, -INFINITY, NAN, null},
                                  {0, 40, INT32_MIN, INT32_MAX, null},
                                  {0, -400 * typ::MICROS_PER_DAY, INT64_MIN, INT64_MAX, null}};
  Exprs columns, outer_values;
  for (size_t i = 0; i < types.size(); ++i) {
    columns.push_back(input_column(i + 1, types[i]));
    outer_values.push_back(std::make_shared<Variable>(types[i], OuterVar, i + 1));
  }
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Random random(seed);
    Columns data;
    for (size_t i = 0; i < types.size(); ++i)
      data.push_back(sampled(column_of(types[i], values[i]), ROWS, 3, random));
    const DataBlock block = DataBlock::from_columns(data);
    const auto tree = [&](const Exprs& leaves) {
      return seed % 2 == 0 ? FillerTree(seed, leaves).number(3) : FillerTree(seed, leaves).truth(3);
    };
    const Rows expected = row_by_row(tree(outer_values), block);
    // All rows, then a few, whose neighbours are filler for the whole tree.
    const column::Bitmap few = column::Bitmap::from_bits(ROWS, [&](size_t) { return random.chance(0.1); });
    // An empty mask selects every row.
    for (const scalar::RowMask& selection : {scalar::RowMask(), scalar::RowMask(few)}) {
      Rows got = rows_of(must(tree(columns)->vectorized_eval({.input = SlotColumns{block}}, selection)));
      // Rows outside the selection may hold anything, so they are overwritten with the expected
      // ones, and the comparison then covers just the selected rows.
      if (selection) selection->for_each_zero([&](size_t row) { got[row] = expected[row]; });
      ASSERT_EQ(got, expected) << "seed " << seed << "\n" << wire::debug(tree(columns));
    }
  }
}

Expr read_expression(std::string_view json) {
  // Called for its effect: the tags have to be registered before a node can be read by its type.
  scalar_tags();
  return must(wire::from_json<Expr>(json));
}

TEST(Records, EveryTagIsWrittenAndReadBack) {
  // The exact counts here and below make this test notice a node type or signature that is added
  // or lost, so they must be updated along with the registry. Signatures go through a set, so one
  // that is listed twice counts once.
  EXPECT_EQ(scalar_tags().tags().size(), 262);
  std::set<std::string> signatures;
  for (const scalar::ScalarFunc& function : scalar::scalar_funcs()) signatures.insert(function.signature);
  EXPECT_EQ(signatures.size(), 275);

  Expr previous = literal(INT4, 1);
  for (const std::string_view tag : scalar_tags().tags()) {
    const wire::Registry::Factory factory = scalar_tags().find(tag).value();
    const Expr blank = std::static_pointer_cast<ScalarNode>(factory.make(factory.row));
    const Expr read = read_expression(must(wire::to_json(blank)));
    EXPECT_EQ(read->tag_name(), tag);
    EXPECT_TRUE(read->equal(*blank)) << tag;
    // The exchange compares with the blank node of the tag before and keeps the current one for
    // the next round. Neighbouring tags may share a class, and equality still has to tell them
    // apart.
    EXPECT_FALSE(read->equal(*std::exchange(previous, blank))) << tag;
  }
}

TEST(Records, KeepTheirWrittenFormAndDifferWhenAFieldTheyComputeWithDiffers) {
  const std::string a = R"({"type":"Constant","val":{"BINARY":[97]},"typ":"BINARY"})";
  const auto with_operand = [&](std::string json) {
    // The loop ends because the operand's own JSON contains no '@'.
    for (size_t at = 0; (at = json.find('@')) != std::string::npos;) json.replace(at, 1, a);
    return json;
  };
  // The first occurrence of piece is replaced before '@' is expanded, so changing '@' to '@,@'
  // adds an operand. The outcome has to be readable JSON of a node that compares unequal to the
  // first.
  const struct {
    const char *json, *piece, *changed;
  } cases[] = {
      {R"({"type":"Constant","val":null,"typ":"DATE"})", "DATE", "INT4"},
      {R"({"type":"Parameter","external":false,"paramid":3,"typ":"INT4"})", "false", "true"},
      {R"({"type":"Variable","ty":"INT4","varno":"InnerVar","attrno":2})", "Inner", "Outer"},
      {R"j({"type":"ScalarAggref","signature":"count(int4)","aggno":0,"split":"Simple","typ":"INT8",)j"
       R"("location":-1,"distinct":false,"distinct_rows":0,"input_collation":[null],"children":[@]})",
       "@", "@,@"},
      {R"({"type":"ScalarBool","input":[@],"ty":"AND"})", "@", "@,@"},
      {R"({"type":"ScalarNullTest","test_isnull":true,"input":[@]})", "true", "false"},
      {R"({"type":"CaseWhenExpr","input":[@],"ty":"BINARY"})", "@", ""},
      {R"({"type":"ScalarCoalesce","input":[@]})", "ScalarCoalesce", "SubString"},
      {R"({"type":"Plusi4","inputs":[@,@,@]})", "Plusi4", "Timestamp2Date"},
      {R"({"type":"DecimalPlus","input":[@,@]})", "Plus", "NE"},
      {R"({"type":"DecimalFromF32","input":[@],"typ":"DECIMAL"})", "DECIMAL", "BINARY"},
      {R"({"type":"BpcharEq","input":[@,@],"typ":"BOOL","collation":"binary"})", "binary", "Binary"},
      {R"({"type":"DatePart","input":[@],"dtk":"DtkHour"})", "Hour", "Day"},
      {R"({"type":"StringTrim","input":[@,@],"doltrim":true,"dortrim":false})", "false", "true"},
      {R"({"type":"SimpleTextMatch","input":[@],"match_text":[97],"match_type":"MatchAny","collation":"","not":true})",
       "97", "98"},
  };
  for (const auto& c : cases) {
    const Expr read = read_expression(with_operand(c.json));
    EXPECT_EQ(must(wire::to_json(read)), with_operand(c.json));
    std::string other = c.json;
    other.replace(other.find(c.piece), std::string_view(c.piece).size(), c.changed);
    EXPECT_FALSE(read->equal(*read_expression(with_operand(other)))) << other;
  }
  // These derive what they evaluate with while they are read.
  EXPECT_EQ(by_row(read_expression(with_operand(cases[11].json))), "true");
  // Indexes 11 and 14 are the BpcharEq and SimpleTextMatch cases, so a case inserted above them
  // shifts both. Here 'a' does contain the byte 97, and "not" turns that into false.
  EXPECT_EQ(by_row(read_expression(with_operand(cases[14].json))), "false");
}

TEST(Records, AreEqualWhenTheyComputeTheSame) {
  const std::string a = R"({"type":"Variable","ty":"BINARY","varno":"DirectVar","attrno":1})";
  const std::string b = R"({"type":"Variable","ty":"BINARY","varno":"DirectVar","attrno":2})";
  const auto expand = [&](std::string json) {
    for (const auto& [mark, operand] : {std::pair{'@', a}, {'$', b}}) {
      // Neither operand contains '@' or '$', so each replacement removes a mark and the loop ends.
      for (size_t at = 0; (at = json.find(mark)) != std::string::npos;) json.replace(at, 1, operand);
    }
    return json;
  };
  const auto aggref = [](std::string_view location, std::string_view distinct, std::string_view rows,
                         std::string_view children) {
    return fmt::format(R"j({{"type":"ScalarAggref","signature":"count(text)","aggno":0,"split":"Simple",)j"
                       R"("typ":"INT8","location":{},"distinct":{},"distinct_rows":{},)"
                       R"("input_collation":[null],"children":[{}]}})",
                       location, distinct, rows, children);
  };
  const auto trim = [](std::string_view operands, bool left, bool right) {
    return fmt::format(R"({{"type":"StringTrim","input":[{}],"doltrim":{},"dortrim":{}}})", operands, left,
                       right);
  };
  const auto like = [](std::string_view text, bool negated) {
    return fmt::format(R"({{"type":"SimpleTextMatch","input":[@],"match_text":{},"match_type":"MatchLeft",)"
                       R"("collation":"","not":{}}})",
                       text, negated);
  };
  // A null test and a date part compute with their first operand, so a second one makes no
  // difference, while a missing first one does. The type of a CASE takes no part in equality
  // either. For an aggregate, its location and number of distinct rows are ignored, but whether it
  // is distinct matters.
  const struct {
    std::string left, right;
    bool equal;
  } cases[] = {
      // What the plan only carries along takes no part.
      {aggref("-1", "false", "0", "@"), aggref("7", "false", "1000", "@"), true},
      {aggref("-1", "false", "0", "@"), aggref("-1", "true", "0", "@"), false},
      {aggref("-1", "false", "0", "@"), aggref("-1", "false", "0", "@,$"), false},
      {R"({"type":"ScalarNullTest","test_isnull":true,"input":[@]})",
       R"({"type":"ScalarNullTest","test_isnull":true,"input":[@,$]})", true},
      {R"({"type":"ScalarNullTest","test_isnull":true,"input":[@]})",
       R"({"type":"ScalarNullTest","test_isnull":false,"input":[@]})", false},
      {R"({"type":"ScalarNullTest","test_isnull":true,"input":[]})",
       R"({"type":"ScalarNullTest","test_isnull":true,"input":[@]})", false},
      {R"({"type":"DatePart","input":[@],"dtk":"DtkHour"})",
       R"({"type":"DatePart","input":[@,$],"dtk":"DtkHour"})", true},
      {R"({"type":"CaseWhenExpr","input":[@,$],"ty":"BINARY"})",
       R"({"type":"CaseWhenExpr","input":[@,$],"ty":"INT4"})", true},
      // Every operand counts where each may be evaluated, and so does what decides the result.
      {R"({"type":"ScalarCoalesce","input":[@]})", R"({"type":"ScalarCoalesce","input":[@,$]})", false},
      {R"({"type":"SubString","input":[@,$]})", R"({"type":"SubString","input":[@,$,$]})", false},
      {R"({"type":"Plusi4","inputs":[@,$]})", R"({"type":"Plusi4","inputs":[@,$,$]})", false},
      {R"({"type":"Plusi4","inputs":[]})", R"({"type":"Plusi4","inputs":[@]})", false},
      {R"({"type":"Plusi4","inputs":[@,$]})", R"({"type":"Plusi4","inputs":[@,$]})", true},
      {trim("@,$", true, false), trim("@,$", false, true), false},
      {trim("@,$", true, false), trim("@,@", true, false), false},
      {like("[97]", false), like("[98]", true), false},
      {like("[97]", true), like("[97]", true), true},
  };
  for (const auto& [left, right, equal] : cases) {
    const Expr one = read_expression(expand(left)), other = read_expression(expand(right));
    // Checked in both directions, because an equality that looks at the operands of just one side
    // could accept a pair one way round and reject it the other.
    EXPECT_EQ(one->equal(*other), equal) << left << "\n" << right;
    EXPECT_EQ(other->equal(*one), equal) << right << "\n" << left;
  }
  // Constants compare as numbers.
  EXPECT_TRUE(literal(FLOAT8, 0.0)->equal(*literal(FLOAT8, -0.0)));
  // NaN differs from itself, so a node holding it is not equal even to an identical one, and
  // callers cannot count on equality being reflexive.
  EXPECT_FALSE(literal(FLOAT8, NAN)->equal(*literal(FLOAT8, NAN)));
  // The type counts as well as the number: 1.0 as FLOAT8 is not 1.0 as FLOAT4.
  EXPECT_FALSE(literal(FLOAT8, 1.0)->equal(*literal(FLOAT4, 1.0)));
}

TEST(TreeWalk, VisitsParentsFirstAndStaysOutOfAggregates) {
  auto aggref = std::make_shared<ScalarAggref>();
  // The aggregate gets a variable of its own, to show that the walk does not enter it.
  aggref->arguments = {input_column(1)};
  std::string tags;
  scalar_tree_walk(*connect(AND, {node("LTi4i4", {input_column(1), aggref}), literal(BOOL, true)}),
                   [&](const ScalarNode& visited) { tags += fmt::format("{} ", visited.tag_name()); });
  // Variable appears once, for the operand of the comparison. The aggregate is visited, but its
  // argument would have added a second Variable before Constant.
  EXPECT_EQ(tags, "ScalarBool LTi4i4 Variable ScalarAggref Constant ");
}

}  // namespace
}  // namespace engine::test
