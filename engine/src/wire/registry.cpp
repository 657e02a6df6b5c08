/*
 * Keeps the factories of one interface under their tags: a hash map answers lookups, and a sorted
 * list of the same tags serves listing and the error for an unknown tag.
 */
#include "engine/src/wire/registry.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <vector>

#include "engine/src/panic_location.h"
#include "engine/src/wire/text.h"

namespace engine::wire {

bool same_record(const Tagged& left, const Tagged& right) {
  return left.tag_name() == right.tag_name() && equal_fields(left.fields(), right.fields());
}

struct Registry::Entries {
  absl::flat_hash_map<std::string_view, Factory> factories;
  std::vector<std::string_view> tags;
};

Registry::Registry(Interface interface) : interface_(interface), entries_(std::make_unique<Entries>()) {}

Registry::~Registry() = default;

void Registry::add(std::string_view tag, Factory factory) {
  // The map is tried first, and try_emplace leaves a present entry as it is, so a duplicate
  // changes neither collection.
  if (!entries_->factories.try_emplace(tag, factory).second) {
    panic("non-unique tag of dyn {}: {}", interface_.name, debug_quoted(tag));
  }
  auto& tags = entries_->tags;
  // Inserting in place keeps the byte order without a later sort.
  tags.insert(std::upper_bound(tags.begin(), tags.end(), tag), tag);
}

std::expected<Registry::Factory, std::string> Registry::find(std::string_view tag) const {
  const auto entry = entries_->factories.find(tag);
  if (entry == entries_->factories.end()) return std::unexpected(unknown_variant(tag, tags()));
  return entry->second;
}

Names Registry::tags() const { return entries_->tags; }

}  // namespace engine::wire
