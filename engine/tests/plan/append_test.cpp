/*
 * Checks how an Append node runs its children: which ones are pruned by parameters, how rows are
 * projected, how a failure is passed on, and when a nested-loop batch may be handed down. Most
 * inputs are small literal sources. For batches, BatchEcho children label each outer row they
 * receive, so the result shows which child got which row.
 */
#include "engine/src/plan/append/append.h"

#include <gmock/gmock.h>

#include "engine/tests/support/plans.h"
#include "engine/tests/support/pruning.h"

namespace engine::plan::append {
namespace {

using namespace test;
using enum ColumnType;
using prune::BTStrategy;

DataBlock numbers(const Cells& cells) { return DataBlock::from_columns({column_of(INT4, cells)}); }

Append append_of(std::optional<Exprs> tlist, std::optional<prune::GlobalPartitionPruneState> pruning = {}) {
  Append node;
  node.tlist = std::move(tlist);
  node.prune_state = std::move(pruning);
  return node;
}

/// Answers a batch with its outer rows, each beside the number of this child.
struct BatchEcho final : InternalPlanNode {
  explicit BatchEcho(int child) : child(child) {}

  // Gives nothing, so rows from this node prove that the batch path was taken.
  Async<Result<void>> execute(PlanExecuteContext& /*ctx*/) const override { co_return {}; }
  bool can_execute_batch(const Task& /*task*/, JoinType /*jointype*/) const override { return true; }
  Async<Result<void>> execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const override {
    // Child 1 answers the outer rows 15 and 5 with "1|15" and "1|5".
    co_return co_await ctx.output.instrumented_send(
        DataBlock::from_join(numbers(Cells(batch.outer->num_rows(), child)), *batch.outer));
  }

  int child;
};

Tasks echoes() {
  return {task_of(BatchEcho(0), {}, {INT4, INT4}), task_of(BatchEcho(1), {}, {INT4, INT4}),
          task_of(BatchEcho(2), {}, {INT4, INT4})};
}

TEST(Append, RunsOnceEachChildThatItsParametersLeave) {
  auto pruning = range_pruning({0, 10, 20, 30}, BTStrategy::BTGreaterEqual, exec_param(0, INT4));
  // Other subplans run whatever the parameter is. Child 2 must still run only once when pruning
  // keeps it too, and 99, which names no child, is ignored.
  pruning.other_subplans = {2, 99};
  Prepared task(task_of(append_of(null, pruning),
                        {source({numbers({0})}), source({numbers({10})}), source({numbers({20})})}));
  // The bounds give the ranges from 0, 10 and 20. At least 5 touches all three, at least 10 the
  // last two, and null matches none, which leaves only child 2.
  const std::pair<Cell, Rows> cases[] = {{5, {"0", "10", "20"}}, {10, {"10", "20"}}, {null, {"20"}}};
  for (const auto& [from, rows] : cases)
    EXPECT_EQ(sorted(task.execute({.params = params_of({{INT4, from}})}).good_rows()), rows);

  EXPECT_TRUE(run(task_of(R"({"type":"Append"})")).outputs.empty());
}

TEST(Append, ProjectsWithParametersAllButTaggedBlocks) {
  const Expr sum = binary_op("+", input_column(1), exec_param(0, INT4), INT4);
  const Collected got =
      run(task_of(append_of(Exprs{sum}), {source({numbers({1}), TaskOutput::Data{numbers({2}), 7}})}),
          {.params = params_of({{INT4, 100}})});
  // The untagged 1 becomes 1 + 100, while the block tagged 7 keeps its 2 and its tag.
  ASSERT_EQ(got.good_rows(), (Rows{"101", "2"}));
  EXPECT_EQ(got.outputs[1].data()->extra, 7);
}

TEST(Append, PassesOnAFailureAndCarriesOn) {
  const Collected got =
      run(task_of(Append(), {source({report_err("disk"), numbers({1})}), source({numbers({2})})}));
  EXPECT_EQ(got.error(), "disk");
  // The row after the error in the same child arrives too, not just those of the other child.
  EXPECT_EQ(sorted(got.rows()), (Rows{"1", "2"}));
}

TEST(Append, TakesABatchOnlyWhereItsChildrenCanFinishTheJoin) {
  const auto can = [](std::optional<Exprs> tlist, JoinType jointype, Tasks children) {
    const TaskPtr task = task_of(append_of(std::move(tlist)), std::move(children));
    return task->plan->can_execute_batch(*task, jointype);
  };
  using enum JoinType;
  EXPECT_TRUE(can(null, INNER_JOIN, echoes()));
  // A target list is allowed only if it passes the columns through unchanged and in order.
  EXPECT_TRUE(can(Exprs{input_column(1), input_column(2)}, INNER_JOIN, echoes()));
  EXPECT_FALSE(can(Exprs{input_column(2), input_column(1)}, INNER_JOIN, echoes()));
  EXPECT_FALSE(can(Exprs{input_column(1)}, INNER_JOIN, echoes()));
  // In a left join a child cannot tell whether an outer row without a match finds one in another
  // child.
  EXPECT_FALSE(can(null, LEFT_JOIN, echoes()));
  EXPECT_FALSE(can(null, INNER_JOIN, {echoes()[0], source({})}));
}

TEST(Append, GivesEachChildTheOuterRowsThatItMayMatch) {
  const auto routed = [](bool prunes, bool nests) {
    Append node;
    if (prunes)
      node.prune_state = range_pruning({0, 10, 20, 30}, BTStrategy::BTLessEqual, exec_param(0, INT4));
    NLJoinInfo join;
    if (nests) join.nest_params = {{0, input_column(1)}};
    const NLJoinBatch batch{std::make_shared<const NLJoinInfo>(join),
                            std::make_shared<const DataBlock>(numbers({15, 5}))};
    return sorted(
        run(task_of(node, echoes()), {.params = params_of({{INT4, 0}}), .nl_batch = batch}).good_rows());
  };
  // The key must be at most the outer value: 15 reaches the ranges of children 0 and 1, and 5 only
  // that of child 0.
  EXPECT_EQ(routed(true, true), (Rows{"0|15", "0|5", "1|15"}));
  // Without nest parameters the outer rows do not set the parameter, so it stays 0 and only child
  // 0 is left for both rows.
  EXPECT_EQ(routed(true, false), (Rows{"0|15", "0|5"}));
  EXPECT_EQ(routed(false, true), (Rows{"0|15", "0|5", "1|15", "1|5", "2|15", "2|5"}));
}

}  // namespace
}  // namespace engine::plan::append
