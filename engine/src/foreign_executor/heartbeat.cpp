#include "engine/src/foreign_executor/heartbeat.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "engine/src/async/urgently.h"
#include "engine/src/foreign_executor/client.h"
#include "engine/src/log.h"
#include "engine/src/runtime.h"
#include "engine/src/session.h"

namespace engine::session {
namespace {

constexpr std::string_view LOG_TARGET = "engine::session";
constexpr std::chrono::seconds PERIOD{1};

std::atomic<bool> SHUTDOWN = false;

Async<void> stop_expired(uint64_t id) {
  EngineRT& runtime = EngineRT::get_instance();
  if (const auto task = runtime.lookup_task(id)) (*task)->expired = true;
  co_await runtime.async_task_end(id);
}

Async<void> send_heartbeat(std::string address, std::vector<uint64_t> ids) {
  namespace client = foreign_executor::client;
  LOG_DEBUG(LOG_TARGET, "Send heartbeat to {}: [{}]", address, fmt::join(ids, ", "));
  // A later heartbeat is worthless, and a silent peer would cost one more connection every second.
  const client::Deadline deadline = client::Deadline::clock::now() + TASK_TIMEOUT;
  auto connection = co_await client::get_connection(address, deadline);
  if (!connection) co_return;
  const auto reply = co_await connection->heartbeat({fmt::format("[{}]", fmt::join(ids, ","))}, deadline);
  if (!reply) LOG_ERROR(LOG_TARGET, "Failed to send heartbeat to {}: {}", address, reply.error().to_string());
  client::put_connection(address, *std::move(connection));
}

}  // namespace

Async<void> heartbeats_check_loop(std::chrono::milliseconds timeout) {
  SessionManger& sessions = SessionManger::get_instance();
  for (SHUTDOWN = false; !SHUTDOWN;) {
    const std::vector<uint64_t> expired = sessions.expired_tasks(timeout);
    if (!expired.empty()) LOG_ERROR(LOG_TARGET, "Stop expired tasks: [{}]", fmt::join(expired, ", "));
    for (const uint64_t id : expired) {
      // Each stop runs by itself, or one stuck task would end expiry for the whole process.
      sessions.remove_task(id);
      const async::Urgently urgently;
      async::spawn(stop_expired(id));
    }
    co_await async::sleep(PERIOD);
  }
}

Async<void> heartbeats_loop() {
  while (!SHUTDOWN) {
    for (auto& [address, ids] : SessionManger::get_instance().create_heartbeats()) {
      const async::Urgently urgently;
      async::spawn(send_heartbeat(address, std::move(ids)));
    }
    co_await async::sleep(PERIOD);
  }
}

void start_heartbeats_loop_once() {
  static std::once_flag started;
  std::call_once(started, [] { async::spawn(heartbeats_loop()); });
}

void shutdown_heatbeats_loop() { SHUTDOWN = true; }

}  // namespace engine::session
