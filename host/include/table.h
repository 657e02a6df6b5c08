#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/include/field.h"
#include "host/include/lock.h"

namespace host {

class handler;
struct TABLE;
struct dict_table_t;

/// The size of a buffer for a table's path or storage name.
constexpr size_t FN_REFLEN = 512;
constexpr uint32_t MAX_REF_PARTS = 16;

/// Not 0: callers of `open_table` fold names to lower case first.
extern std::atomic<unsigned> lower_case_table_names;

/// Folds a database or table name in place.
void my_casedn_name(std::string* name);

/// A set of field indexes.
using MY_BITMAP = std::vector<bool>;
inline bool bitmap_is_set(const MY_BITMAP* map, size_t bit) { return (*map)[bit]; }
inline void bitmap_set_bit(MY_BITMAP* map, size_t bit) { map->at(bit) = true; }
inline void bitmap_set_all(MY_BITMAP* map) { map->assign(map->size(), true); }
inline void bitmap_clear_all(MY_BITMAP* map) { map->assign(map->size(), false); }

constexpr uint32_t HA_NOSAME = 1;          ///< `KEY::flags`: unique.
constexpr uint32_t HA_PART_KEY_SEG = 4;    ///< `key_part_flag`: only a prefix of the column.
constexpr uint32_t HA_REVERSE_SORT = 128;  ///< `key_part_flag`: descending.

/// In a key image a part is a NULL byte (if its column is nullable; 1 for NULL), a uint16_t length (if it is
/// a string), then `length` bytes padded with zeros.
struct KEY_PART_INFO {
  Field* field;
  uint32_t length;
  uint32_t store_length;  ///< All of the above.
  uint32_t prefix_chars;  ///< 0 for a whole column.
  uint32_t key_part_flag;
};

struct KEY {
  const char* name;
  TABLE* table;
  uint32_t flags;
  uint32_t key_length;  ///< Of an image of all the parts.
  uint32_t user_defined_key_parts;
  uint32_t actual_key_parts;  ///< A key that is not unique goes on with the primary key's columns.
  std::vector<KEY_PART_INFO> key_part;
};

enum legacy_db_type { DB_TYPE_INNODB };

struct TABLE_SHARE {
  std::string db;
  std::string table_name;
  std::string path;
  legacy_db_type db_type = DB_TYPE_INNODB;
  uint32_t fields = 0;
  uint32_t keys = 0;
  uint32_t reclength = 0;  ///< Of a row image: the NULL bits, then each field at its fixed offset.
};

/// A table as one session has opened it, until `close_mysql_tables`.
struct TABLE {
  TABLE(THD* thd, dict_table_t* stored);
  TABLE(const TABLE&) = delete;
  TABLE& operator=(const TABLE&) = delete;
  ~TABLE();

  /// Lets the handler read from the index alone, whenever that holds the whole of every column wanted.
  void set_keyread(bool on) { key_read = on; }

  THD* in_use;
  const std::unique_ptr<TABLE_SHARE> s;
  std::vector<std::unique_ptr<Field>> field;  ///< They view `record[0]`.
  std::vector<KEY> key_info;
  std::unique_ptr<handler> file;
  uchar* record[1] = {};
  MY_BITMAP* const read_set = &read_bits_;
  MY_BITMAP* const write_set = &write_bits_;
  struct {
    thr_lock_type lock_type = TL_READ;
  } reginfo;
  bool key_read = false;

 private:
  MY_BITMAP read_bits_;
  MY_BITMAP write_bits_;
  std::vector<uchar> record_;
};

/// Names a table to open. The caller also initialises `mdl_request`.
struct TABLE_LIST {
  std::string db;
  std::string table_name;
  std::string alias;
  thr_lock_type lock_type = TL_READ;
  MDL_request mdl_request{};
  TABLE* table = nullptr;  ///< The result.
};

/// Takes the metadata lock, within the session's lock-wait time-out, and opens the table with empty read and
/// write sets. True on failure, with the error in the session's diagnostics.
bool open_table(THD* thd, TABLE_LIST* table_list);
void close_mysql_tables(THD* thd);

struct MYSQL_LOCK;

/// Locks each table as its `reginfo` says, within the session's lock-wait time-out. Null on failure, with the
/// error in the session's diagnostics.
MYSQL_LOCK* mysql_lock_tables(THD* thd, TABLE** tables, size_t count, unsigned flags);
void mysql_unlock_tables(THD* thd, MYSQL_LOCK* lock);

/// Writes the key image of a row image, for as many leading parts as fit in `key_length` bytes.
void key_copy(uchar* to_key, const uchar* from_record, const KEY* key, uint32_t key_length);

/// Compares the table's current row with a key image in index order: negative when the row comes first.
int key_cmp(const KEY_PART_INFO* key_part, const uchar* key, uint32_t key_length);

}  // namespace host
