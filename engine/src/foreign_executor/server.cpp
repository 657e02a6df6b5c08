#include "engine/src/foreign_executor/server.h"

#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/src/async/channel.h"
#include "engine/src/async/event.h"
#include "engine/src/async/spawn.h"
#include "engine/src/async/urgently.h"
#include "engine/src/foreign_executor/acceptor.h"
#include "engine/src/foreign_executor/service.h"
#include "engine/src/foreign_executor/transport.h"
#include "engine/src/log.h"
#include "engine/src/runtime.h"
#include "engine/src/session.h"

namespace engine::foreign_executor::server {
namespace {

using namespace std::chrono_literals;
using async::Clock;
using transport::Operation;
using transport::Resume;
using transport::Tag;

/// Counts the things of one kind that are under way, for a thread that wants to see the last one end.
class Activity {
 public:
  /// One thing under way, until `end` is first called or the ticket is destroyed. `end` may race with itself.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : activity_(other.activity_.exchange(nullptr)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      end();
      activity_ = other.activity_.exchange(nullptr);
      return *this;
    }
    ~Ticket() { end(); }

    void end() {
      if (Activity* activity = activity_.exchange(nullptr)) activity->end();
    }

   private:
    friend class Activity;
    explicit Ticket(Activity* activity) : activity_(activity) {}

    std::atomic<Activity*> activity_ = nullptr;
  };

  Ticket begin() {
    const std::lock_guard lock(mutex_);
    ++count_;
    return Ticket(this);
  }
  /// Nothing once `close_when_idle_for` has closed it.
  std::optional<Ticket> try_begin() {
    const std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    ++count_;
    return Ticket(this);
  }

  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }
  /// False if something was still under way when `patience` ran out.
  bool wait_until_idle_for(Clock::duration patience) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, patience, [this] { return count_ == 0; });
  }
  /// As `wait_until_idle_for`, but once idle it takes nothing more: whatever asks later is told so, and
  /// nothing can begin between the last check and the closing.
  bool close_when_idle_for(Clock::duration patience) {
    std::unique_lock lock(mutex_);
    closed_ = idle_.wait_for(lock, patience, [this] { return count_ == 0; });
    return closed_;
  }
  /// Takes nothing more, whether or not something is still under way.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  void end() {
    const std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  size_t count_ = 0;
  bool closed_ = false;
};

/// What an Execute call knows of its caller that its replies cannot: whether the call has ended, by its
/// final status or because the caller cancelled it or went away, and when a reply last left for the
/// caller. Any thread.
class CallerSigns {
 public:
  void wrote() { last_write_ = Clock::now(); }
  void call_ended() { ended_->set(); }

  bool gone() const { return ended_->is_set(); }
  Clock::time_point last_write() const { return last_write_; }
  /// For the call, which must not be destroyed before gRPC has said that it has ended.
  async::Event::Wait end() { return ended_->wait(); }
  /// For whatever may outlive the call.
  std::shared_ptr<const async::Event> ended() const { return ended_; }

 private:
  const std::shared_ptr<async::Event> ended_ = std::make_shared<async::Event>();
  std::atomic<Clock::time_point> last_write_ = Clock::time_point::min();
};

/// The Execute calls whose replies are on their way, for a drain that must know which readers are still
/// there, and cut short those still open when its bound has passed. Any thread.
class OpenStreams {
 public:
  /// Keeps a stream registered while it lives, which must be no longer than the stream and the signs do.
  class [[nodiscard]] Entry {
   public:
    /// A stream that comes once the streams have been cut off is cut off at once.
    Entry(OpenStreams& streams, ReplyStream& replies, const CallerSigns& caller, uint64_t task)
        : streams_(streams), key_(&replies) {
      const std::lock_guard lock(streams_.mutex_);
      streams_.tasks_.emplace(key_, Stream{.caller = &caller, .task = task});
      if (streams_.last_word_) replies.cut_off(*streams_.last_word_);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      const std::lock_guard lock(streams_.mutex_);
      streams_.tasks_.erase(key_);
    }

   private:
    OpenStreams& streams_;
    ReplyStream* key_;
  };

  /// The tasks of the streams whose callers have been seen since `since`: still in the call, and either
  /// taking replies (one has left since then) or waiting for one (the call has asked the stream for a
  /// reply since then). The call's asking alone proves nothing: it asks whether or not anyone listens.
  std::vector<uint64_t> tasks_seen_since(Clock::time_point since) const {
    std::vector<uint64_t> seen;
    const std::lock_guard lock(mutex_);
    for (const auto& [replies, stream] : tasks_) {
      if (stream.caller->gone()) continue;
      if (stream.caller->last_write() >= since || replies->reader_seen() >= since)
        seen.push_back(stream.task);
    }
    return seen;
  }

  /// Ends every stream, open now or later, with `last` (`ReplyStream::cut_off`), and calls off the waits of
  /// the Stop calls for their peers (`cut_off_event`). Gives how many streams were open.
  size_t cut_off(const ForeignResponse& last) {
    const std::lock_guard lock(mutex_);
    last_word_ = last;
    cut_off_->set();
    for (const auto& [replies, stream] : tasks_) replies->cut_off(last);
    return tasks_.size();
  }

  /// Set once the streams have been cut off. A Stop that waits for its peers then waits no more.
  std::shared_ptr<const async::Event> cut_off_event() const { return cut_off_; }

 private:
  struct Stream {
    const CallerSigns* caller;
    uint64_t task;
  };

  mutable std::mutex mutex_;
  std::map<ReplyStream*, Stream> tasks_;
  std::optional<ForeignResponse> last_word_;
  const std::shared_ptr<async::Event> cut_off_ = std::make_shared<async::Event>();
};

/// A coroutine that runs once gRPC hands back its tag, on the queue's thread, and then frees itself. One
/// whose tag never comes back is destroyed by its owner.
struct OnCompletion {
  struct promise_type {
    OnCompletion get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  std::coroutine_handle<promise_type> handle;
};

/// Nothing may touch `caller` once it has been told: the call may be gone at once.
OnCompletion tell_of_end(CallerSigns* caller) {
  caller->call_ended();
  co_return;
}

/// One call, from its request to its final status.
class ServerCall : public std::enable_shared_from_this<ServerCall> {
 public:
  ServerCall(Activity::Ticket alive, Activity& operations, OpenStreams& streams)
      : alive_(std::move(alive)), operations_(operations), streams_(streams) {}
  ServerCall(const ServerCall&) = delete;
  ServerCall& operator=(const ServerCall&) = delete;
  /// Only a call that never started may go without its end: gRPC hands back the end's tag of every other.
  ~ServerCall() {
    if (!started_) telling_of_end_.destroy();
  }

  /// Becomes the next call that arrives. False once the server takes no more.
  Async<bool> accept(grpc::AsyncGenericService& service, grpc::ServerCompletionQueue& queue) {
    // Asked for before the call starts, as gRPC wants; it comes back only if the call does start.
    context_.AsyncNotifyWhenDone(&end_);
    started_ = co_await Operation(
        [&](Tag* tag) { service.RequestCall(&context_, &stream_, &queue, &queue, tag); }, Resume::OnPoller);
    co_return started_;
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

    if (!outcome) {
      const grpc::Status status(static_cast<grpc::StatusCode>(outcome.error().code), outcome.error().message);
      co_await Operation([&](Tag* tag) { stream_.Finish(status, tag); });
    } else if (*outcome) {
      const grpc::ByteBuffer reply = transport::to_buffer(**std::move(outcome));
      co_await Operation([&](Tag* tag) { stream_.WriteAndFinish(reply, {}, grpc::Status::OK, tag); });
    }
    operation_.end();
    co_await caller_.end();
  }

 private:
  /// Runs the operation that the path names, and gives the reply that remains to be sent: nothing if the
  /// operation has ended the call itself.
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
      CO_TRY(begin_operation());
      // A caller who cancels its Stop, or goes, ends the waits for peers, which then hear of that in turn; so
      // does a drain that has run out.
      co_return co_await ForeignExecSerivce::stop(
          request, {.gone = caller_.ended(), .shut_down = streams_.cut_off_event()});
    }
    if (path == EXECUTE_PATH) {
      const auto request = CO_TRY(co_await read_request<ForeignExecRequest>());
      CO_TRY(begin_operation());
      co_await stream_replies(request);
      co_return std::nullopt;
    }
    co_return std::unexpected(Status{Status::Unimplemented, ""});
  }

  /// Counts the call among those that a drain waits for. A request that comes once the drain has
  /// seen the last of them end is refused, and its caller gets an error status rather than a short result.
  StatusOr<void> begin_operation() {
    std::optional<Activity::Ticket> ticket = operations_.try_begin();
    if (!ticket) return std::unexpected(Status{Status::Unavailable, "The executor is shutting down."});
    operation_ = *std::move(ticket);
    return {};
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

  /// Writes the replies and the final status. The stream lives until that status has left, so that a reader
  /// who never takes it is still let go of.
  Async<void> stream_replies(const ForeignExecRequest& request) {
    ReplyStream replies = ForeignExecSerivce::execute(request);
    replies.on_abandoned([call = weak_from_this()] {
      const auto alive = call.lock();
      if (!alive) return;
      alive->context_.TryCancel();
      // Cancelling does not end a write that waits for room in the socket, so a drain must not wait for that.
      alive->operation_.end();
    });
    const OpenStreams::Entry registered(streams_, replies, caller_, request.id);

    bool open = co_await Operation([&](Tag* tag) { stream_.SendInitialMetadata(tag); });
    while (open) {
      std::optional<ForeignResponse> reply = co_await replies.next();
      if (!reply) break;
      const grpc::ByteBuffer buffer = transport::to_buffer(*std::move(reply));
      open = co_await Operation([&](Tag* tag) { stream_.Write(buffer, tag); }, Resume::OnPoller);
      if (open) caller_.wrote();
    }
    const grpc::Status status =
        open ? grpc::Status::OK : grpc::Status(grpc::StatusCode::CANCELLED, "a reply could not be sent");
    co_await Operation([&](Tag* tag) { stream_.Finish(status, tag); });
  }

  const Activity::Ticket alive_;
  Activity& operations_;
  OpenStreams& streams_;
  /// Held by an Execute or a Stop from its request until its final status has been written, or until the
  /// stream lets go of its reader.
  Activity::Ticket operation_;
  CallerSigns caller_;
  /// Tells `caller_` when gRPC says that the call has ended.
  std::coroutine_handle<> telling_of_end_ = tell_of_end(&caller_).handle;
  Tag end_{.coroutine = telling_of_end_, .resume = Resume::OnPoller};
  bool started_ = false;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_{&context_};
};

/// Holds at most one request to shut down, until a server takes it.
std::pair<Sender<bool>, Receiver<bool>>& shutdown_requests() {
  static auto& requests = *new auto(async::channel<bool>(1));
  return requests;
}

/// The last reply of a stream that a drain has cut short.
ForeignResponse shut_down_response(std::chrono::milliseconds drain) {
  return make_err_response(fmt::format(
      "The executor shut down before the result was complete: a drain lasts at most {} ms (QUILLET_DRAIN_MS)",
      drain.count()));
}

std::chrono::milliseconds drain_bound() {
  static const std::chrono::milliseconds bound = drain_bound_of(std::getenv("QUILLET_DRAIN_MS"));
  return bound;
}

}  // namespace

std::chrono::milliseconds drain_bound_of(const char* text) {
  return transport::milliseconds_of("QUILLET_DRAIN_MS", text, std::chrono::milliseconds(0), LONGEST_DRAIN,
                                    DEFAULT_DRAIN);
}

class ForeignExecutorServer::Listener {
 public:
  explicit Listener(const std::string& address) : drain_bound_(drain_bound()), acceptor_(address) {
    grpc::ServerBuilder builder;
    intake_ = builder.experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
        grpc::InsecureServerCredentials());
    builder.SetMaxReceiveMessageSize(-1);
    transport::keep_callers_alive(builder);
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

  /// Runs the stages of `Stage` in order.
  void shutdown() {
    if (!poller_.joinable()) return;
    for (Stage stage = Stage::Refusing; stage != Stage::Stopped;) stage = leave(stage);
  }

 private:
  using Intake = grpc::experimental::ExternalConnectionAcceptor;

  /// The stages of a shutdown. Each waits for one thing and has one bound. Up to `Severing`, the next
  /// stage then forces the matter; past it nothing can be forced. Once gRPC has let go of every call and
  /// connection, the rest go straight to `Closing`.
  enum class Stage {
    /// Takes no more connections, and starts gRPC's own shutdown, which tells the open ones that no call may
    /// start (GOAWAY) and returns once every call and connection is gone. It waits for nothing.
    Refusing,
    /// Waits for the Execute and Stop calls under way to write their final status, and then takes no more of
    /// them: one whose request comes later is refused with an error status.
    ///
    /// Bound: `drain_bound_`, and before it the callers, and the tasks' stopping. The drain refuses
    /// heartbeats, so every `HEARTBEAT_ROUND` it gives one to each task whose caller is still in its Execute
    /// call and has either taken a reply or been waited for since the round before
    /// (`OpenStreams::tasks_seen_since`). A task whose caller has cancelled the call or gone away (frozen or
    /// cut off by the network, it leaves a keepalive ping unanswered, and gRPC closes its connection), or has
    /// taken nothing for `session::TASK_TIMEOUT` while a reply waits for it, expires as an unattended task
    /// does, and its stream ends once the task has stopped. So a caller that reads, or waits for a task that
    /// is still working, keeps the drain going, up to its bound; every other stream ends about
    /// `session::TASK_TIMEOUT` after its caller was last seen. A Stop call lasts until its task has stopped.
    Draining,
    /// Only once the drain's bound has passed: takes no more Execute or Stop calls, ends every open stream
    /// with an error reply that says that the executor has shut down, in place of the replies that wait, and
    /// cancels every task, and calls off the waits of the Stop calls for their peers. Then waits for those
    /// calls to write their final status. Bound: `LAST_WORDS`, and before it the tasks' stopping, which a
    /// Stop waits for. A stream whose caller takes nothing cannot write its last reply, and is left to the
    /// stages that follow. Both stops are bounded only because every node gives up when its task is
    /// cancelled or its stop called off: one that does not holds the shutdown for as long as it runs.
    CuttingShort,
    /// Waits for gRPC to see its peers off: the last bytes sent, and each peer's goodbye. Bound: `FAREWELL`.
    SeeingOff,
    /// Cancels the calls that remain, whose request never came or whose last reply could not be written, and
    /// waits again. Bound: `FAREWELL`.
    Cancelling,
    /// Breaks off the connections that are still open, and waits for gRPC to let go of the last call.
    /// Bound: gRPC, which fails every operation that it holds at once when the sockets are shut, and then
    /// the last steps of the calls, which wait for nothing else: the Execute and Stop calls have ended or
    /// were refused (a stream that has let go of its reader, or has been cut short, waits only in a write),
    /// and Prepare and Heartbeat calls do not wait. No limit of time is kept: a call that gRPC still holds
    /// cannot be torn down, since gRPC would then write into freed memory. `CALLS_LET_GO` is far more than
    /// those steps take, so past it the server logs an error, and waits on.
    Severing,
    /// Lets the calls go, and then the queue and its poller. Bound: the same, with no limit of time for the
    /// same reason: gRPC's own shutdown returns only once it has let go of every call, and after that a call
    /// takes only its last steps, on the poller, which still runs.
    Closing,
    Stopped,
  };

  static constexpr auto HEARTBEAT_ROUND = 1s;
  /// Far more than a reader that waits needs to be sent its last reply.
  static constexpr auto LAST_WORDS = 2s;
  static constexpr auto FAREWELL = 250ms;
  /// Far more than the last steps of the calls take; past it, something that should not wait does, and is
  /// logged.
  static constexpr auto CALLS_LET_GO = 5s;

  /// Does what `stage` waits for, and gives the stage that follows.
  Stage leave(Stage stage) {
    switch (stage) {
      case Stage::Refusing:
        acceptor_.stop();
        grpc_shutdown_ = std::async(std::launch::async, [this] { server_->Shutdown(); });
        return Stage::Draining;
      case Stage::Draining:
        return drained_by(Clock::now() + drain_bound_) ? Stage::SeeingOff : Stage::CuttingShort;
      case Stage::CuttingShort: cut_short(); return Stage::SeeingOff;
      case Stage::SeeingOff: return grpc_let_go_within(FAREWELL) ? Stage::Closing : Stage::Cancelling;
      case Stage::Cancelling:
        grpc_server_cancel_all_calls(server_->c_server());
        return grpc_let_go_within(FAREWELL) ? Stage::Closing : Stage::Severing;
      case Stage::Severing:
        acceptor_.sever_connections();
        if (!grpc_let_go_within(CALLS_LET_GO)) {
          LOG_ERROR(LOG_TARGET, "gRPC still holds calls {} s after their connections were cut",
                    std::chrono::duration_cast<std::chrono::seconds>(CALLS_LET_GO).count());
        }
        return Stage::Closing;
      case Stage::Closing:
        grpc_shutdown_.wait();
        calls_.wait_until_idle();
        queue_->Shutdown();
        poller_.join();
        return Stage::Stopped;
      case Stage::Stopped: break;
    }
    return Stage::Stopped;
  }

  /// Waits until no Execute or Stop is under way, and then takes no more; false if `deadline` passes first.
  /// Meanwhile, once a round, it stands in for the heartbeats: each task whose caller has been seen since the
  /// round before gets the one that it can no longer send.
  bool drained_by(Clock::time_point deadline) {
    Clock::time_point last_round = Clock::now() - HEARTBEAT_ROUND;
    while (true) {
      const Clock::time_point round = Clock::now();
      SessionManger::get_instance().handle_heatbeats(streams_.tasks_seen_since(last_round));
      last_round = round;
      if (operations_.close_when_idle_for(std::clamp<Clock::duration>(deadline - round, {}, HEARTBEAT_ROUND)))
        return true;
      if (Clock::now() >= deadline) return false;
    }
  }

  /// Ends what the drain has waited for in vain: see `Stage::CuttingShort`.
  void cut_short() {
    operations_.close();
    const size_t open = streams_.cut_off(shut_down_response(drain_bound_));
    EngineRT::get_instance().cancel_sessions();
    LOG_WARN(LOG_TARGET,
             "The drain has lasted {} ms: every task is cancelled, and the open streams ({}) cut short",
             drain_bound_.count(), open);
    if (!operations_.wait_until_idle_for(LAST_WORDS))
      LOG_WARN(LOG_TARGET, "Execute or Stop calls are still under way {} s after they were cut short",
               std::chrono::duration_cast<std::chrono::seconds>(LAST_WORDS).count());
  }

  /// Whether gRPC's own shutdown has returned, within `patience`.
  bool grpc_let_go_within(Clock::duration patience) const {
    return grpc_shutdown_.wait_for(patience) == std::future_status::ready;
  }

  /// Stays on the queue's thread, since the next call is not seen before this has asked for it.
  Async<void> take_calls(Activity::Ticket /*alive*/) {
    while (true) {
      auto call = std::make_shared<ServerCall>(calls_.begin(), operations_, streams_);
      if (!co_await call->accept(service_, *queue_)) co_return;
      const async::Urgently urgently;
      async::spawn(serve(std::move(call)));
    }
  }

  static Async<void> serve(std::shared_ptr<ServerCall> call) { co_await call->serve(); }

  const std::chrono::milliseconds drain_bound_;
  Activity calls_;       ///< Every `ServerCall`, and what takes them: they use the queue.
  Activity operations_;  ///< The Execute and Stop calls that have their request, until the drain closes it.
  OpenStreams streams_;
  Acceptor acceptor_;
  std::unique_ptr<Intake> intake_;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::unique_ptr<grpc::Server> server_;
  std::thread poller_;
  /// gRPC's own shutdown, on a thread of its own: it returns once every call and connection is gone.
  std::future<void> grpc_shutdown_;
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
