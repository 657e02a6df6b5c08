/*
 * Reads a table through one of its indexes, copying rows out in batches so that no page stays
 * latched while the server works on them. `ha_index_init` must come first, as it makes the `Scan`;
 * without one the read calls return `HA_ERR_WRONG_COMMAND`. A first read goes to `Scan::start`,
 * which turns the bounds into search tuples, and later reads go to `Scan::next`. Both hand out
 * buffered rows, and `fetch` refills the buffer by searching again from `from_`. Each index record
 * passes the limit check, then the read view, before its row is stored.
 */
#include "host/include/handler.h"

#include <algorithm>
#include <bit>

#include "host/include/btree.h"
#include "host/include/table.h"
#include "host/include/trx.h"
#include "host/src/storage/catalogue.h"
#include "host/src/storage/compare.h"
#include "host/src/storage/record_writer.h"
#include "host/src/storage/row_image.h"

namespace host {

/// An index scan. Each visit to the index searches for the place where the last one stopped and fetches some
/// rows from there, so nothing is latched in between.
class handler::Scan {
 public:
  Scan(handler* owner, const KEY* key, const dict_index_t* index)
      : owner_(owner),
        table_(owner->table_),
        key_(key),
        index_(index),
        clustered_(index->table->first_index()),
        prebuilt_(row_create_prebuilt(index->table, table_->s->reclength), row_prebuilt_free) {}

  /// The length of the image of the parts in `map`.
  uint32_t key_length(key_part_map map) const {
    // Only an unbroken run of parts from the first one is usable: a map of 0b0111 gives 3 parts,
    // but 0b0101 gives 1. The minimum caps a map that has more bits set than the key has parts.
    const size_t n_parts = std::min<size_t>(std::countr_one(map), key_->actual_key_parts);
    uint32_t length = 0;
    for (size_t i = 0; i < n_parts; ++i) length += key_->key_part[i].store_length;
    return length;
  }

  /// A key of no length equals every row, so it stands for an end of the index.
  int start(uchar* buf, const key_range& from, const key_range& limit) {
    // The mode also fixes the direction of the whole scan, which `forwards` reads back from it.
    switch (from.flag) {
      case HA_READ_KEY_EXACT:
      case HA_READ_KEY_OR_NEXT: mode_ = PAGE_CUR_GE; break;
      case HA_READ_AFTER_KEY: mode_ = PAGE_CUR_G; break;
      case HA_READ_BEFORE_KEY: mode_ = PAGE_CUR_L; break;
      default: mode_ = PAGE_CUR_LE;
    }
    row_prebuilt_t& keys = *prebuilt_;
    row_sel_convert_mysql_key_to_innobase(keys.search_tuple, keys.srch_key_val1, keys.srch_key_val_len,
                                          index_, from.key, from.length);
    row_sel_convert_mysql_key_to_innobase(keys.m_stop_tuple, keys.srch_key_val2, keys.srch_key_val_len,
                                          index_, limit.key, limit.length);
    from_ = keys.search_tuple;
    // An end flagged `HA_READ_BEFORE_KEY` leaves out the rows equal to it, as in `a < 5`;
    // otherwise equal rows still belong to the range.
    limit_is_open_ = limit.flag == HA_READ_BEFORE_KEY;
    n_rows_ = next_row_ = 0;
    // The template depends only on the index, the read set and `key_read`, so repeated lookups
    // with the same columns reuse it.
    if (*table_->read_set != templated_ || table_->key_read != templated_key_read_) build_template();
    return next(buf, forwards());
  }

  int next(uchar* buf, bool forward) {
    // Buffered rows and the resume key serve one direction only, so a scan cannot turn round; it
    // has to be started again.
    if (forward != forwards()) return HA_ERR_WRONG_COMMAND;
    if (next_row_ == n_rows_) {
      // No starting place means that the last visit met the limit or the end of the index, so
      // there is nothing to search for.
      if (from_ == nullptr) return HA_ERR_END_OF_FILE;
      if (const int error = fetch()) {
        // A failed visit may have stored some rows already; dropping them keeps a later call from
        // handing them out.
        n_rows_ = next_row_ = 0;
        return error;
      }
    }
    std::memcpy(buf, image(next_row_++), prebuilt_->mysql_row_len);
    return 0;
  }

 private:
  // Holds for resumed visits too, because `fetch` continues a forward scan with `PAGE_CUR_G` and a
  // backward one with `PAGE_CUR_L`.
  bool forwards() const { return mode_ == PAGE_CUR_GE || mode_ == PAGE_CUR_G; }
  uchar* image(size_t row) { return rows_.data() + row * prebuilt_->mysql_row_len; }

  void build_template() {
    templated_ = *table_->read_set;
    templated_key_read_ = table_->key_read;
    MY_BITMAP wanted = templated_;
    // The key's own columns are filled even when the read set omits them, since `key_copy` and
    // `key_cmp` take them from the row image.
    for (const KEY_PART_INFO& part : key_->key_part) wanted[part.field->field_index()] = true;

    bool covered = true;
    prebuilt_->mysql_template.clear();
    for (const dict_col_t& col : index_->table->cols) {
      if (!wanted[col.field_index]) continue;
      const Field& field = *table_->field[col.field_index];
      // One wanted column that is virtual or absent from the index is enough to make the index
      // record insufficient.
      covered &= !col.is_virtual() && index_->get_col_pos(&col) != ULINT_UNDEFINED;
      prebuilt_->mysql_template.push_back(
          {.col_no = col.field_index,
           .clust_rec_field_no = clustered_->get_col_pos(&col),
           .mysql_col_offset = static_cast<uint32_t>(field.offset(table_->record[0])),
           .mysql_null_byte_offset = static_cast<uint32_t>(field.null_offset(table_->record[0])),
           .mysql_null_bit_mask = field.null_bit,
           .is_virtual = col.is_virtual()});
    }
    // The index record alone serves only if it holds the wanted columns and the server asked for a
    // key read.
    prebuilt_->need_to_access_clustered = !covered || !table_->key_read;
    rows_.clear();  // Columns that are no longer read must not keep pointing at old strings.
  }

  int fetch() {
    trx_t* trx = thd_to_trx(table_->in_use);
    // Tested on every visit, as the index can be marked corrupt while nothing is latched between
    // two of them.
    if (index_->corrupted) return HA_ERR_INDEX_CORRUPT;
    if (trx_is_interrupted(trx)) return HA_ERR_QUERY_INTERRUPTED;
    trx_start_if_not_started_xa(trx, false);
    // A null view means that the newest version of each record counts, committed or not.
    view_ = trx->isolation_level == trx_t::READ_UNCOMMITTED ? nullptr : trx_assign_read_view(trx);
    n_rows_ = next_row_ = 0;
    // The batch size is read afresh here, so a change by `set_record_buffer` takes effect at the
    // next visit.
    rows_.resize(size_t{owner_->prefetch_rows_} * prebuilt_->mysql_row_len);
    // On these heaps `empty` discards the contents. Rows handed out from the last batch point to
    // strings in this heap, so their string columns are valid only until this visit.
    strings_.empty();

    // Held for the whole walk, which is why the cursor is told that the tree is already latched.
    const SharedLatch tree(&index_->lock);
    mtr_t mtr;
    btr_pcur_t cursor;
    cursor.open_on_user_rec(index_, from_, mode_, BTR_SEARCH_LEAF | BTR_ALREADY_S_LATCHED, &mtr);
    // Cleared only after the search has used it. It is set again only if the batch fills up, so a
    // scan that runs out stays ended.
    from_ = nullptr;
    for (bool more = cursor.is_on_user_rec(); more && within_limit(cursor.get_rec());) {
      scratch_.empty();
      if (!fetch_row(cursor.get_rec())) return HA_ERR_COMPUTE_FAILED;
      // Only rows that were stored count, so one visit may pass many invisible records. With a
      // batch of 2 over keys 1, 2, 3, the first visit stores 1 and 2 and notes key 2 with
      // `PAGE_CUR_G`; the next begins at 3. The key is copied to its own heap because `scratch_`
      // is emptied for each record.
      if (n_rows_ == owner_->prefetch_rows_) {
        resume_key_.empty();
        from_ = dtuple_deep_copy(record_key(index_, cursor.get_rec(), &scratch_), &resume_key_);
        mode_ = forwards() ? PAGE_CUR_G : PAGE_CUR_L;
        break;
      }
      more = forwards() ? cursor.move_to_next_user_rec(&mtr) : cursor.move_to_prev_user_rec(&mtr);
    }
    return n_rows_ == 0 ? HA_ERR_END_OF_FILE : 0;
  }

  bool within_limit(const rec_t* rec) const {
    // A positive order puts the record before the limit. For a limit of 5, record 4 passes, 5
    // passes only if the limit is closed, and 6 ends the scan. A stop tuple without fields gives 0
    // for every record.
    const int order = prebuilt_->m_stop_tuple->compare(rec, index_);
    return order > 0 || (order == 0 && !limit_is_open_);
  }

  /// Adds the record's row if the view sees one. False when a virtual column cannot be computed.
  bool fetch_row(const rec_t* rec) {
    if (index_->is_clustered()) return add_row(visible_version(rec), clustered_);
    // Whether the delete mark of a secondary record holds for this view. If not, only the
    // clustered record and its older versions can tell whether the row exists.
    const bool mark_is_true = view_ == nullptr || lock_sec_rec_cons_read_sees(rec, index_, view_);
    if (mark_is_true && rec_get_deleted_flag(rec)) return true;
    if (mark_is_true && !prebuilt_->need_to_access_clustered) return add_row(rec, index_);

    dtuple_t* ref = dtuple_create(&scratch_, clustered_->n_uniq);
    // Looks the row up by the clustered key that the secondary record carries. The local `mtr`
    // covers the clustered page until the row has been copied.
    row_build_row_ref_in_tuple(ref, rec, index_);
    btr_cur_t found;
    mtr_t mtr;
    btr_cur_search_to_nth_level(clustered_, 0, ref, PAGE_CUR_LE, BTR_SEARCH_LEAF, &found, &mtr);
    const rec_t* row = found.exact ? visible_version(found.page_cur.rec) : nullptr;
    // Without an exact match the row is gone. When the mark did not settle it, the visible version
    // must also still produce this entry: if a value changed from 3 to 5, an old view meets
    // entries 3 and 5, both leading to the version with 3, and only entry 3 may return it.
    if (row == nullptr || (!mark_is_true && !is_entry_of(rec, row))) return true;
    return add_row(row, clustered_);
  }

  /// Null when the row does not exist for the view.
  const rec_t* visible_version(const rec_t* rec) const {
    // The call overwrites `rec` with the version that the view sees, or with null if the row did
    // not exist then. `rec` must be a clustered record, as its transaction id is read.
    if (view_ != nullptr && !view_->changes_visible(rec_get_trx_id(rec, clustered_))) {
      row_vers_build_for_consistent_read(rec, clustered_, view_, &rec);
    }
    return rec == nullptr || rec_get_deleted_flag(rec) ? nullptr : rec;
  }

  bool is_entry_of(const rec_t* rec, const rec_t* row) {
    std::vector<rec_t*> entries;
    make_secondary_records(index_, row, &scratch_, &entries);
    // One row can have several entries in the index, so a match with one of them is enough.
    return std::ranges::any_of(entries, [&](const rec_t* entry) {
      return compare_records(index_, entry, rec, index_->n_uniq) == 0;
    });
  }

  bool add_row(const rec_t* rec, const dict_index_t* rec_index) {
    if (rec == nullptr) return true;
    uchar* row = image(n_rows_++);
    row_sel_store_mysql_rec_with_template(row, prebuilt_.get(), rec, rec_index, &strings_);
    // `row_build` needs a clustered record here. That holds because `build_template` demands
    // clustered access as soon as a virtual column is wanted.
    for (const mysql_row_templ_t& templ : prebuilt_->mysql_template) {
      if (!templ.is_virtual) continue;
      const dfield_t* value = innobase_get_computed_value(
          row_build(clustered_, rec, &scratch_), index_->table->col_of_field(templ.col_no), &scratch_);
      if (value == nullptr) return false;
      store_in_image(row, templ, *value, &strings_);
    }
    return true;
  }

  const handler* owner_;
  const TABLE* table_;
  const KEY* key_;
  const dict_index_t* index_;
  const dict_index_t* clustered_;
  std::unique_ptr<row_prebuilt_t, decltype(&row_prebuilt_free)> prebuilt_;
  MY_BITMAP templated_;
  bool templated_key_read_ = false;
  const ReadView* view_ = nullptr;

  // Points to the prebuilt search tuple for the first visit and into `resume_key_` for later ones.
  const dtuple_t* from_ = nullptr;  ///< Where the next visit starts; null when there will be none.
  page_cur_mode_t mode_ = PAGE_CUR_GE;
  bool limit_is_open_ = false;
  mem_heap_t resume_key_;

  std::vector<uchar> rows_;
  uint32_t n_rows_ = 0;
  uint32_t next_row_ = 0;
  mem_heap_t strings_;
  mem_heap_t scratch_;
};

handler::handler(TABLE* table, dict_table_t* stored) : table_(table), stored_(stored) {
  // The handler keeps its own reference to the stored table and its destructor gives it back, so
  // the opener may close its own at once.
  retain_table(stored);
}

handler::~handler() { dd_table_close(stored_); }

int handler::ha_index_init(uint32_t index, bool) {
  ha_index_end();
  // The server's keys are the last ones of the stored indexes: with 3 stored and 2 keys, key 0 is
  // stored index 1.
  if (index >= table_->s->keys) return HA_ERR_WRONG_INDEX;
  // A clustered index without a primary key is not among the server's keys.
  const dict_index_t* stored = stored_->indexes[index + stored_->indexes.size() - table_->s->keys].get();
  if (stored->corrupted) {
    table_->in_use->get_stmt_da()->set_error_status(ER_INDEX_CORRUPT, stored->name);
    return HA_ERR_INDEX_CORRUPT;
  }
  scan_ = std::make_unique<Scan>(this, &table_->key_info[index], stored);
  inited = INDEX;
  return 0;
}

int handler::ha_index_end() {
  scan_.reset();
  inited = NONE;
  // The row's strings pointed into the scan.
  std::memset(table_->record[0], 0, table_->s->reclength);
  return 0;
}

int handler::ha_index_read_map(uchar* buf, const uchar* key, key_part_map keypart_map,
                               ha_rkey_function find_flag) {
  if (!scan_) return HA_ERR_WRONG_COMMAND;
  const key_range from{key, scan_->key_length(keypart_map), keypart_map, find_flag};
  // An exact read uses the key as both bounds, so the scan ends by itself after the last equal
  // row.
  const int error = scan_->start(buf, from, find_flag == HA_READ_KEY_EXACT ? from : key_range{});
  // Finding nothing on the first read is a missing key to the server, not the end of a scan.
  return error == HA_ERR_END_OF_FILE ? HA_ERR_KEY_NOT_FOUND : error;
}

int handler::ha_index_next_same(uchar* buf, const uchar*, uint32_t) {
  // The key need not be compared again, because the limit set by the exact read already stops the
  // scan.
  return scan_ ? scan_->next(buf, true) : HA_ERR_WRONG_COMMAND;
}

int handler::ha_index_last(uchar* buf) {
  // The key without length equals every row, and this flag searches for the last row not above it,
  // which is the last of the index.
  return scan_ ? scan_->start(buf, {.flag = HA_READ_KEY_OR_PREV}, {}) : HA_ERR_WRONG_COMMAND;
}

int handler::ha_index_prev(uchar* buf) { return scan_ ? scan_->next(buf, false) : HA_ERR_WRONG_COMMAND; }

int handler::ha_read_range_first(const key_range* start_key, const key_range* end_key, bool, bool) {
  if (!scan_) return HA_ERR_WRONG_COMMAND;
  return scan_->start(table_->record[0], start_key != nullptr ? *start_key : key_range{},
                      end_key != nullptr ? *end_key : key_range{});
}

int handler::ha_read_range_next() {
  return scan_ ? scan_->next(table_->record[0], true) : HA_ERR_WRONG_COMMAND;
}

void set_record_buffer(TABLE* table, double expected_rows) {
  // An estimate of 0.3 becomes 1 and a million becomes 4096. At least 1 is needed: `fetch`
  // compares the count after storing a row, so a batch of 0 would never be seen as full.
  table->file->prefetch_rows_ = static_cast<uint32_t>(std::clamp(expected_rows, 1.0, 4096.0));
}

}  // namespace host
