#pragma once

#include <string>

#include "host/src/storage/schema.h"

namespace host {

/// The table that a JSON file describes, without pages yet. Throws `BadInput`, naming the file and the line.
std::unique_ptr<dict_table_t> read_definition(const std::string& path, std::string_view db,
                                              std::string_view name);

}  // namespace host
