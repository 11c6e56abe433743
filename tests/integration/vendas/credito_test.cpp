// The customer credit lookups of the sales devices over the running server:
// blocked cities and customer plans (pages, snapshot, filters, counts) and
// the customer's service queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vendas_fixture.h"

namespace tessaro {
namespace {

using json::Value;

class CreditoTest : public test::VendasTest {
 protected:
  static void SetUpTestSuite() {
    StartServer({});
    // Customer 3 is in categories A#7 (code 5) and B#2 (code 9): the lower
    // code decides. Customer 9 is in a category whose queue is no number.
    Executa({"INSERT INTO SRQCATCLI (CODIGO, ID_FILIAL, NOME) VALUES (5, 1, 'A#7')",
             "INSERT INTO SRQCATCLI (CODIGO, ID_FILIAL, NOME) VALUES (9, 1, 'B#2')",
             "INSERT INTO SRQCATCLI (CODIGO, ID_FILIAL, NOME) VALUES (10, 1, 'FILA#X')",
             "INSERT INTO TBLCLI_DET_CAT (FK_COD_CLI, FK_CLIENTE_COD_FILIAL, FK_CATEGORIA, FK_CATEGORIA_COD_FILIAL) "
             "VALUES (3, 1, 9, 1)",
             "INSERT INTO TBLCLI_DET_CAT (FK_COD_CLI, FK_CLIENTE_COD_FILIAL, FK_CATEGORIA, FK_CATEGORIA_COD_FILIAL) "
             "VALUES (3, 1, 5, 1)",
             "INSERT INTO TBLCLI_DET_CAT (FK_COD_CLI, FK_CLIENTE_COD_FILIAL, FK_CATEGORIA, FK_CATEGORIA_COD_FILIAL) "
             "VALUES (9, 1, 10, 1)"});
  }
  static void TearDownTestSuite() { StopServer(); }

  static std::vector<std::int64_t> Ids(const Value& answer, const std::string& key) {
    std::vector<std::int64_t> ids;
    if (const Value* rows = answer.Find(key))
      for (const Value& r : rows->Items()) ids.push_back(*r["ID"].AsInt64());
    return ids;
  }
};

TEST_F(CreditoTest, BlockedCitiesListWithTheirKeysAndCount) {
  Value r = Get("/cidades_bloqueadas_secao?orderby=ID");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CidadesBloqueadasSecao", "Count", "EndsAt"}));
  EXPECT_EQ(r["CidadesBloqueadasSecao"],
            *json::Parse(R"([{"ID":1,"FL":1,"FK_ID_SECAO":1,"IBGE":"4126256","CIDADE":"Sarandi"},)"
            R"({"ID":2,"FL":1,"FK_ID_SECAO":1,"IBGE":"4117503","CIDADE":"Paiçandu"},)"
            R"({"ID":3,"FL":1,"FK_ID_SECAO":3,"IBGE":"4126256","CIDADE":"Sarandi"}])"));
  EXPECT_EQ(*r["Count"].AsInt64(), 3);
  EXPECT_EQ(*Get("/cidades_bloqueadas_secao/count")["Count"].AsInt64(), 3);

  Value planos = Get("/clientes_planos_financiamento?orderby=ID%20desc");
  EXPECT_EQ(planos["ClientesPlanosFinanciamento"],
            *json::Parse(R"([{"ID":3,"FK_COD_CLI":4,"FK_COD_CLI_FILIAL":1,"COD_SRQPLANOF":1,"EMPRESA_SRQPLANOF":1},)"
            R"({"ID":2,"FK_COD_CLI":2,"FK_COD_CLI_FILIAL":1,"COD_SRQPLANOF":2,"EMPRESA_SRQPLANOF":1},)"
            R"({"ID":1,"FK_COD_CLI":2,"FK_COD_CLI_FILIAL":1,"COD_SRQPLANOF":1,"EMPRESA_SRQPLANOF":1}])"));
  EXPECT_EQ(*planos["Count"].AsInt64(), 3);
  EXPECT_EQ(*Get("/clientes_planos_financiamento/count")["Count"].AsInt64(), 3);
}

TEST_F(CreditoTest, FiltersAreBoundOrRefusedNeverPasted) {
  struct Caso {
    std::string query;
    std::vector<std::int64_t> ids;  // rows listed
    bool erro;                      // answered {"ERRO": ...}
  };
  const std::vector<Caso> casos = {
      {"filter1=12", {2}, false},
      {"filter1=%2712%27", {2}, false},  // the quotes some clients add are dropped
      {"filter1=12%27%20or%20%271%27=%271", {}, true},  // no integer: the bound value does not convert
      {"filter2=FK_ID_SECAO%20=%201&orderby=ID", {1, 2}, false},
      {"filter2=upper(CIDADE)%20like%20%27SAR%25%27&orderby=ID%20desc", {3, 1}, false},
      {"filter2=1=1%20union%20select%20senha%20from%20senha", {}, true},
      {"filter2=ID%20in%20(select%20ID%20from%20TBL_BLOCKLIST_SEC_CID)", {}, true},
      {"orderby=1;%20delete%20from%20TBL_BLOCKLIST_SEC_CID", {}, true},
  };
  for (const Caso& c : casos) {
    Value r = Get("/cidades_bloqueadas_secao?" + c.query);
    EXPECT_EQ(r.Find("ERRO") != nullptr, c.erro) << c.query << " " << json::Write(r);
    if (c.erro) {
      EXPECT_EQ(r["ERRO"].Text().rfind("MVCBr erro SQL GetCidadesBloqueadasSecao:", 0), 0u) << c.query;
    }
    EXPECT_EQ(Ids(r, "CidadesBloqueadasSecao"), c.ids) << c.query;
  }
  EXPECT_EQ(Numero("select count(*) from TBL_BLOCKLIST_SEC_CID"), 3);
}

TEST_F(CreditoTest, LaterPagesContinueTheFirstPagesSnapshot) {
  test::HttpResult primeira = test::ServerTest::MainGet("/cidades_bloqueadas_secao?limit=2&orderby=ID");
  const std::string cookie = Cookie(primeira);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Ids(test::Json(primeira), "CidadesBloqueadasSecao"), (std::vector<std::int64_t>{1, 2}));
  Executa({"INSERT INTO TBL_BLOCKLIST_SEC_CID (ID, FL, FK_ID_SECAO, IBGE, CIDADE, CODIGO) "
           "VALUES (4, 1, 2, '4115200', 'Maringá', 21)"});
  auto pagina = [&](const std::string& query) {
    return Ids(test::Json(test::ServerTest::MainGet("/cidades_bloqueadas_secao?" + query,
                                                    {{"Cookie", "dtsessionid=" + cookie}})),
               "CidadesBloqueadasSecao");
  };
  EXPECT_EQ(pagina("limit=2&skip=2&orderby=ID"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(pagina("limit=2&orderby=ID"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(pagina("limit=2&skip=2&orderby=ID"), (std::vector<std::int64_t>{3, 4}));
  Executa({"DELETE FROM TBL_BLOCKLIST_SEC_CID WHERE ID = 4"});
}

TEST_F(CreditoTest, QueueOfACustomerComesFromItsLowestHashCategory) {
  const std::string prefixo = "API Tessaro erro SQL categ fila clientes :";
  struct Caso {
    std::string query;
    std::int64_t fila;  // -1: the error answer
  };
  const std::vector<Caso> casos = {
      {"cod_cli=2", 2},               // ATACADO#2 (code 2) before RETIRA NO BALCAO#5 (code 3)
      {"cod_cli=3", 7},               // A#7 (code 5) before B#2 (code 9)
      {"cod_cli=abc&cod_cli=3", 7},   // a value that is no integer is ignored
      {"cod_cli=3&cod_cli=0", 7},     // 0 is not a customer code
      {"cod_cli=2&cod_cli=3", 7},     // the last valid one wins
      {"cod_cli=4", -1},              // only a category without "#"
      {"cod_cli=9", -1},              // the queue code is no number
      {"", -1},                       // no customer
      {"COD_CLI=2", -1},              // the name is lower case
  };
  for (const Caso& c : casos) {
    Value r = Get("/fila_cliente?" + c.query);
    if (c.fila < 0) {
      ASSERT_TRUE(r.Find("ERRO")) << c.query << " " << json::Write(r);
      EXPECT_EQ(r["ERRO"].Text().rfind(prefixo, 0), 0u) << c.query;
      EXPECT_EQ(test::Keys(r).size(), 1u);
    } else {
      EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "FilaCli", "EndsAt"})) << c.query;
      EXPECT_EQ(r["FilaCli"], Value::Int(c.fila)) << c.query;
    }
  }
}

}  // namespace
}  // namespace tessaro
