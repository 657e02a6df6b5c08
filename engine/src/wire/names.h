#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace engine::wire {

/// The keys of a record or the variants of an enumeration, in declaration order.
using Names = std::span<const std::string_view>;

/// What stands where a key or a variant's name is due. It borrows its text.
struct Identifier {
  enum class Kind { Text, Bytes, Index, Other };

  static Identifier text(std::string_view name) { return {Kind::Text, name}; }
  static Identifier bytes(std::string_view name) { return {Kind::Bytes, name}; }
  static Identifier index(uint64_t position) { return {Kind::Index, {}, position}; }
  /// A value that names nothing, as errors describe it: "boolean `true`".
  static Identifier other(std::string_view description) { return {Kind::Other, description}; }

  Kind kind;
  std::string_view content;
  uint64_t position = 0;
};

/// The position of a key, or `keys.size()` for one to ignore. Names match byte for byte.
std::expected<size_t, std::string> field_index(Names keys, const Identifier& key);

/// The position of a variant, or the error that lists them all.
std::expected<size_t, std::string> variant_index(Names variants, const Identifier& name);

/// "unknown variant `x`, expected one of ...".
std::string unknown_variant(std::string_view name, Names known);

}  // namespace engine::wire
