#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/src/async/async.h"

namespace engine::foreign_executor::server {

/// Serves `ForeignExecutor` on `address` ("0.0.0.0:8080", "[::1]:8080") until `shutdown_foreign_executor` is
/// called, then drains. Panics if the address is malformed or cannot be bound. One may run at a time.
Async<void> spawn_foreign_executor(std::string address);

/// From any thread, any number of times. A request made before the server has started holds for it.
void shutdown_foreign_executor();

/// The listening gRPC server behind the two functions above. Its calls run on the scheduler.
class ForeignExecutorServer {
 public:
  /// Listens at once; port 0 takes a free one. Panics like `spawn_foreign_executor`.
  explicit ForeignExecutorServer(const std::string& address);
  /// Calls `shutdown`.
  ~ForeignExecutorServer();

  uint16_t port() const;

  /// Refuses new calls and blocks until those in progress have ended. Not for a worker thread.
  void shutdown();

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace engine::foreign_executor::server
