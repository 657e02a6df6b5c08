#pragma once

#include <grpcpp/completion_queue.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <coroutine>
#include <string_view>

#include "engine/src/foreign_executor/protocol.h"

/// What the server and the client share of gRPC. Only they include it.
///
/// Both use completion queues, not gRPC's callback interface: in Debian's version the threads behind that one
/// nap for 100 ms after every idle second, and a call that arrives meanwhile waits.
namespace engine::foreign_executor::transport {

/// Where a coroutine goes on after an operation. A loop that only moves messages stays on the queue's thread:
/// waking a worker would cost more than the message does.
enum class Resume { OnWorker, OnPoller };

/// An operation in flight on a completion queue.
struct Tag {
  std::coroutine_handle<> coroutine;
  Resume resume;
  bool ok = false;
};

/// `co_await Operation([&](Tag* tag) { stream.Read(&buffer, tag); })` gives gRPC's verdict on the operation.
template <class Start>
class [[nodiscard]] Operation {
 public:
  explicit Operation(Start start, Resume resume = Resume::OnWorker)
      : start_(std::move(start)), tag_{.resume = resume} {}

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> coroutine) {
    tag_.coroutine = coroutine;
    const Start start = start_;  // The frame may be gone before the call returns.
    start(&tag_);
  }
  bool await_resume() const { return tag_.ok; }

 private:
  Start start_;
  Tag tag_;
};

/// A client pings each connection that has a call open once the peer has sent nothing for half a period, and
/// takes a peer that leaves a ping unanswered for another half period for dead: frozen, or cut off by the
/// network, it would otherwise be waited for without end. A peer that is merely slow answers, since its gRPC
/// core does, and its call goes on.
///
/// The period is `keepalive_of` `QUILLET_KEEPALIVE_MS` of the environment, read once. A frozen peer is
/// noticed within twice the period of its last answer, and the quiet half is why. gRPC's bandwidth probe
/// pings too, while bytes come in, and each of its pings starts the quiet time again; a probe sent to a peer
/// that has just frozen goes unanswered, and puts the keepalive ping off by up to a quiet time (a later probe
/// would come after the keepalive ping). When due, the keepalive ping counts the probe's unanswered ping as
/// its own, so the worst is two quiet times and a timeout, one and a half periods, and the last half leaves
/// room for gRPC's own lateness of a few hundred milliseconds. The probe stays on: it widens the window of a
/// long stream, which without it runs at half the speed.
inline constexpr std::chrono::milliseconds DEFAULT_KEEPALIVE{10'000};
inline constexpr std::chrono::milliseconds SHORTEST_KEEPALIVE{1'000};
inline constexpr std::chrono::milliseconds LONGEST_KEEPALIVE{15'000};
void ask_for_keepalive(grpc::ChannelArguments& arguments);

/// What the setting `name` of the environment asks for with `text`, a count of milliseconds: `fallback`
/// without a text, and also, logged as an error, for a text that is not a count from `shortest` to `longest`.
std::chrono::milliseconds milliseconds_of(std::string_view name, const char* text,
                                          std::chrono::milliseconds shortest,
                                          std::chrono::milliseconds longest,
                                          std::chrono::milliseconds fallback);

/// The period that the setting's text asks for, by `milliseconds_of`.
std::chrono::milliseconds keepalive_of(const char* text);

/// A server pings each connection that has a call open as a client does, with the same period and timeout,
/// and closes one whose caller leaves a ping unanswered: the call ends, so its task is let go of as that
/// of a caller who has gone. A caller that is merely slow answers, since its gRPC core does. Clients do
/// not count the pings they are sent.
///
/// A server also takes a client that pings a quiet call often for an abuser, and closes its connection,
/// unless it is told to allow pings as often as half the shortest keepalive period, and some more.
void keep_callers_alive(grpc::ServerBuilder& builder);

/// A thread's whole work: resumes whoever waits for each completed operation, until the queue is shut down.
void poll(grpc::CompletionQueue& queue);

/// Neither copies the bytes that it is given.
grpc::ByteBuffer to_buffer(Bytes message);
grpc::ByteBuffer to_buffer(ForeignResponse response);

/// Empties `buffer`. Copies it only if it arrived in several pieces.
Bytes take_bytes(grpc::ByteBuffer& buffer);

}  // namespace engine::foreign_executor::transport
