#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/src/plan_node.h"
#include "engine/src/session.h"
#include "engine/tests/support/columns.h"
#include "engine/tests/support/outcome.h"

/// Builds task trees, runs them on the real runtime and collects what they send:
///
///     TaskPtr input = source({block_of({INT4}, {{1}, {2}}), report_err("disk")});
///     Collected got = run(task_of(R"({"type":"Projection"})", {input}));
///     EXPECT_EQ(got.rows(), (Rows{"1", "2"}));
///     EXPECT_EQ(got.error(), "disk");
///
/// A stream that stays silent for a minute throws, so a hang fails its test.
namespace engine::test {

using TaskPtr = std::shared_ptr<const Task>;
using Tasks = std::vector<TaskPtr>;
using Types = std::vector<ColumnType>;

/// A task of a node, given as itself or as plan text. Each gets a `task_id` of its own.
TaskPtr task_of(std::shared_ptr<const PlanNode> node, Tasks children = {}, Types resultattrs = {});
TaskPtr task_of(std::string_view node_json, Tasks children = {}, Types resultattrs = {});
template <std::derived_from<PlanNode> Node>
TaskPtr task_of(Node node, Tasks children = {}, Types resultattrs = {}) {
  return task_of(std::make_shared<const Node>(std::move(node)), std::move(children), std::move(resultattrs));
}

/// Reads any record from plan text, with every tag registered: `parse<Task>(text)`, `parse<Expr>(text)`.
void register_tags();
template <class T>
T parse(std::string_view json) {
  register_tags();
  return must(wire::from_json<T>(json));
}

/// What a source does next: send an output (a block, a `Data` with an extra word, an `Error`, a `Message`),
/// or call a function, which may look at the context, cancel the session or panic.
using Action = std::function<void(PlanExecuteContext&)>;
using Step = std::variant<TaskOutput, Action>;

inline constexpr auto cancel_session = [](PlanExecuteContext& ctx) { ctx.session->cancel(); };

/// A leaf that replays its steps at every execution, until its consumer has gone. Its `resultattrs` are those
/// of its first block, unless given.
TaskPtr source(std::vector<Step> steps, Types resultattrs = {});
TaskPtr source_of(const std::vector<DataBlock>& blocks, Types resultattrs = {});

/// Execution parameters with the ids 0, 1 and so on.
TaskParams params_of(const std::vector<std::pair<ColumnType, Cell>>& values);

/// Four workers for everything, channels of two, and instrumentation.
inline constexpr PlanConfig TEST_CONFIG{.instrument = true,
                                        .batch_size = 4096,
                                        .hashjoin_concurrency = 4,
                                        .nestloop_concurrency = 4,
                                        .aggregation_concurrency = 4,
                                        .sort_concurrency = 4,
                                        .channel_size = 2};

/// `TEST_CONFIG` with this many workers for everything.
PlanConfig config_with_workers(uint64_t workers);

struct RunOptions {
  /// These two count when a task is prepared.
  PlanConfig config = TEST_CONFIG;
  bool cancelled = false;

  TaskParams params;
  std::optional<uint64_t> bound;
  std::optional<NLJoinBatch> nl_batch;
  /// What the start command's input carries, if it has one.
  std::optional<std::vector<TaskOutput>> input;
};

/// All that a stream carried, in order.
struct Collected {
  std::vector<TaskOutput> outputs;

  std::vector<DataBlock> blocks() const;
  /// The row count of each block.
  std::vector<size_t> block_sizes() const;
  /// Whatever else arrived: compare `error()` too, or use `good_rows()`.
  Rows rows() const;
  /// Throws if the stream carried a failure.
  Rows good_rows() const;
  /// "no error", or each failure, with " + " between them: the detail of an `InternalErr`, "panic: " and the
  /// bare message of a panic in either of its forms, or "Task cancel".
  std::string error() const;
};

/// The consumer's end of one execution. Dropping it early is a consumer that leaves.
class Stream {
 public:
  explicit Stream(Receiver<TaskOutput> receiver) : receiver_(std::move(receiver)) {}

  /// Nothing at the end.
  std::optional<TaskOutput> next();
  Collected rest();

 private:
  Receiver<TaskOutput> receiver_;
};

/// A task that is running in a session of its own, to execute many times, cancel or stop. It is stopped when
/// it is dropped, which its streams must be first.
class Prepared {
 public:
  explicit Prepared(TaskPtr task, const RunOptions& options = {});
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared();

  Stream start(const RunOptions& options = {});
  Collected execute(const RunOptions& options = {}) { return start(options).rest(); }
  /// Does not cancel the session. Afterwards `session().instruments()` is complete.
  Result<void> stop();

  Session& session() { return *session_; }
  const Sender<TaskCmd>& commands() const { return commands_; }

 private:
  std::shared_ptr<Session> session_;
  Sender<TaskCmd> commands_;
};

/// Prepares, executes once and stops.
Collected run(TaskPtr task, const RunOptions& options = {});

}  // namespace engine::test
