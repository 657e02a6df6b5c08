// Comparisons of texts. Text, bpchar and varchar differ in name only: whether trailing spaces count is up to
// the collation.

#include "engine/src/collation.h"
#include "engine/src/scalar/operator_binary.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/scalar/string_utils.h"
#include "engine/src/scalar/uniform.h"

namespace engine::scalar {
namespace {

// One node type serves all the comparisons under all three type names. The collation has to be
// looked up, by `configure` or `after_read`, before the node is evaluated; until then both
// evaluators fail as they do for an unknown name.
struct StringComparison final : FamilyNode {
  // Fixed by the constructor and not a field of `record`, so it does not travel with the node's
  // other fields.
  Comparison comparison;
  /// What the plan states. The results are BOOL regardless.
  ColumnType type = ColumnType::BOOL;
  std::string collation_name;
  /// An unknown name is an error only when it is needed.
  std::optional<Collation> collation;

  static constexpr auto record = wire::record("StringComparison", field("input", &StringComparison::input),
                                              field("typ", &StringComparison::type),
                                              field("collation", &StringComparison::collation_name));

  explicit StringComparison(Comparison comparison) : comparison(comparison) {}

  wire::RecordView fields() const override { return wire::view<record>(*this); }
  // `collation` is derived from `collation_name`. Whatever changes the name must call this again,
  // as `configure` does, or the node would compare by the old collation.
  void after_read() { collation = Collation::get_collation(collation_name); }
  void configure(ColumnType result, std::string_view name) override {
    type = result;
    collation_name = name;
    after_read();
  }
  ColumnType typ() const override { return type; }
  /// The collation by the name that the plan gives, even where two names find one collation.
  bool equal(const ScalarNode& other) const override {
    const auto* that = like<StringComparison>(other);
    return that != nullptr && that->type == type && that->collation_name == collation_name;
  }

  Result<RowValue> eval(const ScalarExecState& state) const override {
    const auto values = TRY(eval_both(*this, state));
    if (!values) return RowValue();
    const auto& [left, right] = *values;
    if (left.type() != ColumnType::BINARY || right.type() != ColumnType::BINARY) {
      return fail("{}'s arguments should be SLICE.", tag);
    }
    // Comes after the NULL check, so a NULL operand gives NULL even under an unknown collation.
    // `vectorized_eval` asks first, before it evaluates anything.
    if (!collation) return fail("invalid  collation:  {}", collation_name);
    return row_value(Value::boolean(test(left.as_value().unwrap_binary(), right.as_value().unwrap_binary())));
  }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    const ScalarNode& left = operand(0);
    const ScalarNode& right = operand(1);
    if (!collation) return fail("Invalid collation {}", collation_name);
    if (is_uniform(left, state) && is_uniform(right, state))
      return eval_once_and_repeat(*this, state, selection);
    const auto row_test = [this](std::string_view a, std::string_view b) { return test(a, b); };

    // Decides which operand is evaluated as a single value, which one as a column, and on which
    // side the value stands in the test.
    const bool left_is_constant = left.is_constant(state);
    if (!left_is_constant && !right.is_constant(state)) {
      const Column left_column = TRY(left.vectorized_eval(state, selection));
      const Column right_column = TRY(right.vectorized_eval(state, selection));
      // The arrays are references into the two columns, which therefore are named locals that last
      // until the comparison is done.
      const auto& left_texts = left_column.as_array<BinaryArray>();
      return compare_op(left_texts, right_column.as_array<BinaryArray>(), selection, row_test);
    }

    // A constant that is not a text gives NULLs, and spares the other operand.
    const RowValue value = TRY((left_is_constant ? left : right).eval(state));
    if (!value || value->type() != ColumnType::BINARY) return state.broadcast(std::nullopt, ColumnType::BOOL);
    // A view into `value`, which has to stay alive until the last row is compared.
    const std::string_view text = value->as_value().unwrap_binary();
    const Column column = TRY((left_is_constant ? right : left).vectorized_eval(state, selection));
    const auto& texts = column.as_array<BinaryArray>();
    // The two kernels differ in the order of arguments, which matters for all but equality. With
    // the constant 'b' on the left and 'a' in a row, a less-than must test 'b' against 'a' and say
    // false; swapped, it would say true.
    return left_is_constant ? compare_scalar_op(text, texts, selection, row_test)
                            : compare_op_scalar(texts, text, selection, row_test);
  }

  // Dereferences `collation` unchecked, so callers must have refused an empty one. The collation
  // only orders the two texts, and `holds` turns that order into the answer for this operator.
  bool test(std::string_view left, std::string_view right) const {
    return holds(comparison, collation->compare(left, right));
  }
};

}  // namespace

void add_string_comparisons(Catalog& catalog) {
  // The prefix and a word make the tag, and the SQL name fills both places of the signature.
  // Equality is spelled differently by type: TextEqr and VarcharEqr, but BpcharEq.
  static constexpr struct {
    std::string_view prefix, sql_name, equal_word;
  } TYPES[] = {{"Text", "text", "Eqr"}, {"Bpchar", "bpchar", "Eq"}, {"Varchar", "varchar", "Eqr"}};
  for (const auto& type : TYPES) {
    // Bound by value, because `word` is replaced below where the tag departs from the shared
    // table. Inequality becomes NEq for all three types, as in TextNEq.
    for (auto [comparison, word, symbol] : COMPARISONS) {
      if (comparison == Comparison::EQ) word = type.equal_word;
      if (comparison == Comparison::NE) word = "NEq";
      catalog.add<StringComparison>(fmt::format("{}{}", type.prefix, word),
                                    fmt::format("{0}({1},{1})", symbol, type.sql_name), comparison);
    }
  }
}

}  // namespace engine::scalar
