#include "mysql-plugin/src/lib.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "engine/src/data_dir.h"
#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/foreign_executor/server.h"
#include "engine/src/log.h"
#include "engine/src/registry.h"
#include "engine/src/runtime.h"
#include "mysql-plugin/src/hooks.h"
#include "storage/quillet_sn/cshim/cshim.h"

namespace quillet_sn {

using namespace engine;

namespace {

constexpr std::string_view PLUGIN_LOG = "quillet_sn";
constexpr std::chrono::nanoseconds SHUTDOWN_POLL{100'000'001};

/// A host that exits without telling its observers must not be brought down by a thread left unjoined.
[[clang::no_destroy]] std::thread marvolen_thread;
/// The service thread's last act.
std::atomic<bool> SHUTDOWN = false;

/// In double quotes, with escapes for every byte that is not printable ASCII.
std::string quote_bytes(std::string_view bytes) {
  constexpr std::string_view SPECIAL = "\t\r\n\\'\"";
  constexpr std::string_view ESCAPED = "trn\\'\"";
  std::string text;
  for (const char byte : bytes) {
    if (const size_t special = SPECIAL.find(byte); special != std::string_view::npos) {
      text += {'\\', ESCAPED[special]};
    } else if (byte < ' ' || byte > '~') {
      text += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
    } else {
      text += byte;
    }
  }
  return '"' + text + '"';
}

/// Returns when the service has stopped.
void serve() {
  set_panic_hook();
  register_all();
  install_engine_hooks();
  const std::string address = fmt::format("0.0.0.0:{}", marvolen_port);

  LOG_INFO(PLUGIN_LOG, "Starting heartbeats check service");
  EngineRT::get_instance().spawn(session::heartbeats_check_loop());
  LOG_INFO(PLUGIN_LOG, "Starting fe service, url: {}", address);
  EngineRT::get_instance().spawn_and_wait(foreign_executor::server::spawn_foreign_executor(address));
  LOG_INFO(PLUGIN_LOG, "Fe service quit");
}

/// Nothing may unwind into the host, or out of a thread.
void log_failure_of(void (*step)()) noexcept {
  try {
    step();
  } catch (const std::exception& failure) {
    LOG_ERROR(PLUGIN_LOG, "Fe service quit with error: {}", failure.what());
  } catch (...) {
    LOG_ERROR(PLUGIN_LOG, "Fe service quit with unknown error");
  }
}

void run_service_thread() {
  log_failure_of(serve);
  log_failure_of([] {
    session::shutdown_heatbeats_loop();
    EngineRT::shutdown();
  });
  SHUTDOWN = true;
}

}  // namespace

int quillet_plugin_init(void* plugin) {
  log::init_from_env();
  cshim::init_common();
  cshim::register_shutdown_observer(plugin, marvolen_shutdown_observer);
  if (marvolen_data_dir != nullptr && !set_engine_datadir(marvolen_data_dir)) {
    LOG_ERROR(PLUGIN_LOG, "failed to set marvolen_data_dir to {}", quote_bytes(marvolen_data_dir));
  }

  if (marvolen_thread.joinable()) marvolen_thread.detach();
  SHUTDOWN = false;
  log_failure_of([] { marvolen_thread = std::thread(run_service_thread); });
  return 0;
}

void marvolen_shutdown_observer() {
  std::thread service = std::move(marvolen_thread);
  if (!service.joinable()) return;
  // Asked again at every poll, because the service may not have started yet.
  while (!SHUTDOWN) {
    foreign_executor::server::shutdown_foreign_executor();
    std::this_thread::sleep_for(SHUTDOWN_POLL);
  }
  service.join();
  cshim::deinit_common();
}

}  // namespace quillet_sn
