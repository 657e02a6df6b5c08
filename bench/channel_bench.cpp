/*
 * Times stages of fixed busy work, joined by bounded channels, against one stage in a plain loop;
 * as stages can overlap, the excess is the cost of handing blocks over. The blocks are bare
 * numbers, and a consumer works once for each until its channel ends. The last figure is the CPU
 * time that the runtime burns while its task sleeps.
 */
#include <ctime>
#include <vector>

#include "bench/ratio.h"
#include "engine/src/async/channel.h"
#include "engine/src/async/spawn.h"

namespace {

using namespace engine;
using namespace std::chrono_literals;

constexpr int BLOCKS = 10'000;
constexpr size_t CAPACITY = 10;
constexpr auto WORK_PER_BLOCK = 10us;

// Spins rather than sleeps, so a block occupies its thread; 10,000 blocks make about 100 ms a
// stage.
void work() {
  const auto end = async::Clock::now() + WORK_PER_BLOCK;
  while (async::Clock::now() < end) continue;
}

void one_stage_alone() {
  for (int block = 0; block < BLOCKS; ++block) work();
}

Async<void> produce(Sender<int> output) {
  for (int block = 0; block < BLOCKS; ++block) {
    work();
    co_await output.send(block);
  }
}

Async<void> consume(Receiver<int> input) {
  while (co_await input.recv()) work();
}

Async<void> two_stages() {
  auto [sender, receiver] = async::channel<int>(CAPACITY);
  async::spawn(produce(std::move(sender)));
  co_await consume(std::move(receiver));
}

Async<void> deal_to(int workers) {
  std::vector<Sender<int>> inputs;
  std::vector<async::JoinHandle<void>> handles;
  for (int i = 0; i < workers; ++i) {
    auto [sender, receiver] = async::channel<int>(CAPACITY);
    inputs.push_back(std::move(sender));
    handles.push_back(async::spawn(consume(std::move(receiver))));
  }
  // Deals in turn: with 4 workers, block 5 goes to worker 1, and each worker gets 10,000 of the
  // 40,000 blocks.
  for (int block = 0; block < BLOCKS * workers; ++block) co_await inputs[block % workers].send(block);
  // Dropping the senders lets each `consume` loop end; the joins below wait for that.
  inputs.clear();
  for (auto& handle : handles) bench::keep(co_await handle.join());
}

// Covers the threads of the whole process, the runtime's own included.
double cpu_seconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  bench::compare(
      "two stages of 10 us a block / one stage alone", [] { async::spawn_and_wait(two_stages()); },
      one_stage_alone, bench::at_most(1.15));
  bench::compare(
      "a dealer and four such stages / one stage alone", [] { async::spawn_and_wait(deal_to(4)); },
      one_stage_alone);

  const double before = cpu_seconds();
  const double elapsed = bench::seconds_once([] { async::spawn_and_wait(async::sleep(1s)); });
  bench::report("CPU time of an idle runtime / elapsed time", cpu_seconds() - before, elapsed,
                bench::at_most(0.01));
}
