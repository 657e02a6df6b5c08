#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/src/wire/names.h"

/// The tables in which types declare their written form. wire.h is the manual.
namespace engine::wire {

class Reader;
class Writer;
struct Auto;
struct Marker;
struct RuntimeOnly;

/// The argument by which `describe` is found in the namespace of `T`.
template <class T>
using Of = std::type_identity<T>;

template <class With, class Member>
struct Field {
  using Codec = With;
  std::string_view key;
  Member member;
};

/// A member under its key. `With` replaces the codec that the member's type would choose.
template <class With = Auto, class Member, class Class>
constexpr Field<With, Member Class::*> field(std::string_view key, Member Class::* member) {
  return {key, member};
}

/// A key without a member of its own: `With` is handed the whole record.
template <class With>
constexpr Field<With, std::nullptr_t> field(std::string_view key) {
  return {key, nullptr};
}

/// A key that must be present, and null.
constexpr auto marker(std::string_view key) { return field<Marker>(key); }

/// A key for state that exists only while a node runs. It can be neither written nor read.
constexpr auto runtime_only(std::string_view key) { return field<RuntimeOnly>(key); }

namespace detail {

template <size_t I, class F>
struct Slot {
  F field;
};

template <size_t I, class F>
constexpr const F& field_at(const Slot<I, F>& slot) {
  return slot.field;
}

}  // namespace detail

// Not a std::tuple, which every file that includes a record would pay for.
template <class Indices, class... Fields>
struct Record;
template <size_t... I, class... Fields>
struct Record<std::index_sequence<I...>, Fields...> : detail::Slot<I, Fields>... {
  static_assert(sizeof...(Fields) <= 64, "the reader keeps one bit a field");
  using Indices = std::index_sequence<I...>;

  std::string_view name;
  std::array<std::string_view, sizeof...(Fields)> keys;
};

/// A name with `::` in it, such as "Error::Panic", makes the record a variant with fields.
template <class... Fields>
constexpr Record<std::index_sequence_for<Fields...>, Fields...> record(std::string_view name,
                                                                       Fields... fields) {
  return {{fields}..., name, {fields.key...}};
}

template <size_t N>
struct Enumeration {
  std::array<std::string_view, N> names;
  size_t first = 0;

  /// For an enumeration whose first value is not 0.
  constexpr Enumeration from(size_t first_value) const { return {names, first_value}; }
};

/// The names of an `enum` with consecutive values.
template <class... Texts>
constexpr Enumeration<sizeof...(Texts)> enumeration(Texts... names) {
  return {{names...}};
}

template <size_t N, class Member = std::nullptr_t>
struct Variants {
  std::array<std::string_view, N> names;
  Member member{};

  /// For a type that holds the `std::variant` as a member, where otherwise it is one or derives from one.
  template <class Holder>
  constexpr Variants<N, Holder> in(Holder holder) const {
    return {names, holder};
  }
};

/// The names of the alternatives of a `std::variant`.
template <class... Texts>
constexpr Variants<sizeof...(Texts)> variants(Texts... names) {
  return {{names...}};
}

template <class Member>
struct Newtype {
  std::string_view name;
  Member member;
};

/// A type that is written as its one member, bare.
template <class Member, class Class>
constexpr Newtype<Member Class::*> newtype(std::string_view name, Member Class::* member) {
  return {name, member};
}

/// A codec with its type erased.
struct ValueType {
  bool (*read)(Reader&, void*);
  void (*write)(Writer&, const void*);
  bool (*equal)(const void*, const void*);
  /// Null unless the value is optional.
  void (*reset)(void*);
};

struct FieldType {
  const ValueType* value;
  void* (*locate)(void* record);

  const void* in(const void* record) const { return locate(const_cast<void*>(record)); }
};

/// A `Record` with its types erased, which is all that the reader and the writer see of it.
struct RecordType {
  std::string_view name;
  Names keys;
  const FieldType* fields;
  /// May be null. False if the record refuses what it has read, after it has told the reader why.
  bool (*after_read)(Reader& reader, void* record);
};

/// An object with its table.
struct RecordView {
  const RecordType* type;
  const void* object;
};

/// Whether two views share a table and agree in every field.
bool equal_fields(RecordView left, RecordView right);

}  // namespace engine::wire

namespace engine {
using wire::field;  // NOLINT(misc-unused-using-decls): tables name it often
}
