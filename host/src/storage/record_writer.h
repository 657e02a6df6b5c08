#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/include/page.h"

/// Making records, and laying them out on pages. A record is made in a heap, and copied to a page from there.
namespace host {

/// Any two records fit on a page.
constexpr uint32_t MAX_RECORD_SIZE = 8000;

/// A value as text; nothing for NULL.
using Text = std::optional<std::string_view>;

/// A name or a value that a user gave, to be quoted in a message of one line: each control character is
/// written as an escape, "\n", "\r", "\t" or "\xHH", and every other byte as it is.
std::string escape_controls(std::string_view text);

/// At most `longest` bytes of a text that a user gave, to be quoted in a message of one line: a control
/// character is written as an escape, as by `escape_controls`, another byte that is not printable ASCII shows
/// as '?', and "..." marks a cut.
std::string excerpt(std::string_view text, size_t longest = 40);

/// A column's value; a string points into the text. Throws `BadInput`.
dfield_t parse_value(const dict_col_t& col, Text text, mem_heap_t* heap);

/// What an index field keeps of its column's value.
dfield_t cut_to_prefix(const dict_field_t& field, dfield_t value);

/// The clustered record of a row, in the version of a bulk load. `texts` has a value for each stored column,
/// but none for those added instantly if the row is `pre_instant`. Throws `BadInput`.
rec_t* make_clustered_record(const dict_table_t* table, std::span<const Text> texts, int64_t row_id,
                             bool pre_instant, mem_heap_t* heap);

/// Appends what a secondary index holds for a clustered record: one record, or one for each member of a list.
/// Throws `BadInput` when a virtual column cannot be computed.
void make_secondary_records(const dict_index_t* index, const rec_t* clust_rec, mem_heap_t* heap,
                            std::vector<rec_t*>* records);

/// The pointer to a page that has records. The first of a level stands for every smaller key too.
rec_t* make_node_pointer(const dict_index_t* index, const page_t* child, mem_heap_t* heap);

/// The first `n_uniq` fields of a record, pointing into it.
dtuple_t* record_key(const dict_index_t* index, const rec_t* rec, mem_heap_t* heap);

/// DB_ROLL_PTR: the number of the clustered record's previous version, or 0.
inline uint32_t rec_get_roll_ptr(const rec_t* rec, const dict_index_t* index) {
  return read_as<uint32_t>(rec + index->key_size + sizeof(trx_id_t));
}

inline void rec_set_version(rec_t* rec, const dict_index_t* index, trx_id_t trx_id, uint32_t roll_ptr) {
  write_as(rec + index->key_size, trx_id);
  write_as(rec + index->key_size + sizeof trx_id, roll_ptr);
}

uint32_t rec_fixed_size(const rec_t* rec, const dict_index_t* index);

bool fit_on_one_page(const dict_index_t* index, std::span<const rec_t* const> records);

/// Fills a page from empty, in key order. The page is well formed after every step.
class PageWriter {
 public:
  /// `rec_size` is at least the fixed size of every record to come.
  PageWriter(const dict_index_t* index, page_t* page, uint32_t rec_size);

  /// The copy on the page, or null when the page is full.
  const rec_t* append(const rec_t* rec);

 private:
  const dict_index_t* index_;
  page_t* page_;
  uchar* supremum_;
  uchar* strings_;
};

/// Replaces the contents of a page by records that `fit_on_one_page` and lie elsewhere.
void fill_page(const dict_index_t* index, page_t* page, std::span<const rec_t* const> records);

}  // namespace host
