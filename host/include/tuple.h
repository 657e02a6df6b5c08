#pragma once

#include <cstdint>
#include <string_view>

#include "host/include/heap.h"
#include "host/include/types.h"

namespace host {

struct dict_index_t;
using rec_t = uchar;

/// The length of NULL.
constexpr uint32_t UNIV_SQL_NULL = ~0U;

/// A borrowed value in its binary form.
struct dfield_t {
  const uchar* data = nullptr;
  uint32_t len = UNIV_SQL_NULL;
  const dtype_t* type = nullptr;

  bool is_null() const { return len == UNIV_SQL_NULL; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), len}; }
  void set(const void* value, uint32_t length) {
    data = static_cast<const uchar*>(value);
    len = length;
  }
};

/// The values of an index's first fields, or of a table's columns.
struct dtuple_t {
  dfield_t* fields = nullptr;
  uint32_t n_fields = 0;
  uint32_t n_fields_cmp = 0;  ///< How many of them a comparison looks at.

  /// In the order of `index`: negative when the tuple comes before the record (a user record or node
  /// pointer), 0 when they agree on the compared fields. Every tuple comes after the first node pointer of a
  /// level.
  int compare(const rec_t* rec, const dict_index_t* index) const;
};

/// All NULL, all compared.
dtuple_t* dtuple_create(mem_heap_t* heap, uint32_t n_fields);
/// Copies the values too.
dtuple_t* dtuple_deep_copy(const dtuple_t* tuple, mem_heap_t* heap);

/// Negative when `a` comes first. Ascending, NULL is first; strings go by their collation.
int cmp_data_data(const dtype_t* type, bool is_ascending, const uchar* a, uint32_t a_len, const uchar* b,
                  uint32_t b_len);

/// The bytes that the first `n_chars` characters of a string take.
uint32_t dtype_get_at_most_n_mbchars(const dtype_t* type, uint32_t n_chars, const uchar* data, uint32_t len);

}  // namespace host
