#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/src/async/async.h"

namespace engine::foreign_executor::server {

/// Serves `ForeignExecutor` on `address` ("0.0.0.0:8080", "[::1]:8080") until `shutdown_foreign_executor` is
/// called, then drains for at most the drain's bound. Panics if the address is malformed or cannot be bound.
/// One may run at a time.
Async<void> spawn_foreign_executor(std::string address);

/// From any thread, any number of times. A request made before the server has started holds for it.
void shutdown_foreign_executor();

/// A drain lets the calls under way end by themselves for at most this long; then it cuts them short. The
/// bound is `drain_bound_of` `QUILLET_DRAIN_MS` of the environment, read once, by the first server.
inline constexpr std::chrono::milliseconds DEFAULT_DRAIN{30'000};
inline constexpr std::chrono::milliseconds LONGEST_DRAIN{600'000};

/// The bound that the setting's text asks for, by `transport::milliseconds_of`, from 0 to the longest.
std::chrono::milliseconds drain_bound_of(const char* text);

/// The listening gRPC server behind the two functions above. Its calls run on the scheduler.
class ForeignExecutorServer {
 public:
  /// Listens at once; port 0 takes a free one. Panics like `spawn_foreign_executor`.
  explicit ForeignExecutorServer(const std::string& address);
  /// Calls `shutdown`.
  ~ForeignExecutorServer();

  uint16_t port() const;

  /// Refuses new calls and blocks until those in progress have ended, cutting short those that are still
  /// under way when the drain's bound has passed. Not for a worker thread.
  void shutdown();

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace engine::foreign_executor::server
