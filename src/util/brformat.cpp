/*
 * Writes numbers, dates and times in the Brazilian text forms without consulting the C locale.
 * FloatText and FixedText take a double's rounded significant digits from RoundedDigits. FixedText
 * then rounds those printed digits once more with RoundHalfAway. Both lay the digits out through
 * PlainDigits, except that FloatText switches to mantissa, "E" and exponent outside the exponent
 * range -5 to 14. The date and time texts join zero-padded fields from Padded, and LocalDateTime
 * splits a moment into local fields for DateTimeText and FormatTimestampIso.
 */
#include "util/brformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "util/float_digits.h"

namespace tessaro::util {

namespace {

// Decimal digits of an integer, at least `width` of them (zero padded).
std::string Padded(std::int64_t v, int width) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  std::string digits(buf, res.ptr);
  // The sign is put in front of the padding, so Padded(-5, 2) gives "-05", not "0-5".
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return v < 0 ? "-" + digits : digits;
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value > 0 ? "INF" : "-INF";
}

// Digits d1d2... starting at 10^exponent written in plain form with the
// integer part, separator and the fraction (as many fraction digits as held,
// or exactly `decimals` when decimals >= 0).
std::string PlainDigits(const std::string& digits, int exponent, char separator,
                        int decimals) {
  std::string integer, fraction;
  const int n = static_cast<int>(digits.size());
  // With exponent >= 0 the first exponent+1 digits are the integer part, filled with zeros when
  // too few: digits "12" at exponent 4 give "12000", and "125" at exponent 1 gives "12" and
  // fraction "5".
  if (exponent >= 0) {
    const int intLen = exponent + 1;
    integer = digits.substr(0, static_cast<std::size_t>(std::min(intLen, n)));
    if (n < intLen) integer.append(static_cast<std::size_t>(intLen - n), '0');
    if (n > intLen) fraction = digits.substr(static_cast<std::size_t>(intLen));
  } else {
    // A negative exponent puts -exponent-1 zeros before the digits: "15" at exponent -3 gives "0"
    // and fraction "0015".
    integer = "0";
    fraction.assign(static_cast<std::size_t>(-exponent - 1), '0');
    fraction += digits;
  }
  // The resize cuts extra digits without rounding, so a caller that needs rounding (FixedText)
  // rounds to exactly this many decimals first.
  if (decimals >= 0) {
    fraction.resize(static_cast<std::size_t>(decimals), '0');
  }
  return fraction.empty() ? integer : integer + separator + fraction;
}

}  // namespace

std::string DecimalText(std::int64_t scaled, int scale, char separator) {
  const bool negative = scaled < 0;
  // Unsigned magnitude: -INT64_MIN does not fit an int64.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(scaled)
               : static_cast<std::uint64_t>(scaled);
  char buf[32];
  std::string digits(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
  std::string text;
  if (scale <= 0) {
    text = digits;
    // A negative scale appends zeros, so (12, -2) gives "1200"; a zero value stays "0".
    if (magnitude != 0) text.append(static_cast<std::size_t>(-scale), '0');
  } else {
    const auto s = static_cast<std::size_t>(scale);
    // Zeros are put in front so at least one integer digit stays: (-5, 3) has digits "5", which
    // become "0005", split as "0" and "005".
    if (digits.size() <= s) digits.insert(0, s + 1 - digits.size(), '0');
    std::string fraction = digits.substr(digits.size() - s);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text = digits.substr(0, digits.size() - s);
    if (!fraction.empty()) text += separator + fraction;
  }
  return negative && magnitude != 0 ? "-" + text : text;
}

std::string FloatText(double value, char separator) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  // Catches -0 as well, so it never prints a sign.
  if (value == 0) return "0";
  FloatDigits d = RoundedDigits(value, 15);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  std::string text;
  if (d.exponent >= -5 && d.exponent <= 14) {
    text = PlainDigits(d.digits, d.exponent, separator, -1);
  } else {
    text = d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += separator + d.digits.substr(1);
    // std::to_string puts no "+" on a positive exponent, hence "1E20"; a negative one keeps its
    // "-".
    text += 'E' + std::to_string(d.exponent);
  }
  return d.negative ? "-" + text : text;
}

std::string FixedText(double value, int decimals, char separator, int significantDigits) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (decimals < 0) decimals = 0;
  // The clamp keeps the precision handed to std::to_chars (significantDigits - 1) from being
  // negative.
  significantDigits = std::clamp(significantDigits, 1, 17);
  FloatDigits d = RoundedDigits(value, significantDigits);
  // Keep the digits down to 10^-decimals; a zero value has only zeros anyway.
  RoundHalfAway(d.digits, d.exponent, d.exponent + 1 + decimals);
  // RoundHalfAway may leave the digits empty (-0.001 with 2 decimals keeps 0 digits and drops a
  // '1'), and an empty string also counts as zero here, so the result is "0,00" without sign.
  const bool zero = d.digits.find_first_not_of('0') == std::string::npos;
  if (zero) return PlainDigits("0", 0, separator, decimals);
  const std::string text = PlainDigits(d.digits, d.exponent, separator, decimals);
  return d.negative ? "-" + text : text;
}

std::string DateText(const Date& d) {
  return Padded(d.day, 2) + "/" + Padded(d.month, 2) + "/" + Padded(d.year, 4);
}

std::string TimeText(const Time& t) {
  return Padded(t.hour, 2) + ":" + Padded(t.minute, 2) + ":" + Padded(t.second, 2);
}

std::string DateTimeText(const DateTime& dt) {
  const Time& t = dt.time;
  // The milliseconds count too: a time of 00:00:00 with any milliseconds still gets the time part.
  const bool midnight = t.hour == 0 && t.minute == 0 && t.second == 0 && t.millisecond == 0;
  return midnight ? DateText(dt.date) : DateText(dt.date) + " " + TimeText(t);
}

DateTime LocalDateTime(TimePoint t) {
  using namespace std::chrono;
  // floor, not truncation, keeps the milliseconds within 0 to 999 even for moments before the
  // epoch.
  const auto secs = floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm local{};
  localtime_r(&tt, &local);
  DateTime dt;
  // std::tm counts years from 1900 and months from 0.
  dt.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  dt.time = {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis)};
  return dt;
}

std::string FormatTimestampIso(TimePoint t) {
  const DateTime dt = LocalDateTime(t);
  return Padded(dt.date.year, 4) + "-" + Padded(dt.date.month, 2) + "-" +
         Padded(dt.date.day, 2) + "T" + Padded(dt.time.hour, 2) + ":" +
         Padded(dt.time.minute, 2) + ":" + Padded(dt.time.second, 2) + "." +
         Padded(dt.time.millisecond, 3) + "Z";
}

}  // namespace tessaro::util
