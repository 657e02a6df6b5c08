// What the host reads when it loads quillet_sn.so: the object's only exports.

#include "host/include/plugin.h"
#include "mysql-plugin/src/lib.h"

namespace {

using namespace host;

// PLUGIN_VAR_READONLY lets the value be given at startup but not changed by SET GLOBAL, which
// suits the service thread: it builds its listening address from the port once.
SYS_VAR_INT port{
    .head = {.flags = PLUGIN_VAR_INT | PLUGIN_VAR_READONLY,
             .name = "port",
             .comment = "the port of quillet_sn --- marvolen vectorized pipelined executor"},
    .value = &quillet_sn::marvolen_port,
    .def_val = 8080,
    .min_val = 1,
    .max_val = 65536,
    .blk_sz = 0,
};

// PLUGIN_VAR_MEMALLOC makes the host allocate and free the string, so the plugin only reads the
// pointer.
SYS_VAR_STR data_dir{
    .head = {.flags = PLUGIN_VAR_STR | PLUGIN_VAR_READONLY | PLUGIN_VAR_OPCMDARG | PLUGIN_VAR_MEMALLOC,
             .name = "data_dir",
             .comment = "quillet_sn's data directory"},
    .value = &quillet_sn::marvolen_data_dir,
    .def_val = "/tmp",
};

// The host walks this list up to the null entry, so new variables go before it.
SYS_VAR* system_variables[] = {&port.head, &data_dir.head, nullptr};

st_mysql_daemon descriptor{MYSQL_DAEMON_INTERFACE_VERSION};

}  // namespace

extern "C" {

[[gnu::visibility("default")]] int _mysql_plugin_interface_version_ = MYSQL_PLUGIN_INTERFACE_VERSION;
[[gnu::visibility("default")]] int _mysql_sizeof_struct_st_plugin_ = sizeof(st_mysql_plugin);
// The empty entry ends the list. No deinit is given: stopping the service is left to the observer
// that init registers.
[[gnu::visibility("default")]] st_mysql_plugin _mysql_plugin_declarations_[] = {
    {
        .type = MYSQL_DAEMON_PLUGIN,
        .info = &descriptor,
        .name = "quillet_sn",
        .author = "The quillet developers",
        .descr = "marvolen vectorized and pipelined executor, the storage node plugin",
        .license = PLUGIN_LICENSE_GPL,
        .init = quillet_sn::quillet_plugin_init,
        .version = 0x0100,
        .system_vars = system_variables,
    },
    {},
};
}
