#include "engine/src/foreign_executor/reply_stream.h"

#include <algorithm>
#include <mutex>

#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/log.h"
#include "engine/src/plan_node.h"
#include "engine/src/runtime.h"

namespace engine::foreign_executor::server {
namespace {

constexpr size_t QUEUED_OUTPUTS = 10;
constexpr size_t QUEUED_REPLIES = 10;
constexpr size_t FIRST_FRAME_CAPACITY = 4096;

/// How long a reader may stay away, in all, once its task has expired. After a Stop it is known to be alive,
/// and gets as long as a task would for each reply.
constexpr std::chrono::seconds PATIENCE_AFTER_EXPIRY{1};
constexpr std::chrono::milliseconds WATCH_PERIOD{250};

using async::Clock;

/// Where a stream's reader is: waiting inside `next` for a reply, or away since it took the last one. Once
/// the task has ended, the time away is summed too, because an expired task's reader has one allowance for
/// all that is left.
class ReaderState {
 public:
  void arrive(Clock::time_point now) {
    if (ended_at_ && !waiting_) away_after_end_ += now - std::max(since_, *ended_at_);
    waiting_ = true;
    since_ = now;
  }
  void leave(Clock::time_point now) {
    waiting_ = false;
    since_ = now;
  }
  void task_ended(Clock::time_point now) { ended_at_ = now; }

  Clock::time_point seen(Clock::time_point now) const { return waiting_ ? now : since_; }
  /// Zero while it waits.
  Clock::duration away(Clock::time_point now) const { return waiting_ ? Clock::duration{} : now - since_; }
  /// Since the task ended. Zero before.
  Clock::duration away_after_end(Clock::time_point now) const {
    if (!ended_at_) return {};
    return away_after_end_ + (waiting_ ? Clock::duration{} : now - std::max(since_, *ended_at_));
  }

 private:
  bool waiting_ = false;
  Clock::time_point since_ = Clock::now();
  std::optional<Clock::time_point> ended_at_;
  Clock::duration away_after_end_{};
};

Result<ForeignResponse> response_of(const TaskOutput& output, size_t capacity = 128) {
  std::string frame;
  frame.reserve(capacity);
  TRY(output.generic_write(frame));
  return ForeignResponse{output.data() != nullptr ? ForeignResponse::DATA : ForeignResponse::ERROR,
                         Bytes(std::move(frame))};
}

ForeignResponse error_response(Error error) { return response_of(std::move(error)).value(); }

}  // namespace

ForeignResponse make_err_response(std::string text) { return error_response(report_err(std::move(text))); }

ForeignResponse unknown_task_response(uint64_t id) {
  return make_err_response(fmt::format("Cannot find prepared task({})", id));
}

/// What the forwarding coroutine, the stream's reader and the ending task share. Everything but the channel
/// is under `mutex_`.
class ReplyStream::Forwarder : public std::enable_shared_from_this<Forwarder> {
 public:
  explicit Forwarder(Receiver<ForeignResponse> replies) : replies_(std::move(replies)) {}

  /// Runs the task once and queues its frames. If the result is cut short, gives the reply that says why. A
  /// block that the caller would refuse ends the run: the plan is at fault, and nothing after it would count.
  static Async<std::optional<ForeignResponse>> forward(std::shared_ptr<Forwarder> self,
                                                       std::shared_ptr<const Task> task, uint64_t id,
                                                       Sender<TaskCmd> commands, TaskArg arg,
                                                       Sender<ForeignResponse> replies) {
    auto [output, outputs] = async::channel<TaskOutput>(QUEUED_OUTPUTS);
    arg.output = std::move(output);
    if (!co_await commands.send({TaskCmd::START{std::move(arg)}})) co_return unknown_task_response(id);

    const SentLayout sent = task->plan->sent_layout(*task);
    size_t capacity = FIRST_FRAME_CAPACITY;
    while (const std::optional<TaskOutput> item = co_await outputs.recv()) {
      if (const TaskOutput::Data* data = item->data()) {
        if (Result<void> readable = check_outgoing(*task, sent, *data); !readable) {
          LOG_ERROR(LOG_TARGET, "{}", readable.error());
          co_return error_response(std::move(readable).error());
        }
      }
      Result<ForeignResponse> reply = response_of(*item, capacity);
      if (!reply) co_return make_err_response(reply.error().to_string());
      capacity = std::max(capacity, reply->body.view().size());
      if (!co_await self->enqueue(replies, *std::move(reply))) co_return error_response(cancelled().error());
    }
    co_return std::nullopt;
  }

  Async<std::optional<ForeignResponse>> dequeue() {
    with_reader([](ReaderState& reader, Clock::time_point now) { reader.arrive(now); });
    std::optional<ForeignResponse> reply = co_await replies_.recv();
    with_reader([](ReaderState& reader, Clock::time_point now) { reader.leave(now); });
    co_return reply;
  }

  Clock::time_point reader_seen() const {
    const std::lock_guard lock(mutex_);
    return reader_.seen(Clock::now());
  }

  void close() { replies_.close(); }

  /// The first cut holds. Wakes a reader that waits in `dequeue`.
  void cut_off(ForeignResponse last) {
    {
      const std::lock_guard lock(mutex_);
      if (cut_off_) return;
      cut_off_ = true;
      last_word_ = std::move(last);
    }
    replies_.close();
  }

  /// The cut's reply, once.
  std::optional<ForeignResponse> take_last_word() {
    const std::lock_guard lock(mutex_);
    return std::exchange(last_word_, std::nullopt);
  }

  /// From the task, which is ending. Starts to watch the reader.
  void task_ended(bool expired) {
    {
      const std::lock_guard lock(mutex_);
      task_ended_ = true;
      reader_.task_ended(Clock::now());
      if (waits_for_room_) replies_.close();
    }
    async::spawn(watch_reader(weak_from_this(), expired));
  }

  void on_abandoned(std::function<void()> cancel_call) {
    const std::lock_guard lock(mutex_);
    cancel_call_ = std::move(cancel_call);
  }

 private:
  /// Lasts until the stream is gone, or its reader has been away for too long.
  static Async<void> watch_reader(std::weak_ptr<Forwarder> watched, bool expired) {
    while (true) {
      co_await async::sleep(WATCH_PERIOD);
      const auto self = watched.lock();
      if (!self) co_return;
      if (self->abandoned(expired)) co_return self->cancel_call();
    }
  }

  template <class Change>
  void with_reader(Change change) {
    const std::lock_guard lock(mutex_);
    change(reader_, Clock::now());
  }

  bool abandoned(bool expired) const {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    return expired ? reader_.away_after_end(now) >= PATIENCE_AFTER_EXPIRY
                   : reader_.away(now) >= session::TASK_TIMEOUT;
  }

  /// False if the reader has gone, or if there is no room and the task has been ended.
  Async<bool> enqueue(const Sender<ForeignResponse>& replies, ForeignResponse reply) {
    const async::TrySend tried = replies.try_send(reply);
    if (tried != async::TrySend::Full) co_return tried == async::TrySend::Sent;
    if (!set_waiting(true)) co_return false;
    const bool sent = co_await replies.send(std::move(reply));
    set_waiting(false);
    co_return sent;
  }

  /// False if the task has been ended.
  bool set_waiting(bool waiting) {
    const std::lock_guard lock(mutex_);
    waits_for_room_ = waiting;
    return !task_ended_;
  }

  /// Once at most. The action is the call's, and takes locks of its own.
  void cancel_call() {
    std::unique_lock lock(mutex_);
    const std::function<void()> action = std::exchange(cancel_call_, nullptr);
    lock.unlock();
    if (action) action();
  }

  Receiver<ForeignResponse> replies_;

  mutable std::mutex mutex_;
  ReaderState reader_;
  bool task_ended_ = false;
  bool waits_for_room_ = false;
  std::function<void()> cancel_call_;
  bool cut_off_ = false;
  std::optional<ForeignResponse> last_word_;
};

ReplyStream::ReplyStream(const std::shared_ptr<TaskInfo>& task, const ForeignExecRequest& request,
                         TaskParams params) {
  auto [sender, receiver] = async::channel<ForeignResponse>(QUEUED_REPLIES);
  forwarder_ = std::make_shared<Forwarder>(std::move(receiver));

  // Only the task calls this, so it is alive whenever this runs.
  on_task_end_ = std::make_shared<const std::function<void()>>(
      [forwarder = forwarder_, task = task.get()] { forwarder->task_ended(task->expired); });
  task->on_end(on_task_end_);

  forwarding_ = async::spawn(Forwarder::forward(forwarder_, task->task, request.id, task->commands,
                                                {.params = std::move(params), .bound = request.bound},
                                                std::move(sender)));
}

ReplyStream::~ReplyStream() {
  if (forwarder_) forwarder_->close();
}

Async<std::optional<ForeignResponse>> ReplyStream::next() {
  if (forwarding_) {
    std::optional<ForeignResponse> reply = co_await forwarder_->dequeue();
    if (std::optional<ForeignResponse> last_word = forwarder_->take_last_word()) {
      forwarding_.reset();
      co_return last_word;
    }
    if (reply) co_return reply;
    auto last = co_await forwarding_->join();
    forwarding_.reset();
    last_ = last ? *std::move(last) : error_response(last.error());
  }
  co_return std::exchange(last_, std::nullopt);
}

Clock::time_point ReplyStream::reader_seen() const {
  return forwarder_ ? forwarder_->reader_seen() : Clock::now();
}

void ReplyStream::on_abandoned(std::function<void()> cancel_call) {
  if (forwarder_) forwarder_->on_abandoned(std::move(cancel_call));
}

void ReplyStream::cut_off(ForeignResponse last) {
  if (forwarder_) forwarder_->cut_off(std::move(last));
}

}  // namespace engine::foreign_executor::server
