/*
 * Checks that ParseNamedParameters turns each :name marker into ? and collects the upper-cased
 * names in order of appearance. Markers inside string literals, quoted identifiers, q'{...}'
 * literals and comments are left as written, and so is a colon not followed by a name character.
 * Each ParseCase is run as its own test, named by its label.
 */
#include <gtest/gtest.h>

#include "db/firebird.h"

namespace tessaro::db {
namespace {

// label becomes the gtest name of the instance, so it must be unique and use only identifier
// characters.
struct ParseCase {
  const char* label;
  const char* sql;
  const char* rewritten;
  // Expected names in order of appearance and upper-cased; a repeated marker appears each time, as
  // COD does twice in the first case.
  std::vector<std::string> names;
};

class ParseNamedParametersTest : public ::testing::TestWithParam<ParseCase> {};

// Both the rewritten text and the name list must match, so a marker wrongly skipped or wrongly
// replaced fails one check or the other.
TEST_P(ParseNamedParametersTest, RewritesMarkersOutsideLiteralsAndComments) {
  const ParseCase& c = GetParam();
  ParsedSql p = ParseNamedParameters(c.sql);
  EXPECT_EQ(p.sql, c.rewritten);
  EXPECT_EQ(p.names, c.names);
}

// The last argument names each generated test after its case's label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNamedParametersTest,
    ::testing::Values(
        ParseCase{"repeated_name_any_case", "select * from T where A = :cod and B = :Nome or C = :COD",
                  "select * from T where A = ? and B = ? or C = ?", {"COD", "NOME", "COD"}},
        ParseCase{"string_literal", "select ':x', 'it''s :y' from T where Z = :z",
                  "select ':x', 'it''s :y' from T where Z = ?", {"Z"}},
        ParseCase{"quoted_identifier", "select \"A:b\", \"q\"\":c\" from T where D = :d",
                  "select \"A:b\", \"q\"\":c\" from T where D = ?", {"D"}},
        ParseCase{"line_comment", "select 1 -- :skip it\nfrom T where A = :a",
                  "select 1 -- :skip it\nfrom T where A = ?", {"A"}},
        ParseCase{"block_comment", "/* :x */ select :y /* :z\n */ from T",
                  "/* :x */ select ? /* :z\n */ from T", {"Y"}},
        ParseCase{"q_literal", "select q'{:x ' }' || :y from T", "select q'{:x ' }' || ? from T",
                  {"Y"}},
        ParseCase{"name_characters", "values (:p1_a$, :_b)", "values (?, ?)", {"P1_A$", "_B"}},
        ParseCase{"colon_without_name", "select a :1, ': ' from T where x = :",
                  "select a :1, ': ' from T where x = :", {}},
        ParseCase{"adjacent_markers", "select :a||:b from T", "select ?||? from T", {"A", "B"}},
        ParseCase{"unterminated_literal_ends_text", "select ':a from T where b = :b",
                  "select ':a from T where b = :b", {}},
        ParseCase{"unterminated_comment_ends_text", "select :a /* :b", "select ? /* :b", {"A"}},
        ParseCase{"minus_is_not_comment", "select 1 - :a from T", "select 1 - ? from T", {"A"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tessaro::db
