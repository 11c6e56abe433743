// The strict number and date readings behind the query-string readers.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "web/params.h"

namespace tessaro::web {
namespace {

struct IntegerCase {
  std::string text;
  std::optional<std::int64_t> value;
};

class Integers : public ::testing::TestWithParam<IntegerCase> {};

// ParseInteger must accept the whole text as one optional sign followed by decimal digits, with
// leading zeros allowed ("007" gives 7). Blanks, hex prefixes, fractions, exponents and doubled
// signs are all refused. Values outside the int64 range are refused rather than wrapped.
TEST_P(Integers, OnlyASignAndDigitsAreAnInteger) {
  EXPECT_EQ(ParseInteger(GetParam().text), GetParam().value) << GetParam().text;
}

// The cases straddle both int64 limits. For example, "9223372036854775807" is exactly the maximum,
// while the same text plus one is refused, and "-9223372036854775809" is refused just as
// "-9223372036854775808" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, Integers,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"-42", -42},
                      IntegerCase{"+42", 42}, IntegerCase{"007", 7},
                      IntegerCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntegerCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntegerCase{"9223372036854775808", std::nullopt},
                      IntegerCase{"-9223372036854775809", std::nullopt},
                      IntegerCase{"99999999999999999999", std::nullopt},
                      IntegerCase{"", std::nullopt}, IntegerCase{"-", std::nullopt},
                      IntegerCase{" 5", std::nullopt}, IntegerCase{"5 ", std::nullopt},
                      IntegerCase{"$1F", std::nullopt}, IntegerCase{"0x1F", std::nullopt},
                      IntegerCase{"1.0", std::nullopt}, IntegerCase{"1e3", std::nullopt},
                      IntegerCase{"--1", std::nullopt}, IntegerCase{"1 or 1=1", std::nullopt}));

// The three-argument form takes inclusive bounds, here the int32 range. The limit 2147483647
// itself passes, and one step past either end gives nullopt.
TEST(Integers, RangeIsChecked) {
  EXPECT_EQ(ParseInteger("2147483647", -2147483648LL, 2147483647LL), 2147483647);
  EXPECT_EQ(ParseInteger("2147483648", -2147483648LL, 2147483647LL), std::nullopt);
  EXPECT_EQ(ParseInteger("-2147483649", -2147483648LL, 2147483647LL), std::nullopt);
}

// The expected fields are compared only when valid is true. Time parts left out default to 0,
// matching a date given without a time.
struct DateCase {
  std::string text;
  bool valid;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

class Dates : public ::testing::TestWithParam<DateCase> {};

// The ASSERT stops the test as soon as presence differs from the expectation, so the fields below
// are read only from a present value.
TEST_P(Dates, ServerFormDatesAreRead) {
  const DateCase& c = GetParam();
  const auto dt = ParseDataHora(c.text);
  ASSERT_EQ(dt.has_value(), c.valid) << c.text;
  if (!dt) return;
  EXPECT_EQ(dt->date.year, c.y) << c.text;
  EXPECT_EQ(dt->date.month, c.mo) << c.text;
  EXPECT_EQ(dt->date.day, c.d) << c.text;
  EXPECT_EQ(dt->time.hour, c.h) << c.text;
  EXPECT_EQ(dt->time.minute, c.mi) << c.text;
  EXPECT_EQ(dt->time.second, c.s) << c.text;
}

// The date is day/month with a four-digit year, and day, month and hour may be one digit. The time
// is optional, as hours and minutes with optional seconds, so "1/2/2024 8:05" gives second 0. A
// trailing blank is accepted but trailing text is not. The calendar is checked: 29/02 is valid
// only in leap 2024, and 31/04, day 0, month 13, hour 24 and minute 60 are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Dates,
    ::testing::Values(DateCase{"01/02/2024", true, 2024, 2, 1},
                      DateCase{"01/02/2024 10:20:30", true, 2024, 2, 1, 10, 20, 30},
                      DateCase{"01/02/2024 10:20:30 ", true, 2024, 2, 1, 10, 20, 30},
                      DateCase{"1/2/2024 8:05", true, 2024, 2, 1, 8, 5, 0},
                      DateCase{"29/02/2024", true, 2024, 2, 29},
                      DateCase{"31/12/1999 23:59:59", true, 1999, 12, 31, 23, 59, 59},
                      DateCase{"29/02/2023", false}, DateCase{"31/04/2024", false},
                      DateCase{"00/01/2024", false}, DateCase{"01/13/2024", false},
                      DateCase{"01/01/24", false}, DateCase{"2024-01-01", false},
                      DateCase{"01/01/2024 24:00:00", false},
                      DateCase{"01/01/2024 10:60", false}, DateCase{"01/01/2024 10", false},
                      DateCase{"01/01/2024T10:00:00", false},
                      DateCase{"01/01/2024 10:00:00 x", false}, DateCase{"", false}));

}  // namespace
}  // namespace tessaro::web
