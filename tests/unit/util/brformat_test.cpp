/*
 * These tests check Brazilian-style text output: floats in a 15-significant-digit general form
 * with a comma separator, fixed decimals rounded half away from zero, scaled integers, day-first
 * dates, and ISO timestamps. Each separator defaults to a comma and can be replaced through an
 * extra argument. The TimeZone guard changes the process TZ variable for one block and puts it
 * back on leaving, so the timestamp checks do not depend on the machine's zone. That guard must
 * wrap each LocalDateTime or FormatTimestampIso call whose result depends on the zone.
 */
#include "util/brformat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace tessaro::util {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

TEST(FloatText, GeneralFormWithFifteenDigits) {
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0,1"},
      {2.5, "2,5"},
      {-2.5, "-2,5"},
      {12.5, "12,5"},
      {100, "100"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {0.1 + 0.2, "0,3"},               // 0.30000000000000004 at 15 digits
      {1.005, "1,005"},                 // held as 1.00499999999999989...
      {123456789012345, "123456789012345"},
      {99999999999999.9, "99999999999999,9"},
      {999999999999999.9, "1E15"},      // rounds up into the exponent form
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {-1.2345e20, "-1,2345E20"},
      {0.0001, "0,0001"},
      {0.00001, "0,00001"},
      {0.000015, "0,000015"},
      {0.0000099, "9,9E-6"},
      {1e-7, "1E-7"},
      {1.5e-10, "1,5E-10"},
      {1.7976931348623157e308, "1,79769313486232E308"},
      {5e-324, "4,94065645841247E-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatText(c.value), c.text) << c.value;
  }
}

TEST(FloatText, SeparatorAndNonFinite) {
  EXPECT_EQ(FloatText(12.5, '.'), "12.5");
  EXPECT_EQ(FloatText(1.5e-10, '.'), "1.5E-10");
  // Non-finite values print as upper-case words, with a sign only for negative infinity.
  EXPECT_EQ(FloatText(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatText(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatText(-std::numeric_limits<double>::infinity()), "-INF");
}

// Rounding works on the decimal digits as printed, not on the stored binary. So 2.675 (held just
// below) gives 2,68. Anything that rounds to zero loses its sign, so -0.004 gives 0,00.
TEST(FixedText, RoundsHalfAwayOnPrintedDigits) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {12.5, 2, "12,50"},
      {1234.5, 3, "1234,500"},       // no thousands separator
      {2.675, 2, "2,68"},            // printf would give 2.67
      {0.125, 2, "0,13"},            // printf would give 0.12 (ties to even)
      {1.005, 2, "1,01"},
      {-1.235, 2, "-1,24"},
      {-0.005, 2, "-0,01"},
      {-0.004, 2, "0,00"},           // rounds to zero: no sign
      {9.995, 2, "10,00"},           // carry into a new digit
      {0.006, 2, "0,01"},
      {0.004, 2, "0,00"},
      {0, 2, "0,00"},
      {7, 0, "7"},
      {7.5, 0, "8"},
      {1e20, 2, "100000000000000000000,00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedText(c.value, c.decimals), c.text) << c.value;
  }
  EXPECT_EQ(FixedText(2.675, 2, '.'), "2.68");
}

// The fourth argument limits the significant digits taken before decimal rounding. At 9 digits,
// .905 is already cut to .9; at 15 digits, .905 survives and rounds to .91.
TEST(FixedText, FewerSignificantDigitsRoundEarlier) {
  // 12345678.905 at nine digits is 12345678.9, which stays .90.
  EXPECT_EQ(FixedText(12345678.905, 2, '.', 9), "12345678.90");
  EXPECT_EQ(FixedText(12345678.905, 2, '.', 15), "12345678.91");
}

// The text is `scaled` / 10^scale with trailing fractional zeros dropped, so 1200 at scale 2 gives
// 12. A negative scale multiplies instead: 12 at -2 gives 1200. The int64 minimum prints without
// overflowing.
TEST(DecimalText, ScaledIntegers) {
  struct Case {
    std::int64_t scaled;
    int scale;
    const char* text;
  } cases[] = {
      {1250, 2, "12,5"},
      {1200, 2, "12"},
      {-5, 3, "-0,005"},
      {-50, 2, "-0,5"},
      {0, 2, "0"},
      {7, 0, "7"},
      {12, -2, "1200"},
      {std::numeric_limits<std::int64_t>::min(), 4, "-922337203685477,5808"},
      {std::numeric_limits<std::int64_t>::max(), 18, "9,223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalText(c.scaled, c.scale), c.text) << c.scaled;
  }
  EXPECT_EQ(DecimalText(1250, 2, '.'), "12.5");
}

// A date-time exactly at midnight, down to the millisecond, prints only its date. One millisecond
// later, the time is printed as well.
TEST(DateTexts, DayBeforeMonthAndMidnightRule) {
  EXPECT_EQ(DateText({2025, 3, 7}), "07/03/2025");
  EXPECT_EQ(TimeText({9, 5, 3, 0}), "09:05:03");
  EXPECT_EQ(DateTimeText({{2025, 3, 7}, {9, 5, 3, 0}}), "07/03/2025 09:05:03");
  EXPECT_EQ(DateTimeText({{2025, 3, 7}, {0, 0, 0, 0}}), "07/03/2025");
  EXPECT_EQ(DateTimeText({{2025, 3, 7}, {0, 0, 0, 1}}), "07/03/2025 00:00:00");
}

// Sets the process time zone for one test and restores it afterwards.
class TimeZone {
 public:
  // Saves any existing TZ, sets the new one, and calls tzset so the C library rereads the zone.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts the saved TZ back, or unsets it if none existed before.
  ~TimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(FormatTimestampIso, LocalWallClockWithMilliseconds) {
  using namespace std::chrono;
  // 2026-03-14 12:26:53.589 UTC
  const TimePoint t = sys_days{year{2026} / 3 / 14} + hours{12} + minutes{26} + seconds{53} +
                      milliseconds{589};
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(FormatTimestampIso(t), "2026-03-14T12:26:53.589Z");
  }
  {
    // In the POSIX form "<-03>3", the zone is named -03 and lies three hours west of UTC. The
    // printed text still ends in Z even though it is local time.
    TimeZone brasilia("<-03>3");  // local time three hours behind, still ending in Z
    EXPECT_EQ(FormatTimestampIso(t), "2026-03-14T09:26:53.589Z");
    const DateTime local = LocalDateTime(t);
    EXPECT_EQ(local.date.day, 14);
    EXPECT_EQ(local.time.hour, 9);
    EXPECT_EQ(local.time.millisecond, 589);
  }
  {
    TimeZone utc("UTC0");
    // Before 1970 the milliseconds still count forward within the second.
    const TimePoint old = sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} +
                          seconds{59} + milliseconds{250};
    // Before the epoch the milliseconds stay 250 within the second, not 750, so the split into
    // seconds floors rather than truncates.
    EXPECT_EQ(FormatTimestampIso(old), "1969-12-31T23:59:59.250Z");
  }
}

}  // namespace
}  // namespace tessaro::util
