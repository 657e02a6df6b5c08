#pragma once

#include <atomic>
#include <vector>

#include "host/include/trx.h"
#include "storage/quillet_sn/cshim/partition.h"
#include "storage/quillet_sn/cshim/row_batch.h"

namespace cshim {

/// One worker's walk over the leaves of its ranges, which stores every row that the read's view sees in the
/// worker's batch. It takes shared page latches only, and the read holds the tree latch meanwhile.
///
/// The work is done a page at a time: a page that nobody has touched since the view was opened is stored
/// without a look at its single records.
class Traversal {
 public:
  /// `read_error` is the state of the whole read: a failure of another worker ends this walk too.
  Traversal(const host::row_prebuilt_t* prebuilt, ThreadCtx* batch,
            const std::atomic<host::dberr_t>* read_error);

  /// Takes a range from `partition_range`, once.
  host::dberr_t traverse(const Range& range);

 private:
  static constexpr size_t PAGES_PER_INTERRUPTION_TEST = 100;

  /// Neighbouring records of a latched page: `stop` is the first that does not belong.
  struct Records {
    const host::rec_t* first;
    const host::rec_t* stop;
  };
  /// A secondary record with its clustered key.
  struct Lookup {
    const host::rec_t* rec;
    const host::dtuple_t* clust_ref;
  };

  const host::rec_t* end_on_page(const host::buf_block_t* page, const Iter& end) const;
  bool move_to_next_page(host::btr_pcur_t& pcur, host::mtr_t& mtr) const;

  host::dberr_t read_records(Records records);
  /// For records that hold every column wanted, as far as `view` is null or they are clustered.
  host::dberr_t read_covered(Records records, const host::ReadView* view);
  host::dberr_t read_through_clustered(Records records);

  const host::dict_index_t* index_;
  const host::trx_t* trx_;
  bool covering_;
  ThreadCtx* batch_;
  const std::atomic<host::dberr_t>* read_error_;

  host::mem_heap_t heap_{host::srv_page_size / 4};  ///< For one page, like `record_buffer_`.
  std::vector<Lookup> record_buffer_;
  host::mtr_t local_mtr_;
};

}  // namespace cshim
