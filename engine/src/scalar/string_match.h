#pragma once

#include <string>

#include "engine/src/collation.h"
#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

class Catalog;

/// How a text must relate to the match text: begin with it, end with it, contain it or be it, byte for byte;
/// or fit it as a pattern under the collation.
enum class MatchType : uint8_t { MatchLeft, MatchRight, MatchAny, MatchFull, MatchNormal };
constexpr auto describe(wire::Of<MatchType>) {
  return wire::enumeration("MatchLeft", "MatchRight", "MatchAny", "MatchFull", "MatchNormal");
}

/// LIKE and NOT LIKE with a fixed pattern, which the planner has already classified.
class SimpleTextMatch final : public wire::Implements<SimpleTextMatch, OperatorNode> {
  std::string match_text_;
  MatchType match_type_ = MatchType::MatchFull;
  std::string collation_name_;
  bool negated_ = false;

 public:
  static constexpr auto record = wire::record("SimpleTextMatch", field("input", &SimpleTextMatch::input),
                                              field<wire::Bytes>("match_text", &SimpleTextMatch::match_text_),
                                              field("match_type", &SimpleTextMatch::match_type_),
                                              field("collation", &SimpleTextMatch::collation_name_),
                                              field("not", &SimpleTextMatch::negated_));

  SimpleTextMatch() = default;
  SimpleTextMatch(Expr text, MatchType match_type, std::string_view match_text, std::string_view collation,
                  bool negated);

  /// The arguments are the text and the pattern, as a literal.
  static Expr try_new(const Exprs& arguments, ColumnType type, std::string_view collation, bool negated);
  static void add_functions(Catalog& catalog);

  void after_read();

  ColumnType typ() const override { return ColumnType::BOOL; }
  Result<RowValue> eval(const ScalarExecState& state) const override;
  Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const override;

  /// Only the text is evaluated; the pattern, its collation and NOT are fields, and all of them count.
  bool equal(const ScalarNode& other) const override {
    const auto* that = like_on_first<SimpleTextMatch>(other);
    return that != nullptr && that->match_type_ == match_type_ && that->match_text_ == match_text_ &&
           that->collation_name_ == collation_name_ && that->negated_ == negated_;
  }

 private:
  /// Whether the node needs a collation that it does not know. Each path then fails as the comparisons do.
  bool lacks_collation() const { return pieces_.empty() && !collation_; }
  bool matches(std::string_view text) const;

  /// The literal runs between the `%` of a pattern that bytes alone decide. Empty for any other.
  std::vector<std::string> pieces_;
  std::optional<Collation> collation_;
};

}  // namespace engine::scalar
