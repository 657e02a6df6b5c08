#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace host {

/// The addresses on which this process accepts TCP connections, as "0.0.0.0:8080" or "[::]:8080".
std::vector<std::string> listening_addresses();

/// Whether a socket of another process is bound to this TCP port, which stands in the way of a listener here.
bool held_elsewhere(unsigned port);

/// Waits until this process accepts TCP connections, looking less often as it waits but at least ten times
/// a second, for at most `patience`. Returns a line for each address, "listening on ADDRESS"; or, as soon as
/// another process holds `port` while this one does not listen, one that says that it cannot listen there;
/// or, after `patience`, one that says that it does not listen.
std::vector<std::string> await_listening(std::chrono::seconds patience, std::optional<unsigned> port);

}  // namespace host
