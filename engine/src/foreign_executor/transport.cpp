#include "engine/src/foreign_executor/transport.h"

#include <pthread.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/async/scheduler.h"
#include "engine/src/async/urgently.h"
#include "engine/src/log.h"

namespace engine::foreign_executor::transport {
namespace {

grpc::Slice to_slice(Bytes bytes) {
  const std::string_view view = bytes.view();
  if (view.empty()) return {};
  return {const_cast<char*>(view.data()), view.size(), [](void* owner) { delete static_cast<Bytes*>(owner); },
          new Bytes(std::move(bytes))};
}

}  // namespace

std::chrono::milliseconds milliseconds_of(std::string_view name, const char* text,
                                          std::chrono::milliseconds shortest,
                                          std::chrono::milliseconds longest,
                                          std::chrono::milliseconds fallback) {
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  int64_t milliseconds = 0;
  const auto [end, error] = std::from_chars(value.begin(), value.end(), milliseconds);
  if (error == std::errc() && end == value.end() && milliseconds >= shortest.count() &&
      milliseconds <= longest.count())
    return std::chrono::milliseconds(milliseconds);
  LOG_ERROR("engine::foreign_executor", "{} must be a count of {} to {} milliseconds, not \"{}\": {} is used",
            name, shortest.count(), longest.count(), value, fallback.count());
  return fallback;
}

std::chrono::milliseconds keepalive_of(const char* text) {
  return milliseconds_of("QUILLET_KEEPALIVE_MS", text, SHORTEST_KEEPALIVE, LONGEST_KEEPALIVE,
                         DEFAULT_KEEPALIVE);
}

namespace {

std::chrono::milliseconds keepalive_period() {
  static const std::chrono::milliseconds period = keepalive_of(std::getenv("QUILLET_KEEPALIVE_MS"));
  return period;
}

/// Both how long a connection may be quiet before it is pinged and how long the ping may go unanswered. The
/// range of the period keeps it an int.
int half_period_ms() { return static_cast<int>(keepalive_period().count() / 2); }

}  // namespace

void ask_for_keepalive(grpc::ChannelArguments& arguments) {
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, half_period_ms());
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, half_period_ms());
  // A stream that the client only reads sends no data, after which gRPC would stop pinging at the second
  // ping.
  arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
}

void keep_callers_alive(grpc::ServerBuilder& builder) {
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, half_period_ms());
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, half_period_ms());
  // A stream of a run that has produced nothing yet sends no data, after which gRPC would stop pinging.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Pings come from timers, which may fire a little early: three that come too soon close the connection.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                             static_cast<int>(SHORTEST_KEEPALIVE.count() / 4));
}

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
