/*
 * Checks the storage engine from its pages up to its sessions: trees and snapshots, concurrent
 * writers, row and table locks, cursors, latches and handler reads. Most tests drive it through
 * Client objects, each a session with its own transaction, and compare what they read with a plain
 * model of the rows kept beside the table. Where threads take part, the test relies on something
 * that holds in every committed state, such as an even row count or a fixed sum. Some tests go
 * below the sessions and work with pages, mini-transactions and record images directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "host/include/btree.h"
#include "host/include/handler.h"
#include "host/include/row.h"
#include "host/include/table.h"
#include "host/include/trx.h"
#include "host/testing/kit.h"

namespace host::test {
namespace {

using std::to_string;

// Key 0 is the primary key, 1 is `by_n` and 2 is `by_s`; the handler tests open them by these
// numbers. `by_n` runs downwards and `by_s` holds just a prefix of `s`, so neither returns rows in
// the order of their ids. The small fan-out makes trees of several levels from few rows.
const TableDef KEYED{.columns = {{"id", "int"}, {"n", "bigint", true}, {"s", "text", true}},
                     .primary_key = {"id"},
                     .indexes = {{"by_n", {"n DESC"}}, {"by_s", {"s(2)", "n"}}},
                     .fan_out = 5};

// The division makes neighbouring ids share `n`: 4 to 7 all have 1, so `by_n` holds ties.
Row numbered(int id) { return {to_string(id), to_string(id / 4), "s" + to_string(id)}; }

/// Ids 0, 2, 4 and so on.
std::vector<Row> even_rows(int count) {
  std::vector<Row> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) rows.push_back(numbered(2 * i));
  return rows;
}

// Orders rows by their text, so "10" comes before "2". That is no key's order, so both sides of a
// comparison must go through it. The argument is a copy, and the caller's rows keep their order.
std::vector<Row> sorted(std::vector<Row> rows) {
  std::ranges::sort(rows);
  return rows;
}

// The shared latch belongs to `mtr`, and the page may be read until that commits.
const page_t* latch_page(const dict_index_t* index, page_no_t number, mtr_t* mtr) {
  return buf_page_get_gen(index, number, RW_S_LATCH, Page_fetch::NORMAL, mtr);
}

/// Checks that the node pointers of each level name the next level's pages in the order of their links, and
/// that a search finds every record. Returns the number of levels.
size_t check_tree(const dict_index_t* index) {
  mtr_t mtr;
  mem_heap_t heap;
  size_t height = 0;
  // Goes down from the root one level at a time. `below` collects the child pages named on the
  // current level and becomes the next one; leaves add nothing to it, so the loop ends after them.
  for (std::vector<page_no_t> level{index->page}, below; !level.empty();
       level = std::exchange(below, {}), ++height) {
    for (size_t i = 0; i < level.size(); ++i) {
      const page_t* page = latch_page(index, level[i], &mtr);
      // Links are checked against the order in which the parents name the pages, and the first and
      // last page of a level must have no neighbour there.
      EXPECT_EQ(page->prev, i == 0 ? FIL_NULL : level[i - 1]);
      EXPECT_EQ(page->next, i + 1 == level.size() ? FIL_NULL : level[i + 1]);
      // Only the root may be empty, as it is in a table without rows.
      EXPECT_TRUE(page->n_recs <= index->fan_out && (page->n_recs > 0 || height == 0));
      size_t n_deleted = 0;
      for (const rec_t* rec = page_get_nth_rec(page, 0); !page_rec_is_supremum(rec);
           rec = page_rec_get_next_const(rec)) {
        n_deleted += rec_get_deleted_flag(rec);
        if (page_is_leaf(page)) {
          btr_cur_t found;
          // Builds the search entry from the record itself, so the search must end on that very
          // record, not on one that merely compares equal.
          btr_cur_search_to_nth_level_with_no_latch(index, 0, row_rec_to_index_entry_low(rec, index, &heap),
                                                    PAGE_CUR_LE, &found);
          EXPECT_TRUE(found.exact && found.page_cur.rec == rec);
        } else {
          below.push_back(btr_node_ptr_get_child_page_no(rec, index));
        }
      }
      // Records marked as deleted are still in the page's list, and the page's own count of them
      // must agree.
      EXPECT_EQ(page->n_deleted, n_deleted);
      // Releases this page before the next is latched, so a single page is held at a time.
      mtr.commit();
    }
  }
  return height;
}

// The model is a map from id to row. `committed` holds what other sessions may see, and `own` adds
// the open transaction's writes to it. Each step makes one random change to the table and the same
// one to `own`, including the changes that must fail.
TEST(Storage, EverySnapshotKeepsItsRowsThroughRandomWritesInEveryIndex) {
  for (const uint32_t fan_out : {2, 5, 0}) {
    SCOPED_TRACE(testing::Message() << "fan-out and seed " << fan_out);
    std::mt19937 random(fan_out);
    TableDef def = KEYED;
    def.fan_out = fan_out;
    std::vector<Row> loaded = even_rows(100);
    std::map<int, Row> committed;
    for (const Row& row : loaded) committed[std::stoi(*row[0])] = row;
    std::ranges::shuffle(loaded, random);
    const TestTable table("t", def, loaded);
    // Three levels are the fewest that can hold these rows: 100 records fill 20 leaves, those need
    // 4 pages above them, and these a root.
    if (fan_out == 5) EXPECT_EQ(check_tree(table.index("PRIMARY")), 3);

    // The model is in id order, as is the primary key, so that read is compared as it stands. The
    // other keys return the same rows in another order, so both sides are sorted.
    const auto expect_rows = [&](Client& reader, const std::map<int, Row>& model) {
      std::vector<Row> rows;
      rows.reserve(model.size());
      for (const auto& entry : model) rows.push_back(entry.second);
      EXPECT_TRUE(reader.read(table) == rows);
      for (const char* key : {"by_n", "by_s"})
        EXPECT_TRUE(sorted(reader.read(table, key)) == sorted(rows)) << key;
    };
    // Each reader is kept with the rows that were committed when it took its snapshot.
    std::map<std::unique_ptr<Client>, std::map<int, Row>> snapshots;
    for (int round = 0; round < 12; ++round) {
      Client writer;
      std::map<int, Row> own = committed;
      for (int step = 0; step < 80; ++step) {
        // Three times in four the id stays as it is. Otherwise the row is written under a drawn
        // id, which may already be taken.
        const int id = random() % 300, new_id = random() % 4 == 0 ? random() % 300 : id;
        // Long texts split pages by size, and the longest are stored off the page.
        const size_t length = random() % 8 == 0 ? random() % 12000 : random() % 20;
        Row row{to_string(new_id), to_string(random() % 30), std::string(length, 'a' + random() % 5)};
        // Clears `n` or `s`, the two columns that may be NULL.
        if (random() % 5 == 0) row[1 + random() % 2].reset();
        const bool taken = own.contains(new_id);
        if (!own.contains(id)) {
          EXPECT_EQ(writer.remove(table, {to_string(id)}), DB_RECORD_NOT_FOUND);
          ASSERT_EQ(writer.insert(table, row), taken ? DB_DUPLICATE_KEY : DB_SUCCESS);
          // emplace leaves an existing entry alone, so the model stays right when the insert was
          // refused as a duplicate.
          own.emplace(new_id, row);
        } else if (random() % 3 == 0) {
          ASSERT_EQ(writer.remove(table, {to_string(id)}), DB_SUCCESS);
          own.erase(id);
        } else if (taken && new_id != id) {
          // The refused update must leave both rows as they were, so `own` does not change.
          ASSERT_EQ(writer.update(table, {to_string(id)}, row), DB_DUPLICATE_KEY);
        } else {
          ASSERT_EQ(writer.update(table, {to_string(id)}, row), DB_SUCCESS);
          // Erasing first covers both cases: the row keeps its id and is put back, or it moves and
          // the old id is gone.
          own.erase(id);
          own[new_id] = row;
        }
      }
      // The snapshot is taken while the writer's 80 changes are in the table but not committed, so
      // it must show `committed` and none of them.
      snapshots.emplace(std::make_unique<Client>(), committed).first->first->snapshot();
      expect_rows(writer, own);
      Client dirty(ISO_READ_UNCOMMITTED);
      expect_rows(dirty, own);
      // Rounds 0, 3, 6 and 9 end without a commit. The next round starts from an unchanged
      // `committed`, so the writer's changes must be undone when it goes out of scope.
      if (round % 3 != 0) {
        writer.commit();
        committed = own;
      }
    }
    // The older snapshots have been passed over by up to eleven later rounds, and must still be
    // able to find their row versions through each key.
    for (const auto& [reader, model] : snapshots) expect_rows(*reader, model);
    for (const auto& index : table.stored()->indexes) check_tree(index.get());
  }
  // The readers and writers of all rounds are gone by now, so no snapshot may be left registered.
  EXPECT_EQ(trx_sys->mvcc->size(), 0);
}

TEST(Storage, ReadersSeeWholeTransactionsWhileWritersSplitPages) {
  const TestTable table("t", KEYED, even_rows(40));
  // Each transaction moves a row to a new key and adds two, or does so and rolls back.
  const auto write = [&](int first) {
    // The writers start from rows 0 and 2 and make ids that do not meet: in step 0 one uses 1000
    // to 1002, the other 1003 to 1005, and step 1 goes on from 1006. So no write should fail on a
    // duplicate or wait for the other's row.
    Client writer;
    for (int i = 0, id = 2 * first; i < 60; ++i) {
      const int fresh = 1000 + 6 * i + 3 * first;
      EXPECT_EQ(writer.update(table, {to_string(id)}, numbered(fresh)), DB_SUCCESS);
      for (const int added : {fresh + 1, fresh + 2})
        EXPECT_EQ(writer.insert(table, numbered(added)), DB_SUCCESS);
      if (i % 4 == 0) {
        // After a rollback the row is back under its old key, so `id` stays and the next step
        // moves it from there.
        writer.rollback();
      } else {
        writer.commit();
        id = fresh;
      }
    }
  };
  std::atomic<bool> writing = true;
  const auto read = [&] {
    // Each pass ends with a commit, so the next one takes a new snapshot. Within a pass all three
    // reads must agree.
    for (Client reader; writing; reader.commit()) {
      const std::vector<Row> rows = sorted(reader.read(table));
      // The table starts with 40 rows and each commit adds two, so an odd count would mean that
      // part of a transaction was seen.
      EXPECT_EQ(rows.size() % 2, 0);
      for (const char* key : {"by_n", "by_s"}) EXPECT_TRUE(sorted(reader.read(table, key)) == rows) << key;
    }
  };
  const std::jthread readers[] = {std::jthread(read), std::jthread(read)};
  {
    // The threads join at the end of this block, so the readers are told to stop only once both
    // writers are done.
    const std::jthread writers[] = {std::jthread(write, 0), std::jthread(write, 1)};
  }
  writing = false;
  // Of 60 steps, the 15 with i % 4 == 0 roll back. The other 45 add two rows each for both
  // writers: 40 + 180 = 220.
  EXPECT_EQ(Client().read(table).size(), 40 + 2 * 45 * 2);
}

TEST(Storage, WritersThatMoveValueWaitForEachOthersRowsAndReadersAlwaysSeeTheSameSum) {
  // One side of each transfer is among the first HOT rows, so the writers often meet on the same
  // row.
  constexpr int ROWS = 40, BALANCE = 100, HOT = 6;
  const TestTable table("t", {.columns = {{"id", "int"}, {"owner", "int"}, {"balance", "bigint"}},
                              .primary_key = {"id"},
                              .indexes = {{"by_owner", {"owner"}}},
                              .fan_out = 5});
  // What the committed rows hold. A writer learns a row's balance here once it holds the row's lock, by
  // deleting it, and writes it back, inserting the row again, before its commit.
  std::mutex committed_mutex;
  std::map<int, int> committed;
  {
    Client loader;
    for (int id = 0; id < ROWS; ++id) {
      ASSERT_EQ(loader.insert(table, {to_string(id), to_string(id % 7), to_string(BALANCE)}), DB_SUCCESS);
      committed[id] = BALANCE;
    }
    loader.commit();
  }
  // The seed differs on each run, so the last comparison prints it to let a failure be repeated.
  const unsigned seed = std::random_device()();
  const auto write = [&](unsigned writer_seed) {
    std::mt19937 random(writer_seed);
    Client writer(ISO_REPEATABLE_READ, 600);
    for (int i = 0; i < 150; ++i) {
      // Rows are locked in the order of their keys, so no two writers wait for each other.
      const int from = random() % HOT, to = from + 1 + random() % (ROWS - from - 1);
      std::map<int, int> balances;
      // `from` is below `to`, so this is also the order of the keys. The delete waits for the
      // row's lock before the mutex is taken; waiting with the mutex held would keep the lock's
      // owner from reaching its commit.
      for (const int id : {from, to}) {
        ASSERT_EQ(writer.remove(table, {to_string(id)}), DB_SUCCESS);
        const std::lock_guard lock(committed_mutex);
        balances[id] = committed.at(id);
      }
      const int amount = static_cast<int>(random() % 50);
      balances[from] -= amount;
      balances[to] += amount;
      for (const auto& [id, balance] : balances) {
        const Row row{to_string(id), to_string(random() % 7), to_string(balance)};
        ASSERT_EQ(writer.insert(table, row), DB_SUCCESS);
      }
      // After a rollback `committed` still holds the old balances, which is what the table must
      // hold again.
      if (i % 5 == 0) {
        writer.rollback();
        continue;
      }
      {
        // The map is updated before the commit, while the row locks are held. Were it done after,
        // another writer could lock a row and still find its old balance here.
        const std::lock_guard lock(committed_mutex);
        for (const auto& [id, balance] : balances) committed[id] = balance;
      }
      writer.commit();
    }
  };
  std::atomic<bool> writing = true;
  std::atomic<int> reads = 0;
  const auto read = [&] {
    Client reader;
    // Reads at least once, even if the writers finish before this thread starts.
    do {
      const std::vector<Row> rows = reader.read(table);
      int64_t sum = 0;
      for (const Row& row : rows) sum += std::stoi(*row[2]);
      EXPECT_EQ(rows.size(), ROWS);
      // A transfer takes from one row what it adds to the other, so each snapshot must sum to 40 *
      // 100 = 4000.
      EXPECT_EQ(sum, ROWS * BALANCE);
      EXPECT_EQ(sorted(reader.read(table, "by_owner")), sorted(rows));
      reader.commit();
      ++reads;
    } while (writing);
  };
  {
    const std::jthread readers[] = {std::jthread(read), std::jthread(read)};
    std::jthread writers[] = {std::jthread(write, seed), std::jthread(write, seed + 1),
                              std::jthread(write, seed + 2)};
    // The writers are joined here, not by their destructors, so that the readers run alongside
    // them to the end. The flag must then be cleared before the block ends, or joining the readers
    // would not return.
    for (std::jthread& writer : writers) writer.join();
    writing = false;
  }
  std::vector<Row> expected;
  expected.reserve(committed.size());
  for (const auto& [id, balance] : committed)
    expected.push_back({to_string(id), std::nullopt, to_string(balance)});
  std::vector<Row> rows = Client().read(table);
  // Owners are drawn at random and not recorded, so they are blanked on both sides.
  for (Row& row : rows) row[1].reset();
  EXPECT_EQ(rows, expected) << "seed " << seed;
  EXPECT_GT(reads, 0);
}

// The table has no primary key, so its rows are addressed by their number: 1 is "b" and 4 is "Ä".
TEST(Storage, AUniqueKeyGoesByItsCollationAndWaitsForNoOtherWriter) {
  const TestTable table("t", {.columns = {{"s", "varchar(9)", true}}, .indexes = {{"by_s", {"s"}, true}}},
                        {{"b"}, {std::nullopt}, {std::nullopt}, {"Ä"}});
  Client first, second;
  // "a" and "Ä" are equal in the column's collation, while the two NULLs above do not clash with
  // each other.
  EXPECT_EQ(first.insert(table, {"a"}), DB_DUPLICATE_KEY);
  // "B" equals the row's own old value, which must not count as a duplicate.
  EXPECT_EQ(first.update(table, {"1"}, {"B"}), DB_SUCCESS);
  EXPECT_EQ(first.remove(table, {"4"}), DB_SUCCESS);
  EXPECT_EQ(second.remove(table, {"1"}), DB_LOCK_WAIT_TIMEOUT);
  // The delete of "Ä" could still be rolled back, so it is not yet known whether "a" is a
  // duplicate. Once `first` commits, the same insert succeeds.
  EXPECT_EQ(second.insert(table, {"a"}), DB_LOCK_WAIT_TIMEOUT);
  first.commit();
  EXPECT_EQ(second.insert(table, {"a"}), DB_SUCCESS);
  EXPECT_EQ(second.read(table, "by_s"), (std::vector<Row>{{std::nullopt}, {std::nullopt}, {"a"}, {"B"}}));
}

TEST(Storage, VirtualAddedSpatialAndListColumnsReadBackThroughTheirIndexes) {
  // The bytes of two doubles, x first, as the value of the blob column.
  const auto point = [](double x, double y) {
    const double both[] = {x, y};
    return std::string(reinterpret_cast<const char*>(both), sizeof both);
  };
  // Written rows leave out `label`, which is made from `id`. The loaded row also lacks `added`, so
  // it must read as the default "old".
  const TestTable table(
      "t",
      {.columns = {{"id", "int"},
                   {.name = "label", .type = "varchar(2)", .generated_from = "id"},
                   {"shape", "blob"},
                   {"tags", "varchar(20)"},
                   {.name = "added", .type = "char(20)", .instant = true, .instant_default = "old"}},
       .primary_key = {"id"},
       .indexes = {{"by_label", {"label"}},
                   {"by_shape", {"shape"}, false, IndexDef::SPATIAL},
                   {"by_tag", {"tags"}, false, IndexDef::MULTI_VALUED},
                   {"by_added", {"added"}}}},
      {{"9", point(1, 2), "b,a,B"}});
  Client before, writer;
  before.snapshot();
  // The label made from 100 has three characters and the column takes two, so the row is refused.
  EXPECT_THROW(writer.insert(table, {"100", point(0, 0), "c", "new"}), BadInput);
  ASSERT_EQ(writer.insert(table, {"10", point(0, 0), "c", "new"}), DB_SUCCESS);
  const Row nine{"9", "9", point(1, 2), "b,a,B", "old"}, ten{"10", "10", point(0, 0), "c", "new"};
  // Labels compare as text, so "10" comes before "9".
  EXPECT_EQ(writer.read(table, "by_label"), (std::vector{ten, nine}));
  EXPECT_EQ(writer.read(table, "by_added"), (std::vector{ten, nine}));
  // A row has one entry for each distinct tag. "b,a,B" gives two, as "b" and "B" are equal in the
  // collation, so row nine comes back twice, ahead of the "c" of row ten.
  EXPECT_EQ(writer.read(table, "by_tag"), (std::vector{nine, nine, ten}));
  ASSERT_EQ(writer.update(table, {"9"}, {"9", point(1, 2) + point(5, 5), "a", "changed"}), DB_SUCCESS);
  // The writer has since changed the shape, the tags and `added`. The older snapshot must still
  // reach the old row through the old entries, once by shape and twice by tag.
  EXPECT_EQ(before.read(table, "by_shape"), std::vector(1, nine));
  EXPECT_EQ(before.read(table, "by_tag"), (std::vector{nine, nine}));
}

// Converts all records of a page into row images with one call, then reads each image back on its
// own. The texts run from empty to 9000 bytes, and both `n` and `s` are NULL in some rows, so
// neighbouring records differ in layout.
TEST(Storage, ARunOfRecordsIsStoredAsEachWouldBeAlone) {
  std::vector<Row> rows;
  for (const int length : {0, 2, 3, 12, 13, 9000})
    rows.push_back({to_string(length), {}, std::string(length, 'x')});
  rows.push_back({"9001", "7", std::nullopt});
  const TestTable table("t", {KEYED.columns, {"id"}}, rows);
  Client client;
  TABLE* opened = client.open(table);
  const dict_index_t* index = table.index("PRIMARY");
  row_prebuilt_t prebuilt{.mysql_row_len = opened->s->reclength};
  // For each column, the template pairs its position in the index record with its offset and null
  // bit in the row image.
  for (const auto& field : opened->field) {
    prebuilt.mysql_template.push_back(
        {.clust_rec_field_no = index->get_col_pos(table.stored()->col_of_field(field->field_index())),
         .mysql_col_offset = static_cast<uint32_t>(field->offset(opened->record[0])),
         .mysql_null_bit_mask = field->null_bit});
  }
  mtr_t mtr;
  // Filled with ones, so a null bit or byte that the conversion forgets to write shows up as a
  // wrong row.
  std::vector<uchar> images(rows.size() * prebuilt.mysql_row_len, 0xFF);
  // The rows must all fit on the root page, since the run starts at its first record and follows
  // that page alone. Their ids rise, so the records are in the order of `rows`.
  const rec_t* first = page_get_nth_rec(latch_page(index, index->page, &mtr), 0);
  ASSERT_TRUE(row_sel_store_mysql_recs_with_template(images.data(), &prebuilt, first, rows.size(), index,
                                                     &prebuilt.heap));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The fields read from record[0], so each image is copied there before current_row looks at
    // it.
    std::memcpy(opened->record[0], &images[i * prebuilt.mysql_row_len], prebuilt.mysql_row_len);
    EXPECT_TRUE(current_row(opened) == rows[i]) << i;
  }
}

TEST(PersistentCursor, FindsItsRecordAfterSplitsAndItsPlaceOnceTheRecordIsGone) {
  const TestTable table("t", KEYED, even_rows(3));
  const dict_index_t* index = table.index("PRIMARY");
  // `passing` is rolled back later, which takes record 3 away again, while the rows of `lasting`
  // stay.
  Client passing, lasting;
  ASSERT_EQ(passing.insert(table, numbered(3)), DB_SUCCESS);
  const int32_t three = 3;
  dfield_t value;
  // The field is set from the address of `three`, so that variable is kept for as long as the key
  // is used.
  value.set(&three, sizeof three);
  const dtuple_t key{&value, 1, 1};
  mtr_t mtr;
  btr_pcur_t cursor;
  cursor.open_on_user_rec(index, &key, PAGE_CUR_GE, BTR_SEARCH_LEAF, &mtr);
  // The position must be stored before the commit, while the latch still keeps the record in
  // place.
  cursor.store_position(&mtr);
  mtr.commit();
  const auto id = [&] { return read_as<int32_t>(rec_get_value(cursor.get_rec(), index, 0).data); };

  // Forty smaller keys at a fan-out of 5 split the pages around the stored record, so its old page
  // and address can no longer be counted on.
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(lasting.insert(table, numbered(-i)), DB_SUCCESS);
  EXPECT_TRUE(cursor.restore_position(BTR_SEARCH_LEAF, &mtr));
  EXPECT_EQ(id(), 3);
  // Releases the latch on the page of record 3, which the rollback on this same thread has to
  // change.
  mtr.commit();

  passing.rollback();
  // False means that the record itself is gone. The cursor then stands just before the gap, so one
  // step forward reaches 4, the next id after 3.
  EXPECT_FALSE(cursor.restore_position(BTR_SEARCH_LEAF, &mtr));
  ASSERT_TRUE(cursor.move_to_next_user_rec(&mtr));
  EXPECT_EQ(id(), 4);
  mtr.commit();
}

// The test holds the tree's latch in shared mode, as a scan would, and tries an update, a split
// and a read against it.
TEST(Latch, OnlyASplitWaitsForTheTreeAndReadersPassIt) {
  const TestTable table("t", {KEYED.columns, {"id"}, {}, 5}, even_rows(10));
  rw_lock_t* tree = &table.index("PRIMARY")->lock;
  Client updater, splitter;
  // Declared after the clients and outside the block: the future waits for its thread when
  // destroyed, which must come before `splitter` ends and not while the latch is held.
  std::future<dberr_t> split;
  {
    const SharedLatch scanning(tree);
    // The new row is no longer than the old one and keeps its key, so it needs no split and must
    // not wait.
    EXPECT_EQ(updater.update(table, {"0"}, {"0", "1", "x"}), DB_SUCCESS);
    // With ten rows at a fan-out of 5 the leaves are full, so adding id 1 has to split one. It
    // runs on a thread of its own because it must block until the latch is released.
    split = std::async(std::launch::async, [&] { return splitter.insert(table, numbered(1)); });
    while (!rw_lock_get_waiters(tree)) std::this_thread::yield();
    // Even a read of uncommitted rows finds ten: the waiting insert has not added its row yet, and
    // its wait does not hold up the reader.
    EXPECT_EQ(Client(ISO_READ_UNCOMMITTED).read(table).size(), 10);
  }
  EXPECT_EQ(split.get(), DB_SUCCESS);
}

// Ranges are described by rank, the position of `n` in the descending key: -n for a number and 1
// for NULL. Ranks thus rise in index order, and the expected rows of any range can be picked from
// `rows` by comparing integers.
TEST(Handler, ReadsEveryRangeOfADescendingKeyInBothDirections) {
  std::vector<Row> rows = even_rows(30);
  rows.back()[1].reset();
  const TestTable table("t", KEYED, rows);
  // In index order: `n` falling, NULL last, ties by id.
  const auto rank = [](const Row& row) { return row[1] ? -std::stoi(*row[1]) : 1; };
  // `rows` is in id order before the sort, and a stable sort keeps that order within equal ranks.
  std::ranges::stable_sort(rows, {}, rank);
  Client client;
  TABLE* opened = client.open(table);
  handler& file = *opened->file;
  const KEY& key = opened->key_info[1];
  const uint32_t length = key.key_part[0].store_length;
  ASSERT_EQ(file.ha_index_init(1, true), 0);
  // Ranges here run to 30 rows, well past the 4 given here, so the reads have to go on beyond one
  // buffer.
  set_record_buffer(opened, 4);

  const auto image = [&](int wanted_rank) {
    // Builds the search key for a rank by writing the value into record[0] and copying it out in
    // key format. Rank -7 stores 7, and rank 1 stores NULL. This overwrites the current row, so
    // keys are made before a read starts.
    std::vector<uchar> bytes(length);
    opened->field[1]->store(int64_t{-wanted_rank});
    wanted_rank == 1 ? opened->field[1]->set_null() : opened->field[1]->set_notnull();
    key_copy(bytes.data(), opened->record[0], &key, length);
    return bytes;
  };
  const auto drain = [&](int error, auto next) {
    std::vector<Row> read;
    for (; error == 0; error = next()) read.push_back(current_row(opened));
    // A read may end because the rows ran out or because none matched; other codes are real
    // failures.
    EXPECT_TRUE(error == HA_ERR_END_OF_FILE || error == HA_ERR_KEY_NOT_FOUND) << error;
    return read;
  };
  // Both ends are included, and `first` above `last` gives no rows.
  const auto between = [&](int first, int last) {
    std::vector<Row> kept = rows;
    std::erase_if(kept, [&](const Row& row) { return rank(row) < first || rank(row) > last; });
    return kept;
  };
  uchar* buf = opened->record[0];
  // Ranks -16 and -15 stand for 16 and 15, which no row holds, so keys before the first entry are
  // tried as well.
  for (int low = -16; low <= 1; ++low) {
    SCOPED_TRACE(low);
    const std::vector<uchar> from = image(low);
    EXPECT_EQ(drain(file.ha_index_read_map(buf, from.data(), 1, HA_READ_KEY_EXACT),
                    [&] { return file.ha_index_next_same(buf, from.data(), length); }),
              between(low, low));
    for (const bool open : {false, true}) {
      std::vector<Row> backwards =
          drain(file.ha_index_read_map(buf, from.data(), 1,
                                       open ? HA_READ_BEFORE_KEY : HA_READ_PREFIX_LAST_OR_PREV),
                [&] {
                  // The row just read must compare as lying before the key or, if the key itself
                  // is included, as equal to it.
                  EXPECT_EQ(key_cmp(key.key_part.data(), from.data(), length),
                            rank(current_row(opened)) < low ? -1 : 0);
                  return file.ha_index_prev(buf);
                });
      std::ranges::reverse(backwards);
      // -99 is below every rank, so this takes all rows up to the key. `open` counts as 1 and
      // leaves out the key's own rank.
      EXPECT_EQ(backwards, between(-99, low - open));
      // Starting one below `low` also tries a range whose end lies before its start, which must be
      // empty.
      for (int high = low - 1; high <= 1; ++high) {
        const std::vector<uchar> to = image(high);
        const key_range start{from.data(), length, 1, open ? HA_READ_AFTER_KEY : HA_READ_KEY_OR_NEXT};
        const key_range end{to.data(), length, 1, open ? HA_READ_BEFORE_KEY : HA_READ_KEY_OR_PREV};
        EXPECT_EQ(drain(file.ha_read_range_first(&start, &end, false, true),
                        [&] { return file.ha_read_range_next(); }),
                  between(low + open, high - open));
      }
    }
  }
  // NULL comes last in the descending key, so the last entry is the row whose `n` was cleared
  // above.
  ASSERT_EQ(file.ha_index_last(buf), 0);
  EXPECT_EQ(current_row(opened), rows.back());
}

// `by_s` holds two characters of `s`, so it cannot answer for the whole column, even when a
// key-only read is asked for.
TEST(Handler, AKeyOnlyReadNeverGivesAPrefixForAValueAndFailuresAreNotTheEnd) {
  const TestTable table("t", KEYED, {{"1", "2", "whole"}});
  Client client;
  TABLE* opened = client.open(table);
  handler& file = *opened->file;
  opened->set_keyread(true);
  ASSERT_EQ(file.ha_index_init(2, true), 0);
  ASSERT_EQ(file.ha_read_range_first(nullptr, nullptr, false, true), 0);
  // The full text must be fetched from the row itself; the index entry alone would give "wh".
  EXPECT_EQ(current_row(opened), (Row{"1", "2", "whole"}));

  client.thd()->awake();
  // A killed session must report the interruption, since an end-of-file code would pass for a
  // complete, empty result.
  EXPECT_EQ(file.ha_read_range_first(nullptr, nullptr, false, true), HA_ERR_QUERY_INTERRUPTED);
  table.index("by_s")->corrupted = true;
  EXPECT_EQ(file.ha_index_init(2, true), HA_ERR_INDEX_CORRUPT);
}

// Runs the same scene for metadata locks and table locks. While `holder` has the lock, one client
// gives up at once, one is killed while it waits and one waits until the lock is free.
TEST(Session, ALockWaitEndsWithTheLockATimeOutOrAKill) {
  const TestTable table("t", KEYED);
  for (const auto lock : {&Client::lock_metadata, &Client::lock_table}) {
    Client holder, hasty, victim, patient;
    (holder.*lock)(table);
    // Returns 0 if the lock was granted, or the error number left in the session if the wait
    // failed. The commit passes the lock on.
    const auto wait = [&](Client* client) {
      try {
        (client->*lock)(table);
        client->commit();
        return 0U;
      } catch (const BadInput&) {
        return client->thd()->get_stmt_da()->mysql_errno();
      }
    };
    auto killed = std::async(std::launch::async, wait, &victim);
    auto granted = std::async(std::launch::async, wait, &patient);
    // With a limit of zero seconds, the wait fails without blocking this thread.
    hasty.thd()->variables.lock_wait_timeout = 0;
    EXPECT_EQ(wait(&hasty), ER_LOCK_WAIT_TIMEOUT);
    victim.thd()->awake();
    // The result is collected before `holder` commits; otherwise the victim might be granted the
    // lock before the kill reached it.
    EXPECT_EQ(killed.get(), ER_QUERY_INTERRUPTED);
    holder.commit();
    EXPECT_EQ(granted.get(), 0);
  }
}

}  // namespace
}  // namespace host::test
