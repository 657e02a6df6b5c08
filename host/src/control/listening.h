#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

/// The addresses on which this process accepts TCP connections, as "0.0.0.0:8080" or "[::]:8080".
std::vector<std::string> listening_addresses();

/// A line of the kernel's table of TCP sockets, which lists those of every process that listen or connect.
/// `inode` is "0" for a socket that no process holds any more.
struct TcpSocket {
  std::string address;
  unsigned long port = 0;
  std::string state;
  std::string inode;
};

/// The kernel's table of TCP sockets, IPv4 and IPv6.
std::vector<TcpSocket> tcp_sockets();

/// The inodes of this process's sockets.
std::set<std::string> own_sockets();

/// What `held_elsewhere` reads. Sockets open and close while it reads, and a test puts that in between.
struct SocketReads {
  std::function<std::vector<TcpSocket>()> table = tcp_sockets;
  std::function<std::set<std::string>()> own = own_sockets;
};

/// Whether a socket of another process is bound to this TCP port, which stands in the way of a listener here.
/// One of this process's own that opens or closes meanwhile never counts as another's.
bool held_elsewhere(unsigned port, const SocketReads& reads = {});

/// Waits until this process accepts TCP connections, looking less often as it waits but at least ten times
/// a second, for at most `patience`. Returns a line for each address, "listening on ADDRESS"; or, as soon as
/// another process holds `port` while this one does not listen, one that says that it cannot listen there;
/// or, after `patience`, one that says that it does not listen.
std::vector<std::string> await_listening(std::chrono::seconds patience, std::optional<unsigned> port);

}  // namespace host
