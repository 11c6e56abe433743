/*
 * Parses, formats and compares the date and date-time texts of the NF-e. ParseDateTimeTz reuses
 * ParseDate for its first ten characters and the shared Digits helper for every numeric field, and
 * ToTimePoint turns a parsed wall-clock time and its offset into a UTC instant. Dates are checked
 * against month lengths with leap years, and times and offsets against their ranges.
 */
#include "fiscal/nfe_document.h"

#include <chrono>
#include <cstdio>

namespace tessaro::fiscal {

// Compares field by field, offset included, so two values that name the same instant with
// different offsets are unequal.
bool DateTimeTz::operator==(const DateTimeTz& o) const {
  const auto& a = local;
  const auto& b = o.local;
  return a.date.year == b.date.year && a.date.month == b.date.month && a.date.day == b.date.day &&
         a.time.hour == b.time.hour && a.time.minute == b.time.minute &&
         a.time.second == b.time.second && offsetMinutes == o.offsetMinutes;
}

std::string FormatDateTimeTz(const DateTimeTz& v) {
  const auto& d = v.local.date;
  const auto& t = v.local.time;
  int off = v.offsetMinutes;
  // The sign is taken before negating, so hours and minutes print as absolute values: -180 gives
  // "-03:00" and 330 gives "+05:30".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.year, d.month, d.day,
                t.hour, t.minute, t.second, sign, off / 60, off % 60);
  return buf;
}

util::TimePoint ToTimePoint(const DateTimeTz& v) {
  using namespace std::chrono;
  const auto& d = v.local.date;
  const auto& t = v.local.time;
  sys_days day = year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)}, std::chrono::day{static_cast<unsigned>(d.day)}};
  auto local = day + hours{t.hour} + minutes{t.minute} + seconds{t.second};
  // Subtracting the offset turns local time into UTC: 10:00 at -180 becomes 13:00 UTC.
  return time_point_cast<system_clock::duration>(local - minutes{v.offsetMinutes});
}

namespace {
bool Digits(const std::string& s, std::size_t pos, std::size_t n, int& out) {
  // A field running past the end fails here, so short texts are refused instead of read out of
  // range.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
bool ValidDate(const util::Date& d) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  // Gregorian rule: 1900 is not a leap year, 2000 is; February 29 passes only in leap years.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int max = d.month == 2 && !leap ? 28 : days[d.month - 1];
  return d.day <= max;
}
}  // namespace

std::optional<util::Date> ParseDate(const std::string& s) {
  util::Date d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, d.year) ||
      !Digits(s, 5, 2, d.month) || !Digits(s, 8, 2, d.day) || !ValidDate(d))
    return std::nullopt;
  // Checked after parsing, so any trailing text, such as a time part, makes a plain date invalid.
  if (s.size() != 10) return std::nullopt;
  return d;
}

std::string FormatDate(const util::Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<DateTimeTz> ParseDateTimeTz(const std::string& s) {
  // A size of at least 19 covers every index read up to the seconds.
  if (s.size() < 19 || s[10] != 'T') return std::nullopt;
  auto date = ParseDate(s.substr(0, 10));
  if (!date) return std::nullopt;
  DateTimeTz v;
  v.local.date = *date;
  auto& t = v.local.time;
  if (s[13] != ':' || s[16] != ':' || !Digits(s, 11, 2, t.hour) || !Digits(s, 14, 2, t.minute) ||
      !Digits(s, 17, 2, t.second) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  std::size_t i = 19;
  // Fractional seconds are skipped and dropped; a dot with no digits after it is accepted too.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  v.offsetMinutes = 0;
  // No suffix, or a lone "Z", both mean offset zero.
  if (i == s.size()) return v;
  if (s[i] == 'Z' && i + 1 == s.size()) return v;
  int hh = 0, mm = 0;
  // The offset must be exactly six characters ending the text, like "-03:00"; hours above 14 are
  // refused.
  if ((s[i] != '+' && s[i] != '-') || i + 6 != s.size() || s[i + 3] != ':' || !Digits(s, i + 1, 2, hh) ||
      !Digits(s, i + 4, 2, mm) || hh > 14 || mm > 59)
    return std::nullopt;
  v.offsetMinutes = (s[i] == '-' ? -1 : 1) * (hh * 60 + mm);
  return v;
}

}  // namespace tessaro::fiscal
