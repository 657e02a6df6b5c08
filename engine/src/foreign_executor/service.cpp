#include "engine/src/foreign_executor/service.h"

#include <fmt/format.h>

#include <bit>

#include "engine/src/log.h"
#include "engine/src/runtime.h"
#include "engine/src/session.h"

namespace engine::foreign_executor::server {
namespace {

std::string logged(std::string_view text) { return wire::debug_quoted(wire::mask_passwords(text)); }

std::string logged(const ForeignPrepareRequest& request) {
  return fmt::format("ForeignPrepareRequest {{ plan: {}, config: {}, session: {} }}", logged(request.plan),
                     logged(request.config), logged(request.session));
}

std::string logged(const ForeignExecRequest& request) {
  return fmt::format("ForeignExecRequest {{ id: {}, params: {}, bound: {} }}", request.id,
                     logged(request.params), request.bound);
}

template <class Request>
ForeignResponse refuse_unreadable(const Request& request, const wire::ReadError& error) {
  LOG_DEBUG(LOG_TARGET, "Deserialize plan failed: {}", logged(request));
  return make_err_response(error.to_string());
}

ForeignResponse stop_reply(const std::optional<Result<std::shared_ptr<Session>>>& ended) {
  if (!ended) return {};
  if (!*ended) return make_err_response(ended->error().to_string());
  return {.body = Bytes(wire::to_json(ended->value()->instruments()).value())};
}

}  // namespace

ForeignResponse ForeignExecSerivce::prepare(const ForeignPrepareRequest& request) {
  LOG_DEBUG(LOG_TARGET, "Receive plan: {}", logged(request));
  auto task = wire::parse<Task>(request.plan);
  const auto config = wire::parse<PlanConfig>(request.config);
  if (!task) return refuse_unreadable(request, task.error());
  if (!config) return refuse_unreadable(request, config.error());
  if (config->channel_size == 0) return make_err_response("channel_size must be at least 1");

  SessionManger& sessions = SessionManger::get_instance();
  const std::shared_ptr<Session> session = sessions.get_session(request.session);
  const uint64_t id = EngineRT::get_instance().spawn_task(
      *std::move(task), std::make_shared<const PlanConfig>(*config), session);
  sessions.add_task(session, id);

  static_assert(std::endian::native == std::endian::little);
  return {.body = Bytes(std::string(reinterpret_cast<const char*>(&id), sizeof id))};
}

ReplyStream ForeignExecSerivce::execute(const ForeignExecRequest& request) {
  LOG_DEBUG(LOG_TARGET, "Receive plan: {}", logged(request));
  // A DECIMAL parameter that is not a decimal gets past the reader, so that the check of the parameters
  // against what the task reads can name it.
  wire::KeepMalformedDecimals keep;
  auto params = wire::parse<TaskParams>(request.params, &keep);
  if (!params) return ReplyStream(refuse_unreadable(request, params.error()));
  const auto task = EngineRT::get_instance().lookup_task(request.id);
  if (!task) return ReplyStream(unknown_task_response(request.id));
  LOG_DEBUG(LOG_TARGET, "Start to execute plan: {}", logged(request));
  return {*task, request, *std::move(params)};
}

Async<ForeignResponse> ForeignExecSerivce::stop(ForeignStopRequest request, Stopper stopper) {
  LOG_DEBUG(LOG_TARGET, "Receive stop rpc, taskid = {}", request.id);
  ForeignResponse reply =
      stop_reply(co_await EngineRT::get_instance().async_task_end(request.id, std::move(stopper)));
  LOG_DEBUG(LOG_TARGET, "Complete stop rpc, taskid = {}", request.id);
  SessionManger::get_instance().remove_task(request.id);
  co_return reply;
}

ForeignResponse ForeignExecSerivce::heartbeat(const ForeignHeartBeatRequest& request, std::string_view peer) {
  const auto ids = wire::parse<std::vector<uint64_t>, wire::ListOf<wire::U64>>(request.taskids);
  if (!ids) return {ForeignResponse::ERROR, Bytes(ids.error().debug())};
  LOG_DEBUG(LOG_TARGET, "recv heatbeat from {}: taskids: [{}]",
            peer.empty() ? "None" : fmt::format("Some({})", peer), fmt::join(*ids, ", "));
  SessionManger::get_instance().handle_heatbeats(*ids);
  return {};
}

}  // namespace engine::foreign_executor::server
