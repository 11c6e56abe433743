/*
 * Reads "DD/MM/YYYY" or "DD/MM/YYYY hh:nn:ss" after trimming the spaces around it. The length is
 * checked first, then the separators at fixed positions, then each numeric field through Digits,
 * which signals a bad field with -1. That -1 falls outside every range checked later, so a
 * non-digit is refused by the same tests that refuse a day that does not exist. DataValida holds
 * the calendar rules.
 */
#include "util/data_br.h"

namespace tessaro::util {

namespace {

// Exactly `n` decimal digits at text[pos]; -1 otherwise.
int Digits(std::string_view text, std::size_t pos, std::size_t n) {
  // A field too short or with any non-digit gives -1, which then fails the range checks of the
  // caller.
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string_view WithoutBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr std::size_t kDateLength = 10;      // DD/MM/YYYY
constexpr std::size_t kDateTimeLength = 19;  // DD/MM/YYYY hh:nn:ss

}  // namespace

bool DataValida(const Date& d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  // Gregorian leap rule: 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // The month is known to be 1 to 12 here, so the table index is in range; 29/02/2024 passes and
  // 29/02/2023 does not.
  return d.day <= kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

std::optional<DateTime> ParseDataHoraBr(std::string_view text) {
  const std::string_view t = WithoutBlanks(text);
  // Only the exact lengths 10 and 19 pass, so every fixed index read below is within the text.
  if (t.size() != kDateLength && t.size() != kDateTimeLength) return std::nullopt;
  if (t[2] != '/' || t[5] != '/') return std::nullopt;
  DateTime dt;
  // Positions 6, 3 and 0 hold year, month and day; the order of the braces follows Date's fields.
  dt.date = {Digits(t, 6, 4), Digits(t, 3, 2), Digits(t, 0, 2)};
  if (!DataValida(dt.date)) return std::nullopt;
  if (t.size() == kDateLength) return dt;
  if (t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  dt.time = {Digits(t, 11, 2), Digits(t, 14, 2), Digits(t, 17, 2), 0};
  const Time& h = dt.time;
  // A field returned as -1 fails the lower bounds, and 24 or 60 fail the upper ones.
  if (h.hour < 0 || h.hour > 23 || h.minute < 0 || h.minute > 59 || h.second < 0 || h.second > 59)
    return std::nullopt;
  return dt;
}

}  // namespace tessaro::util
