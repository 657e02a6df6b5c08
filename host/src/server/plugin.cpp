/*
 * Keeps the list of server state observers and calls a chosen hook on each, and notes per thread
 * whether it has been initialised.
 */
#include "host/include/plugin.h"

#include <mutex>
#include <vector>

namespace host {
namespace {

std::mutex observers_mutex;
std::vector<Server_state_observer*> observers;

thread_local bool thread_is_registered = false;

}  // namespace

std::atomic<bool> mysqld_server_started = false;

int register_server_state_observer(Server_state_observer* observer, MYSQL_PLUGIN) {
  const std::lock_guard lock(observers_mutex);
  observers.push_back(observer);
  return 0;
}

void notify_server_state(Server_state_observer::Hook Server_state_observer::* hook) {
  // A hook takes its plugin's locks, under which that plugin also registers observers.
  std::unique_lock lock(observers_mutex);
  // An observer registered by a hook during this round is called only from the next notification
  // on.
  const std::vector<Server_state_observer*> registered = observers;
  lock.unlock();
  Server_state_param param;
  for (const Server_state_observer* observer : registered) {
    // A null hook means that the observer does not care about this event.
    if (observer->*hook != nullptr) (observer->*hook)(&param);
  }
}

bool my_thread_init() {
  thread_is_registered = true;
  // False means success.
  return false;
}

void my_thread_end() { thread_is_registered = false; }

bool my_thread_is_inited() { return thread_is_registered; }

}  // namespace host
