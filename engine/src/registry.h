#pragma once

namespace engine {

/// Registers every type that a plan may name. Call it before the first plan is read; any thread may, any
/// number of times.
void register_all();

}  // namespace engine
