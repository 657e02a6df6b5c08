#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "engine/src/column/datablock.h"
#include "engine/src/wire/wire.h"

namespace engine {

/// A length of time as peers exchange it, which reaches further than `std::chrono` does.
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;  ///< Below one second.

  static Duration of(std::chrono::nanoseconds elapsed);

  /// Panics if the seconds overflow, and then changes nothing.
  Duration& operator+=(Duration other);
  auto operator<=>(const Duration&) const = default;
};

template <>
struct wire::Codec<Duration> {
  static bool read(Reader& reader, Duration& duration);
  static void write(Writer& writer, const Duration& duration);
};

/// The statistics of one task, summed over its executions. The task's run loop owns it and lends it to the
/// node, so only one coroutine touches it.
struct Instrumentation {
  Duration first_tuple;  ///< From the start of an execution to its first block.
  Duration counter;      ///< From the start of an execution to its end.
  uint64_t ntuples = 0;
  uint64_t nloops = 0;
  std::optional<std::chrono::steady_clock::time_point> start;
  bool first_tuple_pending = true;

  static constexpr auto record =
      wire::record("Instrumentation", field("first_tuple", &Instrumentation::first_tuple),
                   field("counter", &Instrumentation::counter), field("ntuples", &Instrumentation::ntuples),
                   field("nloops", &Instrumentation::nloops));

  void start_execute();
  void trace_send(const DataBlock& block);
  void stop_execute();

  /// Adds the four written fields of `other`. The counts wrap; the durations panic.
  Instrumentation& operator+=(const Instrumentation& other);
};

/// By the `task_id` that the plan gives a task: the body of a Stop reply.
using Instruments = std::map<uint64_t, Instrumentation>;

}  // namespace engine
