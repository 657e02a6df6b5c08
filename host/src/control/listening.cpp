#include "host/src/control/listening.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace host {
namespace {

/// The inodes of this process's sockets.
std::set<std::string> own_sockets() {
  std::set<std::string> inodes;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (target.starts_with("socket:[") && target.ends_with(']'))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

/// The kernel writes an address as its 32-bit words in hexadecimal, each in the machine's byte order.
std::string address_text(const std::string& hex, bool v6) {
  std::array<unsigned char, 16> bytes{};
  const size_t words = v6 ? 4 : 1;
  if (hex.size() != 8 * words) return "?";
  for (size_t i = 0; i < words; ++i) {
    const uint32_t word = std::stoul(hex.substr(8 * i, 8), nullptr, 16);
    std::memcpy(bytes.data() + 4 * i, &word, sizeof word);
  }
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return v6 ? fmt::format("[{}]", text) : text;
}

/// A line of the kernel's table of TCP sockets, which lists those of every process.
struct Socket {
  std::string address;
  unsigned long port = 0;
  std::string state;
  std::string inode;
};

constexpr std::string_view LISTEN = "0A";

std::vector<Socket> tcp_sockets() {
  std::vector<Socket> sockets;
  for (const bool v6 : {false, true}) {
    std::ifstream table(v6 ? "/proc/self/net/tcp6" : "/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // The heading.
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string number, local, remote, state, queues, timer, retransmits, user, timeout, inode;
      fields >> number >> local >> remote >> state >> queues >> timer >> retransmits >> user >> timeout >>
          inode;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      sockets.push_back({address_text(local.substr(0, colon), v6),
                         std::stoul(local.substr(colon + 1), nullptr, 16), state, inode});
    }
  }
  return sockets;
}

}  // namespace

std::vector<std::string> listening_addresses() {
  const std::set<std::string> own = own_sockets();
  std::vector<std::string> found;
  for (const Socket& socket : tcp_sockets()) {
    if (socket.state == LISTEN && own.contains(socket.inode))
      found.push_back(fmt::format("{}:{}", socket.address, socket.port));
  }
  return found;
}

bool held_elsewhere(unsigned port) {
  const std::set<std::string> own = own_sockets();
  // A socket that its process has closed, and that still ends its connection or waits out its time, belongs
  // to no process and has no inode.
  return std::ranges::any_of(tcp_sockets(), [&](const Socket& socket) {
    return socket.port == port && socket.inode != "0" && !own.contains(socket.inode);
  });
}

std::vector<std::string> await_listening(std::chrono::seconds patience, std::optional<unsigned> port) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + patience;
  for (auto pause = std::chrono::milliseconds(10);;
       pause = std::min(2 * pause, std::chrono::milliseconds(100))) {
    if (std::vector<std::string> lines = listening_addresses(); !lines.empty()) {
      for (std::string& line : lines) line.insert(0, "listening on ");
      return lines;
    }
    if (port && held_elsewhere(*port))
      return {fmt::format("cannot listen on port {}: another process holds it", *port)};
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return {
          fmt::format("not listening on any TCP port after {} s, and no longer looking: the plugin's log "
                      "may say why",
                      patience.count())};
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  }
}

}  // namespace host
