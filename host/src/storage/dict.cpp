/*
 * Keeps the tables by name and counts their users, all under one mutex. Publishing a table gives
 * it one use, for its name; opening and retaining add one, and closing takes one off and deletes
 * the table when none is left. Dropping a table removes the name and then closes the use that the
 * name had. The remaining functions answer questions about the columns of an index.
 */
#include "host/include/dict.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "host/include/table.h"
#include "host/src/storage/catalogue.h"
#include "host/src/storage/row_store.h"
#include "host/src/storage/space.h"

namespace host {
namespace {

/// A table's name counts as one of its users.
struct Catalogue {
  std::mutex mutex;
  std::map<std::string, dict_table_t*, std::less<>> by_name;
  std::map<const dict_table_t*, size_t> users;
};

/// Never destroyed: a plugin's threads may still be closing tables while the process ends.
Catalogue& catalogue = *new Catalogue;

}  // namespace

dict_index_t::dict_index_t() = default;
dict_index_t::~dict_index_t() = default;
dict_table_t::dict_table_t() = default;
dict_table_t::~dict_table_t() = default;

dict_table_t* publish_table(std::unique_ptr<dict_table_t> table) {
  const std::lock_guard lock(catalogue.mutex);
  // On a taken name `table` still owns the new table, so the throw frees it.
  if (!catalogue.by_name.emplace(table->name, table.get()).second) {
    throw BadInput("table '" + table->name + "' already exists");
  }
  catalogue.users[table.get()] = 1;
  return table.release();
}

void drop_table(dict_table_t* table) {
  {
    // The block ends the lock before `dd_table_close` takes the same mutex, which would otherwise
    // deadlock.
    const std::lock_guard lock(catalogue.mutex);
    catalogue.by_name.erase(table->name);
  }
  dd_table_close(table);
}

void retain_table(dict_table_t* table) {
  const std::lock_guard lock(catalogue.mutex);
  ++catalogue.users.at(table);
}

dict_table_t* dd_table_open_on_name(const char* name) {
  const std::lock_guard lock(catalogue.mutex);
  const auto found = catalogue.by_name.find(name);
  if (found == catalogue.by_name.end()) return nullptr;
  // Counted under the same lock as the lookup, so a close in another thread cannot delete the
  // table in between.
  ++catalogue.users.at(found->second);
  return found->second;
}

void dd_table_close(dict_table_t* table) {
  const std::lock_guard lock(catalogue.mutex);
  if (--catalogue.users.at(table) > 0) return;
  catalogue.users.erase(table);
  // Runs with the mutex held, so the destructor of a table must not call back into the catalogue.
  delete table;
}

void create_table_info_t::normalize_table_name(char* norm_name, const char* path) {
  std::string_view name = path;
  if (name.starts_with("./")) name.remove_prefix(2);
  // `copy` returns the number of characters copied, at most `FN_REFLEN - 1`, so the terminator
  // fits a buffer of `FN_REFLEN`. A longer name is cut.
  norm_name[name.copy(norm_name, FN_REFLEN - 1)] = '\0';
}

int innobase_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }

uint32_t dict_index_t::get_col_pos(const dict_col_t* col) const {
  // Only a field with the whole column value counts. The first field of a spatial index holds a
  // bounding box instead.
  for (uint32_t i = spatial ? 1 : 0; i < n_fields(); ++i) {
    if (fields[i].col == col && fields[i].prefix_len == 0 && !fields[i].is_multi_value()) return i;
  }
  return ULINT_UNDEFINED;
}

bool dict_index_contains_col_or_prefix(const dict_index_t* index, const dict_col_t* col) {
  return std::ranges::find(index->fields, col, &dict_field_t::col) != index->fields.end();
}

bool dict_table_col_in_clustered_key(const dict_table_t* table, const dict_col_t* col) {
  const dict_index_t* index = table->first_index();
  // A column that is not in the index gives the distance to the end, which is not below `n_uniq`.
  return std::ranges::find(index->fields, col, &dict_field_t::col) - index->fields.begin() < index->n_uniq;
}

void dict_index_copy_types(dtuple_t* tuple, const dict_index_t* index, uint32_t n_fields) {
  for (uint32_t i = 0; i < n_fields; ++i) tuple->fields[i].type = &index->fields[i].type;
}

}  // namespace host
