// Scans of 6 million rows and 16 columns, measured at the cursor's channel with the blocks discarded.

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "host/include/plugin.h"
#include "host/src/load/bulk.h"
#include "host/src/load/parallel.h"
#include "host/src/storage/catalogue.h"
#include "mysql-plugin/src/index_cursor.h"
#include "mysql-plugin/src/seqscan_cursor.h"
#include "mysql-plugin/testing/kit.h"

namespace {

using namespace engine;
using enum ColumnType;
using engine::test::must;
using engine::test::Random;
using plan::ReadFields;

// Loads one table into the host inside this process and times scans of it through two cursors: the
// sequential one, whose readers send blocks over a channel, and the index cursor, which fills
// column builders block by block. COLUMNS ties the halves together: load_items takes the table's
// definition and values from it, and columns() the fields to scan. The engine has to be connected
// and the table loaded before the first scan. A scan that does not yield ROWS rows panics, so a
// short read cannot pass for a fast one.
constexpr size_t ROWS = 6'000'000;

template <uint64_t BOUND>
std::string number(Random& random) {
  return std::to_string(random.below(BOUND));
}

template <uint64_t CENTS>
std::string money(Random& random) {
  // Drawn as whole cents and then split, so there are always two decimals: 1205 gives 12.05.
  const uint64_t cents = random.below(CENTS);
  return fmt::format("{}.{:02}", cents / 100, cents % 100);
}

std::string day(Random& random) {
  return fmt::format("{}-{:02}-{:02}", 1992 + random.below(7), 1 + random.below(12), 1 + random.below(28));
}

template <uint64_t LEAST, uint64_t MOST>
std::string letters(Random& random) {
  // Both ends can occur: letters<4, 17> adds 0 to 13 to a length of 4.
  std::string text(LEAST + random.below(MOST - LEAST + 1), ' ');
  for (char& letter : text) letter = static_cast<char>('a' + random.below(26));
  return text;
}

// The order counts: load_items overwrites the first column, and main picks its fields by position.
const struct {
  const char* name;
  const char* host_type;
  ColumnType type;
  std::string (*make)(Random&);
} COLUMNS[] = {
    {"id", "int", INT4, number<1>},
    {"part", "int", INT4, number<200'000>},
    {"supplier", "int", INT4, number<10'000>},
    {"line", "int", INT4, number<7>},
    {"quantity", "decimal(15,2)", DECIMAL, money<5000>},
    {"price", "decimal(15,2)", DECIMAL, money<10'000'000>},
    {"discount", "decimal(15,2)", DECIMAL, money<11>},
    {"tax", "decimal(15,2)", DECIMAL, money<9>},
    {"returned", "char(1)", BINARY, letters<1, 1>},
    {"status", "char(1)", BINARY, letters<1, 1>},
    {"shipped", "date", DATE, day},
    {"promised", "date", DATE, day},
    {"received", "date", DATE, day},
    {"instructions", "char(25)", BINARY, letters<4, 17>},
    {"mode", "char(10)", BINARY, letters<3, 7>},
    {"comment", "varchar(44)", BINARY, letters<10, 43>},
};

// Generates 50,000 sample rows and repeats them 120 times under new ids, so that little of the
// load goes into random values. Row 50,000 has the same values as row 0 except for its id.
void load_items() {
  host::TableDef def{.primary_key = {"id"}};
  for (const auto& column : COLUMNS) def.columns.push_back({column.name, column.host_type});
  auto table = host::define_table("bench", "items", def);

  Random random(1);
  std::vector<host::Row> samples(50'000);
  for (host::Row& row : samples) {
    for (const auto& column : COLUMNS) row.emplace_back(column.make(random));
  }

  constexpr size_t RUNS = 60;
  std::vector runs(RUNS, host::PageRun(table->first_index()));
  host::parallel_for(RUNS, [&](size_t run) {
    host::mem_heap_t heap;
    std::vector<host::Text> texts;
    // Run 1 holds ids 100,000 to 199,999, so the ids ascend within a run and from each run to the
    // next, the order of the primary key.
    for (size_t id = run * ROWS / RUNS; id < (run + 1) * ROWS / RUNS; ++id) {
      const host::Row& sample = samples[id % samples.size()];
      const std::string id_text = std::to_string(id);
      texts.assign(sample.begin(), sample.end());
      texts[0] = id_text;
      heap.empty();
      runs[run].append(host::make_clustered_record(table.get(), texts, 0, true, &heap));
    }
  });
  host::build_indexes(table.get(), runs);
  // Gives the table away, so the indexes have to be built before.
  host::publish_table(std::move(table));
  host::mysqld_server_started = true;
}

/// `count` neighbouring columns.
ReadFields columns(size_t first, size_t count) {
  ReadFields fields;
  for (size_t i = first; i < first + count; ++i) fields.emplace_back(COLUMNS[i].name, COLUMNS[i].type);
  return fields;
}

/// Keeps the readers' statistics out of the report.
class Muted {
 public:
  // saved_ is initialised before this body runs, so it still refers to the real output.
  Muted() {
    // Report lines still in the buffer would otherwise be written to /dev/null.
    std::fflush(stdout);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
  }
  ~Muted() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_ = dup(STDOUT_FILENO);
};

Async<size_t> count_streamed(ReadFields fields, uint64_t readers) {
  const auto cursor =
      must(co_await quillet_sn::open_innodb_seqscan_cursor(Session::new_with_uuid(""), "bench", "items", 0));
  must(cursor->set_output_cols(fields));
  auto [sender, receiver] = async::channel<TaskOutput>(plan::SCAN_CHANNEL_SIZE);
  // Runs beside the loop below, since the channel holds a limited number of items. The cursor
  // stays alive until the join.
  auto reader = async::spawn(cursor->read_stream(readers, std::move(sender)));
  size_t rows = 0;
  while (auto item = co_await receiver.recv()) rows += must(std::move(*item).into_data()).block.num_rows();
  // The channel may also end because the reader failed; its result tells the two apart.
  must(co_await reader.join());
  co_return rows;
}

// Reads in the calling coroutine, with no channel. The builders serve for every block, and the
// length of the first finished column gives the block's rows, so at least one field is needed.
Async<size_t> count_serially(ReadFields fields) {
  const auto cursor = must(co_await quillet_sn::open_innodb_index_cursor(Session::new_with_uuid(""), "bench",
                                                                         "items", "PRIMARY", false, 0));
  must(cursor->set_output_cols(fields));
  MutableColumns builders;
  for (const auto& field : fields) builders.emplace_back(field.second);
  size_t rows = 0;
  while (must(cursor->read_block(builders, 4096)) > 0) rows += finish_columns(builders).front().len();
  co_return rows;
}

/// With 0 readers, through the handler.
bench::Work scan(const ReadFields& fields, uint64_t readers) {
  // Copies the fields, so that the work can be called repeatedly after the argument is gone.
  return [=] {
    const Muted muted;
    const size_t rows =
        async::spawn_and_wait(readers > 0 ? count_streamed(fields, readers) : count_serially(fields));
    if (rows != ROWS) panic("read {} rows", rows);
  };
}

/// The processor time of all of the process's threads so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval time) { return static_cast<double>(time.tv_sec) + 1e-6 * time.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The median processor time of a few calls, over all threads.
double cpu_seconds_of(const bench::Work& work) {
  std::vector<double> samples;
  for (int call = 0; call < 5; ++call) {
    const double before = cpu_seconds();
    work();
    samples.push_back(cpu_seconds() - before);
  }
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

/// How many processors a shared machine lends to `threads` threads that never wait. Below the readers'
/// target, the wall-clock ratio of the readers cannot reach it either.
double busy_processors(size_t threads) {
  // Eight threads that use 3 s of processor time in 0.5 s of wall time were lent 6 processors.
  std::atomic<bool> stop = false;
  const double before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> spinners;
    spinners.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
      spinners.emplace_back([&stop] {
        while (!stop.load(std::memory_order_relaxed)) continue;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Has to come before the closing brace, where the jthreads join, as they spin until they see
    // it. With the join done before the clocks are read, both times cover the same span.
    stop = true;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return (cpu_seconds() - before) / wall.count();
}

}  // namespace

int main() {
  quillet_sn::test::connect_engine_to_host();
  load_items();
  const ReadFields all = columns(0, std::size(COLUMNS));
  // Quantity to shipped, positions 4 to 10 of COLUMNS.
  const ReadFields seven = columns(4, 7);

  bench::report("processors lent to 8 busy threads / 8", busy_processors(8), 8, {}, bench::Unit::Count);
  bench::compare("16 columns: 1 reader / 8 readers", scan(all, 1), scan(all, 8), bench::at_least(5));
  // The work that the readers share out, whatever the machine lends them.
  bench::report("16 columns, processor time: 8 readers / 1 reader", cpu_seconds_of(scan(all, 8)),
                cpu_seconds_of(scan(all, 1)));
  bench::compare("8 readers: one integer column / all 16", scan(columns(1, 1), 8), scan(all, 8),
                 bench::at_most(0.5));
  bench::compare("4 decimals, 2 letters, a date: 1 reader / 8 readers", scan(seven, 1), scan(seven, 8),
                 bench::at_least(5));
  bench::compare("the same columns: the handler cursor / 1 reader", scan(seven, 0), scan(seven, 1));
}
