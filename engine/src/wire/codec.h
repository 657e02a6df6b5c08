/*
 * Chooses at compile time how each C++ type is read, written and compared. `Auto` looks up the
 * `Codec` of a type, and the codecs of containers, pairs, pointers and variants call `Auto` or a
 * given `With` again for what they hold, so the walk follows the type down to scalars, which go
 * straight to the reader or writer. A type with a table gets its codec from that table, and a
 * record's table becomes a static array of function pointers over `void*`. A `read` that returns
 * false has failed: the caller must stop and pass that on, and the value may be half filled.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/src/wire/reader.h"
#include "engine/src/wire/registry.h"
#include "engine/src/wire/table.h"
#include "engine/src/wire/writer.h"

/// The form of each kind of type. wire.h is the manual.
namespace engine::wire {

/// Specialised for every type that has a written form.
template <class T>
struct Codec;

namespace detail {

// Prefers the codec's own `equal`, then the type's `==`. A type with neither must still compile,
// because `Erased` takes the address of an equality function for each field, so the panic waits
// until two such values are really compared.
template <class With, class T>
bool equal_with(const T& left, const T& right) {
  if constexpr (requires { With::equal(left, right); }) {
    return With::equal(left, right);
  } else if constexpr (requires { left == right; }) {
    return left == right;
  } else {
    panic("compared values that have no equality");
  }
}

}  // namespace detail

/// The codec that the value's type chooses.
struct Auto {
  template <class T>
  static bool read(Reader& reader, T& value) {
    return Codec<T>::read(reader, value);
  }
  template <class T>
  static void write(Writer& writer, const T& value) {
    Codec<T>::write(writer, value);
  }
  // Goes through `equal_with` rather than straight to the codec, because the scalar codecs have no
  // `equal` and rely on `==`.
  template <class T>
  static bool equal(const T& left, const T& right) {
    return detail::equal_with<Codec<T>>(left, right);
  }
};

// Scalars

namespace detail {

template <class T>
constexpr IntegerType integer_type(std::string_view name) {
  return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name};
}

// clang-format off
template <class T> inline constexpr std::nullptr_t INTEGER = nullptr;
// Types that are not listed here keep the null primary template above. Its different type is what
// rules them out of the integer `Codec` below.
template <> inline constexpr IntegerType INTEGER<int8_t> = integer_type<int8_t>("i8");
template <> inline constexpr IntegerType INTEGER<int16_t> = integer_type<int16_t>("i16");
template <> inline constexpr IntegerType INTEGER<int32_t> = integer_type<int32_t>("i32");
template <> inline constexpr IntegerType INTEGER<int64_t> = integer_type<int64_t>("i64");
template <> inline constexpr IntegerType INTEGER<__int128> = integer_type<__int128>("i128");
template <> inline constexpr IntegerType INTEGER<uint8_t> = integer_type<uint8_t>("u8");
template <> inline constexpr IntegerType INTEGER<uint16_t> = integer_type<uint16_t>("u16");
template <> inline constexpr IntegerType INTEGER<uint32_t> = integer_type<uint32_t>("u32");
template <> inline constexpr IntegerType INTEGER<uint64_t> = integer_type<uint64_t>("u64");
// clang-format on
inline constexpr IntegerType USIZE = integer_type<uint64_t>("usize");

template <class T, const IntegerType& TYPE>
struct IntegerCodec {
  static bool read(Reader& reader, T& value) {
    // A signed 128-bit number holds the range of each listed type, the top of `uint64_t` included,
    // so one reader call serves them all. `TYPE` hands it the limits and the name.
    __int128 wide = 0;
    if (!reader.integer(TYPE, wide)) return false;
    value = static_cast<T>(wide);
    return true;
  }
  static void write(Writer& writer, T value) { writer.integer(value); }
};

}  // namespace detail

// A full specialisation wins over this partial one, which is how `uint64_t` gets its own name
// below.
template <class T>
  requires std::same_as<decltype(detail::INTEGER<T>), const IntegerType>
struct Codec<T> : detail::IntegerCodec<T, detail::INTEGER<T>> {};

/// Most unsigned 64-bit fields are sizes and counts, which errors call "usize".
template <>
struct Codec<uint64_t> : detail::IntegerCodec<uint64_t, detail::USIZE> {};
/// For the few that errors call "u64".
using U64 = detail::IntegerCodec<uint64_t, detail::INTEGER<uint64_t>>;

template <>
struct Codec<bool> {
  static bool read(Reader& reader, bool& value) { return reader.boolean(value); }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <std::floating_point T>
struct Codec<T> {
  static bool read(Reader& reader, T& value) { return reader.floating(value); }
  static void write(Writer& writer, T value) { writer.floating(value); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& reader, std::string& value) { return reader.string(value); }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

/// For a `std::string` that holds bytes, not text: an array of numbers.
struct Bytes {
  static bool read(Reader& reader, std::string& value) { return reader.bytes(value); }
  static void write(Writer& writer, const std::string& value) { writer.bytes(value); }
};

// For a field that carries no data. It accepts a value of any type and leaves it untouched, so it
// also works for a field without a member, which is handed the whole record. Two markers are equal
// whatever they are given.
struct Marker {
  static bool read(Reader& reader, const auto& /*record*/) { return reader.unit(); }
  static void write(Writer& writer, const auto& /*record*/) {
    writer.raw(writer.debugging() ? "()" : "null");
  }
  static bool equal(const auto& /*left*/, const auto& /*right*/) { return true; }
};

// For state that has no written form. Debug text shows `..` in its place, while reading it, or
// writing it in the ordinary form, fails with a fixed message. Equality ignores it, so two records
// that differ only here compare equal.
struct RuntimeOnly {
  static bool read(Reader& reader, const auto& /*record*/) {
    return reader.fail("This is a dummy deserializer");
  }
  static void write(Writer& writer, const auto& /*record*/) {
    writer.debugging() ? writer.raw("..") : writer.fail("This is a dummy serializer");
  }
  static bool equal(const auto& /*left*/, const auto& /*right*/) { return true; }
};

// Containers

/// A `std::optional` whose value has the codec `With`.
template <class With>
struct OptionalOf {
  template <class T>
  static bool read(Reader& reader, std::optional<T>& value) {
    // Null is looked for before `With` runs, so `With` need not know about it. `emplace` starts
    // from a fresh value, and nothing of an earlier one shows through.
    if (!reader.at_null()) return With::read(reader, value.emplace());
    value.reset();
    return reader.unit();
  }
  template <class T>
  static void write(Writer& writer, const std::optional<T>& value) {
    if (!value) return writer.none();
    writer.begin_wrapper("Some");
    With::write(writer, *value);
    writer.end_wrapper();
  }
  template <class T>
  static bool equal(const std::optional<T>& left, const std::optional<T>& right) {
    // Two empty ones are equal, and an empty one never equals a full one. The values are touched
    // only when both are there.
    return left && right ? detail::equal_with<With>(*left, *right) : !left && !right;
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalOf<Auto> {};

/// A `std::vector` whose elements have the codec `With`.
template <class With>
struct ListOf {
  template <class T>
  static bool read(Reader& reader, std::vector<T>& list) {
    // Without this, reading into a used list would append to it, and the test for the first
    // element below would not hold.
    list.clear();
    return reader.list([&] {
      // Most lists are the two operands of an operator.
      if (list.empty()) list.reserve(2);
      // The element is added first and then read in place, so after a failure the last one may be
      // incomplete.
      return With::read(reader, list.emplace_back());
    });
  }
  template <class T>
  static void write(Writer& writer, const std::vector<T>& list) {
    writer.begin_list();
    // Stops at the first failure, so the rest of a long list is not walked for nothing.
    for (auto element = list.begin(); element != list.end() && !writer.failed(); ++element) {
      With::write(writer, *element);
    }
    writer.end_list();
  }
  template <class T>
  static bool equal(const std::vector<T>& left, const std::vector<T>& right) {
    // The loop indexes both lists by the size of the left one, so the sizes must agree first.
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      if (!detail::equal_with<With>(left[i], right[i])) return false;
    }
    return true;
  }
};
template <class T>
struct Codec<std::vector<T>> : ListOf<Auto> {};

/// Any set of integers, ordered or hashed.
template <class Set>
  requires std::same_as<typename Set::key_type, typename Set::value_type>
struct Codec<Set> {
  static bool read(Reader& reader, Set& set) {
    set.clear();
    return reader.list([&] {
      // Members of a set cannot be changed in place, so each is read into a local and then
      // inserted. Duplicates are dropped without an error: `[3,3]` gives one member.
      typename Set::key_type member{};
      if (!Auto::read(reader, member)) return false;
      set.insert(member);
      return true;
    });
  }
  static void write(Writer& writer, const Set& set) {
    // Debug text brackets a set as a map but writes bare members, with no keys.
    writer.debugging() ? writer.begin_map() : writer.begin_list();
    for (auto member = set.begin(); member != set.end() && !writer.failed(); ++member) {
      Auto::write(writer, *member);
    }
    writer.debugging() ? writer.end_map() : writer.end_list();
  }
};

/// Any map with integer keys, ordered or hashed. Of two values for one key the later stays.
template <class Map>
  requires requires { typename Map::mapped_type; }
struct Codec<Map> {
  using Key = Map::key_type;

  static bool read(Reader& reader, Map& map) {
    map.clear();
    // The reader gets the limits of `Key` and hands the key over as 128 bits. `map[...]` makes the
    // entry before its value is read, so a value that fails leaves its entry behind.
    return reader.map(detail::INTEGER<Key>,
                      [&](__int128 key) { return Auto::read(reader, map[static_cast<Key>(key)]); });
  }
  static void write(Writer& writer, const Map& map) {
    writer.begin_map();
    for (auto entry = map.begin(); entry != map.end() && !writer.failed(); ++entry) {
      writer.map_key(entry->first);
      Auto::write(writer, entry->second);
    }
    writer.end_map();
  }
  // Looks keys up instead of walking both maps side by side, so the order of a hashed map does not
  // matter. The loop proves that the right map has all that the left one has, and the sizes then
  // rule out extra keys: `{1:5}` against `{1:5,2:6}` passes the loop but fails on 1 against 2.
  static bool equal(const Map& left, const Map& right) {
    for (const auto& [key, value] : left) {
      const auto other = right.find(key);
      if (other == right.end() || !Auto::equal(value, other->second)) return false;
    }
    return left.size() == right.size();
  }
};

template <class First, class Second>
struct Codec<std::pair<First, Second>> {
  using Pair = std::pair<First, Second>;

  static bool read(Reader& reader, Pair& pair) {
    return reader.pair([&] { return Auto::read(reader, pair.first); },
                       [&] { return Auto::read(reader, pair.second); });
  }
  static void write(Writer& writer, const Pair& pair) {
    writer.begin_pair();
    Auto::write(writer, pair.first);
    Auto::write(writer, pair.second);
    writer.end_pair();
  }
  static bool equal(const Pair& left, const Pair& right) {
    return Auto::equal(left.first, right.first) && Auto::equal(left.second, right.second);
  }
};

/// The holder leaves no trace in the text, and every read makes a new one. A pointer to an interface is a
/// tagged object; a pointer to one of its implementations is a plain record.
template <class T>
struct Codec<std::shared_ptr<T>> {
  using Value = std::remove_const_t<T>;
  // An abstract type cannot be built by `make_shared`, so its objects have to come from the
  // registry.
  static constexpr bool TAGGED = std::is_abstract_v<Value>;

  static bool read(Reader& reader, std::shared_ptr<T>& holder) {
    if constexpr (TAGGED) {
      std::shared_ptr<const Tagged> object;
      if (!reader.tagged(registry<Value>(), object)) return false;
      // The cast makes no check at run time, so it rests on the registry of `Value` giving only
      // objects that implement `Value`. The object arrives as const, so `T` must be const too or
      // this does not compile.
      holder = std::static_pointer_cast<T>(std::move(object));
    } else {
      // The new object is filled before `holder` is touched, so a failure leaves the old one in
      // place. It is built without const, even when `T` has it, because the read must change it.
      auto value = std::make_shared<Value>();
      if (!Auto::read(reader, *value)) return false;
      holder = std::move(value);
    }
    return true;
  }
  static void write(Writer& writer, const std::shared_ptr<T>& holder) {
    if (!holder) return writer.none();
    Auto::write(writer, *holder);
  }
  static bool equal(const std::shared_ptr<T>& left, const std::shared_ptr<T>& right) {
    // If either is null, comparing the pointers gives true only when both are.
    return left && right ? Auto::equal(*left, *right) : left == right;
  }
};

/// An object seen through its interface. If that has an `equal` of its own, it decides.
template <std::derived_from<Tagged> I>
  requires std::is_abstract_v<I>
struct Codec<I> {
  // There is no `read` here, since an interface cannot be built by itself; the `shared_ptr` codec
  // above makes the object.
  static void write(Writer& writer, const I& object) { writer.tagged(I::INTERFACE.tag_key, object); }
  static bool equal(const I& left, const I& right) {
    if constexpr (requires { left.equal(right); }) {
      return left.equal(right);
    } else {
      return same_record(left, right);
    }
  }
};

/// For a `std::variant` whose alternative the record's constructor has chosen: that alternative, bare.
struct Chosen {
  template <class Variant>
  static bool read(Reader& reader, Variant& variant) {
    // Reads into the alternative that is active now and never switches, since the text does not
    // say which one it is. The right one must be in place before this call.
    return std::visit([&](auto& value) { return Auto::read(reader, value); }, variant);
  }
  template <class Variant>
  static void write(Writer& writer, const Variant& variant) {
    std::visit([&](const auto& value) { Auto::write(writer, value); }, variant);
  }
  template <class... Ts>
  static bool equal(const std::variant<Ts...>& left, const std::variant<Ts...>& right) {
    // The fold turns the index into a template argument. For index 1 of three, the first term
    // stops at its index test and the second compares the values. That test must come first,
    // because `std::get` throws for an alternative that is not active.
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return left.index() == right.index() &&
             ((left.index() == I && Auto::equal(std::get<I>(left), std::get<I>(right))) || ...);
    }(std::index_sequence_for<Ts...>());
  }
};

// Types with a table

namespace detail {

// A type counts if a `describe` for it can be found or if it has a static `record`. A `record` on
// an abstract type is not taken, so that an interface does not match both this and its own
// `Codec`.
template <class T>
concept HasTable = requires { describe(Of<T>()); } || (!std::is_abstract_v<T> && requires { T::record; });

template <class T>
constexpr auto table_of() {
  // Where a type has both, `describe` wins over `record`.
  if constexpr (requires { describe(Of<T>()); }) {
    return describe(Of<T>());
  } else {
    return T::record;
  }
}
template <class T>
inline constexpr auto TABLE = table_of<T>();

/// The member, or without one the object itself.
template <class T, class Member>
constexpr auto& member_of(T& object, Member member) {
  if constexpr (std::is_null_pointer_v<Member>) {
    return object;
  } else {
    return object.*member;
  }
}

// Only an optional can be emptied through this pointer. For other types it stays null, which says
// that there is no such function.
template <class T>
inline constexpr void (*RESET)(void*) = nullptr;
template <class T>
inline constexpr void (*RESET<std::optional<T>>)(void*) =
    [](void* value) { static_cast<std::optional<T>*>(value)->reset(); };

// Puts a codec behind plain function pointers, so that fields of different types fit in one array.
// The casts are unchecked: the pointer must lead to a `T`. `Nth` keeps to this by pairing each
// `TYPE` with a `locate` for the same member.
template <class With, class T>
struct Erased {
  static bool read(Reader& reader, void* value) { return With::read(reader, *static_cast<T*>(value)); }
  static void write(Writer& writer, const void* value) { With::write(writer, *static_cast<const T*>(value)); }
  static bool equal(const void* left, const void* right) {
    return equal_with<With>(*static_cast<const T*>(left), *static_cast<const T*>(right));
  }
  static constexpr ValueType TYPE = {&read, &write, &equal, RESET<T>};
};

// The default argument takes the index sequence from the record's own type, so that the
// specialisation below can deduce `I` and expand to one `Nth` a field.
template <class T, const auto& RECORD, class = typename std::remove_cvref_t<decltype(RECORD)>::Indices>
struct ErasedRecord;
template <class T, const auto& RECORD, size_t... I>
struct ErasedRecord<T, RECORD, std::index_sequence<I...>> {
  template <size_t N>
  struct Nth {
    static constexpr auto FIELD = field_at<N>(RECORD);
    using Value = std::remove_reference_t<decltype(member_of(std::declval<T&>(), FIELD.member))>;

    // Turns the address of a record into that of one field, or gives the record back where the
    // field has no member.
    static void* locate(void* record) { return &member_of(*static_cast<T*>(record), FIELD.member); }
    static constexpr FieldType TYPE = {&Erased<typename decltype(FIELD)::Codec, Value>::TYPE, &locate};
  };

  // Chooses the hook to run on a record at compile time. One that takes the reader must return
  // exactly `bool` to be picked, and can refuse the record by returning false. One without
  // arguments cannot refuse, so it is wrapped to return true. If a type has both, the first is
  // used; if neither, the pointer is null.
  static constexpr auto after_read() -> bool (*)(Reader&, void*) {
    if constexpr (requires(T& record, Reader& reader) {
                    { record.after_read(reader) } -> std::same_as<bool>;
                  }) {
      return [](Reader& reader, void* record) { return static_cast<T*>(record)->after_read(reader); };
    } else if constexpr (requires(T& record) { record.after_read(); }) {
      return [](Reader& /*reader*/, void* record) {
        static_cast<T*>(record)->after_read();
        return true;
      };
    } else {
      return nullptr;
    }
  }

  static constexpr std::array<FieldType, sizeof...(I)> FIELDS = {Nth<I>::TYPE...};
  // Keeps a pointer into `FIELDS`, which is static and so lives as long as this does.
  static constexpr RecordType TYPE = {RECORD.name, RECORD.keys, FIELDS.data(), after_read()};
};

// The call converts a class derived from `std::variant` to that base, so that
// `std::variant_size_v` and the like work on it. A plain variant comes back unchanged.
template <class... Ts>
std::variant<Ts...>& as_variant(std::variant<Ts...>& variant) {
  return variant;
}
template <class... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& variant) {
  return variant;  // NOLINT(bugprone-return-const-ref-from-parameter): never given a temporary
}

// Judges the whole variant by its first alternative, so the alternatives must all be of one kind.
// A first one whose table has keys and a name with `::` in it, such as `Shape::Circle`, gives
// `Fields`; anything else gives `Value`.
template <class Variant>
constexpr Payload payload_of() {
  using First = std::variant_alternative_t<0, Variant>;
  if constexpr (HasTable<First>) {
    if constexpr (requires { TABLE<First>.keys; }) {
      if (TABLE<First>.name.contains("::")) return Payload::Fields;
    }
  }
  return Payload::Value;
}

template <class T, class Table>
struct TableCodec;

// A thin typed layer: the field types are gone once `type()` is passed on, and the work is done
// through the function pointers in it. `&value` must be the address of the same `T` that the table
// was made for.
template <class T, class... Fields>
struct TableCodec<T, Record<Fields...>> {
  static const RecordType& type() { return ErasedRecord<T, TABLE<T>>::TYPE; }

  static bool read(Reader& reader, T& value) { return reader.record(type(), &value); }
  static void write(Writer& writer, const T& value) { writer.record(type(), &value); }
  static bool equal(const T& left, const T& right) {
    return equal_fields({&type(), &left}, {&type(), &right});
  }
};

template <class T, size_t N>
struct TableCodec<T, Enumeration<N>> {
  static std::string_view name(T value) {
    // Enumerators must follow one another without gaps, as the place of a name is the value less
    // `first`. With `first` at 1, the value 3 has the name at index 2, and `read` adds the 1 back.
    return TABLE<T>.names.at(static_cast<size_t>(value) - TABLE<T>.first);
  }

  static bool read(Reader& reader, T& value) {
    size_t index = 0;
    if (!reader.enumeration(TABLE<T>.names, index)) return false;
    value = static_cast<T>(index + TABLE<T>.first);
    return true;
  }
  static void write(Writer& writer, T value) { writer.enumeration(name(value)); }
};

template <class T, size_t N, class Member>
struct TableCodec<T, Variants<N, Member>> {
  // Reaches the variant whether it is a member of `T`, `T` itself or a base of `T`.
  static auto& held(auto& value) { return as_variant(member_of(value, TABLE<T>.member)); }
  using Variant = std::remove_reference_t<decltype(held(std::declval<T&>()))>;
  static_assert(std::variant_size_v<Variant> == N, "one name an alternative");
  static constexpr Payload KIND = payload_of<Variant>();

  static bool read(Reader& reader, T& value) {
    return reader.variant(TABLE<T>.names, KIND, [&](size_t index) {
      return [&]<size_t... I>(std::index_sequence<I...>) {
        // Only the term whose `I` matches runs. It replaces whatever the variant held with a fresh
        // alternative and reads into that. If the read fails, no other term can match, so the
        // whole fold is false.
        return ((index == I && Auto::read(reader, held(value).template emplace<I>())) || ...);
      }(std::make_index_sequence<N>());
    });
  }
  static void write(Writer& writer, const T& value) {
    writer.begin_variant(TABLE<T>.names.at(held(value).index()), KIND);
    // The name has been written by now, so the alternative follows bare. `KIND` has to be the same
    // at the beginning and the end.
    Chosen::write(writer, held(value));
    writer.end_variant(KIND);
  }
  static bool equal(const T& left, const T& right) { return Chosen::equal(held(left), held(right)); }
};

template <class T, class Member>
struct TableCodec<T, Newtype<Member>> {
  static constexpr Member INNER = TABLE<T>.member;

  // The name of the type is not looked for: the text is read as that of the member alone.
  static bool read(Reader& reader, T& value) { return Auto::read(reader, value.*INNER); }
  static void write(Writer& writer, const T& value) {
    writer.begin_wrapper(TABLE<T>.name);
    Auto::write(writer, value.*INNER);
    writer.end_wrapper();
  }
  static bool equal(const T& left, const T& right) { return Auto::equal(left.*INNER, right.*INNER); }
};

}  // namespace detail

// The type of the table, such as `Record` or `Enumeration`, selects the `TableCodec`. `TABLE` is a
// constant, so its const must come off before a specialisation can match.
template <detail::HasTable T>
struct Codec<T> : detail::TableCodec<T, std::remove_const_t<decltype(detail::TABLE<T>)>> {};

}  // namespace engine::wire
