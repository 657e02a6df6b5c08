/*
 * Builds one catalog of functions and operators, and offers it both as a list of signatures with
 * constructors and as wire tags from which nodes are made. `add_member` feeds both from one entry,
 * while `add_function` adds a constructor alone. `register_scalar_nodes` puts the catalog's tags
 * into the registry next to the nodes that are registered by their type.
 */
#include "engine/src/scalar/function_register.h"

#include "engine/src/scalar/aggref.h"
#include "engine/src/scalar/boolexpr.h"
#include "engine/src/scalar/case_when.h"
#include "engine/src/scalar/param.h"
#include "engine/src/scalar/string_match.h"
#include "engine/src/scalar/strtrim.h"
#include "engine/src/scalar/substring.h"
#include "engine/src/scalar/temporal.h"
#include "engine/src/scalar/variable.h"

namespace engine::scalar {
namespace {

constexpr auto INPUTS_RECORD = wire::record("Operator", field("inputs", &FamilyNode::input));

const Catalog& full_catalog() {
  [[clang::no_destroy]] static const Catalog full = [] {
    Catalog catalog;
    for (const auto add :
         {add_casts, add_decimal_casts, add_arithmetic, add_temporal_arithmetic, add_comparisons,
          add_decimal_operators, add_string_comparisons, DatePart::add_functions,
          SimpleTextMatch::add_functions, SubString::add_functions, StringTrim::add_functions}) {
      add(catalog);
    }
    // Constructors made by `add_member` point at elements of `members_`, so the catalog has to
    // leave here by move or elision. In a copy they would still refer to the local one.
    return catalog;
  }();
  return full;
}

}  // namespace

void register_scalar_nodes() {
  auto& registry = wire::registry<ScalarNode>();
  registry.add<Constant, Parameter, Variable, ScalarAggref, ScalarBool, ScalarNullTest, CaseWhenExpr,
               ScalarCoalesce, DatePart, SimpleTextMatch, SubString, StringTrim>();
  full_catalog().register_tags(registry);
}

std::span<const ScalarFunc> scalar_funcs() { return full_catalog().functions(); }

wire::RecordView FamilyNode::fields() const { return wire::view<INPUTS_RECORD>(*this); }

std::shared_ptr<FamilyNode> Catalog::Member::make() const {
  std::shared_ptr<FamilyNode> node = make_blank();
  node->tag = tag;
  return node;
}

void Catalog::add_member(std::string tag, std::string signature, decltype(Member::make_blank) make_blank) {
  // The constructor below and later the registry keep this element's address, so `members_` must
  // not relocate its elements as it grows.
  const Member& member = members_.emplace_back(std::move(tag), std::move(make_blank));
  add_function(std::move(signature), [&member](Exprs arguments, ColumnType type, std::string_view collation) {
    std::shared_ptr<FamilyNode> node = member.make();
    node->input = std::move(arguments);
    node->configure(type, collation);
    return node;
  });
}

void Catalog::add_function(std::string signature, ScalarFunc::Constructor constructor) {
  functions_.push_back({std::move(signature), std::move(constructor)});
}

void Catalog::register_tags(wire::Registry& registry) const {
  // The lambda captures nothing and finds its `Member` through the pointer registered with it, so
  // the catalog must outlive the registry's use of it.
  const auto make = [](const void* member) -> std::shared_ptr<wire::Tagged> {
    return static_cast<const Member*>(member)->make();
  };
  for (const Member& member : members_) registry.add(member.tag, {make, &member});
}

std::string_view sql_name(ColumnType type) {
  // Indexed by `index_of`, so the names must stand in the order of the column types.
  static constexpr std::array<std::string_view, typ::COLUMN_TYPE_COUNT> NAMES{
      "bool", "int2", "int4",      "int8",        "float4",   "float8", "numeric",
      "date", "time", "timestamp", "timestamptz", "interval", "text"};
  return NAMES[typ::index_of(type)];
}

std::string_view type_code(ColumnType type) {
  static constexpr std::array<std::string_view, 5> CODES{"i2", "i4", "i8", "f4", "f8"};
  // The codes start at INT2, so INT8 gives 3 - 1 = 2, which is "i8". For a type outside the five,
  // `at` throws instead of reading past the array.
  return CODES.at(typ::index_of(type) - typ::index_of(ColumnType::INT2));
}

std::string operator_signature(std::string_view symbol, ColumnType left, ColumnType right) {
  return fmt::format("{}({},{})", symbol, sql_name(left), sql_name(right));
}

void check_result_type(ColumnType given, ColumnType expected) {
  if (given != expected) panic("assertion `left == right` failed\n  left: {}\n right: {}", given, expected);
}

std::optional<std::string_view> literal_text(const Exprs& arguments, size_t index) {
  const auto* constant = index < arguments.size() ? arguments[index]->as<Constant>() : nullptr;
  // A missing argument, one that is no literal, a NULL and a value of another type all give
  // nullopt. The text returned otherwise is borrowed from the constant and valid only while that
  // lives.
  if (constant == nullptr || !constant->val || constant->val->type() != ColumnType::BINARY)
    return std::nullopt;
  return constant->val->as_value().unwrap_binary();
}

}  // namespace engine::scalar
