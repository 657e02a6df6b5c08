#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/src/wire/table.h"

namespace engine::wire {

/// The base of every interface whose objects travel under a tag. `Implements` supplies both operations.
class Tagged {
 public:
  virtual ~Tagged() = default;

  /// The name under which the object is registered, written and shown.
  virtual std::string_view tag_name() const = 0;
  virtual RecordView fields() const = 0;
};

/// Whether both have the same tag and agree in every field.
bool same_record(const Tagged& left, const Tagged& right);

/// What an interface declares as its `INTERFACE`.
struct Interface {
  std::string_view name;
  std::string_view tag_key = "type";
};

/// The tags of one interface. Fill it before the first text is read; any number of threads may then read it.
/// Tags are unique: adding one twice is a panic, so that the mistake shows while the registries are filled.
class Registry {
 public:
  /// Makes the blank object into which a record is read.
  struct Factory {
    std::shared_ptr<Tagged> (*make)(const void* row);
    const void* row;
  };

  explicit Registry(Interface interface);
  ~Registry();

  const Interface& interface() const { return interface_; }
  /// `tag` is borrowed for good. Panics if it is already there, and then changes nothing.
  void add(std::string_view tag, Factory factory);
  std::expected<Factory, std::string> find(std::string_view tag) const;
  /// In byte order.
  Names tags() const;

 private:
  struct Entries;

  Interface interface_;
  std::unique_ptr<Entries> entries_;
};

/// A registry that takes only implementations of `I`.
template <class I>
class RegistryOf : public Registry {
 public:
  RegistryOf() : Registry(I::INTERFACE) {}

  /// Each type under the name of its record.
  template <std::derived_from<I>... Nodes>
  void add() {
    (Registry::add(Nodes::record.name, {&make<Nodes>, nullptr}), ...);
  }

  /// One of many tags of a class: its objects start as `Node(row)`. Tag and row are borrowed for good.
  template <std::derived_from<I> Node, class Row>
  void add(std::string_view tag, const Row& row) {
    Registry::add(tag, {&make_from<Node, Row>, &row});
  }
  template <class Node, class Row>
  void add(std::string_view tag, const Row&& row) = delete;

 private:
  template <class Node>
  static std::shared_ptr<Tagged> make(const void* /*row*/) {
    return std::make_shared<Node>();
  }
  template <class Node, class Row>
  static std::shared_ptr<Tagged> make_from(const void* row) {
    return std::make_shared<Node>(*static_cast<const Row*>(row));
  }
};

/// The process's registry of interface `I`.
template <class I>
RegistryOf<I>& registry() {
  [[clang::no_destroy]] static RegistryOf<I> tags;
  return tags;
}

}  // namespace engine::wire
