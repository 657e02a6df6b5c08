/*
 * Builds the server's picture of a stored table and converts between row images and key images.
 * The `TABLE` constructor lays out one row buffer, points the fields into it and describes the
 * keys on top of those fields. `open_table` takes the metadata lock, finds the stored table and
 * leaves the new `TABLE` in the session, which owns it until `close_mysql_tables`. `key_copy` and
 * `key_cmp` rely on the part lengths that `describe_key` works out.
 */
#include "host/include/table.h"

#include <algorithm>
#include <cctype>

#include "host/include/handler.h"
#include "host/include/session.h"
#include "host/src/storage/record_writer.h"
#include "host/src/storage/row_image.h"
#include "host/src/storage/schema.h"

namespace host {
namespace {

KEY describe_key(TABLE* table, const dict_index_t& index) {
  KEY key{.name = index.name.c_str(),
          .table = table,
          .flags = index.unique ? HA_NOSAME : 0,
          .user_defined_key_parts = index.n_user_defined_cols};
  // A unique index shows only the columns the user named. Another index also shows those added to
  // make its entries unique, so `actual_key_parts` can exceed `user_defined_key_parts`.
  for (uint32_t i = 0; i < (index.unique ? index.n_user_defined_cols : index.n_uniq); ++i) {
    const dict_field_t& field = index.fields[i];
    // A column that the server has no field for cannot be a key part, and neither can those after
    // it.
    if (field.col->field_index == ULINT_UNDEFINED) break;
    // In a key image a nullable part starts with a null byte and a string with a two-byte length.
    // A nullable string of at most 40 bytes thus has a `store_length` of 43.
    const uint32_t length = max_key_field_size(field);
    const uint32_t store_length =
        field.col->nullable + (field.type.is_string() ? sizeof(uint16_t) : 0) + length;
    const uint32_t flags =
        (field.prefix_len != 0 ? HA_PART_KEY_SEG : 0) | (field.is_ascending ? 0 : HA_REVERSE_SORT);
    key.key_part.push_back(
        {table->field[field.col->field_index].get(), length, store_length, field.prefix_len, flags});
    key.key_length += store_length;
  }
  key.actual_key_parts = key.key_part.size();
  return key;
}

/// What a key part takes from its column's bytes in a row image.
dfield_t key_part_value(const KEY_PART_INFO& part, const uchar* slot, bool is_null) {
  const dtype_t& type = part.field->dtype();
  if (is_null) return {};
  if (!type.is_string()) return {slot, part.length};
  const std::string_view text = image_string(slot);
  dfield_t value;
  value.set(text.data(), text.size());
  // The prefix is cut first and the byte limit applied second, so the value always fits its slot
  // in a key image.
  value = cut_to_prefix({.type = type, .prefix_len = part.prefix_chars}, value);
  value.len = std::min(value.len, part.length);
  return value;
}

}  // namespace

std::atomic<unsigned> lower_case_table_names = 0;

void my_casedn_name(std::string* name) {
  std::ranges::transform(*name, name->begin(), [](uchar c) { return std::tolower(c); });
}

TABLE::TABLE(THD* thd, dict_table_t* stored)
    : in_use(thd),
      s(std::make_unique<TABLE_SHARE>()),
      file(std::make_unique<handler>(this, stored)),
      read_bits_(stored->cols.size()),
      write_bits_(stored->cols.size()) {
  // A stored name of `test/t1` gives the database `test`, the table `t1` and the path `./test/t1`.
  const size_t slash = stored->name.find('/');
  s->db = stored->name.substr(0, slash);
  s->table_name = stored->name.substr(slash + 1);
  s->path = "./" + stored->name;
  s->fields = stored->cols.size();

  // One bit for each nullable column, rounded up to whole bytes: 9 such columns take 2 bytes.
  const uint32_t null_bytes = (std::ranges::count_if(stored->cols, &dict_col_t::nullable) + 7) / 8;
  s->reclength = null_bytes;
  for (const dict_col_t& col : stored->cols) {
    field.push_back(std::make_unique<Field>(col.name.c_str(), col.type, col.field_index, col.is_virtual()));
    s->reclength += field.back()->pack_length();
  }
  // Sized once the total is known, before any field points into it. Growing it later would leave
  // those pointers dangling.
  record_.resize(s->reclength);
  record[0] = record_.data();
  uchar* next = record[0] + null_bytes;
  uint32_t null_bit = 0;
  for (const dict_col_t& col : stored->cols) {
    Field& view = *field[col.field_index];
    view.set_field_ptr(next);
    next += view.pack_length();
    // Null bits are numbered over the nullable columns alone: the third gets byte 0 with mask 4,
    // and the tenth byte 1 with mask 2.
    if (col.nullable) view.set_null_ptr(record[0] + null_bit / 8, 1 << null_bit % 8);
    null_bit += col.nullable;
  }

  for (const auto& index : stored->indexes) {
    // An index without user columns is hidden from the server, and `handler::ha_index_init` allows
    // for it when it turns a key number into a stored index.
    if (index->n_user_defined_cols > 0) key_info.push_back(describe_key(this, *index));
  }
  s->keys = key_info.size();
}

TABLE::~TABLE() = default;

bool open_table(THD* thd, TABLE_LIST* table_list) {
  // True means failure. The lock comes before the lookup, so that the definition cannot change
  // between finding the table and using it.
  if (thd->mdl_context.acquire_lock(&table_list->mdl_request, thd->variables.lock_wait_timeout)) return true;
  dict_table_t* stored = dd_table_open_on_name((table_list->db + '/' + table_list->table_name).c_str());
  if (stored == nullptr) {
    thd->get_stmt_da()->set_error_status(ER_NO_SUCH_TABLE, table_list->db + '.' + table_list->table_name);
    return true;
  }
  // Gives back the reference from the lookup on return; the handler inside the new `TABLE` holds
  // its own.
  const std::unique_ptr<dict_table_t, decltype(&dd_table_close)> closer(stored, dd_table_close);
  table_list->table = thd->open_tables.emplace_back(std::make_unique<TABLE>(thd, stored)).get();
  table_list->table->reginfo.lock_type = table_list->lock_type;
  return false;
}

void close_mysql_tables(THD* thd) { thd->open_tables.clear(); }

void key_copy(uchar* to_key, const uchar* from_record, const KEY* key, uint32_t key_length) {
  // Fields know their place only in the table's own buffer, so offsets are taken from there and
  // applied to `from_record`, which must have the same layout.
  const uchar* own_record = key->table->record[0];
  for (const KEY_PART_INFO& part : key->key_part) {
    // Only whole parts are copied: with parts of 5 and 43 bytes, a `key_length` of 5 or 20 yields
    // the first alone.
    if (part.store_length > key_length) break;
    const Field& field = *part.field;
    const bool is_null = (from_record[field.null_offset(own_record)] & field.null_bit) != 0;
    // Clears the null byte, and pads short strings so that no old bytes remain in the key.
    std::memset(to_key, 0, part.store_length);
    if (is_null) {
      to_key[0] = 1;
    } else {
      const dfield_t value = key_part_value(part, from_record + field.offset(own_record), false);
      if (field.dtype().is_string()) write_as<uint16_t>(to_key + field.is_nullable(), value.len);
      // The value starts after the null and length bytes. For a `store_length` of 43 and a
      // `length` of 40, that is offset 3.
      std::memcpy(to_key + part.store_length - part.length, value.data, value.len);
    }
    to_key += part.store_length;
    key_length -= part.store_length;
  }
}

int key_cmp(const KEY_PART_INFO* key_part, const uchar* key, uint32_t key_length) {
  for (const uchar* end = key + key_length; key < end; ++key_part) {
    const Field& field = *key_part->field;
    const dfield_t row = key_part_value(*key_part, field.field_ptr(), field.is_null());
    // `read_key_part` moves `key` past the part it reads, which is what ends the loop.
    const dfield_t wanted = read_key_part(&key, field.dtype(), field.is_nullable(), key_part->length);
    const bool ascending = (key_part->key_part_flag & HA_REVERSE_SORT) == 0;
    // The first differing part decides. A descending part turns the order round, so the result
    // follows the index and not the plain values.
    if (const int order = cmp_data_data(wanted.type, ascending, row.data, row.len, wanted.data, wanted.len)) {
      return order;
    }
  }
  return 0;
}

}  // namespace host
