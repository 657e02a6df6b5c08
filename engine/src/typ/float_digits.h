#pragma once

#include <string>

namespace engine::typ {

/// The shortest numeral that reads back as a finite float: ±d.ddd × 10^exponent.
struct FloatDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;

  explicit FloatDigits(float number);
  explicit FloatDigits(double number);

  /// Without an exponent, and with a digit on either side of the point: `1.0`, `-0.00025`.
  std::string positional() const;
  /// `1e16`, `-2.5e-5`.
  std::string scientific() const;
};

}  // namespace engine::typ
