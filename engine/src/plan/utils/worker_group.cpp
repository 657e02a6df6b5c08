/*
 * Runs a set of worker tasks for one plan node and feeds them blocks. Each worker has a command
 * channel, an input channel per execution and a join handle; all of them share one abort state
 * with the group and its siblings. Blocks go in through deal, closing the inputs lets the workers
 * finish, and join collects their failures. Whichever error is raised first is what status
 * reports.
 */
#include "engine/src/plan/utils/worker_group.h"

#include <algorithm>

namespace engine::plan {
namespace {

constexpr size_t WORKER_COMMAND_CAPACITY = 10;
/// The `task_id` of a worker that has no entry in the instrumentation.
constexpr uint64_t NO_TASK_ID = UINT64_MAX;

}  // namespace

Result<size_t> worker_count(uint64_t requested, std::string_view setting) {
  if (requested == 0) return fail("{} must be at least 1", setting);
  return std::min<uint64_t>(requested, MAX_WORKERS);
}

WorkerGroup::WorkerGroup(PlanExecuteContext& ctx, Output output)
    : WorkerGroup(ctx, output, std::make_shared<Abort>(output == Output::Consumer ? ctx.abort : nullptr)) {}

WorkerGroup::WorkerGroup(PlanExecuteContext& ctx, Output output, std::shared_ptr<Abort> abort)
    : ctx_(ctx), output_(output), abort_(std::move(abort)) {}

WorkerGroup::~WorkerGroup() {
  // join and detach leave the list empty, so only a group that is dropped with its workers still
  // listed is aborted.
  if (workers_.empty()) return;
  abort(cancelled().error());
  note_report();
}

void WorkerGroup::start(std::string name, std::shared_ptr<const PlanNode> node) {
  auto task = std::make_shared<const Task>(Task{
      .task_id = output_ == Output::Consumer ? ctx_.task.task_id : NO_TASK_ID,
      .name = std::move(name),
      .plan = std::move(node),
      .resultattrs = ctx_.task.resultattrs,
  });
  auto [commands, receiver] = async::channel<TaskCmd>(WORKER_COMMAND_CAPACITY);
  auto life = async::spawn(Task::run(std::move(task), std::move(receiver), ctx_.config, ctx_.session));
  Worker& worker = workers_.emplace_back(Worker{.commands = std::move(commands), .life = std::move(life)});
  // The worker must be in the list first, as next_execution stores the sending end of the new
  // input in it.
  TaskCmd command{TaskCmd::START{next_execution(worker)}};
  // The channel is new and has room, so anything but Sent means that the worker is gone. The error
  // surfaces in the next deal, stop or join.
  if (worker.commands.try_send(command) != async::TrySend::Sent) abort(report_err("cannot start a worker"));
}

Async<void> WorkerGroup::restart() {
  // All inputs end before the first wait, so the later workers can finish while a command to an
  // earlier one is being queued.
  close();
  for (Worker& worker : workers_) co_await Task::exec(worker.commands, next_execution(worker));
}

TaskArg WorkerGroup::next_execution(Worker& worker) const {
  auto [input, receiver] = async::channel<TaskOutput>(ctx_.config->channel_size);
  worker.input = std::move(input);
  // Without a consumer, the receiving end is dropped at once, so a worker that did send would fail
  // instead of filling a channel that nobody reads.
  return {.output = output_ == Output::Consumer ? ctx_.output.sender() : async::channel<TaskOutput>(1).first,
          .params = ctx_.params,
          .input = std::move(receiver),
          .abort = abort_};
}

Async<Result<void>> WorkerGroup::deal(DataBlock block) {
  CO_TRY(status());
  if (workers_.empty() || !workers_.front().input) panic("dealt a block to no worker");
  // Has to be read before the block is moved into the item.
  const bool empty = block.num_rows() == 0;
  TaskOutput item(std::move(block));
  for (size_t tried = 0; tried < size(); ++tried) {
    // The turn carries over between calls, which spreads the blocks even when all workers have
    // room.
    const async::TrySend outcome = workers_[turn_++ % size()].input.try_send(item);
    if (outcome == async::TrySend::Sent) co_return {};
    if (outcome == async::TrySend::Closed) co_return input_closed();
  }
  // After a full round the turn is back at the first one tried. With 3 workers and a turn of 4, it
  // tries 1, 2 and 0, then waits for 1; the next block starts at 2.
  const Worker& first_tried = workers_[turn_++ % size()];
  if (!empty && !co_await first_tried.input.send(std::move(item))) co_return input_closed();
  co_return {};
}

Async<Result<void>> WorkerGroup::deal_all(InputReader& input) {
  while (auto data = CO_TRY(co_await input.next())) CO_TRY(co_await deal(std::move(data->block)));
  co_return {};
}

/// A failed worker raises the abort before its input closes, so here the cause is known.
Failure WorkerGroup::input_closed() {
  // Has no effect if a cause is already known. Either way the abort is raised afterwards, so
  // status has an error to give.
  abort(report_err("channel closed"));
  return Failure(status().error());
}

std::vector<Sender<TaskOutput>> WorkerGroup::take_inputs() {
  std::vector<Sender<TaskOutput>> inputs;
  inputs.reserve(size());
  for (Worker& worker : workers_) inputs.push_back(std::move(worker.input));
  return inputs;
}

void WorkerGroup::close() {
  for (Worker& worker : workers_) worker.input.reset();
}

Async<Result<void>> WorkerGroup::stop() {
  // A worker that waits for more input would not get to the STOP, so the inputs end first.
  close();
  for (const Worker& worker : workers_) {
    // A failure here does not end the loop: the other workers still get their STOP, and join still
    // waits for all.
    if (const Result<void> stopped = co_await Task::async_stop(worker.commands); !stopped)
      abort(stopped.error());
  }
  co_return co_await join();
}

Async<Result<void>> WorkerGroup::join() {
  close();
  // Every command channel is dropped before the first wait, so the workers wind down side by side.
  for (Worker& worker : workers_) worker.commands.reset();
  for (Worker& worker : workers_) {
    if (const Result<void> ended = co_await worker.life.join(); !ended) abort(ended.error());
  }
  // Keeps the destructor from aborting a group that has finished.
  workers_.clear();
  co_return status();
}

void WorkerGroup::detach() {
  // With Output::None a failure is known only to the group, and would be lost with it.
  if (output_ != Output::Consumer) panic("detached workers whose failure nobody would report");
  workers_.clear();
}

void WorkerGroup::abort(const Error& cause) { abort_->raise(cause, Abort::By::Node); }

Result<void> WorkerGroup::status() {
  if (!abort_->is_raised()) return {};
  note_report();
  return abort_->status();
}

/// Keeps the node's task from sending a second error after the one that a worker has sent.
void WorkerGroup::note_report() {
  // An error raised by the node itself, or in a group without a consumer, has not been sent yet,
  // so the flag stays as it is.
  if (output_ == Output::Consumer && abort_->raised_by() == Abort::By::Worker) ctx_.failure_reported = true;
}

}  // namespace engine::plan
