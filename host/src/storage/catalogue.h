#pragma once

#include <memory>

#include "host/include/dict.h"

namespace host {

/// Lets sessions open a table whose indexes are built. Throws `BadInput` if its name is taken.
dict_table_t* publish_table(std::unique_ptr<dict_table_t> table);

/// Frees the name at once, and the table when its last user has closed it.
void drop_table(dict_table_t* table);

/// One more use of an open table, to be ended by `dd_table_close`.
void retain_table(dict_table_t* table);

}  // namespace host
