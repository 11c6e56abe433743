#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"
#include "util/win1252.h"

namespace tessaro::util {
namespace {

TEST(Win1252, EveryByteSurvivesARoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Win1252ToUtf8(byte);
    EXPECT_TRUE(IsValidUtf8(utf8)) << b;
    EXPECT_EQ(Utf8Length(utf8), 1u) << b;
    EXPECT_EQ(Utf8ToWin1252(utf8), byte) << b;
  }
}

TEST(Win1252, KnownCharacters) {
  EXPECT_EQ(Win1252ToUtf8("\x80\x8A\x99\xE7\xC3"), "€Š™çÃ");
  EXPECT_EQ(Win1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(Utf8ToWin1252("Eletrônica €"), "Eletr\xF4nica \x80");
}

TEST(Win1252, UnmappableAndBrokenTextBecomesQuestionMarks) {
  EXPECT_EQ(Utf8ToWin1252("\uFFFD"), "?");
  EXPECT_EQ(Utf8ToWin1252("a😀b"), "a?b");
  EXPECT_EQ(Utf8ToWin1252("\u0152\u0153\u0100"), "\x8C\x9C?");
  EXPECT_EQ(Utf8ToWin1252("a\xE7z"), "a?z");        // a Latin-1 byte is not UTF-8
  EXPECT_EQ(Utf8ToWin1252("\u0080"), "?");          // C1 control with no byte of its own
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "é"},
      {"a\xFFz", "a\uFFFDz"},
      {"\xC3", "\uFFFD"},                          // truncated at the end
      {"\xE2\x82z", "\uFFFDz"},                   // truncated three-byte form
      {"\xF0\x9F\x98z", "\uFFFDz"},               // truncated four-byte form
      {"\xC0\xAF", "\uFFFD\uFFFD"},                // overlong "/"
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "😀"},
      {"\uFFFD", "\uFFFD"},                        // a genuine replacement character stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CountsAndSlicesByCodePoint) {
  EXPECT_EQ(Utf8Length("JOÃO😀"), 5u);
  EXPECT_EQ(Utf8Substr("JOÃO😀", 2, 2), "ÃO");
  EXPECT_EQ(Utf8Substr("JOÃO😀", 4), "😀");
  EXPECT_EQ(Utf8Substr("JOÃO", 9, 2), "");
  std::string out;
  AppendUtf8(out, 0xD800);  // a surrogate has no UTF-8 form
  AppendUtf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\uFFFD\U0010FFFF");
}

}  // namespace
}  // namespace tessaro::util
