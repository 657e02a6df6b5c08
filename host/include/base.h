#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/// The stand-in server: sessions, tables and a transactional B+tree store, all in memory. This folder is all
/// that a plugin sees of it, under the names that a MySQL plugin expects. `quillet-host` exports namespace
/// `host`.
///
///     the server   plugin.h  session.h  lock.h  types.h  field.h  table.h  handler.h
///     its storage  sync.h  heap.h  tuple.h  dict.h  record.h  page.h  btree.h  trx.h  row.h
namespace host {

using uchar = unsigned char;

/// The result of a storage operation.
enum dberr_t {
  DB_SUCCESS = 10,
  DB_ERROR = 11,
  DB_INTERRUPTED = 12,
  DB_OUT_OF_MEMORY = 13,
  DB_DUPLICATE_KEY = 17,
  DB_LOCK_WAIT_TIMEOUT = 35,
  DB_COMPUTE_VALUE_FAILED = 111,
  DB_RECORD_NOT_FOUND = 1500,
};

/// Reads a value at any alignment.
template <class T>
T read_as(const void* from) {
  T value;
  std::memcpy(static_cast<void*>(&value), from, sizeof value);
  return value;
}

/// Writes a value at any alignment.
template <class T>
void write_as(void* to, T value) {
  std::memcpy(to, static_cast<const void*>(&value), sizeof value);
}

}  // namespace host
