/*
 * Times pieces of work and prints the ratio of two figures. A `Sampler` fixes at construction how
 * many calls make one sample, then collects samples and gives their median, so `sample` must have
 * run before `median`. `compare` drives two samplers side by side and passes their medians to
 * `report`, which formats them and judges the target; `seconds` does the same for one piece of
 * work without printing.
 */
#include "bench/ratio.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace {

/// Collects timings of one piece of work. Its first call warms the caches and sizes the samples.
class Sampler {
 public:
  // Keeps only a reference to `work`, which must outlive the sampler.
  explicit Sampler(const Work& work) : work_(work), first_(seconds_once(work)) {
    constexpr double SAMPLE_SECONDS = 0.005;
    // Short work is timed a second time, now warm. Work of 5 ms or more is not repeated just for
    // this.
    const double warm = first_ < SAMPLE_SECONDS ? seconds_once(work) : first_;
    // Work of 2 us gets 2500 calls a sample, and work slower than 5 ms gets one. The floor of 1e-8
    // avoids a division by zero and keeps the quotient within an int.
    calls_ = std::clamp(static_cast<int>(SAMPLE_SECONDS / std::max(warm, 1e-8)), 1, 100'000);
  }

  // Slow work gets fewer samples. The counts are odd, so the median is a real sample: of 21, the
  // one at index 10.
  int samples_wanted() const { return first_ > 1 ? 3 : first_ > 0.05 ? 5 : 21; }

  void sample() {
    const double total = seconds_once([this] {
      for (int call = 0; call < calls_; ++call) work_();
    });
    samples_.push_back(total / calls_);
  }

  double median() {
    std::sort(samples_.begin(), samples_.end());
    return samples_[samples_.size() / 2];
  }

 private:
  const Work& work_;
  double first_;
  int calls_;
  std::vector<double> samples_;
};

// Units are tried from the largest down, so 0.00025 prints as 250.00 us.
std::string figure(double value, Unit unit) {
  if (unit == Unit::Count) return fmt::format("{:.6g}", value);
  if (unit == Unit::Bytes) return fmt::format("{:.1f} MiB", value / (1 << 20));
  if (value >= 1) return fmt::format("{:.2f} s", value);
  if (value >= 1e-3) return fmt::format("{:.2f} ms", value * 1e3);
  if (value >= 1e-6) return fmt::format("{:.2f} us", value * 1e6);
  return fmt::format("{:.1f} ns", value * 1e9);
}

std::string verdict(double ratio, Target target) {
  if (target.kind == Target::Kind::None) return "";
  const bool upper = target.kind == Target::Kind::AtMost;
  const bool met = upper ? ratio <= target.ratio : ratio >= target.ratio;
  return fmt::format("  {} {}: {}", upper ? "at most" : "at least", target.ratio, met ? "met" : "MISSED");
}

}  // namespace

double seconds_once(const Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double seconds(const Work& work) {
  Sampler sampler(work);
  for (int left = sampler.samples_wanted(); left > 0; --left) sampler.sample();
  return sampler.median();
}

void report(std::string_view what, double numerator, double denominator, Target target, Unit unit) {
  const double ratio = numerator / denominator;
  fmt::print("{:<62} {:>10} / {:<10} = {:6.2f}{}\n", what, figure(numerator, unit), figure(denominator, unit),
             ratio, verdict(ratio, target));
  // Shows each line at once, even when the output goes to a pipe.
  std::fflush(stdout);
}

void compare(std::string_view what, const Work& numerator, const Work& denominator, Target target) {
  Sampler above(numerator);
  Sampler below(denominator);
  // Both get the smaller count, so a slow side limits the pairs: 2 s against 1 ms gives three.
  for (int left = std::min(above.samples_wanted(), below.samples_wanted()); left > 0; --left) {
    above.sample();
    below.sample();
  }
  report(what, above.median(), below.median(), target);
}

}  // namespace bench
