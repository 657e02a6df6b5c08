/*
 * Splits a database URL into the fields of `DatabaseUrl`. `parse` cuts the raw text at its
 * delimiters and unescapes the pieces only afterwards, so an escaped delimiter stays inside its
 * piece. The pieces are views into the caller's text until `unescape` copies them. The first
 * failure ends the parse.
 */
#include "engine/src/plan/remotescan/url.h"

#include <charconv>
#include <utility>

namespace engine::plan::remotescan {
namespace {

constexpr std::string_view SCHEME = "mysql://";

Failure bad_url(std::string_view why) { return fail("invalid database URL: {}", why); }

/// What lies before and behind the first `separator`; without one, all lies before.
std::pair<std::string_view, std::string_view> cut(std::string_view text, char separator) {
  // "a:b:c" cut at ':' gives "a" and "b:c". A separator at the very end looks the same as none.
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

template <class Number>
bool read_whole(std::string_view digits, Number& number, int base) {
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), number, base);
  // `from_chars` stops quietly at the first foreign character, so "33x" is refused only by the
  // check of `end`. Empty digits and a number too large for `Number` set `error`.
  return error == std::errc() && end == digits.end();
}

Result<std::string> unescape(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    auto byte = static_cast<uint8_t>(text[at]);
    if (byte == '%') {
      // "%40" needs three characters from `at` and yields byte 64, an '@'. Two digits reach at
      // most 255, so they fit the byte.
      if (text.size() - at < 3 || !read_whole(text.substr(at + 1, 2), byte, 16))
        return bad_url("a % must be followed by two hexadecimal digits");
      at += 2;
    }
    // The client takes C strings, and would cut this one short.
    if (byte == 0) return bad_url("it holds a zero byte");
    plain.push_back(static_cast<char>(byte));
  }
  return plain;
}

Result<void> read_address(std::string_view address, DatabaseUrl& url) {
  auto [host, port] = cut(address, ':');
  if (address.starts_with('[')) {
    // "[::1]:3307" gives the host "::1" and leaves ":3307" behind. This replaces the first cut,
    // which split at a colon inside the brackets.
    const auto [inside, behind] = cut(address.substr(1), ']');
    if (!address.contains(']') || !(behind.empty() || behind.starts_with(':')))
      return bad_url("malformed IPv6 address");
    host = inside;
    port = cut(behind, ':').second;
  }
  url.host = TRY(unescape(host));
  if (url.host.empty()) return bad_url("it names no host");
  // An empty port, as in "host:", keeps the default 3306; 0 and 65536 are both refused.
  if (!port.empty() && (!read_whole(port, url.port, 10) || url.port == 0)) return bad_url("bad port number");
  return {};
}

Result<bool> read_flag(std::string_view name, std::string_view value) {
  if (value != "true" && value != "false") return bad_url(fmt::format("{} must be true or false", name));
  return value == "true";
}

Result<void> read_option(std::string_view option, DatabaseUrl& url) {
  const auto [name, value] = cut(option, '=');
  if (name == "compression") {
    url.compression = TRY(read_flag(name, value));
  } else if (name == "require_ssl") {
    url.require_ssl = TRY(read_flag(name, value));
  } else if (name == "ssl_ca") {
    url.ssl_ca = TRY(unescape(value));
    if (url.ssl_ca.empty()) return bad_url("ssl_ca names no file");
  } else {
    return bad_url("the only options are compression, require_ssl and ssl_ca");
  }
  return {};
}

}  // namespace

Result<DatabaseUrl> DatabaseUrl::parse(std::string_view text) {
  if (!text.starts_with(SCHEME)) return bad_url("its scheme must be mysql");
  text.remove_prefix(SCHEME.size());

  DatabaseUrl url;
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    // The user ends at the first ':', so "u:p:q@h" has the password "p:q".
    const auto [user, password] = cut(text.substr(0, at), ':');
    url.user = TRY(unescape(user));
    url.password = TRY(unescape(password));
    text.remove_prefix(at + 1);
  }
  // Options go first, so that the slashes of an `ssl_ca` path are not taken for the start of the
  // database.
  auto [location, options] = cut(text, '?');
  const auto [address, database] = cut(location, '/');
  TRY(read_address(address, url));
  url.database = TRY(unescape(database));
  // A trailing '&' is harmless, but "&&" yields an empty option, which `read_option` refuses. Of a
  // repeated option the last one wins.
  while (!options.empty()) {
    const auto [option, rest] = cut(options, '&');
    TRY(read_option(option, url));
    options = rest;
  }
  return url;
}

}  // namespace engine::plan::remotescan
