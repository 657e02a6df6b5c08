/*
 * Keeps track of sessions by uuid and of the tasks that run for them, here and at remote
 * addresses. The manager holds sessions weakly, so their users decide how long they live. A dying
 * session queues its uuid and leftover tasks, and the next `get_session` removes them from the
 * maps. Heartbeats go out for remote tasks, and those received refresh the times by which local
 * tasks expire.
 */
#include "engine/src/session.h"

#include <utility>

#include "engine/src/panic_location.h"

namespace engine {

std::shared_ptr<Session> Session::new_with_uuid(std::string uuid) {
  return std::make_shared<Session>(std::move(uuid));
}

// The destructor's body runs before the members are destroyed, so the manager can still read the
// uuid and the tasks.
Session::~Session() { SessionManger::get_instance().report_dropped(*this); }

void Session::set_instrument(uint64_t task_id, const Instrumentation& instrumentation) {
  const std::lock_guard lock(instruments_mutex_);
  // The first report of a task is stored as it is, and later ones are added to it.
  const auto [entry, is_new] = instruments_.try_emplace(task_id, instrumentation);
  if (!is_new) entry->second += instrumentation;
}

Instruments Session::instruments() const {
  const std::lock_guard lock(instruments_mutex_);
  return instruments_;
}

void Session::add_remote_task(const std::string& address, uint64_t id) {
  const std::lock_guard lock(remote_tasks_mutex_);
  if (!remote_tasks_[address].insert(id).second) {
    panic("Got duplicate taskid, maybe the remote executor service reboot");
  }
}

void Session::remove_remote_task(const std::string& address, uint64_t id) {
  const std::lock_guard lock(remote_tasks_mutex_);
  // An unknown address or id is ignored. The address stays in the map even when its last id goes,
  // but `create_heartbeats` adds nothing for an empty set.
  if (const auto entry = remote_tasks_.find(address); entry != remote_tasks_.end()) entry->second.erase(id);
}

// Appends to `expired` without removing the tasks. A task last heard of exactly `timeout` ago has
// not expired yet.
void Session::check_task_timeout(Clock::duration timeout, std::vector<uint64_t>& expired,
                                 Clock::time_point now) const {
  const std::lock_guard lock(local_tasks_mutex_);
  for (const auto& [id, heard] : local_tasks_) {
    if (now - heard > timeout) expired.push_back(id);
  }
}

SessionManger& SessionManger::get_instance() {
  static SessionManger& instance = *new SessionManger;  // Sessions may still die while the process exits.
  return instance;
}

std::shared_ptr<Session> SessionManger::get_session(const std::string& uuid) {
  clean_unused_session();
  {
    // An existing session is found under a shared lock, so lookups do not block one another.
    const std::shared_lock lock(sessions_mutex_);
    if (const auto entry = sessions_.find(uuid); entry != sessions_.end()) {
      if (auto session = entry->second.lock()) return session;
    }
  }
  // The shared lock has been released by now, and another thread may have created the session in
  // between. The entry is therefore checked again under the exclusive lock, and a new session is
  // made only if it is absent or dead.
  const std::lock_guard lock(sessions_mutex_);
  std::weak_ptr<Session>& entry = sessions_[uuid];
  auto session = entry.lock();
  if (!session) entry = session = Session::new_with_uuid(uuid);
  return session;
}

void SessionManger::add_task(const std::shared_ptr<Session>& session, uint64_t id) {
  {
    const std::lock_guard lock(session->local_tasks_mutex_);
    // The task counts as heard from at this moment, so its timeout starts now. A duplicate panics
    // before the manager's own map is touched.
    if (!session->local_tasks_.try_emplace(id, Session::Clock::now()).second)
      panic("Got duplicate taskid {}", id);
  }
  const std::lock_guard lock(task_sessions_mutex_);
  task_sessions_[id] = session;
}

void SessionManger::remove_task(uint64_t id) {
  // If the session is already gone, only the manager's entry is left to erase.
  if (const auto session = session_of(id)) {
    const std::lock_guard lock(session->local_tasks_mutex_);
    session->local_tasks_.erase(id);
  }
  const std::lock_guard lock(task_sessions_mutex_);
  task_sessions_.erase(id);
}

void SessionManger::handle_heatbeats(const std::vector<uint64_t>& ids) {
  for (const uint64_t id : ids) {
    const auto session = session_of(id);
    // Ids that are unknown, or whose session has died, are skipped.
    if (!session) continue;
    const std::lock_guard lock(session->local_tasks_mutex_);
    const auto task = session->local_tasks_.find(id);
    if (task != session->local_tasks_.end()) task->second = Session::Clock::now();
  }
}

SessionManger::Heartbeats SessionManger::create_heartbeats() const {
  Heartbeats heartbeats;
  for (const auto& session : live_sessions()) {
    const std::lock_guard lock(session->remote_tasks_mutex_);
    // Sessions may share an address, so their ids are gathered into one list for it.
    for (const auto& [address, ids] : session->remote_tasks_) {
      for (const uint64_t id : ids) heartbeats[address].push_back(id);
    }
  }
  return heartbeats;
}

std::vector<uint64_t> SessionManger::expired_tasks(Session::Clock::duration timeout) const {
  std::vector<uint64_t> expired;
  for (const auto& session : live_sessions()) session->check_task_timeout(timeout, expired);
  return expired;
}

// The returned pointers keep the sessions alive after the lock is released, so callers can take
// each session's own mutex without holding this one.
std::vector<std::shared_ptr<Session>> SessionManger::live_sessions() const {
  std::vector<std::shared_ptr<Session>> live;
  const std::shared_lock lock(sessions_mutex_);
  for (const auto& [uuid, entry] : sessions_) {
    if (auto session = entry.lock()) live.push_back(std::move(session));
  }
  return live;
}

// Gives null both for an unknown id and for a session that has died.
std::shared_ptr<Session> SessionManger::session_of(uint64_t id) const {
  const std::lock_guard lock(task_sessions_mutex_);
  const auto entry = task_sessions_.find(id);
  return entry == task_sessions_.end() ? nullptr : entry->second.lock();
}

// Takes none of the map locks, so a last reference may be dropped while one of them is held. The
// session's tasks are read without its mutex, since the destructor runs when no owner is left.
void SessionManger::report_dropped(const Session& session) {
  const std::lock_guard lock(dropped_mutex_);
  dropped_sessions_.push_back(session.uuid_);
  for (const auto& [id, heard] : session.local_tasks_) dropped_tasks_.push_back(id);
  need_clean_ = true;
}

void SessionManger::clean_unused_session() {
  if (!need_clean_) return;
  std::vector<std::string> uuids;
  std::vector<uint64_t> ids;
  {
    // The flag is cleared under the same lock that guards the lists. A session reported after the
    // swap sets it again and is handled by the next call.
    const std::lock_guard lock(dropped_mutex_);
    need_clean_ = false;
    uuids.swap(dropped_sessions_);
    ids.swap(dropped_tasks_);
  }
  {
    const std::lock_guard lock(sessions_mutex_);
    for (const std::string& uuid : uuids) {
      // A new session may have taken the uuid meanwhile.
      const auto entry = sessions_.find(uuid);
      if (entry != sessions_.end() && entry->second.expired()) sessions_.erase(entry);
    }
  }
  const std::lock_guard lock(task_sessions_mutex_);
  for (const uint64_t id : ids) task_sessions_.erase(id);
}

}  // namespace engine
