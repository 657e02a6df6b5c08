#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/wire/names.h"

namespace engine::wire {

class Registry;
class Tagged;
struct RecordType;

/// Why a text could not be read, and where. Lines count from 1, columns count bytes.
struct ReadError {
  std::string message;
  size_t line = 0;
  size_t column = 0;

  /// "missing field `typ` at line 1 column 12".
  std::string to_string() const;
  /// `Error("expected value", line: 1, column: 1)`.
  std::string debug() const;
};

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

/// What a variant carries: nothing, one value, or named fields.
enum class Payload { Unit, Value, Fields };

/// A cursor over one JSON text, which it borrows. Only codecs use it directly. Each operation reads one whole
/// value; the first to return false ends the read, and its callers return false in turn.
class Reader {
 public:
  /// How many arrays and objects may be open at once. It also bounds the stack that a plan can claim.
  static constexpr int MAX_DEPTH = 127;

  explicit Reader(std::string_view text)
      : begin_(text.data()), end_(text.data() + text.size()), at_(text.data()) {}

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
  bool at_null();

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

  /// Checks that only whitespace follows the outermost value.
  [[nodiscard]] bool finish();
  /// The failure that ended the read.
  ReadError error() const;

 private:
  friend class Parser;

  /// Where a long array or object inside a held object starts and ends.
  struct Extent {
    const char* begin;
    const char* end;
  };

  const char* begin_;
  const char* end_;
  const char* at_;
  int depth_ = 0;
  /// Whether this is the second pass over an object whose tag was not its first entry.
  bool held_ = false;
  std::vector<Extent> extents_;
  std::string unescaped_;
  std::string message_;
  std::optional<size_t> failed_at_;
};

}  // namespace engine::wire
