// The sales-force return note over real listeners, a real Firebird database
// and the local tax authority: a trip's unsold goods come back on an
// authorised entry invoice with the stock raised per load line, once; every
// refusal and every failure leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/monitor.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/schema_validator.h"
#include "support/fake_sefaz.h"
#include "support/pki.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "util/log.h"
#include "vendas_fixture.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::FakeSefaz;
using fiscal::testing::Scenario;
using json::Value;

// Load notes (44-character keys) of branch 1 for the grocery (customer 2).
const std::string kViagem = "41260311222333000181550010000064511000064510";   // the trip of the main test
const std::string kVendida = "41260311222333000181550010000064611000064610";  // every line sold
const std::string kFalhaItem = "41260311222333000181550010000064711000064710";   // an item insert fails
const std::string kFalhaTotal = "41260311222333000181550010000064811000064810";  // the totals update fails
const std::string kRecusada = "41260311222333000181550010000064911000064910";   // the authority pauses first
const std::string kCorrida = "41260311222333000181550010000065011000065010";    // two closes at once

// Builds the header of a load or sale invoice for branch 1, customer 2 and seller 7. Retornos
// treats NOTA_FATUR = 1 as an entry invoice, and the fixture's one unauthorised invoice is the
// only one given PRINTED_NF 3. Every other fixture invoice gets PRINTED_NF 1.
std::string Nota(int id, const std::string& chave, int printed, int fatur, int numero) {
  return "INSERT INTO NOTAF (ID, NUM_FILIAL, EST_FILIAL, CODCLI_NF, CLIENTE_FILIAL, VEND_NF, VEND_FILIAL, PLANFINANC, "
         "PLANFINANC_FILIAL, SERIE_NF, CHAVE_NFE, PRINTED_NF, NOTA_FATUR, NUM_NF, DATAEM_NF) VALUES (" +
         std::to_string(id) + ", 1, 1, 2, 1, 7, 1, 61, 1, 1, '" + chave + "', " + std::to_string(printed) + ", " +
         std::to_string(fatur) + ", " + std::to_string(numero) + ", '2026-03-02')";
}

// A line of 601 (the screwdriver, 25.00, taxed at 18% on the full base) or
// 602 (the soft drink, 9.90, ICMS paid by substitution).
std::string Linha(int idItem, int idNota, int produto, const std::string& qtd, int ordem,
                  const std::string& cod = "") {
  // Every column value below is picked by whether the product is 601. Any other product id gets
  // the 602 values.
  const bool chave = produto == 601;
  const std::string valun = chave ? "25" : "9.9";
  return "INSERT INTO PRODNF (ID_PRODNF, NUM_FILIAL, FILIAL_NOTA, EST_FILIAL, ID_NOTA, FK_ID_DADOSPRO, FK_COD_FILIAL, "
         "COD, QTD, VALUN, NF, TOTAL, CUSTO, UNID, ICMS, SIT, BASCALC_PRODUTO, NCM, VALOR_PIS, VALOR_COFINS, "
         "ORDEM_CADASTRO, CFOP) VALUES (" +
         std::to_string(idItem) + ", 1, 1, 1, " + std::to_string(idNota) + ", " + std::to_string(produto) + ", 1, '" +
         (cod.empty() ? (chave ? std::string("6001") : std::string("7894900011517")) : cod) + "', " + qtd + ", " +
         valun + ", " + valun + ", " + qtd + " * " + valun + ", " + (chave ? "12.5" : "6") + ", 'UN', " +
         (chave ? "18" : "0") + ", '" + (chave ? "000" : "060") + "', " + (chave ? "100" : "0") + ", '" +
         (chave ? "82054000" : "22021000") + "', " + (chave ? "2.0625" : "0") + ", " + (chave ? "9.5" : "0") + ", " +
         std::to_string(ordem) + ", '5102')";
}

// Links an invoice to a load key through TBL_NFE_REF. The link row reuses the invoice id as its
// own id, so each invoice can carry only one link here.
std::string Ref(int id, int idNota, const std::string& chave) {
  return "INSERT INTO TBL_NFE_REF (ID, COD_FILIAL, ID_NOTA, FILIAL_NOTA, CHAVE_ACESSO) VALUES (" + std::to_string(id) +
         ", 1, " + std::to_string(idNota) + ", 1, '" + chave + "')";
}

// Written once for the whole suite, so tests share these rows. Each test closes its own load key,
// and every invoice and line id is unique. On kViagem, only 6452 and 6453 count as sold, so 4
// screwdrivers and 4 soft drinks leave the load. That leaves 6 of each to return, split 1 + 5 over
// the two screwdriver lines.
std::vector<std::string> Viagens() {
  return {
      // The trip: 5 + 5 screwdrivers on two lines, 10 soft drinks.
      Nota(6451, kViagem, 1, 0, 6451), Linha(64511, 6451, 601, "5", 1), Linha(64512, 6451, 601, "5", 2),
      Linha(64513, 6451, 602, "10", 3),
      // Sold on the road and authorised: 3 + 1 screwdrivers, 4 soft drinks.
      Nota(6452, "41260311222333000181550010000064521000064520", 1, 0, 6452), Linha(64521, 6452, 601, "3", 1),
      Linha(64522, 6452, 602, "4", 2), Ref(6452, 6452, kViagem),
      Nota(6453, "41260311222333000181550010000064531000064530", 1, 0, 6453), Linha(64531, 6453, 601, "1", 1),
      Ref(6453, 6453, kViagem),
      // Not sold: an invoice never authorised, an entry invoice, and a sale
      // of another trip.
      Nota(6454, "9876", 3, 0, 0), Linha(64541, 6454, 601, "2", 1), Ref(6454, 6454, kViagem),
      Nota(6455, "41260311222333000181550010000064551000064550", 1, 1, 6455), Linha(64551, 6455, 602, "5", 1),
      Ref(6455, 6455, kViagem),
      Nota(6456, "41260311222333000181550010000064561000064560", 1, 0, 6456), Linha(64561, 6456, 601, "7", 1),
      Ref(6456, 6456, "41260311222333000181550010000099991000099990"),
      // Every line sold.
      Nota(6461, kVendida, 1, 0, 6461), Linha(64611, 6461, 601, "2", 1),
      Nota(6462, "41260311222333000181550010000064621000064620", 1, 0, 6462), Linha(64621, 6462, 601, "2", 1),
      Ref(6462, 6462, kVendida),
      // Failures half-way: the second item, and the totals.
      Nota(6471, kFalhaItem, 1, 0, 6471), Linha(64711, 6471, 601, "1", 1), Linha(64712, 6471, 602, "1", 2, "FALHA"),
      Nota(6481, kFalhaTotal, 1, 0, 6481), Linha(64811, 6481, 601, "1", 1), Linha(64812, 6481, 602, "1", 2),
      // Refused once by the authority, then authorised.
      Nota(6491, kRecusada, 1, 0, 6491), Linha(64911, 6491, 602, "2", 1),
      Nota(6501, kCorrida, 1, 0, 6501), Linha(65011, 6501, 602, "3", 1),
  };
}

// Runs the real server against one Firebird database, one fake authority and one monitor folder,
// all shared by every test in the suite. Each test must therefore only touch its own load key, and
// should compare state before and after rather than absolute counts.
class RetornoFdvTest : public test::VendasTest {
 protected:
  // The fake authority must exist before StartServer, because the settings callback reads its URL
  // and CA file. The schema link and the certificate row need the temporary folder, which is
  // created first.
  static void SetUpTestSuite() {
    const auto& pki = testsupport::SharedPki();
    sefaz_ = std::make_unique<FakeSefaz>(pki);
    pasta_ = std::make_unique<test::TempDir>("tessaro-retorno");
    StartServer({"areas/60_nfe.sql"}, {}, [&](Settings& s) {
      s.urlSefaz = sefaz_->BaseUrl();
      s.caSefaz = pki.caCertFile;
      s.tempoRespostaSefazMs = 3000;
    });
    // Puts a Schemas entry inside the monitor folder that points at the shared schema folder, next
    // to the files the server writes there.
    fs::create_directory_symlink(fiscal::testing::SchemaFolder(), pasta_->Path() + "/Schemas");
    db::Connection c(Params());
    db::Query q(c,
                "UPDATE TBLCAPFILIAIS SET CERTIFICADO_NRO = :PFX, CERTIFICADO_PIN = :PIN, NFE_MONITOR_PASTA = :PASTA "
                "WHERE CODIGO = 1");
    // The certificate file and the monitor folder are stored as the paths test::CaminhoWindows
    // returns, not as the raw local paths.
    q.Set("PFX", db::Param::Text(test::CaminhoWindows(pki.clientPfxLegacy)));
    q.Set("PIN", db::Param::Text(pki.password));
    q.Set("PASTA", db::Param::Text(test::CaminhoWindows(pasta_->Path())));
    q.Execute();
    c.Commit();
    // Replaces the monitor's pause with one that returns at once, and sets its active rounds to 2.
    // The paused-authority test then runs without real waits.
    fiscal::EsperasMonitor e;
    e.pausa = [](std::chrono::milliseconds) {};
    e.rodadasMonitorAtivo = 2;
    fiscal::DefineEsperasMonitor(e);
    // Fixture rows go in before the triggers are created. The screwdriver and soft-drink lines of
    // the load notes are never blocked.
    Executa(Viagens());
    Executa({"CREATE EXCEPTION E_RETORNO_FALHA 'falha simulada na nota de retorno'"});
    // Fires only on a line with COD 'FALHA' and CFOP 1904, meaning the second item of kFalhaItem's
    // return invoice. The load line with that code was written earlier under CFOP 5102 and is
    // unaffected.
    Executa({"CREATE TRIGGER PRODNF_FALHA FOR PRODNF ACTIVE BEFORE INSERT AS BEGIN "
             "IF (NEW.COD = 'FALHA' AND NEW.CFOP = '1904') THEN EXCEPTION E_RETORNO_FALHA; END"});
    // Fires on an update of kFalhaTotal's return header only once it carries a number (NUM_NF >
    // 0). The header and its items are written first, then the update fails.
    Executa({"CREATE TRIGGER NOTAF_FALHA FOR NOTAF ACTIVE BEFORE UPDATE AS BEGIN "
             "IF (NEW.DADOS_AD = 'Retorno FDV - NF carga: " + kFalhaTotal +
             "' AND NEW.NUM_NF > 0) THEN EXCEPTION E_RETORNO_FALHA; END"});
  }
  // Undoes the setup in reverse. The server stops before the fake authority and the folder it
  // points at are released.
  static void TearDownTestSuite() {
    fiscal::RestauraEsperasMonitor();
    StopServer();
    sefaz_.reset();
    pasta_.reset();
  }
  // Every test starts with the authority authorising, because the paused-authority test switches
  // the default scenario.
  void SetUp() override {
    ServerTest::SetUp();
    sefaz_->SetDefaultScenario(Scenario::Authorize);
  }

  // Posts {"chave_acesso": chave} to the route. An empty cookie posts without a session.
  static Value Fecha(const std::string& chave, const std::string& cookie = "") {
    Value b = Value::Object();
    b.Add("chave_acesso", Value::Str(chave));
    return PostJson("/nota_retorno_fdv", b, cookie);
  }
  // The return invoices of a load note.
  static std::vector<test::Linha> Retornos(const std::string& chave) {
    // Matches return invoices by NOTA_FATUR = 1 and the exact DADOS_AD text, the same text the
    // NOTAF_FALHA trigger checks. A change to that text on either side breaks the match.
    return Linhas("select * from NOTAF where NOTA_FATUR = 1 and DADOS_AD = 'Retorno FDV - NF carga: " + chave + "'");
  }
  // Returns the stock as text. Callers compare it as text after std::stoi arithmetic, which
  // assumes whole-number stock.
  static std::string Estoque(int produto) {
    return Valor("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = " + std::to_string(produto));
  }
  // What any close writes, as one text: invoices, items, numbers, stock.
  static std::string Estado() {
    // NFE_NUMERACAO may not exist in this database, so its count is taken only if the table does.
    // Otherwise that part reads "0".
    std::string numeracao = "0";
    if (Numero("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'NFE_NUMERACAO'") > 0)
      numeracao = Valor("select count(*) from NFE_NUMERACAO");
    // Yields "invoices/items/numbers/stock601 stock602/nfe-numbers". The stock list is ordered by
    // product, so any written row, used number or stock change in either product alters the text.
    return Valor("select (select count(*) from NOTAF) || '/' || (select count(*) from PRODNF) || '/' || "
                 "(select count(*) from NUMERACAO_NF) || '/' || (select list(ESTOQUE, ' ') from (select ESTOQUE from "
                 "TBLESTOQUE where FK_ID_DADOSPRO in (601, 602) order by FK_ID_DADOSPRO)) from RDB$DATABASE") +
           "/" + numeracao;
  }
  static void DocumentoValido(const std::string& xml) {
    // Checks the returned XML against nfe_v4.00.xsd. On failure the validator's complete report is
    // printed.
    const auto r = fiscal::SchemaValidator(fiscal::testing::SchemaFolder()).Validate(xml, "nfe_v4.00.xsd");
    EXPECT_TRUE(r.ok) << r.complete;
  }

  // Static inline members, one instance each for the whole suite, set in SetUpTestSuite and
  // released in TearDownTestSuite.
  static inline std::unique_ptr<FakeSefaz> sefaz_;
  static inline std::unique_ptr<test::TempDir> pasta_;
};

TEST_F(RetornoFdvTest, ClosesTheTripWithAnAuthorisedReturnInvoiceOnce) {
  // Stock is read before the close, because other tests in the suite also raise it.
  const std::string chaveEstoque = Estoque(601), refriEstoque = Estoque(602);
  const Value r = Fecha(kViagem);
  EXPECT_EQ(Codigo(r), 100) << json::Write(r);
  // The exact key list, in this order, is the success shape. A repeated close must give the same
  // list.
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "NroNota", "SerieNota",
                                                     "FilialNota", "Chave", "Protocolo", "XML", "EndsAt"}));
  const std::string chave = r["Chave"].Text();
  ASSERT_EQ(chave.size(), 44u);
  DocumentoValido(r["XML"].Text());

  // The header: an entry invoice of CFOP 1904, authorised.
  auto notas = Retornos(kViagem);
  ASSERT_EQ(notas.size(), 1u);
  test::Linha n = notas[0];
  // Expected header values compare against text in the comma-decimal form the query results use.
  // For example, 150 + 59.40 reads "209,4", and 18% of the 150 screwdriver base reads "27".
  for (const auto& [coluna, valor] : std::map<std::string, std::string>{
           {"NUM_FILIAL", "1"}, {"EST_FILIAL", "1"}, {"CODCLI_NF", "2"}, {"CLIENTE_FILIAL", "1"}, {"VEND_NF", "7"},
           {"PLANFINANC", "61"}, {"SERIE_NF", "1"}, {"CFOP_NF", "64"}, {"CFOP_FILIAL", "1"}, {"PRINTED_NF", "1"},
           {"NOTA_FATUR", "1"}, {"FORMA_PG", "0"}, {"ESTOQUE", "T"}, {"TP_EMISSAO", "1"},
           {"FINALIDADE_EMISSAO", "1"}, {"STATUS_NF", "0"}, {"REFER_CHAVE_NFE", "2"}, {"CHAVE_NFE", chave},
           {"NUM_NF", std::to_string(*r["NroNota"].AsInt64())},
           // 1 + 5 screwdrivers at 25.00 and 6 soft drinks at 9.90.
           {"VALOR", "209,4"}, {"VAL_LIQUIDO", "209,4"}, {"TOTAL_GERAL", "209,4"},
           {"BICMS_NF", "150"}, {"VICMS_NF", "27"},
           // The load's PIS, COFINS and cost for the part that comes back: 0.41 + 2.06,
           // 1.90 + 9.50, 2.50 + 12.50 + 3.60.
           {"VALOR_PIS", "2,47"}, {"VALOR_COFINS", "11,4"}, {"CUSTO", "18,6"}})
    EXPECT_EQ(n[coluna], valor) << coluna;

  // The items: per load line, numbered over the written lines.
  auto itens = Linhas("select * from PRODNF where ID_NOTA = " + n["ID"] + " order by ORDEM_CADASTRO");
  // One item per load line that still has goods. The first screwdriver line keeps 5 - 4 = 1, the
  // second keeps 5 and the soft drinks keep 10 - 4 = 6.
  ASSERT_EQ(itens.size(), 3u);
  // Each item's ICMS is 18% of its own base: 25 → 4.50 and 125 → 22.50, which add to the header's
  // 27. The soft drink under substitution carries no base or ICMS.
  const std::vector<std::map<std::string, std::string>> esperados = {
      {{"COD", "6001"}, {"QTD", "1"}, {"TOTAL", "25"}, {"VALOR_BASEICMS", "25"}, {"VALOR_ICMS", "4,5"},
       {"ORDEM_CADASTRO", "1"}},
      {{"COD", "6001"}, {"QTD", "5"}, {"TOTAL", "125"}, {"VALOR_BASEICMS", "125"}, {"VALOR_ICMS", "22,5"},
       {"ORDEM_CADASTRO", "2"}},
      {{"COD", "7894900011517"}, {"QTD", "6"}, {"TOTAL", "59,4"}, {"VALOR_BASEICMS", "0"}, {"VALOR_ICMS", "0"},
       {"ORDEM_CADASTRO", "3"}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    for (const auto& [coluna, valor] : esperados[i]) EXPECT_EQ(itens[i][coluna], valor) << i << " " << coluna;
    EXPECT_EQ(itens[i]["CFOP"], "1904");
    EXPECT_EQ(itens[i]["ESTOQUE"], "T");
    EXPECT_EQ(itens[i]["CMV"], "0");
    EXPECT_EQ(itens[i]["NUM_FILIAL"], "1");
    EXPECT_EQ(itens[i]["IBS_CBS_CST"], "000");
    EXPECT_EQ(itens[i]["IBS_CBS_CCLASSTRIB"], "000001");
    // Only checks that these tax columns are filled in, not their values.
    for (const char* c : {"IBS_CBS_CONJ_CAMPOS_XML", "IBS_CBS_BASE_CALCULO", "CBS_ALIQ", "CBS_ALIQ_EFET",
                          "CBS_P_RED", "CBS_VALOR", "IBS_UF_ALIQ", "IBS_UF_ALIQ_EFET", "IBS_UF_P_RED",
                          "IBS_UF_VALOR", "IBS_MUN_ALIQ", "IBS_MUN_ALIQ_EFET", "IBS_MUN_P_RED", "IBS_MUN_VALOR",
                          "IBS_VALOR", "GMONORET_QBC_MONORET", "GMONORET_ADREM_IBSRET", "GMONORET_ADREM_CBSRET",
                          "GMONORET_VIBS_MONORET", "GMONORET_VCBS_MONORET"})
      EXPECT_NE(itens[i][c], test::kNulo) << i << " " << c;
  }
  // The stock comes back per line: 1 + 5 screwdrivers, 6 soft drinks.
  auto soma = [](const std::string& antes, int mais) {
    // Stock as text plus a whole number, back as text. The function throws if the stock text does
    // not start with a number.
    return std::to_string(std::stoi(antes) + mais);
  };
  // Each product rises by the quantity that came back, 1 + 5 and 6, and does not change by the
  // full load.
  EXPECT_EQ(Estoque(601), soma(chaveEstoque, 6));
  EXPECT_EQ(Estoque(602), soma(refriEstoque, 6));

  // The document the authority received: an entry invoice of the goods.
  const fiscal::NfeDocument d = fiscal::ReadNfe(r["XML"].Text());
  EXPECT_EQ(d.ide.tpNF, 0);
  ASSERT_EQ(d.det.size(), 3u);
  EXPECT_EQ(d.det[0].prod.CFOP, "1904");
  EXPECT_EQ(d.det[1].prod.qCom.Text(4), "5.0000");
  EXPECT_EQ(d.det[2].prod.vProd.Text(2), "59.40");

  // Closed again: the same invoice, nothing sent, written or raised twice.
  const std::string estado = Estado();
  const std::size_t enviados = sefaz_->received().size();
  const Value de_novo = Fecha(kViagem);
  // A repeat answers 101 with the first close's key, number, protocol and XML. Only the status
  // code and its text differ.
  EXPECT_EQ(Codigo(de_novo), 101) << json::Write(de_novo);
  EXPECT_EQ(Descricao(de_novo), "Nota de retorno ja emitida para esta nota de carga.");
  EXPECT_EQ(test::Keys(de_novo), test::Keys(r));
  EXPECT_EQ(de_novo["Chave"], r["Chave"]);
  EXPECT_EQ(de_novo["NroNota"], r["NroNota"]);
  EXPECT_EQ(de_novo["Protocolo"], r["Protocolo"]);
  EXPECT_EQ(de_novo["XML"], r["XML"]);
  EXPECT_EQ(Estado(), estado);
  EXPECT_EQ(sefaz_->received().size(), enviados);
}

TEST_F(RetornoFdvTest, RefusalsWriteNothing) {
  // The invalid-key message is shared by the missing, short and long key cases.
  const std::string semChave = "Chave de acesso invalida — deve ter 44 digitos.";
  struct Caso {
    std::string nome, corpo, mensagem;
  };
  auto corpo = [](const std::string& chave) { return R"({"chave_acesso":")" + chave + R"("})"; };
  // The last two cases pass the key check. Forty 'x' plus "ABCD" is 44 characters but matches no
  // note. kVendida loaded 2 screwdrivers and 6462 sold 2, leaving no balance.
  const std::vector<Caso> casos = {
      {"not JSON", "{chave_acesso", "JSON invalido na requisicao."},
      {"no key", "{}", semChave},
      {"43 characters", corpo(kViagem.substr(1)), semChave},
      {"45 characters", corpo(kViagem + "0"), semChave},
      {"blanks around 44", corpo(" " + kViagem.substr(1) + " "), semChave},
      {"44 characters of no note", corpo(std::string(40, 'x') + "ABCD"),
       "Nota de carga nao encontrada para a chave informada."},
      {"every line sold", corpo(kVendida), "Todos os itens foram vendidos. Sem saldo para retorno."},
  };
  // One snapshot serves all cases, because no refusal may write anything.
  const std::string estado = Estado();
  for (const Caso& c : casos) {
    Value r = Json(Post("/nota_retorno_fdv", c.corpo));
    // A refusal answers with exactly sucesso, mensagem and EndsAt, never the success fields.
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"sucesso", "mensagem", "EndsAt"})) << c.nome;
    EXPECT_EQ(r["sucesso"], Value::Bool(false)) << c.nome;
    EXPECT_EQ(r["mensagem"].Text(), c.mensagem) << c.nome;
    EXPECT_EQ(Estado(), estado) << c.nome;
  }
  // JSON that is not an object is not the route's to answer.
  const test::HttpResult lista = Post("/nota_retorno_fdv", "[\"" + kViagem + "\"]");
  // A JSON array gets a 500 whose body carries no sucesso field, unlike the refusals above.
  EXPECT_EQ(lista.status, 500) << lista.body;
  EXPECT_EQ(lista.body.find("sucesso"), std::string::npos) << lista.body;
  EXPECT_EQ(Estado(), estado);
  // Without the operation 1904 nothing can come back.
  Executa({"UPDATE NAT_OP SET NAT_COD = '19040' WHERE NAT_COD = '1904'"});
  Value r = Fecha(kVendida);
  Executa({"UPDATE NAT_OP SET NAT_COD = '1904' WHERE NAT_COD = '19040'"});
  EXPECT_EQ(r["mensagem"].Text(),
            "CFOP 1904 nao cadastrado no sistema. Cadastre a natureza de operacao antes de prosseguir.");
  EXPECT_EQ(Estado(), estado);
}

TEST_F(RetornoFdvTest, AFailureHalfWayLeavesNothingEvenAfterTheNextRequest) {
  // The two loads fail at different points: kFalhaItem on its second return item, kFalhaTotal on
  // the header update after numbering.
  for (const std::string& chave : {kFalhaItem, kFalhaTotal}) {
    log::Capture log;
    const std::string estado = Estado();
    Value b = Value::Object();
    b.Add("chave_acesso", Value::Str(chave));
    // Posts directly to get the HTTP status and the session cookie, which Fecha does not return.
    const test::HttpResult r = Post("/nota_retorno_fdv", json::Write(b));
    // The trigger's exception text reaches the 500 body.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("falha simulada na nota de retorno"), std::string::npos) << r.body;
    // The session's next request commits whatever its transaction holds.
    const test::HttpResult depois = test::ServerTest::MainGet("/pdv", {{"Cookie", "dtsessionid=" + Cookie(r)}});
    EXPECT_EQ(depois.status, 200);
    EXPECT_EQ(Estado(), estado) << chave;
    EXPECT_TRUE(Retornos(chave).empty()) << chave;
    // The failed item is logged with its product code as text.
    bool logado = false;
    for (const auto& l : log.Lines())
      logado = logado || (l.level == log::Level::Error &&
                          l.message.rfind("SetNotaRetornoFDV - Erro ao inserir PRODNF (", 0) == 0 &&
                          l.message.find(", COD=FALHA, QTD=1, ORDEM=2): ") != std::string::npos);
    EXPECT_EQ(logado, chave == kFalhaItem) << chave;
  }
}

TEST_F(RetornoFdvTest, AnUnauthorisedReturnIsSentAgainNeverWrittenTwice) {
  // The authority answers 108 for the first close of kRecusada, whose load holds 2 soft drinks and
  // no sales.
  sefaz_->SetDefaultScenario(Scenario::Paused108);
  const std::string refri = Estoque(602);
  const Value primeira = Fecha(kRecusada);
  EXPECT_EQ(Codigo(primeira), 108) << json::Write(primeira);
  // Even unauthorised, the return invoice is written once, with PRINTED_NF 3, and the stock
  // already rises by 2.
  ASSERT_EQ(Retornos(kRecusada).size(), 1u);
  EXPECT_EQ(Retornos(kRecusada)[0]["PRINTED_NF"], "3");
  EXPECT_EQ(Estoque(602), std::to_string(std::stoi(refri) + 2));

  sefaz_->SetDefaultScenario(Scenario::Authorize);
  // The second close resends the same invoice and keeps its number. The invoice moves to
  // PRINTED_NF 1, and the stock is not raised again.
  const Value segunda = Fecha(kRecusada);
  EXPECT_EQ(Codigo(segunda), 100) << json::Write(segunda);
  EXPECT_EQ(segunda["NroNota"], primeira["NroNota"]);
  auto notas = Retornos(kRecusada);
  ASSERT_EQ(notas.size(), 1u);
  EXPECT_EQ(notas[0]["PRINTED_NF"], "1");
  EXPECT_EQ(Estoque(602), std::to_string(std::stoi(refri) + 2));
}

TEST_F(RetornoFdvTest, TwoClosesAtOnceWriteOneInvoice) {
  const std::string refri = Estoque(602);
  std::vector<std::future<Value>> chamadas;
  // Two closes of the same load run on separate threads at once.
  for (int i = 0; i < 2; ++i) chamadas.push_back(std::async(std::launch::async, [] { return Fecha(kCorrida); }));
  std::vector<std::int64_t> codigos;
  for (auto& f : chamadas) codigos.push_back(Codigo(f.get()));
  std::sort(codigos.begin(), codigos.end());
  // After sorting, one close must authorise (100) and the other must answer as already issued
  // (101).
  EXPECT_EQ(codigos, (std::vector<std::int64_t>{100, 101}));
  EXPECT_EQ(Retornos(kCorrida).size(), 1u);
  // kCorrida loaded 3 soft drinks with none sold, so the stock rises by exactly 3, once.
  EXPECT_EQ(Estoque(602), std::to_string(std::stoi(refri) + 3));
}

}  // namespace
}  // namespace tessaro
