/*
 * Walks a key range of one index through the table's handler in either direction, or hands the
 * same range to a parallel reader. open() starts the index scan and the destructor ends it; in
 * between, set_read_range() turns the bounds into key images and reads the first row, and
 * advance() goes on from there. Rows arrive in the TABLE's record[0], which create_key() also uses
 * as scratch space, so setting a range overwrites the current row. The scan and the key-read flag
 * belong to the TABLE, so destroy one cursor before opening the next on it.
 */
#include "storage/quillet_sn/cshim/cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/quillet_sn/cshim/parallel_reader.h"

namespace cshim {

using namespace host;

namespace {

constexpr double PREFETCH_ROWS = 200;

// Leaves the value in the field's place in the record, from which create_key() copies the key. An
// unknown type counts as INVALID, which makes create_key() give up.
store_result store_key_part(Field* field, const field_arg& arg, uint32_t part) {
  const void* value = arg.value[part];
  switch (arg.type[part]) {
    case ARG_INT: return field->store(read_as<int64_t>(value));
    case ARG_REAL: return field->store(read_as<double>(value));
    case ARG_STRING: return field->store(static_cast<const char*>(value), arg.len[part]);
    case ARG_TIME: return field->store_time(static_cast<const MYSQL_TIME*>(value), 0);
    case ARG_TIMEVAL: return field->store_timestamp(static_cast<const timeval*>(value));
    default: return {.fit = store_result::INVALID};
  }
}

/// How many leading parts the two keys give alike.
uint32_t count_fixed_parts(const field_arg* a, const field_arg* b) {
  if (a == nullptr || b == nullptr) return 0;
  uint32_t part = 0;
  for (; part < std::min(a->num_arg, b->num_arg); ++part) {
    const int length = a->len[part];
    if (a->type[part] != b->type[part] || length != b->len[part]) break;
    // A negative length stands for NULL, so two NULLs of one type are alike without a look at
    // their values. The bounds (5, 'a') and (5, 'b') give 1.
    if (length > 0 && std::memcmp(a->value[part], b->value[part], length) != 0) break;
  }
  return part;
}

// Both flags must admit the key itself and the images must match byte for byte. read_first() can
// then look the key up exactly instead of opening a range.
bool is_equality(const key_range* from, const key_range* end) {
  return from != nullptr && end != nullptr && from->flag != HA_READ_AFTER_KEY &&
         end->flag != HA_READ_BEFORE_KEY &&
         std::ranges::equal(std::span(from->key, from->length), std::span(end->key, end->length));
}

}  // namespace

std::unique_ptr<IndexCursor> IndexCursor::open(TABLE* table, const char* idx_name, bool index_only,
                                               uint32_t snapshot_donor) {
  if (!CommonApi::copy_or_assign_read_view(thd_to_trx(table->in_use), snapshot_donor)) return nullptr;
  const KEY* key = CommonApi::find_key(table, idx_name);
  if (key == nullptr) {
    my_error(ER_KEY_DOES_NOT_EXITS,
             "Key '" + std::string(idx_name) + "' doesn't exist in table '" + table->s->table_name + "'");
    return nullptr;
  }

  // An index scan can only be started when no other scan is active on the handler.
  table->file->ha_index_or_rnd_end();
  if (table->file->ha_index_init(key - table->key_info.data(), /*sorted=*/true) != 0) {
    my_error(ER_INDEX_CORRUPT, key->name);
    return nullptr;
  }
  set_record_buffer(table, PREFETCH_ROWS);
  return std::make_unique<IndexCursor>(table, key, index_only);
}

IndexCursor::IndexCursor(TABLE* table, const KEY* key, bool index_only)
    : table_(table), key_(key), index_only_(index_only) {
  table_->set_keyread(index_only);
}

IndexCursor::~IndexCursor() {
  table_->file->ha_index_end();
  table_->set_keyread(false);
}

Names IndexCursor::cursor_output_col_names_names() const {
  return index_only_ ? get_key_col_names() : CommonApi::get_table_field_names(table_);
}

// Bit i stands for key part i, so a flag on the first and third parts gives 1 + 4 = 5.
uint32_t IndexCursor::get_key_cols_with(uint32_t key_part_flag) const {
  uint32_t columns = 0;
  for (uint32_t i = 0; i < key_->user_defined_key_parts; ++i) {
    if ((key_->key_part[i].key_part_flag & key_part_flag) != 0) columns |= 1U << i;
  }
  return columns;
}

// Counts from 1, which leaves 0 free to mean that no column has the name. Case is ignored.
uint32_t IndexCursor::get_col_fieldnr(const char* name) const {
  for (const auto& field : table_->field) {
    if (innobase_strcasecmp(field->field_name, name) == 0) return field->field_index() + 1;
  }
  return 0;
}

std::optional<IndexCursor::KeyImage> IndexCursor::create_key(const field_arg& arg, uint32_t n_fixed,
                                                             uchar* keybuf) {
  if (arg.num_arg > key_->user_defined_key_parts) return std::nullopt;

  // Once the image differs from the wanted key, later parts no longer say on which side a row lies.
  KeyImage image;
  while (image.parts < arg.num_arg && image.order == 0 && !image.ends_in_prefix) {
    const uint32_t i = image.parts;
    const KEY_PART_INFO& part = key_->key_part[i];
    const int direction = (part.key_part_flag & HA_REVERSE_SORT) != 0 ? -1 : 1;
    if (arg.len[i] >= 0) {
      part.field->set_notnull();
      const store_result stored = store_key_part(part.field, arg, i);
      if (stored.fit == store_result::INVALID) return std::nullopt;
      // On a descending part the index runs the other way, so the sign flips. If the column holds
      // 127 where 300 was wanted, the order is -1 on an ascending part and 1 on a descending one.
      image.order = stored.order * direction;
      // A prefix image covers more rows than the wanted value, so later parts normally cannot
      // narrow it. They can when both bounds share this part, because all rows between them then
      // have the same prefix.
      const bool goes_on = i < n_fixed && i + 1 < arg.num_arg && image.order == 0;
      image.ends_in_prefix = (part.key_part_flag & HA_PART_KEY_SEG) != 0 && !goes_on;
    } else if (part.field->is_nullable()) {
      part.field->set_null();
    } else {
      // The part is not counted in the image, so a NULL for the first part leaves an image of no
      // parts.
      image.order = direction;  // Every value of this column is above NULL.
      break;
    }
    image.length += part.store_length;
    ++image.parts;
  }
  key_copy(keybuf, table_->record[0], key_, image.length);
  return image;
}

int IndexCursor::set_bounds(const field_arg* begin, const field_arg* end, bool closed_begin,
                            bool closed_end) {
  const uint32_t n_fixed = count_fixed_parts(begin, end);
  from_ = end_ = nullptr;
  empty_range_ = false;

  for (const bool is_end : {false, true}) {
    const field_arg* arg = is_end ? end : begin;
    if (arg == nullptr) continue;
    std::vector<uchar>& keybuf = key_images_[is_end];
    keybuf.resize(key_->key_length);
    const std::optional<KeyImage> image = create_key(*arg, n_fixed, keybuf.data());
    if (!image) return HA_ERR_WRONG_COMMAND;

    bool closed = is_end ? closed_end : closed_begin;
    // An inexact image overrides the caller's choice. With order -1, rows equal to the image lie
    // below the wanted key: a start bound must skip them and an end bound must keep them.
    if (image->order != 0) closed = is_end == (image->order < 0);
    // Comes last because rows sharing the prefix may be wanted even if the order above says
    // otherwise.
    if (image->ends_in_prefix) closed = true;

    // Every row equals a key of no parts.
    if (image->parts == 0) {
      // A closed bound of no parts leaves its side unbounded, while an open one shuts out every
      // row. An end of NULL on a NOT NULL ascending column has order 1, hence is open and makes
      // the range empty.
      empty_range_ |= !closed;
      continue;
    }
    const ha_rkey_function start_flag = closed ? HA_READ_KEY_OR_NEXT : HA_READ_AFTER_KEY;
    // A reverse read passes this flag to the handler as its search mode, and must land on the last
    // row that matches the key's leading parts.
    const ha_rkey_function closed_end_flag = reverse_ ? HA_READ_PREFIX_LAST_OR_PREV : HA_READ_KEY_OR_PREV;
    const ha_rkey_function end_flag = closed ? closed_end_flag : HA_READ_BEFORE_KEY;
    // The map has one bit per part in the image: two parts give (1 << 2) - 1 = 3.
    rangebuf_[is_end] = {.key = keybuf.data(),
                         .length = image->length,
                         .keypart_map = (key_part_map{1} << image->parts) - 1,
                         .flag = is_end ? end_flag : start_flag};
    (is_end ? end_ : from_) = &rangebuf_[is_end];
  }
  equal_range_ = is_equality(from_, end_);
  return empty_range_ ? HA_ERR_END_OF_FILE : 0;
}

bool IndexCursor::set_read_range(const field_arg* begin, const field_arg* end, bool closed_begin,
                                 bool closed_end, bool reverse) {
  reverse_ = reverse;
  error_ = 0;
  const int result = set_bounds(begin, end, closed_begin, closed_end);
  return report(result != 0 ? result : read_first());
}

int IndexCursor::read_first() {
  handler& file = *table_->file;
  uchar* row = table_->record[0];
  if (equal_range_) return file.ha_index_read_map(row, from_->key, from_->keypart_map, HA_READ_KEY_EXACT);
  if (!reverse_) return file.ha_read_range_first(from_, end_, /*eq_range=*/false, /*sorted=*/true);
  if (end_ == nullptr) return unless_before_start(file.ha_index_last(row));
  // A reverse read begins at the end bound. The handler is not told of the start bound, so
  // unless_before_start() tests each row against it, here and in advance().
  return unless_before_start(file.ha_index_read_map(row, end_->key, end_->keypart_map, end_->flag));
}

bool IndexCursor::advance() {
  // Once the range has ended or failed, further calls stay at the end without touching the
  // handler.
  if (!positioned_) return true;
  handler& file = *table_->file;
  if (equal_range_) return report(file.ha_index_next_same(table_->record[0], end_->key, end_->length));
  if (reverse_) return report(unless_before_start(file.ha_index_prev(table_->record[0])));
  return report(file.ha_read_range_next());
}

int IndexCursor::unless_before_start(int result) const {
  if (result != 0 || from_ == nullptr) return result;
  const int order = key_cmp(key_->key_part.data(), from_->key, from_->length);
  // A row equal to the start key is outside the range only if that bound is open.
  return order < 0 || (order == 0 && from_->flag == HA_READ_AFTER_KEY) ? HA_ERR_END_OF_FILE : 0;
}

bool IndexCursor::report(int result) {
  positioned_ = result == 0;
  // Running out of rows and finding no exact match are normal ends, so neither sets error_.
  if (result != 0 && result != HA_ERR_END_OF_FILE && result != HA_ERR_KEY_NOT_FOUND) {
    error_ = result;
    std::fprintf(stderr, "got error while scan index :%d\n", result);
  }
  return !positioned_;
}

bool IndexCursor::advance_parallel(size_t n_threads, Parallel_load_func load_cb, void* argument) {
  if (error_ != 0) return false;
  // Must precede the read: an empty range may have null bounds, which the reader would take for
  // the whole index.
  if (empty_range_) return true;
  const auto reader = ParallelIndexReader::open(table_, key_->name, index_only_);
  if (!reader) return false;
  reader->set_range_scan(from_, end_);
  reader->set_load_cb(load_cb, argument);
  return reader->run(n_threads);
}

}  // namespace cshim
