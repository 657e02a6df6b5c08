#pragma once

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/byte_buffer.h>

#include <coroutine>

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

/// A thread's whole work: resumes whoever waits for each completed operation, until the queue is shut down.
void poll(grpc::CompletionQueue& queue);

/// Neither copies the bytes that it is given.
grpc::ByteBuffer to_buffer(Bytes message);
grpc::ByteBuffer to_buffer(ForeignResponse response);

/// Empties `buffer`. Copies it only if it arrived in several pieces.
Bytes take_bytes(grpc::ByteBuffer& buffer);

}  // namespace engine::foreign_executor::transport
