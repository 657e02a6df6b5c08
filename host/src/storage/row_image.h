#pragma once

#include "host/include/row.h"

namespace host {

/// Stores one value in a row image. A long string is copied into the heap.
void store_in_image(uchar* image, const mysql_row_templ_t& templ, const dfield_t& value,
                    mem_heap_t* blob_heap);

/// Reads one part of a key image and moves `*key` past it.
dfield_t read_key_part(const uchar** key, const dtype_t& type, bool nullable, uint32_t max_size);

}  // namespace host
