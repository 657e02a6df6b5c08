/*
 * Splits a finite float into sign, digits and decimal exponent by parsing the output of
 * `std::to_chars`, then lays these parts out with or without an exponent.
 */
#include "engine/src/typ/float_digits.h"

#include <charconv>
#include <iterator>

namespace engine::typ {
namespace {

// The scientific form, because the fixed one spells out a large float's exact value.
template <class Float>
void read_shortest(Float number, FloatDigits& out) {
  char text[32];
  const char* end = std::to_chars(text, std::end(text), number, std::chars_format::scientific).ptr;
  out.negative = text[0] == '-';
  const char* at = text;
  for (; *at != 'e'; ++at)
    if (*at != '-' && *at != '.') out.digits += *at;
  // `std::from_chars` accepts a minus but no plus, so the plus is skipped.
  std::from_chars(at[1] == '+' ? at + 2 : at + 1, end, out.exponent);
}

}  // namespace

FloatDigits::FloatDigits(float number) { read_shortest(number, *this); }
FloatDigits::FloatDigits(double number) { read_shortest(number, *this); }

std::string FloatDigits::positional() const {
  std::string text = digits;
  // 2.5e-4 has digits 25, which become 000025 and then 0.00025.
  if (exponent < 0) text.insert(0, -exponent, '0');
  const size_t point = exponent < 0 ? 1 : exponent + 1;
  // Fills the places up to the point and one behind it: 1e2 becomes 1000, then 100.0.
  if (text.size() <= point) text.resize(point + 1, '0');
  text.insert(point, 1, '.');
  return negative ? '-' + text : text;
}

std::string FloatDigits::scientific() const {
  std::string text = digits;
  if (text.size() > 1) text.insert(1, 1, '.');
  text += 'e' + std::to_string(exponent);
  return negative ? '-' + text : text;
}

}  // namespace engine::typ
