/*
 * Fixes the text Write produces for each kind of Value, and the rules of the Value model:
 * number-token validation, first-match lookup, Set, and the exceptions thrown for missing members
 * or the wrong kind.
 */
#include "web/json/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "web/json/value.h"

namespace tessaro::json {
namespace {

TEST(WriterStrings, EscapesToPureAscii) {
  struct Case {
    std::string text;
    const char* json;
  } cases[] = {
      {"abc", R"("abc")"},
      {"é", R"("\u00E9")"},
      {"Inserção", R"("Inser\u00E7\u00E3o")"},
      {"\uFFFD", R"("\uFFFD")"},
      {"a\nb", R"("a\u000Ab")"},
      {"\t\r", R"("\u0009\u000D")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"😀", R"("\uD83D\uDE00")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"a/b", R"("a/b")"},
      {"\x7F", "\"\x7F\""},                        // DEL as it is
      {"\u0080\u00FF\u0100", R"("\u0080\u00FF\u0100")"},
      {"€", R"("\u20AC")"},
      {"a\xFFz", R"("a\uFFFDz")"},                 // a bad byte
      {"\xE2\x82", R"("\uFFFD")"},                 // one truncated sequence, one escape
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(Value::Str(c.text)), c.json) << c.text;
  }
}

TEST(WriterObjects, KeepOrderDuplicatesAndNesting) {
  Value inner = Value::Object();
  inner.Add("z", Value::Int(1)).Add("a", Value::Int(2));
  Value list = Value::Array();
  list.Push(Value::Str("x")).Push(Value::Null()).Push(Value::Bool(false)).Push(Value::Array());
  Value root = Value::Object();
  root.Add("StartsAt", Value::Str("t0"))
      .Add("b", Value::Bool(true))
      .Add("k", Value::Int(1))
      .Add("k", Value::Int(2))          // a duplicate key is written twice
      .Add("inner", std::move(inner))
      .Add("list", std::move(list))
      .Add("empty", Value::Object())
      .Add("Ação", Value::Number("12.50"))
      .Add("EndsAt", Value::Str("t1"));
  // Members keep insertion order, keys are escaped like strings, and the 12.50 token keeps its
  // trailing zero.
  EXPECT_EQ(Write(root),
            R"({"StartsAt":"t0","b":true,"k":1,"k":2,"inner":{"z":1,"a":2},)"
            R"("list":["x",null,false,[]],"empty":{},"A\u00E7\u00E3o":12.50,"EndsAt":"t1"})");
}

TEST(WriterNumbers, TokensIntegersAndDoubles) {
  EXPECT_EQ(Write(Value::Int(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(Write(Value::Number("-0")), "-0");
  EXPECT_EQ(Write(Value::Number("1e5")), "1e5");
  // Doubles get fewer digits than an exact round trip would need, so 0.1 + 0.2 prints as 0.3;
  // large and small magnitudes use an uppercase E with no plus sign or leading zeros, and
  // non-finite values become null.
  EXPECT_EQ(Write(Value::Double(0.1 + 0.2)), "0.3");
  EXPECT_EQ(Write(Value::Double(12.5)), "12.5");
  EXPECT_EQ(Write(Value::Double(1e20)), "1E20");
  EXPECT_EQ(Write(Value::Double(-1.5e-10)), "-1.5E-10");
  EXPECT_EQ(Write(Value::Double(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(Write(Value::Double(-std::numeric_limits<double>::infinity())), "null");
}

TEST(ValueModel, RefusesInvalidNumberTokens) {
  // Tokens must match the JSON number grammar exactly. Length is not limited, as the 30-digit
  // integer shows.
  for (const char* bad : {"", "12,5", "NaN", "+1", "01", "1.", ".5", "1e", "- 1", "0x10", "1 "}) {
    EXPECT_THROW(Value::Number(bad), std::invalid_argument) << bad;
  }
  for (const char* good : {"0", "-0", "12.50", "1e5", "1E+5", "-1.5e-10", "123456789012345678901234567890"}) {
    EXPECT_NO_THROW(Value::Number(good)) << good;
  }
}

TEST(ValueModel, AccessAndSet) {
  Value o = Value::Object();
  o.Add("a", Value::Int(1)).Add("b", Value::Str("x")).Add("a", Value::Int(3));
  ASSERT_NE(o.Find("a"), nullptr);
  EXPECT_EQ(o.Find("a")->AsInt64(), 1);  // the first match
  EXPECT_EQ(o.Find("missing"), nullptr);
  EXPECT_EQ(o["b"].AsString(), "x");
  EXPECT_THROW(o["missing"], std::out_of_range);
  o.Set("a", Value::Int(9));             // replaces the first "a" only
  o.Set("c", Value::Bool(true));         // appends
  EXPECT_EQ(Write(o), R"({"a":9,"b":"x","a":3,"c":true})");
  // Set appended "c", giving four members with the duplicate "a" included.
  EXPECT_EQ(o.Size(), 4u);

  Value a = Value::Array();
  a.Push(Value::Number("2.50"));
  EXPECT_EQ(a[0].AsString(), "2.50");
  EXPECT_EQ(a[0].AsDouble(), 2.5);
  // A token with a fraction has no int64 reading, although AsDouble accepts it.
  EXPECT_EQ(a[0].AsInt64(), std::nullopt);
  EXPECT_THROW(a[1], std::out_of_range);
  // Add works only on objects and Push only on arrays; using either on the wrong kind throws
  // logic_error.
  EXPECT_THROW(a.Add("k", Value::Null()), std::logic_error);
  EXPECT_THROW(o.Push(Value::Null()), std::logic_error);
  // AsString of a container is its JSON text, of null the empty string, and of a bool its literal.
  EXPECT_EQ(o.AsString(), Write(o));
  EXPECT_EQ(Value::Null().AsString(), "");
  EXPECT_EQ(Value::Bool(true).AsString(), "true");
  EXPECT_EQ(Value::Str("x").Find("x"), nullptr);
}

}  // namespace
}  // namespace tessaro::json
