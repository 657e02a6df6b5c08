#pragma once

#include <string>
#include <vector>

namespace ctype_lib {

struct CollationName {
  std::string name;          ///< As MySQL 8.0 and the plans spell it.
  std::string library_name;  ///< The MariaDB collation that serves it.
};

/// The collations that we offer. Those of MySQL for which MariaDB has no like order are left out: gb18030,
/// utf8_tolower_ci, and the 0900 ones for ru, ja, zh, bg and mn_cyrl.
std::vector<CollationName> collation_names();

}  // namespace ctype_lib
