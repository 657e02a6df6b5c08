#pragma once

#include "host/include/btree.h"

/// Changes to a tree. A table has one writer at a time, which may therefore read its pages without latches.
namespace host {

/// The leaf record whose first `n_uniq` fields equal the key, or null. Valid until the writer's next change.
const rec_t* btr_find(const dict_index_t* index, const dtuple_t* key);

/// Inserts a record that lies outside the tree, or replaces the one with the same key.
void btr_put(dict_index_t* index, const rec_t* rec, trx_id_t trx_id);

/// Removes the record with the key of `rec`. The only record of a leaf is marked as deleted instead.
void btr_remove(dict_index_t* index, const rec_t* rec, trx_id_t trx_id);

}  // namespace host
