/*
 * Keeps the spill directory in one process-wide string, replaced only after a new path passes the
 * checks.
 */
#include "engine/src/data_dir.h"

#include <sys/stat.h>

#include "engine/src/wire/text.h"

namespace engine {
namespace {

[[clang::no_destroy]] std::string DATA_PATH = "/tmp";

}  // namespace

bool set_engine_datadir(const char* path) {
  struct stat status{};
  if (path == nullptr || !wire::is_utf8(path) || stat(path, &status) != 0) return false;
  DATA_PATH = path;
  return true;
}

// The reference sees a later change of the path.
const std::string& engine_datadir() { return DATA_PATH; }

}  // namespace engine
