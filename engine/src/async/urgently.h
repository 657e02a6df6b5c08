#pragma once

namespace engine::async {

/// While one lives, all that this thread schedules or spawns goes ahead of the queued work. It is for the
/// brief steps of calls and heartbeats, which must not run late because queries keep every worker busy.
/// Timers wake their coroutines in this way too. Never hold one across `co_await`.
class Urgently {
 public:
  Urgently();
  Urgently(const Urgently&) = delete;
  Urgently& operator=(const Urgently&) = delete;
  ~Urgently();

 private:
  bool was_urgent_;
};

}  // namespace engine::async
