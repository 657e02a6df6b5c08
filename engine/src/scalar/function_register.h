#pragma once

#include <deque>
#include <functional>
#include <string>

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

/// An SQL operator or function with the node that implements it. Plans name their nodes by tag, so the
/// executor itself looks none of these up.
struct ScalarFunc {
  /// Takes the arguments, the result type and a collation's name. Null if the node refuses them.
  using Constructor = std::function<Expr(Exprs, ColumnType, std::string_view)>;

  /// "+(int2,int4)", "btrim(text)"
  std::string signature;
  Constructor constructor;
};

std::span<const ScalarFunc> scalar_funcs();

/// A node of a class that serves many tags.
struct FamilyNode : OperatorNode {
  std::string_view tag;

  std::string_view tag_name() const final { return tag; }
  /// The operands alone, under the key "inputs".
  wire::RecordView fields() const override;
  /// Keeps what the record has room for of a `ScalarFunc`'s arguments.
  virtual void configure(ColumnType /*type*/, std::string_view /*collation*/) {}
};

/// What the families of nodes enter their tags and signatures into.
class Catalog {
 public:
  /// A tag whose nodes start as `Node(traits)`, with its one signature.
  template <std::derived_from<FamilyNode> Node, class Traits>
  void add(std::string tag, std::string signature, Traits traits) {
    add_member(std::move(tag), std::move(signature), [traits] { return std::make_shared<Node>(traits); });
  }
  /// A signature of a class that has one tag.
  void add_function(std::string signature, ScalarFunc::Constructor constructor);

  std::span<const ScalarFunc> functions() const { return functions_; }
  /// The registry borrows from this catalog for good.
  void register_tags(wire::Registry& registry) const;

 private:
  struct Member {
    std::string tag;
    std::function<std::shared_ptr<FamilyNode>()> make_blank;

    std::shared_ptr<FamilyNode> make() const;
  };

  void add_member(std::string tag, std::string signature, decltype(Member::make_blank) make_blank);

  std::deque<Member> members_;
  std::vector<ScalarFunc> functions_;
};

/// As in a signature: "int4", "numeric".
std::string_view sql_name(ColumnType type);
/// As in a tag: "i4", "f8".
std::string_view type_code(ColumnType type);
/// "+(int2,int4)"
std::string operator_signature(std::string_view symbol, ColumnType left, ColumnType right);

/// For a constructor whose node has one result type.
void check_result_type(ColumnType given, ColumnType expected);
/// The bytes of an argument that is present and a BINARY `Constant`.
std::optional<std::string_view> literal_text(const Exprs& arguments, size_t index);

// Each family's file defines its own.
void add_casts(Catalog& catalog);
void add_decimal_casts(Catalog& catalog);
void add_arithmetic(Catalog& catalog);
void add_temporal_arithmetic(Catalog& catalog);
void add_comparisons(Catalog& catalog);
void add_decimal_operators(Catalog& catalog);
void add_string_comparisons(Catalog& catalog);

}  // namespace engine::scalar
