/*
 * Runs a nested-loop join over an append of two partitions and expects the same rows by row and by
 * batch, with and without pruning. The join writes the outer column into parameter 0, which both
 * the partition lookups and the pruning read, so each outer value can select another partition.
 */
#include <gmock/gmock.h>

#include "engine/src/plan/append/append.h"
#include "engine/src/plan/nestloop/nestloop.h"
#include "engine/tests/support/pruning.h"
#include "mysql-plugin/testing/kit.h"

namespace quillet_sn::test {
namespace {

using namespace engine;
using namespace engine::test;
using enum ColumnType;

TEST(PartitionedJoin, GivesTheSameRowsByRowAndByBatch) {
  const host::TableDef def{.columns = {{"id", "int"}}, .primary_key = {"id"}};
  const HostTable low("low_ids", def, {{"1"}, {"2"}});
  const HostTable high("high_ids", def, {{"11"}});
  const Expr key = exec_param(0, INT4);
  const auto lookup = [&](const HostTable& table) {
    auto scan = table.indexscan("PRIMARY", {{"id", INT4}});
    scan.scankeys = keys_over({INT4}, {{.attnos = {1}, .arguments = {key}}});
    return task_of(scan, {}, {INT4});
  };
  // 1 and 11 match in different partitions, and 1 comes twice. 5 lies in the low range but has no
  // row, 99 lies beyond both ranges, and NULL equals nothing.
  const TaskPtr outer = source({block_of({INT4}, {{1}, {11}, {5}, {99}, {null}, {1}})});

  // The position is the numeric join type: inner, left, semi, anti. Rows are in text order, where
  // "11|11" sorts before "1|1" because '1' comes before '|'.
  const Rows by_join_type[] = {{"11|11", "1|1", "1|1"},
                               {"11|11", "1|1", "1|1", "5|NULL", "99|NULL", "NULL|NULL"},
                               {"1", "1", "11"},
                               {"5", "99", "NULL"}};
  for (const bool prunes : {false, true}) {
    plan::append::Append partitions;
    if (prunes) partitions.prune_state = range_pruning({0, 10, 20}, plan::prune::BTStrategy::BTEqual, key);
    const TaskPtr inner = task_of(partitions, {lookup(low), lookup(high)}, {INT4});

    plan::nestloop::Nestloop join;
    join.nest_params = {{0, input_column(1)}};
    join.parallelism = 2;
    for (join.jointype = 0; join.jointype < std::size(by_join_type); ++join.jointype) {
      for (const bool batch_mode : {false, true}) {
        join.batch_mode = batch_mode;
        EXPECT_EQ(sorted(run(task_of(join, {outer, inner})).good_rows()), by_join_type[join.jointype])
            << "type " << join.jointype << ", pruning " << prunes << ", batch " << batch_mode;
      }
    }
  }
}

}  // namespace
}  // namespace quillet_sn::test
