#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/src/data_dir.h"

/// Surroundings for tests of operators that spill. Both change the whole process while they live.
namespace engine::test {

/// A fresh data directory.
class SpillDirectory {
 public:
  SpillDirectory() {
    if (::mkdtemp(path_.data()) == nullptr || !set_engine_datadir(path_.c_str()))
      throw std::runtime_error("cannot make a data directory");
  }
  SpillDirectory(const SpillDirectory&) = delete;
  SpillDirectory& operator=(const SpillDirectory&) = delete;
  ~SpillDirectory() {
    set_engine_datadir(previous_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

  /// The files from it that are open, by paths that reach them even though their names are gone.
  std::vector<std::filesystem::path> open_files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code closed;
      if (read_symlink(descriptor, closed).string().starts_with(path_)) found.push_back(descriptor);
    }
    return found;
  }

  /// The names in it, plus the files from it that are still open.
  size_t files() const {
    const size_t names = std::distance(std::filesystem::directory_iterator(path_), {});
    return names + open_files().size();
  }

 private:
  std::string previous_ = engine_datadir();
  std::string path_ = std::filesystem::temp_directory_path() / "quillet-spill-XXXXXX";
};

/// No file can grow beyond `bytes`: such a write fails with `ERROR`. That may hit the test's own output, so
/// check the results afterwards.
class FullDisk {
 public:
  static constexpr const char* ERROR = "File too large";

  explicit FullDisk(rlim_t bytes = 0) {
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit limit{.rlim_cur = bytes, .rlim_max = previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &previous_); }

 private:
  rlimit previous_{};
};

}  // namespace engine::test
