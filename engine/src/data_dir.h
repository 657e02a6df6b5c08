#pragma once

#include <string>

namespace engine {

/// Sets where spill files go. A path that is not UTF-8 or does not exist is refused, and changes nothing.
/// Call it before any task runs: readers take no lock.
bool set_engine_datadir(const char* path);

/// Where spill files go: "/tmp" until another place has been set.
const std::string& engine_datadir();

}  // namespace engine
