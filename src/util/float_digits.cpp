/*
 * Gives the significant digits and decimal exponent of a double by printing it in scientific form
 * with std::to_chars and splitting that text. RoundHalfAway then rounds such a digit string on its
 * printed digits. It moves the exponent when a carry adds a digit in front.
 */
#include "util/float_digits.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tessaro::util {

FloatDigits RoundedDigits(double value, int significant) {
  FloatDigits r;
  r.negative = std::signbit(value);
  // "d.ddde+XX": std::to_chars never looks at the C locale.
  char buf[64];
  // A precision of significant-1 digits after the point gives `significant` digits in all; the
  // sign is dropped here and kept in `negative` from signbit, so -0 is negative.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                 std::chars_format::scientific, significant - 1);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  for (const char c : text.substr(0, e)) {
    if (c != '.') r.digits += c;
  }
  // For 125 at 3 digits the text is "1.25e+02": digits "125", and the exponent is read after its
  // sign character, giving 2.
  const std::string_view exp = text.substr(e + 1);  // "+XX" / "-XX"
  int magnitude = 0;
  std::from_chars(exp.data() + 1, exp.data() + exp.size(), magnitude);
  r.exponent = exp[0] == '-' ? -magnitude : magnitude;
  return r;
}

void RoundHalfAway(std::string& digits, int& exponent, int keep) {
  if (keep >= static_cast<int>(digits.size())) return;
  if (keep < 0) {
    digits.clear();
    return;
  }
  // Only the first dropped digit decides, as the digits are already rounded to a fixed precision.
  const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
  digits.resize(static_cast<std::size_t>(keep));
  if (!up) return;
  int i = keep - 1;
  // A carry through nines: "995" with keep 2 drops '5', rounds up, turns "99" into "00", then a
  // '1' goes in front giving "100" with the exponent raised by one.
  while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
    digits[static_cast<std::size_t>(i)] = '0';
    --i;
  }
  if (i >= 0) {
    ++digits[static_cast<std::size_t>(i)];
  } else {
    digits.insert(digits.begin(), '1');
    ++exponent;
  }
}

}  // namespace tessaro::util
