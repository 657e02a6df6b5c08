/*
 * Tests the control commands, run one at a time through `Control::run` or as streams through
 * `serve_control`, and the functions that tell whether this process or another listens on a port.
 * The control tests take an id from the answer to "begin" or "snapshot", put it into later
 * commands, and read the tables through a separate `Client`, so that an answer and its effect on
 * the rows are checked apart. The listening tests use real loopback sockets, and wrap the
 * functions that read the socket tables to make changes between reads. The lock-wait time-out and
 * the handling of SIGPIPE belong to the whole process, so tests that change them put them back.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "host/src/control/control.h"
#include "host/src/control/listening.h"
#include "host/testing/kit.h"

namespace host::test {
namespace {

/// Sets the lock-wait time-out of the sessions made meanwhile.
class LockWaitTimeout {
 public:
  // The exchange sets the new value and fetches the old in one step. A session keeps the value
  // that it started with, so this object must exist before the "begin" whose waits it is to
  // shorten.
  explicit LockWaitTimeout(unsigned long seconds)
      : before_(global_innodb_lock_wait_timeout.exchange(seconds)) {}
  // A copy would put the old value back a second time, perhaps over a newer one.
  LockWaitTimeout(const LockWaitTimeout&) = delete;
  LockWaitTimeout& operator=(const LockWaitTimeout&) = delete;
  ~LockWaitTimeout() { global_innodb_lock_wait_timeout = before_; }

 private:
  unsigned long before_;
};

/// The id in an answer "ok N".
std::string id_of(const std::string& answer) {
  // A failed expectation does not stop the test, so the caller goes on with whatever follows the
  // third character; an answer shorter than that makes `substr` throw.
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
  // The cases run in order within one transaction and build on each other: 2 can be inserted again
  // because the case before deletes it. "5,one" fails on `by_s`, where row 1 has "one", although
  // the key 5 is free. In the closing status the view is the snapshot's, and the one metadata lock
  // is for test.c, however many writes used it.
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
    // Fills in the answer as well as the command, since some errors quote the id. Text without
    // braces comes back unchanged.
    const auto with_ids = [&](const std::string& text) {
      return fmt::format(fmt::runtime(text), fmt::arg("T", t), fmt::arg("S", s));
    };
    EXPECT_EQ(control.run(with_ids(command)), with_ids(answer)) << command;
  }
  const std::vector<Row> before{{"1", "one"}, {"2", "two"}};
  // The writes are not committed yet, so another session must still see the rows as loaded.
  EXPECT_EQ(Client().read(table), before);
  EXPECT_EQ(control.run("commit " + t), "ok");
  const std::vector<Row> after{{"1", "one"}, {"2", "deux"}, {"3", "th, ree"}, {"4", std::nullopt}};
  EXPECT_EQ(Client().read(table), after);
  // NULL sorts before every value in an ascending key, so row 4 comes first.
  EXPECT_EQ(Client().read(table, "by_s"),
            (std::vector<Row>{{"4", std::nullopt}, {"2", "deux"}, {"1", "one"}, {"3", "th, ree"}}));

  // A rollback, and the end of the input, take back everything.
  const std::string undone = id_of(control.run("begin"));
  for (const char* command : {"insert {} test.c 7,seven", "delete {} test.c 1", "delete {} test.c 2"})
    EXPECT_EQ(control.run(fmt::format(fmt::runtime(command), undone)), "ok");
  EXPECT_EQ(control.run("rollback " + undone), "ok");
  // This transaction is never ended by a command: it keeps row 3 locked for the waiter below, and
  // leaves `close_all` something to roll back.
  const std::string holder = id_of(control.run("begin"));
  EXPECT_EQ(control.run("delete " + holder + " test.c 3"), "ok");
  {
    // With no time to wait, the waiter fails at once on the row that the holder has deleted. The
    // delete of row 4 then shows that a time-out leaves the transaction usable.
    const LockWaitTimeout hasty(0);
    const std::string waiter = id_of(control.run("begin"));
    EXPECT_EQ(control.run("delete " + waiter + " test.c 3"),
              "error: Lock wait timeout exceeded; try restarting transaction");
    EXPECT_EQ(control.run("delete " + waiter + " test.c 4"), "ok");
  }
  EXPECT_EQ(control.run("release " + s), "ok");
  control.close_all();
  // Rows 3 and 4 are both back, though two different open transactions had deleted them.
  EXPECT_EQ(Client().read(table), after);
  EXPECT_EQ(control.run("status"), "ok views 0 metadata_locks 0 table_locks 0 writers 0");
}

TEST(Control, AWriteThatFailsGivesBackTheLockThatItTook) {
  const TestTable keyed("k", {.columns = {{"id", "int"}, {"s", "varchar(9)"}}, .primary_key = {"id"}},
                        {{"1", "one"}, {"2", "two"}});
  const TestTable heap("h", {.columns = {{"id", "int"}}, .indexes = {{"by_id", {"id"}, false}}}, {{"1"}});
  const LockWaitTimeout hasty(0);
  // Declared after the tables and so destroyed before them, while the holder's transaction on
  // test.k is still open.
  Control control;
  const std::string holder = id_of(control.run("begin"));
  ASSERT_EQ(control.run("delete " + holder + " test.k 2"), "ok");
  // What the holder alone accounts for: its metadata lock on test.k and itself as a writer. Each
  // failing transaction is still open when the status is compared with this, so a lock or a writer
  // left over from its failed command would raise a count.
  const std::string quiet = "ok views 0 metadata_locks 1 table_locks 0 writers 1";
  ASSERT_EQ(control.run("status"), quiet);
  const std::pair<std::string, std::string> cases[] = {
      {"insert {} test.k 3,three,3", "error: expected 2 values, found 3"},
      {"insert {} test.k x,y", "error: 'x' is not valid for column 'id'"},
      {"insert {} test.k 1,uno", "error: duplicate entry for a unique key"},
      {"delete {} test.k 9", "error: no row has that key"},
      {"delete {} test.k 2", "error: Lock wait timeout exceeded; try restarting transaction"},
      {"delete {} test.h 1", "error: test.h has no primary key"},
  };
  for (const auto& [command, answer] : cases) {
    const std::string t = id_of(control.run("begin"));
    EXPECT_EQ(control.run(fmt::format(fmt::runtime(command), t)), answer) << command;
    EXPECT_EQ(control.run("status"), quiet) << command;
    EXPECT_EQ(control.run("rollback " + t), "ok");
  }
  // A table without a primary key still takes rows.
  const std::string t = id_of(control.run("begin"));
  EXPECT_EQ(control.run("insert " + t + " test.h 1"), "ok");
  EXPECT_EQ(control.run("commit " + t), "ok");
  // `by_id` is not unique, so the loaded 1 and the inserted 1 stand side by side.
  EXPECT_EQ(Client().read(heap, "by_id"), (std::vector<Row>{{"1"}, {"1"}}));
}

TEST(Control, ADeleteNamesTheWholeValueOfAKeyThatIsAPrefix) {
  // The key stores three characters, "abc" for "abcone". Both "abctwo" and "abc" match that
  // prefix, yet neither is the column's whole value, so neither may delete the row. "uvw" is no
  // longer than the prefix and stays as the row left over.
  const TestTable table("p", {.columns = {{"s", "varchar(9)"}, {"n", "int"}}, .primary_key = {"s(3)"}},
                        {{"abcone", "1"}, {"xyzone", "2"}, {"uvw", "3"}});
  Control control;
  const std::string t = id_of(control.run("begin"));
  const std::pair<std::string, std::string> cases[] = {
      {"delete {} test.p abctwo", "error: no row has that key"},
      {"delete {} test.p abc", "error: no row has that key"},
      {"delete {} test.p abcone", "ok"},
      // As the column's collation compares, as a whole key would be.
      {"delete {} test.p XYZONE", "ok"},
  };
  for (const auto& [command, answer] : cases)
    EXPECT_EQ(control.run(fmt::format(fmt::runtime(command), t)), answer) << command;
  EXPECT_EQ(control.run("commit " + t), "ok");
  EXPECT_EQ(Client().read(table), (std::vector<Row>{{"uvw", "3"}}));
}

TEST(Control, AnAnswerIsOneLineWhateverItQuotes) {
  const TestTable named("q", {.columns = {{"a\nb", "int"}, {"id", "int"}}, .primary_key = {"id"}});
  const TestTable unkeyed("h\x01", {.columns = {{"id", "int"}}});
  Control control;
  const std::string t = id_of(control.run("begin"));
  // The commands contain real control characters, while the raw strings expect a backslash and
  // letters or digits in their place. A hex escape in C++ takes in every hex digit that follows:
  // "\x1bq" is one character and then q, and "\x02gin" ends its escape before the g. The last
  // command has no placeholder, so the formatter ignores the id.
  const std::pair<std::string, std::string> cases[] = {
      {"insert {} test.q x,1", R"(error: 'x' is not valid for column 'a\nb')"},
      {"insert {} test.q \"x\ty\r\",1", R"(error: 'x\ty\r' is not valid for column 'a\nb')"},
      {"insert {} test.q \\N,1", R"(error: column 'a\nb' cannot be NULL)"},
      {"delete {} test.h\x01 1", R"(error: test.h\x01 has no primary key)"},
      {"insert {} test.none\x7f 1", R"(error: Table 'test.none\x7f' doesn't exist)"},
      {"insert {} test\x1bq 1", R"(error: name the table as DB.TABLE, not 'test\x1bq')"},
      {"be\x02gin",
       R"(error: unknown command 'be\x02gin'; the commands are begin, insert, delete, commit, rollback, )"
       "snapshot, release, status"},
  };
  for (const auto& [command, answer] : cases)
    EXPECT_EQ(control.run(fmt::format(fmt::runtime(command), t)), answer) << command;
}

/// The lines of a file, from its start.
std::vector<std::string> lines_of(std::FILE* file) {
  // A stream that was just written needs a seek or a flush before it may be read.
  EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  std::vector<std::string> lines;
  std::string line;
  // `c` is an int because EOF must differ from every character.
  for (int c = 0; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
    } else {
      lines.push_back(std::exchange(line, {}));
    }
  }
  // Text after the last newline is dropped, so a caller that counts lines also checks that the
  // last one was ended.
  return lines;
}

TEST(Control, AnswersLinesOfBoundedLengthAndQuotesLittleOfThem) {
  const std::string longest(LONGEST_LINE, 'x');
  // Five lines: one a byte over the limit, one exactly at it, a bad id of 101 characters, a
  // command ending in a carriage return and newline, and a last command with no newline at all.
  const std::string input = std::string(LONGEST_LINE + 1, 'y') + "\n" + longest + "\n" + "rollback " +
                            std::string(101, 'x') + "\n" + "status\r\n" + "begin";
  // The stream is opened for reading, so nothing writes to the string despite the cast.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in != nullptr && out != nullptr);
  EXPECT_EQ(serve_control(in, out), 0);
  // Quotes stop after 100 characters: the id of 101 loses just its last one to the dots.
  const std::string quoted = std::string(100, 'x') + "...";
  const std::vector<std::string> answers = lines_of(out);
  ASSERT_EQ(answers.size(), 5);
  EXPECT_EQ(answers[0], "error: a command fits in 1048576 bytes; this line is skipped");
  EXPECT_EQ(answers[1],
            "error: unknown command '" + quoted +
                "'; the commands are begin, insert, delete, commit, rollback, snapshot, release, status");
  EXPECT_EQ(answers[2], "error: expected the number of a transaction, found '" + quoted + "'");
  EXPECT_EQ(answers[3], "ok views 0 metadata_locks 0 table_locks 0 writers 0");
  // Called for its check alone: the unended last line must still be answered with an id.
  id_of(answers[4]);
  std::fclose(in);
  std::fclose(out);
}

TEST(Control, AnswersThatCannotBeWrittenEndTheInputAndCloseWhatIsOpen) {
  const TestTable table("a", {.columns = {{"id", "int"}}, .primary_key = {"id"}}, {{"1"}});
  // Writing to a pipe that nobody reads raises SIGPIPE, which would end the test process. While it
  // is ignored, the write fails with EPIPE instead, and that is what `serve_control` must return.
  const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  int to_server[2];
  int from_server[2];
  ASSERT_EQ(pipe(to_server), 0);
  ASSERT_EQ(pipe(from_server), 0);
  std::FILE* in = fdopen(to_server[0], "r");
  std::FILE* out = fdopen(from_server[1], "w");
  std::FILE* commands = fdopen(to_server[1], "w");
  std::FILE* answers = fdopen(from_server[0], "r");
  int failure = 0;
  std::thread server([&] { failure = serve_control(in, out); });
  const auto ask = [&](const std::string& command) {
    fmt::print(commands, "{}\n", command);
    // Without the flush the command could stay in this side's buffer, and both threads would wait
    // for each other.
    std::fflush(commands);
    char answer[100] = {};
    return std::fgets(answer, sizeof answer, answers) == nullptr ? "" : std::string(answer);
  };
  std::string t = ask("begin");
  // Cuts the newline that `fgets` keeps: "ok 7\n" becomes "ok 7", and then "7".
  t = id_of(t.substr(0, t.size() - 1));
  EXPECT_EQ(ask("insert " + t + " test.a 2"), "ok\n");
  EXPECT_EQ(ask("delete " + t + " test.a 1"), "ok\n");
  // Closed before the next commands are sent, so that the answer to "status" has no reader. The
  // insert and the delete are still uncommitted then.
  std::fclose(answers);
  fmt::print(commands, "status\nrollback {}\n", t);
  std::fclose(commands);
  // The join must come before `failure` is read, since the other thread writes it, and before `in`
  // and `out` are closed, since that thread uses them.
  server.join();
  EXPECT_EQ(failure, EPIPE);
  EXPECT_EQ(Control().run("status"), "ok views 0 metadata_locks 0 table_locks 0 writers 0");
  // Row 2 is gone and row 1 is back, so the open transaction was rolled back.
  EXPECT_EQ(Client().read(table), std::vector<Row>{{"1"}});
  std::fclose(in);
  std::fclose(out);
  std::signal(SIGPIPE, ignored);
}

/// A TCP socket of this process, bound to `port` of the loopback or else to a free one; it listens once asked
/// to. Those of this process may share a port, and another process's cannot take it meanwhile.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(unsigned port = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    // Must be set before `bind`, and on every socket that is to share the port.
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in address{.sin_family = AF_INET,
                        .sin_port = htons(static_cast<uint16_t>(port)),
                        .sin_addr = {htonl(INADDR_LOOPBACK)},
                        .sin_zero = {}};
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    // For port 0 the kernel picks a free one while binding, so the number has to be asked for
    // afterwards.
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(); }

  [[nodiscard]] unsigned port() const { return port_; }
  void listen() const { EXPECT_EQ(::listen(fd_, 1), 0); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless: the destructor would otherwise close a descriptor number that
    // may by then belong to something else. `port_` stays, so the port can be asked for after
    // closing.
    fd_ = -1;
  }

 private:
  int fd_;
  unsigned port_ = 0;
};

TEST(Listening, SaysWhereThisProcessListensOrThatItDoesNot) {
  // A wait of zero seconds looks without holding up the test.
  EXPECT_EQ(await_listening(std::chrono::seconds(0), std::nullopt),
            std::vector<std::string>{"not listening on any TCP port after 0 s, and no longer looking: the "
                                     "plugin's log may say why"});
  const LoopbackSocket socket;
  socket.listen();
  const unsigned port = socket.port();
  EXPECT_EQ(await_listening(std::chrono::seconds(0), port),
            std::vector<std::string>{fmt::format("listening on 127.0.0.1:{}", port)});
  // Its own socket stands in nobody's way.
  EXPECT_FALSE(held_elsewhere(port));
}

TEST(Listening, ASocketOfItsOwnThatOpensOrClosesMeanwhileIsNotAnothers) {
  /// A port of this process, and the socket that listens there while there is one.
  struct Port {
    // Bound but not listening, which the kernel's table does not list.
    LoopbackSocket reserved;
    // Shares the port with `reserved`, which keeps the number for this process while no listener
    // exists.
    std::optional<LoopbackSocket> listener;

    void open() {
      listener.emplace(reserved.port());
      listener->listen();
    }
    void close() { listener.reset(); }
  };
  struct Case {
    const char* change;
    bool open_before;
    void (Port::*apply)();
  };
  const Case cases[] = {{"opens", false, &Port::open}, {"closes", true, &Port::close}};
  for (const auto& [change, open_before, apply] : cases) {
    // Before the first read, then before the second, and so on, until no read is left to come before.
    for (int moment = 0;; ++moment) {
      // A new port for each round, so that a change made in one round cannot show in the next.
      Port port;
      if (open_before) port.open();
      int reads = 0;
      const auto change_at_moment = [&] {
        // Counts the reads from 0 and makes the change just before the one numbered `moment`. The
        // read itself follows, and so already sees the change.
        if (reads++ == moment) (port.*apply)();
      };
      const auto table = [&] {
        change_at_moment();
        return tcp_sockets();
      };
      const auto own = [&] {
        change_at_moment();
        return own_sockets();
      };
      // The real readers run inside the wrappers, so the change falls between true looks at the
      // system. Whichever reads it falls between, the socket is this process's own and must not be
      // taken for another's.
      EXPECT_FALSE(held_elsewhere(port.reserved.port(), {.table = table, .own = own}))
          << "a socket of this process that " << change << " before read " << moment;
      // The change was never made, as too few reads came. With three reads, rounds 0 to 2 each
      // make it and round 3 ends the loop.
      if (reads <= moment) break;
    }
  }
}

TEST(Listening, ASocketThatOnlyAnotherProcessHoldsIsAnothers) {
  LoopbackSocket socket;
  socket.listen();
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  // The child inherits the listening socket and both ends of the pipe.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Holds the socket until the pipe closes.
    char byte = 0;
    ::close(hold[1]);
    // The parent never writes, so `read` returns 0 once the pipe closes, and that becomes the exit
    // status. `_exit` skips the exit handlers and stream buffers copied from the parent. The child
    // has closed its own write end first, as it would otherwise keep the pipe open and wait
    // forever.
    _exit(static_cast<int>(read(hold[0], &byte, 1)));
  }
  ::close(hold[0]);
  // The child's copy keeps the socket listening, so from here on another process is its sole
  // holder.
  socket.close();
  EXPECT_TRUE(held_elsewhere(socket.port()));
  ::close(hold[1]);
  // Starts at a value other than 0, so that a failed `waitpid` cannot look like a clean exit.
  int status = -1;
  EXPECT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace host::test
