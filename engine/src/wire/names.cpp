#include "engine/src/wire/names.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/src/wire/text.h"

namespace engine::wire {
namespace {

size_t position_among(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) - names.begin();
}

std::unexpected<std::string> not_an_identifier(const Identifier& found, std::string_view of_what) {
  return std::unexpected(fmt::format("invalid type: {}, expected {} identifier", found.content, of_what));
}

}  // namespace

std::expected<size_t, std::string> field_index(Names keys, const Identifier& key) {
  if (key.kind == Identifier::Kind::Other) return not_an_identifier(key, "field");
  if (key.kind == Identifier::Kind::Index) return std::min<uint64_t>(key.position, keys.size());
  return position_among(keys, key.content);
}

std::expected<size_t, std::string> variant_index(Names variants, const Identifier& name) {
  if (name.kind == Identifier::Kind::Other) return not_an_identifier(name, "variant");
  if (name.kind == Identifier::Kind::Index) {
    if (name.position < variants.size()) return name.position;
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                                       name.position, variants.size()));
  }
  const size_t index = position_among(variants, name.content);
  if (index == variants.size()) return std::unexpected(unknown_variant(name.content, variants));
  return index;
}

std::string unknown_variant(std::string_view name, Names known) {
  const std::string shown = to_utf8_lossy(name);
  if (known.empty()) return fmt::format("unknown variant `{}`, there are no variants", shown);
  const bool many = known.size() > 2;
  return fmt::format("unknown variant `{}`, expected {}`{}`", shown, many ? "one of " : "",
                     fmt::join(known, many ? "`, `" : "` or `"));
}

}  // namespace engine::wire
