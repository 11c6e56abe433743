#pragma once
// Fixed Brazilian text forms of numbers, dates and times (decimal comma, day
// before month). They never consult the C locale.
#include <cstdint>
#include <string>

#include "util/clock.h"

namespace tessaro::util {

struct Date {
  int year = 0, month = 0, day = 0;
};
struct Time {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
struct DateTime {
  Date date;
  Time time;
};

// An exact decimal held as an integer scaled by 10^scale (NUMERIC/DECIMAL).
// Written without thousands separator, trailing fractional zeros dropped:
// (1250, 2, ',') -> "12,5"; (1200, 2, ',') -> "12"; (-5, 3, ',') -> "-0,005".
std::string DecimalText(std::int64_t scaled, int scale, char separator = ',');

// A floating value in the general form with at most 15 significant digits
// (shortest text that rounds back at that precision): 0.1 -> "0,1",
// 1e20 -> "1E20", 2.5 -> "2,5".
// The plain form is used while the decimal exponent is between -5 and 14
// (0.00001 -> "0,00001", 123456789012345 stays plain); otherwise the mantissa
// and "E" with the signed exponent: 1e-6 -> "1E-6", 1.5e-10 -> "1,5E-10".
// Not-a-number and infinities give "NAN", "INF" and "-INF"; -0 gives "0".
std::string FloatText(double value, char separator = ',');

// A floating value with exactly `decimals` decimals and no thousands
// separator, the way the ERP's number format prints money: the value is first
// written with `significantDigits` significant digits and then rounded half
// away from zero on those digits, so binary noise does not decide a half:
// (2.675, 2) -> "2,68"; (0.125, 2) -> "0,13"; (-1.235, 2) -> "-1,24".
// A value that rounds to zero is written without sign ("0,00").
// Not-a-number and infinities give "NAN", "INF" and "-INF".
std::string FixedText(double value, int decimals, char separator = ',',
                      int significantDigits = 15);

// "DD/MM/YYYY"
std::string DateText(const Date& d);
// "hh:nn:ss"
std::string TimeText(const Time& t);
// "DD/MM/YYYY hh:nn:ss", or only "DD/MM/YYYY" when the time is exactly midnight
// (the usual date-time text form of the ERP's clients).
std::string DateTimeText(const DateTime& dt);

// The local wall-clock date and time of a moment (millisecond precision).
DateTime LocalDateTime(TimePoint t);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the local wall-clock time of a moment: the
// "StartsAt"/"EndsAt" stamps of the answers. The trailing "Z" is part of the
// clients' expected form even though the time is local, not UTC.
std::string FormatTimestampIso(TimePoint t);

}  // namespace tessaro::util
