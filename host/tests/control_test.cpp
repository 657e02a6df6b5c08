#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "host/src/control/control.h"
#include "host/testing/kit.h"

namespace host::test {
namespace {

/// Sets the lock-wait time-out of the sessions made meanwhile.
class LockWaitTimeout {
 public:
  explicit LockWaitTimeout(unsigned long seconds)
      : before_(global_innodb_lock_wait_timeout.exchange(seconds)) {}
  LockWaitTimeout(const LockWaitTimeout&) = delete;
  LockWaitTimeout& operator=(const LockWaitTimeout&) = delete;
  ~LockWaitTimeout() { global_innodb_lock_wait_timeout = before_; }

 private:
  unsigned long before_;
};

/// The id in an answer "ok N".
std::string id_of(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  return answer.substr(3);
}

TEST(Control, AnswersEachCommandAndOneThatFailsChangesNothing) {
  const TestTable table("c",
                        {.columns = {{"id", "int"}, {"s", "varchar(9)", true}},
                         .primary_key = {"id"},
                         .indexes = {{"by_s", {"s"}, true}}},
                        {{"1", "one"}, {"2", "two"}});
  Control control;
  const std::string t = id_of(control.run("begin"));
  const std::string s = id_of(control.run("snapshot"));
  const std::pair<std::string, std::string> cases[] = {
      {"insert {T} test.c 3,\"th, ree\"", "ok"},
      {"insert {T} test.c 4,\\N", "ok"},
      {"delete {T} test.c 2", "ok"},
      {"insert {T} test.c 2,deux", "ok"},
      {"insert {T} test.c 1,uno", "error: duplicate entry for a unique key"},
      {"insert {T} test.c 5,one", "error: duplicate entry for a unique key"},
      {"insert {T} test.c 5", "error: expected 2 values, found 1"},
      {"insert {T} test.c x,y", "error: 'x' is not valid for column 'id'"},
      {"insert {T} test.c 5,\"y", "error: a quoted value never ends"},
      {"insert {T} test.c", "error: write it as: insert T DB.TABLE VALUES"},
      {"delete {T}", "error: write it as: delete T DB.TABLE KEY"},
      {"delete {T} test.c 9", "error: no row has that key"},
      {"delete {T} test.c 1,one", "error: a key needs a value for each of its columns"},
      {"insert {T} test.none 5,y", "error: Table 'test.none' doesn't exist"},
      {"insert {T} c 5,y", "error: name the table as DB.TABLE, not 'c'"},
      {"insert {S} test.c 5,y", "error: {S} is a snapshot: release it"},
      {"commit {S}", "error: {S} is a snapshot: release it"},
      {"release {T}", "error: {T} is a transaction: commit it or roll it back"},
      {"commit x", "error: expected the number of a transaction, found 'x'"},
      {"rollback 0", "error: there is no transaction 0"},
      {"begin now", "error: begin takes nothing more"},
      {"",
       "error: unknown command ''; the commands are begin, insert, delete, commit, rollback, snapshot, "
       "release, status"},
      {"status", "ok views 1 metadata_locks 1 table_locks 0 writers 1"},
  };
  for (const auto& [command, answer] : cases) {
    const auto with_ids = [&](const std::string& text) {
      return fmt::format(fmt::runtime(text), fmt::arg("T", t), fmt::arg("S", s));
    };
    EXPECT_EQ(control.run(with_ids(command)), with_ids(answer)) << command;
  }
  const std::vector<Row> before{{"1", "one"}, {"2", "two"}};
  EXPECT_EQ(Client().read(table), before);
  EXPECT_EQ(control.run("commit " + t), "ok");
  const std::vector<Row> after{{"1", "one"}, {"2", "deux"}, {"3", "th, ree"}, {"4", std::nullopt}};
  EXPECT_EQ(Client().read(table), after);
  EXPECT_EQ(Client().read(table, "by_s"),
            (std::vector<Row>{{"4", std::nullopt}, {"2", "deux"}, {"1", "one"}, {"3", "th, ree"}}));

  // A rollback, and the end of the input, take back everything.
  const std::string undone = id_of(control.run("begin"));
  for (const char* command : {"insert {} test.c 7,seven", "delete {} test.c 1", "delete {} test.c 2"})
    EXPECT_EQ(control.run(fmt::format(fmt::runtime(command), undone)), "ok");
  EXPECT_EQ(control.run("rollback " + undone), "ok");
  const std::string holder = id_of(control.run("begin"));
  EXPECT_EQ(control.run("delete " + holder + " test.c 3"), "ok");
  {
    const LockWaitTimeout hasty(0);
    const std::string waiter = id_of(control.run("begin"));
    EXPECT_EQ(control.run("delete " + waiter + " test.c 3"),
              "error: Lock wait timeout exceeded; try restarting transaction");
    EXPECT_EQ(control.run("delete " + waiter + " test.c 4"), "ok");
  }
  EXPECT_EQ(control.run("release " + s), "ok");
  control.close_all();
  EXPECT_EQ(Client().read(table), after);
  EXPECT_EQ(control.run("status"), "ok views 0 metadata_locks 0 table_locks 0 writers 0");
}

}  // namespace
}  // namespace host::test
