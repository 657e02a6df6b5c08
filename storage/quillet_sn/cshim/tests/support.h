#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/testing/kit.h"
#include "storage/quillet_sn/cshim/cshim.h"

/// The shim's interface as tests want it: rows as text, "1|one|NULL".
namespace cshim::test {

using host::Row;
using host::TableDef;
using host::test::Client;
using host::test::TestTable;
using Rows = std::vector<std::string>;

inline constexpr std::nullopt_t null = std::nullopt;

Rows sorted(Rows rows);
Rows text_of(const std::vector<Row>& rows);

/// A key; without parts, no bound.
using KeyPart = std::variant<std::nullopt_t, int64_t, double, std::string, host::MYSQL_TIME, timeval>;
using Key = std::vector<KeyPart>;

struct KeyRange {
  Key start;
  Key end;
  bool closed_start = true;
  bool closed_end = true;
  bool reverse = false;
};

struct OpenOptions {
  bool index_only = false;
  uint32_t donor = 0;
  int timeout_sec = 0;
};

using Callback = std::function<bool(uintptr_t ctx, size_t thread)>;

/// An index cursor, or with a null `index` a sequential one.
class Cursor {
 public:
  Cursor(const char* table, const char* index, OpenOptions options = {});
  Cursor(const TestTable& table, const char* index, OpenOptions options = {})
      : Cursor(table.name(), index, options) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  /// The fields that reads show; at first, all of a cursor that is not index-only.
  Cursor& select(std::vector<uint32_t> fields);
  Cursor& position(const KeyRange& range);

  /// Through the handler, in order. An error is a last row, "error 131".
  Rows read(const KeyRange& range = {});
  /// Through the parallel reader, sorted. A failed read is the one row "failed".
  Rows read_parallel(size_t threads, const KeyRange& range = {});
  /// Reads the range last set.
  bool for_each_batch(size_t threads, Callback callback) const;
  Rows rows_of_batch(uintptr_t ctx) const;

  uintptr_t handle = 0;
  unsigned error = 0;
  char message[MESSAGE_SIZE] = {};

 private:
  bool sequential_;
  std::vector<uint32_t> fields_;
};

/// A table `(id int primary key, k int null, s varchar(40))` of three levels at 100 rows, with the indexes
/// `by_k`, `by_k_desc (k DESC, s)`, `by_s` and `by_prefix (s(2), k)`.
TableDef keyed_table(uint32_t fan_out = 5);
/// The ids 0, 2, 4 and so on, with few distinct values in the other columns.
std::vector<Row> keyed_rows(int count);

class ShimTest : public testing::Test {
 public:
  ShimTest();
  ~ShimTest() override;
};

}  // namespace cshim::test
