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

}  // namespace

std::vector<std::string> listening_addresses() {
  constexpr std::string_view LISTEN = "0A";
  const std::set<std::string> sockets = own_sockets();
  std::vector<std::string> found;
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
      if (state != LISTEN || colon == std::string::npos || !sockets.contains(inode)) continue;
      found.push_back(fmt::format("{}:{}", address_text(local.substr(0, colon), v6),
                                  std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return found;
}

std::vector<std::string> await_listening(std::chrono::seconds patience) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + patience;
  for (auto pause = std::chrono::milliseconds(10);;
       pause = std::min(2 * pause, std::chrono::milliseconds(1000))) {
    if (std::vector<std::string> lines = listening_addresses(); !lines.empty()) {
      for (std::string& line : lines) line.insert(0, "listening on ");
      return lines;
    }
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
