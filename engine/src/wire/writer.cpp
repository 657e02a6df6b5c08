/*
 * Appends values to one string, either as compact JSON or in the debug form, chosen at
 * construction. Codecs call it in the order of the text, and each begin must be matched by its
 * end, with the same kind for a variant. One flag, `after_value_`, drives the separators: it is
 * set when a value ends and cleared by an opening bracket or a key. A failure is only remembered;
 * finish then returns it in place of the text.
 */
#include "engine/src/wire/writer.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/src/wire/registry.h"
#include "engine/src/wire/table.h"
#include "engine/src/wire/text.h"

namespace engine::wire {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  constexpr std::string_view SHORT_ESCAPES = "\"\\\b\t\n\f\r";
  out += '"';
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= ' ' && c != '"' && c != '\\') {
      out += c;
    } else if (const size_t index = SHORT_ESCAPES.find(c); index != std::string_view::npos) {
      out += {'\\', "\"\\btnfr"[index]};
    } else {
      out += fmt::format("\\u{:04x}", int{c});
    }
  }
  out += '"';
}

}  // namespace

void Writer::separate() {
  if (after_value_) text_ += debugging() ? ", " : ",";
}

void Writer::open(std::string_view text) {
  separate();
  text_ += text;
  after_value_ = false;
}

void Writer::close(std::string_view text) {
  text_ += text;
  after_value_ = true;
}

void Writer::raw(std::string_view text) {
  separate();
  close(text);
}

void Writer::key(std::string_view name) {
  // A key is written as a value, quoted in JSON and bare in the debug form; the flag is then
  // cleared so that no comma follows the colon.
  enumeration(name);
  text_ += debugging() ? ": " : ":";
  after_value_ = false;
}

void Writer::boolean(bool value) { raw(value ? "true" : "false"); }

void Writer::integer(__int128 value) { raw(fmt::to_string(value)); }

void Writer::floating(float value) { raw(debugging() || std::isfinite(value) ? float_text(value) : "null"); }

void Writer::floating(double value) { raw(debugging() || std::isfinite(value) ? float_text(value) : "null"); }

void Writer::string(std::string_view value) {
  // Quoted first, so that the masking can tell where the string ends.
  if (debugging()) return raw(mask_passwords(debug_quoted(value)));
  // Adds no text of its own, but puts in the separator and marks a value as written, since the
  // quoted string is appended directly.
  raw("");
  is_utf8(value) ? append_json_string(text_, value) : append_json_string(text_, to_utf8_lossy(value));
}

void Writer::bytes(std::string_view value) {
  begin_list();
  for (const unsigned char byte : value) integer(byte);
  end_list();
}

void Writer::none() { raw(debugging() ? "None" : "null"); }

void Writer::enumeration(std::string_view name) { debugging() ? raw(name) : string(name); }

void Writer::begin_list() { open("["); }
void Writer::end_list() { close("]"); }

void Writer::begin_pair() { open(debugging() ? "(" : "["); }
void Writer::end_pair() { close(debugging() ? ")" : "]"); }

void Writer::begin_map() { open("{"); }
// JSON keys are strings, so 7 is written as `"7"` there and bare in the debug form.
void Writer::map_key(__int128 key) { this->key(fmt::to_string(key)); }
void Writer::end_map() { close("}"); }

// In the debug form a variant with fields is just its record, which bears the variant's name.
void Writer::begin_variant(std::string_view name, Payload kind) {
  if (!debugging()) {
    open("{");
    key(name);
  } else if (kind != Payload::Fields) {
    begin_wrapper(name);
  }
}

void Writer::end_variant(Payload kind) {
  if (!debugging()) {
    close("}");
  } else if (kind != Payload::Fields) {
    end_wrapper();
  }
}

void Writer::begin_wrapper(std::string_view name) {
  if (!debugging()) return;
  open(name);
  text_ += '(';
}

void Writer::end_wrapper() {
  if (debugging()) close(")");
}

void Writer::fields(const RecordType& type, const void* object) {
  for (size_t index = 0; index < type.keys.size() && !failed(); ++index) {
    const FieldType& field = type.fields[index];
    key(type.keys[index]);
    field.value->write(*this, field.in(object));
  }
}

void Writer::debug_record(std::string_view name, const RecordType& type, const void* object) {
  if (type.keys.empty()) return raw(name);
  open(name);
  text_ += " { ";
  fields(type, object);
  close(" }");
}

void Writer::record(const RecordType& type, const void* object) {
  // Keeps what follows the last colon: `Error::Panic` shows as `Panic`. Without a colon rfind
  // gives npos, and adding 1 wraps to 0, which keeps the whole name.
  if (debugging()) return debug_record(type.name.substr(type.name.rfind(':') + 1), type, object);
  open("{");
  fields(type, object);
  close("}");
}

void Writer::tagged(std::string_view tag_key, const Tagged& object) {
  const RecordView record = object.fields();
  if (debugging()) return debug_record(object.tag_name(), *record.type, record.object);
  open("{");
  key(tag_key);
  string(object.tag_name());
  fields(*record.type, record.object);
  close("}");
}

void Writer::fail(std::string_view message) {
  if (!failure_) failure_ = message;
}

Result<std::string> Writer::finish() && {
  if (failure_) return Failure(report_err(*std::move(failure_)));
  return std::move(text_);
}

}  // namespace engine::wire
