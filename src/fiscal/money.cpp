/*
 * Implements Money's conversions from double and from text, its rounding and its text form, all on
 * the integer count of 1/10000. DivRound is the shared rounding step. Rounded multiplies its
 * result back by the unit, while Text keeps the scaled integer and writes its digits.
 */
#include "fiscal/money.h"

#include <cmath>
#include <cstdlib>

namespace tessaro::fiscal {

namespace {
// Indexed by 4 - decimals to get the raw unit of a precision; for example, kPow10[2] = 100 raw for
// two decimals.
constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10000};

// Divides with rounding half away from zero.
std::int64_t DivRound(std::int64_t v, std::int64_t d) {
  std::int64_t q = v / d, r = v % d;
  // With d = 100, raw 123450 gives q = 1234 and r = 50; since 2 * 50 >= 100, it rounds to 1235.
  // Likewise -123450 rounds to -1235.
  if (2 * std::llabs(r) >= d) q += (v < 0 ? -1 : 1);
  return q;
}
}  // namespace

Money Money::FromDouble(double value) {
  // nearbyint follows the default rounding mode, which is ties to even.
  return FromRaw(static_cast<std::int64_t>(std::nearbyint(value * kScale)));
}

std::optional<Money> Money::Parse(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') { neg = t[0] == '-'; ++i; }
  std::int64_t whole = 0;
  std::size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    // Caps whole at 900000000000009, so whole * kScale stays below the int64 maximum.
    if (whole > 90000000000000LL) return std::nullopt;
    whole = whole * 10 + (t[i] - '0');
  }
  std::int64_t frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
      if (fracDigits < 4) { frac = frac * 10 + (t[i] - '0'); ++fracDigits; }
      else if (fracDigits == 4) { roundUp = t[i] >= '5'; ++fracDigits; }
    }
  }
  // Rejects trailing characters and texts without any digit, such as "-" or ".".
  if (i != t.size() || digits == 0) return std::nullopt;
  for (int k = std::min(fracDigits, 4); k < 4; ++k) frac *= 10;
  std::int64_t raw = whole * kScale + frac + (roundUp ? 1 : 0);
  return FromRaw(neg ? -raw : raw);
}

Money Money::Rounded(int decimals) const {
  if (decimals >= 4) return *this;
  if (decimals < 0) decimals = 0;
  std::int64_t unit = kPow10[4 - decimals];
  return FromRaw(DivRound(raw_, unit) * unit);
}

std::string Money::Text(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  std::int64_t scaled = DivRound(raw_, kPow10[4 - decimals]);
  bool neg = scaled < 0;
  // The negation is done in unsigned arithmetic, so the most negative value does not overflow.
  std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  // Digits written backwards: the decimals first, then at least one integer digit.
  char buf[32];
  int pos = 32, written = 0;
  do {
    if (written == decimals && decimals > 0) buf[--pos] = '.';
    buf[--pos] = static_cast<char>('0' + a % 10);
    a /= 10;
    ++written;
  } while (a > 0 || written <= decimals);
  if (neg) buf[--pos] = '-';
  return std::string(buf + pos, buf + 32);
}

}  // namespace tessaro::fiscal
