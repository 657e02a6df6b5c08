#pragma once

#include <atomic>

/// What a plugin declares, and how it follows the server's life. The server looks up three C symbols:
///
///     int _mysql_plugin_interface_version_             MYSQL_PLUGIN_INTERFACE_VERSION
///     int _mysql_sizeof_struct_st_plugin_              sizeof(st_mysql_plugin)
///     st_mysql_plugin _mysql_plugin_declarations_[]    ended by an all-zero entry
namespace host {

constexpr int MYSQL_VERSION_ID = 80026;
constexpr int MYSQL_PLUGIN_INTERFACE_VERSION = 0x010B;
constexpr int MYSQL_DAEMON_INTERFACE_VERSION = MYSQL_VERSION_ID << 8;
constexpr int MYSQL_DAEMON_PLUGIN = 3;
constexpr int PLUGIN_LICENSE_GPL = 1;

constexpr int PLUGIN_VAR_INT = 0x0002;
constexpr int PLUGIN_VAR_STR = 0x0005;
constexpr int PLUGIN_VAR_TYPEMASK = 0x007F;
constexpr int PLUGIN_VAR_READONLY = 0x0200;
constexpr int PLUGIN_VAR_OPCMDARG = 0x2000;  ///< An option without a value makes it null.
constexpr int PLUGIN_VAR_MEMALLOC = 0x8000;  ///< The server owns the text.

using MYSQL_PLUGIN = void*;

/// The head of a system variable, set by the option `--<plugin name>_<name>` before the plugin's `init` runs.
struct SYS_VAR {
  int flags;
  const char* name;
  const char* comment;
  void (*check)();
  void (*update)();
};

struct SYS_VAR_INT {
  SYS_VAR head;
  int* value;
  int def_val;
  int min_val;
  int max_val;
  int blk_sz;
};

struct SYS_VAR_STR {
  SYS_VAR head;
  char** value;
  const char* def_val;
};

struct st_mysql_daemon {
  int interface_version;
};

struct st_mysql_plugin {
  int type;
  void* info;  ///< A `st_mysql_daemon`.
  const char* name;
  const char* author;
  const char* descr;
  int license;
  int (*init)(MYSQL_PLUGIN);
  int (*check_uninstall)(MYSQL_PLUGIN);
  int (*deinit)(MYSQL_PLUGIN);
  unsigned version;
  void* status_vars;
  SYS_VAR** system_vars;  ///< Ended by null.
  void* reserved;
  unsigned long flags;
};
static_assert(sizeof(st_mysql_plugin) == 112);

struct Server_state_param {};

struct Server_state_observer {
  using Hook = int (*)(Server_state_param*);
  unsigned len;
  Hook before_handle_connection;
  Hook before_recovery;
  Hook after_engine_recovery;
  Hook after_recovery;
  Hook before_server_shutdown;
  Hook after_server_shutdown;
  Hook after_dd_upgrade_from_57;
};
static_assert(sizeof(Server_state_observer) == 64);

/// Returns 0. The observer must last as long as the process.
int register_server_state_observer(Server_state_observer* observer, MYSQL_PLUGIN plugin);

/// Runs one hook of every observer, as the server does when it reaches that state.
void notify_server_state(Server_state_observer::Hook Server_state_observer::* hook);

/// True once tables can be opened.
extern std::atomic<bool> mysqld_server_started;

/// Registers a thread that is not the server's own; false on success. Repeating either call does nothing.
bool my_thread_init();
void my_thread_end();
bool my_thread_is_inited();

}  // namespace host
