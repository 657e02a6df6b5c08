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

constexpr std::string_view LISTEN = "0A";

}  // namespace

std::vector<TcpSocket> tcp_sockets() {
  std::vector<TcpSocket> sockets;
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

std::vector<std::string> listening_addresses() {
  const std::set<std::string> own = own_sockets();
  std::vector<std::string> found;
  for (const TcpSocket& socket : tcp_sockets()) {
    if (socket.state == LISTEN && own.contains(socket.inode))
      found.push_back(fmt::format("{}:{}", socket.address, socket.port));
  }
  return found;
}

bool held_elsewhere(unsigned port, const SocketReads& reads) {
  // A socket that its process has closed, and that still ends its connection or waits out its time, belongs
  // to no process and has no inode.
  const auto held_on_port = [port](const std::vector<TcpSocket>& table) {
    std::set<std::string> inodes;
    for (const TcpSocket& socket : table) {
      if (socket.port == port && socket.inode != "0") inodes.insert(socket.inode);
    }
    return inodes;
  };
  // The table and our own sockets cannot be read at one instant, and the plugin opens and closes sockets
  // meanwhile. Our own first and then the table would take one that opens in between for another's; the table
  // first and then our own, one that closes in between. So a socket counts as another's only if the table
  // lists it both before and after our own are read, and they do not: one of ours that opened after the first
  // look is not in it, one that closed before the second is not in that, and one that is in both was open
  // while our own were read, which then list it. Another's socket that holds the port is in both; one that
  // comes or goes meanwhile is judged at the next look.
  std::set<std::string> elsewhere = held_on_port(reads.table());
  if (elsewhere.empty()) return false;
  for (const std::string& inode : reads.own()) elsewhere.erase(inode);
  if (elsewhere.empty()) return false;
  const std::set<std::string> still = held_on_port(reads.table());
  return std::ranges::any_of(elsewhere, [&](const std::string& inode) { return still.contains(inode); });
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
