#pragma once
// The decimal digits of a double rounded to a number of significant digits:
// the common ground of the general and fixed number texts and of the rounding
// routines that work on printed digits.
#include <string>

namespace tessaro::util {

struct FloatDigits {
  bool negative = false;
  std::string digits;  // exactly `significant` digits, first one non-zero (or "0...")
  int exponent = 0;    // value = d.ddd x 10^exponent
};

// Precondition: value is finite. Zero gives digits "000..." and exponent 0.
// Rounding is correct rounding of the binary value (std::to_chars).
FloatDigits RoundedDigits(double value, int significant);

// Rounds a plain decimal held as digits: keeps `keep` digits of `digits`
// (which starts at 10^exponent) and rounds half away from zero on the first
// dropped digit. A carry out of the first digit adds a digit and raises the
// exponent. keep == 0 leaves "" or, when the dropped part is at least a
// half, "1" one place up; keep < 0 leaves "" (the value is zero).
void RoundHalfAway(std::string& digits, int& exponent, int keep);

}  // namespace tessaro::util
