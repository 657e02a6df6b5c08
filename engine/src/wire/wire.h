#pragma once

/// Plan text: the JSON in which tasks, parameters and errors travel. A type declares its form once, in a
/// table, and gets `to_json`, `from_json`, `debug` and `equal` from it. Any thread may call them.
///
/// A RECORD lists its keys in written order. It must be default-constructible, and is read in place.
///
///     struct SortItem {
///       size_t column = 0;
///       std::optional<std::string> collation;  // a key may be absent exactly when its member is optional
///
///       static constexpr auto record =
///           wire::record("SortItem", field("column", &SortItem::column), field("collation",
///           &SortItem::collation));
///     };
///
/// A member's type decides its form: bool, integers up to `__int128`, floats, `std::string`, `std::optional`,
/// `std::vector`, `std::pair`, sets, maps with integer keys, `std::shared_ptr`, and any type with a table.
/// Members that the table leaves out are left alone; `void after_read()`, if there is one, may derive them.
/// `bool after_read(wire::Reader&)` may also add to the reader's `notes()`, or refuse the record with
/// `reader.invalid_value(...)`.
///
///     field<wire::U64>("task_id", &Task::task_id)     errors say "u64", where `uint64_t` says "usize"
///     field<wire::Bytes>("match_text", &Like::text)   a `std::string` as an array of numbers
///     field<wire::Chosen>("inner", &Sum::inner)       the alternative of a variant that the constructor
///     chose wire::marker("_mark")                           required, and always null
///     wire::runtime_only("state")                     fails both to write and to read
///
/// The OTHER TABLES stand in a `record` member too. Any table may instead come from a `describe` function in
/// the type's namespace:
///
///     constexpr auto describe(wire::Of<BoolType>) { return wire::enumeration("AND", "OR", "NOT"); }
///     wire::enumeration("BTLess", "BTLessEqual").from(1)        an enum that does not start at 0
///     wire::newtype("Date", &Date::days)                        the bare member
///     wire::variants("STEP", "COMBINE")                         a `std::variant`, as {"STEP":payload}
///     wire::variants("VALUE", "COLUMN").in(&ParamVal::value)    a type that holds one
///     wire::record("Error::Panic", ...)                         an alternative that is a variant with fields
///
/// An INTERFACE is abstract and is held as `std::shared_ptr<const I>`, which is written with a tag. An
/// implementation held as itself is a plain record.
///
///     struct PlanNode : wire::Tagged {
///       static constexpr wire::Interface INTERFACE{"PlanNode"};  // or {"SeriesTransform", "transform"}
///     };
///     struct Limit final : wire::Implements<Limit, PlanNode> {
///       static constexpr auto record = wire::record("Limit", ...);
///     };
///     wire::registry<PlanNode>().add<Limit, Projection>();
///
/// MANY TAGS share one class and one table when the tag is data:
///
///     struct Binary final : wire::Implements<Binary, ScalarNode> {
///       explicit Binary(const Operator& op) : op(op) {}
///       std::string_view tag_name() const override { return op.tag; }
///       const Operator& op;
///       Exprs inputs;
///       static constexpr auto record = wire::record("Binary", field("inputs", &Binary::inputs));
///     };
///     for (const Operator& op : OPERATORS) wire::registry<ScalarNode>().add<Binary>(op.tag, op);
///
/// If the keys vary too, override `fields()` and return `wire::view<SOME_TABLE>(*this)`.
///
/// ANYTHING ELSE specialises `wire::Codec<T>`, or names a struct of the same shape in `field<...>`:
///
///     static bool read(wire::Reader&, T&);         // `wire::Auto::read(reader, part)`, `reader.fail("why")`
///     static void write(wire::Writer&, const T&);  // the debug form as well: see `writer.debugging()`
///     static bool equal(const T&, const T&);       // optional: the default is `==`

#include "engine/src/error.h"
#include "engine/src/wire/codec.h"
#include "engine/src/wire/text.h"

namespace engine::wire {

/// `object` seen through a table with static storage.
template <const auto& RECORD, class T>
RecordView view(const T& object) {
  return {&detail::ErasedRecord<T, RECORD>::TYPE, &object};
}

/// Derives `Node` from interface `Base`, with the tag and the fields of `Node::record`.
template <class Node, class Base>
struct Implements : Base {
  using Base::Base;

  std::string_view tag_name() const override { return Node::record.name; }
  RecordView fields() const override { return view<detail::TABLE<Node>>(static_cast<const Node&>(*this)); }
};

/// Reads a whole text, for a caller that needs the parts of the error.
/// `notes`, if given, are lent to the reader for the whole read.
template <class T, class With = Auto>
std::expected<T, ReadError> parse(std::string_view text, ReadNotes* notes = nullptr) {
  Reader reader(text);
  reader.lend_notes(notes);
  T value{};
  if (!With::read(reader, value) || !reader.finish()) return std::unexpected(reader.error());
  return value;
}

/// Reads a whole text. A failure is an `InternalErr` whose detail is the message with its position.
/// `With` is as in `field`: `from_json<std::vector<uint64_t>, ListOf<U64>>(text)`.
template <class T, class With = Auto>
Result<T> from_json(std::string_view text) {
  auto value = parse<T, With>(text);
  if (!value) return Failure(report_err(value.error().to_string()));
  return *std::move(value);
}

/// Fails only at a field that has no written form.
template <class With = Auto, class T>
Result<std::string> to_json(const T& value) {
  Writer writer(Writer::Style::Json);
  With::write(writer, value);
  return std::move(writer).finish();
}

/// The form for logs and error texts, `Variable { ty: INT4, attrno: 0 }`. Passwords in URLs are masked.
template <class T>
std::string debug(const T& value) {
  Writer writer(Writer::Style::Debug);
  Auto::write(writer, value);
  return std::move(writer).finish().value_or("?");
}

/// Field by field and through pointers. Lists must be of one length; floats compare as numbers.
template <class T>
bool equal(const T& left, const T& right) {
  return Auto::equal(left, right);
}

/// The written name of an enumeration's value.
template <class Enum>
  requires std::is_enum_v<Enum>
std::string_view name_of(Enum value) {
  return Codec<Enum>::name(value);
}

}  // namespace engine::wire
