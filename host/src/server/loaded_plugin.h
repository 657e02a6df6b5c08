#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/include/plugin.h"

namespace host {

/// The daemon plugin of a shared object, which stays loaded for the rest of the process. Failures throw
/// `BadInput`.
class LoadedPlugin {
 public:
  /// Checks the declaration and gives each system variable its default.
  explicit LoadedPlugin(const std::string& path);

  /// Sets the variable `<plugin>_<name>`; false if there is none.
  bool set_variable(std::string_view name, std::optional<std::string_view> value);
  /// The value of the integer variable `<plugin>_<name>`, if there is one.
  std::optional<int> integer_variable(std::string_view name) const;

  void init();
  void deinit();

 private:
  SYS_VAR* find(std::string_view name) const;
  void set(SYS_VAR* variable, std::string_view option, std::optional<std::string_view> value);

  st_mysql_plugin* declaration_;
  std::deque<std::string> texts_;  ///< The values of string variables.
};

}  // namespace host
