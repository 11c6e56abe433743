// POST /nfe over real listeners, a real Firebird database and the local tax
// authority (mutual TLS, SOAP 1.2, signature and key checked): a budget
// becomes an authorised NF-e with everything the invoice writes, every
// answer of the authority leaves the database as it should, a lost answer
// heals through the protocol query, the route is idempotent per budget
// (also under two requests at once), and every document sent is valid
// against the official schemas and signed (checked with the xmlsec1 tool).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "fiscal/monitor.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/schema_validator.h"
#include "integration/server_fixture.h"
#include "settings/settings.h"
#include "support/fake_sefaz.h"
#include "support/pki.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "util/brformat.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::FakeSefaz;
using fiscal::testing::Scenario;
using json::Value;
using test::HttpCall;

// The independent signature check: xmlsec1 against the test CA.
bool AssinaturaValida(const std::string& xml) {
  const auto& pki = testsupport::SharedPki();
  const std::string file = pki.dir + "/nfe-" + std::to_string(std::hash<std::string>()(xml)) + ".xml";
  std::ofstream(file) << xml;
  const std::string cmd =
      "xmlsec1 --verify --trusted-pem " + pki.caCertFile + " --id-attr:Id infNFe " + file + " >/dev/null 2>&1";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(file);
  return ok;
}

std::string Le(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Linha = std::map<std::string, std::string>;

// The value of the sample written exactly `series` in a Prometheus text, 0 when absent.
double Amostra(const std::string& texto, const std::string& serie) {
  std::istringstream in(texto);
  std::string linha;
  while (std::getline(in, linha))
    if (linha.rfind(serie + " ", 0) == 0) return std::stod(linha.substr(serie.size() + 1));
  return 0;
}

struct ItemOrc {
  int dadosPro;
  std::string cod, qtd, valor, desc = "0";
  int statusEstoque = 0;
};

class NfeEmissaoTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() {
    const auto& pki = testsupport::SharedPki();
    sefaz_ = std::make_unique<FakeSefaz>(pki);
    pasta_ = std::make_unique<test::TempDir>("tessaro-nfe");
    StartServer({"areas/60_nfe.sql"}, {}, [&](Settings& s) {
      s.urlSefaz = sefaz_->BaseUrl();
      s.caSefaz = pki.caCertFile;
      // Short enough for the time-out case (the authority of the Delay
      // scenario answers after 5 s), long enough for every other answer.
      s.tempoRespostaSefazMs = 1500;
    });
    fs::create_directory_symlink(fiscal::testing::SchemaFolder(), pasta_->Path() + "/Schemas");
    // Branch 1 signs with the test certificate and keeps its files in the
    // temporary folder (both stored the Windows way).
    Executa("UPDATE TBLCAPFILIAIS SET CERTIFICADO_NRO = :PFX, CERTIFICADO_PIN = :PIN, NFE_MONITOR_PASTA = :PASTA "
            "WHERE CODIGO = 1",
            {{"PFX", db::Param::Text(test::CaminhoWindows(pki.clientPfxLegacy))},
             {"PIN", db::Param::Text(pki.password)},
             {"PASTA", db::Param::Text(test::CaminhoWindows(pasta_->Path()))}});
    // The monitor is not running: its command file stays, and nothing waits.
    fiscal::EsperasMonitor e;
    e.pausa = [](std::chrono::milliseconds) {};
    e.rodadasMonitorAtivo = 2;
    fiscal::DefineEsperasMonitor(e);
  }
  static void TearDownTestSuite() {
    fiscal::RestauraEsperasMonitor();
    StopServer();
    sefaz_.reset();
    pasta_.reset();
  }
  void SetUp() override {
    ServerTest::SetUp();
    sefaz_->SetDefaultScenario(Scenario::Authorize);
    sefaz_->SetQueryAvailable(true);
  }

  static void Executa(const std::string& sql, const std::vector<std::pair<std::string, db::Param>>& params = {}) {
    db::Connection c(Params());
    db::Query q(c, sql);
    for (const auto& [n, v] : params) q.Set(n, v);
    q.Execute();
    c.Commit();
  }

  // The rows of a statement, each column as text (decimals with a point).
  static std::vector<Linha> Linhas(const std::string& sql) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const db::Field& f = q[i];
        const bool numero = f.GetType() == db::Field::Type::Decimal || f.GetType() == db::Field::Type::Double;
        l[f.Name()] = numero && !f.IsNull() ? f.AsDecimalText() : f.AsString();
      }
      out.push_back(std::move(l));
    }
    return out;
  }
  static std::string Um(const std::string& sql) {
    auto l = Linhas(sql);
    return l.empty() ? "<nenhum>" : l[0].begin()->second;
  }

  // A budget of branch `filial` for a customer of branch 1, with its items.
  static void Orcamento(int id, int filial, int cliente, int plano, const std::vector<ItemOrc>& itens) {
    Executa("INSERT INTO ORCA (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
            "DATA_ORCA, HORA, PLANOFINAN, PLANOFINAN_FILIAL, DADOS, STATUS) VALUES (:ID, :FILIAL, :FILIAL, :CLI, 1, "
            "(SELECT NOME_CLI FROM SRQCLI WHERE COD_CLI = :CLI AND EMPRESA = 1), 7, 1, CURRENT_DATE, '10:00:00', "
            ":PLANO, 1, 'Pedido de teste', 2)",
            {{"ID", db::Param::Int(id)},
             {"FILIAL", db::Param::Int(filial)},
             {"CLI", db::Param::Int(cliente)},
             {"PLANO", db::Param::Int(plano)}});
    int n = 0;
    for (const ItemOrc& i : itens) {
      Executa("INSERT INTO PRODORCA (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
              "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESC_RAT_UNITARIO, QTD, CUSTO, STATUS_ESTOQUE) VALUES (:IDP, "
              ":FILIAL, :ID, :FILIAL, 1, :DADOS, 1, :COD, :VALOR, :DESCO, :QTD, 1, :EST)",
              {{"IDP", db::Param::Int(id * 10 + ++n)},
               {"FILIAL", db::Param::Int(filial)},
               {"ID", db::Param::Int(id)},
               {"DADOS", db::Param::Int(i.dadosPro)},
               {"COD", db::Param::Text(i.cod)},
               {"VALOR", db::Param::Dec(i.valor)},
               {"DESCO", db::Param::Dec(i.desc)},
               {"QTD", db::Param::Dec(i.qtd)},
               {"EST", db::Param::Int(i.statusEstoque)}});
    }
  }

  static test::HttpResult Post(const std::string& body) {
    HttpCall c;
    c.method = "POST";
    c.path = "/nfe";
    c.body = body;
    return Main(c);
  }
  static Value Emite(int idOrca, int codFilial = 1, int filialNota = 1, const std::string& ref = "") {
    Value b = Value::Object();
    b.Add("ID_ORCA", Value::Int(idOrca));
    b.Add("COD_FILIAL", Value::Int(codFilial));
    b.Add("FILIAL_NOTA", Value::Int(filialNota));
    if (!ref.empty()) b.Add("CHAVE_NFE_REF", Value::Str(ref));
    return test::Json(Post(json::Write(b)));
  }

  // The documents the authority received, in order.
  static std::vector<std::string> Enviados() {
    std::vector<std::string> v;
    for (const auto& r : sefaz_->received())
      if (r.service == "NFeAutorizacao4") v.push_back(r.nfe);
    return v;
  }
  // The NF-e sends of each outcome counted by /metrics.
  static std::map<std::string, double> Envios() {
    const test::HttpResult r = MainGet("/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, double> m;
    for (const char* resultado : {"autorizada", "denegada", "rejeitada", "falha", "nao_enviada"})
      m[resultado] = Amostra(r.body, std::string("tessaro_nfe_envios_total{resultado=\"") + resultado + "\"}");
    return m;
  }
  // What each outcome counted since `antes`.
  static std::map<std::string, double> EnviosDesde(const std::map<std::string, double>& antes) {
    std::map<std::string, double> d = Envios();
    for (auto& [k, v] : d) v -= antes.at(k);
    return d;
  }
  static std::map<std::string, double> SoEnvios(double autorizada, double denegada, double rejeitada, double falha,
                                                double naoEnviada) {
    return {{"autorizada", autorizada},
            {"denegada", denegada},
            {"rejeitada", rejeitada},
            {"falha", falha},
            {"nao_enviada", naoEnviada}};
  }
  static std::size_t Consultas() {
    std::size_t n = 0;
    for (const auto& r : sefaz_->received())
      if (r.service == "NFeConsultaProtocolo4") ++n;
    return n;
  }

  // Every signed NFe is valid against the shipped schemas and its signature
  // checks with xmlsec1.
  static void DocumentoValido(const std::string& xml) {
    const auto r = fiscal::SchemaValidator(fiscal::testing::SchemaFolder()).Validate(xml, "nfe_v4.00.xsd");
    EXPECT_TRUE(r.ok) << r.complete;
    EXPECT_TRUE(AssinaturaValida(xml));
  }

  // What an invoice of a budget left in the database.
  static Linha Nota(int idOrca, int codFilial = 1) {
    auto l = Linhas("select n.* from NOTAF n join ORCA_NOTA o on o.NOTAF_ID = n.ID where o.ORCA_ID = " +
                    std::to_string(idOrca) + " and o.ORCA_FILIAL = " + std::to_string(codFilial));
    EXPECT_EQ(l.size(), 1u) << "invoices of budget " << idOrca;
    return l.empty() ? Linha{} : l[0];
  }
  static std::string Notas(int idOrca) {
    return Um("select count(*) from NOTAF where ID_ORCA = " + std::to_string(idOrca));
  }

  static inline std::unique_ptr<FakeSefaz> sefaz_;
  static inline std::unique_ptr<test::TempDir> pasta_;
};

void EsperaStatus(const Value& r, int codigo, const std::string& texto) {
  EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), codigo) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), texto) << json::Write(r);
}

TEST_F(NfeEmissaoTest, AuthorisesTheBudgetAndRecordsEverything) {
  log::Capture log;
  const auto envios = Envios();
  const Value r = Emite(6001);
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "NroNota", "SerieNota",
                                                     "FilialNota", "Chave", "Protocolo", "XML", "EndsAt"}));
  const std::string chave = r["Chave"].AsString();
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(r["SerieNota"].AsInt64(), 1);
  EXPECT_EQ(r["FilialNota"].AsInt64(), 1);
  const std::string xml = r["XML"].AsString();
  DocumentoValido(xml);
  ASSERT_FALSE(Enviados().empty());
  DocumentoValido(Enviados().back());

  // The invoice header: authorised, numbered, its totals.
  Linha n = Nota(6001);
  EXPECT_EQ(n["NUM_NF"], std::to_string(*r["NroNota"].AsInt64()));
  EXPECT_EQ(n["CHAVE_NFE"], chave);
  EXPECT_EQ(n["PRINTED_NF"], "1");
  EXPECT_EQ(n["STATUS_NFE"], "1");
  EXPECT_EQ(n["NRO_PROTOCOLO_NFE"], r["Protocolo"].AsString());
  EXPECT_EQ(n["NRO_RECIBO_NFE"], "350000000000000");
  EXPECT_EQ(n["VAL_LIQUIDO"], "79.7");
  EXPECT_EQ(n["VALOR"], "79.7");
  EXPECT_EQ(n["CODCLI_NF"], "2");
  EXPECT_EQ(n["CFOP_NF"], "601");
  EXPECT_EQ(n["ESTOQUE"], "T");
  EXPECT_EQ(n["TRANSPARENCIA_FISCAL"], "1");
  // The deferral rewrote the header's ICMS: base 33.33, ICMS 6.00.
  EXPECT_EQ(n["BICMS_NF"], "33.33");
  EXPECT_EQ(n["VICMS_NF"], "6");
  EXPECT_EQ(n["DADOS_AD"], "Entregar no período da manhã Vendedor :7 - Carlos Eduardo Ribeiro - Nro Pedido:6001");

  // The items: the screwdriver deferred (CST 51), the soft drink with the
  // ST retained by its last purchase (12.00 per unit).
  auto itens = Linhas("select * from PRODNF where ID_NOTA = " + n["ID"] + " order by ID_PRODNF");
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0]["SIT"], "051");
  EXPECT_EQ(itens[0]["CBENEF"], "PR830001");
  EXPECT_EQ(itens[0]["TOTAL"], "50");
  EXPECT_EQ(itens[0]["VALOR_BASEICMS"], "33.33");
  EXPECT_EQ(itens[0]["VALOR_ICMS"], "6");
  EXPECT_EQ(itens[0]["VALOR_PIS"], "0.825");  // unrounded: 50 x 1.65%
  EXPECT_EQ(itens[0]["VALOR_IBPT"], "15.725");
  EXPECT_EQ(itens[0]["CFOP"], "5102");
  EXPECT_EQ(itens[1]["SIT"], "060");
  EXPECT_EQ(itens[1]["ST_RET_V_BC"], "36");
  EXPECT_EQ(itens[1]["ST_RET_VICMSSUBSTITUTO"], "3.24");
  EXPECT_EQ(itens[1]["ST_RET_V"], "3.24");
  EXPECT_EQ(itens[1]["IBS_CBS_CST"], "000");
  EXPECT_EQ(itens[1]["IBS_CBS_BASE_CALCULO"], "29.7");

  // Links, budget, XML, receivables, stock.
  EXPECT_EQ(Um("select NOTAF_FILIAL from ORCA_NOTA where ORCA_ID = 6001"), "1");
  EXPECT_EQ(Um("select STATUS from ORCA where ID_ORCA = 6001 and COD_FILIAL = 1"), "3");
  auto xmls = Linhas("select * from TBL_XML where CHAVE_ACESSO = '" + chave + "'");
  ASSERT_EQ(xmls.size(), 1u);
  EXPECT_EQ(xmls[0]["SEQUENCIA"], "1");
  EXPECT_EQ(xmls[0]["XML"], xml);
  EXPECT_EQ(xmls[0]["CHAVE_ACESSO2"], chave + "-nfe");
  EXPECT_EQ(Um("select list(VALOR, ' ') from (select VALOR from TBLFLUXOCAIXA where ID_NUMNF = " + n["ID"] +
               " order by PARCELA)"),
            "26.57 26.57 26.56");
  EXPECT_EQ(Um("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = 601"), "98");
  EXPECT_EQ(Um("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = 602"), "197");

  // The document: what the invoice put into each group.
  const fiscal::NfeDocument d = fiscal::ReadNfe(xml);
  EXPECT_EQ(d.key, chave);
  EXPECT_EQ(d.ide.idDest, 1);
  EXPECT_EQ(d.ide.indPres, 9);
  EXPECT_EQ(d.ide.tpImp, 3);
  EXPECT_EQ(d.ide.natOp, "VENDA DE MERCADORIA");
  EXPECT_EQ(util::DateText(d.ide.dhEmi.local.date), util::DateText(util::LocalDateTime(util::Now()).date));
  EXPECT_EQ(d.ide.procEmi, 0);
  ASSERT_TRUE(d.dest.has_value());
  EXPECT_EQ(d.dest->CNPJ, "12345678000195");
  EXPECT_EQ(d.dest->indIEDest, 1);
  EXPECT_EQ(d.dest->IE, "901234567");
  EXPECT_EQ(d.emit.IE, "254123456");
  EXPECT_EQ(d.emit.CRT, 3);
  ASSERT_EQ(d.det.size(), 2u);
  const auto& i51 = d.det[0].imposto.icms;
  EXPECT_EQ(i51.CST, "51");
  EXPECT_EQ(i51.vBC->Text(2), "50.00");
  EXPECT_EQ(i51.vICMSOp->Text(2), "9.00");
  EXPECT_EQ(i51.vICMSDif->Text(2), "3.00");
  EXPECT_EQ(i51.vICMS->Text(2), "6.00");
  EXPECT_EQ(d.det[0].prod.cEAN, "SEM GTIN");
  EXPECT_EQ(d.det[1].prod.cEAN, "7894900011517");
  EXPECT_EQ(d.det[1].imposto.icms.vBCSTRet->Text(2), "36.00");
  EXPECT_EQ(d.det[1].infAdProd, "Base ST Ret: 36,00 Aliq ST Ret: 18,00% ST Ret: 3,24 ST Substituto: 3,24");
  EXPECT_EQ(d.total.icms.vBC.Text(2), "50.00");
  EXPECT_EQ(d.total.icms.vICMS.Text(2), "6.00");
  EXPECT_EQ(d.total.icms.vNF.Text(2), "79.70");
  ASSERT_TRUE(d.cobr.has_value());
  ASSERT_EQ(d.cobr->dup.size(), 3u);
  EXPECT_EQ(d.cobr->dup[0].nDup, "001");
  EXPECT_EQ(d.cobr->dup[2].vDup.Text(2), "26.56");
  ASSERT_EQ(d.pag.detPag.size(), 1u);
  EXPECT_EQ(d.pag.detPag[0].tPag, "15");
  ASSERT_TRUE(d.infRespTec.has_value());
  EXPECT_EQ(d.infRespTec->CNPJ, "11222333000181");

  // The processed document in the monthly folder, valid and signed.
  const std::string arquivo = pasta_->Path() + "/integrador/xml/20" + chave.substr(2, 4) + "/" + chave + "-nfe.xml";
  ASSERT_TRUE(fs::exists(arquivo)) << arquivo;
  const std::string proc = Le(arquivo);
  const auto valido = fiscal::SchemaValidator(fiscal::testing::SchemaFolder()).Validate(proc, "procNFe_v4.00.xsd");
  EXPECT_TRUE(valido.ok) << valido.complete;
  EXPECT_TRUE(AssinaturaValida(proc));

  // The monitor is asked to mail it to the customer.
  const std::string comando = Le(pasta_->Path() + "/integradorENTNFE.TXT");
  EXPECT_EQ(comando.rfind("NFE.EnviarEmail(compras@saojoao.com.br,", 0), 0u) << comando;
  EXPECT_NE(comando.find(chave + "-nfe.xml,1,"), std::string::npos) << comando;
  EXPECT_TRUE(log.Contains("Inicia GeraNfe"));
  EXPECT_TRUE(log.Contains("Depois de Transmitir"));
  EXPECT_EQ(EnviosDesde(envios), SoEnvios(1, 0, 0, 0, 0));

  // Sent again: 101 with the stored authorisation, nothing sent or written.
  const std::size_t enviados = Enviados().size();
  const Value de_novo = Emite(6001);
  EsperaStatus(de_novo, 101, "Orçamento já foi transformado em nota !");
  EXPECT_EQ(test::Keys(de_novo), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "NroNota", "SerieNota",
                                                          "FilialNota", "Chave", "Protocolo", "XML", "EndsAt"}));
  EXPECT_EQ(de_novo["Chave"].AsString(), chave);
  EXPECT_EQ(de_novo["Protocolo"].AsString(), r["Protocolo"].AsString());
  EXPECT_EQ(de_novo["XML"].AsString(), xml);
  EXPECT_EQ(de_novo["NroNota"].AsInt64(), r["NroNota"].AsInt64());
  EXPECT_EQ(Enviados().size(), enviados);
  EXPECT_EQ(Notas(6001), "1");
}

TEST_F(NfeEmissaoTest, InstallmentsAndTheReferencedDocumentUnderTheInvoicesBranch) {
  // A budget of branch 2 invoiced by branch 1, referring to another document.
  const std::string ref = "41260311222333000181550010000000011000000019";
  Orcamento(6102, 2, 3, 60, {{601, "6001", "4", "25"}});
  const Value r = Emite(6102, 2, 1, "  " + ref + " ");
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  DocumentoValido(r["XML"].AsString());
  Linha n = Nota(6102, 2);
  EXPECT_EQ(n["NUM_FILIAL"], "1");
  EXPECT_EQ(n["REFER_CHAVE_NFE"], "2");
  EXPECT_EQ(n["REFER_TIPO_NFE"], "2");
  EXPECT_EQ(Um("select NOTAF_FILIAL from ORCA_NOTA where ORCA_ID = 6102 and ORCA_FILIAL = 2"), "1");
  auto refs = Linhas("select * from TBL_NFE_REF where ID_NOTA = " + n["ID"]);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]["CHAVE_ACESSO"], ref);
  EXPECT_EQ(refs[0]["FILIAL_NOTA"], "1");
  EXPECT_EQ(refs[0]["COD_FILIAL"], "2");

  const fiscal::NfeDocument d = fiscal::ReadNfe(r["XML"].AsString());
  EXPECT_EQ(d.ide.refNFe, (std::vector<std::string>{ref}));
  // An exempt customer with a CPF, not eligible for deferral.
  EXPECT_EQ(d.dest->CPF, "12345678909");
  EXPECT_EQ(d.dest->indIEDest, 2);
  EXPECT_EQ(d.dest->IE, "");
  EXPECT_EQ(d.ide.indFinal, 0);
  EXPECT_EQ(d.det[0].imposto.icms.CST, "00");
  EXPECT_EQ(d.det[0].prod.cBenef, "");
  EXPECT_EQ(d.total.icms.vNF.Text(2), "100.00");

  // Three installments of 100.00 at 30, 60 and 90 days, every column of
  // the row as the invoice writes it ("" is NULL).
  auto parcelas = Linhas("select * from TBLFLUXOCAIXA where ID_NUMNF = " + n["ID"] + " order by PARCELA");
  ASSERT_EQ(parcelas.size(), 3u);
  const std::string hoje = util::DateText(util::LocalDateTime(util::Now()).date);
  const std::string cliente = Um("select CLIENTE from ORCA where ID_ORCA = 6102 and COD_FILIAL = 2");
  const char* valores[] = {"33.33", "33.33", "33.34"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Linha& p = parcelas[i];
    const std::string venc =
        util::DateText(util::LocalDateTime(util::Now() + std::chrono::hours(24 * 30 * (i + 1))).date);
    const Linha esperada = {
        {"VALOR", valores[i]}, {"DT_EMISSAO", hoje}, {"DT_VENCIMENTO", venc}, {"DT_PRORROG", venc},
        {"ENTIDADE", cliente}, {"NRO_DOC", n["NUM_NF"] + "/" + std::to_string(i + 1) + "-1"},
        {"TX_COBRANCA", "0"}, {"JUROS", "0"}, {"MULTAS", "0"}, {"DESCONTOS", "0"}, {"DT_EFETIVACAO", ""},
        {"DT_LANCAMENTO", hoje}, {"DT_PREVISAO", venc}, {"STATUS_DEBCRE", "0"}, {"DATA", hoje},
        {"NOME_OPERADOR", "FORÇA DE VENDA"}, {"ID_NUMNF", n["ID"]}, {"STATUS_CANCELADO", "0"},
        {"TIPO_OPERADOR", "S"}, {"HISTORICO", ""}, {"VAL_PAG", "0"}, {"STATUS_BAIXA", "0"},
        {"COD_PLANOCONTA", "11"}, {"QUEM", "Cliente"}, {"COD_ENTIDADE", "3"}, {"FILIAL", "1"}, {"COD_BANCO", "1"},
        {"SALDO", "0"}, {"COD_SUBCONTA", "1"}, {"NUM_BLOQUETO", ""}, {"STATUS_VINCULADO", ""}, {"STATUS_DOC", "1"},
        {"ID_CENTROCUSTO", ""}, {"STATUS_ADIANTAMENTO", ""}, {"STATUS_VINCULADO_MESTRE", ""},
        {"FILIAL_ENTIDADE", "1"}, {"PARCELA", std::to_string(i + 1)}, {"IDREPL", ""}, {"BOLETO_BB", ""},
        {"STATUS_CHEQUE", ""}, {"STATUS_SPC", ""}, {"COD_CARTEIRA", "60"}, {"FILIAL_CARTEIRA", "1"},
        {"TX_COBRANCA_BOLETO", ""}, {"SIMPLES_JUROS", ""}, {"SIMPLES_MULTA", ""}, {"SIMPLES_DESCONTO", ""},
        {"ID_FLUXO_ENCARGOS", ""}, {"NUM_NF", n["NUM_NF"]}};
    for (const auto& [coluna, valor] : esperada) {
      ASSERT_TRUE(p.count(coluna)) << coluna;
      EXPECT_EQ(p.at(coluna), valor) << coluna;
    }
    EXPECT_EQ(p.at("HORA").size(), 8u) << p.at("HORA");
    EXPECT_NE(p.at("ID_FLUXOCAIXA"), "");
  }
  ASSERT_TRUE(d.cobr.has_value());
  EXPECT_EQ(d.cobr->nFat, n["NUM_NF"]);
  EXPECT_EQ(d.cobr->dup.size(), 3u);
  EXPECT_EQ(d.cobr->dup[2].vDup.Text(2), "33.34");
}

TEST_F(NfeEmissaoTest, AnOutOfStateCustomerBuysUnderTheOutOfStateOperation) {
  Executa("INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, CGC_CLI, INSCRI_CLI, EMAIL_NFE, ENDERE_CLI, "
          "NRO_ENDERECO_CLI, BAIRRO_CLI, CIDADE_CLI, UF_CLI, CEP_CLI, IBGE, PESSOA, TIPO_CLI) VALUES (6060, 1, "
          "'Distribuidora Paulista Ltda', '11.444.777/0001-61', '110.042.490.114', 'nfe@paulista.com.br', "
          "'Rua Augusta', '100', '   ', 'São Paulo', 'SP', '01305-000', '3550308', 'J', 'R')");
  // Each item under its own tax rule's operation for another state.
  Orcamento(6601, 1, 6060, 61, {{601, "6001", "1", "25"}, {602, "7894900011517", "1", "9.9"}});
  const Value r = Emite(6601);
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  const fiscal::NfeDocument d = fiscal::ReadNfe(r["XML"].AsString());
  EXPECT_EQ(d.ide.idDest, 2);
  ASSERT_EQ(d.det.size(), 2u);
  EXPECT_EQ(d.det[0].prod.CFOP, "6102");
  EXPECT_EQ(d.det[1].prod.CFOP, "6404");
  EXPECT_EQ(d.dest->ender->xBairro, "SEM BAIRRO");
  EXPECT_EQ(d.dest->IE, "110042490114");
  // Cash in one payment: no billing group.
  EXPECT_FALSE(d.cobr.has_value());
  ASSERT_EQ(d.pag.detPag.size(), 1u);
  EXPECT_EQ(d.pag.detPag[0].tPag, "01");
  const Linha n = Nota(6601);
  EXPECT_EQ(Um("select list(CFOP) from (select CFOP from PRODNF where ID_NOTA = " + n.at("ID") +
               " order by ID_PRODNF)"),
            "6102,6404");
  // The header names the out-of-state operation of the first item's rule.
  EXPECT_EQ(n.at("CFOP_NF"), "602");
  // The e-mail of invoices of the customer.
  EXPECT_NE(Le(pasta_->Path() + "/integradorENTNFE.TXT").find("NFE.EnviarEmail(nfe@paulista.com.br,"),
            std::string::npos);
}

// Every answer of the authority other than an authorisation leaves the
// invoice numbered and unauthorised, and the budget can be sent again.
TEST_F(NfeEmissaoTest, RefusalsAndDenialsLeaveTheInvoiceUnauthorised) {
  struct Caso {
    int orcamento;
    Scenario cenario;
    int codigo;
    std::string motivo;  // a "*" stands for the document's key
    bool denegada;
  };
  const std::vector<Caso> casos = {
      {6201, Scenario::Reject539, 539, "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso [chNFe: *]",
       false},
      {6202, Scenario::Deny110, 110, "Uso Denegado", true},
      {6203, Scenario::Deny302, 302, "Uso Denegado: Irregularidade fiscal do destinatario", true},
      {6204, Scenario::Paused108, 108, "Servico Paralisado Momentaneamente (curto prazo)", false},
  };
  const auto envios = Envios();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    Orcamento(c.orcamento, 1, 2, 60, {{601, "6001", "2", "25"}, {602, "7894900011517", "3", "9.9"}});
    sefaz_->SetDefaultScenario(c.cenario);
    const Value r = Emite(c.orcamento);
    const std::string chave = r["Chave"].AsString();
    std::string motivo = c.motivo;
    if (auto p = motivo.find('*'); p != std::string::npos) motivo.replace(p, 1, chave);
    EsperaStatus(r, c.codigo, motivo);
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "NroNota", "SerieNota",
                                                       "FilialNota", "Chave", "EndsAt"}));
    Linha n = Nota(c.orcamento);
    EXPECT_EQ(n["PRINTED_NF"], "3");
    EXPECT_EQ(n["NRO_PROTOCOLO_NFE"], "");
    EXPECT_LT(n["CHAVE_NFE"].size(), 44u);
    EXPECT_EQ(Um("select count(*) from TBL_XML where CHAVE_ACESSO = '" + chave + "'"), "0");
    EXPECT_EQ(Um("select STATUS from ORCA where ID_ORCA = " + std::to_string(c.orcamento)), "3");
    const std::string pastaMes = pasta_->Path() + "/integrador/xml/20" + chave.substr(2, 4) + "/";
    EXPECT_FALSE(fs::exists(pastaMes + chave + "-nfe.xml"));
    EXPECT_EQ(fs::exists(pastaMes + chave + "-den.xml"), c.denegada);
  }
  // /metrics counts each send by its outcome.
  EXPECT_EQ(EnviosDesde(envios), SoEnvios(0, 2, 2, 0, 0));

  // The rejected invoice goes again under the same number and key, as the
  // same document (the deferral computed from the items' own values), and
  // is authorised; the deferral figures do not shrink on the way.
  sefaz_->SetDefaultScenario(Scenario::Authorize);
  const std::size_t antes = Enviados().size();
  Linha rejeitada = Nota(6201);
  const Value r = Emite(6201);
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  EXPECT_EQ(std::to_string(*r["NroNota"].AsInt64()), rejeitada["NUM_NF"]);
  EXPECT_EQ(Notas(6201), "1");
  const auto enviados = Enviados();
  ASSERT_EQ(enviados.size(), antes + 1);
  const std::string primeiro = [&] {
    for (const auto& x : enviados)
      if (fiscal::ReadNfe(x).key == r["Chave"].AsString()) return x;
    return std::string();
  }();
  EXPECT_EQ(primeiro, enviados.back());
  Linha n = Nota(6201);
  EXPECT_EQ(n["BICMS_NF"], rejeitada["BICMS_NF"]);
  EXPECT_EQ(n["BICMS_NF"], "33.33");
  EXPECT_EQ(Um("select VALOR_BASEICMS from PRODNF where ID_NOTA = " + n["ID"] + " and SIT = '051'"), "33.33");
  EXPECT_EQ(fiscal::ReadNfe(r["XML"].AsString()).det[0].imposto.icms.vBC->Text(2), "50.00");
  EXPECT_EQ(EnviosDesde(envios), SoEnvios(1, 2, 2, 0, 0));
}

TEST_F(NfeEmissaoTest, LostAnswersHealThroughTheProtocolQuery) {
  // The connection drops after the authority authorised: asked for.
  Orcamento(6301, 1, 3, 61, {{601, "6001", "1", "25"}});
  sefaz_->SetDefaultScenario(Scenario::AuthorizeThenDrop);
  const std::size_t consultas = Consultas();
  Value r = Emite(6301);
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  EXPECT_EQ(Consultas(), consultas + 1);
  EXPECT_EQ(Nota(6301)["NRO_PROTOCOLO_NFE"], r["Protocolo"].AsString());
  EXPECT_EQ(Nota(6301)["CHAVE_NFE"], r["Chave"].AsString());

  // The query is down too: the send fails with the transport's text...
  Orcamento(6302, 1, 3, 61, {{601, "6001", "1", "25"}});
  sefaz_->SetQueryAvailable(false);
  r = Emite(6302);
  EXPECT_EQ(r["CodStatus"].AsInt64(), -1) << json::Write(r);
  const std::string texto = r["DescricaoStatus"].AsString();
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 3) << texto;
  EXPECT_NE(texto.find("\n\r"), std::string::npos);
  EXPECT_EQ(Nota(6302)["PRINTED_NF"], "3");
  // ...and the next send meets the duplicate (204), heals through the query
  // and records the first send's protocol.
  sefaz_->SetQueryAvailable(true);
  sefaz_->SetDefaultScenario(Scenario::Authorize);
  r = Emite(6302);
  EsperaStatus(r, 100, "Autorizado o uso da NF-e");
  Linha n = Nota(6302);
  EXPECT_EQ(n["PRINTED_NF"], "1");
  EXPECT_EQ(n["NRO_PROTOCOLO_NFE"], r["Protocolo"].AsString());
  EXPECT_FALSE(r["Protocolo"].AsString().empty());
  EXPECT_EQ(Um("select count(*) from TBL_XML where CHAVE_ACESSO = '" + r["Chave"].AsString() + "'"), "1");
  DocumentoValido(r["XML"].AsString());

  // Authorised out of time (150) counts as authorised.
  Orcamento(6303, 1, 3, 61, {{601, "6001", "1", "25"}});
  sefaz_->SetDefaultScenario(Scenario::Late150);
  r = Emite(6303);
  EsperaStatus(r, 150, "Autorizado o uso da NF-e, autorizacao fora de prazo");
  EXPECT_EQ(Nota(6303)["STATUS_NFE"], "1");
  EXPECT_FALSE(r["XML"].AsString().empty());
}

TEST_F(NfeEmissaoTest, ATimeOutAnswersTheErrorTextsAndWritesNothing) {
  Orcamento(6304, 1, 3, 61, {{601, "6001", "1", "25"}});
  sefaz_->SetDefaultScenario(Scenario::Delay);
  const auto envios = Envios();
  const Value r = Emite(6304);
  EXPECT_EQ(r["CodStatus"].AsInt64(), -1) << json::Write(r);
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "NroNota", "SerieNota",
                                                     "FilialNota", "Chave", "EndsAt"}));
  const std::string texto = r["DescricaoStatus"].AsString();
  EXPECT_EQ(texto.find("\n\r"), texto.find('\n'));
  EXPECT_NE(texto.find("Tempo de espera esgotado na comunicacao com a SEFAZ: sem resposta em 1500 ms"),
            std::string::npos)
      << texto;
  Linha n = Nota(6304);
  EXPECT_EQ(n["PRINTED_NF"], "3");
  EXPECT_EQ(n["NRO_PROTOCOLO_NFE"], "");
  EXPECT_EQ(EnviosDesde(envios), SoEnvios(0, 0, 0, 1, 0));
}

TEST_F(NfeEmissaoTest, ACertificateThatDoesNotOpenKeepsItsPasswordToItself) {
  // The branch's certificate password is wrong: nothing is signed or sent,
  // and neither the answer nor the log shows the password.
  const std::string senha = "Senha-Da-Filial-8472";
  const auto& pki = testsupport::SharedPki();
  Executa("UPDATE TBLCAPFILIAIS SET CERTIFICADO_PIN = :PIN WHERE CODIGO = 1", {{"PIN", db::Param::Text(senha)}});
  Orcamento(6305, 1, 3, 61, {{601, "6001", "1", "25"}});
  const std::size_t enviados = Enviados().size();
  const auto envios = Envios();
  log::Capture log;
  const Value r = Emite(6305);
  Executa("UPDATE TBLCAPFILIAIS SET CERTIFICADO_PIN = :PIN WHERE CODIGO = 1", {{"PIN", db::Param::Text(pki.password)}});
  EXPECT_EQ(r["CodStatus"].AsInt64(), -1) << json::Write(r);
  EXPECT_NE(r["DescricaoStatus"].AsString().find("senha incorreta"), std::string::npos) << json::Write(r);
  EXPECT_EQ(json::Write(r).find(senha), std::string::npos);
  ASSERT_FALSE(log.Messages().empty());
  for (const std::string& linha : log.Messages()) EXPECT_EQ(linha.find(senha), std::string::npos) << linha;
  EXPECT_EQ(Enviados().size(), enviados);
  EXPECT_EQ(Nota(6305)["PRINTED_NF"], "3");
  EXPECT_EQ(EnviosDesde(envios), SoEnvios(0, 0, 0, 0, 1));
}

TEST_F(NfeEmissaoTest, TwoRequestsForOneBudgetMakeOneInvoice) {
  Orcamento(6401, 1, 3, 61, {{601, "6001", "1", "25"}});
  std::vector<Value> respostas(2);
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i) t.emplace_back([&, i] { respostas[i] = Emite(6401); });
  for (auto& x : t) x.join();
  std::vector<std::int64_t> codigos;
  for (const auto& r : respostas) codigos.push_back(r["CodStatus"].AsInt64().value_or(0));
  std::sort(codigos.begin(), codigos.end());
  EXPECT_EQ(codigos, (std::vector<std::int64_t>{100, 101}));
  EXPECT_EQ(respostas[0]["Chave"].AsString(), respostas[1]["Chave"].AsString());
  EXPECT_EQ(Notas(6401), "1");
  EXPECT_EQ(Um("select count(*) from ORCA_NOTA where ORCA_ID = 6401"), "1");
}

TEST_F(NfeEmissaoTest, ABudgetLockedByAnotherWriterIsLeftAlone) {
  // Another program holds the budget's row (it is invoicing it): the request
  // waits for the lock, gives up after the lock time-out and writes nothing.
  Orcamento(6402, 1, 3, 61, {{601, "6001", "1", "25"}});
  db::Connection outro(Params());
  outro.Start();
  db::Query trava(outro, "select id_orca from orca where id_orca = 6402 and cod_filial = 1 with lock");
  trava.Open();
  ASSERT_TRUE(trava.Next());
  const Value r = Emite(6402);
  EXPECT_EQ(r["CodStatus"].AsInt64(), 2) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString().rfind("Erro post setNfe: Erro :", 0), 0u);
  outro.Rollback();
  EXPECT_EQ(Notas(6402), "0");
  EXPECT_EQ(Um("select STATUS from ORCA where ID_ORCA = 6402"), "2");
}

TEST_F(NfeEmissaoTest, RequestsThatWriteNothing) {
  struct Caso {
    std::string nome, corpo;
    int codigo;
    std::string texto;
    std::vector<std::string> chaves;
  };
  const std::vector<std::string> fechado = {"CodStatus", "DescricaoStatus", "EndsAt"};
  const std::vector<Caso> casos = {
      {"corpo que nao e objeto", "[1]", -1, "Erro Json orçamento não localizado na conexão !", fechado},
      {"chaves faltando", R"({"ID_ORCA": 10})", -2,
       " Campo não localizado :COD_FILIAL Campo não localizado :FILIAL_NOTA", fechado},
      {"numero invalido", R"({"ID_ORCA": "x", "COD_FILIAL": 1, "FILIAL_NOTA": 1})", 2,
       "Erro post setNfe: Erro :'x' is not a valid integer value", {"CodStatus", "DescricaoStatus"}},
      {"orcamento inexistente", R"({"ID_ORCA": 9999, "COD_FILIAL": 1, "FILIAL_NOTA": 1})", -5,
       "Orçamento não localizado", fechado},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Value r = test::Json(Post(c.corpo));
    EsperaStatus(r, c.codigo, c.texto);
    EXPECT_EQ(test::Keys(r), c.chaves);
  }

  // An item whose product has no complete tax rule: the whole budget is
  // refused, nothing stored (not an invoice without that item).
  const std::string estoque = Um("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = 601");
  const std::string notas = Um("select count(*) from NOTAF");
  Orcamento(6501, 1, 3, 61, {{601, "6001", "1", "25"}, {103, "1003", "1", "289.9"}});
  Orcamento(6502, 1, 3, 61, {{103, "1003", "1", "289.9"}});
  for (int id : {6501, 6502}) {
    SCOPED_TRACE(id);
    const Value r = Emite(id);
    EsperaStatus(r, -5, "Orçamento não localizado verificar tributação dos produtos !");
    EXPECT_EQ(test::Keys(r), fechado);
  }

  // A failure while writing an item rolls back the header, the items and
  // the stock already lowered.
  Orcamento(6503, 1, 3, 61, {{601, "6001", "1", "25"}, {601, "6001", "100000", "10000000000"}});
  const Value r = Emite(6503);
  EXPECT_EQ(r["CodStatus"].AsInt64(), -3) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString().rfind("Erro Insert nfe:", 0), 0u);
  EXPECT_NE(r.Find("StartsAt"), nullptr);
  EXPECT_NE(r.Find("EndsAt"), nullptr);

  EXPECT_EQ(Um("select count(*) from NOTAF"), notas);
  EXPECT_EQ(Um("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = 601"), estoque);
  EXPECT_EQ(Um("select count(*) from ORCA_NOTA where ORCA_ID in (6501, 6502, 6503)"), "0");
  EXPECT_EQ(Um("select list(STATUS) from ORCA where ID_ORCA in (6501, 6502, 6503)"), "2,2,2");
}

TEST_F(NfeEmissaoTest, ACustomerWhoseDataDoesNotLoadAnswersTheLoggedText) {
  // Customer 6 has no CEP.
  Orcamento(6504, 1, 6, 61, {{601, "6001", "1", "25"}});
  log::Capture log;
  const Value r = Emite(6504);
  const std::string texto = "Erro no processo carregar no componente dados do cliente:'' is not a valid integer value";
  EsperaStatus(r, -1, texto);
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_TRUE(log.Contains(texto));
  EXPECT_EQ(Nota(6504)["PRINTED_NF"], "3");
}

TEST_F(NfeEmissaoTest, AnInvoiceWhoseItemsDoNotLoadAnswersNotFound) {
  // Branch 2 stocks no screwdriver: the invoice is written, but its item has
  // no product row in the issuing branch and the assembly finds nothing.
  Orcamento(6701, 1, 3, 61, {{601, "6001", "1", "25"}});
  const Value r = Emite(6701, 1, 2);
  EsperaStatus(r, -1, "Erro no envio da NFE: REGISTRO N\xEF\xBF\xBDO LOCALIZADO ");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(Nota(6701)["NUM_FILIAL"], "2");
}

}  // namespace
}  // namespace tessaro
