// What needs no server. The scan itself is tested against a real one, in tests/test_remote_scan.py.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/src/plan/remotescan/mysql_value.h"
#include "engine/src/plan/remotescan/url.h"
#include "engine/tests/support/columns.h"
#include "engine/tests/support/outcome.h"

namespace engine::plan::remotescan {
namespace {

TEST(DatabaseUrl, ReadsEveryPart) {
  // Parts that a URL leaves out must equal the defaults of DatabaseUrl. The text is split before
  // escapes are decoded, so "a%3An" is a user with a colon in the name. The last @ ends the
  // credentials and the first colon ends the user, which lets a password contain ":", "@", "/" and
  // "?" unescaped.
  const std::pair<std::string_view, DatabaseUrl> cases[] = {
      {"mysql://db", {.host = "db"}},
      {"mysql://ann@db:1/", {.user = "ann", .host = "db", .port = 1}},
      {"mysql://a%3An:p%40%2f@db/my%20shop",
       {.user = "a:n", .password = "p@/", .host = "db", .database = "my shop"}},
      {"mysql://ann:a:b@c/d?e@db", {.user = "ann", .password = "a:b@c/d?e", .host = "db"}},
      {"mysql://[::1]:65535?compression=true&require_ssl=false",
       {.host = "::1", .port = 65535, .compression = true}},
      {"mysql://[::1]/s?ssl_ca=/a/b.pem&require_ssl=true",
       {.host = "::1", .database = "s", .require_ssl = true, .ssl_ca = "/a/b.pem"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_TRUE(DatabaseUrl::parse(text) == expected) << text;
}

TEST(DatabaseUrl, RefusesWhatIsMalformedWithoutQuotingIt) {
  // Ports 0 and 65536 are the nearest values outside the valid range. Where "secret" occurs, it
  // stands in a place that an error message could easily quote.
  for (const std::string_view text : {
           "",
           "ann:secret@db",
           "http://ann:secret@db",
           "mysql://ann:secret",
           "mysql://ann:secret@",
           "mysql://ann:secret%@db",
           "mysql://ann:secret%4@db",
           "mysql://ann:secret%00@db",
           "mysql://db:0",
           "mysql://db:65536",
           "mysql://db:1x",
           "mysql://[::1",
           "mysql://[::1]1",
           "mysql://db?secret",
           "mysql://db?require_ssl=secret",
           "mysql://db?ssl_ca=",
           "mysql://db?require_ssl=true&verify_ca=false",
       }) {
    const Result<DatabaseUrl> url = DatabaseUrl::parse(text);
    // Has to stop the test, since error() is read next and exists only on failure.
    ASSERT_FALSE(url) << text;
    EXPECT_THAT(url.error().to_string(), testing::Not(testing::HasSubstr("secret")));
  }
}

TEST(MysqlValues, ADecimalTextThatCannotBeReadIsAnErrorThatNamesTheServer) {
  constexpr std::string_view PEER = "mysql://ann:***@db/shop";
  // The longest accepted text and one digit more: 131072 digits before the decimal point still
  // fit.
  const std::string widest(131'072, '9'), too_wide(131'073, '9');
  const std::string unreadable = fmt::format("{} sent a DECIMAL that cannot be read: ", PEER);
  const std::pair<MysqlValue, std::string> cases[] = {
      {"-12.50", "-12.5, NULL"},
      {widest, widest + ", NULL"},
      {"1x", unreadable + "invalid input syntax for type decimal: 1x"},
      {"1.5e3", unreadable + "invalid input syntax for type decimal: 1.5e3"},
      {"\xff", unreadable + "invalid UTF-8 in the text of a decimal"},
      {too_wide, unreadable + "out of range integral type conversion attempted"},
  };
  for (const auto& [value, outcome] : cases) {
    // The null after each value shows that nulls pass through beside a readable decimal, while one
    // unreadable value fails the whole column.
    const std::array<MysqlValue, 2> values{value, std::monostate{}};
    const Result<Column> column = column_from_mysql_values(values, ColumnType::DECIMAL, PEER);
    EXPECT_EQ(column ? test::show(*column) : test::error_of(column), outcome);
  }
}

}  // namespace
}  // namespace engine::plan::remotescan
