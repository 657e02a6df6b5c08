// What a call costs beyond the round trip, over loopback, with the client that executors use.

#include <ctime>
#include <thread>

#include "bench/ratio.h"
#include "engine/src/foreign_executor/client.h"
#include "engine/src/foreign_executor/heartbeat.h"
#include "engine/src/foreign_executor/server.h"
#include "engine/tests/support/requests.h"

namespace {

using namespace engine;
using foreign_executor::client::ForeignExecutorClient;

// Runs an executor server and its client in one process and compares the time of whole queries
// with that of a single heartbeat. A query goes through prepare, execute and stop in that order,
// because the later two need the task id from the reply to the first. At the end both sides sit
// idle while their processor time is measured.
Async<void> heartbeat(ForeignExecutorClient& client) { (co_await client.heartbeat({"[1]"})).value(); }

Async<void> query(ForeignExecutorClient& client, int32_t rows) {
  auto prepared = (co_await client.prepare(test::prepare_series(rows, "bench"))).value();
  const uint64_t id = test::task_id_of((co_await prepared.get()).value());
  auto stream = (co_await client.execute(test::execute_request(id))).value();
  while (const auto reply = co_await stream.next()) {
    if (reply->value().kind != foreign_executor::ForeignResponse::DATA) panic("the query failed");
  }
  auto stopped = (co_await client.stop({id})).value();
  (co_await stopped.get()).value();
}

}  // namespace

int main() {
  using async::spawn_and_wait;
  // Port 0 lets the system choose a free one, which the client then asks the server for.
  const foreign_executor::server::ForeignExecutorServer server("127.0.0.1:0");
  async::spawn(session::heartbeats_check_loop());
  auto client =
      spawn_and_wait(ForeignExecutorClient::connect(fmt::format("http://127.0.0.1:{}", server.port())))
          .value();

  bench::compare(
      "Prepare, Execute and Stop of one row / one Heartbeat", [&] { spawn_and_wait(query(client, 1)); },
      [&] { spawn_and_wait(heartbeat(client)); }, bench::at_most(6));
  bench::compare(
      "streaming 1000 blocks of 16 KB / a query of one row",
      [&] { spawn_and_wait(query(client, 1000 * 4096)); }, [&] { spawn_and_wait(query(client, 1)); });

  // Counts the processor time of all threads, to which sleeping adds nothing. Over 3 s the limit
  // of 0.01 allows 0.03 s.
  const std::clock_t before = std::clock();
  const double idle = bench::seconds_once([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
  bench::report("CPU time of an idle executor / time passed",
                static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, idle, bench::at_most(0.01));
}
