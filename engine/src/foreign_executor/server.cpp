#include "engine/src/foreign_executor/server.h"

#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "engine/src/async/channel.h"
#include "engine/src/async/spawn.h"
#include "engine/src/async/urgently.h"
#include "engine/src/foreign_executor/acceptor.h"
#include "engine/src/foreign_executor/service.h"
#include "engine/src/foreign_executor/transport.h"
#include "engine/src/log.h"

namespace engine::foreign_executor::server {
namespace {

using namespace std::chrono_literals;
using transport::Operation;
using transport::Resume;
using transport::Tag;

/// Counts the things of one kind that are under way, for a thread that wants to see the last one end.
class Activity {
 public:
  using Token = std::unique_ptr<Activity, void (*)(Activity*)>;

  Token begin() {
    const std::lock_guard lock(mutex_);
    ++count_;
    return {this, [](Activity* activity) { activity->end(); }};
  }

  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }
  void wait_until_idle_for(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, patience, [this] { return count_ == 0; });
  }

 private:
  void end() {
    const std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  size_t count_ = 0;
};

/// One call, from its request to its final status.
class ServerCall : public std::enable_shared_from_this<ServerCall> {
 public:
  ServerCall(Activity::Token alive, Activity& operations, Activity& finishing)
      : alive_(std::move(alive)), operations_(operations), finishing_activity_(finishing) {}

  /// Becomes the next call that arrives. False once the server takes no more.
  Async<bool> accept(grpc::AsyncGenericService& service, grpc::ServerCompletionQueue& queue) {
    co_return co_await Operation(
        [&](Tag* tag) { service.RequestCall(&context_, &stream_, &queue, &queue, tag); }, Resume::OnPoller);
  }

  Async<void> serve() {
    StatusOr<std::optional<ForeignResponse>> outcome;
    try {
      outcome = co_await dispatch();
    } catch (...) {
      std::string report = decorate_error(std::current_exception());
      LOG_ERROR(LOG_TARGET, "{} failed: {}", context_.method(), report);
      outcome = make_err_response(std::move(report));
    }

    if (outcome && *outcome) {
      const grpc::ByteBuffer reply = transport::to_buffer(**std::move(outcome));
      co_await Operation([&](Tag* tag) { stream_.WriteAndFinish(reply, {}, grpc::Status::OK, tag); });
    } else {
      const grpc::Status status = outcome ? grpc::Status::OK
                                          : grpc::Status(static_cast<grpc::StatusCode>(outcome.error().code),
                                                         outcome.error().message);
      co_await Operation([&](Tag* tag) { stream_.Finish(status, tag); });
    }
    // Only now have the replies left for the socket, which a caller who reads slowly may still be emptying.
    finishing_.reset();
  }

 private:
  /// Runs the operation that the path names, and gives the reply that remains to be sent, if any.
  Async<StatusOr<std::optional<ForeignResponse>>> dispatch() {
    const std::string path = context_.method().substr(0, context_.method().find('?'));
    if (path == PREPARE_PATH) {
      co_return ForeignExecSerivce::prepare(CO_TRY(co_await read_request<ForeignPrepareRequest>()));
    }
    if (path == HEARTBEAT_PATH) {
      const auto request = CO_TRY(co_await read_request<ForeignHeartBeatRequest>());
      co_return ForeignExecSerivce::heartbeat(request, peer());
    }
    if (path == STOP_PATH) {
      const auto request = CO_TRY(co_await read_request<ForeignStopRequest>());
      const Activity::Token busy = operations_.begin();
      co_return co_await ForeignExecSerivce::stop(request);
    }
    if (path == EXECUTE_PATH) {
      const auto request = CO_TRY(co_await read_request<ForeignExecRequest>());
      CO_TRY(co_await write_replies(request));
      co_return std::nullopt;
    }
    co_return std::unexpected(Status{Status::Unimplemented, ""});
  }

  /// "1.2.3.4:5678", without the "ipv4:" that gRPC puts first.
  std::string peer() const {
    const std::string uri = context_.peer();
    return uri.starts_with("ipv") ? uri.substr(uri.find(':') + 1) : "";
  }

  /// The first message. Any others must be well-formed too, and are dropped.
  template <class Request>
  Async<StatusOr<Request>> read_request() {
    std::optional<Request> first;
    grpc::ByteBuffer buffer;
    while (co_await Operation([&](Tag* tag) { stream_.Read(&buffer, tag); })) {
      Request request = CO_TRY(decode<Request>(transport::take_bytes(buffer)));
      if (!first) first = std::move(request);
    }
    if (!first) co_return std::unexpected(Status{Status::Internal, "Missing request message."});
    co_return *std::move(first);
  }

  Async<StatusOr<void>> write_replies(const ForeignExecRequest& request) {
    const auto busy = std::make_shared<Activity::Token>(operations_.begin());
    finishing_.emplace(finishing_activity_.begin());
    ReplyStream replies = ForeignExecSerivce::execute(request);
    replies.on_abandoned([call = weak_from_this(), busy = std::weak_ptr(busy)] {
      if (const auto alive = call.lock()) alive->context_.TryCancel();
      // Cancelling does not end a write that waits for room in the socket, so shutdown must not wait for
      // that.
      if (const auto token = busy.lock()) token->reset();
    });
    bool open = co_await Operation([&](Tag* tag) { stream_.SendInitialMetadata(tag); });
    while (open) {
      std::optional<ForeignResponse> reply = co_await replies.next();
      if (!reply) co_return {};
      const grpc::ByteBuffer buffer = transport::to_buffer(*std::move(reply));
      open = co_await Operation([&](Tag* tag) { stream_.Write(buffer, tag); }, Resume::OnPoller);
    }
    co_return std::unexpected(Status{grpc::StatusCode::CANCELLED, "a reply could not be sent"});
  }

  const Activity::Token alive_;
  Activity& operations_;
  Activity& finishing_activity_;
  /// Held by an Execute from its first reply until its final status has been written.
  std::optional<Activity::Token> finishing_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_{&context_};
};

/// Holds at most one request to shut down, until a server takes it.
std::pair<Sender<bool>, Receiver<bool>>& shutdown_requests() {
  static auto& requests = *new auto(async::channel<bool>(1));
  return requests;
}

}  // namespace

class ForeignExecutorServer::Listener {
 public:
  explicit Listener(const std::string& address) : acceptor_(address) {
    grpc::ServerBuilder builder;
    intake_ = builder.experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
        grpc::InsecureServerCredentials());
    builder.SetMaxReceiveMessageSize(-1);
    transport::permit_keepalive(builder);
    builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
    builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
    builder.RegisterAsyncGenericService(&service_);
    queue_ = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    if (!server_) panic("transport error: cannot serve on {}", address);
    poller_ = std::thread([this] { transport::poll(*queue_); });
    async::spawn(take_calls(calls_.begin()));
    acceptor_.start([this](int socket) {
      Intake::NewConnectionParameters connection{.fd = socket};
      intake_->HandleNewConnection(&connection);
    });
  }

  uint16_t port() const { return acceptor_.port(); }

  void shutdown() {
    if (!poller_.joinable()) return;
    acceptor_.stop();
    // gRPC also waits for each idle peer to acknowledge its farewell, and for calls whose request never
    // comes. Once the real work is done they get a moment, and are then cut off.
    std::future<void> closed = std::async(std::launch::async, [this] { server_->Shutdown(); });
    closed.wait_for(FAREWELL);
    operations_.wait_until_idle();
    // A stream that has been written whole still drains to a slow reader, which a frozen one never lets it.
    finishing_.wait_until_idle_for(DRAIN);
    if (closed.wait_for(FAREWELL) == std::future_status::timeout)
      grpc_server_cancel_all_calls(server_->c_server());
    if (closed.wait_for(FAREWELL) == std::future_status::timeout) acceptor_.sever_connections();
    closed.get();
    calls_.wait_until_idle();
    queue_->Shutdown();
    poller_.join();
  }

 private:
  using Intake = grpc::experimental::ExternalConnectionAcceptor;

  static constexpr auto FAREWELL = 250ms;
  static constexpr auto DRAIN = 5s;

  /// Stays on the queue's thread, since the next call is not seen before this has asked for it.
  Async<void> take_calls(Activity::Token /*alive*/) {
    while (true) {
      auto call = std::make_shared<ServerCall>(calls_.begin(), operations_, finishing_);
      if (!co_await call->accept(service_, *queue_)) co_return;
      const async::Urgently urgently;
      async::spawn(serve(std::move(call)));
    }
  }

  static Async<void> serve(std::shared_ptr<ServerCall> call) { co_await call->serve(); }

  Activity calls_;       ///< Every `ServerCall`, and what takes them: they use the queue.
  Activity operations_;  ///< The Execute and Stop calls that have their request.
  Activity finishing_;   ///< The Execute calls whose replies may still be on their way.
  Acceptor acceptor_;
  std::unique_ptr<Intake> intake_;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::unique_ptr<grpc::Server> server_;
  std::thread poller_;
};

ForeignExecutorServer::ForeignExecutorServer(const std::string& address)
    : listener_(std::make_unique<Listener>(address)) {}

ForeignExecutorServer::~ForeignExecutorServer() { shutdown(); }

uint16_t ForeignExecutorServer::port() const { return listener_->port(); }

void ForeignExecutorServer::shutdown() { listener_->shutdown(); }

Async<void> spawn_foreign_executor(std::string address) {
  ForeignExecutorServer server(address);
  Receiver<bool>& requests = shutdown_requests().second;
  co_await requests.recv();
  LOG_DEBUG(LOG_TARGET, "got shutdown SIGNAL");
  co_await async::blocking([&] { server.shutdown(); });
  requests.try_recv();  // One repeated meanwhile was meant for this server, not for the next.
}

void shutdown_foreign_executor() {
  bool request = true;
  shutdown_requests().first.try_send(request);
}

}  // namespace engine::foreign_executor::server
