/*
 * Serves one plan fragment as a detached coroutine that takes commands off a channel. Spawning a
 * task spawns its children too, so a plan becomes a tree of such coroutines, each reached only
 * through its command sender. A START has its parameters checked, then runs the node and turns a
 * failure or a panic into an item of the output stream. The first STOP ends the loop: the node
 * stops, its statistics go to the session, the children stop, and commands still queued are
 * disposed of. The node's state slot and the instrumentation belong to the running task and so
 * last across its STARTs.
 */
#include "engine/src/task.h"

#include "engine/src/async/spawn.h"
#include "engine/src/instrument.h"
#include "engine/src/log.h"
#include "engine/src/plan_node.h"
#include "engine/src/session.h"

namespace engine {
namespace {

constexpr std::string_view TASK_LOG = "engine::task";

// `param_types` has no field here, so it is neither written nor compared: two tasks that differ
// only in it are equal. Reading fills it by way of the reader's notes instead.
constexpr auto TASK_RECORD = wire::record(
    "Task", field<wire::U64>("task_id", &Task::task_id), field("name", &Task::name),
    field("plan", &Task::plan), field("resultattrs", &Task::resultattrs), field("children", &Task::children),
    field("paramset", &Task::paramset), field("extern_paramset", &Task::extern_paramset));

/// The task as a log may show it, or why it cannot be written.
std::string plan_detail(const Task& task) {
  // The callers are already reporting a failure, and an exception from here would take the place
  // of their message.
  try {
    const Result<std::string> json = wire::to_json(task);
    return json ? wire::mask_passwords(*json) : json.error().to_string();
  } catch (...) {
    return downcast_err(std::current_exception());
  }
}

/// Whether each parameter that the task's nodes, or those of the tasks below it, read is of the type that
/// they read it as: so nothing of the plan runs with a parameter that one of its tasks would refuse.
Result<void> check_types(const Task& task, const ParamList& params, bool external) {
  // What the task reads itself is checked before what the tasks below it read, so the first misfit
  // reported is its own if it has one.
  const ParamTypes& types = task.param_types;
  const auto& own = external ? types.external() : types.exec();
  const auto& below = external ? types.external_below() : types.exec_below();
  for (const auto* read : {&own, &below}) {
    for (const auto& [id, type] : *read) {
      // Absent and unset parameters are passed over, since only a value can have a wrong type. For
      // an id in both maps the task's own type decides: if it reads parameter 1 as one type and a
      // child reads it as another, only the first is checked here, and the child checks its own
      // when it is started.
      if (id >= params.size() || !params[id] || (read == &below && own.contains(id))) continue;
      const std::optional<std::string> misfit = scalar::misfit(*params[id], type);
      if (!misfit) continue;
      const std::string_view noun = scalar::parameter_noun(external);
      LOG_ERROR(TASK_LOG, "task \"{}\" gets {}({}) {}. plan detail: {}", task.to_string(), noun, id, *misfit,
                plan_detail(task));
      return fail("Task \"{}\" start command gets {}({}) {}", task.to_string(), noun, id, *misfit);
    }
  }
  return {};
}

// Ids count from 0, so with two values given, ids 0 and 1 are present and id 2 is refused.
// Presence is tested before types, because `check_types` skips an id that is out of range.
Result<void> check_params(const Task& task, const TaskParams& params) {
  for (const uint32_t id : task.paramset) {
    if (id < params.exec_params.size()) continue;
    LOG_ERROR(TASK_LOG, "task \"{}\" miss paramter({}). plan detail: {}", task.to_string(), id,
              plan_detail(task));
    return fail("Task \"{}\" start command miss paramter({})", task.to_string(), id);
  }
  TRY(check_types(task, params.exec_params, false));
  return check_types(task, *params.extern_params, true);
}

/// Counts one execution and its time, however it ends.
class TimedExecution {
 public:
  // A null `instrument` means that the plan is not instrumented, and then both ends do nothing.
  explicit TimedExecution(Instrumentation* instrument) : instrument_(instrument) {
    if (instrument_ != nullptr) instrument_->start_execute();
  }
  // A copy would call `stop_execute` a second time for a single start.
  TimedExecution(const TimedExecution&) = delete;
  TimedExecution& operator=(const TimedExecution&) = delete;
  ~TimedExecution() {
    if (instrument_ != nullptr) instrument_->stop_execute();
  }

 private:
  Instrumentation* instrument_;
};

/// What a task owns while it lives, and how it serves each command.
class RunningTask {
 public:
  // `task` is kept by reference, so the caller must hold it for as long as this object lives;
  // `Task::run` does so with its own shared pointer.
  RunningTask(const Task& task, std::vector<Sender<TaskCmd>> children,
              std::shared_ptr<const PlanConfig> config, std::shared_ptr<Session> session)
      : task_(task),
        config_(std::move(config)),
        session_(std::move(session)),
        children_(std::move(children)) {
    if (config_->instrument) instrument_.emplace();
  }

  Async<void> start(TaskArg arg) {
    Instrumentation* instrument = instrument_ ? &*instrument_ : nullptr;
    // `arg.output` is passed on without a move because a failure is still sent on it after the
    // node has returned. `state_` is the slot that `stop_node` later hands to the node.
    PlanExecuteContext ctx{.task = task_,
                           .input = std::move(arg.input),
                           .output = InstrumentedSender(arg.output, instrument, arg.abort.get()),
                           .children = children_,
                           .params = arg.params,
                           .config = config_,
                           .session = session_,
                           .instrument = instrument,
                           .state = state_,
                           .bound = arg.bound,
                           .abort = arg.abort};
    // Kept outside the `try`, because C++ allows no `co_await` in a handler and the report has to
    // be sent with one.
    std::optional<TaskOutput> failure;
    try {
      if (const Result<void> result = co_await execute(ctx, std::move(arg.nl_batch)); !result)
        failure = result.error();
    } catch (...) {
      failure = TaskOutput::Message{log_caught_panic()};
      // Cleared so that a panic is sent even if the node had already marked an earlier failure as
      // reported.
      ctx.failure_reported = false;
    }
    if (!failure) co_return;

    // The abort comes before the input closes, so that the node which feeds a worker learns why it did.
    const bool first =
        !arg.abort || arg.abort->raise(TaskOutput(*failure).into_data().error(), Abort::By::Worker);
    ctx.input.reset();
    // Where workers share an abort, only the one whose `raise` came first sends: if two fail, the
    // second ends quietly. Without an abort `first` is true, and only `failure_reported` can hold
    // the item back.
    if (first && !ctx.failure_reported) co_await arg.output.send(*std::move(failure));
  }

  Async<void> stop(const Sender<TaskOutput>& reply, const Stopper& stopper) {
    LOG_DEBUG(TASK_LOG, "task \"{}\", recv command 'STOP'", task_.to_string());
    const Result<void> stopped = co_await catching(stop_node(stopper));
    // Stored first, since the stopper returns at the first error and then reads the session's statistics.
    const Result<void> stored = co_await catching(store_instrument());
    // A node that was cancelled has stopped as asked, so `TaskCancel` is not reported as an error
    // of the stop. Any other error is sent, and the steps below still run.
    if (!stopped && !stopped.error().is<Error::TaskCancel>()) co_await reply.send(stopped.error());
    if (!stored) co_await reply.send(stored.error());
    // Side by side, so that a child that waits for a slow peer takes none of its siblings' patience.
    std::vector<async::JoinHandle<Result<void>>> children;
    children.reserve(children_.size());
    // All children are told to stop before the first is joined. The joins then go in child order,
    // so errors are reported in that order and not in the order in which they occurred.
    for (const Sender<TaskCmd>& child : children_)
      children.push_back(async::spawn(stop_child(child, stopper)));
    for (async::JoinHandle<Result<void>>& child : children) {
      Result<Result<void>> joined = co_await child.join();
      // The outer result tells whether the spawned coroutine could be joined, the inner one how
      // the child's stop went. A failure of either counts as that child's error.
      const Result<void> result = joined ? *std::move(joined) : Failure(std::move(joined).error());
      if (!result) co_await reply.send(result.error());
    }
  }

 private:
  Async<Result<void>> execute(PlanExecuteContext& ctx, std::optional<NLJoinBatch> batch) {
    LOG_DEBUG(TASK_LOG, "task \"{}\", recv command 'START', params:{}", task_.to_string(),
              wire::debug(ctx.params));
    CO_TRY(check_params(task_, ctx.params));
    // Made after the parameter check, so a refused START is not counted. As a local of this
    // coroutine it lives until the node's execution has been awaited to its end.
    const TimedExecution timed(ctx.instrument);
    if (batch) co_return co_await task_.plan->execute_batch(*std::move(batch), ctx);
    co_return co_await task_.plan->execute(ctx);
  }

  // Takes its arguments by value, since it is spawned as a coroutine of its own and must not lean
  // on the caller's frame.
  static Async<Result<void>> stop_child(Sender<TaskCmd> child, Stopper stopper) {
    co_return co_await Task::async_stop(child, false, std::move(stopper));
  }

  Async<Result<void>> stop_node(const Stopper& stopper) {
    co_return co_await task_.plan->stop(*config_, *session_, state_, stopper);
  }

  // A coroutine although it awaits nothing, so that `catching` can turn a panic of
  // `set_instrument` into a result. It runs once, at the stop, with the sum of all executions.
  Async<Result<void>> store_instrument() {
    if (instrument_) session_->set_instrument(task_.task_id, *instrument_);
    co_return {};
  }

  // Turns a panic in one step of the stop into an ordinary error, so that the steps after it still
  // run and the children are still stopped.
  Async<Result<void>> catching(Async<Result<void>> step) const {
    try {
      co_return co_await step;
    } catch (...) {
      co_return Failure(Error(Error::Panic{log_caught_panic()}));
    }
  }

  // Call it only from inside a handler: elsewhere `std::current_exception` is null.
  std::string log_caught_panic() const {
    std::string text = decorate_error(std::current_exception());
    LOG_ERROR(TASK_LOG, "task \"{}\", catch error: {}", task_.to_string(), text);
    return text;
  }

  const Task& task_;
  std::shared_ptr<const PlanConfig> config_;
  std::shared_ptr<Session> session_;
  std::vector<Sender<TaskCmd>> children_;
  std::optional<Instrumentation> instrument_;
  // The last member, hence the first destroyed: the node's state goes while the session, the
  // configuration and the child senders are still there.
  StateSlot state_;
};

/// Answers the STARTs that queued behind a STOP: their streams would otherwise end as if the result were
/// empty. Each answer is a root of its own, so that a consumer which does not read holds up nobody else.
void refuse_queued(Receiver<TaskCmd>& commands) {
  // Closed before the drain, so that no START can slip in after the last look at the queue and be
  // left unanswered.
  commands.close();
  while (std::optional<TaskCmd> queued = commands.try_recv()) {
    // A queued STOP is simply dropped. Its reply sender goes with it, and `async_stop` takes a
    // reply channel that ends without an item as success.
    if (auto* start = std::get_if<TaskCmd::START>(&queued->command)) {
      // The lambda captures nothing, because its coroutine can outlive the lambda object.
      const auto refusal = []() -> Async<Result<void>> { co_return cancelled(); };
      spawn_reporting(refusal(), std::move(start->arg.output));
    }
  }
}

}  // namespace

ScalarExecState TaskParams::exec_state(InputSlot input) const {
  return ScalarExecState{.input = input, .exec_params = &exec_params, .extern_params = extern_params};
}

TaskArg TaskArg::with_input(Receiver<TaskOutput> receiver) && {
  input = std::move(receiver);
  return std::move(*this);
}

TaskArg TaskArg::with_nl_batch(NLJoinBatch batch) && {
  nl_batch = std::move(batch);
  return std::move(*this);
}

std::string Task::to_string() const { return fmt::format("{}@{}", name, task_id); }

Async<void> Task::run(std::shared_ptr<const Task> task, Receiver<TaskCmd> commands,
                      std::shared_ptr<const PlanConfig> config, std::shared_ptr<Session> session) {
  LOG_DEBUG(TASK_LOG, "begin task: \"{}\"", task->to_string());
  // Declared first, so that the stopper resumes only after the node's state (a cursor, its locks) has gone.
  Sender<TaskOutput> stop_reply;
  Stopper stopper;
  RunningTask running(*task, task->spawn_children(config, session), config, session);
  while (!stop_reply) {
    LOG_DEBUG(TASK_LOG, "task \"{}\", waiting for command ...", task->to_string());
    std::optional<TaskCmd> next = co_await commands.recv();
    // No STOP came, so the node's `stop` is not called and no statistics are stored. Destroying
    // `running` drops this task's senders to its children, which end the same way once no other
    // sender is left.
    if (!next) {
      LOG_DEBUG(TASK_LOG, "task \"{}\", command channel broken, quit", task->to_string());
      co_return;
    }
    if (auto* start = std::get_if<TaskCmd::START>(&next->command)) {
      // Awaited to the end before the next command is taken, so a STOP sent behind a START takes
      // effect only after that execution.
      co_await running.start(std::move(start->arg));
    } else {
      auto& stop = std::get<TaskCmd::STOP>(next->command);
      stop_reply = std::move(stop.reply);
      stopper = std::move(stop.stopper);
    }
  }
  co_await running.stop(stop_reply, stopper);
  // `stop_reply` is still held here, so a stopper that waits for the channel to end resumes only
  // after the queued commands have been dealt with.
  refuse_queued(commands);
}

Sender<TaskCmd> Task::spawn(std::shared_ptr<const Task> task, std::shared_ptr<const PlanConfig> config,
                            std::shared_ptr<Session> session) {
  // The channel is made first, as `config` is moved away on the next line.
  auto [commands, receiver] = async::channel<TaskCmd>(config->channel_size);
  async::spawn(run(std::move(task), std::move(receiver), std::move(config), std::move(session)));
  return std::move(commands);
}

std::vector<Sender<TaskCmd>> Task::spawn_children(const std::shared_ptr<const PlanConfig>& config,
                                                  const std::shared_ptr<Session>& session) const {
  std::vector<Sender<TaskCmd>> senders;
  senders.reserve(children.size());
  for (const auto& child : children) senders.push_back(spawn(child, config, session));
  return senders;
}

Async<void> Task::exec(const Sender<TaskCmd>& commands, TaskArg arg) {
  if (!co_await commands.send({TaskCmd::START{std::move(arg)}})) panic("cannot start a task that has ended");
}

Async<Result<void>> Task::async_stop(const Sender<TaskCmd>& commands, bool no_wait, Stopper stopper) {
  auto [sender, replies] = async::channel<TaskOutput>(1);
  // The send is awaited even with `no_wait`, which skips only the wait for the reply. A failed
  // send means that the task has ended.
  if (!co_await commands.send({TaskCmd::STOP{std::move(sender), std::move(stopper)}}) || no_wait)
    co_return {};
  // The wait ends when a reply arrives or the reply sender is dropped. A stop that takes 3.5
  // seconds logs 1, 2 and 3.
  for (uint64_t seconds = 1; !co_await replies.ready_within(std::chrono::seconds(1)); ++seconds)
    LOG_DEBUG(TASK_LOG, "Waiting for stop response for {} seconds", seconds);
  const std::optional<TaskOutput> reply = replies.try_recv();
  if (reply && reply->error() != nullptr) co_return Failure(*reply->error());
  co_return {};
}

bool wire::Codec<Task>::read(Reader& reader, Task& task) {
  // A child reads into notes of its own, and hands these back when it is done.
  ReadNotes* outer = reader.lend_notes(&task.param_types);
  const bool read = reader.record(*view<TASK_RECORD>(task).type, &task);
  reader.lend_notes(outer);
  // A failed read hands nothing up. The outermost task finds no `ParamTypes` above it, and the
  // cast then gives null.
  if (auto* above = dynamic_cast<ParamTypes*>(outer); read && above != nullptr)
    above->adopt(task.param_types);
  return read;
}

void wire::Codec<Task>::write(Writer& writer, const Task& task) {
  writer.record(*view<TASK_RECORD>(task).type, &task);
}

bool wire::Codec<Task>::equal(const Task& left, const Task& right) {
  return equal_fields(view<TASK_RECORD>(left), view<TASK_RECORD>(right));
}

}  // namespace engine
