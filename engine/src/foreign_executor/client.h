#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/src/async/channel.h"
#include "engine/src/async/spawn.h"
#include "engine/src/foreign_executor/protocol.h"

namespace grpc {
class Channel;
}

/// Calling other executors:
///
///     auto client = co_await get_connection(url);
///     auto stream = co_await client->execute({.id = id, .params = params, .bound = bound});
///     put_connection(url, std::move(*client));
///     while (auto reply = co_await stream->next()) ...
///
/// No call has a deadline of its own unless it is given one. A peer that stops answering (frozen, or cut off)
/// fails the calls on its connection within twice the keepalive period of transport.h.
namespace engine::foreign_executor::client {

/// When a call gives up. `NO_DEADLINE` is never.
using Deadline = std::chrono::system_clock::time_point;
inline constexpr Deadline NO_DEADLINE = Deadline::max();

class Call;
class UnaryCall;

/// The reply of a unary call in flight. Dropping it cancels the call.
class PendingReply {
 public:
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply();

  /// The reply, or the status with which the call failed. Call it once.
  Async<StatusOr<ForeignResponse>> get();

  /// True as soon as `get` would not wait, false if `timeout` passes first.
  Async<bool> ready_within(async::Clock::duration timeout) { return reply_.ready_within(timeout); }

 private:
  friend class ForeignExecutorClient;
  PendingReply(std::shared_ptr<UnaryCall> call, Receiver<StatusOr<ForeignResponse>> reply,
               async::JoinHandle<void> finisher)
      : call_(std::move(call)), reply_(std::move(reply)), finisher_(std::move(finisher)) {}

  std::shared_ptr<UnaryCall> call_;
  Receiver<StatusOr<ForeignResponse>> reply_;
  std::optional<async::JoinHandle<void>> finisher_;
};

/// The replies of one Execute call. It keeps its connection open by itself and reads only a little ahead, so
/// a slow reader slows the remote task. Dropping it cancels the call.
class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept = default;
  ResponseStream& operator=(ResponseStream&&) = delete;
  ~ResponseStream();

  /// The next reply, or nothing at the end. A call that fails gives its status as the last item.
  Async<std::optional<StatusOr<ForeignResponse>>> next();

  /// True as soon as `next` would not wait, false if `timeout` passes first.
  Async<bool> ready_within(async::Clock::duration timeout) { return replies_.ready_within(timeout); }

 private:
  friend class ForeignExecutorClient;
  ResponseStream(std::shared_ptr<Call> call, Receiver<StatusOr<ForeignResponse>> replies,
                 async::JoinHandle<void> reader)
      : call_(std::move(call)), replies_(std::move(replies)), reader_(std::move(reader)) {}

  std::shared_ptr<Call> call_;
  Receiver<StatusOr<ForeignResponse>> replies_;
  std::optional<async::JoinHandle<void>> reader_;
};

/// One connection to one executor, for one user at a time. If the connection has broken, a call first makes a
/// new one, or else fails with "Service was not ready: ".
class ForeignExecutorClient {
 public:
  /// Connects now, in one attempt. `address` is "http://host:port".
  static Async<StatusOr<ForeignExecutorClient>> connect(std::string address, Deadline deadline = NO_DEADLINE);

  ForeignExecutorClient(ForeignExecutorClient&&) noexcept = default;
  ForeignExecutorClient& operator=(ForeignExecutorClient&&) noexcept = default;

  /// Each of these fails only if there is no connection; the call itself goes on without the client.
  Async<StatusOr<PendingReply>> prepare(const ForeignPrepareRequest& request);
  Async<StatusOr<ResponseStream>> execute(ForeignExecRequest request);
  Async<StatusOr<PendingReply>> stop(const ForeignStopRequest& request);

  Async<StatusOr<ForeignResponse>> heartbeat(const ForeignHeartBeatRequest& request,
                                             Deadline deadline = NO_DEADLINE);

  /// The text that it was connected with.
  const std::string& address() const { return address_; }

 private:
  explicit ForeignExecutorClient(std::string address) : address_(std::move(address)) {}

  Async<StatusOr<void>> ready(Deadline deadline);
  Async<StatusOr<PendingReply>> unary(std::string_view path, std::string request, Deadline deadline);

  std::string address_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The process's idle clients, a stack for each address exactly as written. None is ever checked or dropped.

std::optional<ForeignExecutorClient> get_cached_connection(const std::string& address);
/// A cached client, or else a new one.
Async<StatusOr<ForeignExecutorClient>> get_connection(std::string address, Deadline deadline = NO_DEADLINE);
void put_connection(const std::string& address, ForeignExecutorClient client);

}  // namespace engine::foreign_executor::client
