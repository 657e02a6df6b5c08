#include "engine/src/foreign_executor/client.h"

#include <absl/strings/ascii.h>
#include <absl/strings/match.h>
#include <fmt/core.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/src/async/spawn.h"
#include "engine/src/foreign_executor/transport.h"

namespace engine::foreign_executor::client {

using transport::Operation;
using transport::Resume;
using transport::Tag;

/// A streaming call, shared by the coroutine that reads it and the `ResponseStream` that may cancel it.
class Call {
 public:
  const std::string method{EXECUTE_PATH};
  grpc::ClientContext context;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
};

/// A unary call, shared by the coroutine that finishes it and the `PendingReply` that may cancel it.
class UnaryCall {
 public:
  explicit UnaryCall(std::string_view path) : method(path) {}

  /// gRPC keeps a pointer to the name, and no copy.
  const std::string method;
  grpc::ClientContext context;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
};

namespace {

constexpr size_t READ_AHEAD = 4;

/// A peer that turns a connection away is tried this often before it counts as down: an overloaded machine
/// may refuse a live one. gRPC waits between the attempts, from the first backoff up to the longest.
constexpr int CONNECT_ATTEMPTS = 3;
constexpr int FIRST_BACKOFF_MS = 100;
constexpr int LONGEST_BACKOFF_MS = 1000;
/// gRPC gives up an attempt to connect after the longer of the shortest backoff and the one due, and this is
/// the shortest: together with `CONNECT_ATTEMPTS` it is all that bounds a connection to a peer that never
/// answers it (gRPC's own would be 20 s an attempt), since calls have no deadline. Raise it knowing that.
constexpr int CONNECT_TIMEOUT_MS = FIRST_BACKOFF_MS;

/// The queue of all clients. Like the cached clients, it and its thread last as long as the process.
grpc::CompletionQueue* client_queue() {
  static grpc::CompletionQueue* const queue = [] {
    auto* created = new grpc::CompletionQueue;
    std::thread([created] { transport::poll(*created); }).detach();
    return created;
  }();
  return queue;
}

/// gRPC's name for the host and port of "http://host[:port][/path]".
std::optional<std::string> grpc_target(std::string_view address) {
  constexpr std::string_view SCHEME = "http://";
  if (!absl::StartsWithIgnoreCase({address.data(), address.size()}, SCHEME.data())) return std::nullopt;
  address.remove_prefix(SCHEME.size());
  const std::string_view authority = address.substr(0, address.find_first_of("/?#"));
  const auto is_legal = [](char c) {
    return absl::ascii_isalnum(c) || std::string_view("-._:[]").contains(c);
  };
  if (authority.empty() || !std::ranges::all_of(authority, is_legal)) return std::nullopt;
  const bool has_port = authority.contains(':') && !authority.ends_with(']');
  return fmt::format("dns:///{}{}", authority, has_port ? "" : ":80");
}

/// A channel that is connected, over a connection of its own.
Async<StatusOr<std::shared_ptr<grpc::Channel>>> open_channel(const std::string& address, Deadline deadline) {
  const auto failure = [&](std::string_view what) {
    return std::unexpected(Status{Status::Unavailable, fmt::format("transport error: {} {}", what, address)});
  };
  const std::optional<std::string> target = grpc_target(address);
  if (!target) co_return failure("expected http://host:port, not");

  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(-1);
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, FIRST_BACKOFF_MS);
  // Serves as the timeout of each attempt to connect, too.
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, CONNECT_TIMEOUT_MS);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, LONGEST_BACKOFF_MS);
  transport::ask_for_keepalive(arguments);
  auto channel = grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(), arguments);
  for (int refusals = 0;;) {
    const grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
    if (state == GRPC_CHANNEL_READY) co_return channel;
    if (state == GRPC_CHANNEL_SHUTDOWN) co_return failure("cannot connect to");
    // A failed channel may stay failed while gRPC tries again, so such a wait ends after the longest backoff.
    Deadline wait_until = deadline;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
      if (++refusals == CONNECT_ATTEMPTS) co_return failure("cannot connect to");
      wait_until = std::min(deadline,
                            std::chrono::system_clock::now() + std::chrono::milliseconds(LONGEST_BACKOFF_MS));
    }
    const bool changed = co_await Operation(
        [&](Tag* tag) { channel->NotifyOnStateChange(state, wait_until, client_queue(), tag); });
    if (!changed && std::chrono::system_clock::now() >= deadline)
      co_return failure("timed out connecting to");
  }
}

std::unexpected<Status> failure_of(const grpc::Status& status) {
  return std::unexpected(Status{status.error_code(), status.error_message()});
}

/// Sends the request, then passes on every reply and, unless it is OK, the final status.
Async<void> read_replies(std::shared_ptr<Call> call, grpc::ByteBuffer request,
                         Sender<StatusOr<ForeignResponse>> replies) {
  grpc::GenericClientAsyncReaderWriter& stream = *call->stream;
  bool wanted = true;
  if (co_await Operation([&](Tag* tag) { stream.StartCall(tag); })) {
    co_await Operation([&](Tag* tag) { stream.WriteLast(request, {}, tag); });
    grpc::ByteBuffer buffer;
    while (wanted && co_await Operation([&](Tag* tag) { stream.Read(&buffer, tag); }, Resume::OnPoller)) {
      StatusOr<ForeignResponse> reply = decode<ForeignResponse>(transport::take_bytes(buffer));
      const bool decoded = reply.has_value();
      wanted = co_await replies.send(std::move(reply)) && decoded;
    }
  }
  if (!wanted) call->context.TryCancel();
  grpc::Status status;
  co_await Operation([&](Tag* tag) { stream.Finish(&status, tag); });
  if (wanted && !status.ok()) co_await replies.send(failure_of(status));
}

/// Waits for the call's end, and passes on its reply or its failure.
Async<void> finish_unary(std::shared_ptr<UnaryCall> call, Sender<StatusOr<ForeignResponse>> reply) {
  grpc::ByteBuffer buffer;
  grpc::Status status;
  co_await Operation([&](Tag* tag) { call->reader->Finish(&buffer, &status, tag); });
  if (!status.ok()) {
    co_await reply.send(failure_of(status));
  } else if (!buffer.Valid()) {
    co_await reply.send(std::unexpected(Status{Status::Internal, "Missing response message."}));
  } else {
    co_await reply.send(decode<ForeignResponse>(transport::take_bytes(buffer)));
  }
}

struct ClientCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<ForeignExecutorClient>> idle;
};

ClientCache& client_cache() {
  static ClientCache& cache = *new ClientCache;
  return cache;
}

}  // namespace

ResponseStream::~ResponseStream() {
  if (call_) call_->context.TryCancel();
}

PendingReply::~PendingReply() {
  if (call_) call_->context.TryCancel();
}

Async<StatusOr<ForeignResponse>> PendingReply::get() {
  if (auto reply = co_await reply_.recv()) co_return *std::move(reply);
  // A finisher that panicked, or that shutdown never let run, sent nothing.
  const Result<void> ended = co_await finisher_->join();
  finisher_.reset();
  co_return std::unexpected(
      Status{Status::Internal, ended ? "the call ended without a reply" : ended.error().to_string()});
}

Async<std::optional<StatusOr<ForeignResponse>>> ResponseStream::next() {
  if (auto item = co_await replies_.recv()) co_return item;
  if (!reader_) co_return std::nullopt;
  // A reader that panicked, or that shutdown never let run, must not pass for the end of the stream.
  const Result<void> ended = co_await reader_->join();
  reader_.reset();
  if (ended) co_return std::nullopt;
  co_return std::unexpected(Status{Status::Internal, ended.error().to_string()});
}

Async<StatusOr<ForeignExecutorClient>> ForeignExecutorClient::connect(std::string address,
                                                                      Deadline deadline) {
  ForeignExecutorClient client(std::move(address));
  client.channel_ = CO_TRY(co_await open_channel(client.address_, deadline));
  co_return client;
}

Async<StatusOr<void>> ForeignExecutorClient::ready(Deadline deadline) {
  if (channel_ && channel_->GetState(/*try_to_connect=*/false) == GRPC_CHANNEL_READY) co_return {};
  // The old channel would reconnect only after a back-off that soon outgrows a task's life.
  channel_.reset();
  auto channel = co_await open_channel(address_, deadline);
  if (!channel)
    co_return std::unexpected(Status{Status::Unknown, "Service was not ready: " + channel.error().message});
  channel_ = *std::move(channel);
  co_return {};
}

Async<StatusOr<PendingReply>> ForeignExecutorClient::unary(std::string_view path, std::string request,
                                                           Deadline deadline) {
  CO_TRY(co_await ready(deadline));
  const auto call = std::make_shared<UnaryCall>(path);
  call->context.set_deadline(deadline);
  call->reader = grpc::GenericStub(channel_).PrepareUnaryCall(
      &call->context, call->method, transport::to_buffer(Bytes(std::move(request))), client_queue());
  call->reader->StartCall();
  auto [sender, receiver] = async::channel<StatusOr<ForeignResponse>>(1);
  auto finisher = async::spawn(finish_unary(call, std::move(sender)));
  co_return PendingReply(call, std::move(receiver), std::move(finisher));
}

Async<StatusOr<PendingReply>> ForeignExecutorClient::prepare(const ForeignPrepareRequest& request) {
  return unary(PREPARE_PATH, encode(request), NO_DEADLINE);
}

Async<StatusOr<PendingReply>> ForeignExecutorClient::stop(const ForeignStopRequest& request) {
  return unary(STOP_PATH, encode(request), NO_DEADLINE);
}

Async<StatusOr<ForeignResponse>> ForeignExecutorClient::heartbeat(const ForeignHeartBeatRequest& request,
                                                                  Deadline deadline) {
  PendingReply reply = CO_TRY(co_await unary(HEARTBEAT_PATH, encode(request), deadline));
  co_return co_await reply.get();
}

Async<StatusOr<ResponseStream>> ForeignExecutorClient::execute(ForeignExecRequest request) {
  CO_TRY(co_await ready(NO_DEADLINE));
  const auto call = std::make_shared<Call>();
  call->stream = grpc::GenericStub(channel_).PrepareCall(&call->context, call->method, client_queue());
  auto [sender, receiver] = async::channel<StatusOr<ForeignResponse>>(READ_AHEAD);
  auto reader =
      async::spawn(read_replies(call, transport::to_buffer(Bytes(encode(request))), std::move(sender)));
  co_return ResponseStream(call, std::move(receiver), std::move(reader));
}

std::optional<ForeignExecutorClient> get_cached_connection(const std::string& address) {
  ClientCache& cache = client_cache();
  const std::lock_guard lock(cache.mutex);
  const auto entry = cache.idle.find(address);
  if (entry == cache.idle.end() || entry->second.empty()) return std::nullopt;
  ForeignExecutorClient client = std::move(entry->second.back());
  entry->second.pop_back();
  return client;
}

Async<StatusOr<ForeignExecutorClient>> get_connection(std::string address, Deadline deadline) {
  if (auto cached = get_cached_connection(address)) co_return *std::move(cached);
  co_return co_await ForeignExecutorClient::connect(std::move(address), deadline);
}

void put_connection(const std::string& address, ForeignExecutorClient client) {
  ClientCache& cache = client_cache();
  const std::lock_guard lock(cache.mutex);
  cache.idle[address].push_back(std::move(client));
}

}  // namespace engine::foreign_executor::client
