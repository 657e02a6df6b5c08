#include "engine/src/foreign_executor/transport.h"

#include <pthread.h>

#include "engine/src/async/scheduler.h"
#include "engine/src/async/urgently.h"

namespace engine::foreign_executor::transport {
namespace {

grpc::Slice to_slice(Bytes bytes) {
  const std::string_view view = bytes.view();
  if (view.empty()) return {};
  return {const_cast<char*>(view.data()), view.size(), [](void* owner) { delete static_cast<Bytes*>(owner); },
          new Bytes(std::move(bytes))};
}

}  // namespace

void poll(grpc::CompletionQueue& queue) {
  pthread_setname_np(pthread_self(), "quillet-grpc");
  void* completed = nullptr;
  bool ok = false;
  while (queue.Next(&completed, &ok)) {
    auto* tag = static_cast<Tag*>(completed);
    tag->ok = ok;
    if (tag->resume == Resume::OnPoller) {
      tag->coroutine.resume();
    } else {
      const async::Urgently urgently;
      async::schedule(tag->coroutine);
    }
  }
}

grpc::ByteBuffer to_buffer(Bytes message) {
  const grpc::Slice slice = to_slice(std::move(message));
  return {&slice, 1};
}

grpc::ByteBuffer to_buffer(ForeignResponse response) {
  const grpc::Slice slices[] = {grpc::Slice(encode_head(response)), to_slice(std::move(response.body))};
  return {slices, 2};
}

Bytes take_bytes(grpc::ByteBuffer& buffer) {
  const auto slice = std::make_shared<grpc::Slice>();
  if (!buffer.TrySingleSlice(slice.get()).ok()) buffer.DumpToSingleSlice(slice.get()).IgnoreError();
  buffer.Clear();
  return {slice, {reinterpret_cast<const char*>(slice->begin()), slice->size()}};
}

}  // namespace engine::foreign_executor::transport
