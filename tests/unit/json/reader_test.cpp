/*
 * Tests Parse through round trips with Write, through lookups on the parsed Value, and against
 * inputs it must refuse with a non-empty error. The round trips show that number tokens keep their
 * text, members keep their order and duplicates, and strings are rewritten as ASCII with escapes.
 */
#include "web/json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "web/json/writer.h"

namespace tessaro::json {
namespace {

std::string RoundTrip(std::string_view text) {
  std::string error;
  const auto v = Parse(text, &error);
  EXPECT_TRUE(v.has_value()) << text << ": " << error;
  // A failed parse has already been recorded as a failure, so returning "" just makes the
  // comparison fail as well.
  return v ? Write(*v) : "";
}

TEST(Reader, RoundTripsKeepNumberTextOrderAndDuplicates) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"QTD":12.50,"z":-0,"e":1e5,"E":-1.5E+10})", R"({"QTD":12.50,"z":-0,"e":1e5,"E":-1.5E+10})"},
      {R"({"k":1,"k":2,"a":{"y":[],"x":{}}})", R"({"k":1,"k":2,"a":{"y":[],"x":{}}})"},
      {" \t\r\n[1, true ,false,null, \"s\"] \n", R"([1,true,false,null,"s"])"},
      {R"("caf\u00e9 \u00C9 \/ \n \"q\" \\")", R"("caf\u00E9 \u00C9 / \u000A \"q\" \\")"},
      {"\"Ação\"", R"("A\u00E7\u00E3o")"},
      {R"("\ud83d\ude00")", R"("\uD83D\uDE00")"},       // a surrogate pair
      {R"("\uD800x")", R"("\uFFFDx")"},                // lone high half
      {R"("\uDC00")", R"("\uFFFD")"},                  // lone low half
      {R"("\uD800\uD800\uDC00")", R"("\uFFFD\uD800\uDC00")"},
      {R"(["\\uD800"])", R"(["\\uD800"])"},            // an escaped backslash, not an escape
      {"\"a\xFFz\"", R"("a\uFFFDz")"},                 // invalid UTF-8 is repaired
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.in), c.out) << c.in;
  }
}

TEST(Reader, ModelOfAParsedBody) {
  const auto v = Parse(R"({"ID":7,"ITENS":[{"QTD":"1,5"}],"OBS":null,"k":1,"k":2})");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsObject());
  EXPECT_EQ((*v)["ID"].AsInt64(), 7);
  EXPECT_EQ((*v)["ITENS"][0]["QTD"].AsString(), "1,5");
  EXPECT_TRUE((*v)["OBS"].IsNull());
  // Lookup returns the first "k", while Size counts all five members, the duplicate included.
  EXPECT_EQ((*v)["k"].AsInt64(), 1);
  EXPECT_EQ(v->Size(), 5u);
}

TEST(Reader, RefusesMalformedInput) {
  // deep is one level past the limit; veryDeep never closes at all.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::string veryDeep = std::string(1000000, '[');  // no stack is spent on it
  const std::string cases[] = {
      "",
      "   ",
      R"({"a":1} x)",           // trailing garbage
      R"({"a":1}{})",
      R"({"a":1)",              // unterminated object
      R"("abc)",                // unterminated string
      R"([1,2,])",
      R"({"a":1,})",
      R"({'a':1})",
      R"({"a":01})",
      R"({"a":NaN})",
      R"({"a":.5})",
      "\xEF\xBB\xBF{}",         // a byte-order mark
      "{\"a\":\"x\ny\"}",       // a raw control character in a string
      R"(["\x"])",
      R"(["\u12"])",
      "// c\n{}",
      std::string("{}\0{}", 5),  // a NUL is not the end of the input
      std::string("\"a\0b\"", 5),
      deep,
      veryDeep,
  };
  for (const auto& text : cases) {
    std::string error;
    // Only the first 40 bytes are printed, which keeps the million-bracket case readable.
    EXPECT_FALSE(Parse(text, &error).has_value()) << text.substr(0, 40);
    EXPECT_FALSE(error.empty()) << text.substr(0, 40);
  }
}

TEST(Reader, DepthLimitIsExact) {
  const std::string atLimit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(atLimit).has_value());
  std::string error;
  const std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Parse(over, &error).has_value());
  // Exactly kMaxDepth levels parse, and one more fails with a message quoting 512.
  EXPECT_NE(error.find("Nesting deeper than 512"), std::string::npos) << error;
}

TEST(Reader, ErrorNamesTheOffset) {
  std::string error;
  EXPECT_FALSE(Parse(R"({"a":1} x)", &error));
  // The offset is zero-based: after "{"a":1}" and a space, the x is byte 8.
  EXPECT_NE(error.find("offset 8"), std::string::npos) << error;
}

}  // namespace
}  // namespace tessaro::json
