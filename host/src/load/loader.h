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
  /// Told of each table once it is loaded, with its number of rows and the seconds that its file took.
  std::function<void(const dict_table_t& table, size_t rows, double seconds)> loaded;
  /// A thread's share of a file.
  size_t chunk_size = 2 << 20;
};

/// Loads and publishes a table for each pair of `DB/TABLE.json` and `DB/TABLE.csv` under `folder`, on all
/// cores. Throws `BadInput`, naming the file, the line and the cause.
std::vector<dict_table_t*> load_tables(const std::string& folder, const LoadOptions& options = {});

/// Why `folder` holds no table, in one line that says what it holds instead: table files that lie one level
/// too high or too low, other files, or nothing.
std::string explain_no_tables(const std::string& folder);

}  // namespace host
