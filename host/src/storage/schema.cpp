/*
 * Builds a table's dictionary from its textual definition and throws `BadInput` where that makes
 * no sense. Type and key strings are parsed into columns and index fields, then each index gets
 * its hidden fields, record offsets and a map from clustered fields to its own. The order matters:
 * fields point at columns, so these come first, and secondary indexes borrow the key of the
 * clustered one, which therefore must be complete before them. The offsets computed here are what
 * the row code later reads and writes by.
 */
#include "host/src/storage/schema.h"

#include <fmt/core.h>
#include <strings.h>

#include <algorithm>
#include <charconv>

#include "host/include/row.h"
#include "host/include/table.h"
#include "host/src/storage/charset.h"
#include "host/src/storage/record_writer.h"
#include "host/src/storage/row_store.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

constexpr size_t MAX_NAME_SIZE = 192;
constexpr size_t MAX_COLUMNS = 1017;
// In bytes, compared with the sum of the parts' longest possible values.
constexpr uint32_t MAX_KEY_SIZE = 3072;

// These hidden columns are shared by the tables and are not in `cols`, so a key definition cannot
// name them. The widths of the last two must match what `rec_set_version` writes: a transaction
// id, then four bytes.
const dict_col_t DB_ROW_ID{.name = "DB_ROW_ID", .type = {MYSQL_TYPE_LONGLONG}};
const dict_col_t DB_TRX_ID{.name = "DB_TRX_ID", .type = {MYSQL_TYPE_LONGLONG}};
const dict_col_t DB_ROLL_PTR{.name = "DB_ROLL_PTR", .type = {MYSQL_TYPE_LONG}};

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because a `string_view` need not end in a null byte. `check_name`
  // refuses names with one inside, at which `strncasecmp` would stop early.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void check_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME_SIZE || name.contains('\0')) {
    throw BadInput(fmt::format("'{}' cannot be a name", name), name);
  }
}

/// "word" or "word(n, ...)".
struct Call {
  // Points into the text that was parsed, which must live as long.
  std::string_view word;
  std::vector<uint32_t> arguments;
};

// For "decimal(10, 2)" the word is "decimal" and the list becomes "10,2)". The first round reads
// 10 and stops at the comma, which `++at` skips; the second reads 2, and the ")" left over ends
// it. Empty parentheses, a number too large for 32 bits or text after the ")" give nothing.
std::optional<Call> parse_call(std::string_view text) {
  Call call{text.substr(0, text.find('('))};
  if (call.word.size() == text.size()) return call;
  std::string list(text.substr(call.word.size() + 1));
  std::erase(list, ' ');
  for (const char* at = list.c_str();; ++at) {
    const auto [next, error] = std::from_chars(at, list.c_str() + list.size(), call.arguments.emplace_back());
    if (error != std::errc{}) return std::nullopt;
    at = next;
    if (*at != ',') return std::string_view(at) == ")" ? std::optional(call) : std::nullopt;
  }
}

struct TypeName {
  std::string_view word;
  enum_field_types mtype;
  // More arguments than this make the type unknown, so "int(11)" is refused.
  size_t max_arguments = 0;
  // Whether the column's collation is looked up; it is what tells "text" from "blob".
  bool collated = false;
};

constexpr TypeName TYPE_NAMES[] = {
    {"tinyint", MYSQL_TYPE_TINY},
    {"smallint", MYSQL_TYPE_SHORT},
    {"int", MYSQL_TYPE_LONG},
    {"bigint", MYSQL_TYPE_LONGLONG},
    {"float", MYSQL_TYPE_FLOAT},
    {"double", MYSQL_TYPE_DOUBLE},
    {"decimal", MYSQL_TYPE_NEWDECIMAL, 2},
    {"char", MYSQL_TYPE_STRING, 1, true},
    {"varchar", MYSQL_TYPE_VARCHAR, 1, true},
    {"text", MYSQL_TYPE_BLOB, 0, true},
    {"blob", MYSQL_TYPE_BLOB},
    {"date", MYSQL_TYPE_DATE},
    {"time", MYSQL_TYPE_TIME, 1},
    {"datetime", MYSQL_TYPE_DATETIME, 1},
    {"timestamp", MYSQL_TYPE_TIMESTAMP, 1},
};

dtype_t parse_type(const ColumnDef& column) {
  const std::optional<Call> call = parse_call(column.type);
  const auto* name = std::ranges::find_if(TYPE_NAMES, [&](const TypeName& known) {
    // An unparsable text leaves `call` empty, so no entry matches and the error below covers both
    // cases.
    return call && same_name(known.word, call->word) && call->arguments.size() <= known.max_arguments;
  });
  if (name == std::end(TYPE_NAMES))
    throw BadInput(fmt::format("unknown type '{}'", column.type), column.type);

  // The fallback must pass the range check too, which lets a caller demand an argument by a
  // fallback out of range.
  const auto argument = [&](size_t i, uint32_t fallback, uint32_t min, uint32_t max) {
    const uint32_t value = i < call->arguments.size() ? call->arguments[i] : fallback;
    if (value >= min && value <= max) return value;
    throw BadInput(fmt::format("type '{}' needs a size from {} to {}", column.type, min, max), column.type);
  };
  dtype_t type{.mtype = name->mtype, .charset = name->collated ? find_charset(column.collation) : nullptr};
  if (type.mtype == MYSQL_TYPE_NEWDECIMAL) {
    type.length = argument(0, 10, 1, 65);
    // The scale can exceed neither the length nor 30: "decimal(5,8)" is refused, and "decimal"
    // alone means 10 and 0.
    type.scale = argument(1, 0, 0, std::min(type.length, 30U));
  } else if (type.mtype == MYSQL_TYPE_STRING) {
    type.length = argument(0, 1, 0, 255);
  } else if (type.mtype == MYSQL_TYPE_VARCHAR) {
    // "varchar" without a size is refused, as its fallback is above the maximum. The limit is
    // 65535 bytes, so with characters of up to 4 bytes the longest is 16383.
    type.length = argument(0, UINT32_MAX, 0, 65535 / max_char_bytes(type.charset));
  } else {
    // Types that take no argument end here with scale 0.
    type.scale = argument(0, 0, 0, 6);
  }
  return type;
}

const dict_col_t* find_column(const dict_table_t& table, std::string_view name) {
  const auto found =
      std::ranges::find_if(table.cols, [&](const auto& col) { return same_name(col.name, name); });
  // The pointer goes into `cols`, so it holds only while that vector does not reallocate.
  return found == table.cols.end() ? nullptr : &*found;
}

void define_columns(dict_table_t& table, const std::vector<ColumnDef>& columns) {
  if (columns.empty() || columns.size() > MAX_COLUMNS) {
    throw BadInput(fmt::format("a table has 1 to {} columns", MAX_COLUMNS), "columns");
  }
  table.cols.reserve(columns.size());  // Virtual columns point at their bases.
  uint32_t n_stored = 0, n_virtual = 0;
  for (const ColumnDef& column : columns) {
    check_name(column.name);
    const auto refuse = [&](std::string_view why) {
      return BadInput(fmt::format("column '{}' {}", column.name, why), column.name);
    };
    if (find_column(table, column.name) != nullptr) throw refuse("is defined twice");
    // Instantly added columns have to come last, so that a record from before them is a shorter
    // form of the present layout.
    if (!column.instant && !table.cols.empty() && table.cols.back().is_instant)
      throw refuse("follows an added one");
    dict_col_t col{.name = column.name,
                   .type = parse_type(column),
                   .nullable = column.nullable,
                   .field_index = static_cast<uint32_t>(table.cols.size()),
                   .is_instant = column.instant};
    if (!column.generated_from.empty()) {
      // Only columns already added can be found, so a base comes earlier, and chains of virtual
      // columns are ruled out.
      col.base = find_column(table, column.generated_from);
      if (col.base == nullptr || col.base->is_virtual())
        throw refuse("needs an earlier stored column as its base");
    }
    // `field_index` counts the columns together, `ind` the stored and the virtual ones apart. For
    // stored a, virtual v and stored b, the first gives 0, 1, 2 and the second 0, 0, 1.
    col.ind = col.is_virtual() ? n_virtual++ : n_stored++;
    if (column.instant) {
      mem_heap_t heap;
      const dfield_t value = parse_value(col, column.instant_default, &heap);
      if (!value.is_null()) col.instant_default = value.bytes();
    }
    table.cols.push_back(std::move(col));
  }
}

dict_field_t whole_column(const dict_col_t& col) { return {.col = &col, .type = col.type}; }

dict_field_t parse_key_part(const dict_table_t& table, const std::string& part) {
  // The whole text is tried as a name first, so a column whose name looks like a prefix or ends in
  // " DESC" can still be a key.
  if (const dict_col_t* col = find_column(table, part)) return whole_column(*col);
  constexpr std::string_view DESC = " DESC";
  std::string_view text = part;
  // The text must be longer than the suffix, so that something is left to name a column.
  const bool descending =
      text.size() > DESC.size() && same_name(text.substr(text.size() - DESC.size()), DESC);
  if (descending) text.remove_suffix(DESC.size());
  const std::optional<Call> call = parse_call(text);
  const dict_col_t* col = call ? find_column(table, call->word) : nullptr;
  if (col == nullptr) throw BadInput(fmt::format("key column '{}' does not exist", part), part);

  dict_field_t field = whole_column(*col);
  field.is_ascending = !descending;
  if (call->arguments.empty()) return field;
  const uint32_t prefix = call->arguments[0];
  // Prefixes count characters, like the length of the type. A BLOB type has no such length to go
  // by, so the key limit bounds it.
  const uint32_t longest = col->type.mtype == MYSQL_TYPE_BLOB ? MAX_KEY_SIZE : col->type.length;
  if (!col->type.is_string() || call->arguments.size() > 1 || prefix == 0 || prefix > longest) {
    throw BadInput(fmt::format("'{}' is not a prefix of a string column", part), part);
  }
  // A prefix as long as the column is the whole column: "name(20)" on a varchar(20) leaves
  // `prefix_len` alone, and the field can stand in for the full value.
  if (prefix != col->type.length) field.prefix_len = prefix;
  return field;
}

void add_key_fields(dict_index_t& index, const IndexDef& def) {
  const auto refuse = [&](std::string_view why) {
    return BadInput(fmt::format("key '{}' {}", def.name, why), index.clustered ? "primary_key" : def.name);
  };
  if (def.columns.empty() || def.columns.size() > MAX_REF_PARTS) throw refuse("needs 1 to 16 columns");
  uint32_t size = 0;
  for (const std::string& part : def.columns) {
    dict_field_t field = parse_key_part(*index.table, part);
    if (dict_index_contains_col_or_prefix(&index, field.col)) throw refuse("names a column twice");
    // Each clustered record must contain its key, including records older than an instant column.
    if (index.clustered && (field.col->nullable || field.col->is_virtual() || field.col->is_instant)) {
      throw refuse(fmt::format("cannot hold '{}', which is nullable or not stored in every row", part));
    }
    if (def.kind != IndexDef::PLAIN && (def.columns.size() > 1 || !field.type.is_string())) {
      throw refuse("takes one string column");
    }
    // The key holds a bounding box in place of the geometry. With its type replaced, the field is
    // no longer a BLOB and needs no prefix below.
    if (def.kind == IndexDef::SPATIAL)
      field.type = {.mtype = MYSQL_TYPE_VARCHAR, .length = sizeof(rtr_mbr_t)};
    if (def.kind == IndexDef::MULTI_VALUED) field.type.prtype = DATA_MULTI_VALUE;
    if (field.type.mtype == MYSQL_TYPE_BLOB && field.prefix_len == 0) {
      throw refuse(fmt::format("needs a prefix length, as in \"{}(20)\"", field.name()));
    }
    // A varchar(255) with 4-byte characters counts 1020 bytes, so three such parts fit in 3072 and
    // a fourth does not.
    size += max_key_field_size(field);
    index.fields.push_back(field);
  }
  if (size > MAX_KEY_SIZE) throw refuse(fmt::format("is longer than {} bytes", MAX_KEY_SIZE));
  // Taken before hidden fields are appended; `check_unique` compares just this many.
  index.n_user_defined_cols = index.n_fields();
}

uint32_t position_of(const dict_index_t& index, const dict_field_t& wanted) {
  // A field stands in for another only if it keeps the same value in the same form. A prefix, a
  // bounding box or a list member does not, so the clustered record stores that column again in
  // full. The direction of the sort makes no difference.
  const auto found = std::ranges::find_if(index.fields, [&](const dict_field_t& field) {
    return field.col == wanted.col && field.prefix_len == wanted.prefix_len &&
           field.type.mtype == wanted.type.mtype && field.type.length == wanted.type.length &&
           !field.is_multi_value();
  });
  return found == index.fields.end() ? ULINT_UNDEFINED : found - index.fields.begin();
}

void lay_out_records(dict_index_t& index) {
  const size_t n_nullable =
      std::ranges::count_if(index.fields, [](const auto& field) { return field.col->nullable; });
  // A record starts with a byte of flags, then one null bit per nullable field, rounded up to
  // bytes. With nine nullable fields the first value lies at 1 + 2 = 3.
  uint32_t offset = 1 + (n_nullable + 7) / 8;
  uint32_t null_bit = 0;
  uint32_t least_for_strings = 0;
  for (uint32_t i = 0; i < index.n_fields(); ++i) {
    dict_field_t& field = index.fields[i];
    field.offset = offset;
    field.fixed_len = field.type.fixed_size();
    if (field.col->nullable) {
      field.null_offset = 1 + null_bit / 8;
      // The ninth nullable field has bit number 8, so it gets byte 2 and mask 1.
      field.null_mask = 1 << null_bit++ % 8;
    }
    // A string takes a slot of constant size here and keeps long contents elsewhere. That gives
    // each field one offset for the whole index, on which copying by column relies.
    offset += field.type.is_string() ? REC_STRING_SIZE : field.fixed_len;
    if (field.type.is_string()) {
      // The worst case for strings: a key string counts at its longest, while another needs room
      // for no more than a reference to a value stored outside the page.
      least_for_strings += i < index.n_uniq ? max_key_field_size(field) : sizeof(rec_extern_ref_t);
    }
    // Ends up just behind the last key field. In a clustered index the transaction id starts
    // there.
    if (i < index.n_uniq) index.key_size = offset;
    // In a clustered index this stops before the first instant column, which is the size of a
    // record that lacks them.
    if (!field.col->is_instant) index.old_rec_size = offset;
  }
  if (offset + least_for_strings > MAX_RECORD_SIZE)
    throw BadInput("the rows are too wide for a page", "columns");
  index.rec_size = offset;
}

void define_index(dict_table_t& table, const IndexDef& def, uint32_t fan_out) {
  // The first index defined is the clustered one, and then both references name the same object.
  // Indexes are held by pointer, so adding more does not move them.
  dict_index_t& index = *table.indexes.emplace_back(std::make_unique<dict_index_t>());
  const dict_index_t& clustered = *table.first_index();
  index.name = def.name;
  index.table = &table;
  index.clustered = &index == &clustered;
  index.unique = def.unique;
  index.spatial = def.kind == IndexDef::SPATIAL;
  // A fan-out of 1 is raised to 2, as levels with one child per node would never narrow to a root.
  index.fan_out = fan_out == 0 ? srv_page_size : std::max(fan_out, 2U);
  index.space = std::make_unique<PageSpace>();

  const auto add_if_missing = [&](const dict_field_t& field) {
    if (position_of(index, field) != ULINT_UNDEFINED) return;
    // Built from four members instead of copied, so the offsets and null bits of the clustered
    // index do not come along.
    index.fields.push_back({field.col, field.type, field.prefix_len, field.is_ascending});
  };
  if (index.clustered && def.columns.empty()) {
    add_if_missing(whole_column(DB_ROW_ID));
  } else {
    add_key_fields(index, def);
  }
  // The clustered key makes each entry distinct and leads back to its row. With primary key id, a
  // key on a gets the fields a and id; a key on a and id gets nothing more.
  for (uint32_t i = 0; !index.clustered && i < clustered.n_uniq; ++i) add_if_missing(clustered.fields[i]);
  // Set before the remaining clustered fields are added, since those do not take part in the key.
  index.n_uniq = index.n_fields();
  if (index.clustered) {
    // These two must directly follow the key, in this order, because the record functions find
    // them by `key_size`.
    add_if_missing(whole_column(DB_TRX_ID));
    add_if_missing(whole_column(DB_ROLL_PTR));
    for (const dict_col_t& col : table.cols) {
      if (!col.is_virtual()) add_if_missing(whole_column(col));
    }
  }
  lay_out_records(index);
  // One position for each clustered field, or `ULINT_UNDEFINED` where this index lacks it, which
  // tells a reader to go to the clustered record.
  for (const dict_field_t& field : clustered.fields)
    index.pos_of_clust_field.push_back(position_of(index, field));
}

}  // namespace

uint32_t max_key_field_size(const dict_field_t& field) {
  if (!field.type.is_string()) return field.type.fixed_size();
  // Lengths are in characters, so a prefix of 20 with 4-byte characters gives 80 bytes.
  return (field.prefix_len != 0 ? field.prefix_len : field.type.length) * max_char_bytes(field.type.charset);
}

std::unique_ptr<dict_table_t> define_table(std::string_view db, std::string_view name, const TableDef& def) {
  check_name(db);
  check_name(name);
  auto table = std::make_unique<dict_table_t>();
  table->name = fmt::format("{}/{}", db, name);
  table->intrinsic = def.intrinsic;
  table->store = std::make_unique<RowStore>(table.get());
  define_columns(*table, def.columns);

  const bool keyed = !def.primary_key.empty();
  // The generated key is marked not unique. `RowStore::update` tells by this that the rows carry a
  // hidden id.
  define_index(*table, {keyed ? "PRIMARY" : "GEN_CLUST_INDEX", def.primary_key, keyed}, def.fan_out);
  for (const IndexDef& index : def.indexes) {
    check_name(index.name);
    const auto is_namesake = [&](const auto& other) { return same_name(other->name, index.name); };
    // "PRIMARY" is reserved even in a table without a primary key.
    if (same_name(index.name, "PRIMARY") || std::ranges::any_of(table->indexes, is_namesake)) {
      throw BadInput(fmt::format("the key name '{}' is taken", index.name), index.name);
    }
    define_index(*table, index, def.fan_out);
  }
  return table;
}

}  // namespace host
