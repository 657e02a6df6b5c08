#include "engine/src/async/scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/src/async/event.h"
#include "engine/src/async/urgently.h"
#include "engine/src/error.h"

namespace engine::async {
namespace {

using namespace std::chrono_literals;

/// How long a worker looks for more work before it sleeps. The next block of a running pipeline usually comes
/// sooner, and handing it to a worker that is still looking takes no system call.
constexpr auto SPIN_TIME = 50us;
constexpr size_t MAX_SPINNERS = 2;
constexpr auto BLOCKING_KEEP_ALIVE = 10s;

/// Read for every block and written rarely, so it has a cache line to itself.
alignas(64) std::atomic<bool> workers_starved = false;

thread_local bool thread_is_urgent = false;

void relax_cpu() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

/// Locks a mutex whose holders leave within nanoseconds, where going to sleep for it would cost microseconds.
std::unique_lock<std::mutex> lock_eagerly(std::mutex& mutex) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (mutex.try_lock()) return {mutex, std::adopt_lock};
    relax_cpu();
  }
  return std::unique_lock(mutex);
}

/// One queue, served by workers that are each running, searching (spinning, or woken and on their way) or
/// asleep. A sleeper is woken only when the queue is longer than the searchers are many, and the one that
/// slept last goes first, so a steady load keeps to a few warm threads.
class Workers {
 public:
  void start(ThreadHooks hooks) {
    std::call_once(started_, [&] {
      hooks_ = hooks;
      for (Parker& parker : parkers_) start_thread("quillet-worker", [this, &parker] { work(parker); });
    });
  }

  void start_thread(const char* name, std::function<void()> body) const {
    try {
      std::thread([name, hooks = hooks_, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        if (hooks.on_start != nullptr) hooks.on_start();
        body();
        if (hooks.on_stop != nullptr) hooks.on_stop();
      }).detach();
    } catch (const std::system_error& error) {
      panic("cannot start a thread: {}", error.what());
    }
  }

  bool push(std::coroutine_handle<> coroutine, bool is_root) {
    auto lock = lock_eagerly(mutex_);
    if (is_root && stopping_) return false;
    if (thread_is_urgent) {
      queue_.insert(queue_.begin() + urgent_++, coroutine);
    } else {
      queue_.push_back(coroutine);
    }
    Parker* sleeper = nullptr;
    if (queue_.size() > searching_ && !sleepers_.empty()) {
      sleeper = sleepers_.back();
      sleepers_.pop_back();
      ++searching_;
    }
    publish_queue();
    lock.unlock();
    if (sleeper != nullptr) sleeper->unpark();
    return true;
  }

  /// Brackets a blocking call, whose caller the workers must stay to resume.
  void begin_outside_work() {
    const auto lock = lock_eagerly(mutex_);
    ++outside_;
  }
  void end_outside_work() {
    const auto lock = lock_eagerly(mutex_);
    --outside_;
    release_if_done();
  }

  void hold() {
    const std::lock_guard lock(mutex_);
    if (stopping_) panic("the runtime has been shut down");
    ++holds_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    if (--holds_ == 0) released_.notify_all();
  }

  void stop() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return holds_ == 0; });
    stopping_ = true;
    release_if_done();
  }

 private:
  void work(Parker& parker) {
    auto lock = lock_eagerly(mutex_);
    bool may_spin = false;
    while (!done_) {
      if (!queue_.empty()) {
        run_next(lock);
        may_spin = true;
        release_if_done();
      } else if (may_spin && searching_ < MAX_SPINNERS && running_ + searching_ < cores_) {
        may_spin = spin(lock);
      } else {
        sleepers_.push_back(&parker);
        lock.unlock();
        parker.park();
        lock = lock_eagerly(mutex_);
        --searching_;
        may_spin = true;
      }
    }
  }

  void run_next(std::unique_lock<std::mutex>& lock) {
    const std::coroutine_handle<> coroutine = queue_.front();
    queue_.pop_front();
    if (urgent_ > 0) --urgent_;
    ++running_;
    publish_queue();
    lock.unlock();
    coroutine.resume();
    lock = lock_eagerly(mutex_);
    --running_;
  }

  /// False if the time ran out with nothing seen.
  bool spin(std::unique_lock<std::mutex>& lock) {
    ++searching_;
    lock.unlock();
    const auto deadline = Clock::now() + SPIN_TIME;
    bool seen = false;
    while (!(seen = has_work_.load(std::memory_order_relaxed)) && Clock::now() < deadline) relax_cpu();
    lock = lock_eagerly(mutex_);
    --searching_;
    return seen;
  }

  void publish_queue() {
    has_work_.store(!queue_.empty(), std::memory_order_relaxed);
    const bool starved = queue_.size() > WORKER_THREADS - running_;
    if (starved != workers_starved.load(std::memory_order_relaxed))
      workers_starved.store(starved, std::memory_order_relaxed);
  }

  /// Lets the workers exit once a shutdown finds nothing that could still make progress.
  void release_if_done() {
    if (!stopping_ || running_ + outside_ + queue_.size() != 0) return;
    done_ = true;
    searching_ += sleepers_.size();
    for (Parker* sleeper : std::exchange(sleepers_, {})) sleeper->unpark();
  }

  const size_t cores_ = std::thread::hardware_concurrency();
  std::once_flag started_;
  ThreadHooks hooks_;
  Parker parkers_[WORKER_THREADS];

  alignas(64) std::atomic<bool> has_work_ = false;  ///< What spinners watch.
  alignas(64) std::mutex mutex_;
  std::deque<std::coroutine_handle<>> queue_;
  ptrdiff_t urgent_ = 0;  ///< How many at the front of the queue are urgent.
  std::vector<Parker*> sleepers_;
  size_t running_ = 0;
  size_t searching_ = 0;
  size_t outside_ = 0;
  size_t holds_ = 0;
  std::condition_variable released_;
  bool stopping_ = false;
  bool done_ = false;
};

/// Detached threads use these to the very end of the process, so they are never destroyed.
template <class T>
T& immortal() {
  static T& instance = *new T;
  return instance;
}

Workers& workers() {
  auto& instance = immortal<Workers>();
  instance.start({});
  return instance;
}

/// One thread fires the actions in the order of their deadlines. An action runs, and is destroyed, with the
/// mutex released, so it may take locks and make or destroy timers; `remove` waits for one that has begun,
/// which is how a timer's destructor knows that its action is over.
class Timers {
 public:
  void add(Clock::time_point deadline, const Timer* timer, std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    if (!started_) workers().start_thread("quillet-timer", [this] { run(); });
    started_ = true;
    pending_.emplace(Key(deadline, timer), std::move(action));
    if (deadline < next_check_) changed_.notify_one();
  }

  void remove(Clock::time_point deadline, const Timer* timer) {
    const Key key(deadline, timer);
    // Declared before the lock, so that it is destroyed with the mutex released: it may own a timer, or take
    // a lock that an action needs.
    Actions::node_type unfired;
    std::unique_lock lock(mutex_);
    unfired = pending_.extract(key);
    if (unfired || std::this_thread::get_id() == thread_) return;
    fired_.wait(lock, [&] { return firing_ != key; });
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  }

 private:
  using Key = std::pair<Clock::time_point, const Timer*>;
  using Actions = std::map<Key, std::function<void()>>;

  void run() {
    const Urgently urgently;
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    while (!stopping_) {
      if (pending_.empty()) {
        next_check_ = Clock::time_point::max();
        changed_.wait(lock);
      } else if (next_check_ = pending_.begin()->first.first; next_check_ > Clock::now()) {
        changed_.wait_until(lock, next_check_);
      } else {
        fire(lock);
      }
    }
  }

  void fire(std::unique_lock<std::mutex>& lock) {
    auto due = pending_.extract(pending_.begin());
    firing_ = due.key();
    lock.unlock();
    due.mapped()();
    due = {};
    lock.lock();
    firing_.reset();
    fired_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable fired_;
  Actions pending_;
  std::optional<Key> firing_;  ///< Whose action runs, with the mutex released.
  std::thread::id thread_;
  Clock::time_point next_check_;
  bool started_ = false;
  bool stopping_ = false;
};

/// It has no size limit: a scan holds its thread while it waits for its consumer, and that consumer may need
/// another thread to spill.
class BlockingPool {
 public:
  void submit(detail::BlockingCall* job) {
    std::unique_lock lock(mutex_);
    if (idle_.empty()) {
      lock.unlock();
      workers().start_thread("quillet-block", [this, job] { serve(job); });
      return;
    }
    IdleThread* thread = idle_.back();
    idle_.pop_back();
    thread->job = job;
    thread->assigned.notify_one();
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (IdleThread* thread : idle_) thread->assigned.notify_one();
  }

 private:
  struct IdleThread {
    std::condition_variable assigned;
    detail::BlockingCall* job = nullptr;
  };

  void serve(detail::BlockingCall* job) {
    IdleThread self;
    while (job != nullptr) {
      try {
        job->call();
      } catch (...) {
        job->exception = std::current_exception();
      }
      // Idle before the caller resumes, so that its next call finds this thread.
      std::unique_lock lock(mutex_);
      idle_.push_back(&self);
      lock.unlock();
      schedule(job->caller);
      workers().end_outside_work();

      lock.lock();
      self.assigned.wait_for(lock, BLOCKING_KEEP_ALIVE, [&] { return self.job != nullptr || stopping_; });
      job = std::exchange(self.job, nullptr);
      if (job == nullptr) std::erase(idle_, &self);
    }
  }

  std::mutex mutex_;
  std::vector<IdleThread*> idle_;
  bool stopping_ = false;
};

}  // namespace

void start(ThreadHooks hooks) { immortal<Workers>().start(hooks); }

void shutdown() {
  immortal<Workers>().stop();
  immortal<Timers>().stop();
  immortal<BlockingPool>().stop();
}

void schedule(std::coroutine_handle<> coroutine) { workers().push(coroutine, false); }

Urgently::Urgently() : was_urgent_(std::exchange(thread_is_urgent, true)) {}

Urgently::~Urgently() { thread_is_urgent = was_urgent_; }

bool starved() { return workers_starved.load(std::memory_order_relaxed); }

Timer::Timer(Clock::duration delay, std::function<void()> action) : deadline_(Clock::now() + delay) {
  immortal<Timers>().add(deadline_, this, std::move(action));
}

Timer::~Timer() { immortal<Timers>().remove(deadline_, this); }

Async<void> sleep(Clock::duration delay) {
  Event elapsed;
  const Timer timer(delay, [&] { elapsed.set(); });
  co_await elapsed.wait();
}

void detail::BlockingCall::await_suspend(std::coroutine_handle<> coroutine) {
  caller = coroutine;
  workers().begin_outside_work();
  try {
    immortal<BlockingPool>().submit(this);
  } catch (...) {
    workers().end_outside_work();
    throw;
  }
}

detail::KeepRunning::KeepRunning() { workers().hold(); }

detail::KeepRunning::~KeepRunning() { workers().release(); }

bool detail::schedule_root(std::coroutine_handle<> coroutine) { return workers().push(coroutine, true); }

}  // namespace engine::async
