#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/src/wire/cursor.h"
#include "engine/src/wire/names.h"

namespace engine::wire {

class Registry;
class Tagged;
struct RecordType;

/// A borrowed callable that reads one value and says whether it could.
template <class... Args>
class ReadStep {
 public:
  template <class Callable>
  ReadStep(const Callable& callable)
      : callable_(&callable), call_([](const void* self, Args... args) -> bool {
          return (*static_cast<const Callable*>(self))(args...);
        }) {}

  bool operator()(Args... args) const { return call_(callable_, args...); }

 private:
  const void* callable_;
  bool (*call_)(const void*, Args...);
};

/// An integer type as the reader needs to know it.
struct IntegerType {
  __int128 min;
  __int128 max;
  std::string_view name;
};

/// What the caller of a read learns of the records as they are read, beyond their values. A record's
/// `after_read(Reader&)` finds it with `notes()`, and adds to it. The reader only lends it.
class ReadNotes {
 public:
  virtual ~ReadNotes() = default;
};

/// What a variant carries: nothing, one value, or named fields.
enum class Payload { Unit, Value, Fields };

/// Reads the values of one JSON text, which it borrows. Only codecs use it directly. Each operation reads one
/// whole value; the first to return false ends the read, and its callers return false in turn.
class Reader {
 public:
  explicit Reader(std::string_view text) : cursor_(text) {}

  [[nodiscard]] bool boolean(bool& value);
  [[nodiscard]] bool integer(const IntegerType& type, __int128& value);
  [[nodiscard]] bool floating(float& value);
  [[nodiscard]] bool floating(double& value);
  [[nodiscard]] bool string(std::string& value);
  /// An array of numbers from 0 to 255.
  [[nodiscard]] bool bytes(std::string& value);
  /// Null, and nothing else.
  [[nodiscard]] bool unit();
  /// Whether the next value starts as null does. Nothing is consumed.
  bool at_null() { return cursor_.peek() == 'n'; }

  [[nodiscard]] bool list(ReadStep<> element);
  [[nodiscard]] bool pair(ReadStep<> first, ReadStep<> second);
  /// An object whose keys are integers in quotes.
  [[nodiscard]] bool map(const IntegerType& key_type, ReadStep<__int128> value_of_key);
  /// `"NAME"` or `{"NAME":null}`.
  [[nodiscard]] bool enumeration(Names names, size_t& index);
  /// `{"NAME":payload}`. `payload` is given the position of the name.
  [[nodiscard]] bool variant(Names names, Payload kind, ReadStep<size_t> payload);
  /// An object of keyed fields, or an array of all the fields in order.
  [[nodiscard]] bool record(const RecordType& type, void* object);
  /// An object with a tag entry.
  [[nodiscard]] bool tagged(const Registry& registry, std::shared_ptr<const Tagged>& object);

  /// Ends the read with a message of the caller's own. Always false.
  [[gnu::cold]] bool fail(std::string message);
  /// Ends the read with "invalid value: FOUND, expected EXPECTED", placed at the last byte of the value just
  /// read, as a number out of its type's range is. Always false.
  [[gnu::cold]] bool invalid_value(std::string_view found, std::string_view expected);

  /// Null unless the caller has lent some. What is read in between adds to them.
  ReadNotes* notes() const { return notes_; }
  /// Lends `notes` until the next call, and returns those that were lent before.
  ReadNotes* lend_notes(ReadNotes* notes) { return std::exchange(notes_, notes); }

  /// Checks that only whitespace follows the outermost value.
  [[nodiscard]] bool finish();
  /// The failure that ended the read.
  ReadError error() const { return cursor_.error(); }

 private:
  bool describe(std::string& found);
  [[gnu::cold]] bool refuse(std::string_view expected);
  bool open(char opener, std::string_view expected);
  bool number(std::string_view expected, Cursor::Number& number);
  bool tuple(size_t size, ReadStep<size_t> element, const RecordType* record);
  bool refuse_surplus(size_t taken);
  bool variant_name(Names names, size_t& index);
  bool has_one_entry();
  bool keyed_fields(const RecordType& type, void* object, bool first);
  bool pass_entries(std::optional<std::string_view> until_key, size_t& passed);
  bool fields_of(Tagged& object, bool first);

  Cursor cursor_;
  ReadNotes* notes_ = nullptr;
  /// Whether this is the second pass over an object whose tag was not its first entry. A few errors are
  /// worded differently there, and all are placed at that object's closing brace.
  bool held_ = false;
};

}  // namespace engine::wire
