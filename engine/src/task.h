#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/src/async/channel.h"
#include "engine/src/async/event.h"
#include "engine/src/config.h"
#include "engine/src/nl_batch.h"
#include "engine/src/scalar/scalar_state.h"
#include "engine/src/task_output.h"
#include "engine/src/wire/wire.h"

namespace engine {

class Abort;
class PlanNode;
class Session;

/// The parameter values of one execution, by parameter id.
struct TaskParams {
  ParamList exec_params;
  /// Never null.
  std::shared_ptr<const ParamList> extern_params = std::make_shared<const ParamList>();

  static constexpr auto record = wire::record("TaskParams", field("exec_params", &TaskParams::exec_params),
                                              field("extern_params", &TaskParams::extern_params));

  /// A context in which to evaluate expressions over `input` with these parameters, which it borrows.
  ScalarExecState exec_state(InputSlot input) const [[clang::lifetimebound]];
};

/// The arguments of one execution.
struct TaskArg {
  /// Gets the results, and then any error or panic. The task drops it when the execution ends.
  Sender<TaskOutput> output;
  TaskParams params;
  /// The most rows that the consumer will need.
  std::optional<uint64_t> bound;
  /// A stream for the node to read, if it belongs to a channel.
  Receiver<TaskOutput> input;
  /// Makes the task run its node's `execute_batch`.
  std::optional<NLJoinBatch> nl_batch;
  /// For a worker: a failure raises it, and is sent only if it is the first.
  std::shared_ptr<Abort> abort;

  TaskArg with_input(Receiver<TaskOutput> receiver) &&;
  TaskArg with_nl_batch(NLJoinBatch batch) &&;
};

/// Whoever asked for a stop, as the nodes that wait for other executors while they stop see it. A task passes
/// it on to its children, so that the whole tree keeps one time of asking.
struct Stopper {
  std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::now();
  /// Set once the one who asked waits no more: a caller who has cancelled its Stop call, or gone. Null for
  /// one who always waits.
  std::shared_ptr<const async::Event> gone;
  /// Set once the executor that serves the Stop shuts down and its drain has run out, which waits no more
  /// either. Null where nothing shuts down.
  std::shared_ptr<const async::Event> shut_down;

  bool has_gone() const { return (gone && gone->is_set()) || (shut_down && shut_down->is_set()); }
};

/// What a running task is told.
struct TaskCmd {
  struct START {
    TaskArg arg;
  };
  struct STOP {
    /// Gets any errors, and is dropped once the task and its children have stopped.
    Sender<TaskOutput> reply;
    Stopper stopper;
  };

  std::variant<START, STOP> command;
};

/// A plan fragment: a node, and the tasks that feed it. It is immutable, and may be running many times at
/// once.
struct Task {
  /// Its number within the plan, under which the session sums its instrumentation.
  uint64_t task_id = 0;
  std::string name;
  std::shared_ptr<const PlanNode> plan;
  std::vector<ColumnType> resultattrs;
  std::vector<std::shared_ptr<const Task>> children;
  /// The parameters that it needs.
  std::set<uint32_t> paramset;
  std::set<uint32_t> extern_paramset;
  /// The types in which its own nodes read its parameters, and those of the tasks below it, its children and
  /// the fragments that its `Motion`s send, which also declare their own. They are learnt as the task is
  /// read: one built otherwise checks none, as the workers of a node do, whose parameters their node's task
  /// has checked.
  ParamTypes param_types;

  /// "scan@3".
  std::string to_string() const;

  /// The task's life. It starts its children, then serves commands one at a time until the first STOP, or
  /// until the last sender has gone. No failure or panic of the node escapes it. A START that is still queued
  /// at the end is answered with `TaskCancel`.
  static Async<void> run(std::shared_ptr<const Task> task, Receiver<TaskCmd> commands,
                         std::shared_ptr<const PlanConfig> config, std::shared_ptr<Session> session);

  /// Starts `run`, detached, and returns its command channel.
  static Sender<TaskCmd> spawn(std::shared_ptr<const Task> task, std::shared_ptr<const PlanConfig> config,
                               std::shared_ptr<Session> session);

  /// Queues one execution. Panics if the task has ended.
  static Async<void> exec(const Sender<TaskCmd>& commands, TaskArg arg);

  /// Queues a STOP and, unless `no_wait`, waits without limit for the tree to stop or for its first error. A
  /// task that has already ended counts as stopped. The nodes that wait for other executors bound their wait
  /// from `stopper`.
  static Async<Result<void>> async_stop(const Sender<TaskCmd>& commands, bool no_wait = false,
                                        Stopper stopper = {});

 private:
  std::vector<Sender<TaskCmd>> spawn_children(const std::shared_ptr<const PlanConfig>& config,
                                              const std::shared_ptr<Session>& session) const;
};

/// Out of line, so that a task can be read and written where `PlanNode` is only a name.
template <>
struct wire::Codec<Task> {
  static bool read(Reader& reader, Task& task);
  static void write(Writer& writer, const Task& task);
  static bool equal(const Task& left, const Task& right);
};

}  // namespace engine
