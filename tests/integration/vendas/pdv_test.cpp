// Points of sale over the running server: registration of mobile NFC-e
// terminals with its checks and answers, the listing, registrations racing
// for one serial number, and a terminal registered with a masked CNPJ that
// then hands over its sales.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "fiscal/nfe_key.h"
#include "fiscal/nfe_writer.h"
#include "unit/fiscal/fixtures.h"
#include "vendas_fixture.h"

namespace tessaro {
namespace {

using json::Value;

// One server is shared by every test of the suite, so the tests see each other's rows: terminals
// registered in one test are still there in the next.
class PdvTest : public test::VendasTest {
 protected:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }

  // SERIE_NFCE is taken as a Value so that cases can send the series either as an integer or as
  // text.
  static Value Corpo(const std::string& serie, const std::string& cnpj, Value serieNfce) {
    Value b = Value::Object();
    b.Add("NRO_SERIE_EQUIP", Value::Str(serie));
    b.Add("CNPJ", Value::Str(cnpj));
    b.Add("SERIE_NFCE", std::move(serieNfce));
    return b;
  }
  // Before-and-after counts of this table show whether a request wrote a terminal; a refusal must
  // leave the count as it was.
  static std::int64_t Terminais() { return Numero("select count(*) from TBL_ECF"); }
};

TEST_F(PdvTest, RegistrationChecksAndAnswers) {
  // Each refusal text starts with a space and is followed by the value that failed; when several
  // checks fail, the texts are joined in this order, as the "every check at once" case shows.
  const std::string kEquip = " Já existe este número de serie do equipamento  sendo utilizado  :";
  const std::string kSerie = " Já existe este número de serie da NFC-e já está vinculada a outro equipamento :";
  const std::string kFilial = " Não foi possível localizar CNPJ no cadastro de filiais ! :";
  // Key lists of the answer: kCompleto on success, kFinal for refusals and bad JSON, kNu with no
  // envelope keys for the -4 failure.
  const std::vector<std::string> kCompleto = {"StartsAt", "CodStatus", "DescricaoStatus", "id", "empresa", "EndsAt"};
  const std::vector<std::string> kFinal = {"CodStatus", "DescricaoStatus", "EndsAt"};
  const std::vector<std::string> kNu = {"CodStatus", "DescricaoStatus"};
  struct Caso {
    std::string nome;
    std::string corpo;
    int codigo;
    std::string texto;  // for 1: the new id; for -4: the start of the text
    std::vector<std::string> chaves;
  };
  // The cases run in order and build on each other: the first registers SM-A135-0100 with series
  // 10, so the third case is refused and "every check at once" finds series 10 taken; the new ids
  // 101, 102 and 103 follow from the successes before them.
  const std::vector<Caso> casos = {
      {"bare digits of branch 1", json::Write(Corpo("SM-A135-0100", "11222333000181", Value::Int(10))), 1, "101",
       kCompleto},
      {"masked CNPJ of branch 2, series as text",
       json::Write(Corpo("SM-A135-0101", "11.222.333/0002-62", Value::Str("11"))), 1, "102", kCompleto},
      {"serial of an active terminal", json::Write(Corpo("SM-A135-0100", "11222333000181", Value::Int(12))), -2,
       kEquip + "SM-A135-0100", kFinal},
      {"serial and series of a retired terminal",
       json::Write(Corpo("SM-T295-0002", "11222333000181", Value::Int(2))), 1, "103", kCompleto},
      {"series in use", json::Write(Corpo("SM-A135-0102", "11222333000181", Value::Int(1))), -2, kSerie + "1",
       kFinal},
      {"unknown branch", json::Write(Corpo("SM-A135-0103", "99888777000166", Value::Int(13))), -2,
       kFilial + "99888777000166", kFinal},
      {"every check at once", json::Write(Corpo("SM-T295-0001", "11.222.333/0009-99", Value::Int(10))), -2,
       kEquip + "SM-T295-0001" + kSerie + "10" + kFilial + "11.222.333/0009-99", kFinal},
      {"no keys", "{}", -2,
       " Campo não localizado :NRO_SERIE_EQUIP Campo não localizado :CNPJ Campo não localizado :SERIE_NFCE" + kFilial,
       kFinal},
      {"series that is no integer", json::Write(Corpo("SM-A135-0104", "11222333000181", Value::Str("doze"))), -4,
       "Erro post PDVs: Erro :", kNu},
      {"not JSON", "{\"NRO_SERIE_EQUIP\":", -1, "Erro Json PDV não localizado JSON !", kFinal},
      {"JSON that is not an object", "[1]", -1, "Erro Json PDV não localizado JSON !", kFinal},
  };
  for (const Caso& c : casos) {
    const std::int64_t antes = Terminais();
    Value r = Json(Post("/pdv", c.corpo));
    EXPECT_EQ(test::Keys(r), c.chaves) << c.nome << " " << json::Write(r);
    EXPECT_EQ(Codigo(r), c.codigo) << c.nome << " " << json::Write(r);
    // Only a success returns the id and the company, and it adds exactly one terminal.
    if (c.codigo == 1) {
      EXPECT_EQ(Descricao(r), "Insert PDV") << c.nome;
      EXPECT_EQ(r["id"], Value::Number(c.texto)) << c.nome;
      EXPECT_EQ(r["empresa"], Value::Int(1)) << c.nome;  // CONFIG's company, whatever branch the CNPJ names
      EXPECT_EQ(Terminais(), antes + 1) << c.nome;
    } else {
      // The -4 text ends with the database's own conversion error, so only its start is compared.
      if (c.codigo == -4) {
        EXPECT_EQ(Descricao(r).rfind(c.texto, 0), 0u) << c.nome << " " << Descricao(r);
      } else {
        EXPECT_EQ(Descricao(r), c.texto) << c.nome;
      }
      EXPECT_EQ(Terminais(), antes) << c.nome;
    }
  }
  // Stored as sent, active, of the company, as mobile NFC-e terminals.
  auto linhas = Linhas(
      "select ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO from TBL_ECF "
      "where ID > 100 order by ID");
  // Three rows above id 100 match the three successful cases, in the same order.
  ASSERT_EQ(linhas.size(), 3u);
  // The type is always NFCE MOBILE for this route, and NUM_SEQU_ECF holds the series that was
  // sent.
  EXPECT_EQ(linhas[0], (test::Linha{{"ID", "101"}, {"COD_FILIAL", "1"}, {"SERIE_ECF", "SM-A135-0100"},
                                    {"TIPO_ECF", "NFCE MOBILE"}, {"NUM_SEQU_ECF", "10"},
                                    {"CNPJ_USUARIO", "11222333000181"}, {"STATUS_ATIVO", "0"}}));
  EXPECT_EQ(linhas[1]["CNPJ_USUARIO"], "11.222.333/0002-62");
  // The series sent as the text "11" is stored as the number 11.
  EXPECT_EQ(linhas[1]["NUM_SEQU_ECF"], "11");
  EXPECT_EQ(linhas[2]["SERIE_ECF"], "SM-T295-0002");
}

TEST_F(PdvTest, ListingAppliesFiltersAndOrderButNoPaging) {
  Executa({"INSERT INTO TBL_ECF (ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO) "
           "VALUES (50, 2, 'ECF-BALCAO', 'ECF', 40, '11.222.333/0002-62', 0)"});
  // limit=1 still lists every terminal, because this route does no paging.
  Value todos = Get("/pdv?limit=1&orderby=ID");
  EXPECT_EQ(test::Keys(todos), (std::vector<std::string>{"StartsAt", "PDV", "Count", "EndsAt"}));
  ASSERT_GE(todos["PDV"].Size(), 3u);
  // Count is the number of terminals listed, not a total taken from elsewhere.
  EXPECT_EQ(*todos["Count"].AsInt64(), static_cast<std::int64_t>(todos["PDV"].Size()));
  // The stored columns come back under the route's own names: SERIE_ECF as NRO_SERIE_EQUIP,
  // NUM_SEQU_ECF as SERIE_NFCE and STATUS_ATIVO as STATUS.
  EXPECT_EQ(todos["PDV"][0], *json::Parse(R"({"ID":1,"EMPRESA":1,"NRO_SERIE_EQUIP":"SM-T295-0001",)"
                                          R"("TIPO_EQUIP":"NFCE MOBILE","SERIE_NFCE":1,)"
                                          R"("CNPJ":"11.222.333/0001-81","STATUS":0})"));

  Value ativos = Get("/pdv?filter1=" + test::Enc("tbl_ecf.status_ativo = 0") + "&orderby=" + test::Enc("ID desc"));
  // 2^30 is above any id here, so the first comparison of the descending check always passes.
  std::int64_t anterior = 1 << 30;
  for (const Value& t : ativos["PDV"].Items()) {
    EXPECT_EQ(t["STATUS"], Value::Int(0));
    EXPECT_LT(*t["ID"].AsInt64(), anterior);
    anterior = *t["ID"].AsInt64();
  }
  EXPECT_EQ(*ativos["Count"].AsInt64(), Numero("select count(*) from TBL_ECF where STATUS_ATIVO = 0"));

  // Both filters apply together, so only the counter terminal inserted above, id 50, matches.
  Value balcao = Get("/pdv?filter1=" + test::Enc("TIPO_ECF = 'ECF'") + "&filter2=" + test::Enc("COD_FILIAL = 2"));
  ASSERT_EQ(balcao["PDV"].Size(), 1u);
  EXPECT_EQ(balcao["PDV"][0]["ID"], Value::Int(50));

  // A filter that closes its parenthesis and reads another table is refused with an error rather
  // than run.
  Value recusado = Get("/pdv?filter1=" + test::Enc("1=1) or (select count(*) from senha) > 0 or (1=1"));
  ASSERT_TRUE(recusado.Find("ERRO"));
  EXPECT_EQ(recusado["ERRO"].Text().rfind("MVCBr erro SQL PDV:", 0), 0u);
}

TEST_F(PdvTest, RegistrationsRacingForOneSerialRegisterOnce) {
  const std::int64_t antes = Terminais();
  // Four requests at once for one serial number, each with its own series 70 to 73, so the serial
  // is the only conflict between them.
  std::vector<std::future<Value>> chamadas;
  for (int i = 0; i < 4; ++i)
    chamadas.push_back(std::async(std::launch::async, [i] {
      return Json(Post("/pdv", json::Write(Corpo("SM-CORRIDA-1", "11222333000181", Value::Int(70 + i)))));
    }));
  int registrados = 0, recusados = 0;
  for (auto& f : chamadas) {
    Value r = f.get();
    if (Codigo(r) == 1) ++registrados;
    if (Codigo(r) == -2) ++recusados;
  }
  // Exactly one registration wins; the three others get the -2 refusal, and the table holds one
  // row with that serial.
  EXPECT_EQ(registrados, 1);
  EXPECT_EQ(recusados, 3);
  EXPECT_EQ(Terminais(), antes + 1);
  EXPECT_EQ(Numero("select count(*) from TBL_ECF where SERIE_ECF = 'SM-CORRIDA-1'"), 1);
}

// A terminal registered with the CNPJ masked is found by the NFC-e
// registration, which compares the digits: its sale reaches the item checks
// (here an unknown product) instead of being refused as an unknown terminal.
TEST_F(PdvTest, TerminalRegisteredWithAMaskedCnpjHandsOverItsSales) {
  // The CNPJ is sent masked, so TBL_ECF stores it with its punctuation.
  Value r = PostJson("/pdv", Corpo("SM-MASCARA-61", "11.222.333/0001-81", Value::Int(61)));
  ASSERT_EQ(Codigo(r), 1) << json::Write(r);

  // The sale is issued for the bare digits of the same CNPJ, with series 61 to match the terminal
  // registered above.
  fiscal::NfeDocument d = fiscal::testing::ConsumerDocument("11222333000181");
  d.ide.serie = 61;
  d.ide.nNF = 6101;
  d.infNFeSupl.reset();
  // The key is computed after the series and number are set, so it matches the document that is
  // sent.
  const std::string chave = fiscal::ComputeKey(d);
  Value corpo = Value::Object();
  corpo.Add("NRO_NFCE", Value::Int(d.ide.nNF));
  corpo.Add("SERIE_NFCE", Value::Str("61"));
  corpo.Add("NRO_SERIE_EQUIP", Value::Str("SM-MASCARA-61"));
  corpo.Add("XML_NFCE", Value::Str(fiscal::WriteNfe(d)));
  corpo.Add("CHAVE_NFCE", Value::Str(chave));
  Value venda = PostJson("/nfce", corpo);
  EXPECT_EQ(Codigo(venda), -1) << json::Write(venda);
  const std::string texto = Descricao(venda);
  // This bare text is the answer when the terminal is not found, so the sale must not get it.
  EXPECT_NE(texto, "Erro post NFCe:   ") << "the terminal was not found";
  // The first item's product code in the text shows that the sale reached the item checks.
  EXPECT_NE(texto.find(d.det[0].prod.cProd), std::string::npos) << texto;
  EXPECT_EQ(Numero("select count(*) from SRQNFCE"), 0);  // the refused sale left nothing
}

}  // namespace
}  // namespace tessaro
