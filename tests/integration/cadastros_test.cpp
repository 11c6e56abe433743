// Master data for tablets and collectors against a real database: the tablet
// configuration (with columns missing), users, sellers, plans, branches.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "server_fixture.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using json::Value;

// One server for the suite, over the default seeded database.
class CadastrosTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
};

// The configuration has exactly one row of 69 keys with fixed first and last names, so the key
// order is checked as well as the values listed below.
TEST_F(CadastrosTest, ConfigOfTheSeededShop) {
  log::Capture logs;
  Value v = Json(MainGet("/config"));
  ASSERT_EQ(*v["Count"].AsInt64(), 1) << json::Write(v);
  const Value& c = v["config"][0];
  EXPECT_EQ(c.Members().size(), 69u);
  EXPECT_EQ(c.Members().front().first, "PRECO_ESP_VENDA_EXT");
  EXPECT_EQ(c.Members().back().first, "USA_NOTA_RETORNO_FDV");
  // Decimal settings come back as text ("2.5", "5"); switches and codes come back as integers.
  const std::vector<std::pair<std::string, Value>> expected = {
      {"USA_GPS", Value::Int(1)},
      {"VENDA_FRACIONADA", Value::Int(1)},
      {"USA_SINCRONIA_AUTOMATICA", Value::Int(1)},
      {"TEMPO_CICLO_SINCRONIA", Value::Int(15)},
      {"PERC_DESCONTO_MAXIMO", Value::Int(10)},
      {"USA_ORCAMENTO_BALCAO", Value::Int(0)},
      {"CLIENTE_PADRAO", Value::Int(1)},
      {"PLANO_PADRAO", Value::Int(1)},
      {"COD_PGTO", Value::Int(1)},
      {"USA_CONFERENCIA_CARGA", Value::Int(1)},
      {"RETIRA_ZERO_CODIGO", Value::Int(1)},
      {"PERC_ACRESC_CLIENTE_ISENTO", Value::Str("2.5")},
      {"USA_FILIAIS_FDV", Value::Int(1)},
      {"DIAS_ATRASO_BLOQUEIO_FDV", Value::Int(30)},
      {"PERC_FLEX_FDV", Value::Str("5")},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(c[key], value) << key;
  EXPECT_TRUE(logs.Contains("Json de configuração INICIA :"));
}

TEST_F(CadastrosTest, UsersSellersPlansAndBranches) {
  log::Capture logs;
  Value u = Json(MainGet("/usuarios"));
  std::vector<std::pair<std::int64_t, std::string>> users;
  // Pairs of user number and seller code, sorted so the comparison does not depend on the order of
  // the answer.
  for (const Value& r : u["usuarios"].Items()) users.emplace_back(*r["NUMERO"].AsInt64(), r["COD_VEND"].AsString());
  std::sort(users.begin(), users.end());
  // Only users with a seller; José has two.
  EXPECT_EQ(users, (std::vector<std::pair<std::int64_t, std::string>>{{2, "7"}, {3, "8"}, {3, "9"}}));
  // The answer itself carries a non-empty SENHA. Only the logged copy must leave the passwords
  // out, as checked below.
  EXPECT_EQ(u["usuarios"][0]["SENHA"].AsString().empty(), false);  // the tablets log in offline
  EXPECT_EQ(*Json(MainGet("/usuarios/count"))["Count"].AsInt64(), 3);
  // The logged answer keeps the passwords out.
  bool logged = false;
  for (const std::string& m : logs.Messages())
    if (m.find("\"usuarios\"") != std::string::npos) {
      logged = true;
      EXPECT_EQ(m.find("carlos77"), std::string::npos);
      EXPECT_EQ(m.find("jose1958"), std::string::npos);
    }
  EXPECT_TRUE(logged);

  Value v = Json(MainGet("/vendedores?orderby=vendedor.cod_vend"));
  // The seller at index 1, after ordering by code, is seller 8.
  ASSERT_EQ(*v["Count"].AsInt64(), 3);  // the inactive seller 10 is left out
  EXPECT_EQ(v["vendedores"][1]["COD_VEND"].AsString(), "8");
  EXPECT_EQ(v["vendedores"][1]["NOME_VEND"].AsString(), "JOS LVARES");

  Value c = Json(MainGet("/usuarios_coleta?orderby=1"));
  // The list has four rows but the count route reports three: user 5, whose status is null, is
  // listed but not counted.
  ASSERT_EQ(*c["Count"].AsInt64(), 4) << json::Write(c);  // 1, 2, 3 and 5 (null status)
  const Value& semVendedor = c["usuarios"][3];
  EXPECT_EQ(*semVendedor["NUMERO"].AsInt64(), 5);
  // A user without a seller answers COD_VEND "0" and an empty NOME_VEND.
  EXPECT_EQ(semVendedor["COD_VEND"], Value::Str("0"));
  EXPECT_EQ(semVendedor["NOME_VEND"], Value::Str(""));
  EXPECT_EQ(c["usuarios"][1]["NOME_VEND"].AsString(), "Carlos Eduardo Ribeiro");
  EXPECT_EQ(*Json(MainGet("/usuarios_coleta/count"))["Count"].AsInt64(), 3);  // the null status is not counted

  Value f = Json(MainGet("/formas_pgto?filter1=STATUS_ATIVO%20=%201&orderby=COD_PLANO"));
  ASSERT_EQ(*f["Count"].AsInt64(), 3);
  EXPECT_EQ(f["formas_pgto"][1]["COD_PGTO"], Value::Number("2"));
  EXPECT_EQ(f["formas_pgto"][1]["TAXA_ACRES"].AsString(), "2.5");
  EXPECT_EQ(*f["formas_pgto"][1]["IND_PAG"].AsInt64(), 1);
  // The same filter gives three listed rows and a count of 4; the test pins both numbers.
  EXPECT_EQ(*Json(MainGet("/formas_pgto/count?filter1=STATUS_ATIVO%20=%201"))["Count"].AsInt64(), 4);
  // A filter carrying a union is refused with the ERRO text instead of being run.
  Value refused = Json(MainGet("/formas_pgto?filter1=1=1%20union%20select%20senha%20from%20senha"));
  EXPECT_EQ(refused["ERRO"].AsString().rfind("MVCBr erro SQL GET FORMAS PGTO:", 0), 0u);

  Value e = Json(MainGet("/empresa"));
  ASSERT_EQ(*e["Count"].AsInt64(), 2);
  EXPECT_EQ(e["empresa"][1]["FANTASIA"].AsString(), "Tessaro Londrina");
  EXPECT_EQ(e["empresa"][0]["RAZAO"].AsString(), "Comércio de Alimentos Tessaro Ltda");
}

// An ERP whose tablet configuration lacks columns.
class ConfigVariantTest : public test::ServerTest {
 protected:
  // Writes `sql` to a file and returns its path for StartServer. The file sits in one temporary
  // directory that lives for the whole program.
  static std::string Script(const std::string& name, const std::string& sql) {
    static test::TempDir dir("tessaro-config");
    std::ofstream(dir.File(name)) << sql;
    return dir.File(name);
  }
};

class ConfigSemColunasOpcionais : public ConfigVariantTest {
 protected:
  static void SetUpTestSuite() {
    // Before the server starts, drops two optional columns, sets RETIRA_ZERO_CODIGO to 's', and
    // sets clientePadrao to 55 in the settings.
    StartServer({Script("opcionais.sql",
                        "ALTER TABLE TBL_CONFIG_TABLET DROP USA_BOLETO, DROP FK_CODCLI;\n"
                        "UPDATE CONFIG SET RETIRA_ZERO_CODIGO = 's';\nCOMMIT;\n")},
                {}, [](tessaro::Settings& s) { s.clientePadrao = 55; });
  }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(ConfigSemColunasOpcionais, GuardedKeysFallBack) {
  Value c = Json(MainGet("/config"))["config"][0];
  // With their columns gone, USA_BOLETO answers 0 and CLIENTE_PADRAO answers the settings value.
  // RETIRA_ZERO_CODIGO answers 0 for 's', where the seeded shop answered 1.
  EXPECT_EQ(c["USA_BOLETO"], Value::Int(0));
  EXPECT_EQ(c["CLIENTE_PADRAO"], Value::Int(55));  // the settings file's value
  EXPECT_EQ(c["RETIRA_ZERO_CODIGO"], Value::Int(0));
  EXPECT_EQ(c["USA_NFE"], Value::Int(1));
}

class ConfigSemColunaObrigatoria : public ConfigVariantTest {
 protected:
  static void SetUpTestSuite() {
    // Drops a column the configuration query needs, so /config fails with its SQL in ERRO.
    StartServer({Script("obrigatoria.sql", "ALTER TABLE TBL_CONFIG_TABLET DROP DIAS_SINC_DT;\nCOMMIT;\n")});
  }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(ConfigSemColunaObrigatoria, RequiredKeyFailsThenAnEmptyTableAnswersNothing) {
  Value v = Json(MainGet("/config"));
  ASSERT_TRUE(v.Find("ERRO")) << json::Write(v);
  EXPECT_EQ(v["ERRO"].AsString().rfind("MVCBr erro SQL config: select TBL_CONFIG_TABLET.*", 0), 0u);

  {
    // The test's own connection, committed and closed at the end of the block, so the server's
    // next request sees the empty table.
    db::Connection c(Params());
    c.Start();
    c.ExecuteImmediate("delete from TBL_CONFIG_TABLET");
    c.Commit();
  }
  log::Capture logs;
  // With no rows, the answer is an empty config list with Count 0, and a warning is logged.
  v = Json(MainGet("/config"));
  EXPECT_EQ(v["config"].Size(), 0u);
  EXPECT_EQ(*v["Count"].AsInt64(), 0);
  EXPECT_TRUE(logs.Contains(
      "Json de configuração SEM registro! Verifique se o configuração no retaguarda config tablet"));
}

}  // namespace
}  // namespace tessaro
