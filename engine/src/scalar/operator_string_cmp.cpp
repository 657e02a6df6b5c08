// Comparisons of texts. Text, bpchar and varchar differ in name only: whether trailing spaces count is up to
// the collation.

#include "engine/src/collation.h"
#include "engine/src/scalar/operator_binary.h"
#include "engine/src/scalar/scalar_state.h"

namespace engine::scalar {
namespace {

struct StringComparison final : FamilyNode {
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
  void after_read() { collation = Collation::get_collation(collation_name); }
  void configure(ColumnType result, std::string_view name) override {
    type = result;
    collation_name = name;
    after_read();
  }
  ColumnType typ() const override { return type; }

  Result<RowValue> eval(const ScalarExecState& state) const override {
    const auto values = TRY(eval_both(*this, state));
    if (!values) return RowValue();
    const auto& [left, right] = *values;
    if (left.type() != ColumnType::BINARY || right.type() != ColumnType::BINARY) {
      return fail("{}'s arguments should be SLICE.", tag);
    }
    if (!collation) return fail("invalid  collation:  {}", collation_name);
    return row_value(Value::boolean(test(left.as_value().unwrap_binary(), right.as_value().unwrap_binary())));
  }

  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override {
    const ScalarNode& left = operand(0);
    const ScalarNode& right = operand(1);
    if (!collation) return fail("Invalid collation {}", collation_name);
    if (left.is_constant(state)) return with_constant(right, left, true, state, selection);
    if (right.is_constant(state)) return with_constant(left, right, false, state, selection);

    const Column left_column = TRY(left.vectorized_eval(state, selection));
    const Column right_column = TRY(right.vectorized_eval(state, selection));
    const auto& a = left_column.as_array<BinaryArray>();
    const auto& b = right_column.as_array<BinaryArray>();
    check_same_length(a.size(), b.size());
    Validity validity = column::both_valid(a.validity(), b.validity());
    Bitmap answers = test_rows(a.size(), live_rows(a.size(), selection, validity),
                               [&](size_t row) { return test(a[row], b[row]); });
    return boolean_column(std::move(answers), std::move(validity));
  }

  bool test(std::string_view left, std::string_view right) const {
    return holds(comparison, collation->compare(left, right));
  }

  /// A constant that is not a text gives NULLs, and spares the other operand.
  Result<Column> with_constant(const ScalarNode& varying, const ScalarNode& constant, bool constant_is_left,
                               const ScalarExecState& state, const RowMask& selection) const {
    const RowValue value = TRY(constant.eval(state));
    if (!value || value->type() != ColumnType::BINARY) return state.broadcast(std::nullopt, ColumnType::BOOL);
    const std::string_view text = value->as_value().unwrap_binary();
    const Column column = TRY(varying.vectorized_eval(state, selection));
    const auto& texts = column.as_array<BinaryArray>();
    Bitmap answers = test_rows(
        texts.size(), live_rows(texts.size(), selection, texts.validity()),
        [&](size_t row) { return constant_is_left ? test(text, texts[row]) : test(texts[row], text); });
    return boolean_column(std::move(answers), texts.validity());
  }
};

}  // namespace

void add_string_comparisons(Catalog& catalog) {
  static constexpr struct {
    std::string_view prefix, sql_name, equal_word;
  } TYPES[] = {{"Text", "text", "Eqr"}, {"Bpchar", "bpchar", "Eq"}, {"Varchar", "varchar", "Eqr"}};
  for (const auto& type : TYPES) {
    for (auto [comparison, word, symbol] : COMPARISONS) {
      if (comparison == Comparison::EQ) word = type.equal_word;
      if (comparison == Comparison::NE) word = "NEq";
      catalog.add<StringComparison>(fmt::format("{}{}", type.prefix, word),
                                    fmt::format("{0}({1},{1})", symbol, type.sql_name), comparison);
    }
  }
}

}  // namespace engine::scalar
