/*
 * Runs hash joins through whole tasks and compares what comes out with independent answers: a
 * naive double loop, counts worked out by hand, or an exact error text. Most join tests build a
 * node from a Mode, feed it scripted input blocks and collect its output, so one plan can run in
 * memory, spilled or rescaled. Failures are injected through the inputs, the disk, the session, or
 * an expression that calls back into the test. The last tests drive the concurrent hash table
 * directly, where a pin taken for probing must keep the chains readable while inserts go on.
 */
#include "engine/src/plan/hashjoin/hashjoin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

#include "engine/src/async/spawn.h"
#include "engine/src/log.h"
#include "engine/src/plan/hashjoin/hashtable.h"
#include "engine/tests/support/expressions.h"
#include "engine/tests/support/joins.h"
#include "engine/tests/support/spill.h"

namespace engine::test {
namespace {

using enum ColumnType;
using namespace plan::hashjoin;

// `num_batches` and `bucket_limit` become part of the node, but `workers` does not: it takes
// effect only when a caller passes it to `config_with_workers`. Tests that build a node from a
// Mode and call `run` or `execute` without a config therefore ignore it.
struct Mode {
  const char* name;
  int32_t num_batches;
  int64_t bucket_limit;
  uint64_t workers;
};
// One batch with no limit gives the plain path, and three batches divide the rows from the start.
// The third mode also starts with one batch, but its finite limit makes a large inner side split
// while the join runs.
constexpr Mode IN_MEMORY{"in memory", 1, INT64_MAX, 4};
constexpr Mode SPILLED{"spilled", 3, INT64_MAX, 3};
constexpr Mode RESCALED{"rescaled", 1, 100'000, 2};

// Turns a generated case into a plan. Both sides get the same attributes, so a case describes its
// inner and outer columns only once.
HashJoin node_of(const JoinCase& join, const Mode& mode) {
  HashJoin node;
  node.state = {.jointype = static_cast<uint64_t>(join.jointype),
                .join_clauses = join.join_clauses(),
                .other_clauses = join.other_clauses(),
                .target_list = join.target_list(),
                .outerattrs = join.attrs(),
                .innerattrs = join.attrs()};
  // The three lists must stay the same length, since the join refuses a plan in which they differ.
  // Attribute numbers start at 1, and each is read from the list's size before the push: the first
  // key becomes column 1 of both sides, the second column 2.
  for (const ColumnType type : join.shape.keys) {
    node.state.hashclauses.push_back(inner_var(node.state.hashclauses.size() + 1, type));
    node.state.probeclauses.push_back(outer_var(node.state.probeclauses.size() + 1, type));
    node.state.collations.push_back(join.shape.collation);
  }
  node.num_batches = mode.num_batches;
  node.bucket_limit = mode.bucket_limit;
  return node;
}

// The expected rows are computed once and serve every mode, so a difference between modes shows up
// as a failure of the mode that is wrong.
void expect_naive_rows(const JoinCase& join, std::initializer_list<Mode> modes) {
  const Rows expected = naive_join(join);
  for (const Mode& mode : modes) {
    const TaskPtr task = task_of(node_of(join, mode), {source_of(join.outer), source_of(join.inner)});
    const Collected got =
        run(task, {.config = config_with_workers(mode.workers), .params = JoinCase::params()});
    // Workers finish in no fixed order, so the output is sorted before the comparison. Sorting
    // keeps duplicates, which means a row sent twice or lost still fails the test.
    const Rows rows = sorted(got.good_rows());
    EXPECT_TRUE(rows == expected) << join.name << ", " << mode.name << ": " << rows.size() << " rows for "
                                  << expected.size();
    // A consumer should never be handed a block without rows, even where a batch or a flush
    // matches nothing.
    for (const size_t size : got.block_sizes()) EXPECT_NE(size, 0U);
  }
}

/// `blocks` blocks of 4096 rows: one INT8 column, which counts from 0 and starts again at `distinct`.
std::vector<Step> counting(size_t blocks, int64_t distinct = INT64_MAX) {
  std::vector<Step> steps;
  // `next` runs on across blocks, so two blocks hold 0 to 4095 and 4096 to 8191. With `distinct`
  // 5000, the second block reaches 4999 and then goes on from 0.
  for (int64_t next = 0; steps.size() < blocks;) {
    auto values = column::MutableBuffer<int64_t>::uninitialized(4096);
    for (int64_t& value : values) value = next++ % distinct;
    steps.emplace_back(
        DataBlock::from_columns({Column(INT8, column::PrimitiveArray<int64_t>(std::move(values)))}));
  }
  return steps;
}

/// Joins two inputs like those of `counting`.
HashJoin plain_join(const Mode& mode) {
  // The default case supplies one INT8 key; the attributes are then set to match the single column
  // that `counting` produces.
  HashJoin node = node_of({}, mode);
  node.state.outerattrs = node.state.innerattrs = {INT8};
  return node;
}

size_t row_count(const Collected& got) {
  const std::vector<size_t> sizes = got.block_sizes();
  return std::reduce(sizes.begin(), sizes.end());
}

/// The first outer column, once `hook` has let it pass.
struct Hooked final : wire::Implements<Hooked, scalar::OperatorNode> {
  // Not part of `record`, so it exists only on nodes built in this process. It may be called by
  // several workers at once, so whatever it captures must allow that and must outlive the
  // execution.
  std::function<Result<void>(const Column&)> hook;
  static constexpr auto record = wire::record("Hooked", field("input", &Hooked::input));

  ColumnType typ() const override { return INT8; }
  // Row-wise evaluation bypasses the hook; only the vectorized path calls it.
  Result<scalar::RowValue> eval(const ScalarExecState& state) const override {
    return operand(0).eval(state);
  }
  Result<Column> vectorized_eval(const ScalarExecState& state,
                                 const scalar::RowMask& selection) const override {
    Column column = TRY(operand(0).vectorized_eval(state, selection));
    // The operand is evaluated first, so the hook sees the real values. If it returns an error,
    // the evaluation ends here with that error and the column is dropped.
    TRY(hook(column));
    return column;
  }
};

Expr hooked(std::function<Result<void>(const Column&)> hook) {
  auto node = std::make_shared<Hooked>();
  node->input = {outer_var(1, INT8)};
  node->hook = std::move(hook);
  return node;
}

class HashJoinTest : public testing::Test {
 protected:
  HashJoinTest() { log::configure("off"); }
  // By now the locals of the test body are destroyed, tasks and sessions included. A file still in
  // the directory was therefore left behind by a join, and this holds for the failed and cancelled
  // ones too.
  void TearDown() override { EXPECT_EQ(directory_.files(), 0U); }

 private:
  SpillDirectory directory_;
};

TEST_F(HashJoinTest, SmallJoinsGiveTheRowsOfADoubleLoop) {
  for (const JoinCase& join : join_cases(1)) expect_naive_rows(join, {IN_MEMORY, SPILLED});
}

TEST_F(HashJoinTest, LargeJoinsGiveTheRowsOfADoubleLoop) {
  const std::pair<JoinShape, Mode> cases[] = {
      // Bucket 0 is probed while the input lasts.
      {{.outer_rows = 40'000, .inner_rows = 100}, {"two buckets", 2, INT64_MAX, 2}},
      // Several flushes a block.
      {{.outer_rows = 15'000, .inner_rows = 200}, IN_MEMORY},
      // Keys of several words.
      {{.keys = {BINARY}, .collation = JOIN_COLLATION, .inner_rows = 15'000, .distinct = 9000}, RESCALED},
      // More candidates for one row than a flush holds, under a key that no rescale can split.
      {{.outer_rows = 2, .inner_rows = 12'000, .distinct = 1}, RESCALED},
  };
  // One seeded generator feeds all the cases in turn, so a failure can be repeated. Adding or
  // reordering cases changes the data of those that follow.
  Random random(2);
  for (const auto& [shape, mode] : cases) {
    // Variants with other clauses are left out, as are those below SEMI_JOIN that have no join
    // clauses. This keeps the number of large runs down.
    for (const JoinCase& join : join_variants(random_join(shape, random))) {
      // Only without `join_clauses` do SEMI and ANTI walk their chains in another way.
      if (!join.has_other_clauses && (join.has_join_clauses || join.jointype >= JoinType::SEMI_JOIN))
        expect_naive_rows(join, {mode});
    }
  }
}

TEST_F(HashJoinTest, EveryRowOfALargeInnerSideIsFoundAtEveryExecution) {
  for (const Mode& mode : {IN_MEMORY, RESCALED}) {
    SCOPED_TRACE(mode.name);
    HashJoin node = plain_join(mode);
    node.state.target_list = Exprs{literal(BOOL, true)};  // No column of either side is stored.
    // The outer side counts to 41 * 4096 and the inner side to 40 * 4096, so each inner key has
    // exactly one partner and the last outer block has none. That gives 163,840 rows per
    // execution.
    const TaskPtr task = task_of(std::move(node), {source(counting(41)), source(counting(40))});
    Prepared prepared(task);
    for (int execution = 0; execution < 2; ++execution) {
      const Collected got = prepared.execute();
      EXPECT_EQ(got.error(), "no error");
      EXPECT_EQ(row_count(got), 40U * 4096);
    }
    must(prepared.stop());
    // The counters add up over both executions: 327,680 rows in all. Each execution adds one loop
    // for the node itself and one for each unit of the configured concurrency.
    const Instrumentation counted = prepared.session().instruments().at(task->task_id);
    EXPECT_EQ(counted.ntuples, 2U * 40 * 4096);
    EXPECT_EQ(counted.nloops, 2 * (1 + TEST_CONFIG.hashjoin_concurrency));
  }
}

TEST_F(HashJoinTest, OneKeyLargerThanAnyBucketAndAbsurdCountsStillJoin) {
  // With a limit of 1 every bucket is too large, and the 163,840 inner rows share the key 0, so
  // splitting can't help. The join has to give up rescaling and still finish.
  HashJoin node = plain_join({.num_batches = 1, .bucket_limit = 1});
  node.state.jointype = 2;
  // Join type 2 sends an outer row once however many partners it has, so the one outer 0 gives a
  // single row.
  EXPECT_EQ(run(task_of(node, {source(counting(1)), source(counting(40, 1))})).good_rows(), Rows{"0"});
  // Neither the batch count nor the 100,000 workers may be taken literally as an amount to
  // allocate. The inner side alternates between 0 and 1, so just those two outer rows remain.
  node.num_batches = INT32_MAX;
  const TaskPtr task = task_of(node, {source(counting(1)), source(counting(1, 2))});
  EXPECT_EQ(sorted(run(task, {.config = config_with_workers(100'000)}).good_rows()), (Rows{"0", "1"}));
}

TEST_F(HashJoinTest, ALeftJoinSendsTheUnmatchedRowsOfAFlushFirst) {
  const TaskPtr task = task_of(
      R"({"type":"HashJoin","num_buckets":-1,"num_batches":1,"state":{"jointype":1,"collations":[null,"surplus"],
          "hashclauses":[{"type":"Variable","ty":"INT4","varno":"InnerVar","attrno":1}],
          "probeclauses":[{"type":"Variable","ty":"INT4","varno":"OuterVar","attrno":1}],
          "outerattrs":["INT4"],"innerattrs":["INT4"],"resultattrs":["INT4","INT4"]}})",
      {source({block_of({INT4}, {{1}, {null}, {2}, {3}})}), source({block_of({INT4}, {{3}, {null}, {1}})})});
  // Deliberately not sorted, because the order is what is tested. The outer NULL finds no partner
  // although the inner side has a NULL too, and 2 has none either, so both precede the matches 1
  // and 3. The second collation has no key and is ignored.
  EXPECT_EQ(run(task).good_rows(), (Rows{"NULL|NULL", "2|NULL", "1|1", "3|3"}));
}

TEST_F(HashJoinTest, RefusesMalformedPlans) {
  const std::pair<void (*)(HashJoin&), const char*> cases[] = {
      {[](HashJoin& node) { node.state.hashclauses.clear(); }, "a hash join needs at least one key"},
      {[](HashJoin& node) { node.state.probeclauses.clear(); },
       "a hash join has 1 hashclauses but 0 probeclauses"},
      {[](HashJoin& node) { node.state.collations.clear(); }, "a hash join has 1 keys but 0 collations"},
      {[](HashJoin& node) { node.state.probeclauses = {outer_var(1, INT4)}; },
       "key 1 of a hash join is INT4 on the outer side but INT8 on the inner"},
      {[](HashJoin& node) { node.state.jointype = 4; }, "4"},
      {[](HashJoin& node) { node.num_batches = -1; }, "num_batches must not be negative"},
      {[](HashJoin& node) { node.state.target_list = Exprs{inner_var(2)}; }, "index out of bounds"},
      {[](HashJoin& node) { node.state.innerattrs = {INT8, INT8}; }, "index out of bounds"},
  };
  const Tasks inputs{source(counting(1)), source(counting(1))};
  for (const auto& [spoil, error] : cases) {
    // Each case spoils a fresh copy of a valid plan, so the error can come only from that one
    // change.
    HashJoin node = plain_join(IN_MEMORY);
    spoil(node);
    const Collected got = run(task_of(std::move(node), inputs));
    EXPECT_PRED_FORMAT2(testing::IsSubstring, error, got.error());
    // The error is the whole output: no rows come before it and no second error follows.
    EXPECT_EQ(got.outputs.size(), 1U);
  }
  EXPECT_EQ(run(task_of(plain_join(IN_MEMORY), inputs), {.config = config_with_workers(0)}).error(),
            "hashjoin_concurrency must be at least 1");
}

TEST_F(HashJoinTest, WorkersCannotTravelInAPlan) {
  // The tags must be registered before the JSON is read; otherwise an unknown tag would fail
  // before the worker's own deserializer is reached.
  register_tags();
  using NodePtr = std::shared_ptr<const PlanNode>;
  for (const NodePtr& node :
       {NodePtr(std::make_shared<HJBuilderWorker>()), NodePtr(std::make_shared<HJProbeWorker>())}) {
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "This is a dummy serializer", error_of(wire::to_json(node)));
    const std::string json = fmt::format(R"({{"type":"{}","worker":0,"state":null}})", node->tag_name());
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "This is a dummy deserializer",
                        error_of(wire::from_json<NodePtr>(json)));
  }
}

TEST_F(HashJoinTest, AFailingOrCancelledInputIsTheOneError) {
  for (const Mode& mode : {IN_MEMORY, SPILLED}) {
    for (const size_t side : {0, 1}) {
      for (const auto& [fault, error] : {std::pair<Step, std::string>{report_err("disk"), "disk"},
                                         {Action(cancel_session), "Task cancel"}}) {
        std::vector<Step> steps = counting(12);
        // Eight good blocks come before the fault, so the join is already at work when it strikes.
        // The equality below also demands that the text arrives unchanged, without anything added
        // by the workers.
        steps.insert(steps.begin() + 8, fault);
        Tasks inputs(2, source(counting(12)));
        inputs[side] = source(steps);
        EXPECT_EQ(run(task_of(plain_join(mode), inputs)).error(), error) << mode.name << ", side " << side;
      }
    }
  }
}

TEST_F(HashJoinTest, OneFailingWorkerEndsTheJoinWithItsError) {
  for (const Mode& mode : {IN_MEMORY, SPILLED}) {
    for (Exprs HashJoinState::* keys : {&HashJoinState::hashclauses, &HashJoinState::probeclauses}) {
      for (const bool by_panic : {false, true}) {
        HashJoin node = plain_join(mode);
        // The second block goes to the second worker, while the first worker goes on to the barrier.
        node.state.*keys = {hooked([=](const Column& key) -> Result<void> {
          // The blocks start at 0 and 4096, so the first passes and only the second fails.
          if (show(key.value_at(0)) != "4096") return {};
          if (by_panic) panic("second block");
          return fail("second block");
        })};
        const TaskPtr task = task_of(std::move(node), {source(counting(2)), source(counting(2))});
        EXPECT_EQ(run(task, {.config = config_with_workers(2)}).error(),
                  by_panic ? "panic: second block" : "second block");
      }
    }
  }
}

TEST_F(HashJoinTest, AFullDiskIsReportedForEitherSide) {
  for (const auto [outer, inner] : {std::pair{1, 60}, {60, 1}}) {
    const TaskPtr task = task_of(plain_join(SPILLED), {source(counting(outer)), source(counting(inner))});
    // The temporary FullDisk lives until the end of the whole expression, so the disk counts as
    // full during the run and is restored before the comparison. Splitting this into two
    // statements would end it too early.
    const std::string error = (FullDisk(100'000), run(task).error());
    EXPECT_EQ(error, FullDisk::ERROR);
  }
}

TEST_F(HashJoinTest, ACancellationAfterTheInputsHaveEndedIsNoShortSuccess) {
  Session* session = nullptr;
  std::atomic<size_t> rows = 0;
  HashJoin node = plain_join({.num_batches = 32, .bucket_limit = INT64_MAX});
  // `fetch_add` returns the count before the addition, so the cancellation comes once more than
  // 10,000 of the 40,960 joined rows had already passed. With 32 batches, bucket 0 holds about
  // 1,280.
  node.state.target_list = Exprs{hooked([&](const Column& joined) -> Result<void> {
    // Bucket 0 holds far fewer rows, so this is among the spilled ones.
    if (rows.fetch_add(joined.len()) > 10'000) session->cancel();
    return {};
  })};
  Prepared prepared(task_of(std::move(node), {source(counting(10)), source(counting(10))}));
  // The hook captures `session` by reference, so it may be filled in after the plan is built, but
  // must be set before `execute`.
  session = &prepared.session();
  EXPECT_EQ(prepared.execute().error(), "Task cancel");
}

TEST_F(HashJoinTest, AConsumerThatLeavesEarlyHangsNobody) {
  for (const Mode& mode : {IN_MEMORY, SPILLED}) {
    const TaskPtr join = task_of(plain_join(mode), {source(counting(100, 5000)), source(counting(2))});
    Prepared prepared(join);
    // The execution is dropped after its first output, while most of the 100 outer blocks are
    // still unread. The full execution that follows shows that the same task can still be used:
    // every key below 5000 occurs once on the inner side, so all 409,600 outer rows match.
    EXPECT_TRUE(prepared.start().next().has_value());
    EXPECT_EQ(row_count(prepared.execute()), 100U * 4096);
    must(prepared.stop());
  }
}

class HashTableTest : public testing::Test {
 protected:
  /// The first column is the key.
  async::JoinHandle<Result<void>> put(const DataBlock& block) {
    return async::spawn(table.put({block.column(0), block}));
  }
  // The outer `must` checks that the spawned task itself ended well, the inner one the result of
  // the insert.
  static void finish(async::JoinHandle<Result<void>> put) { must(must(async::spawn_and_wait(put.join()))); }
  HashTableProberBuilder pin() const { return async::spawn_and_wait(table.create_probe_builder()); }

  /// The rows that the keys of `block` lead to.
  static Rows look_up(const HashTableProberBuilder& pinned, const DataBlock& block) {
    std::vector<uint64_t> hashes(block.num_rows());
    hash_keys(block.column(0), 0, hashes);
    std::vector<SourceRow> found;
    for (const uint64_t hash : hashes) {
      // Link 0 ends a chain. A chain can also hold rows with other hashes that fell into the same
      // slot, hence the comparison before a row is taken.
      for (LinkId link = pinned.chains.first(hash); link != 0; link = pinned.chains.links[link].next) {
        if (pinned.chains.links[link].hash == hash) found.push_back(pinned.table.location(link));
      }
    }
    return rows_of(pinned.table.gather(0, found));
  }

  const DataBlock keys = std::get<TaskOutput>(counting(1)[0]).data()->block;
  ConcurrentHashTable table{plan::BucketLayout{column::make_meta({INT8})}, 0};
};

TEST_F(HashTableTest, GrowsWhileManyTasksInsert) {
  constexpr size_t RECORD_ROWS = 128;
  std::vector<DataBlock> blocks;
  for (const Step& step : counting(16)) blocks.push_back(std::get<TaskOutput>(step).data()->block);
  std::vector<async::JoinHandle<Result<void>>> puts;
  for (const DataBlock& block : blocks) {
    for (size_t row = 0; row < block.num_rows(); row += RECORD_ROWS)
      puts.push_back(put(block.slice(row, RECORD_ROWS)));
  }
  for (auto& started : puts) finish(std::move(started));
  EXPECT_TRUE(table.has_unique_hashes());
  // 65,536 rows in 512 separate inserts end with 131,072 slots, two per row.
  EXPECT_EQ(pin().chains.slot_count(), 2U * 16 * 4096);
  for (const DataBlock& block : blocks) ASSERT_TRUE(look_up(pin(), block) == rows_of(block));

  // No pin is held here, so the insert can't be kept waiting. The second row with key 7 ends the
  // uniqueness, and its lookup then finds both.
  finish(put(keys.slice(7, 1)));
  EXPECT_FALSE(table.has_unique_hashes());
  EXPECT_EQ(look_up(pin(), keys.slice(7, 1)), (Rows{"7", "7"}));
}

TEST_F(HashTableTest, AnyNumberOfPinsKeepTheChainsInPlace) {
  const DataBlock half_full = keys.slice(0, 128);
  finish(put(half_full));
  std::vector<HashTableProberBuilder> pins;
  while (pins.size() < 300) pins.push_back(pin());
  // 128 rows fill half of 256 slots, so one more row forces the table to grow to 512 while 300
  // pins are held.
  auto growing = put(keys.slice(128, 1));
  for (; !pins.empty(); pins.pop_back()) ASSERT_EQ(look_up(pins.back(), half_full), rows_of(half_full));
  // Joined only after the last pin is gone, because growth has to wait for the pins; joining
  // earlier could block for ever.
  finish(std::move(growing));
  EXPECT_EQ(pin().chains.slot_count(), 512U);
}

}  // namespace
}  // namespace engine::test
