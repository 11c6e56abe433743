// The one reader of whole decimal integers.
#include "util/inteiro.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessaro::util {
namespace {

// `value` is nullopt when the text must be refused.
struct IntegerCase {
  std::string text;
  std::optional<std::int64_t> value;
};

class Integers : public ::testing::TestWithParam<IntegerCase> {};

// The whole text must be at most one sign followed by one or more ASCII digits, fitting in int64.
// Leading zeros and "-0" are allowed. Blanks, hex prefixes, decimal points, exponents, embedded
// NULs and non-ASCII digits are refused.
TEST_P(Integers, OnlyASignAndDigitsAreAnInteger) {
  EXPECT_EQ(ParseInteger(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Integers,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"-42", -42},
                      IntegerCase{"+42", 42}, IntegerCase{"007", 7}, IntegerCase{"-0", 0},
                      IntegerCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntegerCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntegerCase{"9223372036854775808", std::nullopt},
                      IntegerCase{"-9223372036854775809", std::nullopt},
                      IntegerCase{"99999999999999999999", std::nullopt},
                      IntegerCase{"", std::nullopt}, IntegerCase{"-", std::nullopt},
                      IntegerCase{"+", std::nullopt}, IntegerCase{"+-1", std::nullopt},
                      IntegerCase{"-+1", std::nullopt}, IntegerCase{"--1", std::nullopt},
                      IntegerCase{"++1", std::nullopt},
                      IntegerCase{" 5", std::nullopt}, IntegerCase{"5 ", std::nullopt},
                      IntegerCase{"$1F", std::nullopt}, IntegerCase{"0x1F", std::nullopt},
                      IntegerCase{"1.0", std::nullopt}, IntegerCase{"1,0", std::nullopt},
                      IntegerCase{"1e3", std::nullopt}, IntegerCase{"1 000", std::nullopt},
                      IntegerCase{std::string("1\0", 2), std::nullopt},
                      IntegerCase{"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
                      IntegerCase{"1 or 1=1", std::nullopt}));

// The overload with bounds accepts only values from the minimum to the maximum inclusive. With
// bounds 1 and 9999, 0 and 10000 are refused while 1 passes. With the int32 limits, each limit
// passes and one beyond it is refused.
TEST(Integers, RangeIsChecked) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(ParseInteger("2147483647", kMin, kMax), kMax);
  EXPECT_EQ(ParseInteger("-2147483648", kMin, kMax), kMin);
  EXPECT_EQ(ParseInteger("2147483648", kMin, kMax), std::nullopt);
  EXPECT_EQ(ParseInteger("-2147483649", kMin, kMax), std::nullopt);
  EXPECT_EQ(ParseInteger("0", 1, 9999), std::nullopt);
  EXPECT_EQ(ParseInteger("1", 1, 9999), 1);
  EXPECT_EQ(ParseInteger("10000", 1, 9999), std::nullopt);
}

}  // namespace
}  // namespace tessaro::util
