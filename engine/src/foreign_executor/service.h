#pragma once

#include <string>

#include "engine/src/async/async.h"
#include "engine/src/foreign_executor/protocol.h"
#include "engine/src/foreign_executor/reply_stream.h"
#include "engine/src/task.h"

namespace engine::foreign_executor::server {

/// The four operations of the service, apart from any transport. It has no state: tasks live in `EngineRT`
/// and sessions in `SessionManger`. Every failure is a reply of kind `ERROR`.
struct ForeignExecSerivce {
  static ForeignResponse prepare(const ForeignPrepareRequest& request);

  /// Returns at once, with the run on its way.
  static ReplyStream execute(const ForeignExecRequest& request);

  /// Waits until the task has ended its run and stopped. Only its nodes bound the wait, from `stopper`.
  static Async<ForeignResponse> stop(ForeignStopRequest request, Stopper stopper);

  /// `peer` is for the log, and may be empty.
  static ForeignResponse heartbeat(const ForeignHeartBeatRequest& request, std::string_view peer);
};

}  // namespace engine::foreign_executor::server
