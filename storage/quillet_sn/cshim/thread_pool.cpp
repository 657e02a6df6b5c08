/*
 * Runs jobs on a fixed set of registered threads and falls back to a detached thread when none is
 * free. Submitters and workers share the queue, the idle count and the stop flag under one mutex;
 * a second one guards the process-wide instance. Stopping refuses new jobs, but workers drain the
 * queue before they exit.
 */
#include "storage/quillet_sn/cshim/thread_pool.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "host/include/plugin.h"

namespace cshim {
namespace {

std::mutex instance_mutex;
// Never destroyed at process exit, so no threads are joined during static destruction.
[[clang::no_destroy]] std::shared_ptr<ThreadPool> instance;

template <class Body>
std::thread start_registered(Body body) {
  // Registration has to happen on the new thread itself. The lambda is mutable because calling a
  // packaged task changes it.
  return std::thread([body = std::move(body)]() mutable {
    host::my_thread_init();
    body();
    host::my_thread_end();
  });
}

}  // namespace

void ThreadPool::initialize() {
  const std::lock_guard lock(instance_mutex);
  if (!instance) instance = std::make_shared<ThreadPool>(PROCESS_POOL_SIZE);
}

std::shared_ptr<ThreadPool> ThreadPool::get_instance() {
  const std::lock_guard lock(instance_mutex);
  return instance;
}

void ThreadPool::shutdown() {
  std::unique_lock lock(instance_mutex);
  const std::shared_ptr<ThreadPool> pool = std::exchange(instance, nullptr);
  // Unlocked first, since dropping the last reference joins the workers, and a job may itself need
  // this mutex.
  lock.unlock();
  if (pool) pool->stop();
}

ThreadPool::ThreadPool(size_t size) {
  workers_.reserve(size);
  try {
    while (workers_.size() < size) workers_.push_back(start_registered([this] { serve(); }));
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): one-off threads make up for the rest.
  }
  const std::lock_guard lock(queue_mutex_);
  // Counts the threads that really started, which may be fewer than `size`.
  idle_workers_ = workers_.size();
}

ThreadPool::~ThreadPool() {
  stop();
  for (std::thread& worker : workers_) worker.join();
}

std::future<void> ThreadPool::submit(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  std::unique_lock lock(queue_mutex_);
  if (stop_flag_) throw std::runtime_error("ThreadPool has been stopped.");
  // Each queued task has already claimed an idle worker: with 2 idle, a second task is queued but
  // a third gets its own thread.
  if (idle_workers_ > tasks_.size()) {
    tasks_.push_back(std::move(task));
    lock.unlock();
    condition_.notify_one();
  } else {
    lock.unlock();
    start_registered(std::move(task)).detach();
  }
  return done;
}

size_t ThreadPool::idle_workers() const {
  const std::lock_guard lock(queue_mutex_);
  return idle_workers_;
}

void ThreadPool::serve() {
  std::unique_lock lock(queue_mutex_);
  while (true) {
    condition_.wait(lock, [this] { return stop_flag_ || !tasks_.empty(); });
    // Woken with nothing queued means stopped.
    if (tasks_.empty()) return;
    std::packaged_task<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_workers_;
    lock.unlock();
    // The temporary destroys the job and its captures here, before the worker counts as idle
    // again. The future is ready earlier, so its waiter may still see the lower count.
    std::exchange(task, {})();
    lock.lock();
    ++idle_workers_;
  }
}

// May be called repeatedly, as by `shutdown` and then the destructor.
void ThreadPool::stop() {
  const std::lock_guard lock(queue_mutex_);
  stop_flag_ = true;
  condition_.notify_all();
}

}  // namespace cshim
