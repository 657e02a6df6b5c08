#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "engine/src/async/spawn.h"
#include "engine/src/task.h"

namespace engine {
namespace runtime {

/// Called first and last on every thread of the runtime, if set. Set them before the runtime is first used.
inline void (*thread_init)() = nullptr;
inline void (*thread_deinit)() = nullptr;

}  // namespace runtime

/// The registry's entry for a prepared task. Any thread may use it.
class TaskInfo {
 public:
  TaskInfo(std::shared_ptr<const Task> task, Sender<TaskCmd> commands, std::shared_ptr<Session> session)
      : task(std::move(task)), commands(std::move(commands)), session(std::move(session)) {}

  /// Runs `action` when the task is ended, before the wait for it to stop; or now, if it has been. It is how
  /// a caller who has stopped reading is made to let go of a run. `action` is held weakly, and must not
  /// block.
  void on_end(const std::shared_ptr<const std::function<void()>>& action);

  /// What runs, which its outputs are held to before they leave.
  const std::shared_ptr<const Task> task;
  const Sender<TaskCmd> commands;
  const std::shared_ptr<Session> session;
  /// Set before the task is ended, if that is because its caller has fallen silent.
  std::atomic<bool> expired = false;

 private:
  friend class EngineRT;
  void end();

  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<const std::function<void()>>> end_actions_;
};

/// The process's runtime: the scheduler, and the prepared tasks by id. Any thread may call it.
class EngineRT {
 public:
  /// The first call starts the threads, and panics if it cannot.
  static EngineRT& get_instance();

  template <class T>
  async::JoinHandle<T> spawn(Async<T> operation) {
    return async::spawn(std::move(operation));
  }
  template <class T>
  T spawn_and_wait(Async<T> operation) {
    return async::spawn_and_wait(std::move(operation));
  }

  /// Starts the task's run loop and registers it. Ids count from 1, and have nothing to do with `task_id`.
  /// Panics if `channel_size` is 0.
  uint64_t spawn_task(Task task, std::shared_ptr<const PlanConfig> config, std::shared_ptr<Session> session);

  Result<std::shared_ptr<TaskInfo>> lookup_task(uint64_t id) const;
  Result<Sender<TaskCmd>> task_cmd_channel(uint64_t id) const;

  /// Forgets the task, cancels its whole session, and waits without limit for it to stop, as
  /// `Task::async_stop` does. Gives the session, or the error of the stop, or nothing if the id is unknown.
  Async<std::optional<Result<std::shared_ptr<Session>>>> async_task_end(uint64_t id, Stopper stopper = {});

  /// Cancels the sessions of the registered tasks: their runs end at their next look at the flag.
  void cancel_sessions() const;

  /// Cancels the sessions of the registered tasks and shuts the scheduler down: see `async::shutdown`.
  static void shutdown();

 private:
  EngineRT();
  std::shared_ptr<TaskInfo> remove_task(uint64_t id);

  mutable std::shared_mutex tasks_mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<TaskInfo>> tasks_;
  std::atomic<uint64_t> next_id_ = 1;
};

}  // namespace engine
