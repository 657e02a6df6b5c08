#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/async/spawn.h"
#include "engine/src/foreign_executor/protocol.h"

namespace engine {
class TaskInfo;
struct TaskParams;
}  // namespace engine

namespace engine::foreign_executor::server {

inline constexpr std::string_view LOG_TARGET = "engine::foreign_executor::server";

/// A reply of kind `ERROR` whose frame is an `InternalErr` with this detail.
ForeignResponse make_err_response(std::string text);
ForeignResponse unknown_task_response(uint64_t id);

/// The replies to one Execute call. A forwarder turns the run's outputs into frames and stays a few ahead of
/// the reader, so a slow caller slows the run. The stream ends without a reply of kind `ERROR` only if the
/// result is complete. Dropping it abandons the run, but leaves the task registered.
///
/// Once the task has been ended, nobody waits for the caller any more: a forwarder without room lets go of
/// the run, so that the task can stop, and the last reply is `TaskCancel`.
///
/// Who knows what. The stream belongs to its reader, one coroutine at a time. It shares one `Forwarder` with
/// the coroutine that runs the task, and that forwarder alone keeps the reader's state: waiting inside
/// `next`, or away since it took its last reply. The task tells the forwarder of its end
/// (`TaskInfo::on_end`); from then on the forwarder watches that state, and runs the call's `on_abandoned`
/// action at most once. A drain that has waited long enough tells the forwarder to cut the stream off, and
/// the reader finds the last reply there.
class ReplyStream {
 public:
  /// Starts one run of `task`.
  ReplyStream(const std::shared_ptr<TaskInfo>& task, const ForeignExecRequest& request, TaskParams params);
  /// A stream of this one reply.
  explicit ReplyStream(ForeignResponse only) : last_(std::move(only)) {}

  ReplyStream(ReplyStream&&) noexcept = default;
  ReplyStream& operator=(ReplyStream&&) = delete;
  ~ReplyStream();

  /// Nothing at the end.
  Async<std::optional<ForeignResponse>> next();

  /// `cancel_call` is called, on any thread, if the task has been ended and the reader has not come back for
  /// a while. Nothing else would end the call of a peer that neither reads nor closes.
  void on_abandoned(std::function<void()> cancel_call);

  /// When the reader was last seen: now, if it waits in `next`, or when it took its last reply. Any thread.
  async::Clock::time_point reader_seen() const;

  /// Ends the stream early, from any thread: unless the run has given its last reply already, the reader's
  /// next reply is `last`, in place of any that wait, and nothing follows. The run is left to end by itself.
  void cut_off(ForeignResponse last);

 private:
  class Forwarder;

  std::shared_ptr<Forwarder> forwarder_;
  std::shared_ptr<const std::function<void()>> on_task_end_;
  std::optional<async::JoinHandle<std::optional<ForeignResponse>>> forwarding_;
  std::optional<ForeignResponse> last_;
};

}  // namespace engine::foreign_executor::server
