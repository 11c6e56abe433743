// The product catalogue routes against the seeded shop: listings, counts,
// renderings, client filters (accepted and refused), pictures, the
// collectors' statistics, the sales-force branch and the page snapshot.
#include <gtest/gtest.h>

#include <Poco/Base64Decoder.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "routes/catalogo/catalogo.h"
#include "routes/tablet.h"
#include "server_fixture.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/json/json.h"
#include "web/session.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

// The "CODIGO" of every element of "produtos", in order.
std::vector<std::string> Codigos(const Value& answer) {
  std::vector<std::string> out;
  // Uses Find rather than indexing, so an answer without "produtos" (such as an ERRO object) gives
  // an empty list instead of failing. The callers that need the listing to exist assert that
  // separately.
  if (const Value* a = answer.Find("produtos"))
    for (const auto& row : a->Items()) out.push_back(row["CODIGO"].AsString());
  return out;
}

// Returns the first element whose code and owning branch both match, or nullptr if none does. The
// branch defaults to 1. The pointer refers into the caller's answer, so that answer must outlive
// its use. The branch is part of the key because the collector listing repeats a code once per
// stock branch.
const Value* Row(const Value& answer, const std::string& codigo, int filial = 1) {
  for (const auto& row : answer["produtos"].Items())
    if (row["CODIGO"].AsString() == codigo && row["FK_FILIAL"].AsInt64() == filial) return &row;
  return nullptr;
}

// Pulls bytes one at a time with get() until the decoder reports end of input. Zero bytes, line
// breaks and bytes above 127 are therefore kept exactly, and the picture test can compare binary
// content.
std::string Base64Decode(const std::string& s) {
  std::istringstream in(s);
  Poco::Base64Decoder dec(in);
  std::string out;
  char c;
  while (dec.get(c)) out.push_back(c);
  return out;
}

// Runs one statement on the caller's connection without committing. Callers commit after their
// whole batch, so the server sees all of their rows or none of them.
void Exec(db::Connection& c, const std::string& sql) {
  db::Query q(c, sql);
  q.Execute();
}

// One server is started per suite with no extra scripts, so every test here reads the same seeded
// shop. It is stopped after the suite's last test.
class ProdutosTest : public ServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
};

// ---- listings and counts ----------------------------------------------------------

TEST_F(ProdutosTest, ListingsAndCountsOverTheSeed) {
  // One listing request. The expected codes are in answer order, and "count" is both the "Count"
  // field and the number of elements.
  struct Case {
    std::string path;
    std::vector<std::string> codigos;  // in answer order; empty = check the count only
    int count;
  };
  // Orders the collector rows by code and then by stock branch, so that a code repeated across
  // branches comes out in a fixed order. The text is passed through Enc because it holds a comma
  // and spaces.
  const std::string ord = "&orderby=" + Enc("COD_PRO, tbldadospro.est_filial");
  // Worked numbers: status=1 drops 1004 (8 to 7), and the internet switch keeps 4. A switch at 0,
  // or one that is not an integer, does not filter, so 8 come back. With limit=3, skip=3 and
  // descending order, 1008, 1007 and 1006 are skipped, giving 1005, 1004, 1003. The collector
  // listing has 17 rows over all branches, 6 of them on branch 2.
  const std::vector<Case> cases = {
      // Sales-force branch (1), main code only: every product once.
      {"/produtos?orderby=COD_PRO", {"1001", "1002", "1003", "1004", "1005", "1006", "1007", "1008"}, 8},
      {"/produtos?status=1&orderby=1", {"1001", "1002", "1003", "1005", "1006", "1007", "1008"}, 7},
      {"/produtos?filtro_produto_internet=1&orderby=1", {"1001", "1003", "1005", "1008"}, 4},
      {"/produtos?status=0&filtro_produto_internet=0&orderby=1", {}, 8},
      {"/produtos?status=abc&orderby=1", {}, 8},
      // Paging: the page clause after SELECT; "Count" is the page's size.
      {"/produtos?limit=3&orderby=COD_PRO", {"1001", "1002", "1003"}, 3},
      {"/produtos?limit=3&skip=3&orderby=COD_PRO", {"1004", "1005", "1006"}, 3},
      {"/produtos?limit=3&skip=3&orderby=" + Enc("COD_PRO desc"), {"1005", "1004", "1003"}, 3},
      // Terminals: branch 1, and a product without its tax row (1007) is not listed.
      {"/produtosPDV?orderby=COD_PRO", {"1001", "1002", "1003", "1004", "1005", "1006", "1008"}, 7},
      // Collectors: one row per code and per stock branch.
      {"/produtos_coletor?orderby=" + Enc("COD_PRO, tbldadospro.est_filial"), {}, 17},
      {"/produtos_coletor?filter1=" + Enc("tbldadospro.est_filial = 2") + ord,
       {"1001", "1002", "1003", "7891234560011", "7891234560028", "7896543210017"}, 6},
      {"/produtos_coletor?filter1=" + Enc("COD_PRO starting with '789'") + ord,
       {"7891234560011", "7891234560011", "7891234560028", "7891234560028", "7896543210017", "7896543210017"}, 6},
  };
  // Every listing must carry exactly these four keys in this order. "Count" must equal the number
  // of elements returned, that is the page's size and not the table total.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Value v = Json(MainGet(c.path));
    ASSERT_TRUE(v.Find("produtos")) << json::Write(v);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "produtos", "Count", "EndsAt"}));
    EXPECT_EQ(v["Count"].AsInt64(), c.count);
    EXPECT_EQ(static_cast<int>(v["produtos"].Size()), c.count);
    // An empty code list means only the count is checked, as with the unfiltered collector rows.
    if (!c.codigos.empty()) {
      EXPECT_EQ(Codigos(v), c.codigos);
    }
  }

  struct CountCase {
    std::string path;
    int total;
  };
  // Counts ignore filter1 and limit: a filter for one code still counts 8, and even a
  // refused-looking filter leaves the collector count at 11. The collector count is 11 on branch
  // 1, while its listing gives 17 rows over all branches.
  const std::vector<CountCase> counts = {
      {"/produtos/count", 8},
      {"/produtos/count?status=1", 7},
      {"/produtos/count?status=1&filtro_produto_internet=1", 4},
      // Filters and paging do not apply to the count.
      {"/produtos/count?limit=2&filter1=" + Enc("COD_PRO = '1001'"), 8},
      // Branch 1 only, every code.
      {"/produtos_coletor/count", 11},
      {"/produtos_coletor/count?filter1=" + Enc("1=1) union select 1 from rdb$database --"), 11},
  };
  // Count answers carry only three keys. -1 stands in when "Count" is missing, so a failure prints
  // a value instead of aborting on a missing field.
  for (const auto& c : counts) {
    SCOPED_TRACE(c.path);
    Value v = Json(MainGet(c.path));
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "Count", "EndsAt"})) << json::Write(v);
    EXPECT_EQ(v.Find("Count") ? v["Count"].AsInt64() : -1, c.total);
  }
}

// Invalid integer switches are logged as errors, and the request still answers. The listing's
// statement is logged with a fixed prefix and must show the branch-1 clause.
TEST_F(ProdutosTest, SwitchesAndListingsWriteTheirLogLines) {
  log::Capture capture;
  Json(MainGet("/produtos?status=abc&filtro_produto_internet=x1"));
  EXPECT_TRUE(capture.Contains("Erro sql status parametros'abc' is not a valid integer value"));
  EXPECT_TRUE(capture.Contains("Erro sql filtro_produto_internet parametros'x1' is not a valid integer value"));
  bool sqlLogged = false;
  for (const auto& m : capture.Messages())
    sqlLogged = sqlLogged || (m.rfind("SQL get produtos :   SELECT  ", 0) == 0 && m.find("est_filial = 1") != m.npos);
  EXPECT_TRUE(sqlLogged);

  // Clearing between requests ensures each Contains check sees only the lines of the request just
  // made.
  capture.Clear();
  Json(MainGet("/produtos/count?status=abc"));
  EXPECT_TRUE(capture.Contains("Erro sql status parametros'abc' is not a valid integer value"));

  capture.Clear();
  Json(MainGet("/produtos_coletor"));
  // The collector logs its row count, which matches the 17 rows of the unfiltered listing above.
  EXPECT_TRUE(capture.Contains("Produtos coletor itens:17"));
}

// ---- renderings -------------------------------------------------------------------

TEST_F(ProdutosTest, RowsRenderEachColumnAsTheClientsExpect) {
  // One rendered element, located by code and owning branch. "expected" is the whole element as
  // JSON text.
  struct Case {
    std::string path;
    std::string codigo;
    int filial;
    std::string expected;  // the whole element
  };
  // Worked renderings: 180.555 is cast to two places as "180.56". Decimal texts drop trailing
  // zeros ("12.5", "12"). Fixed-3 columns keep them ("80.000", "1234.500"). NULL flex values
  // render as "0.00" and "".
  const std::vector<Case> cases = {
      // Decimal texts keep only the digits the value has; fixed 2 always two;
      // the picture count counts pictures; PROMO_ATIVA from 'T'.
      {"/produtos", "1001", 1,
       R"({"CODIGO":"1001","FK_DADOSPRO":101,"FK_FILIAL":1,"DESCRICAO":"PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\"",)"
       R"("STATUS":1,"PRECO":"12.5","PRECO_ESP":"11.9","QTD":"150.5","CUSTO":"7.25","ID_PRO":1,"COD_FILIAL":1,)"
       R"("IMAGEM":2,"QTD_PROMOCIONAL":10,"CST_ICMS":"000","CLASSE_PRO":10,"PERC_FLEX_ACEL":"12.50",)"
       R"("FLEX_DT_VIGENCIA":"31/12/2026","PROMO_ATIVA":1,"DESATIVA_FLEX":0})"},
      // Cost cast to two places (180.555 -> 180.56), accents, NULL-free picture row counts 0.
      {"/produtos", "1003", 1,
       R"({"CODIGO":"1003","FK_DADOSPRO":103,"FK_FILIAL":1,"DESCRICAO":"TINTA ACRÍLICA FOSCA BRANCO NEVE 18L",)"
       R"("STATUS":1,"PRECO":"289.9","PRECO_ESP":"279.9","QTD":"12","CUSTO":"180.56","ID_PRO":3,"COD_FILIAL":1,)"
       R"("IMAGEM":0,"QTD_PROMOCIONAL":0,"CST_ICMS":"000","CLASSE_PRO":30,"PERC_FLEX_ACEL":"5.00",)"
       R"("FLEX_DT_VIGENCIA":"30/06/2026","PROMO_ATIVA":0,"DESATIVA_FLEX":0})"},
      // NULL flex values: "0.00" and "", negative stock.
      {"/produtos", "1008", 1,
       R"({"CODIGO":"1008","FK_DADOSPRO":108,"FK_FILIAL":1,"DESCRICAO":"LUVA DE LÁTEX AMARELA TAM. M",)"
       R"("STATUS":1,"PRECO":"7.9","PRECO_ESP":"6.9","QTD":"-3","CUSTO":"3.1","ID_PRO":8,"COD_FILIAL":1,)"
       R"("IMAGEM":0,"QTD_PROMOCIONAL":0,"CST_ICMS":"000","CLASSE_PRO":40,"PERC_FLEX_ACEL":"0.00",)"
       R"("FLEX_DT_VIGENCIA":"","PROMO_ATIVA":0,"DESATIVA_FLEX":0})"},
      // Terminals: fiscal data; the weight 1234.5 in fixed 3 without grouping.
      {"/produtosPDV", "1001", 1,
       R"({"CODIGO":"1001","FK_DADOSPRO":101,"FK_FILIAL":1,"DESCRICAO":"PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\"",)"
       R"("STATUS":1,"PRECO":"12.5","PRECO_ESP":"11.9","QTD":"150.5","CUSTO":"7.25","ID_PRO":1,"COD_FILIAL":1,)"
       R"("IMAGEM":2,"QTD_PROMOCIONAL":10,"NCM":"73181500","CEST":"0100100","ORIGEM_ICMS":"0","CST_ICMS":"00",)"
       R"("ALIQUOTA_ICMS":"18","BASE_CALCULO_ICMS":"100","ALIQUOTA_ICMS_EFET":"18","BASE_CALCULO_ICMS_EFET":"100",)"
       R"("CFOP":"5102","CST_PIS":"01","ALIQUOTA_PIS":"1.65","CST_COFINS":"01","ALIQUOTA_COFINS":"7.6",)"
       R"("ALIQUOTA_CARGA_TRIBUT":"31.45","UNIDADE":"UN","UNIDADE_QTD":"1","PESO_PRO":"1234.500","COMBUST_ANP":"",)"
       R"("COMBUST_DESC_ANP":"","CBENEF":"","INTEGRADOR":0})"},
      // A product without PIS/COFINS or tax-burden rows, ICMS by substitution.
      {"/produtosPDV", "1006", 1,
       R"({"CODIGO":"1006","FK_DADOSPRO":106,"FK_FILIAL":1,"DESCRICAO":"ARGAMASSA AC-III CINZA A GRANEL",)"
       R"("STATUS":1,"PRECO":"1.85","PRECO_ESP":"1.7","QTD":"1875.25","CUSTO":"0.92","ID_PRO":6,"COD_FILIAL":1,)"
       R"("IMAGEM":0,"QTD_PROMOCIONAL":0,"NCM":"32149000","CEST":"","ORIGEM_ICMS":"0","CST_ICMS":"60",)"
       R"("ALIQUOTA_ICMS":"0","BASE_CALCULO_ICMS":"0","ALIQUOTA_ICMS_EFET":"12.5","BASE_CALCULO_ICMS_EFET":"61.11",)"
       R"("CFOP":"5405","CST_PIS":"","ALIQUOTA_PIS":"","CST_COFINS":"","ALIQUOTA_COFINS":"",)"
       R"("ALIQUOTA_CARGA_TRIBUT":"","UNIDADE":"KG","UNIDADE_QTD":"","PESO_PRO":"1.000","COMBUST_ANP":"",)"
       R"("COMBUST_DESC_ANP":"","CBENEF":"","INTEGRADOR":0})"},
      // Collectors: a barcode row: "ID_PRO" is the code's id, stock in fixed 3.
      {"/produtos_coletor", "7891234560011", 2,
       R"({"CODIGO":"7891234560011","FK_DADOSPRO":201,"FK_FILIAL":2,"DESCRICAO":"PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\"",)"
       R"("STATUS":1,"PRECO":"12.9","PRECO_ESP":"12.5","QTD":"80.000","CUSTO":"7.25","ID_PRO":11,"COD_FILIAL":1,)"
       R"("IMAGEM":2,"QTD_PROMOCIONAL":0,"CODIGO_STATUS":0,"PESAVEL":0,"UNID_PRO":"UN"})"},
      {"/produtos_coletor", "1006", 1,
       R"({"CODIGO":"1006","FK_DADOSPRO":106,"FK_FILIAL":1,"DESCRICAO":"ARGAMASSA AC-III CINZA A GRANEL",)"
       R"("STATUS":1,"PRECO":"1.85","PRECO_ESP":"1.7","QTD":"1875.250","CUSTO":"0.92","ID_PRO":6,"COD_FILIAL":1,)"
       R"("IMAGEM":0,"QTD_PROMOCIONAL":0,"CODIGO_STATUS":1,"PESAVEL":1,"UNID_PRO":"KG"})"},
  };
  // Both sides are written back to text before comparing. This makes key order, key set and each
  // value's text form all significant. Parsing the literal first removes any spacing differences
  // in the raw string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.codigo);
    Value v = Json(MainGet(c.path));
    const Value* row = Row(v, c.codigo, c.filial);
    // Asserting here stops the case before a null row is dereferenced, and prints the whole answer
    // to show what was listed instead.
    ASSERT_TRUE(row) << json::Write(v);
    auto expected = json::Parse(c.expected);
    ASSERT_TRUE(expected);
    EXPECT_EQ(json::Write(*row), json::Write(*expected));
  }
}

// ---- client filters ------------------------------------------------------------------

TEST_F(ProdutosTest, FiltersTheClientsSendAreAccepted) {
  // Accepted filter forms: quoted and bare literals, like/containing/starting with, between, in,
  // is not null, nested boolean logic, coalesce, and a client-style date. The last case checks
  // that a doubled quote is taken as an escaped quote: the filter is accepted and simply matches
  // nothing.
  struct Case {
    std::string filter;
    std::vector<std::string> codigos;
  };
  const std::vector<Case> cases = {
      {"COD_PRO = '1001'", {"1001"}},
      {"COD_PRO = 1001", {"1001"}},
      {"upper(DESC_PRO) like '%TINTA%'", {"1003"}},
      {"DESC_PRO containing 'mangueira'", {"1005"}},
      {"DESC_PRO starting with 'CIMENTO'", {"1002"}},
      {"tbldadospro.preco between 10 and 50", {"1001", "1002"}},
      {"SRQPRO.CLASSE_PRO in (10, 20)", {"1001", "1002", "1006"}},
      {"SRQPRO.FLEX_DT_VIGENCIA is not null", {"1001", "1003"}},
      {"(SRQPRO.INTERNET = 'T' and not tbldadospro.preco > 50) or COD_PRO = '1002'", {"1001", "1002", "1008"}},
      // A date written as the clients write it is a date, 2 May (not 5 February).
      {"tblestoque.data_estoque >= '02/05/2025'", {"1001", "1002", "1003", "1005", "1006", "1007"}},
      {"coalesce(SRQPRO.PERC_FLEX_ACEL, 0) > 0", {"1001", "1003"}},
      {"DESC_PRO like 'LUVA DE L_TEX%'", {"1008"}},
      {"DESC_PRO = 'PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\"'", {"1001"}},
      {"DESC_PRO = 'O''BRIEN'", {}},
  };
  // Each filter is sent alone as filter1, ordered by code. Asserting that "produtos" exists
  // separates a refused filter (an ERRO answer) from an accepted filter that matches no rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Value v = Json(MainGet("/produtos?orderby=COD_PRO&filter1=" + Enc(c.filter)));
    ASSERT_TRUE(v.Find("produtos")) << json::Write(v);
    EXPECT_EQ(Codigos(v), c.codigos);
  }
  // Four filters add up, each as one more condition.
  Value v = Json(MainGet("/produtos?orderby=COD_PRO&filter1=" + Enc("tbldadospro.preco > 5") + "&filter2=" +
                         Enc("tbldadospro.preco < 100") + "&filter3=" + Enc("SRQPRO.INTERNET = 'T'") +
                         "&filter4=" + Enc("COD_PRO <> '1005'")));
  // The four filters are all applied together. Price above 5 and below 100 drops 1003 (289.9); the
  // internet switch leaves 1001, 1005 and 1008; excluding 1005 leaves 1001 and 1008.
  EXPECT_EQ(Codigos(v), (std::vector<std::string>{"1001", "1008"}));
}

// Each query puts statement text, comments, parameters, subqueries or system calls into a filter
// or orderby slot.
TEST_F(ProdutosTest, InjectionAttemptsAreRefusedAndNothingRuns) {
  struct Case {
    std::string query;
  };
  const std::vector<Case> cases = {
      {"filter1=" + Enc("1=1) union select 1 from rdb$database --")},
      {"filter1=" + Enc("exists(select 1 from rdb$database)")},
      {"filter1=" + Enc("1=1; delete from SRQPRO")},
      {"filter1=" + Enc("1=1 /* x */")},
      {"filter2=" + Enc("COD_PRO = '1' or 1=1 --")},
      {"filter3=" + Enc("rdb$get_context('SYSTEM', 'DB_NAME') = 'x'")},
      {"filter4=" + Enc("COD_PRO = ?")},
      {"filter1=" + Enc("COD_PRO = (select first 1 COD_PRO from TBLCODIGOPRO)")},
      {"orderby=" + Enc("1; drop table SRQPRO")},
      {"orderby=" + Enc("(select 1 from rdb$database)")},
      {"orderby=" + Enc("COD_PRO desc, iif(1=1, 1, 2)")},
  };
  // All three product routes must refuse every case in the same way. That is an object with ERRO
  // as its only key, beginning with the same GETproduto prefix, even on the terminal and collector
  // routes.
  for (const std::string route : {"/produtos", "/produtosPDV", "/produtos_coletor"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(route + "?" + c.query);
      Value v = Json(MainGet(route + "?" + c.query));
      ASSERT_EQ(Keys(v), std::vector<std::string>{"ERRO"}) << json::Write(v);
      const std::string erro = v["ERRO"].AsString();
      EXPECT_EQ(erro.rfind("MVCBr erro SQL GETproduto:", 0), 0u) << erro;
      EXPECT_NE(erro.find(" Erro :"), std::string::npos) << erro;
    }
  }
  // After the delete and drop texts, the count is still 8, showing that the shop's products are
  // unchanged.
  EXPECT_EQ(Json(MainGet("/produtos/count"))["Count"].AsInt64(), 8);
}

// This filter passes the language check and fails only in the database. The error begins with the
// statement itself, where "first 100 skip 0" shows the page clause used when neither limit nor
// skip is given. The database message follows " Erro :" and names the column.
TEST_F(ProdutosTest, StatementFailureAnswersWithTheStatement) {
  // Valid language, but a column the statement does not have.
  Value v = Json(MainGet("/produtos?filter1=" + Enc("NO_SUCH_COLUMN = 1")));
  ASSERT_TRUE(v.Find("ERRO")) << json::Write(v);
  const std::string erro = v["ERRO"].AsString();
  EXPECT_EQ(erro.rfind("MVCBr erro SQL GETproduto:   SELECT   first 100 skip 0 ", 0), 0u) << erro;
  EXPECT_NE(erro.find(" Erro :"), std::string::npos);
  EXPECT_NE(erro.find("NO_SUCH_COLUMN"), std::string::npos);
}

// ---- pictures ----------------------------------------------------------------------

TEST_F(ProdutosTest, PictureIsTheFirstOneInBase64) {
  // Every byte value survives the trip (no text conversion on the way).
  std::string all;
  // Every byte value from 0 to 255, in order, so any text conversion on the server's way out would
  // show up in the decoded result.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  {
    // Stores the byte string as a blob picture for product id 500 on branch 1. It is committed
    // before any request, so the server's own connection can read it.
    db::Connection c(Params());
    db::Query q(c, "insert into DET_PROD (ID_PROD, FK_IDPRO, FK_IDPRO_FILIAL, IMAGEM) values (900, 500, 1, :img)");
    q.Set("img", db::Param::OfBlob(all));
    q.Execute();
    c.Commit();
  }
  struct Case {
    std::string path;
    std::string bytes;  // what the body decodes to; body "\r\n" when empty
  };
  // The length 23 is passed explicitly because the literal contains zero bytes, which would
  // otherwise end the string early.
  const std::string screw("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x81\x8d\x8f\x90\x9d\x00\xff", 23);
  const std::vector<Case> cases = {
      {"/produtoimagem?1", screw},  // two pictures: only the first
      {"/produtoimagem?500", all},
      {"/produtoimagem?3", ""},     // a row without picture
      {"/produtoimagem?99", ""},    // no row
  };
  // Every case answers 200 with a JSON content type, even though the body is bare base64 followed
  // by CRLF. A missing picture and a missing row both answer only "\r\n", which decodes to
  // nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = MainGet(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
    ASSERT_GE(r.body.size(), 2u);
    EXPECT_EQ(r.body.substr(r.body.size() - 2), "\r\n");
    const std::string b64 = r.body.substr(0, r.body.size() - 2);
    // The encoded text must sit on a single line. Only the final CRLF may break it, so the decoder
    // sees no embedded line breaks.
    EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(b64), c.bytes);
  }
  // Pins the exact encoded text, including its padding, for product 1, not just the bytes it
  // decodes to.
  EXPECT_EQ(MainGet("/produtoimagem?1").body, "iVBORw0KGgoAAAANSUhEUoGNj5CdAP8=\r\n");
  // The item is taken whole: "id=1" is no product id.
  for (const std::string path : {"/produtoimagem?id=1", "/produtoimagem"}) {
    // The whole query string is taken as the product id. So "id=1" and an empty query both reach
    // the database as ids and fail, answering ERRO with the picture select text.
    SCOPED_TRACE(path);
    Value v = Json(MainGet(path));
    ASSERT_TRUE(v.Find("ERRO"));
    EXPECT_EQ(v["ERRO"].AsString().rfind("MVCBr erro SQL GETproduto: SELECT det_prod.imagem FROM det_prod", 0), 0u);
  }
}

// ---- collectors' statistics -----------------------------------------------------------

util::TimePoint LocalNoon(int y, int m, int d) {
  // Builds a local time. tm_isdst -1 lets mktime choose daylight saving. Noon keeps the result on
  // the intended calendar day even after a one-hour daylight-saving correction.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST_F(ProdutosTest, StatisticsSumTwelveMonthsOfOneProduct) {
  {
    db::Connection c(Params());
    // An explicit transaction. All rows below are committed together at the end of the block.
    c.Start();
    // Numbers for 1005 with today 2025-05-17: May/25 sales are 179.80 - 9.80 + 89.90 = 259.90 over
    // 2 + 1 = 3 items, so the average is 86.63. The cancelled coupon and the coupon dated after
    // today are left out. April sales are 899 scaled by 900/1000, giving 809.10 over 10 items; the
    // invoice with payment form 5 is left out. April purchases are 20 x 52.3456 = 1046.91,
    // averaging 52.35; CFOP 1152 is left out.
    const char* rows[] = {
        // Product 1005 (data row 105): coupons, invoices and purchases.
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 2, 179.80, 9.80, 0, '2025-05-17', 'N', 'N')",
        "insert into SRQNFD (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 1, 89.90, 0, 0, '2025-05-02', 'N', 'N')",
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 7, 500, 0, 0, '2025-05-03', 'S', 'N')",   // cancelled coupon
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 7, 500, 0, 0, '2025-05-18', 'N', 'N')",   // after today
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 1, 80, 0, 0, '2024-05-01', 'N', 'N')",    // first day of the window
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (105, 9, 900, 0, 0, '2024-04-30', 'N', 'N')",   // before it
        "insert into NOTAF (ID, NUM_FILIAL, VALOR, TOTAL_GERAL, NOTA_FATUR, PRINTED_NF, FORMA_PG, DATAEM_NF) values (50, 1, 900, 1000, 0, 1, 1, '2025-04-10')",
        "insert into PRODNF (ID_NOTA, FILIAL_NOTA, FK_ID_DADOSPRO, QTD, TOTAL) values (50, 1, 105, 10, 899)",
        "insert into PRODNF (ID_NOTA, FILIAL_NOTA, FK_ID_DADOSPRO, QTD, TOTAL) values (50, 1, 106, 99, 101)",                        // another product
        "insert into NOTAF (ID, NUM_FILIAL, VALOR, TOTAL_GERAL, NOTA_FATUR, PRINTED_NF, FORMA_PG, DATAEM_NF) values (51, 1, 300, 300, 0, 1, 5, '2025-04-11')",      // payment form 5
        "insert into PRODNF (ID_NOTA, FILIAL_NOTA, FK_ID_DADOSPRO, QTD, TOTAL) values (51, 1, 105, 3, 300)",
        "insert into NOTASL (ID_NOTASL, FILIAL, ENTRADA) values (50, 1, '2025-04-20')",
        "insert into ITEASL (ID_NOTASL, NOTASL_FILIAL, FK_ID_DADOSPRO, QTDE, CUSTONOVO, STATUS, ESTOQUE, CODPRO, CFOP) values (50, 1, 105, 20, 52.3456, '2', 0, '1005', '1102')",
        "insert into ITEASL (ID_NOTASL, NOTASL_FILIAL, FK_ID_DADOSPRO, QTDE, CUSTONOVO, STATUS, ESTOQUE, CODPRO, CFOP) values (50, 1, 105, 5, 50, '2', 1, '1005', '1152')",  // excluded CFOP
        "insert into ITEASL (ID_NOTASL, NOTASL_FILIAL, FK_ID_DADOSPRO, QTDE, CUSTONOVO, STATUS, ESTOQUE, CODPRO, CFOP) values (50, 1, 106, 40, 1, '2', 1, '1006', '1102')",  // another product
        // The same code also exists in a second row (another owning branch).
        "insert into TBLCODIGOPRO (ID_TBLCODIGOPRO, COD_PRO, FK_ID_PRO, FK_COD_FILIAL, STATUS) values (90, '1005', 5, 2, 1)",
        // Around 29 February, for product 1004 (data row 104).
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (104, 1, 10, 0, 0, '2027-01-31', 'N', 'N')",
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (104, 2, 30, 0, 0, '2027-02-01', 'N', 'N')",
        "insert into SRQNF (FK_ID_DADOSPRO, QTD_PRO_NF, TOTUNI_NF, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, DATA_NF, CANCELADO_CUPOM, CANCELADO_ITEM) values (104, 4, 50, 0, 0, '2028-02-29', 'N', 'N')",
    };
    // Runs each insert on the open transaction. Only the commit below makes them visible to the
    // server.
    for (const char* sql : rows) Exec(c, sql);
    c.Commit();
  }
  // One statistics request: the date to use as today, the product code, and the whole "Movimentos"
  // array expected.
  struct Case {
    util::TimePoint today;
    std::string cod;
    std::string expected;
  };
  // The window runs from the first day of the same month a year back. For 2025-05-17, 2024-05-01
  // is in and 2024-04-30 is out. For 2028-02-29, 2027-02-01 is in and 2027-01-31 is out. Months
  // without movement get no entry. Newest comes first. The second TBLCODIGOPRO row for 1005 on
  // branch 2 does not double any figure.
  const std::vector<Case> cases = {
      {LocalNoon(2025, 5, 17), "1005",
       R"([{"PERIODO":"Mai/25","NRO_ITENS_SAIDA":"3.000","TOTAL_SAIDA":"259.90","VLR_MEDIO_SAIDA":"86.63",)"
       R"("NRO_ITENS_ENTRADA":"0.000","TOTAL_ENTRADA":"0.00","VLR_MEDIO_ENTRADA":"0.00"},)"
       R"({"PERIODO":"Abr/25","NRO_ITENS_SAIDA":"10.000","TOTAL_SAIDA":"809.10","VLR_MEDIO_SAIDA":"80.91",)"
       R"("NRO_ITENS_ENTRADA":"20.000","TOTAL_ENTRADA":"1046.91","VLR_MEDIO_ENTRADA":"52.35"},)"
       R"({"PERIODO":"Mai/24","NRO_ITENS_SAIDA":"1.000","TOTAL_SAIDA":"80.00","VLR_MEDIO_SAIDA":"80.00",)"
       R"("NRO_ITENS_ENTRADA":"0.000","TOTAL_ENTRADA":"0.00","VLR_MEDIO_ENTRADA":"0.00"}])"},
      {LocalNoon(2028, 2, 29), "1004",
       R"([{"PERIODO":"Fev/28","NRO_ITENS_SAIDA":"4.000","TOTAL_SAIDA":"50.00","VLR_MEDIO_SAIDA":"12.50",)"
       R"("NRO_ITENS_ENTRADA":"0.000","TOTAL_ENTRADA":"0.00","VLR_MEDIO_ENTRADA":"0.00"},)"
       R"({"PERIODO":"Fev/27","NRO_ITENS_SAIDA":"2.000","TOTAL_SAIDA":"30.00","VLR_MEDIO_SAIDA":"15.00",)"
       R"("NRO_ITENS_ENTRADA":"0.000","TOTAL_ENTRADA":"0.00","VLR_MEDIO_ENTRADA":"0.00"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cod);
    // Expected periods and window edges are computed from c.today, so the results hold only if the
    // route reads its date from this clock, which lives for this iteration.
    util::FakeClock clock(c.today);
    log::Capture capture;
    Value v = Json(MainGet("/produtos_coletor_estatistica?cod_pro=" + c.cod + "&cod_filial=1"));
    ASSERT_TRUE(v.Find("Movimentos")) << json::Write(v);
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "Movimentos", "Count", "EndsAt"}));
    auto expected = json::Parse(c.expected);
    ASSERT_TRUE(expected);
    EXPECT_EQ(json::Write(v["Movimentos"]), json::Write(*expected));
    // "Count" is the number of months listed, and the route logs that same number.
    EXPECT_EQ(v["Count"].AsInt64(), static_cast<std::int64_t>(expected->Size()));
    EXPECT_TRUE(capture.Contains("Movimentos coletor itens:" + std::to_string(expected->Size())));
  }
}

TEST_F(ProdutosTest, StatisticsAnswerTheirOwnErrors) {
  struct Case {
    std::string query;
    std::string erro;
  };
  // Parameter names are matched case-sensitively: COD_PRO does not count as cod_pro. An empty
  // cod_pro counts as missing. An unknown code, or a known code on a branch without it, answers
  // "not found". The quoted text is echoed in the message as given.
  const std::vector<Case> cases = {
      {"cod_pro=1001", "MVCBr erro SQL GET estatista faltando campo cod_filial"},
      {"cod_filial=1", "MVCBr erro SQL GET estatista faltando campo cod_pro"},
      {"cod_pro=&cod_filial=1", "MVCBr erro SQL GET estatista faltando campo cod_pro"},
      {"COD_PRO=1001&cod_filial=1", "MVCBr erro SQL GET estatista faltando campo cod_pro"},
      {"cod_pro=999999&cod_filial=1", "MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:999999"},
      {"cod_pro=1001&cod_filial=7", "MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:1001"},
      {"cod_pro=" + Enc("1001' or '1'='1") + "&cod_filial=1",
       "MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:1001' or '1'='1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    log::Capture capture;
    HttpResult r = MainGet("/produtos_coletor_estatistica?" + c.query);
    Value expected = Value::Object();
    expected.Add("ERRO", Value::Str(c.erro));
    // The body must equal exactly the written error object, and the same text is logged after
    // "ERRO: ".
    EXPECT_EQ(r.body, json::Write(expected));
    EXPECT_TRUE(capture.Contains("ERRO: " + json::Write(expected)));
  }
  // A branch that is not a number makes the lookup fail: the movement error answer.
  Value v = Json(MainGet("/produtos_coletor_estatistica?cod_pro=1001&cod_filial=abc"));
  ASSERT_TRUE(v.Find("ERRO"));
  EXPECT_EQ(v["ERRO"].AsString().rfind("MVCBr erro SQL GETMovimento: select tbldadospro.id_dadospro", 0), 0u);
}

// ---- the sales-force branch and the page snapshot -------------------------------------

TEST(CatalogoTest, SalesForceBranchIsAnIntegerOrOne) {
  // Surrounding spaces are trimmed. Empty text, letters, trailing text and decimals all fall back
  // to "1", and only a whole integer is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", "3"}, {" 12 ", "12"}, {"", "1"}, {"abc", "1"}, {"1 or 1=1", "1"}, {"2.5", "1"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(routes::catalogo::FilialForcaVendasDe(in), out) << in;
}

// A shop whose tablets sell from branch 2.
class ProdutosFilialTest : public ServerTest {
 public:
  // Writes a script that moves the tablets' sales-force branch to 2 and passes it to the server at
  // start. The tablet settings are reset before start and again after stop, so this suite's
  // branch-2 settings are not mixed with another suite's.
  static void SetUpTestSuite() {
    script_ = std::make_unique<TempDir>("produtos-filial");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // StartServer reads the file.
    std::ofstream(script_->File("filial2.sql")) << "UPDATE TBL_CONFIG_TABLET SET COD_FILIAL_FDV = 2;\nCOMMIT;\n";
    routes::ResetTabletSettingsForTests();
    StartServer({script_->File("filial2.sql")});
  }
  static void TearDownTestSuite() {
    StopServer();
    routes::ResetTabletSettingsForTests();
    script_.reset();
  }
  // Owns the temporary directory holding the script. It is released only after the server stops.
  static inline std::unique_ptr<TempDir> script_;
};

// With the branch at 2, tablets list only the three products stocked there, at branch-2 prices
// (1001 at 12.9 instead of 12.5), and the count follows. Terminals stay on branch 1 (7), and the
// collector count stays at 11.
TEST_F(ProdutosFilialTest, TabletsReadTheSalesForceBranchTerminalsBranchOne) {
  Value v = Json(MainGet("/produtos?orderby=COD_PRO"));
  EXPECT_EQ(Codigos(v), (std::vector<std::string>{"1001", "1002", "1003"}));
  ASSERT_TRUE(Row(v, "1001", 2));
  EXPECT_EQ((*Row(v, "1001", 2))["PRECO"].AsString(), "12.9");
  EXPECT_EQ(Json(MainGet("/produtos/count"))["Count"].AsInt64(), 3);
  EXPECT_EQ(Json(MainGet("/produtosPDV"))["Count"].AsInt64(), 7);
  EXPECT_EQ(Json(MainGet("/produtos_coletor/count"))["Count"].AsInt64(), 11);
}

TEST_F(ProdutosFilialTest, PagesOfOneDownloadReadOneSnapshot) {
  // A call without a cookie lets Main start a new session, because its second argument is true
  // only then. The lambda returns the session cookie from the answer together with the parsed
  // listing, two rows per page ordered by column 2.
  auto page = [](const std::string& cookie, const std::string& q) {
    HttpCall c;
    c.path = "/produtos?orderby=2&limit=2" + q;
    if (!cookie.empty()) c.headers = {{"Cookie", "dtsessionid=" + cookie}};
    HttpResult r = Main(c, cookie.empty());
    return std::make_pair(r.Cookie("dtsessionid"), Json(r));
  };
  auto [cookie, first] = page("", "");
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Codigos(first), (std::vector<std::string>{"1001", "1002"}));

  // The ERP adds a product to branch 2 that sorts first (data row 150).
  {
    // A separate connection inserts and commits a branch-2 product that sorts first under
    // orderby=2, while the first session's download is still in progress.
    db::Connection c(Params());
    c.Start();
    Exec(c, "insert into SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO) values (60, 1, 'BROCA AÇO RÁPIDO 6MM')");
    Exec(c, "insert into TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO) "
            "values (150, 2, 60, 1, 2, 9.9)");
    Exec(c, "insert into TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, ESTOQUE) values (150, 2, 5)");
    Exec(c, "insert into TBLCODIGOPRO (ID_TBLCODIGOPRO, COD_PRO, FK_ID_PRO, FK_COD_FILIAL, STATUS) "
            "values (60, '1060', 60, 1, 1)");
    c.Commit();
  }
  // The next page continues the first page's snapshot: the new row is not
  // there, so nothing shifts.
  EXPECT_EQ(Codigos(page(cookie, "&skip=2").second), (std::vector<std::string>{"1003"}));
  // skip=100&limit=2 resets the clause to skip 0 but keeps skip 100: still the same snapshot.
  EXPECT_EQ(Codigos(page(cookie, "&skip=100&limit=2").second), (std::vector<std::string>{"1001", "1002"}));
  // A new download (skip 0) sees it.
  EXPECT_EQ(Codigos(page(cookie, "&skip=0").second), (std::vector<std::string>{"1060", "1001"}));
  // After the skip=0 download, skip=2 continues the new snapshot, which includes 1060. So 1002 and
  // 1003 follow the first page's 1060 and 1001.
  EXPECT_EQ(Codigos(page(cookie, "&skip=2").second), (std::vector<std::string>{"1002", "1003"}));
  // Another session sees it at once.
  EXPECT_EQ(Json(MainGet("/produtos/count"))["Count"].AsInt64(), 4);
}

}  // namespace
}  // namespace tessaro
