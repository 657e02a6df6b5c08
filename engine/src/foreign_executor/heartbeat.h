#pragma once

#include <chrono>

#include "engine/src/async/async.h"

/// The two ends of keeping tasks alive. Each is one loop for the whole process, with one round a second.
namespace engine::session {

/// A task that nobody has named in a heartbeat for longer than this is stopped.
inline constexpr std::chrono::seconds TASK_TIMEOUT{6};

/// Stops the local tasks that have expired. Spawn it once, when the service starts.
Async<void> heartbeats_check_loop(std::chrono::milliseconds timeout = TASK_TIMEOUT);

/// Tells each remote executor which of its tasks our sessions still want.
Async<void> heartbeats_loop();

/// Spawns `heartbeats_loop`, the first time that it is called in the process.
void start_heartbeats_loop_once();

/// Ends both loops at their next round.
void shutdown_heatbeats_loop();

}  // namespace engine::session
