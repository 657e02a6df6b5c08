/*
 * Loads a daemon plugin from a shared object and manages its settings and its start and stop. The
 * constructor checks the declaration and writes the defaults, `set_variable` may then overwrite
 * them, and `init` should follow so that the plugin starts with its final values. Values are
 * written straight into the plugin's own variables through pointers in its declaration, while
 * `texts_` owns the strings they point to.
 */
#include "host/src/server/loaded_plugin.h"

#include <dlfcn.h>
#include <fmt/core.h>

#include <charconv>

#include "host/src/storage/schema.h"

namespace host {
namespace {

st_mysql_plugin* find_declaration(const std::string& path) {
  // A bare name would be looked for among the system's libraries.
  void* library = dlopen((path.contains('/') ? path : "./" + path).c_str(), RTLD_NOW | RTLD_LOCAL);
  // `RTLD_NOW` resolves every symbol while loading, so a missing function is reported here and not
  // at its first call.
  if (library == nullptr) throw BadInput(dlerror());
  const auto refuse = [&](std::string_view why) { return BadInput(fmt::format("{}: {}", path, why)); };
  const auto symbol = [&](const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr) throw refuse(fmt::format("not a plugin: it lacks {}", name));
    return address;
  };
  // These two checks come before the declaration is read, since with another version or structure
  // size its fields would lie elsewhere.
  if (*static_cast<int*>(symbol("_mysql_plugin_interface_version_")) != MYSQL_PLUGIN_INTERFACE_VERSION ||
      *static_cast<int*>(symbol("_mysql_sizeof_struct_st_plugin_")) != sizeof(st_mysql_plugin)) {
    throw refuse("built for another plugin interface");
  }
  auto* declaration = static_cast<st_mysql_plugin*>(symbol("_mysql_plugin_declarations_"));
  if (declaration->type != MYSQL_DAEMON_PLUGIN || declaration->info == nullptr)
    throw refuse("not a daemon plugin");
  // `info` has the daemon layout only for a daemon plugin, so the type must be checked before this
  // cast.
  if (static_cast<st_mysql_daemon*>(declaration->info)->interface_version != MYSQL_DAEMON_INTERFACE_VERSION) {
    throw refuse("built for another server version");
  }
  return declaration;
}

// The mask drops the other flag bits, such as `PLUGIN_VAR_OPCMDARG`, which may be set beside the
// type.
bool is_integer(const SYS_VAR* variable) { return (variable->flags & PLUGIN_VAR_TYPEMASK) == PLUGIN_VAR_INT; }

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path) : declaration_(find_declaration(path)) {
  // The list ends with a null pointer and may be missing altogether. Each entry begins with the
  // common header, and its type flag tells which structure it really is.
  for (SYS_VAR** variable = declaration_->system_vars; variable != nullptr && *variable != nullptr;
       ++variable) {
    if (is_integer(*variable)) {
      const auto* integer = reinterpret_cast<SYS_VAR_INT*>(*variable);
      *integer->value = integer->def_val;
    } else if (((*variable)->flags & PLUGIN_VAR_TYPEMASK) == PLUGIN_VAR_STR) {
      // The plugin keeps a raw pointer to the copy. A deque leaves its elements in place when it
      // grows; in a vector, short strings would move and the pointer would dangle.
      const auto* text = reinterpret_cast<SYS_VAR_STR*>(*variable);
      *text->value = text->def_val == nullptr ? nullptr : texts_.emplace_back(text->def_val).data();
    } else {
      throw BadInput(fmt::format("{}: variable '{}' is of an unknown kind", path, (*variable)->name));
    }
  }
}

bool LoadedPlugin::set_variable(std::string_view name, std::optional<std::string_view> value) {
  // An unknown name only gives false, so the caller can try it elsewhere, whereas a bad value for
  // a known name throws.
  SYS_VAR* variable = find(name);
  if (variable != nullptr) set(variable, name, value);
  return variable != nullptr;
}

std::optional<int> LoadedPlugin::integer_variable(std::string_view name) const {
  const SYS_VAR* variable = find(name);
  // A string variable is treated like a missing one.
  if (variable == nullptr || !is_integer(variable)) return std::nullopt;
  return *reinterpret_cast<const SYS_VAR_INT*>(variable)->value;
}

SYS_VAR* LoadedPlugin::find(std::string_view name) const {
  for (SYS_VAR** variable = declaration_->system_vars; variable != nullptr && *variable != nullptr;
       ++variable) {
    // The variable `size` of a plugin named `cache` is found as `cache_size`.
    if (name == fmt::format("{}_{}", declaration_->name, (*variable)->name)) return *variable;
  }
  return nullptr;
}

void LoadedPlugin::set(SYS_VAR* variable, std::string_view option, std::optional<std::string_view> value) {
  if (is_integer(variable)) {
    const auto* integer = reinterpret_cast<SYS_VAR_INT*>(variable);
    const std::string_view digits = value.value_or("");
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must be a number in range: `12x` stops at the `x` and is refused, and so is a
    // number too large for an `int`.
    if (error != std::errc{} || end != digits.data() + digits.size() || number < integer->min_val ||
        number > integer->max_val) {
      throw BadInput(
          fmt::format("--{} needs a number from {} to {}", option, integer->min_val, integer->max_val));
    }
    *integer->value = number;
    return;
  }
  // Only a variable flagged as having an optional argument may come without a value, and its
  // pointer then becomes null. Replaced texts stay in `texts_`, so a pointer that the plugin
  // copied earlier remains valid while this object lives.
  if (!value && (variable->flags & PLUGIN_VAR_OPCMDARG) == 0)
    throw BadInput(fmt::format("--{} needs a value", option));
  *reinterpret_cast<SYS_VAR_STR*>(variable)->value = value ? texts_.emplace_back(*value).data() : nullptr;
}

void LoadedPlugin::init() {
  // A plugin without an init function counts as started.
  if (declaration_->init != nullptr && declaration_->init(declaration_) != 0) {
    throw BadInput(fmt::format("plugin '{}' failed to start", declaration_->name));
  }
}

void LoadedPlugin::deinit() {
  if (declaration_->deinit != nullptr) declaration_->deinit(declaration_);
}

}  // namespace host
