// The one reader of the server's date and date-time texts.
#include "util/data_br.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::util {
namespace {

// The fields left at zero make a date-only text expect midnight.
struct DateCase {
  std::string text;
  bool valid;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

class Dates : public ::testing::TestWithParam<DateCase> {};

// Only dd/mm/yyyy is accepted, optionally followed by one blank and hh:mm:ss, with blanks allowed
// only around the whole text. Milliseconds always come back as zero.
TEST_P(Dates, OnlyTheServersFormIsADate) {
  const DateCase& c = GetParam();
  const auto dt = ParseDataHoraBr(c.text);
  ASSERT_EQ(dt.has_value(), c.valid) << '"' << c.text << '"';
  if (!dt) return;
  EXPECT_EQ(dt->date.year, c.y) << c.text;
  EXPECT_EQ(dt->date.month, c.mo) << c.text;
  EXPECT_EQ(dt->date.day, c.d) << c.text;
  EXPECT_EQ(dt->time.hour, c.h) << c.text;
  EXPECT_EQ(dt->time.minute, c.mi) << c.text;
  EXPECT_EQ(dt->time.second, c.s) << c.text;
  EXPECT_EQ(dt->time.millisecond, 0) << c.text;
}

// 2000 is a leap year and 2024 too; year 1 is the earliest accepted.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Dates,
    ::testing::Values(DateCase{"01/02/2024", true, 2024, 2, 1},
                      DateCase{"01/02/2024 10:20:30", true, 2024, 2, 1, 10, 20, 30},
                      DateCase{"15/03/2025 00:00:00", true, 2025, 3, 15},
                      // Blanks around: the watermark readers add one after the text.
                      DateCase{"01/02/2024 10:20:30 ", true, 2024, 2, 1, 10, 20, 30},
                      DateCase{"  01/02/2024  ", true, 2024, 2, 1},
                      DateCase{"29/02/2024", true, 2024, 2, 29},
                      DateCase{"29/02/2000", true, 2000, 2, 29},
                      DateCase{"31/12/1999 23:59:59", true, 1999, 12, 31, 23, 59, 59},
                      DateCase{"01/01/0001", true, 1, 1, 1}));

// 1900 is refused as a leap year (it is divisible by 100 but not by 400), and year 0 is refused.
// Hour 24, minute 60 and second 60 are all out of range.
INSTANTIATE_TEST_SUITE_P(
    NotADate, Dates,
    ::testing::Values(DateCase{"29/02/2023", false}, DateCase{"29/02/1900", false},
                      DateCase{"31/04/2024", false}, DateCase{"32/01/2024", false},
                      DateCase{"00/01/2024", false}, DateCase{"01/00/2024", false},
                      DateCase{"01/13/2024", false}, DateCase{"01/01/0000", false},
                      DateCase{"01/01/2024 24:00:00", false},
                      DateCase{"01/01/2024 23:60:00", false},
                      DateCase{"01/01/2024 23:59:60", false}));

// Other shapes: one-digit parts, two-digit years, ISO order, time without
// seconds or with milliseconds, other separators, more than one blank
// between date and time, tabs, anything after.
INSTANTIATE_TEST_SUITE_P(
    OtherShapes, Dates,
    ::testing::Values(DateCase{"", false}, DateCase{" ", false}, DateCase{"1/2/2024", false},
                      DateCase{"01/2/2024", false}, DateCase{"01/02/24", false},
                      DateCase{"01/02/02024", false}, DateCase{"2024-02-01", false},
                      DateCase{"2024/02/01", false}, DateCase{"01-02-2024", false},
                      DateCase{"01.02.2024", false}, DateCase{"01/02/2024 8:05:09", false},
                      DateCase{"01/02/2024 10:20", false}, DateCase{"01/02/2024 10", false},
                      DateCase{"01/02/2024 10:20:30.123", false},
                      DateCase{"01/02/2024 10.20.30", false},
                      DateCase{"01/02/2024  10:20:30", false},
                      DateCase{"01/02/2024T10:20:30", false},
                      DateCase{"\t01/02/2024", false},
                      DateCase{"01/02/2024 x", false}, DateCase{"01/02/2024 10:20:30 x", false},
                      DateCase{"+1/02/2024", false}, DateCase{"01/-2/2024", false},
                      DateCase{"a1/02/2024", false}));

// 2023 is not a leap year, so the table holds each month's last day. The day after it must be
// refused, and years stop at 9999.
TEST(DataValida, KnowsTheLengthOfEveryMonth) {
  const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_TRUE(DataValida({2023, m, days[m - 1]})) << m;
    EXPECT_FALSE(DataValida({2023, m, days[m - 1] + 1})) << m;
  }
  EXPECT_TRUE(DataValida({2024, 2, 29}));
  EXPECT_TRUE(DataValida({9999, 12, 31}));
  EXPECT_FALSE(DataValida({10000, 1, 1}));
}

}  // namespace
}  // namespace tessaro::util
