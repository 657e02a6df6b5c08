#pragma once

#include <string>

#include "engine/src/async/async.h"
#include "engine/src/foreign_executor/protocol.h"
#include "engine/src/foreign_executor/reply_stream.h"

namespace engine::foreign_executor::server {

/// The four operations of the service, apart from any transport. It has no state: tasks live in `EngineRT`
/// and sessions in `SessionManger`. Every failure is a reply of kind `ERROR`.
struct ForeignExecSerivce {
  static ForeignResponse prepare(const ForeignPrepareRequest& request);

  /// Returns at once, with the run on its way.
  static ReplyStream execute(const ForeignExecRequest& request);

  /// Waits, without a limit, until the task has ended its run and stopped.
  static Async<ForeignResponse> stop(ForeignStopRequest request);

  /// `peer` is for the log, and may be empty.
  static ForeignResponse heartbeat(const ForeignHeartBeatRequest& request, std::string_view peer);
};

}  // namespace engine::foreign_executor::server
