#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/async/spawn.h"
#include "engine/src/plan/utils/input.h"
#include "engine/src/plan_node.h"

namespace engine::plan {

inline constexpr size_t MAX_WORKERS = 256;

/// The number of workers for a concurrency setting, which comes from a peer: at most `MAX_WORKERS`, and an
/// error that names the setting if it is 0.
Result<size_t> worker_count(uint64_t requested, std::string_view setting);

/// The worker tasks among which a node spreads its work, within one `execute`:
///
///     WorkerGroup workers(ctx, WorkerGroup::Output::Consumer);
///     for (size_t i = 0; i < count; ++i) workers.start(fmt::format("worker {}", i), node);
///     InputReader input = co_await InputReader::of_child(ctx, {.consumers = count});
///     CO_TRY(co_await workers.deal_all(input));
///     co_return co_await workers.stop();
///
/// A worker is a plan node that reads `InputReader(ctx)`. It may outlive the group, so it owns what it
/// touches.
///
/// The group fails as one. The first error or panic of a worker aborts it, as does dropping it while workers
/// run, which is what any early return of the node does. From then on the workers' reads and sends fail with
/// `TaskCancel`, silently, and `deal`, `stop` and `join` fail with the cause, which the node must return. The
/// consumer gets that one error, and nothing computed from a truncated input. Rows can come before it only
/// from a worker that streams, or that had read all of its own input.
class WorkerGroup {
 public:
  enum class Output {
    /// The workers send their blocks, and the first of them its failure, straight to the node's consumer.
    /// They carry the node's `task_id`, under which `stop` sums their instrumentation.
    Consumer,
    /// The workers send nothing: they leave their results in state that they share with the node.
    None,
  };

  WorkerGroup(PlanExecuteContext& ctx, Output output);
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  /// Another stage of the same work: an empty group that is aborted together with this one.
  WorkerGroup sibling() const { return {ctx_, output_, abort_}; }

  size_t size() const { return workers_.size(); }

  /// Adds a worker, and starts it with the execution's parameters and an input of its own.
  void start(std::string name, std::shared_ptr<const PlanNode> node);
  /// Ends every worker's input, and queues another execution of each, with a new one.
  Async<void> restart();

  /// Hands the block to the next worker in turn that has room, or else waits for the first one that it tried.
  /// It does not wait with an empty block.
  Async<Result<void>> deal(DataBlock block);
  /// Deals every block of `input`, without its extra word.
  Async<Result<void>> deal_all(InputReader& input);
  /// Gives up the workers' inputs, in order, to a stage that routes rows itself. They end when it drops them.
  std::vector<Sender<TaskOutput>> take_inputs();

  /// Ends the workers' inputs.
  void close();
  /// Closes, then sends each worker a STOP and waits until it has finished and released its node.
  Async<Result<void>> stop();
  /// As `stop`, but without the STOP, so no instrumentation is recorded.
  Async<Result<void>> join();
  /// Closes, and leaves the workers to finish alone; the consumer's stream stays open until they have. Only
  /// for `Output::Consumer`, where their failure needs no node to pass it on.
  void detach();

  /// Aborts the group, unless it has been already.
  void abort(const Error& cause);
  /// Fails with the cause, once the group has been aborted.
  Result<void> status();

 private:
  struct Worker {
    Sender<TaskCmd> commands;
    Sender<TaskOutput> input;
    async::JoinHandle<void> life;
  };

  WorkerGroup(PlanExecuteContext& ctx, Output output, std::shared_ptr<Abort> abort);
  TaskArg next_execution(Worker& worker) const;
  Failure input_closed();
  void note_report();

  PlanExecuteContext& ctx_;
  Output output_;
  std::shared_ptr<Abort> abort_;
  std::vector<Worker> workers_;
  size_t turn_ = 0;
};

}  // namespace engine::plan
