// The query-string readers: paging, filters, order, switches, watermarks and
// lookup values, with the log lines operators rely on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/log.h"
#include "web/http.h"
#include "web/params.h"

namespace tessaro::web {
namespace {

using Kind = db::Param::Kind;

// The pairs as the engine hands them over ('+' and %xx decoded).
QueryPairs Q(std::string_view raw) { return ParseQuery(raw); }

// Keeps the messages of captured lines at error level only, in the order logged; info lines are
// left out.
std::vector<std::string> ErrorLines(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& l : cap.Lines())
    if (l.level == log::Level::Error) out.push_back(l.message);
  return out;
}

// Shows an integer parameter as its decimal text and any other kind as its string field, so one
// expected text covers both kinds.
std::string Show(const db::Param& p) {
  return p.kind == Kind::Integer ? std::to_string(p.i) : p.s;
}

// ---------------------------------------------------------------------------
// Paging

struct PagingCase {
  // The raw query string, decoded by Q before reading.
  std::string query;
  // The expected paging clause, blanks included.
  std::string paging;
  // The numbers the reader kept, which may differ from the clause when limit comes after skip.
  std::int64_t skip;
  std::int64_t limit;
  std::vector<std::string> errors;  // error log lines, in order
};

class Paging : public ::testing::TestWithParam<PagingCase> {};

// LeParametrosLista runs with a default page of 25. Every case checks the clause, the kept numbers
// and the error log, and that no filter, order or refusal appears.
TEST_P(Paging, LimitAndSkipMakeTheClause) {
  const PagingCase& c = GetParam();
  log::Capture cap;
  // LIMIT_PADRAO of 25 shows where the default page comes from.
  const QueryParams p = LeParametrosLista(Q(c.query), 25);
  EXPECT_EQ(p.paging, c.paging) << c.query;
  EXPECT_EQ(p.skip, c.skip) << c.query;
  EXPECT_EQ(p.limit, c.limit) << c.query;
  EXPECT_EQ(ErrorLines(cap), c.errors) << c.query;
  EXPECT_TRUE(p.filter.empty());
  EXPECT_EQ(p.orderClause, "");
  EXPECT_TRUE(p.ok());
}

// Zero and negative values fall back to 25 and 0 without a log line. A value that is not an
// integer logs one error line quoting it and also falls back. %3B decodes to ';' and %20 to a
// trailing blank, and both are refused. %2B7 decodes to '+7', read as 7, and 007 reads as 7.
// 2147483648 is one past the largest 32-bit int and is refused. Names match exactly and by case,
// so LIMIT, Skip, xlimit and limit_ are ignored. A repeated skip keeps its last value, 60.
INSTANTIATE_TEST_SUITE_P(
    Lista, Paging,
    ::testing::Values(
        PagingCase{"", " first 25 skip 0 ", 0, 25, {}},
        PagingCase{"limit=50&skip=100", " first 50 skip 100 ", 100, 50, {}},
        // A later limit starts the clause again at skip 0; the number stays.
        PagingCase{"skip=100&limit=50", " first 50 skip 0 ", 100, 50, {}},
        PagingCase{"limit=0", " first 25 skip 0 ", 0, 25, {}},
        PagingCase{"limit=-5", " first 25 skip 0 ", 0, 25, {}},
        PagingCase{"limit=abc",
                   " first 25 skip 0 ",
                   0,
                   25,
                   {"Erro sql limit parametros'abc' is not a valid integer value"}},
        PagingCase{"limit=0&limit=-5&limit=abc",
                   " first 25 skip 0 ",
                   0,
                   25,
                   {"Erro sql limit parametros'abc' is not a valid integer value"}},
        PagingCase{"skip=0", " first 25 skip 0 ", 0, 25, {}},
        PagingCase{"skip=-3", " first 25 skip 0 ", 0, 25, {}},
        PagingCase{"skip=1%3B",
                   " first 25 skip 0 ",
                   0,
                   25,
                   {"Erro sql skip parametros'1;' is not a valid integer value"}},
        PagingCase{"limit=10%20", " first 25 skip 0 ", 0, 25,
                   {"Erro sql limit parametros'10 ' is not a valid integer value"}},
        // The clause is written from the number, never from the text.
        PagingCase{"limit=%2B7&skip=007", " first 7 skip 7 ", 7, 7, {}},
        PagingCase{"limit=2147483648",
                   " first 25 skip 0 ",
                   0,
                   25,
                   {"Erro sql limit parametros'2147483648' is not a valid integer value"}},
        PagingCase{"LIMIT=50&Skip=10&xlimit=5&limit_=4", " first 25 skip 0 ", 0, 25, {}},
        // A name without "=" reads as an empty value.
        PagingCase{"limit",
                   " first 25 skip 0 ",
                   0,
                   25,
                   {"Erro sql limit parametros'' is not a valid integer value"}},
        PagingCase{"skip=20&skip=40&limit=5&skip=60", " first 5 skip 60 ", 60, 5, {}}));

// Sync readers page by 100 whatever the configured size, though they still read skip; the list and
// web readers use the configured 40.
TEST(PagingSize, FixedPageReadersIgnoreTheSetting) {
  for (Reader r : {Reader::SincronizaProdutos, Reader::Sincroniza, Reader::SincroniaWeb,
                   Reader::SincronizaColetor}) {
    QueryParams p;
    // LeParametros fills the QueryParams it is given; p is reused here, so the second call must
    // overwrite the paging of the first.
    LeParametros(r, {}, 25, p);
    EXPECT_EQ(p.paging, " first 100 skip 0 ") << static_cast<int>(r);
    LeParametros(r, Q("skip=300"), 25, p);
    EXPECT_EQ(p.paging, " first 100 skip 300 ") << static_cast<int>(r);
  }
  for (Reader r : {Reader::Lista, Reader::Produtos, Reader::ClientesWeb, Reader::CodigoWeb,
                   Reader::SubgrupoWeb, Reader::AdicionaisWeb, Reader::ImagensWeb,
                   Reader::ProdutosWeb}) {
    QueryParams p;
    LeParametros(r, {}, 40, p);
    EXPECT_EQ(p.paging, " first 40 skip 0 ") << static_cast<int>(r);
  }
}

// ---------------------------------------------------------------------------
// Free filters and order

TEST(ListaFilters, EveryOccurrenceIsAppendedWithItsOwnParameters) {
  // Every occurrence counts, in query order. Each filter name numbers its own parameters (f1_0,
  // then f1_1), and the empty filter3 adds nothing.
  const QueryParams p = LeParametrosLista(
      {{"filter1", "a = 1"}, {"filter2", "b like 'X%'"}, {"filter1", "c = 'y'"},
       {"filter4", "d is null"}, {"filter3", ""}},
      100);
  // Integer literals are bound as BIGINT through CAST, texts are bound plain, and keywords are
  // upper-cased. Each piece is ' and (...) ', so neighbouring pieces meet with two blanks.
  EXPECT_EQ(p.filter.sql,
            " and (a = CAST(:f1_0 AS BIGINT))  and (b LIKE :f2_0)  and (c = :f1_1)  and (d IS "
            "NULL) ");
  ASSERT_EQ(p.filter.params.size(), 3u);
  EXPECT_EQ(p.filter.params[0].first, "f1_0");
  EXPECT_EQ(p.filter.params[0].second.i, 1);
  EXPECT_EQ(p.filter.params[1].first, "f2_0");
  EXPECT_EQ(p.filter.params[1].second.s, "X%");
  EXPECT_EQ(p.filter.params[2].first, "f1_1");
  EXPECT_EQ(p.filter.params[2].second.s, "y");
  // filterText keeps the client's own words unparsed, each with ' and ' in front.
  EXPECT_EQ(p.filterText, " and a = 1  and b like 'X%'  and c = 'y'  and d is null ");
  EXPECT_TRUE(p.ok());
  EXPECT_NO_THROW(p.Check());
}

TEST(ListaFilters, AnOrCannotEscapeTheRoutesOwnConditions) {
  // Each condition is enclosed, so "x or y" cannot widen "WHERE route AND ...".
  const QueryParams p = LeParametrosLista({{"filter1", "a = 1 or b = 2"}}, 100);
  // Both literals of one filter take parameters under the same prefix, numbered 0 and 1, and the
  // whole condition stays inside one pair of parentheses.
  EXPECT_EQ(p.filter.sql, " and (a = CAST(:f1_0 AS BIGINT) OR b = CAST(:f1_1 AS BIGINT)) ");
}

TEST(ListaFilters, OrderGivenTwiceKeepsTheLast) {
  const QueryParams p = LeParametrosLista({{"orderby", "nome"}, {"orderby", "2 desc"}}, 100);
  // Only the second orderby survives, with its DESC upper-cased.
  EXPECT_EQ(p.orderClause, " order by 2 DESC ");
  EXPECT_TRUE(p.ok());
}

TEST(ListaFilters, ARefusedFilterOrOrderLeavesTheErrorAndALogLine) {
  log::Capture cap;
  // filter1 is accepted, filter2 contains ';', and orderby is a sub-select.
  const QueryParams p = LeParametrosLista({{"filter1", "a = 1"},
                                           {"filter2", "1=1; drop table x"},
                                           {"orderby", "(select 1 from rdb$database)"}},
                                          100);
  EXPECT_FALSE(p.ok());
  EXPECT_THROW(p.Check(), FilterRefused);
  // The first refusal is the one answered.
  EXPECT_EQ(p.error,
            "Parâmetro filter2 não permitido: caractere não permitido: ';' (posição 4)");
  // Nothing of a refused piece reaches the SQL.
  EXPECT_EQ(p.filter.sql, " and (a = CAST(:f1_0 AS BIGINT)) ");
  // The refused order leaves no clause at all.
  EXPECT_EQ(p.orderClause, "");
  const auto errors = ErrorLines(cap);
  // Each refusal writes its own error line, the order one included, though only filter2's text is
  // answered.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "Erro sql filter2 parametros: caractere não permitido: ';' (posição 4)");
  EXPECT_EQ(errors[1].rfind("Erro sql orderby parametros: ", 0), 0u) << errors[1];
}

// In TextOnly mode nothing is parsed or bound: the text goes to filterText for routes that pick
// keys out of it, and no error line is written.
TEST(ListaFilters, TextOnlyKeepsTheTextForRoutesThatReadKeysOutOfIt) {
  log::Capture cap;
  const QueryParams p = LeParametrosLista(
      Q("filter1=FILIAL=1&filter2=DT_INI=01/01/2024&filter3=ALL=Y&orderby=6"), 100,
      FilterUse::TextOnly);
  EXPECT_EQ(p.filterText, " and FILIAL=1  and DT_INI=01/01/2024  and ALL=Y ");
  EXPECT_TRUE(p.filter.empty());
  // The order value 6 still becomes a clause in this mode.
  EXPECT_EQ(p.orderClause, " order by 6 ");
  EXPECT_TRUE(p.ok());
  EXPECT_TRUE(ErrorLines(cap).empty());
}

// Empty values give no filter text, no order clause and no refusal.
TEST(ListaFilters, EmptyFiltersAndOrderAddNothing) {
  const QueryParams p = LeParametrosLista(Q("filter1=&filter2=&orderby="), 100);
  EXPECT_TRUE(p.filter.empty());
  EXPECT_EQ(p.filterText, "");
  EXPECT_EQ(p.orderClause, "");
  EXPECT_TRUE(p.ok());
}

// ---------------------------------------------------------------------------
// Switches of the product readers

struct SwitchCase {
  std::string query;
  // The status switch: 0 unless some value set it.
  int status;
  // The internet switch, read from filtro_produto_internet.
  int internet;
  std::vector<std::string> errors;
};

class Switches : public ::testing::TestWithParam<SwitchCase> {};

// The unary + turns each captureless lambda into a plain function pointer, so both readers share
// one type. The same case runs through each reader, each time with a fresh capture.
TEST_P(Switches, AreSetByAPositiveIntegerAndNeverCleared) {
  const SwitchCase& c = GetParam();
  for (auto read : {+[](const QueryPairs& q) { return LeParametrosProdutos(q, 100); },
                    +[](const QueryPairs& q) { return LeParametrosSincronizaProdutos(q); }}) {
    log::Capture cap;
    const QueryParams p = read(Q(c.query));
    EXPECT_EQ(p.status, c.status) << c.query;
    EXPECT_EQ(p.internet, c.internet) << c.query;
    EXPECT_EQ(ErrorLines(cap), c.errors) << c.query;
  }
}

// Any positive integer sets a switch to 1, so 2 gives 1. Zero or a negative value leaves the
// switch as it is, so status=1&status=0 stays 1. A value that is not an integer logs one error
// line and leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Produtos, Switches,
    ::testing::Values(
        SwitchCase{"", 0, 0, {}},
        SwitchCase{"status=1&filtro_produto_internet=2", 1, 1, {}},
        SwitchCase{"status=0&filtro_produto_internet=-1", 0, 0, {}},
        SwitchCase{"status=1&status=0", 1, 0, {}},
        SwitchCase{"status=abc",
                   0,
                   0,
                   {"Erro sql status parametros'abc' is not a valid integer value"}},
        SwitchCase{"filtro_produto_internet=T",
                   0,
                   0,
                   {"Erro sql filtro_produto_internet parametros'T' is not a valid integer "
                    "value"}}));

// LeParametrosLista leaves both switches at 0 even though their names are sent.
TEST(Switches, OnlyTheProductReadersKnowThem) {
  const QueryParams p = LeParametrosLista(Q("status=1&filtro_produto_internet=1"), 100);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.internet, 0);
}

// ---------------------------------------------------------------------------
// Fixed-column filters of the web-shop readers

struct FixedCase {
  Reader reader;
  // Pairs given already decoded, without going through Q.
  QueryPairs query;
  std::string sql;
  std::vector<std::pair<std::string, std::string>> params;  // name, value shown
  // The kind of each bound parameter, in the same order as params.
  std::vector<Kind> kinds;
  // The client's text with the values pasted in, kept even when the filter is refused.
  std::string filterText;
  std::string error;  // a piece of the refusal, empty when accepted
};

// CodigoWeb, SubgrupoWeb and the ProdutosWeb ID and code bind text, even for digits. AdicionaisWeb
// and ImagensWeb bind integers, negative ones included, and refuse '4;'. A value enclosed in
// quotes is bound without them, while "' or '1'='1" is not enclosed and is bound as sent. In
// filterText, a text value is wrapped in quotes with its own quotes doubled.
class FixedFilters : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedFilters, BindTheirValue) {
  const FixedCase& c = GetParam();
  QueryParams p;
  // LeParametros picks the reader by the enum and fills p.
  LeParametros(c.reader, c.query, 100, p);
  EXPECT_EQ(p.filter.sql, c.sql);
  ASSERT_EQ(p.filter.params.size(), c.params.size());
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    EXPECT_EQ(p.filter.params[i].first, c.params[i].first);
    EXPECT_EQ(Show(p.filter.params[i].second), c.params[i].second);
    EXPECT_EQ(p.filter.params[i].second.kind, c.kinds[i]);
  }
  EXPECT_EQ(p.filterText, c.filterText);
  // An accepted case must leave p.ok() true, and a refused one must carry the expected piece in
  // p.error.
  if (c.error.empty())
    EXPECT_TRUE(p.ok()) << p.error;
  else
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
}

// ClientesWeb binds filter1 as an integer with its quotes removed and refuses anything else.
// filter2 of 11 characters is masked as a CPF (3.3.3-2) and one of 14 as a CNPJ (2.3.3/4-2). 13
// characters add nothing and refuse nothing, and a letter in a CNPJ binds the empty text.
// ClientesWeb does not read filter4, and a repeated filter1 gets f1_0 and f1_1.
INSTANTIATE_TEST_SUITE_P(
    Web, FixedFilters,
    ::testing::Values(
        FixedCase{Reader::ClientesWeb, {{"filter1", "15"}}, " and srqcli.COD_CLI=:f1_0 ",
                  {{"f1_0", "15"}}, {Kind::Integer}, " and srqcli.COD_CLI=15 ", ""},
        FixedCase{Reader::ClientesWeb, {{"filter1", "'15'"}}, " and srqcli.COD_CLI=:f1_0 ",
                  {{"f1_0", "15"}}, {Kind::Integer}, " and srqcli.COD_CLI='15' ", ""},
        FixedCase{Reader::ClientesWeb, {{"filter1", "15 or 1=1"}}, "", {}, {},
                  " and srqcli.COD_CLI=15 or 1=1 ", "filter1 não permitido: valor inteiro"},
        // CPF: 11 characters, masked 3.3.3-2.
        FixedCase{Reader::ClientesWeb, {{"filter2", "12345678901"}}, " and  cgc_cli=:f2_0 ",
                  {{"f2_0", "123.456.789-01"}}, {Kind::Text},
                  " and  cgc_cli='123.456.789-01' ", ""},
        // 13 characters: neither CPF nor CNPJ.
        FixedCase{Reader::ClientesWeb, {{"filter2", "1234567890123"}}, "", {}, {}, "", ""},
        FixedCase{Reader::ClientesWeb, {{"filter2", "12345678000195"}}, " and  cgc_cli=:f2_0 ",
                  {{"f2_0", "12.345.678/0001-95"}}, {Kind::Text},
                  " and  cgc_cli='12.345.678/0001-95' ", ""},
        // A CNPJ with a letter compares with the empty text.
        FixedCase{Reader::ClientesWeb, {{"filter2", "12345678A00195"}}, " and  cgc_cli=:f2_0 ",
                  {{"f2_0", ""}}, {Kind::Text}, " and  cgc_cli='' ", ""},
        FixedCase{Reader::ClientesWeb, {{"filter2", "123'5678901"}}, " and  cgc_cli=:f2_0 ",
                  {{"f2_0", "123.'56.789-01"}}, {Kind::Text},
                  " and  cgc_cli='123.''56.789-01' ", ""},
        FixedCase{Reader::ClientesWeb,
                  {{"filter3", "nome like 'A%'"}, {"filter4", "x = 1"}},
                  " and (nome LIKE :f3_0) ", {{"f3_0", "A%"}}, {Kind::Text},
                  " and nome like 'A%' ", ""},
        FixedCase{Reader::CodigoWeb, {{"filter1", "ABC"}}, " and CODIGO =:f1_0 ",
                  {{"f1_0", "ABC"}}, {Kind::Text}, " and CODIGO ='ABC' ", ""},
        FixedCase{Reader::CodigoWeb, {{"filter1", "'ABC'"}}, " and CODIGO =:f1_0 ",
                  {{"f1_0", "ABC"}}, {Kind::Text}, " and CODIGO =''ABC'' ", ""},
        FixedCase{Reader::CodigoWeb, {{"filter1", "' or '1'='1"}}, " and CODIGO =:f1_0 ",
                  {{"f1_0", "' or '1'='1"}}, {Kind::Text}, " and CODIGO ='' or '1'='1' ", ""},
        FixedCase{Reader::CodigoWeb, {{"filter2", "ativo = 1"}, {"filter3", "x = 'a'"}},
                  " and (ativo = CAST(:f2_0 AS BIGINT))  and (x = :f3_0) ", {{"f2_0", "1"}, {"f3_0", "a"}},
                  {Kind::Integer, Kind::Text}, " and ativo = 1  and x = 'a' ", ""},
        FixedCase{Reader::SubgrupoWeb, {{"filter1", "7"}}, " and id_grupo =:f1_0 ",
                  {{"f1_0", "7"}}, {Kind::Text}, " and id_grupo ='7' ", ""},
        FixedCase{Reader::AdicionaisWeb, {{"filter1", "3"}, {"filter2", "4"}},
                  " and id_prod =:f1_0  and fk_idpro =:f2_0 ", {{"f1_0", "3"}, {"f2_0", "4"}},
                  {Kind::Integer, Kind::Integer}, " and id_prod =3  and fk_idpro =4 ", ""},
        FixedCase{Reader::AdicionaisWeb, {{"filter2", "4;"}}, "", {}, {},
                  " and fk_idpro =4; ", "filter2 não permitido"},
        FixedCase{Reader::ImagensWeb, {{"filter1", "9"}, {"filter2", "-10"}},
                  " and id =:f1_0  and fk_det_prod =:f2_0 ", {{"f1_0", "9"}, {"f2_0", "-10"}},
                  {Kind::Integer, Kind::Integer}, " and id =9  and fk_det_prod =-10 ", ""},
        FixedCase{Reader::ProdutosWeb, {{"filter1", "123"}, {"filter2", "'789'"}},
                  " and ID_PRO =:f1_0  and COD_PRO =:f2_0 ", {{"f1_0", "123"}, {"f2_0", "789"}},
                  {Kind::Text, Kind::Text}, " and ID_PRO ='123'  and COD_PRO =''789'' ", ""},
        FixedCase{Reader::ProdutosWeb, {{"filter1", "1"}, {"filter1", "2"}},
                  " and ID_PRO =:f1_0  and ID_PRO =:f1_1 ", {{"f1_0", "1"}, {"f1_1", "2"}},
                  {Kind::Text, Kind::Text}, " and ID_PRO ='1'  and ID_PRO ='2' ", ""},
        FixedCase{Reader::ProdutosWeb, {{"filter3", "srqpro.idrepl = 5"}},
                  " and (srqpro.idrepl = CAST(:f3_0 AS BIGINT)) ", {{"f3_0", "5"}}, {Kind::Integer},
                  " and srqpro.idrepl = 5 ", ""}));

// ---------------------------------------------------------------------------
// Watermarks of the synchronisation readers

struct SyncCase {
  Reader reader;
  std::string query;
  std::string paging;
  // The id as the text the reader produced, including a trailing blank where it writes one.
  std::string id;
  // The id as a number; it is absent when the text is not an integer or the reader sets no id.
  std::optional<std::int64_t> idValue;
  // The data text as produced, with '+' already decoded to a blank.
  std::string data;
  std::string filterSql;
};

class SyncReaders : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncReaders, ReadTheWatermarks) {
  const SyncCase& c = GetParam();
  QueryParams p;
  LeParametros(c.reader, Q(c.query), 100, p);
  EXPECT_EQ(p.paging, c.paging) << c.query;
  EXPECT_EQ(p.id, c.id) << c.query;
  EXPECT_EQ(p.idValue, c.idValue) << c.query;
  EXPECT_EQ(p.data, c.data) << c.query;
  EXPECT_EQ(p.filter.sql, c.filterSql) << c.query;
  EXPECT_EQ(p.orderClause, "") << c.query;
}

// Sincroniza gives id '0' both when id is missing and when it is empty, and adds a trailing blank
// to data; it ignores filters and order. SincronizaProdutos keeps a non-numeric id as text with no
// number. In SincroniaWeb, changecode writes its text with a trailing blank and id without one.
// SincronizaColetor has no default id, reads filter1 only, and ignores filter2 and orderby.
INSTANTIATE_TEST_SUITE_P(
    Sync, SyncReaders,
    ::testing::Values(
        SyncCase{Reader::Sincroniza, "", " first 100 skip 0 ", "0", 0, "", ""},
        SyncCase{Reader::Sincroniza, "data=01/02/2024+10:20:30&id=55&limit=10&skip=20",
                 " first 10 skip 20 ", "55", 55, "01/02/2024 10:20:30 ", ""},
        SyncCase{Reader::Sincroniza, "id=&data=", " first 100 skip 0 ", "0", 0, "", ""},
        // Filters and order belong to other readers.
        SyncCase{Reader::Sincroniza, "filter1=x%3D1&orderby=nome", " first 100 skip 0 ", "0", 0,
                 "", ""},
        SyncCase{Reader::SincronizaProdutos, "id=abc", " first 100 skip 0 ", "abc",
                 std::nullopt, "", ""},
        // changecode and id write the same output; the later one wins.
        SyncCase{Reader::SincroniaWeb, "changecode=15&id=7", " first 100 skip 0 ", "7", 7, "",
                 ""},
        SyncCase{Reader::SincroniaWeb, "id=7&changecode=15", " first 100 skip 0 ", "15 ", 15, "",
                 ""},
        SyncCase{Reader::SincroniaWeb, "", " first 100 skip 0 ", "0", 0, "", ""},
        SyncCase{Reader::SincronizaColetor, "", " first 100 skip 0 ", "", std::nullopt, "", ""},
        SyncCase{Reader::SincronizaColetor, "filter1=cod_filial%3D2&filter2=x%3D1&orderby=1",
                 " first 100 skip 0 ", "", std::nullopt, "", " and (cod_filial = CAST(:f1_0 AS BIGINT)) "}));

// 08:05:09 gives hour 8, minute 5 and second 9. No value is made for 31 February, nor for the
// single-digit form '1/2/2024'.
TEST(SyncReaders, TheDateIsAlsoGivenAsAValue) {
  QueryParams p = LeParametrosSincroniza(Q("data=01/02/2024+08:05:09"));
  ASSERT_TRUE(p.dataValue);
  EXPECT_EQ(p.dataValue->date.year, 2024);
  EXPECT_EQ(p.dataValue->date.month, 2);
  EXPECT_EQ(p.dataValue->date.day, 1);
  EXPECT_EQ(p.dataValue->time.hour, 8);
  EXPECT_EQ(p.dataValue->time.minute, 5);
  EXPECT_EQ(p.dataValue->time.second, 9);
  // The text is handed on as sent even when it is not a date of the server's form.
  p = LeParametrosSincroniza(Q("data=31/02/2024"));
  EXPECT_EQ(p.data, "31/02/2024 ");
  EXPECT_FALSE(p.dataValue);
  p = LeParametrosSincroniza(Q("data=1/2/2024+08:05:09"));
  EXPECT_EQ(p.data, "1/2/2024 08:05:09 ");
  EXPECT_FALSE(p.dataValue);
}

// ---------------------------------------------------------------------------
// Lookup readers

TEST(LookupReaders, ReadTheirNamesOnly) {
  // Only the exact name CNPJ is read and the last occurrence wins, so lower-case cnpj=9 is ignored
  // and a last empty CNPJ= leaves the empty text.
  EXPECT_EQ(LeCnpj(Q("CNPJ=1&CNPJ=12345678000195&cnpj=9")).cnpj, "12345678000195");
  EXPECT_EQ(LeCnpj(Q("CNPJ=1&CNPJ=")).cnpj, "");

  // Here a last empty data_final does not replace 31/01/2024, unlike an empty last CNPJ in LeCnpj.
  const QueryParams periodo =
      LeCnpjPeriodo(Q("CNPJ=123&data_inicial=01/01/2024&data_final=31/01/2024&data_final="));
  EXPECT_EQ(periodo.cnpj, "123");
  EXPECT_EQ(periodo.dataInicial, "01/01/2024");
  EXPECT_EQ(periodo.dataFinal, "31/01/2024");

  // UF is also read only by its exact upper-case name, so uf=RJ is ignored.
  const QueryParams uf = LeCnpjUf(Q("CNPJ=7&UF=SP&uf=RJ"));
  EXPECT_EQ(uf.cnpj, "7");
  EXPECT_EQ(uf.uf, "SP");
}

TEST(LookupReaders, StartEmptyOrKeepTheCallersValues) {
  QueryParams p;
  p.cnpj = "old";
  p.codFilial = "9";
  p.chaveNfe = "K";
  p.nroCarga = "N";
  // The CNPJ reader gets a query that sends only UF.
  LeParametros(Reader::Cnpj, Q("UF=SP"), 100, p);
  EXPECT_EQ(p.cnpj, "");  // LeCnpj starts its output empty

  // Only the names present in the query change p.
  LeFilialChaveNfe(Q("CHAVE_NFE=35240112345678000195550010000000011000000019"), p);
  EXPECT_EQ(p.codFilial, "9");  // not given: the caller's value stays
  EXPECT_EQ(p.chaveNfe, "35240112345678000195550010000000011000000019");

  LeFilialCarga(Q("COD_FILIAL=2&NRO_CARGA=77"), p);
  EXPECT_EQ(p.codFilial, "2");
  EXPECT_EQ(p.nroCarga, "77");
  EXPECT_EQ(p.paging, "");  // lookup readers make no paging clause
}

// ---------------------------------------------------------------------------
// SomenteNumeros

TEST(SomenteNumeros, KeepsTheDigitsAndLogsItsSteps) {
  log::Capture cap;
  // ' and 1-2.a3 ' keeps 1, 2 and 3, giving '123'.
  EXPECT_EQ(SomenteNumeros(" and 1-2.a3 "), "123");
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> expected = {"TArticlesController.SomenteNumeros INICIO",
                                             "sString:  and 1-2.a3 ", "Result: 123",
                                             "TArticlesController.SomenteNumeros FIM"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].message, expected[i]);
    EXPECT_EQ(lines[i].level, log::Level::Info);
  }
  // A text with no digits gives the empty text.
  EXPECT_EQ(SomenteNumeros("abc"), "");
}

}  // namespace
}  // namespace tessaro::web
