#pragma once

namespace quillet_sn {

/// Gives the engine the host's tables, and has its threads register with the host. Call it before the runtime
/// is first used. A cursor hook that is set already is left alone.
void install_engine_hooks();

}  // namespace quillet_sn
