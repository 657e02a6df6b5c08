#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/src/instrument.h"

namespace engine {

/// This executor's record of one distributed query. Its tasks and their plan nodes share it, and any thread
/// may call anything here.
class Session {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<Session> new_with_uuid(std::string uuid);

  explicit Session(std::string uuid) : uuid_(std::move(uuid)) {}
  ~Session();

  const std::string& uuid() const { return uuid_; }

  /// For good. Ending any task of the session cancels it, and long-running work polls the flag.
  void cancel() { canceled_ = true; }
  bool is_canceled() const { return canceled_; }

  /// Adds to what is stored under the plan's `task_id`. Panics if a duration overflows.
  void set_instrument(uint64_t task_id, const Instrumentation& instrumentation);
  Instruments instruments() const;

  /// A task that was prepared on the executor at `address`. It gets heartbeats until it is removed or the
  /// session is released. Panics if it is already recorded.
  void add_remote_task(const std::string& address, uint64_t id);
  void remove_remote_task(const std::string& address, uint64_t id);

  /// Appends the local tasks whose last heartbeat is more than `timeout` old.
  void check_task_timeout(Clock::duration timeout, std::vector<uint64_t>& expired,
                          Clock::time_point now = Clock::now()) const;

 private:
  friend class SessionManger;

  const std::string uuid_;

  mutable std::mutex instruments_mutex_;
  Instruments instruments_;

  mutable std::mutex remote_tasks_mutex_;
  std::map<std::string, std::set<uint64_t>> remote_tasks_;

  mutable std::mutex local_tasks_mutex_;
  std::map<uint64_t, Clock::time_point> local_tasks_;  ///< When each was last heard of.

  std::atomic<bool> canceled_ = false;
};

/// The process's sessions, by uuid and by the ids of their local tasks. It holds them weakly, so a session
/// lives exactly as long as its tasks do. Any thread may call anything here.
class SessionManger {
 public:
  /// Remote task ids by the address of their executor.
  using Heartbeats = std::map<std::string, std::vector<uint64_t>>;

  static SessionManger& get_instance();

  /// The live session of this uuid, or else a new one.
  std::shared_ptr<Session> get_session(const std::string& uuid);

  /// Registers a local task, as just heard of. Panics if its session has it already.
  void add_task(const std::shared_ptr<Session>& session, uint64_t id);
  /// These two pass over ids that are not registered.
  void remove_task(uint64_t id);
  void handle_heatbeats(const std::vector<uint64_t>& ids);

  /// The remote tasks of all live sessions.
  Heartbeats create_heartbeats() const;
  /// The local tasks of all live sessions whose last heartbeat is more than `timeout` old.
  std::vector<uint64_t> expired_tasks(Session::Clock::duration timeout) const;

 private:
  friend class Session;

  SessionManger() = default;

  std::vector<std::shared_ptr<Session>> live_sessions() const;
  std::shared_ptr<Session> session_of(uint64_t id) const;
  void report_dropped(const Session& session);
  void clean_unused_session();

  mutable std::shared_mutex sessions_mutex_;
  std::unordered_map<std::string, std::weak_ptr<Session>> sessions_;

  mutable std::mutex task_sessions_mutex_;
  std::unordered_map<uint64_t, std::weak_ptr<Session>> task_sessions_;

  // A session can die on any thread and under any lock, so it only leaves word here, for the next lookup.
  std::mutex dropped_mutex_;
  std::vector<std::string> dropped_sessions_;
  std::vector<uint64_t> dropped_tasks_;
  std::atomic<bool> need_clean_ = false;
};

}  // namespace engine
