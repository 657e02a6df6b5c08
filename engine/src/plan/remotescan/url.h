#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/error.h"

namespace engine::plan::remotescan {

/// Where a MySQL-protocol server is, and how to talk to it:
///
///     mysql://[user[:password]@]host[:port][/database][?option=value[&...]]
///
///     compression=true   compresses the traffic
///     require_ssl=true   uses TLS; the server's certificate and name are always verified
///     ssl_ca=FILE        uses TLS, and trusts the authorities in this file in place of the system's
///
/// Any part may hold `%XX` escapes, and an IPv6 host stands in brackets. The last `@` ends the password, as
/// it does for `wire::mask_passwords`, so one that comes later must be escaped.
struct DatabaseUrl {
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 3306;
  std::string database;
  bool compression = false;
  bool require_ssl = false;
  std::string ssl_ca;

  /// An error quotes nothing of the text, since any part of a malformed URL may be its password.
  static Result<DatabaseUrl> parse(std::string_view text);

  bool uses_tls() const { return require_ssl || !ssl_ca.empty(); }
  bool operator==(const DatabaseUrl&) const = default;
};

}  // namespace engine::plan::remotescan
