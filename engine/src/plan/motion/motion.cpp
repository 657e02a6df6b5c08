#include "engine/src/plan/motion/motion.h"

#include <bit>
#include <cstring>

#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/instrument.h"
#include "engine/src/log.h"
#include "engine/src/plan/utils/projector.h"
#include "engine/src/session.h"

namespace engine::plan::motion {
namespace {

using namespace foreign_executor;
using namespace foreign_executor::client;
using column::LayoutFault;

constexpr std::string_view MOTION_LOG = "engine::plan::motion::motion";

/// How long a call may be quiet before the cancel flag is looked at.
constexpr std::chrono::seconds QUIET_INTERVAL{1};

/// How long a Stop waits for a peer whose connection is alive, and again for each executor further down the
/// chain that starts there: each one down gives up sooner, so that its figures still reach the one above. It
/// is longer than keepalive takes to notice a frozen peer at the longest period, so that the executor next
/// to a frozen one gives it up before anyone above gives up on the executor.
constexpr std::chrono::seconds STOP_PATIENCE{40};

/// A prepared remote task, which the session's heartbeats name for as long as this lives.
class MotionReusableState final : public PlanResuableState {
 public:
  MotionReusableState(std::shared_ptr<Session> session, std::string target_url, uint64_t task_id)
      : session_(std::move(session)), target_url_(std::move(target_url)), task_id_(task_id) {
    session_->add_remote_task(target_url_, task_id_);
  }
  MotionReusableState(const MotionReusableState&) = delete;
  MotionReusableState& operator=(const MotionReusableState&) = delete;
  ~MotionReusableState() override { session_->remove_remote_task(target_url_, task_id_); }

  uint64_t task_id() const { return task_id_; }

 private:
  std::shared_ptr<Session> session_;
  std::string target_url_;
  uint64_t task_id_;
};

/// The outcome of a call without which the execution cannot go on. A peer that is down or gone is no fault
/// of ours, so it is an error and not a panic.
template <class T>
Result<T> answered(StatusOr<T> outcome, std::string_view url) {
  if (!outcome) return fail("the call to {} failed: {}", url, outcome.error().to_string());
  return *std::move(outcome);
}

template <class T>
Result<std::string> plan_text(const T& value) {
  Result<std::string> json = wire::to_json(value);
  if (!json) return fail("cannot write a fragment for another executor: {}", json.error());
  return json;
}

/// Waits until the reply or the stream `pending` has something. A task stopped meanwhile, as `stopped` tells,
/// ends the wait; then dropping `pending` cancels its call, whatever the peer does.
template <class Pending, class Stopped>
Async<Result<void>> until_ready(Pending& pending, Stopped stopped) {
  while (!co_await pending.ready_within(QUIET_INTERVAL)) {
    Result<void> running = stopped();
    if (running) continue;
    LOG_INFO(MOTION_LOG, "Task is stopped, break loop..");
    co_return running;
  }
  co_return {};
}

/// A stop of the whole session or, for a worker, of its group.
auto stopped_of(const PlanExecuteContext& ctx) {
  return [&ctx] { return ctx.check_cancelled(); };
}

/// A reply holds one frame and nothing after it. Its block may hold an empty DECIMAL only where
/// `empty_decimals` marks a partial sum.
Result<TaskOutput> frame_of(const ForeignResponse& reply, const std::vector<bool>& empty_decimals) {
  std::string_view body = reply.body.view();
  Result<TaskOutput> frame = TaskOutput::generic_read(body, empty_decimals);
  if (frame && !body.empty()) return fail("{} bytes follow the frame", body.size());
  return frame;
}

/// A block of the remote task's result has the columns that the task declares, or its consumer would be
/// handed columns that it cannot read.
Result<void> check_columns(const DataBlock& block, const std::vector<ColumnType>& declared,
                           std::string_view url) {
  const std::optional<LayoutFault> fault = column::layout_fault(block.columns, declared);
  if (!fault) return {};
  if (fault->of_count())
    return fail("{} sent a block of {} columns for a task of {}", url, fault->columns,
                fault->expected_columns);
  return fail("{} sent column {} as {} for a task that declares {}", url, fault->column, fault->type,
              fault->expected_type);
}

/// How many executors further down the longest chain of Motions in `task` reaches.
size_t chain_length(const Task& task) {
  size_t length = 0;
  if (const auto* motion = dynamic_cast<const Motion*>(task.plan.get()); motion != nullptr)
    length = 1 + chain_length(*motion->task);
  for (const auto& child : task.children) length = std::max(length, chain_length(*child));
  return length;
}

Result<uint64_t> prepared_id(std::string_view body, std::string_view url) {
  static_assert(std::endian::native == std::endian::little);
  uint64_t id = 0;
  if (body.size() != sizeof id) return fail("a task id of {} bytes from {}", body.size(), url);
  std::memcpy(&id, body.data(), sizeof id);
  return id;
}

}  // namespace

Async<Result<void>> Motion::execute(PlanExecuteContext& ctx) const {
  ForeignExecRequest request{.params = CO_TRY(plan_text(ctx.params)),
                             .bound = ctx.bound.value_or(ForeignExecRequest::NO_BOUND)};
  LOG_DEBUG(MOTION_LOG, "Connect to {}", target_url);
  ForeignExecutorClient client = CO_TRY(answered(co_await get_connection(target_url), target_url));
  request.id = CO_TRY(co_await prepare(ctx, client));
  // A task stopped while it prepared starts nothing over there.
  CO_TRY(ctx.check_cancelled());

  LOG_DEBUG(MOTION_LOG, "Send serialized plan to {}", target_url);
  ResponseStream replies = CO_TRY(answered(co_await client.execute(std::move(request)), target_url));
  put_connection(target_url, std::move(client));
  co_return co_await forward(ctx, std::move(replies));
}

Async<Result<uint64_t>> Motion::prepare(PlanExecuteContext& ctx, ForeignExecutorClient& client) const {
  session::start_heartbeats_loop_once();
  if (const auto* prepared = ctx.state.get<MotionReusableState>()) co_return prepared->task_id();

  const ForeignPrepareRequest request{CO_TRY(plan_text(*task)), CO_TRY(plan_text(*ctx.config)),
                                      ctx.session->uuid()};
  LOG_DEBUG(MOTION_LOG, "Plan serialized: {}", wire::mask_passwords(request.plan));
  PendingReply pending = CO_TRY(answered(co_await client.prepare(request), target_url));
  CO_TRY(co_await until_ready(pending, stopped_of(ctx)));
  const ForeignResponse reply = CO_TRY(answered(co_await pending.get(), target_url));
  if (reply.kind == ForeignResponse::ERROR) co_return Failure(parse_err(reply));

  const uint64_t id = CO_TRY(prepared_id(reply.body.view(), target_url));
  co_return ctx.state.get_or_emplace<MotionReusableState>(ctx.session, target_url, id).task_id();
}

Async<Result<void>> Motion::forward(PlanExecuteContext& ctx, ResponseStream replies) const {
  const Projector projector(std::nullopt, target_list, ctx.params);
  const SentLayout sent = task->plan->sent_layout(*task);
  for (;;) {
    CO_TRY(co_await until_ready(replies, stopped_of(ctx)));
    std::optional<StatusOr<ForeignResponse>> next = co_await replies.next();
    if (!next) co_return {};

    const ForeignResponse reply = CO_TRY(answered(*std::move(next), target_url));
    if (reply.kind == ForeignResponse::ERROR) {
      if (!co_await ctx.output.sender().send(parse_err(reply))) co_return fail("channel closed");
      co_return {};
    }

    Result<TaskOutput> frame = frame_of(reply, sent.empty_decimals);
    if (!frame) co_return fail("{} sent a frame that cannot be read: {}", target_url, frame.error().detail());
    TaskOutput::Data* data = frame->data();
    if (data == nullptr) co_return fail("{} sent a failure as data", target_url);
    DataBlock block = std::move(data->block);
    // A block with an extra word has columns of its own, and its consumer takes it as it comes.
    if (data->extra == 0) {
      CO_TRY(check_columns(block, task->resultattrs, target_url));
      block = CO_TRY(projector.apply(std::move(block)));
    } else {
      CO_TRY(sent.check_tuples(block, data->extra, task->resultattrs.size(), target_url));
    }
    CO_TRY(co_await ctx.output.instrumented_send_extra(std::move(block), data->extra));
  }
}

SentLayout Motion::sent_layout(const Task& outer) const {
  return task->plan->sent_layout(*task).through(target_list, outer.resultattrs.size());
}

Async<Result<void>> Motion::stop(const PlanConfig& config, Session& session, StateSlot& state,
                                 const Stopper& stopper) const {
  const auto* prepared = state.get<MotionReusableState>();
  if (prepared == nullptr) co_return {};
  // The remote task expires without our heartbeats; only the figures of the tasks over there are lost.
  const auto give_up = [&](std::string_view why) -> Result<void> {
    LOG_WARN(MOTION_LOG, "Gave up waiting for {} to stop task {}: {}", target_url, prepared->task_id(), why);
    return cancelled();
  };
  const auto unreachable = [&](const Status& status) { return give_up(status.to_string()); };

  StatusOr<ForeignExecutorClient> client = co_await get_connection(target_url);
  if (!client) co_return unreachable(client.error());
  LOG_DEBUG(MOTION_LOG, "Send command 'STOP' to {}", target_url);
  StatusOr<PendingReply> pending = co_await client->stop({prepared->task_id()});
  if (!pending) co_return unreachable(pending.error());
  // A peer that is frozen or cut off fails the call by itself (see client.h).
  const auto deadline = stopper.asked_at + STOP_PATIENCE * (1 + chain_length(*task));
  const auto still_wanted = [&]() -> Result<void> {
    if (stopper.has_gone()) return give_up("the stop was called off");
    if (std::chrono::steady_clock::now() >= deadline) return give_up("it took too long");
    return {};
  };
  CO_TRY(co_await until_ready(*pending, still_wanted));
  const StatusOr<ForeignResponse> reply = co_await pending->get();
  if (!reply) co_return unreachable(reply.error());
  put_connection(target_url, *std::move(client));

  if (!config.instrument) co_return {};
  if (reply->kind == ForeignResponse::ERROR) co_return Failure(parse_err(*reply));
  // A task that has expired over there has left nothing to tell.
  if (reply->body.view().empty()) co_return {};
  Result<Instruments> remote = wire::from_json<Instruments>(reply->body.view());
  if (!remote) co_return fail("{} sent figures that cannot be read: {}", target_url, remote.error().detail());
  for (const auto& [task_id, instrumentation] : *remote) session.set_instrument(task_id, instrumentation);
  co_return {};
}

Error Motion::parse_err(const ForeignResponse& reply) const {
  Result<TaskOutput> frame = frame_of(reply, {});
  if (!frame)
    return report_err(
        fmt::format("{} sent an error that cannot be read: {}", target_url, frame.error().detail()));
  if (frame->data() != nullptr) return report_err(fmt::format("{} sent data as its error", target_url));
  return std::move(*frame).into_data().error();
}

}  // namespace engine::plan::motion
