/*
 * Checks the parallel reader mainly against the serial one, which reads the same range through the
 * same cursor and so under the same view. Random tables, ranges and transactions come from `Dice`,
 * whose fixed seeds let a failing case be repeated. Further tests cover old row versions, virtual
 * columns, batch sizes, early stops and the thread budget. The fixture captures standard output,
 * because workers print statistics there, and checks after each test that every thread was given
 * back. Parallel results are compared with sorted rows, as the workers' batches have no fixed
 * order.
 */
#include "storage/quillet_sn/cshim/parallel_reader.h"

#include <atomic>
#include <random>
#include <thread>

#include "host/include/plugin.h"
#include "storage/quillet_sn/cshim/tests/support.h"
#include "storage/quillet_sn/cshim/visibility.h"

namespace cshim::test {
namespace {

using namespace host;

/// Also keeps the workers' statistics out of the test's output.
class Reader : public ShimTest {
 public:
  Reader() { testing::internal::CaptureStdout(); }
  ~Reader() override {
    const std::string output = testing::internal::GetCapturedStdout();
    // The captured output is shown only when it may help to explain a failure.
    if (HasFailure()) std::fputs(output.c_str(), stdout);
    // Asking for more than the budget reserves whatever is free, so a smaller answer means that a
    // read kept some. The reserved threads must go back, or the next test would have none.
    EXPECT_EQ(ParallelIndexReader::available_threads(1000), MAX_THREADS) << "threads were not given back";
    ParallelIndexReader::release_threads(MAX_THREADS);
  }
};

class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  // Gives 0 to `bound` - 1, so `bound` must be above zero.
  int64_t below(int64_t bound) { return static_cast<int64_t>(engine_() % bound); }
  // A number below 150 followed by 0, 9, 18 or 27 letters gives strings of 1 to 30 characters. The
  // mixed case produces texts that differ in nothing else.
  std::string text() { return std::to_string(below(150)) + std::string(below(4) * 9, "xX"[below(2)]); }
  Row row(int64_t id) {
    return {std::to_string(id), below(8) == 0 ? null : std::optional(std::to_string(below(20))), text()};
  }

 private:
  std::mt19937 engine_;
};

/// The indexes of `keyed_table`, the kind of each key part, and the fields that a covering read can have.
struct IndexShape {
  const char* name;
  // One letter for each key part, which `random_key` turns into a value: `i` for the id, `k` for
  // the nullable number, `s` for the text.
  std::string_view parts;
  std::vector<uint32_t> covered;
};
const IndexShape SHAPES[] = {{"PRIMARY", "i", {0}},
                             {"by_k", "k", {0, 1}},
                             {"by_k_desc", "ks", {0, 1, 2}},
                             {"by_s", "s", {0, 2}},
                             {"by_prefix", "sk", {0, 1, 2}}};

Key random_key(Dice& dice, const IndexShape& shape, int64_t ids) {
  Key key;
  // Takes from none to all of the parts. A key without parts leaves that end of the range
  // unbounded.
  for (const char part : shape.parts.substr(0, dice.below(std::ssize(shape.parts) + 1))) {
    // Runs from -1 to `ids`, so that keys also fall outside the ids that `write_at_random` uses.
    if (part == 'i') key.emplace_back(dice.below(ids + 2) - 1);
    if (part == 'k') key.push_back(dice.below(8) == 0 ? KeyPart(null) : KeyPart(dice.below(20)));
    if (part == 's') key.emplace_back(dice.text());
  }
  return key;
}

/// Compares the two readers of one cursor over a few random ranges.
void compare_readers(const TestTable& table, Dice& dice, int64_t ids) {
  const IndexShape& shape = SHAPES[dice.below(std::size(SHAPES))];
  const bool index_only = dice.below(2) == 0;
  SCOPED_TRACE(testing::Message() << shape.name << (index_only ? ", covering" : ""));
  Cursor cursor(table, shape.name, {.index_only = index_only});
  // A covering read can deliver just what the index holds, so the read set must be narrowed to
  // that.
  if (index_only) cursor.select(shape.covered);
  for (int i = 0; i < 3; ++i) {
    // The two keys are drawn independently, so the start may lie past the end. Both readers must
    // then find nothing.
    const KeyRange range{random_key(dice, shape, ids), random_key(dice, shape, ids), dice.below(2) == 0,
                         dice.below(2) == 0};
    // From 0 to 6 threads; a request for none must still read everything.
    const Rows parallel = cursor.read_parallel(dice.below(7), range);
    // A failed `ASSERT` leaves this function but not the test, so a caller that loops has to look
    // at `HasFailure` if it wants to stop.
    ASSERT_EQ(parallel, sorted(cursor.read(range)));
  }
}

/// A transaction of a few random changes, of which some fail.
void write_at_random(const TestTable& table, Client& writer, Dice& dice, int64_t ids) {
  for (int64_t changes = 1 + dice.below(6); changes > 0; --changes) {
    const int64_t id = dice.below(ids);
    switch (dice.below(5)) {
      case 0: writer.remove(table, {std::to_string(id)}); break;
      // This can change the primary key, and it fails if another row already has the new id.
      case 1: writer.update(table, {std::to_string(id)}, dice.row(dice.below(ids))); break;
      case 2: writer.update(table, {std::to_string(id)}, dice.row(id)); break;
      // Takes two of the five outcomes, so inserts are twice as frequent as deletes.
      default: writer.insert(table, dice.row(id));
    }
  }
  // One transaction in four is rolled back. Either way none stays open when this returns.
  dice.below(4) == 0 ? writer.rollback() : writer.commit();
}

TEST_F(Reader, EveryBoundOfAThreeLevelTreeIsMet) {
  const TestTable table("t", keyed_table(), keyed_rows(100));
  Cursor cursor(table, "PRIMARY");
  cursor.select({0});
  for (int64_t key = -1; key <= 200; ++key) {
    for (const bool closed : {false, true}) {
      // `closed` belongs to the bounded end in both ranges: the start of the first and the end of
      // the second.
      for (const KeyRange& range : {KeyRange{{key}, {}, closed}, KeyRange{{}, {key}, true, closed}}) {
        ASSERT_EQ(cursor.read_parallel(key % 3 == 0 ? 1 : 3, range), sorted(cursor.read(range))) << key;
      }
    }
  }
}

TEST_F(Reader, AgreesWithTheHandlerOnRandomTrees) {
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Dice dice(seed);
    // The first four seeds give tables of 0 to 3 rows, where trees are empty or a single page.
    // Later ones go up to 299.
    const int rows = static_cast<int>(dice.below(seed < 5 ? 4 : 300));
    const TestTable table("t", keyed_table(2 + dice.below(9)), keyed_rows(rows));
    Client writer;
    for (int round = 0; round < 10; ++round) {
      // The bound is above zero even for an empty table, and it leaves free ids for inserts.
      compare_readers(table, dice, 2 * rows + 10);
      for (int i = 0; i < 5; ++i) write_at_random(table, writer, dice, 2 * rows + 10);
    }
  }
}

TEST_F(Reader, AgreesWithTheHandlerWhileOthersWrite) {
  constexpr int64_t IDS = 1500;
  const TestTable table("t", keyed_table(4), keyed_rows(200));
  const auto write = [&](const std::stop_token& stop, uint32_t seed) {
    // A thread that the host did not create has to be set up before it can use a session.
    my_thread_init();
    Dice dice(seed);
    Client writer;
    while (!stop.stop_requested()) {
      write_at_random(table, writer, dice, IDS);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  // The destructor of a `jthread` asks it to stop and joins it. As the writers are declared after
  // the table, they are gone before it is.
  const std::jthread writers[] = {std::jthread(write, 1), std::jthread(write, 2)};

  Dice dice(3);
  for (int round = 0; round < 40 && !HasFailure(); ++round) {
    compare_readers(table, dice, IDS);
    Client donor;
    donor.snapshot();
    // The same snapshot is read in three ways: through the clustered index, through a secondary
    // one, and by the donor itself. A writer's commit between these reads must show in none of
    // them.
    const Rows snapshot = Cursor(table, nullptr, {.donor = donor.id()}).read_parallel(4);
    EXPECT_EQ(Cursor(table, "by_s", {.donor = donor.id()}).read_parallel(4), snapshot);
    EXPECT_EQ(sorted(text_of(donor.read(table))), snapshot);
  }
}

TEST_F(Reader, OnlyReadUncommittedSeesPastTheView) {
  const TestTable table("t", keyed_table(), {{"1", "1", "a"}, {"2", "2", "b"}});
  // The writer does not commit, so its changes are visible to a dirty read alone.
  Client writer;
  writer.update(table, {"1"}, {"1", "9", "a"});
  writer.remove(table, {"2"});
  for (const auto isolation :
       {ISO_READ_UNCOMMITTED, ISO_READ_COMMITTED, ISO_SERIALIZABLE, ISO_REPEATABLE_READ}) {
    global_tx_isolation = isolation;
    // Sessions kept in the pool could still have the former isolation level, so they are closed
    // and the pool is started afresh.
    deinit_common();
    init_common();
    // The dirty read sees the new `k` and misses the deleted row. The others must find both old
    // versions, even through `by_k`, where the entry for 9 has to be passed over.
    const Rows expected = isolation == ISO_READ_UNCOMMITTED ? Rows{"1|9"} : Rows{"1|1", "2|2"};
    EXPECT_EQ(Cursor(table, nullptr).select({0, 1}).read_parallel(2), expected);
    EXPECT_EQ(Cursor(table, "by_k", {.index_only = true}).select({0, 1}).read_parallel(2), expected);
  }
}

TEST_F(Reader, MatchesEveryKindOfIndexEntryToItsVersion) {
  const auto point = [](double x) {
    const double xy[] = {x, x};
    return std::string(reinterpret_cast<const char*>(xy), sizeof xy);
  };
  // The values are far longer than the three characters that the index `long` holds of them, so
  // the index alone cannot supply them.
  const std::string tail(20'000, '.');
  const TableDef def{.columns = {{"id", "int"},
                                 {"long", "text"},
                                 {"shape", "blob"},
                                 {"tags", "varchar(20)"},
                                 {.name = "added", .type = "int", .instant = true, .instant_default = "7"}},
                     .primary_key = {"id"},
                     .indexes = {{"long", {"long(3)"}},
                                 {"shape", {"shape"}, false, IndexDef::SPATIAL},
                                 {"tags", {"tags"}, false, IndexDef::MULTI_VALUED},
                                 {"added", {"added"}}}};
  // The row is given no value for `added`, so reading it has to supply the default, 7.
  const TestTable table("t", def, {{"1", "old" + tail, point(1), "a"}});
  for (const char* index : {"long", "shape", "tags", "added"}) {
    // Each pass has a writer of its own, whose update stays uncommitted. The index then has
    // entries for both versions, and the scan must deliver the old row once.
    Client writer;
    ASSERT_EQ(writer.update(table, {"1"}, {"1", "new" + tail, point(2), "b", "8"}), DB_SUCCESS);
    EXPECT_EQ(Cursor(table, index).select({1, 3, 4}).read_parallel(2), Rows{"old" + tail + "|a|7"}) << index;
  }

  TableDef intrinsic = keyed_table();
  intrinsic.intrinsic = true;
  const TestTable scratch("scratch", intrinsic, keyed_rows(30));
  EXPECT_EQ(Cursor(scratch, "by_k").read_parallel(2), sorted(text_of(keyed_rows(30))));
}

TEST_F(Reader, ReadsAroundVirtualColumnsAndRefusesThem) {
  const TestTable table(
      "t",
      {.columns = {{"a", "int"}, {.name = "v", .type = "bigint", .generated_from = "a"}, {"b", "text"}},
       .indexes = {{"by_v", {"v"}}}},
      {{"1", "one"}, {"2", "two"}});
  // `v` takes up a field index but is not stored, so `b` is field 2 for the caller and has a lower
  // number among the stored columns.
  EXPECT_EQ(Cursor(table, nullptr).select({0, 2}).read_parallel(2), (Rows{"1|one", "2|two"}));
  EXPECT_EQ(Cursor(table, nullptr).select({1}).read_parallel(2), Rows{"failed"});
  // An index on a virtual column is refused even if just the stored column `a` is asked for.
  EXPECT_EQ(Cursor(table, "by_v").select({0}).read_parallel(2), Rows{"failed"});

  const dict_index_t* clustered = table.stored()->first_index();
  const dict_index_t* by_v = table.index("by_v");
  mtr_t mtr;
  mem_heap_t heap;
  const auto record = [&](const dict_index_t* index, uint32_t n) {
    return page_get_nth_rec(buf_page_get_gen(index, index->page, RW_S_LATCH, Page_fetch::NORMAL, &mtr), n);
  };
  // The first entry of `by_v` belongs to the first row and not to the second. The call succeeds in
  // both cases, and the answer is in `is_equal`.
  for (const uint32_t n : {0, 1}) {
    bool is_equal = false;
    EXPECT_EQ(row_sel_sec_rec_is_for_clust_rec(record(by_v, 0), by_v, record(clustered, n), clustered, &heap,
                                               &is_equal),
              DB_SUCCESS);
    EXPECT_EQ(is_equal, n == 0);
  }
}

TEST_F(Reader, OneThreadSendsFullBatchesInOrderFromTheCaller) {
  const TestTable table("t", keyed_table(0), keyed_rows(10'000));
  Cursor cursor(table, nullptr);
  cursor.select({0, 2});
  std::vector<size_t> sizes;
  Rows rows;
  const auto caller = std::this_thread::get_id();
  EXPECT_TRUE(cursor.for_each_batch(1, [&](uintptr_t ctx, size_t thread) {
    EXPECT_EQ(thread, 0);
    // A read with one thread must run in the calling thread, without a worker.
    EXPECT_EQ(std::this_thread::get_id(), caller);
    sizes.push_back(pread_n_tuples(ctx));
    long long value = 0;
    // Rows count from 0, so the batch size is itself the first row number that is out of range.
    // True means that no value was read.
    EXPECT_TRUE(pread_field_int(ctx, 0, sizes.back(), &value)) << "past the last row";
    EXPECT_TRUE(pread_field_int(ctx, 1, 1, &value)) << "not in the read set";
    EXPECT_TRUE(pread_field_int(ctx, 3, 1, &value)) << "past the last field";
    std::ranges::copy(cursor.rows_of_batch(ctx), std::back_inserter(rows));
    return false;
  }));
  // 10,000 rows make two full batches of 4096 and a rest of 1808.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  // The rows are compared unsorted, since a single thread has to keep index order.
  EXPECT_EQ(rows, Cursor(table, "PRIMARY").select({0, 2}).read());
  // Rows without any column are still counted and delivered.
  EXPECT_EQ(cursor.select({}).read_parallel(3).size(), 10'000);
}

TEST_F(Reader, AReadThatIsCutShortFailsAndLetsGoOfEverything) {
  const TestTable big("big", keyed_table(10), keyed_rows(20'000));
  const TestTable small("small", keyed_table(), keyed_rows(10));
  for (const size_t threads : {1, 4}) {
    // The big table fills several batches, so it is stopped in mid-scan. The small one has a
    // single partial batch, which is sent when the records have run out.
    for (const TestTable* table : {&big, &small}) {
      const Cursor cursor(*table, nullptr);
      // Returning true asks the read to stop, and an exception from the callback must become a
      // plain failure as well and not reach the caller.
      EXPECT_FALSE(cursor.for_each_batch(threads, [](uintptr_t, size_t) { return true; }));
      EXPECT_FALSE(cursor.for_each_batch(threads, [](uintptr_t, size_t) -> bool { throw std::bad_alloc(); }));
      // No latch on the tree may be left behind by a read that was cut short.
      EXPECT_EQ(table->stored()->first_index()->lock.state, 0);
    }
    const Cursor killed(big, nullptr);
    // Opening the cursor made its session the current one, so this is the session that the read
    // runs in.
    THD* session = current_thd();
    // The workers call back at the same time, so the sum has to be atomic.
    std::atomic<size_t> rows = 0;
    EXPECT_FALSE(killed.for_each_batch(threads, [&](uintptr_t ctx, size_t) {
      session->awake();
      rows += pread_n_tuples(ctx);
      return false;
    }));
    EXPECT_LT(rows, 20'000);
  }
  EXPECT_EQ(Cursor(big, nullptr).read_parallel(4).size(), 20'000);
}

TEST_F(Reader, TakesWhatIsLeftOfTheThreadBudget) {
  const TestTable table("t", keyed_table(), keyed_rows(100));
  const Cursor cursor(table, nullptr);
  const auto statistics = [&](size_t taken) {
    // Reserves part of the budget first, so that the read, which asks for as many threads as there
    // can be, gets just the rest.
    EXPECT_EQ(ParallelIndexReader::available_threads(taken), taken);
    EXPECT_TRUE(cursor.for_each_batch(SIZE_MAX, [](uintptr_t, size_t) { return false; }));
    ParallelIndexReader::release_threads(taken);
    std::string output = testing::internal::GetCapturedStdout();
    // Fetching the output ends the capture, and the fixture's destructor needs one that is still
    // running.
    testing::internal::CaptureStdout();
    return output;
  };
  const std::string six = statistics(250);
  // Of 256 threads 250 are taken, so six workers print one line each. With one thread or none
  // left, the read still succeeds but prints nothing.
  EXPECT_EQ(std::ranges::count(six, '\n'), 6);
  EXPECT_TRUE(six.starts_with("thread(0) read tuples: ")) << six;
  EXPECT_EQ(statistics(255), "");
  EXPECT_EQ(statistics(256), "");
}

TEST_F(Reader, CutsALevelIntoAboutTwoRangesAThread) {
  // 10,000 rows at 100 to a page make 100 leaves under the root.
  const TestTable table("t", {.columns = {{"id", "int"}}, .primary_key = {"id"}, .fan_out = 100}, [] {
    std::vector<Row> rows(10'000);
    for (size_t id = 0; id < rows.size(); ++id) rows[id] = {std::to_string(id)};
    return rows;
  }());
  const auto first_leaves = [&](size_t threads) {
    std::vector<int> leaves;
    for (const Range& range : partition_range(table.stored()->first_index(), {}, 0, threads)) {
      // The ids run without gaps, so the first id of a range divided by 100 is the number of its
      // leaf. The first range has a start key too, although the scan is unbounded.
      leaves.push_back(read_as<int32_t>(range.start->tuple->fields[0].data) / 100);
    }
    return leaves;
  };
  // Four threads ask for about 8 ranges, and 100 / 8 rounds down to 12 leaves in each. The starts
  // go from 0 to 96 in steps of 12, and the last leaf begins a range of its own, which makes ten.
  EXPECT_EQ(first_leaves(4), (std::vector{0, 12, 24, 36, 48, 60, 72, 84, 96, 99}));
  EXPECT_EQ(first_leaves(0), (std::vector{0, 99}));
}

}  // namespace
}  // namespace cshim::test
