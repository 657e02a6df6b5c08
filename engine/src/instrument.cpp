/*
 * Measures how long a task's executions take and how many rows they send, and converts the
 * durations to and from their wire form. Each execution calls `start_execute`, then `trace_send`
 * for each block, then `stop_execute`. The elapsed times are taken from the `start` that the first
 * call sets, and `time_since` panics if there has been none.
 */
#include "engine/src/instrument.h"

namespace engine {
namespace {

constexpr uint32_t NANOS_PER_SECOND = 1'000'000'000;

/// A duration whose nanoseconds may still exceed a second.
struct RawDuration {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static constexpr auto record = wire::record("Duration", field<wire::U64>("secs", &RawDuration::secs),
                                              field("nanos", &RawDuration::nanos));

  std::optional<Duration> carried() const {
    // Moves whole seconds out of the nanoseconds: 1 s and 2'500'000'000 ns become 3 s and
    // 500'000'000 ns. Only the seconds can overflow, which gives nullopt.
    Duration duration{.nanos = nanos % NANOS_PER_SECOND};
    if (__builtin_add_overflow(secs, nanos / NANOS_PER_SECOND, &duration.secs)) return std::nullopt;
    return duration;
  }
};

Duration time_since(const std::optional<std::chrono::steady_clock::time_point>& start) {
  if (!start) panic("instrumentation used outside an execution");
  return Duration::of(std::chrono::steady_clock::now() - *start);
}

}  // namespace

Duration Duration::of(std::chrono::nanoseconds elapsed) {
  const auto total = static_cast<uint64_t>(elapsed.count());
  return {total / NANOS_PER_SECOND, static_cast<uint32_t>(total % NANOS_PER_SECOND)};
}

Duration& Duration::operator+=(Duration other) {
  // Both operands hold less than a second of nanoseconds, so this sum stays below 2'000'000'000
  // and fits 32 bits.
  RawDuration raw{.nanos = nanos + other.nanos};
  const auto sum = __builtin_add_overflow(secs, other.secs, &raw.secs) ? std::nullopt : raw.carried();
  if (!sum) panic("overflow when adding durations");
  return *this = *sum;
}

bool wire::Codec<Duration>::read(Reader& reader, Duration& duration) {
  RawDuration raw;
  if (!Auto::read(reader, raw)) return false;
  // A peer may send a second or more of nanoseconds. `duration` is assigned only after the carry
  // has succeeded.
  const auto carried = raw.carried();
  if (!carried) return reader.fail("overflow deserializing Duration");
  duration = *carried;
  return true;
}

void wire::Codec<Duration>::write(Writer& writer, const Duration& duration) {
  Auto::write(writer, RawDuration{duration.secs, duration.nanos});
}

void Instrumentation::start_execute() {
  start = std::chrono::steady_clock::now();
  first_tuple_pending = true;
  ++nloops;
}

void Instrumentation::trace_send(const DataBlock& block) {
  // The exchange lets only the first block of an execution add its delay. An execution that sends
  // no block adds nothing to `first_tuple`.
  if (std::exchange(first_tuple_pending, false)) first_tuple += time_since(start);
  ntuples += block.num_rows();
}

void Instrumentation::stop_execute() { counter += time_since(start); }

Instrumentation& Instrumentation::operator+=(const Instrumentation& other) {
  first_tuple += other.first_tuple;
  counter += other.counter;
  ntuples += other.ntuples;
  nloops += other.nloops;
  return *this;
}

}  // namespace engine
