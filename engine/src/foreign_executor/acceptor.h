#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace engine::foreign_executor::server {

/// A listening TCP socket, and the thread that takes its connections. gRPC's own listener gives up for good
/// the first time that the process has no descriptor to spare; here callers wait until it has one again.
class Acceptor {
 public:
  /// Listens on "1.2.3.4:80" or "[::1]:80". Panics if the address is malformed or cannot be bound.
  explicit Acceptor(const std::string& address);
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  ~Acceptor();

  uint16_t port() const { return port_; }

  /// Gives each connection, as a non-blocking socket, to `serve`, which then owns it.
  void start(std::function<void(int)> serve);
  /// Refuses further connections. `serve` is not called once this has returned.
  void stop();
  /// After `stop`: breaks off the connections that are still open. Their owner must still close them.
  void sever_connections() const;

 private:
  void accept_all(const std::function<void(int)>& serve);

  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::set<int> given_out_;  ///< Any of these may have been closed, and its number used again.
  std::thread thread_;
};

}  // namespace engine::foreign_executor::server
