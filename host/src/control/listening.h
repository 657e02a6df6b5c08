#pragma once

#include <string>
#include <vector>

namespace host {

/// The addresses on which this process accepts TCP connections, as "0.0.0.0:8080" or "[::]:8080".
std::vector<std::string> listening_addresses();

}  // namespace host
