/*
 * Turns a table's JSON definition into a TableDef and passes it to define_table under the given
 * database and table name. JsonObject checks an object's keys as it is constructed; its read then
 * picks a convert overload by the type of the target, and the overloads for columns and indexes
 * build a nested JsonObject in turn. A fault thrown on the way carries a subject word, which
 * read_definition looks up in the text to put the path and a line before the message.
 */
#include "host/src/load/definition.h"

#include <fmt/core.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <initializer_list>

#include "host/src/load/csv.h"

namespace host {
namespace {

/// A JSON object of known keys. A `read` leaves its target alone if the key is absent.
class JsonObject {
 public:
  JsonObject(const rapidjson::Value& value, const char* place,
             std::initializer_list<std::string_view> required,
             std::initializer_list<std::string_view> optional)
      : value_(value) {
    if (!value.IsObject()) throw BadInput("expected an object", place);
    for (const auto& member : value.GetObject()) {
      const std::string_view key = member.name.GetString();
      if (std::ranges::count(required, key) + std::ranges::count(optional, key) == 0) {
        throw BadInput(fmt::format("unknown key \"{}\"", key), key);
      }
    }
    for (const std::string_view key : required) {
      if (find(std::string(key).c_str()) == nullptr)
        throw BadInput(fmt::format("\"{}\" is missing", key), place);
    }
  }

  template <class T>
  void read(const char* key, T* to) const {
    if (const rapidjson::Value* value = find(key)) convert(*value, key, to);
  }

 private:
  // The pointer leads into the parsed document, so it is valid only as long as the document is
  // neither changed nor destroyed.
  const rapidjson::Value* find(const char* key) const {
    const auto member = value_.FindMember(key);
    return member == value_.MemberEnd() ? nullptr : &member->value;
  }

  static void expect(bool holds, const char* key, const char* kind) {
    if (!holds) throw BadInput(fmt::format("expected {} for \"{}\"", kind, key), key);
  }

  static void convert(const rapidjson::Value& value, const char* key, bool* to) {
    expect(value.IsBool(), key, "true or false");
    *to = value.GetBool();
  }

  static void convert(const rapidjson::Value& value, const char* key, std::string* to) {
    expect(value.IsString(), key, "a string");
    to->assign(value.GetString(), value.GetStringLength());
  }

  static void convert(const rapidjson::Value& value, const char* key, ColumnDef* to) {
    // The key of an element is that of its list, so a column without a "type" is reported at the
    // first "columns" in the text.
    const JsonObject column(value, key, {"name", "type"}, {"nullable", "collation"});
    column.read("name", &to->name);
    column.read("type", &to->type);
    column.read("nullable", &to->nullable);
    column.read("collation", &to->collation);
  }

  static void convert(const rapidjson::Value& value, const char* key, IndexDef* to) {
    const JsonObject index(value, key, {"name", "columns"}, {"unique"});
    index.read("name", &to->name);
    index.read("columns", &to->columns);
    index.read("unique", &to->unique);
  }

  template <class T>
  static void convert(const rapidjson::Value& value, const char* key, std::vector<T>* to) {
    expect(value.IsArray(), key, "a list");
    // Each element is appended with its defaults and then filled in place, so a key that is
    // absent, such as "nullable", keeps the default of the struct. For an index's columns T is a
    // string, and for the other lists a struct.
    for (const rapidjson::Value& element : value.GetArray()) convert(element, key, &to->emplace_back());
  }

  const rapidjson::Value& value_;
};

}  // namespace

std::unique_ptr<dict_table_t> read_definition(const std::string& path, std::string_view db,
                                              std::string_view name) {
  const InputFile file(path);
  const std::string text = file.read(0, file.size());
  const auto fault_at = [&](size_t offset, std::string_view cause) {
    const size_t line = 1 + std::ranges::count(text.substr(0, offset), '\n');
    return BadInput(fmt::format("{}:{}: {}", path, line, cause));
  };

  rapidjson::Document json;
  // The iterative parser keeps its state on the heap, so deeply nested input does not exhaust the
  // call stack.
  json.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (json.HasParseError())
    throw fault_at(json.GetErrorOffset(), rapidjson::GetParseError_En(json.GetParseError()));
  try {
    TableDef def;
    const JsonObject table(json, "", {"columns"}, {"primary_key", "indexes"});
    table.read("columns", &def.columns);
    table.read("primary_key", &def.primary_key);
    table.read("indexes", &def.indexes);
    return define_table(db, name, def);
  } catch (const BadInput& fault) {
    // The parser keeps no positions, so the line is that of the offending word.
    const size_t offset = text.find('"' + fault.subject + '"');
    throw fault_at(offset == std::string::npos ? 0 : offset, fault.what());
  }
}

}  // namespace host
