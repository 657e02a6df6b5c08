/*
 * Drives the foreign executor's client against peers on loopback ports of the same process, so
 * that each call crosses a real connection. A typical test starts a ForeignExecutorServer on port
 * 0, builds the URL from the port that the system chose, connects, and blocks on each asynchronous
 * call through spawn_and_wait. A run takes two steps: `prepared` registers a plan and gives its
 * task id, and execute turns that id into a ResponseStream.
 */
#include "engine/src/foreign_executor/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/foreign_executor/server.h"
#include "engine/src/foreign_executor/transport.h"
#include "engine/src/session.h"
#include "engine/tests/support/outcome.h"
#include "engine/tests/support/requests.h"

namespace engine::foreign_executor::client {
namespace {

using namespace std::chrono_literals;
using async::spawn_and_wait;
using server::ForeignExecutorServer;
using testing::StartsWith;

// Read once, by the first channel or server: short periods keep the tests of keepalive short.
[[maybe_unused]] const bool SHORT_KEEPALIVE = setenv("QUILLET_KEEPALIVE_MS", "1000", 1) == 0;

std::string url_of(uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

ForeignExecutorClient connected(const std::string& url) {
  return spawn_and_wait(ForeignExecutorClient::connect(url)).value();
}

/// The reply of a unary call, once it has come.
Async<StatusOr<ForeignResponse>> replied(Async<StatusOr<PendingReply>> call) {
  PendingReply pending = CO_TRY(co_await std::move(call));
  co_return co_await pending.get();
}

uint64_t prepared(ForeignExecutorClient& client, int32_t rows) {
  return test::task_id_of(
      spawn_and_wait(replied(client.prepare(test::prepare_series(rows, "client")))).value());
}

/// A port whose connections are accepted and never spoken to.
class SilentPeer {
 public:
  // Connections succeed though accept is never called, because the kernel completes them from the
  // backlog; the client then waits for bytes that do not come. The port starts as 0, so bind picks
  // a free one and getsockname must write it back before port() can report it.
  SilentPeer() {
    auto* generic = reinterpret_cast<sockaddr*>(&address_);
    socklen_t size = sizeof address_;
    EXPECT_TRUE(bind(socket_, generic, size) == 0 && listen(socket_, 8) == 0 &&
                getsockname(socket_, generic, &size) == 0);
  }
  ~SilentPeer() { close(socket_); }

  uint16_t port() const { return ntohs(address_.sin_port); }

 private:
  int socket_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address_{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
};

// Both ends of the range are inside it: 1000 and 15000 ms are taken, while 999 and 15001 give the
// default. Text with a sign, a space or a unit is refused whole.
TEST(Keepalive, ThePeriodIsTheSettingWithinItsRangeAndElseTheDefault) {
  using transport::DEFAULT_KEEPALIVE;
  using transport::keepalive_of;
  EXPECT_EQ(keepalive_of(nullptr), DEFAULT_KEEPALIVE);
  const std::pair<const char*, std::chrono::milliseconds> taken[] = {
      {"1000", 1s}, {"2500", 2500ms}, {"15000", 15s}};
  for (const auto& [text, period] : taken) EXPECT_EQ(keepalive_of(text), period) << text;
  // As an int, 2147484000 would be negative and 4294968296 would be 1000.
  for (const char* refused : {"999", "15001", "0", "-1000", "2147484000", "4294968296",
                              "99999999999999999999", "", "1000ms", " 1000", "+1000"})
    EXPECT_EQ(keepalive_of(refused), DEFAULT_KEEPALIVE) << refused;
}

TEST(Client, AStreamOutlivesItsClientAndEndsWhenComplete) {
  const ForeignExecutorServer server("127.0.0.1:0");
  std::optional client = connected(url_of(server.port()));
  const uint64_t id = prepared(*client, 100 * 4096);
  ResponseStream stream = spawn_and_wait(client->execute(test::execute_request(id))).value();
  // Gone before the first reply is read, so the stream itself must hold whatever keeps the
  // connection open.
  client.reset();

  int blocks = 0;
  while (const auto reply = spawn_and_wait(stream.next()))
    blocks += reply->value().kind == ForeignResponse::DATA;
  EXPECT_EQ(blocks, 100);
}

TEST(Client, AStalledStreamBlocksNoOtherCallAndDroppingItEndsTheRun) {
  const ForeignExecutorServer server("127.0.0.1:0");
  ForeignExecutorClient client = connected(url_of(server.port()));
  const ForeignExecRequest request = test::execute_request(prepared(client, INT32_MAX));
  std::optional first = spawn_and_wait(client.execute(request)).value();
  // One reply proves that the first run is under way, so the second call on the same task has to
  // queue behind it.
  ASSERT_TRUE(spawn_and_wait(first->next()));

  ResponseStream second = spawn_and_wait(client.execute(request)).value();
  // The first run, about 524,288 blocks long and no longer read, cannot finish, so the second has
  // no reply to offer. The heartbeat after it goes through the same client and must not be held
  // up.
  EXPECT_FALSE(spawn_and_wait(second.ready_within(300ms)));
  EXPECT_TRUE(spawn_and_wait(client.heartbeat({"[]"}, Deadline::clock::now() + 60s)));
  first.reset();
  EXPECT_TRUE(spawn_and_wait(second.ready_within(60s)));
}

TEST(Client, AStreamThatStaysQuietForManyKeepalivePeriodsGoesOn) {
  // At a period of 1000 ms, the sleep below spans six periods in which the peer may send no data.
  // A client that took missing data for a dead peer would fail the reads that follow.
  const ForeignExecutorServer server("127.0.0.1:0");
  ForeignExecutorClient client = connected(url_of(server.port()));
  ResponseStream stream =
      spawn_and_wait(client.execute(test::execute_request(prepared(client, INT32_MAX)))).value();
  ASSERT_TRUE(spawn_and_wait(stream.next()));
  // Nothing is read, so the server soon has nothing that it may send, and the client pings a quiet call.
  std::this_thread::sleep_for(6s);
  // More than the buffers of the connection hold, so that most are sent after the quiet.
  for (int block = 0; block < 2000; ++block) {
    const auto reply = spawn_and_wait(stream.next());
    ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error().message : "the stream ended");
  }
}

TEST(Client, ReconnectsAsSoonAsThePeerIsBack) {
  std::optional<ForeignExecutorServer> server(std::in_place, "127.0.0.1:0");
  const uint16_t port = server->port();
  ForeignExecutorClient client = connected(url_of(port));
  server.reset();

  EXPECT_FALSE(spawn_and_wait(client.heartbeat({"[]"})));
  const Status status = spawn_and_wait(client.execute({})).error();
  EXPECT_EQ(status.code, Status::Unknown);
  EXPECT_THAT(status.message, StartsWith("Service was not ready: "));

  server.emplace(fmt::format("127.0.0.1:{}", port));
  // Asked once and right after the restart, so the client must reconnect within this call instead
  // of repeating the earlier failure.
  EXPECT_TRUE(spawn_and_wait(client.heartbeat({"[]"})));
}

TEST(Client, APeerThatRefusesAtFirstIsTriedAgainAndADeadOneFailsWithoutADeadline) {
  std::optional<ForeignExecutorServer> server(std::in_place, "127.0.0.1:0");
  const uint16_t port = server->port();
  server.reset();
  // The stopped server leaves a port that refuses connections. No deadline is given, so the
  // attempts must come to an end by themselves.
  EXPECT_FALSE(spawn_and_wait(get_connection(url_of(port))));

  std::thread late([&server, port] {
    std::this_thread::sleep_for(50ms);
    server.emplace(fmt::format("127.0.0.1:{}", port));
  });
  const auto reached = spawn_and_wait(get_connection(url_of(port)));
  // The thread writes to `server` and must be done before that goes out of scope.
  late.join();
  EXPECT_TRUE(reached) << reached.error().message;
}

TEST(Client, BadAddressesAndSilentPeersFailToConnect) {
  const SilentPeer silent;
  const ForeignExecutorServer server("127.0.0.1:0");
  const std::string authority = fmt::format("127.0.0.1:{}", server.port());
  for (const std::string& address :
       std::vector<std::string>{authority, "https://" + authority, "http://a b", "http://",
                                "unix:/tmp/socket", url_of(1), url_of(silent.port())}) {
    // The deadline bounds the silent peer, which accepts the connection but answers nothing: an
    // open socket alone does not count as connected.
    const auto client = spawn_and_wait(get_connection(address, Deadline::clock::now() + 300ms));
    ASSERT_FALSE(client) << address;
    EXPECT_THAT(client.error().message, StartsWith("transport error: "));
  }
}

TEST(ClientCache, IsAStackForEachSpellingOfAnAddress) {
  const ForeignExecutorServer server("127.0.0.1:0");
  const std::string url = url_of(server.port());
  const std::string key = url + "/cache";
  put_connection(key, connected(url + "/a"));
  put_connection(key, connected(url + "/b"));
  EXPECT_FALSE(get_cached_connection(key + "/"));
  // The paths /a and /b only tell the two connections apart. The one put last comes out first; the
  // third call finds the stack empty and connects anew, so it bears the key itself as its address.
  for (const std::string& lent : {url + "/b", url + "/a", key}) {
    EXPECT_EQ(spawn_and_wait(get_connection(key)).value().address(), lent);
  }
}

TEST(HeartbeatSender, RefreshesRemoteTasksDespiteASilentPeer) {
  const SilentPeer silent;
  const ForeignExecutorServer server("127.0.0.1:0");
  ForeignExecutorClient client = connected(url_of(server.port()));
  const uint64_t id = prepared(client, 1);
  const auto origin = SessionManger::get_instance().get_session("origin");
  origin->add_remote_task(url_of(silent.port()), 1);
  origin->add_remote_task(url_of(server.port()), id);

  const auto remote = SessionManger::get_instance().get_session("client");
  const auto heard_since = [&](Session::Clock::time_point then) {
    std::vector<uint64_t> unheard;
    // With a timeout of zero and `then` as the present, the list holds the tasks last heard of
    // before `then`; an id missing from it has had a heartbeat since.
    remote->check_task_timeout(0s, unheard, then);
    return std::ranges::count(unheard, id) == 0;
  };
  session::start_heartbeats_loop_once();
  // The second beat shows that a heartbeat still waiting on the silent peer does not hold up the
  // next round.
  for (int beat = 0; beat < 2; ++beat) {
    const auto then = Session::Clock::now();
    for (int i = 0; i < 6000 && !heard_since(then); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(heard_since(then));
  }
  origin->remove_remote_task(url_of(silent.port()), 1);
}

TEST(Server, HonoursAShutdownRequestedBeforeItStarts) {
  server::shutdown_foreign_executor();
  server::shutdown_foreign_executor();
  // Returns only because the earlier request is remembered; were it lost, the server would run on
  // and this wait would not end.
  spawn_and_wait(server::spawn_foreign_executor("127.0.0.1:0"));
}

TEST(Server, RefusesAnAddressThatItCannotServe) {
  const auto failure_on = [](const std::string& address) {
    return test::panic_of([&] { spawn_and_wait(server::spawn_foreign_executor(address)); });
  };
  for (const char* address :
       {"0.0.0.0", "0.0.0.0:", "0.0.0.0:65536", "0.0.0.0:-1", "localhost:80", "::1:80"}) {
    EXPECT_THAT(failure_on(address), StartsWith("invalid socket address syntax"));
  }
  const ForeignExecutorServer first("127.0.0.1:0");
  EXPECT_THAT(failure_on(fmt::format("127.0.0.1:{}", first.port())), StartsWith("transport error: "));
}

}  // namespace
}  // namespace engine::foreign_executor::client
