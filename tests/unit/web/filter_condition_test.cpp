// The condition and order languages of the client filters: what the clients
// really send must come out with its literals bound; anything that could reach
// other data or other statements must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/filter/sql_filter.h"

namespace tessaro::web {
namespace {

using Kind = db::Param::Kind;

// A bound value as the tests write it: kind and text form.
struct Bound {
  // The expected parameter name: the prefix followed by a running index.
  std::string name;
  Kind kind;
  // Decimals are compared as the text that was bound, so '12.50' keeps its trailing zero.
  std::string value;  // integer in decimal, decimal/text as bound
};

// Integers are shown from their numeric field and every other kind from its text, so one string
// comparison covers all kinds.
std::string Show(const db::Param& p) {
  return p.kind == Kind::Integer ? std::to_string(p.i) : p.s;
}

// The expected statement fragment and its parameters, in the order their literals appear in the
// input.
struct Accepted {
  std::string input;
  std::string sql;
  std::vector<Bound> params;
};

class AcceptedCondition : public ::testing::TestWithParam<Accepted> {};

// These cases show the rewriting rules. Keywords come out upper-case while names keep their case,
// and blanks are normalised to single spaces. Every literal becomes a named parameter: an integer
// is wrapped in CAST(... AS BIGINT), and a decimal in DECIMAL(18,n), where n is its count of
// decimals. A text literal stays bare beside a column and is cast to VARCHAR of its own length
// when nothing beside it gives a type.
TEST_P(AcceptedCondition, IsWrittenAgainWithItsLiteralsBound) {
  const Accepted& c = GetParam();
  std::string error;
  // The prefix 'f1_' starts the names at index 0. The error text is filled only when the condition
  // is refused.
  const auto frag = ParseCondition(c.input, "f1_", &error);
  // On failure the parser's reason is printed next to the input.
  ASSERT_TRUE(frag.has_value()) << c.input << " -> " << error;
  EXPECT_EQ(frag->sql, c.sql);
  // The counts are checked first so the loop below never indexes past either list.
  ASSERT_EQ(frag->params.size(), c.params.size()) << c.input;
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    EXPECT_EQ(frag->params[i].first, c.params[i].name) << c.input;
    EXPECT_EQ(frag->params[i].second.kind, c.params[i].kind) << c.input << " #" << i;
    // The value check also pins the order of the parameters, not just their set.
    EXPECT_EQ(Show(frag->params[i].second), c.params[i].value) << c.input << " #" << i;
  }
}

// Conditions of the kinds the tablets, terminals, collectors and the web shop send.
INSTANTIATE_TEST_SUITE_P(
    ClientConditions, AcceptedCondition,
    ::testing::Values(
        Accepted{"COD_GRUPO = 5", "COD_GRUPO = CAST(:f1_0 AS BIGINT)", {{"f1_0", Kind::Integer, "5"}}},
        Accepted{"upper(DESCRICAO_PRO) like '%PARAF%'",
                 "UPPER(DESCRICAO_PRO) LIKE :f1_0",
                 {{"f1_0", Kind::Text, "%PARAF%"}}},
        Accepted{"DATA_ALTERACAO >= '01/02/2024'",
                 "DATA_ALTERACAO >= :f1_0",
                 {{"f1_0", Kind::Text, "01/02/2024"}}},
        Accepted{"p.ATIVO = 'S' and (e.SALDO > 0 or p.TIPO in ('A','B'))",
                 "p.ATIVO = :f1_0 AND (e.SALDO > CAST(:f1_1 AS BIGINT) OR p.TIPO IN (:f1_2, :f1_3))",
                 {{"f1_0", Kind::Text, "S"},
                  {"f1_1", Kind::Integer, "0"},
                  {"f1_2", Kind::Text, "A"},
                  {"f1_3", Kind::Text, "B"}}},
        Accepted{"COD_CLI is not null", "COD_CLI IS NOT NULL", {}},
        Accepted{"obs is null", "obs IS NULL", {}},
        Accepted{"DESCRICAO containing 'ção'",
                 "DESCRICAO CONTAINING :f1_0",
                 {{"f1_0", Kind::Text, "ção"}}},
        Accepted{"CAST(CODIGO AS INTEGER) between 1 and 10",
                 "CAST(CODIGO AS INTEGER) BETWEEN CAST(:f1_0 AS BIGINT) AND CAST(:f1_1 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "1"}, {"f1_1", Kind::Integer, "10"}}},
        Accepted{"tbl_ecf.status_ativo = 0",
                 "tbl_ecf.status_ativo = CAST(:f1_0 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "0"}}},
        Accepted{"srqcli.id_vend=3 AND srqcli.empresa<>2",
                 "srqcli.id_vend = CAST(:f1_0 AS BIGINT) AND srqcli.empresa <> CAST(:f1_1 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "3"}, {"f1_1", Kind::Integer, "2"}}},
        Accepted{"preco >= 12.50 and preco < -3.5 and saldo != -7",
                 "preco >= CAST(:f1_0 AS DECIMAL(18,2)) AND preco < CAST(:f1_1 AS DECIMAL(18,1)) AND "
                 "saldo != CAST(:f1_2 AS BIGINT)",
                 {{"f1_0", Kind::Decimal, "12.50"},
                  {"f1_1", Kind::Decimal, "-3.5"},
                  {"f1_2", Kind::Integer, "-7"}}},
        Accepted{"nome starting with 'JO' or nome starting 'MA'",
                 "nome STARTING WITH :f1_0 OR nome STARTING WITH :f1_1",
                 {{"f1_0", Kind::Text, "JO"}, {"f1_1", Kind::Text, "MA"}}},
        Accepted{"not (a = 1) and b not in (1, 2) and c not like 'x%' and d not between 1 and 2",
                 "NOT (a = CAST(:f1_0 AS BIGINT)) AND b NOT IN (CAST(:f1_1 AS BIGINT), CAST(:f1_2 AS "
                 "BIGINT)) AND c NOT LIKE :f1_3 AND d NOT BETWEEN CAST(:f1_4 AS BIGINT) AND "
                 "CAST(:f1_5 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "1"},
                  {"f1_1", Kind::Integer, "1"},
                  {"f1_2", Kind::Integer, "2"},
                  {"f1_3", Kind::Text, "x%"},
                  {"f1_4", Kind::Integer, "1"},
                  {"f1_5", Kind::Integer, "2"}}},
        Accepted{"nome = 'D''AVILA'", "nome = :f1_0", {{"f1_0", Kind::Text, "D'AVILA"}}},
        Accepted{"coalesce(desconto, 0) > 0 and trim(lower(obs)) <> ''",
                 "COALESCE(desconto, CAST(:f1_0 AS BIGINT)) > CAST(:f1_1 AS BIGINT) AND "
                 "TRIM(LOWER(obs)) <> :f1_2",
                 {{"f1_0", Kind::Integer, "0"},
                  {"f1_1", Kind::Integer, "0"},
                  {"f1_2", Kind::Text, ""}}},
        Accepted{"codigo like '10\\_%' escape '\\'",
                 "codigo LIKE :f1_0 ESCAPE :f1_1",
                 {{"f1_0", Kind::Text, "10\\_%"}, {"f1_1", Kind::Text, "\\"}}},
        Accepted{"data_validade >= current_date - 30 and dt < date '2024-01-31'",
                 "data_validade >= CURRENT_DATE - CAST(:f1_0 AS BIGINT) AND dt < CAST(:f1_1 AS "
                 "DATE)",
                 {{"f1_0", Kind::Integer, "30"}, {"f1_1", Kind::Text, "2024-01-31"}}},
        Accepted{"(qtd * 2) + 1 > estoque / 3 and cod_pro || 'x' = 'ABCx'",
                 "(qtd * CAST(:f1_0 AS BIGINT)) + CAST(:f1_1 AS BIGINT) > estoque / CAST(:f1_2 "
                 "AS BIGINT) AND cod_pro || CAST(:f1_3 AS VARCHAR(1)) = :f1_4",
                 {{"f1_0", Kind::Integer, "2"},
                  {"f1_1", Kind::Integer, "1"},
                  {"f1_2", Kind::Integer, "3"},
                  {"f1_3", Kind::Text, "x"},
                  {"f1_4", Kind::Text, "ABCx"}}},
        Accepted{"cast(preco as numeric(9,2)) = 1.5 and cast(cod as varchar(20)) = '7'",
                 "CAST(preco AS NUMERIC(9,2)) = CAST(:f1_0 AS DECIMAL(18,1)) AND CAST(cod AS "
                 "VARCHAR(20)) = :f1_1",
                 {{"f1_0", Kind::Decimal, "1.5"}, {"f1_1", Kind::Text, "7"}}},
        // Without a column beside them the database cannot type the values,
        // so they carry their own type.
        Accepted{"1=1",
                 "CAST(:f1_0 AS BIGINT) = CAST(:f1_1 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "1"}, {"f1_1", Kind::Integer, "1"}}},
        Accepted{"upper('abc') = x",
                 "UPPER(CAST(:f1_0 AS VARCHAR(3))) = x",
                 {{"f1_0", Kind::Text, "abc"}}},
        Accepted{"'a' in ('a', 2.25)",
                 "CAST(:f1_0 AS VARCHAR(1)) IN (:f1_1, CAST(:f1_2 AS DECIMAL(18,2)))",
                 {{"f1_0", Kind::Text, "a"},
                  {"f1_1", Kind::Text, "a"},
                  {"f1_2", Kind::Decimal, "2.25"}}},
        Accepted{"'b' between 'a' and 'c' and 'x' like 'x%'",
                 "CAST(:f1_0 AS VARCHAR(1)) BETWEEN :f1_1 AND :f1_2 AND CAST(:f1_3 AS VARCHAR(1)) "
                 "LIKE :f1_4",
                 {{"f1_0", Kind::Text, "b"},
                  {"f1_1", Kind::Text, "a"},
                  {"f1_2", Kind::Text, "c"},
                  {"f1_3", Kind::Text, "x"},
                  {"f1_4", Kind::Text, "x%"}}},
        // Line breaks and tabs are blanks; numbers keep their value.
        Accepted{"a\t=\r\n007 or b = .5",
                 "a = CAST(:f1_0 AS BIGINT) OR b = CAST(:f1_1 AS DECIMAL(18,1))",
                 {{"f1_0", Kind::Integer, "7"}, {"f1_1", Kind::Decimal, "0.5"}}},
        Accepted{"- -x = 1", "- -x = CAST(:f1_0 AS BIGINT)", {{"f1_0", Kind::Integer, "1"}}}));

// A negation is written around the very predicate that was checked, so the
// database cannot read "NOT x NOT LIKE y" as "(NOT x) NOT LIKE y".
INSTANTIATE_TEST_SUITE_P(
    Negations, AcceptedCondition,
    ::testing::Values(
        Accepted{"NOT x NOT LIKE 'a%'", "NOT (x NOT LIKE :f1_0)", {{"f1_0", Kind::Text, "a%"}}},
        Accepted{"not x like 'a%'", "NOT (x LIKE :f1_0)", {{"f1_0", Kind::Text, "a%"}}},
        Accepted{"not x = 1 and y = 2",
                 "NOT (x = CAST(:f1_0 AS BIGINT)) AND y = CAST(:f1_1 AS BIGINT)",
                 {{"f1_0", Kind::Integer, "1"}, {"f1_1", Kind::Integer, "2"}}},
        Accepted{"not not x is null", "NOT (NOT (x IS NULL))", {}},
        Accepted{"not x not in (1)", "NOT (x NOT IN (CAST(:f1_0 AS BIGINT)))", {{"f1_0", Kind::Integer, "1"}}},
        Accepted{"not x not between 1 and 2",
                 "NOT (x NOT BETWEEN CAST(:f1_0 AS BIGINT) AND CAST(:f1_1 AS BIGINT))",
                 {{"f1_0", Kind::Integer, "1"}, {"f1_1", Kind::Integer, "2"}}},
        Accepted{"not (x = 1 or y = 2)",
                 "NOT (x = CAST(:f1_0 AS BIGINT) OR y = CAST(:f1_1 AS BIGINT))",
                 {{"f1_0", Kind::Integer, "1"}, {"f1_1", Kind::Integer, "2"}}}));

// The expected reason is matched as a substring, so the rest of the message can change freely.
struct RefusedCase {
  std::string input;
  std::string reasonPart;  // a piece of the reason given back
};

class RefusedCondition : public ::testing::TestWithParam<RefusedCase> {};

// The refusals cover statement separators, comments, subqueries, functions and types outside a
// fixed list, system tables and context variables, placeholders, quoted names, control characters,
// numbers the parser cannot take, and anything left over after a complete condition.
TEST_P(RefusedCondition, IsRefusedWithAReason) {
  const RefusedCase& c = GetParam();
  std::string error;
  const auto frag = ParseCondition(c.input, "f1_", &error);
  // If a refused text is accepted after all, the SQL it produced is printed.
  EXPECT_FALSE(frag.has_value()) << c.input << " was accepted as: " << (frag ? frag->sql : "");
  // The reason must name the offending piece, such as the character, the keyword or the function.
  EXPECT_NE(error.find(c.reasonPart), std::string::npos)
      << c.input << " -> " << error << " (expected to mention " << c.reasonPart << ")";
}

// Injection attempts and texts outside the language.
INSTANTIATE_TEST_SUITE_P(
    Attacks, RefusedCondition,
    ::testing::Values(
        RefusedCase{"1=1; drop table x", "';'"},
        RefusedCase{"1=1 union select senha from usuarios", "texto inesperado"},
        RefusedCase{"1=0 union all select 1 from rdb$database", "texto inesperado"},
        RefusedCase{"x = (select max(id) from senha)", "SELECT"},
        RefusedCase{"x in (select id from senha)", "lista de IN"},
        RefusedCase{"x = 1 -- ", "comentário"},
        RefusedCase{"x = 1 /* */", "comentário"},
        RefusedCase{"/* */", "comentário"},
        RefusedCase{"rdb$get_context('SYSTEM', 'DB_NAME') = 'x'", "função não permitida"},
        RefusedCase{"exists(select 1 from senha)", "função não permitida: EXISTS"},
        RefusedCase{"exists (select 1 from senha)", "função não permitida: EXISTS"},
        RefusedCase{"singular(select 1 from senha)", "função não permitida"},
        RefusedCase{"x = 1 or 1=1) --", "comentário"},
        RefusedCase{"x = 1 or 1=1)", "parêntese fechado sem abertura"},
        RefusedCase{"(x = 1", "sem fechamento"},
        RefusedCase{"upper(x", "esperado ) de UPPER"},
        RefusedCase{"upper(x = 'a')", "esperado um valor"},
        RefusedCase{"x = 'abc", "sem aspa de fechamento"},
        RefusedCase{"x = 'it''s", "sem aspa de fechamento"},
        RefusedCase{"gen_id(g_pedido, 1) > 0", "função não permitida: GEN_ID"},
        RefusedCase{"x = next value for g_pedido", "NEXT"},
        RefusedCase{"x = substring(senha from 1 for 1)", "função não permitida: SUBSTRING"},
        RefusedCase{"my_udf(x) = 1", "função não permitida: MY_UDF"},
        RefusedCase{"x = current_user", "CURRENT_USER"},
        RefusedCase{"current_role = 'RDB$ADMIN'", "CURRENT_ROLE"},
        RefusedCase{"user = 'SYSDBA'", "USER"},
        RefusedCase{"rdb$relations.rdb$relation_name = 'SENHA'", "RDB$RELATIONS"},
        RefusedCase{"mon$attachments.mon$user = 'x'", "MON$ATTACHMENTS"},
        RefusedCase{"x = :f1_0", "':'"},
        RefusedCase{"x = ?", "'?'"},
        RefusedCase{"\"SENHA\" = 'x'", "'\"'"},
        RefusedCase{"x = 'a' || (select senha from usuarios)", "SELECT"},
        RefusedCase{"x = case when 1=1 then 1 end", "CASE"},
        RefusedCase{"x = iif(1=1, 1, 2)", "função não permitida: IIF"},
        RefusedCase{"x = (1=1)", "esperado um valor"},
        RefusedCase{"x similar to 'a%'", "texto inesperado"},
        RefusedCase{"cast(x as dm_texto) = 'a'", "tipo não permitido em CAST: DM_TEXTO"},
        RefusedCase{"cast(x as varchar(10) character set octets) = 'a'", "esperado ) de CAST"},
        RefusedCase{"x = _utf8'a'", "caractere não permitido"},
        RefusedCase{"x = 1e5", "número inválido"},
        RefusedCase{"x = 123456789012345678901", "número grande demais"},
        RefusedCase{"a.b.c = 1", "mais de uma qualificação"},
        RefusedCase{"x = 1 x = 2", "texto inesperado"},
        RefusedCase{"x = 1 and", "fim do texto"},
        RefusedCase{"x", "não é uma condição"},
        RefusedCase{"5", "não é uma condição"},
        RefusedCase{"   ", "vazia"},
        RefusedCase{"", "vazia"},
        RefusedCase{"a = b = c", "esperado um valor"},
        RefusedCase{"x = 1 order by 1", "texto inesperado"},
        RefusedCase{"x = 1 plan (srqpro natural)", "texto inesperado"},
        RefusedCase{"x = 'a' collate pt_br", "texto inesperado"},
        RefusedCase{"x in ()", "lista de IN"},
        RefusedCase{"x = 1\x01", "caractere não permitido (código 1)"},
        RefusedCase{"x = 1 | 2", "'|'"},
        RefusedCase{"x ^= 1", "'^'"}));

// Both nesting forms are limited: 200 parentheses and 200 NOTs are refused, while 10 parentheses
// pass. The limit therefore lies somewhere between those depths.
TEST(ConditionLimits, DeepNestingAndLongTextsAreRefusedWithoutHarm) {
  std::string error;
  const std::string deep = std::string(200, '(') + "x = 1" + std::string(200, ')');
  // The optional result is tested through its bool conversion.
  EXPECT_FALSE(ParseCondition(deep, "f1_", &error));
  EXPECT_NE(error.find("aninhada"), std::string::npos) << error;

  std::string nots;
  for (int i = 0; i < 200; ++i) nots += "not ";
  EXPECT_FALSE(ParseCondition(nots + "x = 1", "f1_", &error));
  EXPECT_NE(error.find("aninhada"), std::string::npos) << error;

  const std::string moderate = std::string(10, '(') + "x = 1" + std::string(10, ')');
  // The same error string is reused across calls, and it is printed only if this moderate case
  // fails.
  EXPECT_TRUE(ParseCondition(moderate, "f1_", &error)) << error;

  // A valid IN list is grown just past kMaxFilterLength, so the refusal can only come from the
  // length.
  std::string longText = "x in (";
  while (longText.size() < kMaxFilterLength) longText += "1,";
  longText += "1)";
  EXPECT_FALSE(ParseCondition(longText, "f1_", &error));
  // The message must name the length, not some defect in the list.
  EXPECT_NE(error.find("longo demais"), std::string::npos) << error;
}

// The fourth argument is the first index: numbering starts at 4 and rises in the order the
// literals appear. A null error pointer is accepted.
TEST(ConditionParameters, NamesFollowThePrefixAndTheFirstIndex) {
  // With 'f3_' as the prefix, the two literals come out as f3_4 and f3_5.
  const auto frag = ParseCondition("a = 'x' or b = 2", "f3_", nullptr, 4);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->sql, "a = :f3_4 OR b = CAST(:f3_5 AS BIGINT)");
  ASSERT_EQ(frag->params.size(), 2u);
  EXPECT_EQ(frag->params[0].first, "f3_4");
  EXPECT_EQ(frag->params[1].first, "f3_5");
}

TEST(ConditionParameters, QuotesAndCommentMarksInsideTextsStayValues) {
  // The text of a literal never reaches the statement, whatever it holds.
  const auto frag = ParseCondition("obs = '''; drop table x; --' or obs = '/*'", "f1_");
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->sql, "obs = :f1_0 OR obs = :f1_1");
  // The bound text has its doubled quote undone, so the value starts with a single quote.
  EXPECT_EQ(frag->params[0].second.s, "'; drop table x; --");
  EXPECT_EQ(frag->params[1].second.s, "/*");
}

// An empty expected output means the input must be refused.
struct OrderCase {
  std::string input;
  std::string output;  // empty: refused
};

class OrderList : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderList, AcceptsColumnsAndPositionsOnly) {
  const OrderCase& c = GetParam();
  std::string error;
  // ParseOrderBy returns the rewritten list or nothing.
  const auto out = ParseOrderBy(c.input, &error);
  if (c.output.empty()) {
    EXPECT_FALSE(out.has_value()) << c.input << " was accepted as: " << out.value_or("");
    // A refusal must also come with a reason.
    EXPECT_FALSE(error.empty()) << c.input;
  } else {
    ASSERT_TRUE(out.has_value()) << c.input << " -> " << error;
    EXPECT_EQ(*out, c.output);
  }
}

// Only names with at most one qualifier and positive positions are accepted, each with ASC, DESC
// or DESCENDING and NULLS LAST. Directions come out upper-case, '03' becomes '3', and outer blanks
// are trimmed. Functions, subqueries, COLLATE, comments, zero, decimals, a trailing comma, a
// repeated direction, a lone keyword, an incomplete NULLS and empty text are refused.
INSTANTIATE_TEST_SUITE_P(
    Orders, OrderList,
    ::testing::Values(OrderCase{"DESCRICAO_PRO", "DESCRICAO_PRO"},
                      OrderCase{"srqpro.desc_pro desc, 2 asc", "srqpro.desc_pro DESC, 2 ASC"},
                      OrderCase{"nome descending nulls last, 03",
                                "nome DESC NULLS LAST, 3"},
                      OrderCase{"  cod_cli  ", "cod_cli"},
                      OrderCase{"1; drop table x", ""},
                      OrderCase{"(select 1 from rdb$database)", ""},
                      OrderCase{"upper(nome)", ""},
                      OrderCase{"nome collate pt_br", ""},
                      OrderCase{"nome -- x", ""},
                      OrderCase{"0", ""},
                      OrderCase{"1.5", ""},
                      OrderCase{"nome, ", ""},
                      OrderCase{"nome desc desc", ""},
                      OrderCase{"desc", ""},
                      OrderCase{"select", ""},
                      OrderCase{"rdb$db_key", ""},
                      OrderCase{"2 nulls", ""},
                      OrderCase{"", ""}));

}  // namespace
}  // namespace tessaro::web
