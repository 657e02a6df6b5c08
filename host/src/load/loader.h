#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/include/dict.h"

namespace host {

struct LoadOptions {
  /// Told how much of a CSV file has been read, by one thread at a time.
  std::function<void(const std::string& path, size_t bytes_done, size_t bytes)> progress;
  /// A thread's share of a file.
  size_t chunk_size = 2 << 20;
};

/// Loads and publishes a table for each pair of `DB/TABLE.json` and `DB/TABLE.csv` under `folder`, on all
/// cores. Throws `BadInput`, naming the file, the line and the cause.
std::vector<dict_table_t*> load_tables(const std::string& folder, const LoadOptions& options = {});

}  // namespace host
