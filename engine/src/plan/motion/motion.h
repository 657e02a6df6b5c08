#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/foreign_executor/client.h"
#include "engine/src/plan_node.h"

namespace engine::plan::motion {

/// Runs `task` on the executor at `target_url`, and passes on its blocks through `target_list`. An error of
/// the remote task is passed on too, as the end of the stream.
///
/// Each block must be one that `task` can send, or the execution fails with an `InternalErr` that names the
/// peer. A block without an extra word has the columns of `task.resultattrs`. One with the extra word e holds
/// the tuples of a DISTINCT aggregate at target position e - 1 of an initial phase, which must be the root of
/// `task` or what its `Motion` and `Append` nodes pass on; it has the columns of those tuples, and bypasses
/// `target_list`. The values were checked as the frame was read (see column_io.h), and an empty DECIMAL was
/// taken only in a column where `task` sends a first phase's partial sums (its `sent_layout`).
///
/// The first execution prepares the remote task, and later ones only run it again. It gets the session's
/// heartbeats for as long as the local task lives.
///
/// No call has a deadline, but none outlasts the task: a wait for a reply that finds the session cancelled,
/// or the group of a worker aborted, after a quiet second gives the call up. A peer that stops answering
/// fails the call (see client.h).
struct Motion final : PlanNodeOf<Motion> {
  /// "http://host:port"
  std::string target_url;
  std::optional<Exprs> target_list;
  std::shared_ptr<const Task> task;

  static constexpr auto record =
      wire::record("Motion", field("target_url", &Motion::target_url),
                   field("target_list", &Motion::target_list), field("task", &Motion::task));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;
  /// What `task` sends, through `target_list`.
  SentLayout sent_layout(const Task& outer) const override;

  /// Stops the remote task, if there is one, and adds the remote session's instrumentation to ours. It waits
  /// for the peer while the peer's connection is alive, and gives it up, with `TaskCancel`, once the call
  /// fails (the peer is gone, refuses us or leaves keepalive pings unanswered), once whoever asked for the
  /// stop has gone, or 40 seconds after the stop was asked for, 40 more for each executor further down the
  /// longest chain of Motions in `task`: one further down gives up first. So the figures of every task that
  /// answered reach the session, while a task that was given up expires without our heartbeats.
  Async<Result<void>> stop(const PlanConfig& config, Session& session, StateSlot& state,
                           const Stopper& stopper) const override;

 private:
  /// What a reply of kind `ERROR` reports. A body that holds no error frame is an `InternalErr` that says so
  /// and names the peer.
  Error parse_err(const foreign_executor::ForeignResponse& reply) const;

  /// The id of the remote task.
  Async<Result<uint64_t>> prepare(PlanExecuteContext& ctx,
                                  foreign_executor::client::ForeignExecutorClient& client) const;
  Async<Result<void>> forward(PlanExecuteContext& ctx,
                              foreign_executor::client::ResponseStream replies) const;
};

}  // namespace engine::plan::motion
