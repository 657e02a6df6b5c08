#pragma once

#include "host/include/page.h"
#include "host/include/trx.h"

/// Which version of a row a read view sees. A null view sees the newest.
namespace cshim {

/// The version of a clustered record that `view` sees, or null if to it the row is absent or deleted. Without
/// a view it takes a secondary record too.
const host::rec_t* check_visibility(const host::rec_t* rec, const host::dict_index_t* index,
                                    const host::ReadView* view);

/// The clustered record or older version that `view` sees of the row that a secondary record stands for. Null
/// if there is none, or if that version has other indexed values: then another secondary record stands for
/// it. `clust_ref` is the record's clustered key. The result is valid until `mtr` commits.
const host::rec_t* lookup_cluster_rec(const host::rec_t* sec_rec, const host::dict_index_t* sec_index,
                                      const host::dtuple_t* clust_ref, const host::ReadView* view,
                                      host::mem_heap_t* heap, host::mtr_t* mtr);

/// Whether a secondary record holds the values of a clustered one. Fails with `DB_COMPUTE_VALUE_FAILED` if a
/// virtual column cannot be computed.
host::dberr_t row_sel_sec_rec_is_for_clust_rec(const host::rec_t* sec_rec,
                                               const host::dict_index_t* sec_index,
                                               const host::rec_t* clust_rec,
                                               const host::dict_index_t* clust_index, host::mem_heap_t* heap,
                                               bool* is_equal);

}  // namespace cshim
