/*
 * Checks the values, blocks and errors that sequential and index cursors deliver for known host
 * rows. Sequential reads run as whole plans, while index cursors are opened directly and driven by
 * hand: output columns first, then a position and an end where needed, then a read. The tests of
 * values and keys read the same rows both as a stream and block by block, so the two ways must
 * agree. Later tests hold a real lock, cancel a session or drop a consumer to see that waiting and
 * reading come to an end.
 */
#include <gmock/gmock.h>

#include <thread>

#include "engine/src/typ/decimal/decimal.h"
#include "host/include/trx.h"
#include "mysql-plugin/src/index_cursor.h"
#include "mysql-plugin/src/parallel_load.h"
#include "mysql-plugin/testing/kit.h"

namespace quillet_sn::test {
namespace {

using namespace engine;
using namespace engine::test;
using enum ColumnType;
using host::test::Client;
using plan::ReadFields;
using plan::indexscan::IndexCursor;
using testing::HasSubstr;
using testing::StartsWith;

Result<std::unique_ptr<IndexCursor>> open_index(const HostTable& table, const char* index,
                                                bool index_only = false) {
  return async::spawn_and_wait(open_innodb_index_cursor(Session::new_with_uuid(""), HostTable::DB,
                                                        table.name(), index, index_only, 0));
}

/// The rest of the range, through `read_block`.
Rows read_serially(IndexCursor& cursor, const ReadFields& fields) {
  // One builder per field gathers all the blocks. Asking for three rows at a time makes larger
  // ranges take several calls, and a count of 0 marks the end.
  MutableColumns builders;
  for (const auto& field : fields) builders.emplace_back(field.second);
  while (must(cursor.read_block(builders, 3)) > 0) continue;
  return rows_of(DataBlock::from_columns(finish_columns(builders)));
}

// The read runs to its end before anything is received, so the channel gets far more places than
// these small reads need.
Collected read_streamed(IndexCursor& cursor, uint64_t parallelism) {
  auto [sender, receiver] = async::channel<TaskOutput>(1000);
  async::spawn_and_wait(cursor.read_stream(parallelism, std::move(sender)));
  return Stream(std::move(receiver)).rest();
}

// Ids run from 0 to `count - 1`, and row 7 holds "7" and "row 7".
HostTable numbered_table(int count) {
  std::vector<host::Row> rows(count);
  for (int id = 0; id < count; ++id) rows[id] = {std::to_string(id), "row " + std::to_string(id)};
  return {"t", {.columns = {{"id", "int"}, {"s", "text"}}, .primary_key = {"id"}}, rows};
}

TEST(Cursors, EveryHostTypeArrivesAlikeByRowAndByColumn) {
  // Each case stores its values in one column and reads them as `type`. An int of 70000 read as
  // INT2 keeps its low 16 bits, 70000 - 65536 = 4464. Dates count days from 2000-01-01, so
  // 2000-03-01 is 31 + 29 = 60. Timestamps count microseconds from the same day, so one day and
  // 1.5 seconds later is 86401500000.
  const struct {
    const char* host_type;
    ColumnType type;
    std::vector<std::string> stored;
    Rows read;
  } cases[] = {
      {"tinyint", BOOL, {"0", "-128"}, {"false", "true"}},
      {"tinyint", INT4, {"-128", "127"}, {"-128", "127"}},
      {"smallint", INT2, {"-32768"}, {"-32768"}},
      {"int", INT2, {"70000"}, {"4464"}},
      {"bigint", INT8, {"-9223372036854775808"}, {"-9223372036854775808"}},
      {"float", FLOAT4, {"0.5"}, {"0.5"}},
      {"double", FLOAT8, {"-0.1"}, {"-0.1"}},
      {"decimal(15,2)",
       DECIMAL,
       {"0", "123.45", "-1000000001.25", "10000"},
       {"0", "123.45", "-1000000001.25", "10000"}},
      {"decimal(18,1)", DECIMAL, {"-99999999999999999.9"}, {"-99999999999999999.9"}},
      {"decimal(18,18)", DECIMAL, {"0.000000000000000001"}, {"0.000000000000000001"}},
      {"decimal(9,0)", DECIMAL, {"999999999"}, {"999999999"}},
      {"decimal(40,15)",
       DECIMAL,
       {"-1234567890123456789012.000000000000001", "2.5"},
       {"-1234567890123456789012.000000000000001", "2.5"}},
      {"char(3)", BINARY, {"a  ", ""}, {"'a'", "''"}},
      {"varchar(20)", BINARY, {"twelve bytes", "thirteen byte"}, {"'twelve bytes'", "'thirteen byte'"}},
      {"blob", BINARY, {std::string(30'000, 'b')}, {"'" + std::string(30'000, 'b') + "'"}},
      {"date",
       DATE,
       {"2000-01-01", "1999-12-31", "2000-03-01", "1970-01-01", "2024-02-29"},
       {"0", "-1", "60", "-10957", "8825"}},
      {"time(6)", TIME, {"-00:00:01", "838:59:59", "00:00:00.000001"}, {"-1000000", "3020399000000", "1"}},
      {"datetime(6)",
       TIMESTAMP,
       {"2000-01-02 00:00:01.5", "1999-12-31 23:59:59"},
       {"86401500000", "-1000000"}},
      {"timestamp(6)", TIMESTAMPTZ, {"2000-01-01 01:00:00"}, {"3600000000"}},
      // Read as another kind, a field converts.
      {"datetime(6)", DATE, {"2000-01-02 23:00:00"}, {"1"}},
      {"date", TIMESTAMP, {"2000-01-02"}, {"86400000000"}},
      {"int", DECIMAL, {"-20000"}, {"-20000"}},
      {"int", BINARY, {"42"}, {"'42'"}},
      {"decimal(5,1)", FLOAT8, {"2.5"}, {"2.5"}},
  };
  // The case is copied because the nullable pass changes `expected`. That pass comes second, so
  // the added NULL does not disturb the pass without one.
  for (auto [host_type, type, stored, expected] : cases) {
    for (const bool nullable : {false, true}) {
      SCOPED_TRACE(fmt::format("{} as {}", host_type, type));
      std::vector<host::Row> rows;
      rows.reserve(stored.size() + 1);
      for (const std::string& value : stored) rows.push_back({std::to_string(rows.size()), value});
      if (nullable) {
        // An id of -1 sorts before the others in the primary key, which is why the NULL is
        // expected first although its row is added last.
        rows.push_back({"-1", null});
        expected.insert(expected.begin(), "NULL");
      }
      const HostTable table(
          "t", {.columns = {{"id", "int"}, {"v", host_type, nullable}}, .primary_key = {"id"}}, rows);
      const ReadFields fields{{"v", type}};
      // Neither result is sorted before it is compared, so the order of the primary key is checked
      // along with the values.
      EXPECT_EQ(run(task_of(table.seqscan(fields))).good_rows(), expected);
      const auto cursor = must(open_index(table, "PRIMARY"));
      must(cursor->set_output_cols(fields));
      EXPECT_EQ(read_serially(*cursor, fields), expected);
    }
  }
}

TEST(Cursors, ManyNullableColumnsKeepTheirOwnNulls) {
  // A byte of null flags covers eight columns, so eleven nullable ones need a second byte.
  constexpr int COLUMNS = 11;
  // Each goes its own way into the columns.
  const struct {
    const char* host_type;
    ColumnType type;
  } kinds[] = {{"int", INT4}, {"decimal(15,2)", DECIMAL}, {"date", DATE}};
  host::TableDef def;
  ReadFields fields;
  Types types;
  for (int i = 0; i < COLUMNS; ++i) {
    const auto& kind = kinds[i % std::size(kinds)];
    def.columns.push_back({fmt::format("c{}", i), kind.host_type, true});
    fields.emplace_back(def.columns.back().name, kind.type);
    types.push_back(kind.type);
  }
  // More than a batch, so that row images are reused.
  Random random(1);
  std::vector<host::Row> rows(5000);
  std::vector<Cells> expected(rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    for (int i = 0; i < COLUMNS; ++i) {
      // The value stays within 0 to 27, so `value + 1` is a valid day of January. The date
      // 2000-01-06 comes from the value 5 and is also expected as 5, its distance from 2000-01-01.
      const int value = static_cast<int>((row + i) % 28);
      const std::string texts[] = {std::to_string(value), fmt::format("{}.25", value),
                                   fmt::format("2000-01-{:02}", value + 1)};
      const Cell cells[] = {value, fmt::format("{}.25", value), value};
      // One draw decides both the stored and the expected cell, so the two cannot disagree about a
      // NULL.
      const bool is_null = random.chance(0.3);
      rows[row].push_back(is_null ? null : std::optional(texts[i % std::size(kinds)]));
      expected[row].push_back(is_null ? Cell(null) : cells[i % std::size(kinds)]);
    }
  }
  const HostTable table("t", def, rows);
  // The table has no primary key, and the rows are compared unsorted, so they have to come back in
  // the order of insertion.
  EXPECT_EQ(run(task_of(table.seqscan(fields))).good_rows(), rows_of(block_of(types, expected)));
}

TEST(Cursors, EveryKindOfKeyFindsItsRow) {
  // Each key is given as the engine would hold it and must match the stored text. The bigint
  // 9007199254740993 is 2^53 + 1, which a double cannot represent, so a detour through floating
  // point would miss it. "word" has to find "Word", and -1.5 seconds is -1'500'000 microseconds.
  const struct {
    const char* host_type;
    const char* stored;
    ColumnType type;
    Cell key;
  } cases[] = {
      {"tinyint", "1", BOOL, true},
      {"smallint", "-7", INT2, -7},
      {"bigint", "7", INT4, 7},
      {"bigint", "9007199254740993", INT8, 9007199254740993},
      {"float", "0.1", FLOAT4, 0.1},
      {"double", "0.1", FLOAT8, 0.1},
      {"decimal(15,2)", "-12.50", DECIMAL, "-12.5"},
      {"varchar(9)", "Word", BINARY, "word"},
      {"date", "1999-12-31", DATE, -1},
      {"date", "0000-00-00", DATE, cshim::ZERO_DATE},
      {"datetime", "0000-00-00 00:00:00", TIMESTAMP, cshim::ZERO_DATE * typ::MICROS_PER_DAY},
      {"timestamp", "0000-00-00 00:00:00", TIMESTAMPTZ, cshim::ZERO_DATE * typ::MICROS_PER_DAY},
      {"time(6)", "-00:00:01.5", TIME, -1'500'000},
      {"datetime(6)", "2000-01-01 00:00:00.000001", TIMESTAMP, 1},
      {"timestamp(6)", "2000-01-01 00:00:01", TIMESTAMPTZ, 1'000'000},
  };
  for (const auto& [host_type, stored, type, key] : cases) {
    const HostTable table("t",
                          {.columns = {{"id", "int"}, {"v", host_type, true}},
                           .primary_key = {"id"},
                           .indexes = {{"v", {"v"}}}},
                          {{"1", stored}, {"2", null}});
    const ReadFields fields{{"id", INT4}};
    // An index-only cursor on `v` can still deliver `id`, because InnoDB keeps the primary key in
    // each entry of a secondary index.
    const auto cursor = must(open_index(table, "v", /*index_only=*/true));
    must(cursor->set_output_cols(fields));
    const MatValue value = *key.as(type);
    // The empty optional searches for NULL, which must find row 2, while the stored value must
    // find row 1.
    for (const std::optional<Value>& wanted : {std::optional(value.as_value()), std::optional<Value>()}) {
      cursor->reset_position();
      cursor->move_to({&wanted, 1}, true);
      // With the same value as start and end, the range shrinks to the entries equal to it.
      cursor->set_end_quals({&wanted, 1}, true);
      const Rows expected{wanted ? "1" : "2"};
      EXPECT_EQ(read_streamed(*cursor, 0).good_rows(), expected) << host_type;
      // The serial read follows without a new position, so the stream before it must not have used
      // up the range.
      EXPECT_EQ(read_serially(*cursor, fields), expected) << host_type;
    }
  }
}

TEST(Cursors, ReadsComeInBlocksAtAnyParallelism) {
  const HostTable table = numbered_table(10'000);
  // The column `id` is asked for twice with different types, so one host column has to feed two
  // outputs. The order also differs from that of the table.
  const ReadFields fields{{"s", BINARY}, {"id", INT4}, {"id", INT8}};
  const Collected serial = run(task_of(table.seqscan(fields, 0)));
  // Blocks hold up to 4096 rows, and 10,000 - 2 * 4096 leaves 1808 for the last.
  EXPECT_EQ(serial.block_sizes(), (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(serial.good_rows().back(), "'row 9999'|9999|9999");
  Prepared task(task_of(table.seqscan(fields, 3)));
  // Running the prepared task twice shows that it can be executed again. Several readers may
  // deliver blocks in any order, hence the sorting.
  for (int execution = 0; execution < 2; ++execution) {
    EXPECT_EQ(sorted(task.execute().good_rows()), sorted(serial.rows()));
  }
  // Even an absurd number of readers must return the full count of rows.
  EXPECT_EQ(run(task_of(table.seqscan(fields, SIZE_MAX))).good_rows().size(), 10'000);

  // The lower-case name opens the same index as "PRIMARY" does elsewhere.
  const auto cursor = must(open_index(table, "primary"));
  must(cursor->set_output_cols({{"id", INT4}}));
  MutableColumn builder(INT4);
  // The second 0 shows that reading past the end stays harmless and keeps reporting the end.
  for (const uint64_t rows : {4096, 4096, 1808, 0, 0})
    EXPECT_EQ(must(cursor->read_block({&builder, 1}, 4096)), rows);
}

TEST(Cursors, ASmallTableReadWithNoReadersAskedForIsWhole) {
  // Its only batch is also its last, so a read without a reader would seem complete with no rows at all.
  const HostTable table = numbered_table(10);
  for (const size_t parallelism : {0, 1}) {
    EXPECT_EQ(run(task_of(table.seqscan({{"id", INT4}}, parallelism))).good_rows().size(), 10) << parallelism;
  }
}

TEST(Cursors, FailuresNameTheirCause) {
  const HostTable table = numbered_table(10);
  // The name is replaced after the node is built, so a scan can name a table that was never
  // created.
  const auto error_of_scan = [&](std::string name, ReadFields fields) {
    auto scan = table.seqscan(std::move(fields));
    scan.table = std::move(name);
    return run(task_of(scan)).error();
  };
  EXPECT_THAT(error_of_scan("u", {}),
              StartsWith("failed to open cursor of table u, errno: 1146, message: T"));
  // The explicit length of 3 keeps the NUL inside the string, and its position counts from 0.
  EXPECT_EQ(error_of_scan({"t\0u", 3}, {}), "nul byte found in provided data at position: 1");
  EXPECT_EQ(error_of_scan("t", {{"ID", INT4}}), "cannot set column \"ID\" to be the output of cursor");
  EXPECT_EQ(error_of_scan("t", {{"id", INTERVAL}}), "panic: internal error: entered unreachable code");
  EXPECT_EQ(error_of(open_index(table, "x")),
            "failed to open cursor of index t.x, errno: 1176, message:Key 'x' doesn't exist in table 't'");
  // Index-only leaves `s` out of the names that the cursor offers, so the lookup fails before any
  // read.
  EXPECT_EQ(error_of(must(open_index(table, "PRIMARY", true))->set_output_cols({{"s", BINARY}})),
            "cannot set column \"s\" to be the output of cursor");

  const auto cursor = must(open_index(table, "PRIMARY"));
  // Sixteen values are far more than the single column of the key. The first `move_to` accepts
  // them, the two kinds of read then fail in their own ways, and a repeated `move_to` panics.
  const std::vector<std::optional<Value>> keys(16, Value::int4(1));
  cursor->move_to(keys, true);
  EXPECT_EQ(error_of(cursor->read_block({}, 1)), "got error while scan index :131");
  EXPECT_EQ(read_streamed(*cursor, 2).error(), "panic: Got error while do parallel index scan");
  EXPECT_THAT(panic_of([&] { cursor->move_to(keys, true); }), HasSubstr("the len is 16"));
  // MySQL decimals have no NaN, so converting this end condition cannot succeed.
  const std::optional<Value> nan = Decimal::nan().to_value();
  EXPECT_EQ(panic_of([&] { cursor->set_end_quals({&nan, 1}, true); }),
            "assertion failed: sign != NUMERIC_NAN");
}

TEST(Cursors, APanicOfTheReadItselfIsSent) {
  // No table is created here, so the setup has to be requested explicitly.
  connect_engine_to_host();
  const AdvanceParallel broken = [](uintptr_t, size_t, cshim::Parallel_load_func, void*) -> bool {
    panic("broken read");
  };
  auto [sender, receiver] = async::channel<TaskOutput>(1);
  // The handle is 0 with a closer that does nothing, since the read panics without touching a
  // cursor. One place in the channel holds the error until it is received afterwards.
  async::spawn_and_wait(load_in_parallel({0, [](uintptr_t) {}}, broken, {}, 1, std::move(sender)));
  EXPECT_EQ(Stream(std::move(receiver)).rest().error(), "panic: broken read");
}

TEST(Cursors, OpeningWaitsForALockUntilItIsFreedOrTheSessionCancelled) {
  const HostTable table = numbered_table(3);
  Client other;
  // The lock is held until `other` commits, so both scans below have to wait while opening.
  other.lock_metadata(table);
  Prepared patient(task_of(table.seqscan({{"id", INT4}})));
  Stream waiting = patient.start();
  {
    Prepared impatient(task_of(table.seqscan({{"id", INT4}})));
    Stream cancelled = impatient.start();
    // The pause gives the scan time to meet the lock, so that the cancellation arrives while it is
    // retrying.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    impatient.session().cancel();
    // Errno 1205 is the host's lock wait timeout. A cancelled wait reports its last attempt.
    EXPECT_THAT(cancelled.rest().error(), StartsWith("failed to open cursor of table t, errno: 1205"));
  }
  other.commit();
  EXPECT_EQ(waiting.rest().good_rows(), (Rows{"0", "1", "2"}));
}

TEST(Cursors, AConsumerThatLeavesEndsTheReadAndFreesItsSnapshot) {
  // The table is many blocks long, so the readers still have work left when the consumer leaves
  // after one.
  const HostTable table = numbered_table(100'000);
  Prepared task(task_of(table.seqscan({{"id", INT4}}, 2)));
  // The stream is a temporary and is destroyed at the end of this statement, which is how the
  // consumer leaves.
  task.start().next();
  // The readers stop in their own time, so the count of open read views is polled, for at most
  // 6000 * 10 ms, or a minute.
  for (int wait = 0; wait < 6000 && host::trx_sys->mvcc->size() > 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host::trx_sys->mvcc->size(), 0);
}

}  // namespace
}  // namespace quillet_sn::test
