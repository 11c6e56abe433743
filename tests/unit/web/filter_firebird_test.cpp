// The rewritten filters against a real database: every accepted condition must
// prepare and select the same rows as the text the client wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "support/fbtest.h"
#include "web/filter/sql_filter.h"
#include "web/params.h"

namespace tessaro::web {
namespace {

// The tables are built once for the whole suite, so every test below reads the same five products
// and four stock rows, and none of the tests writes to them.
class FilterOnFirebird : public test::FirebirdTest {
 public:
  static void SetUpTestSuite() {
    // SetUpDatabase is given an empty list; when it leaves no database path, the early return
    // skips creating tables on a database that does not exist.
    SetUpDatabase({});
    if (DatabasePath().empty()) return;  // SetUp reports the failure
    db::Connection c(Params());
    c.Start();
    // The two CREATE TABLE statements are committed before the inserts start a new transaction, so
    // the inserts run against tables whose metadata is already committed.
    c.ExecuteImmediate(
        "CREATE TABLE TBL_FILTRO_PRO (ID INTEGER NOT NULL PRIMARY KEY, COD VARCHAR(20), "
        "DESCRICAO VARCHAR(60), PRECO NUMERIC(15,2), DATA_ALT DATE, ATIVO CHAR(1), "
        "OBS VARCHAR(40), GRUPO INTEGER)");
    c.ExecuteImmediate("CREATE TABLE TBL_FILTRO_EST (FK_ID INTEGER, SALDO NUMERIC(15,3))");
    c.Commit();
    // Rows go in through parameters so that accented texts are stored as
    // the connection's character set says.
    struct Row {
      int id;
      const char* cod;
      const char* descricao;
      const char* preco;
      // A date whose year is zero, as the empty initializer of row 5 gives, is bound as NULL
      // below.
      util::Date data;
      const char* ativo;
      const char* obs;  // nullptr: NULL
      int grupo;        // 0: NULL
    };
    // The rows are chosen for the conditions below: row 3 has OBS of two blanks, so trim gives ''.
    // Row 4 has no GRUPO and a lower-case description. Row 5 has no date and an underscore in COD
    // for the escaped LIKE.
    const Row rows[] = {
        {1, "0001", "PARAFUSO SEXTAVADO", "1.50", {2024, 1, 15}, "S", nullptr, 5},
        {2, "0002", "PORCA", "0.35", {2024, 2, 10}, "S", "promoção", 5},
        {3, "0003", "ARRUELA", "12.00", {2024, 3, 1}, "N", "  ", 7},
        {4, "ABC", "parafuso fenda", "2.25", {2023, 12, 31}, "S", "x", 0},
        {5, "10_5", "CHAVE 10_5", "30.00", {}, "N", nullptr, 8},
    };
    c.Start();
    for (const Row& r : rows) {
      // The insert is prepared again for each row, and every parameter is set by name before
      // Execute.
      db::Query q(c,
                  "INSERT INTO TBL_FILTRO_PRO VALUES (:id, :cod, :descricao, :preco, :data, "
                  ":ativo, :obs, :grupo)");
      q.Set("id", db::Param::Int(r.id));
      q.Set("cod", db::Param::Text(r.cod));
      q.Set("descricao", db::Param::Text(r.descricao));
      q.Set("preco", db::Param::Dec(r.preco));
      // Each nullable column turns its sentinel (year 0, nullptr, group 0) into an explicit NULL
      // parameter.
      q.Set("data", r.data.year ? db::Param::OfDate(r.data) : db::Param::Null());
      q.Set("ativo", db::Param::Text(r.ativo));
      q.Set("obs", r.obs ? db::Param::Text(r.obs) : db::Param::Null());
      q.Set("grupo", r.grupo ? db::Param::Int(r.grupo) : db::Param::Null());
      q.Execute();
    }
    // Stock rows exist for products 1 to 4 only. Product 5 has none, so the left join gives it a
    // NULL SALDO, while product 2 has 0 and product 3 a negative balance.
    for (const char* r : {"1, 10", "2, 0", "3, -1", "4, 5"})
      c.ExecuteImmediate(std::string("INSERT INTO TBL_FILTRO_EST VALUES (") + r + ")");
    c.Commit();
  }

 protected:
  // Every condition is appended to this text as ' and (...)'. The left join keeps products with no
  // stock row, and 'p.ID > 0' stands for a route's own condition that an appended filter must not
  // widen.
  static constexpr const char* kBase =
      "select p.ID from TBL_FILTRO_PRO p left join TBL_FILTRO_EST e on e.FK_ID = p.ID "
      "where p.ID > 0 ";

  // Returns the first column of each row as an integer, in the order the database hands the rows
  // back, so callers add 'order by p.ID' when several rows are expected.
  static std::vector<std::int64_t> Ids(db::Connection& c, const std::string& sql,
                                       const std::vector<std::pair<std::string, db::Param>>& ps) {
    db::Query q(c, sql);
    // An SqlFragment with empty text is used only to bind the named parameters in ps onto the
    // prepared query.
    SqlFragment{"", ps}.BindTo(q);
    q.Open();
    std::vector<std::int64_t> ids;
    while (q.Next()) ids.push_back(q[0].AsInteger());
    return ids;
  }
};

struct SameRows {
  std::string condition;
  std::vector<std::int64_t> ids;  // rows expected, in ID order
};

// Each condition is parsed with parameter prefix 'f1_', its rewritten SQL is run with its bound
// values, and the rows are compared with the expected IDs. For example, 'PRECO * 2 > 20.5' keeps
// only 12.00 (24) and 30.00 (60), that is rows 3 and 5.
TEST_F(FilterOnFirebird, RewrittenConditionsSelectWhatTheClientMeant) {
  const std::vector<SameRows> cases = {
      {"GRUPO = 5", {1, 2}},
      {"upper(DESCRICAO) like '%PARAF%'", {1, 4}},
      {"DATA_ALT >= '2024-02-01'", {2, 3}},
      {"p.ATIVO = 'S' and (e.SALDO > 0 or p.COD in ('0002','0003'))", {1, 2, 4}},
      {"GRUPO is not null", {1, 2, 3, 5}},
      {"OBS containing 'ção'", {2}},
      {"OBS containing 'promo'", {2}},
      {"OBS = 'promoção'", {2}},
      {"OBS like '%ção'", {2}},
      {"OBS starting with 'promoç'", {2}},
      {"CAST(PRECO AS INTEGER) between 1 and 10", {1, 4}},
      {"1=1", {1, 2, 3, 4, 5}},
      {"'a' = 'b'", {}},
      {"COD starting with '000'", {1, 2, 3}},
      {"COD like '10\\_%' escape '\\'", {5}},
      {"coalesce(GRUPO, 0) = 0", {4}},
      {"trim(OBS) = ''", {3}},
      {"PRECO >= 2.25 and PRECO < 30", {3, 4}},
      {"PRECO * 2 > 20.5", {3, 5}},
      {"PRECO + 1 = 2.5 or PRECO - 0.5 = 11.5 or PRECO / 2 = 15", {1, 3, 5}},

      {"COD || 'x' = '0001x'", {1}},
      {"ID like '1%'", {1}},
      {"DESCRICAO containing 'fenda'", {4}},
      {"DATA_ALT < current_date and DATA_ALT > current_date - 100000", {1, 2, 3, 4}},
      {"upper('abc') = 'ABC' and lower(DESCRICAO) = 'arruela'", {3}},
      {"not (GRUPO = 5) and ID not in (3)", {5}},
      {"ID between -1 and 2", {1, 2}},
      {"date '2024-01-15' = DATA_ALT", {1}},
      {"e.SALDO is null", {5}},
      {"e.SALDO = -1.000", {3}},
      {"coalesce('x', OBS) = 'x'", {1, 2, 3, 4, 5}},
      {"-ID = -2", {2}},
      {"PRECO = 1.499", {}},
      {"PRECO > 1.499 and PRECO < 1.501", {1}},
      {"'0002' in ('0001', '0002') and 'b' between 'a' and 'c' and 'abc' like 'a%'",
       {1, 2, 3, 4, 5}},
      {"ID = '3' or ID = '005'", {3, 5}},
      {"GRUPO = 5.0", {1, 2}},
  };
  // One connection serves every case of the loop.
  db::Connection c(Params());
  for (const SameRows& k : cases) {
    SCOPED_TRACE(k.condition);
    std::string error;
    // A refused condition ends the test at once, printing the parser's message.
    const auto frag = ParseCondition(k.condition, "f1_", &error);
    ASSERT_TRUE(frag) << error;
    const std::string order = " order by p.ID";
    std::vector<std::int64_t> bound, pasted;
    // The parentheses keep an OR inside the rewritten text from reaching past the base 'p.ID > 0'.
    // EXPECT_NO_THROW lets the comparison below still report its result.
    EXPECT_NO_THROW(bound = Ids(c, kBase + (" and (" + frag->sql + ")") + order, frag->params))
        << frag->sql;
    EXPECT_EQ(bound, k.ids) << frag->sql;
    // The client's own text, run as it is, agrees (the statement text itself
    // is sent untranslated, so only plain ASCII conditions are compared).
    if (std::all_of(k.condition.begin(), k.condition.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 128; })) {
      // The client's condition is pasted as written, with no parameters; ASSERT ends the test if
      // that text itself does not run.
      ASSERT_NO_THROW(pasted = Ids(c, kBase + (" and (" + k.condition + ")") + order, {}));
      EXPECT_EQ(pasted, k.ids) << "(the client's own text)";
    }
  }
}

TEST_F(FilterOnFirebird, ANegatedNegativePredicateSelectsWhatWasChecked) {
  // NOT (x NOT LIKE y) is x LIKE y; the rewritten text must mean exactly that.
  const std::vector<SameRows> cases = {
      {"not DESCRICAO not like 'PARAF%'", {1}},
      {"not GRUPO not in (5)", {1, 2}},
      {"not ID not between 2 and 3", {2, 3}},
      {"not not GRUPO = 7", {3}},
  };
  db::Connection c(Params());
  for (const SameRows& k : cases) {
    SCOPED_TRACE(k.condition);
    std::string error;
    const auto frag = ParseCondition(k.condition, "f1_", &error);
    ASSERT_TRUE(frag) << error;
    std::vector<std::int64_t> ids;
    EXPECT_NO_THROW(ids = Ids(c, kBase + (" and (" + frag->sql + ")") + " order by p.ID", frag->params))
        << frag->sql;
    // Only the rewritten form is checked here; the client's text is not pasted in this test.
    EXPECT_EQ(ids, k.ids) << frag->sql;
  }
}

// DATA_ALT of row 2 is 2024-02-10, so '10/02/2024' read day first matches it; read month first it
// would be 2 October, which matches no row.
TEST_F(FilterOnFirebird, ADayFirstDateTextMeansDayFirst) {
  // The clients write dates as DD/MM/YYYY; a bound text is read that way.
  db::Connection c(Params());
  const auto frag = ParseCondition("DATA_ALT = '10/02/2024'", "f1_");
  ASSERT_TRUE(frag);
  // No order clause is added because exactly one row is expected.
  EXPECT_EQ(Ids(c, kBase + (" and (" + frag->sql + ")"), frag->params),
            std::vector<std::int64_t>{2});
}

// The readers' outputs are joined into one statement. The paging text goes straight after
// 'select', both filter1 occurrences and filter2 are appended, and the order clause ends the
// statement.
TEST_F(FilterOnFirebird, AWholeQueryStringRunsAsOneStatement) {
  db::Connection c(Params());
  const QueryParams p = LeParametrosLista({{"limit", "2"},
                                           {"skip", "1"},
                                           {"filter1", "p.ATIVO = 'S'"},
                                           {"filter2", "PRECO < 5"},
                                           {"filter1", "DESCRICAO <> 'x'"},
                                           {"orderby", "p.PRECO desc, 1"}},
                                          100);
  ASSERT_TRUE(p.ok()) << p.error;
  // The paging text starts and ends with a blank, so it separates 'select' from 'p.ID' without
  // extra spaces here.
  const std::string sql = "select" + p.paging +
                          "p.ID from TBL_FILTRO_PRO p left join TBL_FILTRO_EST e on e.FK_ID = "
                          "p.ID where p.ID > 0 " +
                          p.filter.sql + p.orderClause;
  // Active and cheaper than 5: 4 (2.25), 1 (1.50), 2 (0.35); the page skips one.
  EXPECT_EQ(Ids(c, sql, p.filter.params), (std::vector<std::int64_t>{1, 2})) << sql;
}

// The readers' own columns are not in this table, so each check writes its own condition naming
// the parameter f1_0.
TEST_F(FilterOnFirebird, FixedColumnFiltersBindTheirValues) {
  db::Connection c(Params());
  // The web readers name their own columns; the same binding is checked here
  // on this table's integer and text columns.
  QueryParams p = LeParametrosClientesWeb({{"filter1", "'4'"}}, 100);
  ASSERT_TRUE(p.ok()) << p.error;
  // '4' is read without its quotes and becomes the single parameter f1_0, which the hand-written
  // condition names.
  ASSERT_EQ(p.filter.params.size(), 1u);
  std::string sql = std::string(kBase) + " and p.ID = :f1_0";
  EXPECT_EQ(Ids(c, sql, p.filter.params), std::vector<std::int64_t>{4});

  // p is reused. The code reader binds '0003' as text without its quotes, so it matches COD of row
  // 3.
  p = LeParametrosCodigoWeb({{"filter1", "'0003'"}}, 100);
  ASSERT_EQ(p.filter.params.size(), 1u);
  sql = std::string(kBase) + " and p.COD = :f1_0";
  EXPECT_EQ(Ids(c, sql, p.filter.params), std::vector<std::int64_t>{3});
}

}  // namespace
}  // namespace tessaro::web
