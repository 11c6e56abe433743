// ASCII case and white-space helpers: they never touch bytes above 127, so
// UTF-8 text (accented letters) passes unchanged.
#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::util {
namespace {

TEST(Ascii, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ToLower("Accept-Encoding: GZIP"), "accept-encoding: gzip");
  EXPECT_EQ(ToUpper("select cod_pro"), "SELECT COD_PRO");
  EXPECT_EQ(ToUpper("ação Ñ"), "AçãO Ñ");
  EXPECT_EQ(ToLower("AÇÃO"), "aÇÃo");
  EXPECT_EQ(ToUpper("@[`{09"), "@[`{09");  // the neighbours of the letter ranges
  EXPECT_EQ(ToLower(""), "");
}

TEST(Ascii, ComparisonsIgnoreOnlyAsciiCase) {
  EXPECT_TRUE(EqualsNoCase("Authorization", "AUTHORIZATION"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  EXPECT_FALSE(EqualsNoCase("Cookie", "Cookies"));
  EXPECT_FALSE(EqualsNoCase("ação", "AÇÃO"));
  EXPECT_FALSE(EqualsNoCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_TRUE(StartsWithNoCase("bearer abc", "Bearer "));
  EXPECT_TRUE(StartsWithNoCase("BEARER ", "Bearer "));
  EXPECT_FALSE(StartsWithNoCase("Bearer", "Bearer "));
  EXPECT_FALSE(StartsWithNoCase("Basic abc", "Bearer "));
  EXPECT_TRUE(StartsWithNoCase("x", ""));
}

TEST(Ascii, TrimDropsAsciiWhiteSpaceAroundOnly) {
  EXPECT_EQ(Trim(" \t\r\n\v\f abc d \f\v\n\r\t "), "abc d");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\x01x\x01"), "\x01x\x01");  // other control characters stay
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // so does a no-break space
  constexpr std::string_view kView = TrimView("  [A] ");
  static_assert(kView == "[A]");
}

}  // namespace
}  // namespace tessaro::util
