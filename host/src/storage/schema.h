#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/include/dict.h"

namespace host {

/// A definition, a value or a file that the server cannot take. The text is for the user.
struct BadInput : std::runtime_error {
  explicit BadInput(const std::string& cause, std::string_view about = {})
      : std::runtime_error(cause), subject(about) {}

  std::string subject;  ///< The word of a definition that is at fault.
};

/// Values as text, as a CSV file has them; nothing for NULL.
using Row = std::vector<std::optional<std::string>>;

struct ColumnDef {
  std::string name;
  std::string type;  ///< As MySQL spells it: "int", "decimal(15,2)", "varchar(25)".
  bool nullable = false;
  std::string collation = "utf8mb4_0900_ai_ci";
  /// Makes it virtual: the named column, an earlier one, cast to this type. Rows leave it out.
  std::string generated_from{};
  /// Added after the load, so it comes last. Loaded rows leave it out and read `instant_default`.
  bool instant = false;
  std::optional<std::string> instant_default{};
};

struct IndexDef {
  /// The last two take one string column: see `get_mbr_from_store` and `multi_value_contains`.
  enum Kind { PLAIN, SPATIAL, MULTI_VALUED };

  std::string name;
  std::vector<std::string> columns;  ///< Each "name", "name(prefix length)" or either with " DESC".
  bool unique = false;
  Kind kind = PLAIN;
};

struct TableDef {
  std::vector<ColumnDef> columns;
  std::vector<std::string> primary_key{};  ///< As `IndexDef::columns`.
  std::vector<IndexDef> indexes{};
  /// The most records on a page, from 2 up; 0 for as many as fit. With 5, 100 rows make three levels.
  uint32_t fan_out = 0;
  bool intrinsic = false;
};

/// Lays out the columns and indexes of a table that has no pages yet. Throws `BadInput`.
std::unique_ptr<dict_table_t> define_table(std::string_view db, std::string_view name, const TableDef& def);

/// The most bytes that a value of a key field takes.
uint32_t max_key_field_size(const dict_field_t& field);

}  // namespace host
