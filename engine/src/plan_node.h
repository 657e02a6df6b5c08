#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/src/abort.h"
#include "engine/src/async/async.h"
#include "engine/src/async/channel.h"
#include "engine/src/config.h"
#include "engine/src/scalar/scalar_node.h"
#include "engine/src/task.h"
#include "engine/src/task_output.h"
#include "engine/src/wire/wire.h"

/// All that a plan node needs of the framework. Its helpers are in plan/utils.
namespace engine {

struct Instrumentation;

/// What a node keeps between the executions of its task: an open cursor, say.
class PlanResuableState {
 public:
  virtual ~PlanResuableState() = default;
};

/// Where a task keeps its node's `PlanResuableState`, until the task ends.
class StateSlot {
 public:
  /// Null while the slot is empty. A state of another type is a panic.
  template <std::derived_from<PlanResuableState> State>
  State* get() const {
    auto* state = dynamic_cast<State*>(state_.get());
    if (state_ && state == nullptr) panic("the reusable state is of another node");
    return state;
  }

  /// The state, made from `args` if the slot is empty.
  template <std::derived_from<PlanResuableState> State, class... Args>
  State& get_or_emplace(Args&&... args) {
    if (!state_) state_ = std::make_unique<State>(std::forward<Args>(args)...);
    return *get<State>();
  }

  void reset() { state_.reset(); }

 private:
  std::unique_ptr<PlanResuableState> state_;
};

/// A node's output, which counts the rows sent through it. Only the node's own coroutine may use it, or a
/// thread of the blocking pool that the coroutine waits for; what the node starts gets a copy of `sender()`.
class InstrumentedSender {
 public:
  /// Either pointer may be null.
  InstrumentedSender(const Sender<TaskOutput>& sender, Instrumentation* instrument, const Abort* abort)
      : sender_(sender), instrument_(instrument), abort_(abort) {}

  /// Counts the block and sends it, waiting for room. Fails with "channel closed" if the consumer has gone.
  /// An aborted worker sends nothing, and fails with `TaskCancel`.
  Async<Result<void>> instrumented_send(DataBlock block) {
    return instrumented_send_extra(std::move(block), 0);
  }
  Async<Result<void>> instrumented_send_extra(DataBlock block, uint64_t extra);
  /// `instrumented_send` for a thread other than the workers, which blocks while the channel is full. False,
  /// and not a failure, if the consumer has gone.
  Result<bool> instrumented_blocking_send(DataBlock block);

  /// The bare channel, which counts nothing.
  const Sender<TaskOutput>& sender() const { return sender_; }

 private:
  const Sender<TaskOutput>& sender_;
  Instrumentation* instrument_;
  const Abort* abort_;
};

/// What one execution of a node may use. It is lent: whatever outlives `execute` needs copies of its own.
struct PlanExecuteContext {
  const Task& task;
  /// Belongs to no channel unless the start command carried an input.
  Receiver<TaskOutput> input;
  InstrumentedSender output;
  /// The running tasks of `task.children`, in order.
  std::span<const Sender<TaskCmd>> children;
  const TaskParams& params;
  std::shared_ptr<const PlanConfig> config;
  std::shared_ptr<Session> session;
  /// Null unless the configuration asks for it.
  Instrumentation* instrument;
  StateSlot& state;
  /// The most rows that the consumer will need.
  std::optional<uint64_t> bound;
  /// Null unless the task is a worker.
  std::shared_ptr<Abort> abort;
  /// Set when a worker has already sent the consumer the error with which the node is about to fail.
  bool failure_reported = false;

  /// Fails with `TaskCancel` if the session is cancelled or this worker's group aborted. Long work that reads
  /// no input polls it once a block.
  Result<void> check_cancelled() const;

  /// The command channel and the description of a child. Both panic if the plan has no such child.
  const Sender<TaskCmd>& child(size_t index) const;
  const Task& child_task(size_t index) const;
};

/// The blocks of tuples that a first phase sends for one DISTINCT aggregate, under an extra word.
struct TupleLayout {
  uint64_t tag;
  /// The argument's type, then those of the group columns.
  std::vector<ColumnType> types;
};

/// What a task may send besides rows of its `resultattrs` that any reader takes. Both ends of the wire hold
/// a task's blocks to it: the service before a block leaves (`check_outgoing`), and a `Motion` as it reads
/// what its fragment sent.
struct SentLayout {
  /// By result column: whether it may hold an empty DECIMAL that is not NULL, as a first phase's partial sum
  /// does for a group without a sum.
  std::vector<bool> empty_decimals;
  /// The DISTINCT tuples, which come under extra words of their own.
  std::vector<TupleLayout> distinct_tuples;

  /// Rows alone, of `columns` columns.
  static SentLayout rows(size_t columns);

  /// What a node sends that passes this on through `targets`, as a `Motion` or an `Append` does, into
  /// `columns` columns. A target that is a bare column reference keeps that column's allowance, and no other
  /// has one. Without targets the columns pass as they are. The tuples bypass the list.
  SentLayout through(const std::optional<Exprs>& targets, size_t columns) &&;
  /// Adds what `other` may send.
  void add(SentLayout other);

  /// Nothing if `block`, under the extra word `extra`, holds the DISTINCT tuples that the word stands for, in
  /// a task of `task_columns` columns. The failure's text starts with `sender`.
  Result<void> check_tuples(const DataBlock& block, uint64_t extra, size_t task_columns,
                            std::string_view sender) const;
};

/// The check of a block of `task` that is about to leave for a caller or a peer: nothing if its reader there
/// takes it, against the types that the task declares and what else `layout`, the task's own, allows. A
/// block that fails would be refused there, and the plan is at fault, so the failure names the task, the
/// column and what it holds.
Result<void> check_outgoing(const Task& task, const SentLayout& layout, const TaskOutput::Data& data);

/// An operator. A node is an immutable description that any number of threads share: what changes while it
/// runs lives in the coroutine, the context or the reusable state. One task calls it one operation at a time.
class PlanNode : public wire::Tagged {
 public:
  static constexpr wire::Interface INTERFACE{"PlanNode"};

  /// Sends the node's whole result to `ctx.output`. A failure or a panic is sent after it by the task.
  virtual Async<Result<void>> execute(PlanExecuteContext& ctx) const = 0;

  /// What it may send, as the root of `task`, besides plain rows (see `SentLayout`). Rows alone, unless
  /// overridden.
  virtual SentLayout sent_layout(const Task& task) const;

  /// Whether, as the root of `task`, it can be the inner side of a batched nested loop of this type.
  virtual bool can_execute_batch(const Task& /*task*/, JoinType /*jointype*/) const { return false; }

  /// Joins a block of outer rows with this node's rows. Panics unless overridden.
  virtual Async<Result<void>> execute_batch(NLJoinBatch batch, PlanExecuteContext& ctx) const;

  /// Called once, when the task is stopped, after its last execution. A node that waits for someone else here
  /// bounds the wait from `stopper`.
  virtual Async<Result<void>> stop(const PlanConfig& config, Session& session, StateSlot& state,
                                   const Stopper& stopper) const;
};

/// The base of a node with a `record` table.
template <class Node>
using PlanNodeOf = wire::Implements<Node, PlanNode>;

/// The base of a node that is only ever made inside the process. Asking for its written form is a panic.
class InternalPlanNode : public PlanNode {
 public:
  InternalPlanNode() = default;
  /// `name`, for that panic, is borrowed for good.
  explicit InternalPlanNode(std::string_view name) : name_(name) {}

  std::string_view tag_name() const final;
  wire::RecordView fields() const final;

 private:
  std::string_view name_ = "this";
};

}  // namespace engine
