/*
 * Keeps the prepared tasks by id and ends them in a fixed order. `spawn_task` starts a run loop
 * and files its entry; `async_task_end` takes the entry out, cancels the session, runs the end
 * actions and then waits for the stop. Entries are shared, so one obtained from `lookup_task`
 * outlives its removal. Neither the map's mutex nor a `TaskInfo`'s own is held while an action
 * runs.
 */
#include "engine/src/runtime.h"

#include "engine/src/session.h"

namespace engine {

void TaskInfo::on_end(const std::shared_ptr<const std::function<void()>>& action) {
  std::unique_lock lock(mutex_);
  // The flag and the list change under one lock, so an action is either queued in time for `end`
  // or run right here, and cannot fall between the two.
  if (ended_) {
    lock.unlock();
    return (*action)();
  }
  // Dropping the actions whose owners are gone keeps the list from growing with every past run.
  std::erase_if(end_actions_, [](const auto& earlier) { return earlier.expired(); });
  end_actions_.push_back(action);
}

void TaskInfo::end() {
  session->cancel();
  std::unique_lock lock(mutex_);
  ended_ = true;
  const auto actions = std::exchange(end_actions_, {});
  lock.unlock();
  for (const auto& held : actions) {
    // Locking the weak pointer skips an action already let go, and keeps a live one from being
    // destroyed during its call.
    if (const auto action = held.lock()) (*action)();
  }
}

EngineRT::EngineRT() { async::start({.on_start = runtime::thread_init, .on_stop = runtime::thread_deinit}); }

EngineRT& EngineRT::get_instance() {
  // The instance is not destroyed at process exit, so threads that are still running can go on
  // using it.
  [[clang::no_destroy]] static EngineRT instance;
  return instance;
}

uint64_t EngineRT::spawn_task(Task task, std::shared_ptr<const PlanConfig> config,
                              std::shared_ptr<Session> session) {
  auto shared = std::make_shared<const Task>(std::move(task));
  // `shared` and `session` are copied here because the next line moves them into the entry.
  auto commands = Task::spawn(shared, std::move(config), session);
  auto info = std::make_shared<TaskInfo>(std::move(shared), std::move(commands), std::move(session));
  const uint64_t id = next_id_++;
  const std::lock_guard lock(tasks_mutex_);
  tasks_.emplace(id, std::move(info));
  return id;
}

Result<std::shared_ptr<TaskInfo>> EngineRT::lookup_task(uint64_t id) const {
  const std::shared_lock lock(tasks_mutex_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return fail("invalid task id: {}", id);
  return found->second;
}

Result<Sender<TaskCmd>> EngineRT::task_cmd_channel(uint64_t id) const {
  return TRY(lookup_task(id))->commands;
}

Async<std::optional<Result<std::shared_ptr<Session>>>> EngineRT::async_task_end(uint64_t id,
                                                                                Stopper stopper) {
  // Removal comes first, so of two concurrent calls for one id only one ends the task and the
  // other gets nothing.
  const std::shared_ptr<TaskInfo> info = remove_task(id);
  if (!info) co_return std::nullopt;
  info->end();
  const Result<void> stopped = co_await Task::async_stop(info->commands, false, std::move(stopper));
  // `end` has just cancelled the session, so a stop that reports `TaskCancel` counts as a normal
  // end.
  if (!stopped && !stopped.error().is<Error::TaskCancel>()) co_return Failure(stopped.error());
  co_return info->session;
}

void EngineRT::shutdown() {
  async::shutdown();
  get_instance().cancel_sessions();
}

std::shared_ptr<TaskInfo> EngineRT::remove_task(uint64_t id) {
  const std::lock_guard lock(tasks_mutex_);
  auto entry = tasks_.extract(id);
  return entry ? std::move(entry.mapped()) : nullptr;
}

void EngineRT::cancel_sessions() const {
  const std::shared_lock lock(tasks_mutex_);
  for (const auto& [id, info] : tasks_) info->session->cancel();
}

}  // namespace engine
