// Decimal arithmetic over 4096 stored prices, as the column kernels see them.

#include <fmt/core.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/allocations.h"
#include "bench/ratio.h"
#include "engine/src/typ/decimal/short_decimal.h"

namespace {

using engine::Decimal;
using engine::Scope;
using engine::ShortDecimal;
using engine::WideDecimal;

constexpr size_t ROWS = 4096;

/// Random numbers of two decimal places, stored one after another and as plain hundredths.
struct Numbers {
  // Row `r` occupies the bytes from `offsets[r]` up to `offsets[r + 1]`. The leading 0 gives the
  // first row its start, so there is one offset more than there are rows.
  std::string bytes;
  std::vector<uint32_t> offsets{0};
  std::vector<int64_t> hundredths;

  Numbers(int64_t limit, unsigned seed) {
    std::mt19937_64 random(seed);
    for (size_t row = 0; row < ROWS; ++row) {
      hundredths.push_back(static_cast<int64_t>(random() % limit));
      char out[ShortDecimal::MAX_ENCODED_SIZE];
      // The coefficient is scaled to ten-thousandths: 123.45 is 12,345 hundredths and goes in as
      // 1,234,500 with exponent -1.
      bytes.append(out, ShortDecimal{hundredths.back() * 100, -1}.encode(out));
      offsets.push_back(bytes.size());
    }
  }

  std::string_view operator[](size_t row) const {
    return {&bytes[offsets[row]], offsets[row + 1] - offsets[row]};
  }
};

// Two columns of operands and the loops that are timed over them. The loops share `out` and
// overwrite it from the start, so a run leaves nothing that the next one needs. The buffer is
// allocated here, once, which keeps it out of the allocation count.
struct Operands {
  Numbers left, right;
  std::string out = std::string(ROWS * 64, '\0');
  Scope scope;

  template <auto OPERATION>
  void by_short_decimal() {
    char* at = out.data();
    for (size_t row = 0; row < ROWS; ++row) {
      const auto a = ShortDecimal::decode(left[row]), b = ShortDecimal::decode(right[row]);
      // A row that does not decode, or whose operation gives no result, writes nothing and leaves
      // `at` where it was, so the results stay packed.
      if (const auto result = a && b ? OPERATION(*a, *b) : std::nullopt) at += result->encode(at);
    }
    bench::keep(at);
  }

  template <auto OPERATION>
  void by_decimal() {
    char* at = out.data();
    for (size_t row = 0; row < ROWS; ++row) {
      const auto result = OPERATION(Decimal::from_stored(left[row]), Decimal::from_stored(right[row]), scope);
      // The bytes are copied out before the scope is reset, as a result may lie in the scope's
      // memory. Resetting for each row keeps that memory from growing with the number of rows.
      at += result->encoded().copy(at, result->encoded().size());
      scope.reset();
    }
    bench::keep(at);
  }

  void compare() const {
    size_t below = 0;
    for (size_t row = 0; row < ROWS; ++row)
      below += Decimal::from_stored(left[row]) < Decimal::from_stored(right[row]);
    bench::keep(below);
  }

  void sum() const {
    WideDecimal total;
    // Adds up the left operands alone, and gives up at the first one that cannot be decoded or
    // added.
    for (size_t row = 0; row < ROWS; ++row)
      if (const auto term = ShortDecimal::decode(left[row]); !term || !total.accumulate(*term)) return;
    bench::keep(total);
  }

  /// The floor: fixed-width integers of a known scale, with an overflow check.
  void by_integers() {
    for (size_t row = 0; row < ROWS; ++row) {
      int64_t product = 0;
      // With operands below 10,000,000 a product stays under 10^14, far inside an `int64_t`, so
      // the check costs its time but never ends the loop early.
      if (__builtin_mul_overflow(left.hundredths[row], right.hundredths[row], &product)) return;
      std::memcpy(&out[row * sizeof product], &product, sizeof product);
    }
    bench::keep(out);
  }
};

}  // namespace

int main() {
  Operands money{{10'000'000, 1}, {10'000'000, 2}};
  const std::pair<std::string_view, bench::Work> loops[] = {
      {"short decimal add", [&] { money.by_short_decimal<ShortDecimal::add>(); }},
      {"short decimal multiply", [&] { money.by_short_decimal<ShortDecimal::mul>(); }},
      {"short decimal sum", [&] { money.sum(); }},
      {"decimal compare", [&] { money.compare(); }},
      {"decimal add", [&] { money.by_decimal<Decimal::add>(); }},
      {"decimal multiply", [&] { money.by_decimal<Decimal::mul>(); }},
      {"decimal divide", [&] { money.by_decimal<Decimal::div>(); }},
  };

  // Read after the operands and the closures exist, so that their own allocations are left out.
  // Each loop then runs once, giving 7 * 4096 = 28,672 values, and a single allocation exceeds the
  // limit of 0.
  const size_t before = bench::heap_allocations();
  for (const auto& [what, loop] : loops) loop();
  bench::report("decimal heap allocations / values", bench::heap_allocations() - before,
                std::size(loops) * ROWS, bench::at_most(0), bench::Unit::Count);

  for (const auto& [what, loop] : loops)
    bench::compare(fmt::format("{}, 4096 rows / checked INT8 loop", what), loop,
                   [&] { money.by_integers(); });
}
