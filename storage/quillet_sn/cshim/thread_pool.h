#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cshim {

/// The threads on which parallel reads run their workers, each registered with the host for its lifetime.
///
/// A job never waits for another: a reader may block for long on its consumer, and that consumer may be
/// waiting for the next scan. So a job that finds no pool thread free gets a one-off thread of its own.
/// Any thread may submit.
class ThreadPool {
 public:
  static constexpr size_t PROCESS_POOL_SIZE = 32;

  /// Creates the pool of the process, unless there is one.
  static void initialize();
  /// Null before `initialize` and after `shutdown`.
  static std::shared_ptr<ThreadPool> get_instance();
  /// Stops the pool of the process. Its threads are joined here, or by the last read that still holds it.
  static void shutdown();

  /// Makes do with fewer threads if the system refuses some.
  explicit ThreadPool(size_t size);
  /// Waits until the pool threads have run every accepted job.
  ~ThreadPool();

  /// The future holds whatever the job throws. Throws if the pool is stopped or no thread can be started.
  std::future<void> submit(std::function<void()> job);

  size_t idle_workers() const;

 private:
  void serve();
  void stop();

  mutable std::mutex queue_mutex_;
  std::condition_variable condition_;
  std::vector<std::thread> workers_;
  std::deque<std::packaged_task<void()>> tasks_;
  size_t idle_workers_ = 0;
  bool stop_flag_ = false;
};

}  // namespace cshim
