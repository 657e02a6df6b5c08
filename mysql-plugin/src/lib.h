#pragma once

/// The plugin's life inside the host: `quillet_plugin_init` starts one service thread, which owns the runtime
/// and the gRPC service until the host's shutdown observer stops it. The runtime is never started a second
/// time.
namespace quillet_sn {

/// The system variables, which the host writes before `quillet_plugin_init`.
inline int marvolen_port = 0;
inline char* marvolen_data_dir = nullptr;

/// Returns 0: a service that cannot start is logged, and the host goes on without it.
int quillet_plugin_init(void* plugin);

/// Stops the service and waits for it. A second call does nothing.
void marvolen_shutdown_observer();

}  // namespace quillet_sn
