#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host/include/btree.h"

/// Dividing a key range along the upper levels of its B-tree.
namespace cshim {

/// One end of a range.
struct Iter {
  const host::dtuple_t* tuple = nullptr;  ///< Null when unbounded.
  bool include = true;                    ///< Records equal to `tuple` belong to the range.
  /// Stored on the first record of a range that partitioning made, so that it survives changes of the page.
  host::btr_pcur_t pcur;
  host::mem_heap_t heap{256};  ///< Holds `tuple`, unless that is a key of the whole scan.

  /// Whether a record or node pointer lies past this end of a range.
  bool ends_before(const host::rec_t* rec, const host::dict_index_t* index) const {
    return tuple != nullptr && tuple->compare(rec, index) < (include ? 0 : 1);
  }
};

struct Range {
  std::shared_ptr<Iter> start = std::make_shared<Iter>();
  std::shared_ptr<Iter> end = std::make_shared<Iter>();
};

/// Ranges that hold exactly the records of `range`, in order, each ending where the next begins; some may be
/// empty. Every page `split_level` levels below the root gives about two for each thread. Only the paths to
/// their first leaves are read. The caller holds the tree latch.
std::vector<Range> partition_range(const host::dict_index_t* index, const Range& range, size_t split_level,
                                   size_t nthreads);

}  // namespace cshim
