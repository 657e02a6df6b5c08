#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/src/storage/record_writer.h"
#include "host/src/storage/schema.h"

/// Building the trees of a new table from the leaves up.
namespace host {

/// Two rows agree on a unique key.
struct DuplicateKey : BadInput {
  DuplicateKey(const dict_index_t* in, const rec_t* twin);

  const dict_index_t* index;
  std::shared_ptr<mem_heap_t> heap;
  const rec_t* rec;  ///< A record with that key.
};

/// Full pages of one level, written by one thread in the order in which the records come.
class PageRun {
 public:
  explicit PageRun(const dict_index_t* index, uint16_t level = 0) : index_(index), level_(level) {}

  /// Returns the copy. Throws `DuplicateKey` if a leaf record repeats the key of the one before.
  const rec_t* append(const rec_t* rec);

  const std::vector<page_t*>& pages() const { return pages_; }
  bool is_sorted() const { return sorted_; }

 private:
  const dict_index_t* index_;
  uint16_t level_;
  std::vector<page_t*> pages_;
  std::optional<PageWriter> writer_;
  const rec_t* last_ = nullptr;
  bool sorted_ = true;
};

/// Builds every index of the table, on all cores, from runs of its clustered records. Runs that are in key
/// order become the leaves as they are; otherwise the records are sorted into new ones. Throws
/// `DuplicateKey`.
void build_indexes(dict_table_t* table, const std::vector<PageRun>& rows);

}  // namespace host
