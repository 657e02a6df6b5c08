#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace host {

/// The addresses on which this process accepts TCP connections, as "0.0.0.0:8080" or "[::]:8080".
std::vector<std::string> listening_addresses();

/// Waits until this process accepts TCP connections, looking now and then, at most once a second, for at most
/// `patience`. Returns a line for each address, "listening on ADDRESS", or one that says it does not listen.
std::vector<std::string> await_listening(std::chrono::seconds patience);

}  // namespace host
