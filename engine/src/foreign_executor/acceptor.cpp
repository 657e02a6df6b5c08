#include "engine/src/foreign_executor/acceptor.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/src/error.h"
#include "engine/src/foreign_executor/reply_stream.h"
#include "engine/src/log.h"

namespace engine::foreign_executor::server {
namespace {

constexpr std::chrono::milliseconds ACCEPT_RETRY{50};

/// How long sent bytes may go unacknowledged before the connection counts as lost. It is gRPC's default.
constexpr int UNACKNOWLEDGED_MILLISECONDS = 20'000;

/// The port lies at the same place in both families.
union SocketAddress {
  sockaddr_in6 v6;
  sockaddr_in v4;
  sockaddr any;
};

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.begin() + colon + 1, text.end(), port);
  if (error != std::errc{} || end != text.end()) return std::nullopt;

  const std::string host(text.substr(0, colon));
  if (host.starts_with('[') && host.ends_with(']')) {
    SocketAddress address{.v6 = {.sin6_family = AF_INET6, .sin6_port = htons(port)}};
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address.v6.sin6_addr) == 1)
      return address;
  } else {
    SocketAddress address{.v4 = {.sin_family = AF_INET, .sin_port = htons(port)}};
    if (inet_pton(AF_INET, host.c_str(), &address.v4.sin_addr) == 1) return address;
  }
  return std::nullopt;
}

/// 0 for anything but a bound internet socket.
uint16_t local_port(int socket) {
  SocketAddress address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, &address.any, &size) != 0) return 0;
  return address.any.sa_family == AF_INET || address.any.sa_family == AF_INET6 ? ntohs(address.v4.sin_port)
                                                                               : 0;
}

bool set_option(int socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

}  // namespace

Acceptor::Acceptor(const std::string& address) {
  const std::optional<SocketAddress> local = parse_socket_address(address);
  if (!local) panic("invalid socket address syntax: {}", address);

  // The connections inherit the options.
  socket_ = ::socket(local->any.sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 || !set_option(socket_, SOL_SOCKET, SO_REUSEADDR, 1) ||
      !set_option(socket_, IPPROTO_TCP, TCP_NODELAY, 1) ||
      !set_option(socket_, IPPROTO_TCP, TCP_USER_TIMEOUT, UNACKNOWLEDGED_MILLISECONDS) ||
      ::bind(socket_, &local->any, sizeof *local) != 0 || ::listen(socket_, SOMAXCONN) != 0) {
    const std::string reason = std::generic_category().message(errno);
    if (socket_ >= 0) ::close(socket_);
    panic("transport error: cannot listen on {}: {}", address, reason);
  }
  port_ = local_port(socket_);
}

Acceptor::~Acceptor() {
  stop();
  ::close(socket_);
}

void Acceptor::start(std::function<void(int)> serve) {
  thread_ = std::thread([this, serve = std::move(serve)] { accept_all(serve); });
}

void Acceptor::stop() {
  stopping_ = true;
  ::shutdown(socket_, SHUT_RDWR);  // Also wakes the thread.
  if (thread_.joinable()) thread_.join();
}

void Acceptor::sever_connections() const {
  for (const int connection : given_out_) {
    if (local_port(connection) == port_) ::shutdown(connection, SHUT_RDWR);
  }
}

void Acceptor::accept_all(const std::function<void(int)>& serve) {
  pthread_setname_np(pthread_self(), "quillet-accept");
  // A run of failures is logged once.
  std::chrono::steady_clock::time_point quiet_until;
  while (!stopping_) {
    const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error = errno;
    if (connection >= 0) {
      given_out_.insert(connection);
      serve(connection);
    } else if (error != EINTR && error != ECONNABORTED && !stopping_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= std::exchange(quiet_until, now + std::chrono::seconds(1)))
        LOG_ERROR(LOG_TARGET, "cannot accept connections: {}", std::generic_category().message(error));
      std::this_thread::sleep_for(ACCEPT_RETRY);
    }
  }
}

}  // namespace engine::foreign_executor::server
