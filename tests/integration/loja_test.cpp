// The web shop's catalogue and change feed against the seeded shop: keys,
// order and renderings of each listing, the fixed and free filters (refused
// when they are not conditions), the feed before and after changes in the
// ERP, the records of every kind of change, the rows of the log that are
// skipped, and the purges of /web/sincronia.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;

// One field of every element of an array, as JSON text.
std::vector<std::string> Campo(const Value& answer, const std::string& array, const std::string& key) {
  std::vector<std::string> out;
  if (const Value* a = answer.Find(array))
    for (const auto& row : a->Items()) out.push_back(row.Find(key) ? json::Write(row[key]) : "-");
  return out;
}

class LojaTest : public ServerTest {
 public:
  static void SetUpTestSuite() {
    StartServer({});
    // A product-branch row of the glove (8) in branch 2 whose id is the
    // hose's (5) id in branch 1: the hose's total stock must not take it.
    Exec({"insert into TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, STATUS_ATIVO, "
          "PRECO, PRECO_ESP, CUSTO) values (105, 2, 8, 1, 2, 1, 8.5, 8.5, 3.1)",
          "insert into TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE) values (105, 2, 2, 7)"});
  }
  static void TearDownTestSuite() { StopServer(); }

 protected:
  static void Exec(const std::vector<std::string>& sqls) {
    db::Connection c(Params());
    for (const auto& sql : sqls) {
      db::Query q(c, sql);
      q.Execute();
    }
    c.Commit();
  }
  static std::int64_t Conta(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    q.Next();
    return q[0].AsInteger();
  }
  // Empties the change log and writes `rows` as (changecode, tablename, op,
  // tablekey or NULL, dt_hr).
  static void Log(const std::vector<std::string>& rows) {
    std::vector<std::string> sqls = {"delete from CHANGESINTERNET"};
    for (const auto& r : rows)
      sqls.push_back("insert into CHANGESINTERNET (CHANGECODE, TABLENAME, OP, TABLEKEY, DT_HR) values (" + r + ")");
    Exec(sqls);
  }
};

// ---- the catalogue --------------------------------------------------------------

TEST_F(LojaTest, CatalogueListingsKeysOrderAndRenderings) {
  struct Case {
    std::string path;
    std::string array;
    std::string idKey;                // the key whose values are listed in `ids`
    std::vector<std::string> ids;     // JSON texts, in answer order
    std::string first;                // the first element's JSON text; empty: not checked
  };
  const std::vector<Case> cases = {
      // On the web, branch 1, main code. Weight 1234.5 in fixed 3; the total
      // stock sums both branches of the screw (150.5 + 80).
      {"/web/produtos?orderby=COD_PRO", "produtos", "CODIGO", {"\"1001\"", "\"1003\"", "\"1005\"", "\"1008\""},
       R"({"ID_PRODUTO":1,"CODIGO":"1001","DESCRICAO":"PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\"","STATUS":1,)"
       R"("PRECO":"12.5","PRECO_ESP":"11.9","QTD":"150.5","CUSTO":"7.25","UNIDADE":"UN","PESAVEL":0,)"
       R"("PESO":"1234.500","COMPRIMENTO":5,"LARGURA":2,"ALTURA":2,"FK_FABRICANTE":1,"FK_GRUPO":10,)"
       R"("FK_SUBGRUPO":1,"FK_CATEGORIA":1,"IMAGEM":2,"QTD_PROMOCIONAL":10,"QTD_MINIMA":"1.000",)"
       R"("LOTE_MULTIPLO":"1.000","ESTOQUEGERAL":"230.5"})"},
      // The hose's total is its own stock only (the glove's branch-2 row shares its id).
      {"/web/produtos?orderby=" + Enc("COD_PRO desc") + "&limit=2", "produtos", "ESTOQUEGERAL",
       {"\"4\"", "\"25\""}, ""},
      {"/web/estoques?orderby=COD_PRO", "produtos", "CODIGO", {"\"1001\"", "\"1003\"", "\"1005\"", "\"1008\""},
       R"({"ID_PRODUTO":1,"CODIGO":"1001","QTD":"150.5"})"},
      // The fixed filters bind their value, quoted or not; filter3 is a condition.
      {"/web/produtos?filter1=3", "produtos", "CODIGO", {"\"1003\""}, ""},
      {"/web/produtos?filter1=" + Enc("'3'"), "produtos", "CODIGO", {"\"1003\""}, ""},
      {"/web/estoques?filter2=" + Enc("'1005'"), "produtos", "CODIGO", {"\"1005\""}, ""},
      {"/web/produtos?filter2=1008&filter3=" + Enc("SRQPRO.IDREPL=1008"), "produtos", "CODIGO", {"\"1008\""}, ""},
      // The cement is not on the web.
      {"/web/produtos?filter1=2", "produtos", "CODIGO", {}, ""},
      {"/web/estoques?filter2=1002", "produtos", "CODIGO", {}, ""},
      // The tree has no page: every row whatever the limit.
      {"/web/grupos?limit=2&orderby=1", "grupos", "CODIGO", {"10", "20", "30", "40", "50"},
       R"({"CODIGO":10,"DESCRICAO":"FERRAGENS"})"},
      {"/web/grupos?filter1=" + Enc("'20'"), "grupos", "CODIGO", {"20"}, ""},
      {"/web/subgrupos?orderby=1", "subgrupos", "ID_SUBGRUPO", {"1", "2", "3"},
       R"({"ID_SUBGRUPO":1,"CODIGO_SUBGRUPO":1,"DESCRICAO_SUBGRUPO":"PARAFUSOS","CODIGO_GRUPO":10})"},
      {"/web/subgrupos?filter1=3", "subgrupos", "ID_SUBGRUPO", {"3"}, ""},
      {"/web/fabricantes?orderby=" + Enc("nome desc"), "fabricantes", "CODIGO", {"2", "1"},
       R"({"CODIGO":2,"DESCRICAO":"VOTORANTIM"})"},
      // A picture in Base64, none as "".
      {"/web/categorias?orderby=1", "categorias", "IMAGEM", {"\"AQL/\"", "\"\""},
       R"({"CODIGO":1,"DESCRICAO":"CONSTRU\u00C7\u00C3O","PARENT":0,"IMAGEM":"AQL/"})"},
      // Additional data of web products only (the cement's row is left out).
      {"/web/produtos_adicionais?orderby=" + Enc("det_prod.id_prod"), "produto_adicionais", "ID",
       {"1", "2", "4", "5"},
       R"({"ID":1,"FK_PRODUTO":1,"CODIGO_PRODUTO":"1001","IMAGEM":"iVBORw0KGgoAAAANSUhEUoGNj5CdAP8=",)"
       R"("DESCRICAO_EXTRA":"","DESCRICAO_RESUMIDA":"Parafuso - frente","QTD_IMAGENS_EXTRA":2})"},
      {"/web/produtos_adicionais?filter2=5", "produto_adicionais", "DESCRICAO_EXTRA",
       {"\"Mangueira tran\\u00E7ada com engate r\\u00E1pido\""}, ""},
      {"/web/imagens_adicionais?orderby=id", "imagens_adicionais", "IMAGEM", {"\"/9j/\"", "\"AA==\""},
       R"({"ID":1,"FK_PRODUTOS_ADICIONAIS":1,"IMAGEM":"/9j/"})"},
      {"/web/imagens_adicionais?filter1=2&filter2=1", "imagens_adicionais", "ID", {"2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Value v = Json(MainGet(c.path));
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", c.array, "Count", "EndsAt"})) << json::Write(v);
    EXPECT_EQ(Campo(v, c.array, c.idKey), c.ids);
    EXPECT_EQ(v.Find("Count") ? v["Count"].AsInt64() : -1, static_cast<std::int64_t>(c.ids.size()));
    if (!c.first.empty() && v.Find(c.array) && v[c.array].Size() > 0) {
      EXPECT_EQ(json::Write(v[c.array][0]), c.first);
    }
  }

  // The count: the listing's conditions, filters and paging ignored.
  for (const std::string path : {"/web/produtos/count", "/web/produtos/count?limit=1&filter1=3"}) {
    SCOPED_TRACE(path);
    Value v = Json(MainGet(path));
    EXPECT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "Count", "EndsAt"})) << json::Write(v);
    EXPECT_EQ(v.Find("Count") ? v["Count"].AsInt64() : -1, 4);
  }
}

TEST_F(LojaTest, ListingsRefuseInjectedFilters) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/web/produtos", "MVCBr erro SQL GET produto:"},
      {"/web/estoques", "MVCBr erro SQL GET produto:"},
      {"/web/grupos", "MVCBr erro SQL GETproduto:"},
      {"/web/subgrupos", "MVCBr erro SQL GETproduto:"},
      {"/web/fabricantes", "MVCBr erro SQL GETproduto:"},
      {"/web/categorias", "MVCBr erro SQL GETproduto:"},
      {"/web/produtos_adicionais", "MVCBr erro SQL GetDadosAdicionais_WEB:"},
      {"/web/imagens_adicionais", "MVCBr erro SQL GetImagensExtra_WEB:"},
  };
  const std::string injected = Enc("1=1 union select rdb$relation_name from rdb$relations");
  for (const auto& [route, prefix] : routes)
    for (const std::string param : {"filter1", "filter3", "orderby"}) {
      const std::string path = route + "?" + param + "=" + injected;
      SCOPED_TRACE(path);
      Value v = Json(MainGet(path));
      EXPECT_EQ(Keys(v), std::vector<std::string>{"ERRO"}) << json::Write(v);
      EXPECT_EQ(v.Find("ERRO") ? v["ERRO"].AsString().rfind(prefix, 0) : 1u, 0u) << json::Write(v);
    }
}

// ---- the change feed ----------------------------------------------------------------

// A record's essentials: "TABELA/OPERACAO/DT_HR" and one key of its content.
std::vector<std::string> Registros(const Value& answer, const std::string& contentKey) {
  std::vector<std::string> out;
  if (const Value* a = answer.Find("registros"))
    for (const auto& r : a->Items())
      out.push_back(r["TABELA"].AsString() + "/" + r["OPERACAO"].AsString() + "/" + r["DT_HR"].AsString() + "/" +
                    (r["CONTEUDO"].Find(contentKey) ? json::Write(r["CONTEUDO"][contentKey]) : "-"));
  return out;
}

TEST_F(LojaTest, AlteracoesBeforeAndAfterProductStockAndCategoryChanges) {
  Log({});
  const std::string desde = "/web/alteracoes?data=" + Enc("01/06/2025 00:00:00");

  // Without a watermark: everything since 2020, here the product and stock
  // rows of the web products (branches 1 and 2), in time order.
  Value todas = Json(MainGet("/web/alteracoes"));
  EXPECT_EQ(Keys(todas), (std::vector<std::string>{"StartsAt", "registros", "Count", "EndsAt"})) << json::Write(todas);
  const auto tudo = Registros(todas, "CODIGO");
  ASSERT_EQ(tudo.size(), 7u) << json::Write(todas);
  EXPECT_EQ(tudo.front(), "PRODUTO/U/10/03/2025 08:15:00/\"1001\"");
  EXPECT_EQ(tudo[1], "ESTOQUE/U/01/05/2025 12:00:00/\"1008\"");
  EXPECT_EQ(tudo.back(), "ESTOQUE/U/03/05/2025 11:30:00/\"1003\"");

  Value antes = Json(MainGet(desde));
  EXPECT_EQ(antes.Find("Count") ? antes["Count"].AsInt64() : -1, 0) << json::Write(antes);

  // The ERP changes the paint without a log row, the hose's stock, a stock
  // row with a broken time (dated at its day's start, not failing the feed),
  // a category, and the screw with a log row (sent once).
  Exec({"update SRQPRO set DATA_ALTERACAO_PROD = '2025-06-10 10:00:00' where ID_PRO = 3",
        "update TBLESTOQUE set DATA_ESTOQUE = '2025-06-11', HORA_ESTOQUE = '09:30:00' where IDREPL = 105",
        "update TBLESTOQUE set DATA_ESTOQUE = '2025-06-09', HORA_ESTOQUE = '25:99' where IDREPL = 203",
        "update SRQPRO set DATA_ALTERACAO_PROD = '2025-06-13 07:00:00' where ID_PRO = 1"});
  Log({"1, 'TBLSETORES', 'U', 801, '2025-06-12 08:00:00'", "2, 'SRQPRO', 'U', 1001, '2025-06-13 07:00:00'"});
  Value depois = Json(MainGet(desde));
  EXPECT_EQ(Registros(depois, "CODIGO"),
            (std::vector<std::string>{"ESTOQUE/U/09/06/2025/\"1003\"", "PRODUTO/U/10/06/2025 10:00:00/\"1003\"",
                                      "ESTOQUE/U/11/06/2025 09:30:00/\"1005\"", "CATEGORIAS/U/12/06/2025 08:00:00/1",
                                      "PRODUTO/U/13/06/2025 07:00:00/\"1001\""}))
      << json::Write(depois);
  // The records of /web/alteracoes carry no change number; the content is
  // what the route lists for the item.
  ASSERT_EQ(depois["registros"].Size(), 5u);
  EXPECT_EQ(Keys(depois["registros"][2]),
            (std::vector<std::string>{"TABELA", "OPERACAO", "DT_HR", "CONTEUDO"}));
  EXPECT_EQ(json::Write(depois["registros"][2]["CONTEUDO"]),
            R"({"ID_PRODUTO":5,"CODIGO":"1005","QTD":"25","EMPRESA":1,"ESTOQUEGERAL":"25"})");
  Value paint = Json(MainGet("/web/produtos?filter1=3"));
  EXPECT_EQ(depois["registros"][1]["CONTEUDO"], paint["produtos"][0]);
}

TEST_F(LojaTest, SincroniaRecordsSkipsPoisonRowsAndAcknowledges) {
  Log({"1, 'TBLSETORES', 'U', NULL, '2025-06-01 08:00:00'",     // no key
       "2, 'SRQPRO', 'U', 9999, '2025-06-01 08:01:00'",         // no such product
       "3, 'TBLSECAO', 'U', 510, '2025-06-01 08:02:00'",
       "4, 'XPTO', 'U', 1, '2025-06-01 08:03:00'",              // unknown table
       "5, 'SRQPRO', 'E', 1002, '2025-06-01 08:04:00'",         // off the web: status 0
       "6, 'SRQPRO', 'U', 1002, '2025-06-01 08:05:00'",         // off the web: not listed
       "7, 'TBLFABRICANTE', 'U', 701, '2025-06-01 08:06:00'",
       "8, 'DET_PROD', 'U', 1, '2025-06-01 08:07:00'",
       "9, 'DET_PROD_IMG_EXTRAS', 'U', 901, '2025-06-01 08:08:00'",
       "10, 'TBLGRUPO', 'U', 601, '2025-06-01 08:09:00'",
       "11, 'TBLESTOQUE', 'U', 101, '2025-06-01 08:10:00'",
       "12, 'TBLSETORES', 'U', 801, '2025-06-01 08:11:00'"});
  struct Esperado {
    int changecode;
    std::string tabela;
    std::string operacao;
    std::string route;  // the listing whose first element is the record's content
  };
  const std::vector<Esperado> esperados = {
      {3, "GRUPOS", "U", "/web/grupos?filter3=" + Enc("IDREPL=510")},
      {5, "PRODUTO", "U", ""},
      {7, "FABRICANTES", "U", "/web/fabricantes?filter3=" + Enc("IDREPL=701")},
      {8, "PRODUTO_ADICIONAIS", "U", "/web/produtos_adicionais?filter3=" + Enc("DET_PROD.IDREPL=1")},
      {9, "IMAGENS_ADICIONAIS", "U", "/web/imagens_adicionais?filter3=" + Enc("DET_PROD_IMG_EXTRAS.IDREPL=901")},
      {10, "SUBGRUPOS", "U", "/web/subgrupos?filter3=" + Enc("IDREPL=601")},
      {11, "ESTOQUE", "U", ""},
      {12, "CATEGORIAS", "U", "/web/categorias?filter3=" + Enc("IDREPL=801")},
  };

  log::Capture capture;
  Value v = Json(MainGet("/web/sincroniateste?changecode=0"));
  ASSERT_EQ(Keys(v), (std::vector<std::string>{"StartsAt", "registros", "Count", "EndsAt"})) << json::Write(v);
  ASSERT_EQ(v["registros"].Size(), esperados.size()) << json::Write(v);
  EXPECT_EQ(v["Count"].AsInt64(), static_cast<std::int64_t>(esperados.size()));
  for (std::size_t i = 0; i < esperados.size(); ++i) {
    const Esperado& e = esperados[i];
    const Value& r = v["registros"][i];
    SCOPED_TRACE(e.tabela);
    EXPECT_EQ(Keys(r), (std::vector<std::string>{"TABELA", "OPERACAO", "DT_HR", "CHANGECODE", "CONTEUDO"}));
    EXPECT_EQ(r["CHANGECODE"].AsInt64(), e.changecode);
    EXPECT_EQ(r["TABELA"].AsString(), e.tabela);
    EXPECT_EQ(r["OPERACAO"].AsString(), e.operacao);
    if (!e.route.empty()) {
      Value listed = Json(MainGet(e.route));
      ASSERT_EQ(listed.Find("Count") ? listed["Count"].AsInt64() : -1, 1) << json::Write(listed);
      EXPECT_EQ(r["CONTEUDO"], listed[Keys(listed)[1]][0]);
    }
  }
  // 'E': the cement as it is, although not on the web, with status 0.
  EXPECT_EQ(json::Write(v["registros"][1]["CONTEUDO"]),
            R"({"ID_PRODUTO":2,"CODIGO":"1002","DESCRICAO":"CIMENTO PORTLAND CP II-E 32 50KG","STATUS":0,)"
            R"("PRECO":"38.9","PRECO_ESP":"36.5","QTD":"320","CUSTO":"29.1","PESO":"50.000","COMPRIMENTO":0,)"
            R"("LARGURA":0,"ALTURA":0,"FK_FABRICANTE":0,"FK_GRUPO":20,"FK_SUBGRUPO":0,"FK_CATEGORIA":0,)"
            R"("IMAGEM":1,"QTD_PROMOCIONAL":0})");
  // The stock lookup: the main code's row, with its branch and total stock.
  EXPECT_EQ(json::Write(v["registros"][6]["CONTEUDO"]),
            R"({"ID_PRODUTO":1,"CODIGO":"1001","QTD":"150.5","EMPRESA":1,"ESTOQUEGERAL":"230.5"})");
  for (const std::string skipped : {"1 - TBLSETORES", "2 - SRQPRO", "4 - XPTO", "6 - SRQPRO"})
    EXPECT_TRUE(capture.Contains("Erro registro não adicionado : " + skipped)) << skipped;
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 12);

  // A watermark date narrows the list.
  Value desde = Json(MainGet("/web/sincroniateste?changecode=0&data=" + Enc("01/06/2025 08:09:00")));
  EXPECT_EQ(Campo(desde, "registros", "CHANGECODE"), (std::vector<std::string>{"10", "11", "12"}));

  // The acknowledgement: changes after 5 come back, those up to 5 are deleted.
  Value ack = Json(MainGet("/web/sincronia?changecode=5"));
  EXPECT_EQ(Campo(ack, "registros", "CHANGECODE"), (std::vector<std::string>{"7", "8", "9", "10", "11", "12"}))
      << json::Write(ack);
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET where CHANGECODE <= 5"), 0);
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 7);
  // changecode=0 acknowledges nothing; id writes the same watermark.
  EXPECT_EQ(Campo(Json(MainGet("/web/sincronia?changecode=0&id=9")), "registros", "CHANGECODE"),
            (std::vector<std::string>{"10", "11", "12"}));
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 3);
}

TEST_F(LojaTest, SincroniaPurgesDeletedItems) {
  const std::vector<std::string> rows = {"1, 'TBLSETORES', 'U', 850, '2025-06-01 08:00:00'",
                                         "2, 'TBLSETORES', 'D', 850, '2025-06-01 08:01:00'",
                                         "3, 'TBLSECAO', 'U', 510, '2025-06-01 08:02:00'"};
  Log(rows);
  // The test variant keeps the deleted item's rows (its lookup finds nothing).
  Value teste = Json(MainGet("/web/sincroniateste"));
  EXPECT_EQ(Campo(teste, "registros", "CHANGECODE"), std::vector<std::string>{"3"}) << json::Write(teste);
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 3);
  // /web/sincronia removes every change of the deleted item first.
  Value v = Json(MainGet("/web/sincronia"));
  EXPECT_EQ(Campo(v, "registros", "CHANGECODE"), std::vector<std::string>{"3"}) << json::Write(v);
  EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 1);
}

TEST_F(LojaTest, UnreadableWatermarkAnswersErrorAndDeletesNothing) {
  Log({"1, 'TBLSETORES', 'U', 850, '2025-06-01 08:00:00'", "2, 'TBLSETORES', 'D', 850, '2025-06-01 08:01:00'",
       "3, 'TBLSECAO', 'U', 510, '2025-06-01 08:02:00'"});
  const std::vector<std::string> paths = {
       "/web/sincronia?changecode=abc", "/web/sincronia?changecode=" + Enc("3; delete from changesinternet"),
        "/web/sincronia?changecode=2.5", "/web/sincronia?changecode=3&data=" + Enc("31/02/2025 00:00:00"),
        "/web/sincroniateste?changecode=3&data=ontem", "/web/alteracoes?data=" + Enc("2025-06-01")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Value v = Json(MainGet(path));
    EXPECT_EQ(Keys(v), std::vector<std::string>{"ERRO"}) << json::Write(v);
    EXPECT_EQ(v.Find("ERRO") ? v["ERRO"].AsString().rfind("MVCBr erro SQL GETproduto:", 0) : 1u, 0u);
    EXPECT_EQ(Conta("select count(*) from CHANGESINTERNET"), 3);
  }
}

}  // namespace
}  // namespace tessaro
