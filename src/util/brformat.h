#pragma once
// Fixed Brazilian text forms of numbers, dates and times (decimal comma, day
// before month). They never consult the C locale.
#include <cstdint>
#include <string>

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
std::string FloatText(double value, char separator = ',');

// "DD/MM/YYYY"
std::string DateText(const Date& d);
// "hh:nn:ss"
std::string TimeText(const Time& t);
// "DD/MM/YYYY hh:nn:ss", or only "DD/MM/YYYY" when the time is exactly midnight
// (the usual date-time text form of the ERP's clients).
std::string DateTimeText(const DateTime& dt);

}  // namespace tessaro::util
