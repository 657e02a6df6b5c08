#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/src/error.h"
#include "engine/src/wire/reader.h"

namespace engine::wire {

/// Builds one text: compact JSON, or the debug form, `Limit { offset: None, targetlist: Some([]) }`.
/// Only codecs use it directly. It puts in the separators itself.
class Writer {
 public:
  enum class Style { Json, Debug };

  explicit Writer(Style style) : style_(style) {}

  bool debugging() const { return style_ == Style::Debug; }

  void boolean(bool value);
  void integer(__int128 value);
  /// JSON has no NaN and no infinities: they become null.
  void floating(float value);
  void floating(double value);
  /// Bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view value);
  /// An array of numbers from 0 to 255.
  void bytes(std::string_view value);
  /// Null; `None` in the debug form.
  void none();
  /// A value that is already in its final form.
  void raw(std::string_view text);
  /// A variant without a payload.
  void enumeration(std::string_view name);

  void begin_list();
  void end_list();
  void begin_pair();
  void end_pair();
  void begin_map();
  void map_key(__int128 key);
  void end_map();
  /// `{"NAME":payload}`; `NAME(payload)` in the debug form.
  void begin_variant(std::string_view name, Payload kind = Payload::Value);
  void end_variant(Payload kind = Payload::Value);
  /// Shows in the debug form only: `Some(value)`, `Date(value)`.
  void begin_wrapper(std::string_view name);
  void end_wrapper();

  void record(const RecordType& type, const void* object);
  void tagged(std::string_view tag_key, const Tagged& object);

  /// Makes the whole write fail. The first message stands, and writers of lists, maps and records stop at it.
  void fail(std::string_view message);
  bool failed() const { return failure_.has_value(); }
  Result<std::string> finish() &&;

 private:
  void separate();
  void open(std::string_view text);
  void close(std::string_view text);
  void key(std::string_view name);
  void fields(const RecordType& type, const void* object);
  void debug_record(std::string_view name, const RecordType& type, const void* object);

  Style style_;
  std::string text_;
  bool after_value_ = false;
  std::optional<std::string> failure_;
};

}  // namespace engine::wire
