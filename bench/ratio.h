#pragma once

#include <functional>
#include <string_view>

/// Speed is stated as a ratio between two things measured in one run, so that a figure means the same on any
/// machine. A benchmark is a program `bench/<topic>_bench.cpp` whose `main` prints one line a comparison:
///
///     bench::compare("filter 4096 INT8 / plain loop", ours, plain_loop, bench::at_most(1.5));
///
/// A missed target is printed as such and is not a failure.
namespace bench {

struct Target {
  enum class Kind { None, AtMost, AtLeast };
  Kind kind = Kind::None;
  double ratio = 0;
};
constexpr Target at_most(double ratio) { return {Target::Kind::AtMost, ratio}; }
constexpr Target at_least(double ratio) { return {Target::Kind::AtLeast, ratio}; }

enum class Unit { Seconds, Bytes, Count };

using Work = std::function<void()>;

/// The time that one call takes.
double seconds_once(const Work& work);

/// The median time of a call. Short work is repeated until a sample is long enough for the clock.
double seconds(const Work& work);

/// Prints both figures, `numerator / denominator`, and whether that ratio meets the target.
void report(std::string_view what, double numerator, double denominator, Target target = {},
            Unit unit = Unit::Seconds);

/// Times both in turns, so that a drift of the machine hits them alike, and reports their medians.
void compare(std::string_view what, const Work& numerator, const Work& denominator, Target target = {});

/// Makes the optimiser compute `value` and whatever it points to.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace bench
