#include "engine/src/wire/reader.h"

#include <fmt/core.h>

#include "engine/src/wire/registry.h"
#include "engine/src/wire/table.h"
#include "engine/src/wire/text.h"

namespace engine::wire {
namespace {

using Next = Cursor::Next;

constexpr std::string_view PAIR = "a tuple of size 2";
constexpr IntegerType BYTE = {0, 255, "u8"};

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string count_of_elements(size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

std::string expected_record(const RecordType& type) {
  return fmt::format("struct {}{}", type.name.contains("::") ? "variant " : "", type.name);
}

std::string expected_object(const Registry& registry) {
  return fmt::format("dyn {}", registry.interface().name);
}

/// The value of an integral number, unless it is beyond 128 bits.
std::optional<__int128> integer_value(std::string_view text) {
  const bool negative = text.starts_with('-');
  text.remove_prefix(negative ? 1 : 0);
  const std::string_view head = text.substr(0, 18);
  int64_t small = 0;
  for (const char digit : head) small = small * 10 + (digit - '0');

  __int128 value = negative ? -small : small;
  for (const char digit : text.substr(head.size())) {
    if (__builtin_mul_overflow(value, __int128{10}, &value) ||
        __builtin_add_overflow(value, __int128{negative ? '0' - digit : digit - '0'}, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

/// Passes a scalar, or stops before an array or object, and says what it is.
bool Reader::describe(std::string& found) {
  const int next = cursor_.peek();
  if (next == '[' || next == '{') {
    found = next == '[' ? "sequence" : "map";
  } else if (next == '"') {
    std::string_view text;
    if (!cursor_.string(text)) return false;
    found = "string " + debug_quoted(text);
  } else if (Cursor::starts_number(next)) {
    Cursor::Number number;
    double value = 0;
    if (!cursor_.number(number) || !(number.integral || cursor_.convert(number, value))) return false;
    found = number.integral ? fmt::format("integer `{}`", number.text)
                            : fmt::format("floating point `{}`", float_text(value));
  } else {
    if (!cursor_.skip()) return false;
    found = next != 'n' ? fmt::format("boolean `{}`", next == 't') : held_ ? "unit value" : "null";
  }
  return true;
}

bool Reader::refuse(std::string_view expected) {
  std::string found;
  return describe(found) && cursor_.fail_behind(invalid_type(found, expected));
}

bool Reader::open(char opener, std::string_view expected) {
  return cursor_.peek() == opener ? cursor_.enter() : refuse(expected);
}

bool Reader::number(std::string_view expected, Cursor::Number& number) {
  return Cursor::starts_number(cursor_.peek()) ? cursor_.number(number) : refuse(expected);
}

bool Reader::boolean(bool& value) {
  value = cursor_.peek() == 't';
  if (!value && cursor_.peek() != 'f') return refuse("a boolean");
  return cursor_.literal(value ? "true" : "false");
}

bool Reader::integer(const IntegerType& type, __int128& value) {
  Cursor::Number found;
  if (!number(type.name, found)) return false;
  if (!found.integral) {
    cursor_.move_to(found.text.begin());
    return refuse(type.name);
  }
  const std::optional<__int128> exact = integer_value(found.text);
  if (!exact || *exact < type.min || *exact > type.max)
    return invalid_value(fmt::format("integer `{}`", found.text), type.name);
  value = *exact;
  return true;
}

bool Reader::floating(float& value) {
  Cursor::Number found;
  return number("f32", found) && cursor_.convert(found, value);
}

bool Reader::floating(double& value) {
  Cursor::Number found;
  return number("f64", found) && cursor_.convert(found, value);
}

bool Reader::string(std::string& value) {
  if (cursor_.peek() != '"') return refuse("a string");
  std::string_view text;
  if (!cursor_.string(text)) return false;
  value = text;
  return true;
}

bool Reader::bytes(std::string& value) {
  value.clear();
  return list([&] {
    __int128 byte = 0;
    if (!integer(BYTE, byte)) return false;
    value += static_cast<char>(byte);
    return true;
  });
}

bool Reader::unit() {
  if (at_null()) return cursor_.literal("null");
  if (held_ && cursor_.peek() == '{') {
    const char* brace = cursor_.position();
    cursor_.advance();
    const bool empty = cursor_.peek() == '}';
    cursor_.move_to(brace);
    if (empty) return cursor_.skip();
  }
  return refuse("unit");
}

bool Reader::list(ReadStep<> element) {
  if (!open('[', "a sequence")) return false;
  for (bool first = true;; first = false) {
    const Next next = cursor_.next_element(first);
    if (next == Next::End) break;
    if (next == Next::Failed || !element()) return cursor_.abandon(']');
  }
  cursor_.leave();
  return true;
}

bool Reader::pair(ReadStep<> first, ReadStep<> second) {
  return open('[', PAIR) && tuple(2, [&](size_t index) { return index == 0 ? first() : second(); }, nullptr);
}

/// The rest of an open array of exactly `size` elements: the fields of `record`, or else a pair.
bool Reader::tuple(size_t size, ReadStep<size_t> element, const RecordType* record) {
  for (size_t index = 0; index < size; ++index) {
    const Next next = cursor_.next_element(index == 0);
    if (next == Next::End) {
      fail(fmt::format("invalid length {}, expected {}", index,
                       record != nullptr ? expected_record(*record) + " with " + count_of_elements(size)
                                         : std::string(PAIR)));
      return cursor_.abandon(']');
    }
    if (next == Next::Failed || !element(index)) return cursor_.abandon(']');
  }
  if (cursor_.peek() != ']') return refuse_surplus(size);
  cursor_.leave();
  return true;
}

bool Reader::refuse_surplus(size_t taken) {
  if (held_) {
    size_t length = taken;
    while (cursor_.next_element(length == 0) == Next::Item && cursor_.skip()) ++length;
    return fail(fmt::format("invalid length {}, expected {} in sequence", length, count_of_elements(taken)));
  }
  if (cursor_.peek() == Cursor::END) return cursor_.fail_ahead("EOF while parsing a list");
  if (cursor_.peek() == ',') {
    cursor_.advance();
    if (cursor_.peek() == ']') return cursor_.fail_ahead("trailing comma");
  }
  return cursor_.fail_ahead("trailing characters");
}

bool Reader::map(const IntegerType& key_type, ReadStep<__int128> value_of_key) {
  if (!open('{', "a map")) return false;
  for (bool first = true;; first = false) {
    const Next next = cursor_.next_key(first);
    if (next == Next::End) break;
    if (next == Next::Failed) return false;

    cursor_.advance();
    if (!Cursor::starts_number(cursor_.peek_raw())) {
      return cursor_.fail_behind("invalid value: expected key to be a number in quotes");
    }
    __int128 key = 0;
    if (!integer(key_type, key)) return false;
    if (cursor_.peek_raw() != '"') return cursor_.fail_ahead("expected `\"`");
    cursor_.advance();
    if (!cursor_.colon() || !value_of_key(key)) return cursor_.abandon('}');
  }
  cursor_.leave();
  return true;
}

bool Reader::enumeration(Names names, size_t& index) {
  if (cursor_.peek() == '"') return variant_name(names, index);
  return variant(names, Payload::Unit, [&](size_t named) {
    index = named;
    return unit();
  });
}

bool Reader::variant(Names names, Payload kind, ReadStep<size_t> payload) {
  size_t index = 0;
  const int next = cursor_.peek();
  if (next == '"') {
    if (!variant_name(names, index)) return false;
    if (kind == Payload::Unit) return true;
    return fail(invalid_type("unit variant", kind == Payload::Fields ? "struct variant" : "newtype variant"));
  }
  if (next != '{') {
    if (held_) return refuse("string or map");
    return cursor_.fail_ahead(next == Cursor::END ? "EOF while parsing a value" : "expected value");
  }
  if (held_ && !has_one_entry()) return fail("invalid value: map, expected map with a single key");

  if (!cursor_.enter() || !variant_name(names, index) || !cursor_.colon() || !payload(index)) return false;
  if (cursor_.peek() != '}') {
    return cursor_.fail_ahead(cursor_.peek() == Cursor::END ? "EOF while parsing an object"
                                                            : "expected value");
  }
  cursor_.leave();
  return true;
}

bool Reader::variant_name(Names names, size_t& index) {
  std::string_view name;
  std::string other;
  const bool quoted = cursor_.peek() == '"';
  if (!(quoted ? cursor_.string(name) : describe(other))) return false;
  auto found = variant_index(names, quoted ? Identifier::text(name) : Identifier::other(other));
  if (!found) return cursor_.fail_behind(std::move(found).error());
  index = *found;
  return true;
}

/// Looks into the held object that starts here.
bool Reader::has_one_entry() {
  const char* brace = cursor_.position();
  cursor_.advance();
  const bool one =
      cursor_.peek() != '}' && cursor_.skip() && cursor_.colon() && cursor_.skip() && cursor_.peek() == '}';
  cursor_.move_to(brace);
  return one;
}

bool Reader::record(const RecordType& type, void* object) {
  const int next = cursor_.peek();
  if (next != '{' && next != '[') return refuse(expected_record(type));
  if (!cursor_.enter()) return false;
  if (next == '{') return keyed_fields(type, object, true);

  const auto element = [&](size_t index) {
    const FieldType& field = type.fields[index];
    return field.value->read(*this, field.locate(object));
  };
  if (!tuple(type.keys.size(), element, &type)) return false;
  return type.after_read == nullptr || type.after_read(*this, object);
}

/// The rest of an open object.
bool Reader::keyed_fields(const RecordType& type, void* object, bool first) {
  uint64_t seen = 0;
  for (;; first = false) {
    const Next next = cursor_.next_key(first);
    if (next == Next::End) break;
    std::string_view key;
    if (next == Next::Failed || !cursor_.string(key)) return false;

    const auto found = field_index(type.keys, Identifier::text(key));
    if (!found) return cursor_.fail_behind(found.error());
    const size_t index = *found;
    if (index == type.keys.size()) {
      if (!cursor_.colon() || !cursor_.skip()) return false;
      continue;
    }
    if ((seen >> index & 1) != 0) return cursor_.fail_behind(fmt::format("duplicate field `{}`", key));
    seen |= uint64_t{1} << index;
    const FieldType& field = type.fields[index];
    if (!cursor_.colon() || !field.value->read(*this, field.locate(object))) return cursor_.abandon('}');
  }
  cursor_.leave();

  for (size_t index = 0; index < type.keys.size(); ++index) {
    if ((seen >> index & 1) != 0) continue;
    const FieldType& field = type.fields[index];
    if (field.value->reset == nullptr) return cursor_.fail_behind(missing_field(type.keys[index]));
    field.value->reset(field.locate(object));
  }
  return type.after_read == nullptr || type.after_read(*this, object);
}

/// Passes the entries of an open object, up to the value of `until_key` or else to the closing brace.
/// `passed` counts them on from what it was.
bool Reader::pass_entries(std::optional<std::string_view> until_key, size_t& passed) {
  for (;; ++passed) {
    const Next next = cursor_.next_key(passed == 0);
    if (next == Next::End) {
      cursor_.advance();
      return !until_key || cursor_.fail_behind(missing_field(*until_key));
    }
    std::string_view key;
    if (next == Next::Failed || !cursor_.string(key) || !cursor_.colon()) return false;
    if (key == until_key) return true;
    // Inside a held object all has been checked, so no text is checked once a level.
    if (!(held_ ? cursor_.skip() : cursor_.hold())) return false;
  }
}

bool Reader::fields_of(Tagged& object, bool first) {
  const RecordView record = object.fields();
  return keyed_fields(*record.type, const_cast<void*>(record.object), first);
}

bool Reader::tagged(const Registry& registry, std::shared_ptr<const Tagged>& object) {
  if (cursor_.peek() != '{') return refuse(expected_object(registry));
  if (!cursor_.enter()) return false;
  const char* entries = cursor_.position();

  size_t passed = 0;
  std::string_view tag;
  if (!pass_entries(registry.interface().tag_key, passed)) return false;
  if (cursor_.peek() != '"') return refuse(expected_object(registry));
  if (!cursor_.string(tag)) return false;
  auto factory = registry.find(tag);
  if (!factory) return cursor_.fail_behind(std::move(factory).error());

  std::shared_ptr<Tagged> made = factory->make(factory->row);
  Tagged& blank = *made;
  object = std::move(made);
  if (passed == 0) return fields_of(blank, false);

  // The tag came late: go back, and let the record ignore the tag entry as it does any unknown key.
  if (held_) {
    cursor_.move_to(entries);
    return fields_of(blank, true);
  }
  if (!pass_entries(std::nullopt, passed)) return false;
  const char* end = cursor_.position();
  cursor_.move_to(entries);
  held_ = true;
  const bool read = fields_of(blank, true);
  held_ = false;
  if (!read) cursor_.move_failure(end);
  return read;
}

bool Reader::fail(std::string message) { return cursor_.fail(std::move(message)); }

bool Reader::invalid_value(std::string_view found, std::string_view expected) {
  return cursor_.fail_behind(fmt::format("invalid value: {}, expected {}", found, expected));
}

bool Reader::finish() { return cursor_.peek() == Cursor::END || cursor_.fail_ahead("trailing characters"); }

}  // namespace engine::wire
