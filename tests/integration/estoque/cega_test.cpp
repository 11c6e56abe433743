// The blind conference over real listeners, a real Firebird database and the
// local tax authority: a conference generated from a supplier's invoice held
// by the ERP or fetched by key when missing (with every refusal of the
// checks), its lines matched to the store's products, counted, classified
// and closed once, deleted, and the concurrency and injection cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/signer.h"
#include "integration/estoque/estoque_fixture.h"
#include "routes/sefaz/distribuicao.h"
#include "routes/sefaz/pasta_programa.h"
#include "support/fake_sefaz.h"
#include "support/pki.h"
#include "unit/fiscal/fixtures.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::FakeSefaz;
using json::Value;
using namespace test;

// Every test reads the client CNPJ, PFX, password and CA from this one shared PKI, so each invoice
// built here is addressed to the same company that SetUpTestSuite configures as branch 1.
const testsupport::TestPki& Pki() { return testsupport::SharedPki(); }

// Branch 1 is the test certificate's company; the seeded supplier 1
// (Fixapar) is kFornecedor.
const std::string kFornecedor = "11444777000161";
// No supplier row is seeded for this CNPJ, so UnknownSupplierIsCreatedFromTheIssuer expects
// generation to add one to SRQFOR under its masked form '45.997.418/0001-53'.
const std::string kNovoFornecedor = "45997418000153";
// SetUpTestSuite copies the client PFX to this name in the temp root and stores the name in branch
// 1's CERTIFICADO_NRO_NFCE. The root is one level above the folder given as the program folder.
const std::string kCertificado = "certificado-a1.pfx";

std::string F(const std::string& texto) {
  std::string out;
  for (char c : texto) out += c == '~' ? kFFFD : std::string(1, c);
  return out;
}

// One invoice line as Nota takes it. cProd is the supplier's code, cEAN is a barcode or "SEM
// GTIN", uCom is the unit and qCom is the quantity as decimal text. Every caller passes string
// literals, so the pointers stay valid while Nota reads them.
struct ItemNota {
  const char* cProd;
  const char* cEAN;
  std::string xProd;
  const char* uCom;
  const char* qCom;
};

// The access key and the full signed nfeProc XML, in the form Guarda stores and the fake authority
// serves.
struct Documento {
  std::string chave, xml;
};

// A supplier's authorised NF-e to branch 1, as the authority hands it out.
Documento Nota(const std::string& emitente, long long nNF, const std::vector<ItemNota>& itens,
               const std::string& nome = "FIXADORES PARANA INDUSTRIA LTDA") {
  // Starts from the sample document of the given issuer, so the issuer and tax fields come from
  // that sample. Only the number, the issuer name, the addressee and the items are replaced.
  fiscal::NfeDocument d = fiscal::testing::SampleDocument(emitente);
  d.ide.nNF = nNF;
  d.emit.xNome = nome;
  d.dest->CNPJ = Pki().clientCnpj;
  // The first sample item's tax block is copied before det is cleared, because every new item
  // reuses it.
  const fiscal::Imposto imposto = d.det[0].imposto;
  d.det.clear();
  for (const ItemNota& i : itens) {
    // The quantity text is passed twice, and the NCM and CFOP are the same for every line. Only
    // the code, description, unit and quantity vary between lines.
    fiscal::Det x = fiscal::testing::Item(i.cProd, i.xProd.c_str(), "73181500", "5102", i.uCom, i.qCom, "1", i.qCom);
    // The commercial and the taxable barcode both take the line's cEAN, so "SEM GTIN" lines carry
    // no barcode in either field.
    x.prod.cEAN = x.prod.cEANTrib = i.cEAN;
    x.imposto = imposto;
    d.det.push_back(x);
  }
  // The key is assigned only after nNF and the issuer are set. The NF-e access key embeds both, so
  // each invoice number used in this file yields its own key.
  fiscal::AssignKey(d);
  // Static, so the PFX is opened once for every invoice built in the run.
  static const auto cert = fiscal::Certificate::FromPfxFile(Pki().clientPfxModern, Pki().password);
  // Signs infNFe and wraps the result with an authorisation protocol of status 100, giving the
  // nfeProc shape that both TBL_XML rows and the fake's distribution replies hold.
  return {d.key, fiscal::WriteNfeProc(fiscal::SignXml(fiscal::WriteNfe(d), "infNFe", cert),
                                      fiscal::Protocol{2, "X", d.key, "2026-03-15T10:21:00-03:00", "135260000000009",
                                                       "", 100, "Autorizado o uso da NF-e"})};
}

// The invoice the generation tests check line by line: the supplier's own
// code of the screws (a box is 100 units), the same with the screws'
// barcode, the tape whose box of 12 is one unit, an item the store does not
// know and the cement's barcode.
const std::string kDescricaoLonga = "FITA VEDA-ROSCA 18MM X 10M CAIXA COM DOZE UNIDADES EMBALADAS EM PLASTICO";
// The five lines land as NITEM 1 to 5 in this order, and the first test's esperado table relies on
// that order.
Documento NotaCompleta(long long nNF) {
  return Nota(kFornecedor, nNF,
              {{"FX-SXT-14-2", "SEM GTIN", "PARAFUSO SEXTAVADO 1/4 X 2", "CX", "3"},
               {"FX-SXT-14-2", "7891234560011", "PARAFUSO SEXTAVADO 1/4 X 2 COD BARRAS", "CX", "2"},
               {"FX-FITA-12", "SEM GTIN", kDescricaoLonga, "CX", "5"},
               {"Z-1", "SEM GTIN", "BRINDE", "UNIDAD", "5"},
               {"CIM-50", "7896543210017", "CIMENTO CP II 50KG", "SC", "10"}});
}

// One server, one fake authority and one temp folder serve the whole suite, and the database is
// not reset between tests. Each test therefore uses its own invoice numbers (5001, 5101, …) to get
// fresh keys, and it finds its conference by key or compares counts before and after.
class CegaTest : public EstoqueTest {
 protected:
  // The fake must exist before StartServer, because the settings lambda reads its BaseUrl. The
  // branch and mapping rows are written after the server starts, through a separate connection
  // that is committed at the end.
  static void SetUpTestSuite() {
    fake_ = std::make_unique<FakeSefaz>(Pki());
    raiz_ = std::make_unique<TempDir>("tessaro-cega");
    // The bin folder is created before it is named as the program folder.
    fs::create_directories(raiz_->File("bin"));
    fs::copy_file(Pki().clientPfxModern, raiz_->File(kCertificado));
    // Points the server's authority URL at the fake, makes it trust the test CA, and sets the
    // connect and response timeouts in milliseconds.
    StartServer({}, {}, [](Settings& s) {
      s.urlSefaz = fake_->BaseUrl();
      s.caSefaz = Pki().caCertFile;
      s.tempoConexaoSefazMs = 5000;
      s.tempoRespostaSefazMs = 10000;
    });
    routes::DefinePastaDoPrograma(raiz_->File("bin"));
    // The waiting hook gets a function that returns at once, so a fetch by key does not pause for
    // the requested duration during the tests.
    routes::DefineEsperaManifestacao([](std::chrono::milliseconds) {});
    db::Connection c(Params());
    // Gives branch 1 the state, environment '2', monitor folder, certificate file name and PIN;
    // the bound parameters carry the folder path, the certificate name and the password.
    db::Query q(c,
                "UPDATE TBLCAPFILIAIS SET UF = 'SP', NFE_MONITOR_AMBIENTE = '2', NFE_MONITOR_PASTA = :PASTA, "
                "CERTIFICADO_NRO_NFCE = :CERT, CERTIFICADO_PIN_NFCE = :PIN WHERE CODIGO = 1");
    q.Set("PASTA", db::Param::Text(raiz_->File("monitor")));
    q.Set("CERT", db::Param::Text(kCertificado));
    q.Set("PIN", db::Param::Text(Pki().password));
    q.Execute();
    // The tape: the supplier's box of 12 is one unit of the store's product 4.
    c.ExecuteImmediate(
        "INSERT INTO TBLFORNECPRO (ID_TBLFORNECPRO, COD_FILIAL, COD_FOR, FOR_FILIAL, COD_FABRICANTE, FK_ID_PRO, "
        "FK_COD_FILIAL) VALUES (2, 1, 1, 1, 'FX-FITA-12', 4, 1)");
    c.ExecuteImmediate(
        "INSERT INTO TBLFORNECPRO_UNID (FK_ID_TBLFORNECPRO, FK_COD_FILIAL, UNIDADE_XML, QTD_XML, QTD_NOTA) "
        "VALUES (2, 1, 'CX', 12, 1)");
    // Committed so the server's own connections see the branch update and both mapping rows.
    c.Commit();
  }
  // Undoes the two route hooks, then stops the server before deleting the folder and the fake that
  // it could still be using.
  static void TearDownTestSuite() {
    routes::DefineEsperaManifestacao(nullptr);
    routes::DefinePastaDoPrograma("");
    StopServer();
    raiz_.reset();
    fake_.reset();
  }

  // The ERP holds the document (tipo 0) or only its summary (tipo 1).
  static void Guarda(const Documento& d, const std::string& cnpj = Pki().clientCnpj, int tipo = 0) {
    db::Connection c(Params());
    // A row is inserted directly, so the key is already present when generation looks it up. For
    // tipo 1 the stored XML is only the "<resNFe/>" tag, standing for a summary-only row.
    db::Query q(c, "INSERT INTO TBL_XML (CHAVE_ACESSO, XML, CNPJ, TIPO) VALUES (:C, :X, :CNPJ, :T)");
    q.Set("C", db::Param::Text(d.chave));
    q.Set("X", db::Param::Text(tipo == 1 ? "<resNFe/>" : d.xml));
    q.Set("CNPJ", db::Param::Text(cnpj));
    q.Set("T", db::Param::Int(tipo));
    q.Execute();
    // Committed at once, because the server reads TBL_XML through its own connections.
    c.Commit();
  }

  // Each pair is a branch code and an access key. The body is
  // {"NOTAS":[{"COD_FILIAL":…,"CHAVE_ACESSO":…},…]}. The path can be switched to the
  // outgoing-invoice route.
  static Value Gera(const std::vector<std::pair<int, std::string>>& notas, const char* path = "/gera_conferencia_cega") {
    Value a = Value::Array();
    for (const auto& [filial, chave] : notas) a.Push(Objeto({{"COD_FILIAL", N(filial)}, {"CHAVE_ACESSO", S(chave)}}));
    return Json(Post(path, json::Write(Objeto({{"NOTAS", a}}))));
  }
  static void EsperaGerada(const Value& r) {
    // Success is code 1 with the full envelope.
    EsperaStatus(r, 1, F("Notas confer~ncias geradas com sucesso"), Envelope::Full);
  }

  // The live conference of a key (0 when none).
  static std::int64_t Conferencia(const std::string& chave) {
    const std::string v = Valor(
        "select max(n.FK_CONFERENCIA) from TBL_CONFERENCIA_NOTAS n join TBL_CONFERENCIA_CEGA c on "
        "c.ID_CONFERENCIA = n.FK_CONFERENCIA where c.STATUS_ATIVO = 0 and n.CHAVE_ACESSO = '" + chave + "'");
    // kNulo is what Valor returns when max() finds no row.
    return v == kNulo ? 0 : std::stoll(v);
  }
  // Ordered by NITEM, so index i is invoice item i + 1.
  static std::vector<Linha> LinhasDe(std::int64_t conferencia) {
    return Linhas("select * from TBL_CONFERENCIA_CEGA_PROD where FK_ID_CONFERENCIA = " +
                  std::to_string(conferencia) + " order by NITEM");
  }
  // How many times the authority's distribution service was asked.
  static int Distribuicoes() {
    int n = 0;
    // The fake's log covers the whole suite, so callers take a count before and after each request
    // and compare the two.
    for (const auto& r : fake_->received()) n += r.service == "NFeDistribuicaoDFe";
    return n;
  }
  // Everything a generation writes.
  static std::string Estado() {
    // Four table counts joined by '/', such as "3/4/12/2". If the string is the same before and
    // after a refused generation, no conference, invoice link, line or supplier row was added.
    return Valor("select (select count(*) from TBL_CONFERENCIA_CEGA) || '/' || (select count(*) from "
                 "TBL_CONFERENCIA_NOTAS) || '/' || (select count(*) from TBL_CONFERENCIA_CEGA_PROD) || '/' || "
                 "(select count(*) from SRQFOR) from RDB$DATABASE");
  }

  // One read by the collector: the conference line id, the code that was read, and the quantity.
  struct Leitura {
    std::string linha, codigo, qtd;
  };
  // Builds a count body with one ITENS_COLETA entry per read, each carrying branch 1, an empty key
  // and the conference id, plus one ITENS_NOTAS entry per line with its total QTD_LEIT. Totals are
  // free text, so callers can send "0,41" with a decimal comma.
  static Value Contagem(std::int64_t conferencia, const std::vector<Leitura>& lidos,
                        const std::vector<std::pair<std::string, std::string>>& totais) {
    Value coleta = Value::Array();
    for (const Leitura& l : lidos)
      coleta.Push(Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S("")}, {"FKID", S(l.codigo)},
                          {"QTD", S(l.qtd)}, {"FK_ID_CONFERENCIA", N(conferencia)},
                          {"ID_PRO_CONF_CEGA_PROD", S(l.linha)}}));
    Value notas = Value::Array();
    for (const auto& [linha, qtd] : totais)
      notas.Push(Objeto({{"ID_PRO_CONF_CEGA_PROD", S(linha)}, {"QTD_LEIT", S(qtd)}}));
    return Objeto({{"FK_ID_CONFERENCIA", N(conferencia)}, {"DESCRICAO", S("Recebimento doca 2")},
                   {"COD_FILIAL", N(1)}, {"ITENS_COLETA", coleta}, {"ITENS_NOTAS", notas}});
  }

  // Inline statics, so the static SetUpTestSuite can create them and every test can reach them.
  static inline std::unique_ptr<FakeSefaz> fake_;
  static inline std::unique_ptr<TempDir> raiz_;
};

// An invoice the ERP holds: one conference with the invoice's row and one
// line per item, matched to the store's products; listed while open;
// counted, classified and closed once.
TEST_F(CegaTest, ConferenceFromAnInvoiceOfTheErpIsGeneratedCountedAndClosed) {
  // Invoice number 5001 is used by no other test, so its key is new to the database.
  const Documento d = NotaCompleta(5001);
  Guarda(d);
  EsperaGerada(Gera({{1, d.chave}}));

  // A positive id means one live conference now holds the key.
  const std::int64_t id = Conferencia(d.chave);
  ASSERT_GT(id, 0);
  const auto cab = Linhas("select * from TBL_CONFERENCIA_CEGA where ID_CONFERENCIA = " + std::to_string(id));
  ASSERT_EQ(cab.size(), 1u);
  EXPECT_EQ(cab[0].at("COD_FILIAL"), "1");
  EXPECT_EQ(cab[0].at("STATUS_CONFERENCIA"), "0");
  EXPECT_EQ(cab[0].at("STATUS_ATIVO"), "0");
  const auto notas = Linhas("select * from TBL_CONFERENCIA_NOTAS where FK_CONFERENCIA = " + std::to_string(id));
  ASSERT_EQ(notas.size(), 1u);
  EXPECT_EQ(notas[0].at("CHAVE_ACESSO"), d.chave);
  EXPECT_EQ(notas[0].at("FK_FOR"), "1");  // the seeded supplier, found by its masked CNPJ
  EXPECT_EQ(notas[0].at("FK_FORFILIAL"), "1");
  EXPECT_EQ(notas[0].at("NUMERO_NOTA"), "5001");
  EXPECT_EQ(notas[0].at("SERIE"), "1");
  EXPECT_EQ(notas[0].at("STATUS"), "0");

  const auto linhas = LinhasDe(id);
  // One conference line for each of the five invoice items.
  ASSERT_EQ(linhas.size(), 5u);
  struct Esperado {
    const char *codPro, *qtdXml, *qtdEst, *forRef, *xmlUnid, *proUnid, *codColetado, *associado, *descAssociado;
  };
  const Esperado esperado[] = {
      {"SEM GTIN", "3", "300", "FX-SXT-14-2", "CX", "", "1001", "1", ""},
      {"7891234560011", "2", "200", "FX-SXT-14-2", "CX", "UN", "1001", "1",
       "PARAFUSO SEXTAVADO ZINCADO 1/4\" X 2\""},
      {"SEM GTIN", "5", "0.42", "FX-FITA-12", "CX", "", "1004", "1", ""},
      {"SEM GTIN", "5", "5", "", "UNIDA", "", "", "0", ""},
      {"7896543210017", "10", "10", "", "SC", "SC", "7896543210017", "0",
       "CIMENTO PORTLAND CP II-E 32 50KG"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const Linha& l = linhas[i];
    const Esperado& e = esperado[i];
    EXPECT_EQ(l.at("NITEM"), std::to_string(i + 1));
    EXPECT_EQ(l.at("COD_PRO"), e.codPro);
    EXPECT_EQ(l.at("EST_FILIAL"), "1");
    EXPECT_EQ(l.at("QTD_XML"), e.qtdXml);
    EXPECT_EQ(l.at("QTD_EST"), e.qtdEst);
    EXPECT_EQ(l.at("QTD_LEIT"), "0");
    EXPECT_EQ(l.at("FOR_REF"), e.forRef);
    EXPECT_EQ(l.at("XML_UNID"), e.xmlUnid);
    EXPECT_EQ(l.at("PRO_UNID"), e.proUnid);
    EXPECT_EQ(l.at("COD_COLETADO"), e.codColetado);
    EXPECT_EQ(l.at("ASSOCIADO"), e.associado);
    EXPECT_EQ(l.at("DESC_ASSOCIADO"), e.descAssociado);
    EXPECT_EQ(l.at("STATUS_PROD"), "0");
    EXPECT_EQ(l.at("FK_CONFNOTAS"), notas[0].at("ID_CONFNOTAS"));
  }
  // The description is stored as its first 60 characters.
  EXPECT_EQ(linhas[2].at("DESC_XML"), kDescricaoLonga.substr(0, 60));

  // Listed while open, once per invoice, with its invoices and lines.
  const Value lista = Get("/conferencia_cega");
  // The key order is checked as well: the envelope's StartsAt and EndsAt surround the list and its
  // Count.
  ASSERT_EQ(Keys(lista), (std::vector<std::string>{"StartsAt", "CONFERENCIAS", "Count", "EndsAt"}));
  const Value* conf = nullptr;
  // Other tests may leave open conferences in the list, so this one is found by its id.
  for (const Value& c : lista["CONFERENCIAS"].Items())
    if (c["ID_CONFERENCIA"].AsInt64() == id) conf = &c;
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(Keys(*conf), (std::vector<std::string>{"ID_CONFERENCIA", "COD_FILIAL", "DATA", "HORA",
                                                    "STATUS_CONFERENCIA", "STATUS_ATIVO", "NOTAS", "Count"}));
  EXPECT_EQ((*conf)["STATUS_CONFERENCIA"].AsString(), "0");
  const Value& nota = (*conf)["NOTAS"][0];
  EXPECT_EQ(Keys(nota), (std::vector<std::string>{"ID_CONFNOTAS", "COD_FILIAL", "FK_CONFERENCIA", "FK_CODFILIAL",
                                                   "CHAVE_ACESSO", "NOME_FOR", "FK_FOR", "FK_FORFILIAL",
                                                   "NUMERO_NOTA", "SERIE", "STATUS", "ITENS", "Count"}));
  EXPECT_EQ(nota["NOME_FOR"].AsString(), "Fixapar");
  // An invoice's Count equals its number of lines.
  EXPECT_EQ(nota["Count"].AsInt64(), 5);
  const Value& fita = nota["ITENS"][2];
  EXPECT_EQ(fita["QTD_EST"].AsString(), "0.42");
  EXPECT_EQ(fita["QTD_XML"].AsString(), "5");
  EXPECT_EQ(fita["ASSOCIADO"].AsInt64(), 1);
  EXPECT_EQ(fita["NITEM"].AsInt64(), 3);

  // The count: the screws read under the store's code (1), the barcode
  // screws under the invoice's code (2), the tape one hundredth short (4),
  // the gift never read (4), the cement under its barcode, which is the
  // store's code of that line (1).
  std::vector<std::string> ids;
  for (const Linha& l : linhas) ids.push_back(l.at("ID_PRO_CONF_CEGA_PROD"));
  const Value contagem = Contagem(id,
                                  {{ids[0], "1001", "300"}, {ids[1], "7891234560011", "200"}, {ids[2], "1004", "0.41"},
                                   {ids[4], "7896543210017", "10"}},
                                  {{ids[0], "300"}, {ids[1], "200"}, {ids[2], "0,41"}, {ids[3], "0"}, {ids[4], "10"}});
  const Value r = PostJson("/coleta_cega", contagem);
  ASSERT_EQ(Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "ID", "EndsAt"}));
  EsperaStatus(r, 1, "Insert do coleta", Envelope::Full);
  const auto contadas = LinhasDe(id);
  const char* situacoes[] = {"1", "2", "4", "4", "1"};
  // The total "0,41" sent with a comma is stored as 0.41.
  const char* lidas[] = {"300", "200", "0.41", "0", "10"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_EQ(contadas[i].at("STATUS_PROD"), situacoes[i]);
    EXPECT_EQ(contadas[i].at("QTD_LEIT"), lidas[i]);
  }
  // The reply's ID names the new TBL_COLETA header row.
  const std::string coleta = std::to_string(*r["ID"].AsInt64());
  const auto cabColeta = Linhas("select * from TBL_COLETA where ID = " + coleta);
  ASSERT_EQ(cabColeta.size(), 1u);
  EXPECT_EQ(cabColeta[0].at("TIPO_COLETA"), "1");
  EXPECT_EQ(cabColeta[0].at("FK_ID_CONFERENCIA"), std::to_string(id));
  EXPECT_EQ(Numero("select count(*) from TBL_COLETA_DET where ID_COLETA = " + coleta), 4);
  // Status 1 marks the conference as counted, which is why it leaves the open list below.
  EXPECT_EQ(Valor("select STATUS_CONFERENCIA from TBL_CONFERENCIA_CEGA where ID_CONFERENCIA = " +
                  std::to_string(id)),
            "1");

  // Counted: not listed any more, not counted again, not deleted.
  for (const Value& c : Get("/conferencia_cega")["CONFERENCIAS"].Items())
    EXPECT_NE(c["ID_CONFERENCIA"].AsInt64(), id);
  // A second count of the same conference is refused with -4.
  EsperaStatus(PostJson("/coleta_cega", contagem), -4, F("Confer~ncia j~ realizada !"), Envelope::EndsOnly);
  EsperaStatus(PostJson("/coleta_cega_exclui", Objeto({{"FK_ID_CONFERENCIA", N(id)}})), 1,
               F("Confer~ncia excluida com sucesso !"), Envelope::EndsOnly);
  EXPECT_EQ(Valor("select STATUS_ATIVO from TBL_CONFERENCIA_CEGA where ID_CONFERENCIA = " + std::to_string(id)), "0");
  // Its key stays linked.
  EsperaStatus(Gera({{1, d.chave}}), -7, F(" Chave de acesso j~ vinculada a confer~ncia :") + d.chave,
               Envelope::EndsOnly);
}

// A supplier the ERP does not know is created from the invoice's issuer.
TEST_F(CegaTest, UnknownSupplierIsCreatedFromTheIssuer) {
  // 55 characters, and NOME_FOR keeps only the first 50.
  const std::string nome = "DISTRIBUIDORA DE MATERIAIS DE CONSTRUCAO HORIZONTE LTDA";  // 55 characters
  const Documento d = Nota(kNovoFornecedor, 5101, {{"N-1", "SEM GTIN", "AREIA MEDIA", "M3", "2"}}, nome);
  Guarda(d);
  EsperaGerada(Gera({{1, d.chave}}));
  // The new supplier is looked up by its masked CNPJ.
  const auto f = Linhas("select * from SRQFOR where CGC_FOR = '45.997.418/0001-53'");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].at("EMPRESA"), "1");
  EXPECT_EQ(f[0].at("NOME_FOR"), nome.substr(0, 50));
  // The fields from here down are the sample document's issuer data copied into the new supplier.
  EXPECT_EQ(f[0].at("FANTAS_FOR"), "LOJA & CIA <TESTE>");
  EXPECT_EQ(f[0].at("INSCRI_FOR"), "123456789012");
  EXPECT_EQ(f[0].at("ENDERE_FOR"), "RUA DAS FLORES");
  EXPECT_EQ(f[0].at("NRO_ENDERECO_FOR"), "100");
  EXPECT_EQ(f[0].at("COMPLEMENTO_ENDER_FOR"), "SALA 2");
  EXPECT_EQ(f[0].at("BAIRRO_FOR"), "CENTRO");
  EXPECT_EQ(f[0].at("CIDADE_FOR"), "SAO PAULO");
  EXPECT_EQ(f[0].at("UF_FOR"), "SP");
  EXPECT_EQ(f[0].at("CEP_FOR"), "1001000");  // a number: the leading zero is gone
  EXPECT_EQ(f[0].at("FONE1_FOR"), "1133334444");
  EXPECT_EQ(f[0].at("IBGE"), "3550308");
  EXPECT_EQ(f[0].at("CRT"), "3");
  EXPECT_EQ(f[0].at("STATUS_ATIVO"), "0");
  EXPECT_EQ(f[0].at("COMENTARIO"), "Adicionado automaticamente na importação da NFE");
  const auto notas = Linhas("select * from TBL_CONFERENCIA_NOTAS where CHAVE_ACESSO = '" + d.chave + "'");
  ASSERT_EQ(notas.size(), 1u);
  // The invoice row points at the newly created supplier code.
  EXPECT_EQ(notas[0].at("FK_FOR"), f[0].at("COD_FOR"));
  EXPECT_GT(std::stoll(f[0].at("COD_FOR")), 1);  // a new code of the supplier numbering
}

// A document the ERP lacks is asked for once per request from the tax
// authority, and a summary waits for the full document.
TEST_F(CegaTest, MissingDocumentIsFetchedOnceFromTheTaxAuthority) {
  // Fetched: the conference is generated from what the authority sent.
  const Documento buscado = NotaCompleta(5201);
  // The fake answers this key with status 138 and one document under the procNFe schema.
  fake_->SetDistribution(buscado.chave, {{138, "procNFe_v4.00.xsd", buscado.xml}});
  int antes = Distribuicoes();
  EsperaGerada(Gera({{1, buscado.chave}}));
  // Exactly one distribution request was made for the missing key.
  EXPECT_EQ(Distribuicoes() - antes, 1);
  // The fetched XML is stored in TBL_XML, one row for the key.
  EXPECT_EQ(Numero("select count(*) from TBL_XML where CHAVE_ACESSO = '" + buscado.chave + "'"), 1);
  const std::int64_t id = Conferencia(buscado.chave);
  ASSERT_GT(id, 0);
  EXPECT_EQ(LinhasDe(id).size(), 5u);

  // The snapshot is taken after the successful generation, so the refusals below are compared
  // against it.
  const std::string estado = Estado();
  // The authority has nothing either: refused after one request.
  const Documento nenhum = NotaCompleta(5202);
  // Status 137 with no document means the authority has nothing for the key.
  fake_->SetDistribution(nenhum.chave, {{137, "", ""}});
  antes = Distribuicoes();
  EsperaStatus(Gera({{1, nenhum.chave}}), -3, F("Chave de acesso n~o localizada no banco de dados :") + nenhum.chave,
               Envelope::EndsOnly);
  EXPECT_EQ(Distribuicoes() - antes, 1);

  // Once a key of the request was fetched, a second missing key is
  // refused without asking again; what was fetched stays stored.
  const Documento outro = NotaCompleta(5203);
  fake_->SetDistribution(outro.chave, {{138, "procNFe_v4.00.xsd", outro.xml}});
  antes = Distribuicoes();
  // outro is fetched first, costing the one request counted below. Then nenhum is refused without
  // a second request.
  EsperaStatus(Gera({{1, outro.chave}, {1, nenhum.chave}}), -3,
               F("Chave de acesso n~o localizada no banco de dados :") + nenhum.chave, Envelope::EndsOnly);
  EXPECT_EQ(Distribuicoes() - antes, 1);
  EXPECT_EQ(Numero("select count(*) from TBL_XML where CHAVE_ACESSO = '" + outro.chave + "'"), 1);
  EXPECT_EQ(Conferencia(outro.chave), 0);

  // Only the summary is held, and the authority still has only the summary.
  const Documento resumo = NotaCompleta(5205);
  // Tipo 1 means only the summary is held for this key.
  Guarda(resumo, Pki().clientCnpj, 1);
  fake_->SetDistribution(resumo.chave,
                         {{138, "resNFe_v1.01.xsd",
                           "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" +
                               resumo.chave + "</chNFe><CNPJ>" + kFornecedor +
                               "</CNPJ><xNome>FIXAPAR</xNome><IE>1</IE><dhEmi>2026-03-15T10:20:30-03:00</dhEmi>"
                               "<tpNF>1</tpNF><vNF>10.00</vNF><cSitNFe>1</cSitNFe></resNFe>"}});
  antes = Distribuicoes();
  EsperaStatus(Gera({{1, resumo.chave}}), -9,
               F("Somente resumo do xml no banco de dados :") + resumo.chave +
                   "\n\r Aguardar um momento para processamento do xml completo",
               Envelope::EndsOnly);
  // At least one request is expected; more may be made while waiting for the full document.
  EXPECT_GE(Distribuicoes() - antes, 1);
  EXPECT_EQ(Estado(), estado) << "a refused generation left rows behind";
}

TEST_F(CegaTest, KeysThatFailTheChecksAreRefused) {
  const std::string estado = Estado();
  // The branch's CNPJ written with other punctuation is the same CNPJ.
  const Documento pontuado = NotaCompleta(5301);
  // The CNPJ is stored masked, and it still matches branch 1's unmasked CNPJ.
  Guarda(pontuado, "11.222.333/0001-81");
  // Branch 2 has another CNPJ.
  const Documento outraFilial = NotaCompleta(5302);
  // Requested under branch 2, whose CNPJ 11222333000262 differs from the addressee 11222333000181,
  // so it is refused with -6.
  Guarda(outraFilial);
  // No CNPJ stored: the customer of the issued invoice with that key decides.
  const Documento doCliente = NotaCompleta(5303);
  // With an empty CNPJ the NOTAF row below decides: its customer 9301 carries branch 1's masked
  // CNPJ.
  Guarda(doCliente, "");
  const Documento semCliente = NotaCompleta(5304);
  // No NOTAF row holds this key, so the request is refused with -8.
  Guarda(semCliente, "");
  Executa({"INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, CGC_CLI) VALUES (9301, 1, 'FILIAL 1', "
           "'11.222.333/0001-81')",
           "INSERT INTO NOTAF (ID, NUM_FILIAL, CHAVE_NFE, CODCLI_NF, CLIENTE_FILIAL) VALUES (9301, 1, '" +
               doCliente.chave + "', 9301, 1)"});

  EsperaStatus(Gera({{2, outraFilial.chave}}), -6,
               " Cnpj divergente entre NFe:11222333000181  Filial: 11222333000262chave de acesso:" +
                   outraFilial.chave + " cnpj de destino da nota :11222333000181",
               Envelope::EndsOnly);
  EsperaStatus(Gera({{1, semCliente.chave}}), -8,
               "Cliente da chave de acesso n" + kFFFD + "o localizada no banco de dados :" + semCliente.chave,
               Envelope::EndsOnly);
  // A refusal in the middle keeps nothing of the invoices before it.
  EsperaStatus(Gera({{1, pontuado.chave}, {2, outraFilial.chave}}), -6,
               " Cnpj divergente entre NFe:11222333000181  Filial: 11222333000262chave de acesso:" +
                   outraFilial.chave + " cnpj de destino da nota :11222333000181",
               Envelope::EndsOnly);
  // The same invoice twice in one request.
  EsperaStatus(Gera({{1, pontuado.chave}, {1, pontuado.chave}}), -7,
               F(" Chave de acesso j~ vinculada a confer~ncia :") + pontuado.chave, Envelope::EndsOnly);
  struct Caso {
    const char* nome;
    std::string body;
    int codigo;
    std::string texto;
    Envelope env;
  };
  // Missing fields are listed one by one in a single text. A list holding only non-objects is
  // refused with -1.
  const std::vector<Caso> casos = {
      {"key missing", R"({"NOTAS":[{"COD_FILIAL":1}]})", -2, F(" Campo n~o localizado :CHAVE_ACESSO"),
       Envelope::EndsOnly},
      {"both missing", R"({"NOTAS":[{}]})", -2,
       F(" Campo n~o localizado :COD_FILIAL Campo n~o localizado :CHAVE_ACESSO"), Envelope::EndsOnly},
      {"only elements that are not objects", R"({"NOTAS":[1,"x"]})", -1, F("Erro Json nota confer~ncia !"),
       Envelope::EndsOnly},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EsperaStatus(Json(Post("/gera_conferencia_cega", c.body)), c.codigo, c.texto, c.env);
  }
  // A branch given as the text "um" fails with an error prefix and the full envelope.
  EsperaStatusPrefixo(Json(Post("/gera_conferencia_cega", R"({"NOTAS":[{"COD_FILIAL":"um","CHAVE_ACESSO":"1"}]})")),
                      -3, "Erro delete conferidos validade:", Envelope::Full);
  // A stored document the hardened reader refuses (it names an outside
  // entity) generates nothing.
  Documento hostil = NotaCompleta(5305);
  // The stored XML declares an external entity, which the reader refuses, so the request fails.
  hostil.xml = "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
               "<nfeProc>&e;</nfeProc>";
  Guarda(hostil);
  // After a good invoice: its conference header and lines are undone too,
  // also once the session makes its next request.
  const HttpResult recusada = Post(
      "/gera_conferencia_cega",
      json::Write(Objeto({{"NOTAS", Lista({Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S(pontuado.chave)}}),
                                          Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S(hostil.chave)}})})}})));
  EsperaStatusPrefixo(Json(recusada), -7, "Erro post gera Conferencia chave acesso :" + hostil.chave + " Erro :",
                      Envelope::EndsOnly);
  // The next request in the same session runs before the snapshot is compared, so the undo must
  // hold beyond the refused request itself.
  ProximaDaSessao(recusada);
  // A body with no NOTAS gives -2 with no envelope fields.
  const std::string semNotas = R"({"X":1})";
  EsperaStatus(Json(Post("/gera_conferencia_cega", semNotas)), -2,
               F("Erro post gera confer~ncia notas: Erro :Campo n~o localizado :NOTAS Json Solicita~~o:") + semNotas,
               Envelope::None);
  EXPECT_EQ(Estado(), estado) << "a refused generation left rows behind";

  // Elements that are not objects are skipped; the rest are generated.
  EsperaGerada(Json(Post("/gera_conferencia_cega",
                         R"({"NOTAS":["x",{"COD_FILIAL":1,"CHAVE_ACESSO":")" + pontuado.chave + R"("},)" +
                             R"({"COD_FILIAL":1,"CHAVE_ACESSO":")" + doCliente.chave + R"("}]})")));
  const std::int64_t id = Conferencia(pontuado.chave);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Conferencia(doCliente.chave), id);  // one conference for every invoice of the request
  EXPECT_EQ(Numero("select count(*) from TBL_CONFERENCIA_NOTAS where FK_CONFERENCIA = " + std::to_string(id)), 2);

  // Linked while the conference lives; free again once it is deleted.
  EsperaStatus(Gera({{1, pontuado.chave}}), -7, F(" Chave de acesso j~ vinculada a confer~ncia :") + pontuado.chave,
               Envelope::EndsOnly);
  // The id is sent as a string here and is still accepted.
  EsperaStatus(PostJson("/coleta_cega_exclui", Objeto({{"FK_ID_CONFERENCIA", S(std::to_string(id))}})), 1,
               F("Confer~ncia excluida com sucesso !"), Envelope::EndsOnly);
  // Deleting an open conference sets both flags: inactive, and status 1.
  EXPECT_EQ(Valor("select STATUS_ATIVO || '/' || STATUS_CONFERENCIA from TBL_CONFERENCIA_CEGA where "
                  "ID_CONFERENCIA = " + std::to_string(id)),
            "1/1");
  // Once freed, the key generates a new conference with a larger id.
  EsperaGerada(Gera({{1, pontuado.chave}}));
  EXPECT_GT(Conferencia(pontuado.chave), id);
}

TEST_F(CegaTest, OutgoingInvoicesNeedOnlyTheirDocument) {
  const Documento d = NotaCompleta(5401);
  // With no CNPJ stored for the key, the outgoing route still accepts it on branch 2.
  Guarda(d, "");  // no addressee stored: no CNPJ check for outgoing invoices
  const int antes = Distribuicoes();
  const Documento falta = NotaCompleta(5402);
  EsperaStatus(Gera({{1, falta.chave}}, "/gera_conferencia_cega_saida"), -3,
               F("Chave de acesso n~o localizada no banco de dados :") + falta.chave, Envelope::EndsOnly);
  EXPECT_EQ(Distribuicoes(), antes);  // never asked for
  EsperaStatus(Gera({{2, d.chave}}, "/gera_conferencia_cega_saida"), 1,
               F("Notas confer~ncias saida geradas com sucesso"), Envelope::Full);
  const std::int64_t id = Conferencia(d.chave);
  ASSERT_GT(id, 0);
  const auto linhas = LinhasDe(id);
  ASSERT_EQ(linhas.size(), 5u);
  // The lines take the branch from the request (2), not the addressee's branch.
  EXPECT_EQ(linhas[0].at("EST_FILIAL"), "2");
}

// Two requests for one key at once create one conference.
TEST_F(CegaTest, TwoGenerationsForOneKeyCreateOneConference) {
  const Documento d = NotaCompleta(5501);
  Guarda(d);
  const std::string body =
      json::Write(Objeto({{"NOTAS", Lista({Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S(d.chave)}})})}}));
  // In round 0 one request wins (1) and the other sees the link (-7). In the later rounds the key
  // is already linked, so both get -7.
  for (int rodada = 0; rodada < 3; ++rodada) {
    // Both posts are started at once on separate threads, so the two generations race for the key.
    auto a = std::async(std::launch::async, [&] { return Json(Post("/gera_conferencia_cega", body)); });
    auto b = std::async(std::launch::async, [&] { return Json(Post("/gera_conferencia_cega", body)); });
    std::multiset<std::int64_t> codigos{*a.get()["CodStatus"].AsInt64(), *b.get()["CodStatus"].AsInt64()};
    if (rodada == 0)
      EXPECT_EQ(codigos, (std::multiset<std::int64_t>{-7, 1}));
    else
      EXPECT_EQ(codigos, (std::multiset<std::int64_t>{-7, -7}));
  }
  // Exactly one invoice row exists for the key after the three rounds.
  EXPECT_EQ(Numero("select count(*) from TBL_CONFERENCIA_NOTAS where CHAVE_ACESSO = '" + d.chave + "'"), 1);
}

TEST_F(CegaTest, CountIsAcceptedOnceAndOnlyForAnOpenConference) {
  // A single screw line of 1 box, so a read of 100 matches it.
  const Documento d = Nota(kFornecedor, 5601, {{"FX-SXT-14-2", "SEM GTIN", "PARAFUSO", "CX", "1"}});
  Guarda(d);
  EsperaGerada(Gera({{1, d.chave}}));
  const std::int64_t id = Conferencia(d.chave);
  const std::string linha = LinhasDe(id)[0].at("ID_PRO_CONF_CEGA_PROD");
  // The number of counts as text, compared after each refused case.
  const std::string coletas = Valor("select count(*) from TBL_COLETA");

  // Refused counts leave the conference open and store nothing.
  struct Caso {
    const char* nome;
    Value body;
    int codigo;
    std::string texto;  // ends in "...": a prefix
    Envelope env;
  };
  const Value semDescricao = Objeto({{"FK_ID_CONFERENCIA", N(id)}, {"COD_FILIAL", N(1)}, {"ITENS_COLETA", Value::Array()},
                         {"ITENS_NOTAS", Value::Array()}});
  // A line id that is not one of this conference's (whatever ran before).
  const std::string alheia = std::to_string(std::stoll(linha) + 100000);
  const Value outraLinha = Contagem(id, {{linha, "1001", "100"}}, {{alheia, "100"}});
  const std::vector<Caso> casos = {
      {"no count of items", Contagem(id, {}, {{linha, "100"}}), -5,
       F("Erro no insert dos itens do coleta devido : Coleta sem itens no detalhe"), Envelope::Full},
      {"no invoice lines", Contagem(id, {{linha, "1001", "100"}}, {}), -5,
       F("Erro no insert dos itens do coleta devido : Nota sem itens no detalhe"), Envelope::Full},
      {"a read without its code",
       Objeto({{"FK_ID_CONFERENCIA", N(id)}, {"DESCRICAO", S("x")}, {"COD_FILIAL", N(1)},
               {"ITENS_COLETA", Lista({Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S("")}, {"QTD", S("1")},
                                               {"FK_ID_CONFERENCIA", N(id)}, {"ID_PRO_CONF_CEGA_PROD", S(linha)}})})},
               {"ITENS_NOTAS", Lista({Objeto({{"ID_PRO_CONF_CEGA_PROD", S(linha)}})})}}),
       -5,
       F("Erro no insert dos itens do coleta devido : Campo n~o localizado :FKID Campo n~o localizado :QTD_LEIT"),
       Envelope::Full},
      {"a line of another conference", outraLinha, -5,
       F("Erro no insert dos itens do coleta devido : Item n~o pertence ~ confer~ncia :" + alheia), Envelope::Full},
      {"header keys missing", semDescricao, -3,
       F("Erro Insert coleta CEGA: Campo n~o localizado :DESCRICAO"), Envelope::Full},
      {"a conference that does not exist", Contagem(987654, {}, {}), -2,
       F("Erro post coleta: Erro :Confer~ncia n~o localizada :987654"), Envelope::None},
      {"a conference number that is not one", Objeto({{"FK_ID_CONFERENCIA", S(std::to_string(id) + " or 1=1")}}),
       -2, "Erro post coleta: Erro :...", Envelope::None},
      {"no conference number", Objeto({{"DESCRICAO", S("x")}}), -2, "Erro post coleta: Erro :...", Envelope::None},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const HttpResult res = Post("/coleta_cega", json::Write(c.body));
    const Value r = Json(res);
    // A text ending in "..." is matched as a prefix, with the three dots dropped.
    if (c.texto.size() > 3 && c.texto.substr(c.texto.size() - 3) == "...")
      EsperaStatusPrefixo(r, c.codigo, c.texto.substr(0, c.texto.size() - 3), c.env);
    else
      EsperaStatus(r, c.codigo, c.texto, c.env);
    // After each refusal the session's next request must also leave things as they were.
    ProximaDaSessao(res);
    // Every refusal leaves the conference open and adds no TBL_COLETA row.
    EXPECT_EQ(Valor("select STATUS_CONFERENCIA from TBL_CONFERENCIA_CEGA where ID_CONFERENCIA = " +
                    std::to_string(id)),
              "0");
    EXPECT_EQ(Valor("select count(*) from TBL_COLETA"), coletas);
  }
  // A body that is not JSON is refused with -1 and only EndsAt.
  EsperaStatus(Json(Post("/coleta_cega", "nada")), -1, F("Erro Json da coleta cega  n~o localizado na conex~o !"),
               Envelope::EndsOnly);

  // Two counts at once: one is accepted.
  const std::string body = json::Write(Contagem(id, {{linha, "1001", "100"}}, {{linha, "100"}}));
  auto a = std::async(std::launch::async, [&] { return Json(Post("/coleta_cega", body)); });
  auto b = std::async(std::launch::async, [&] { return Json(Post("/coleta_cega", body)); });
  std::multiset<std::int64_t> codigos{*a.get()["CodStatus"].AsInt64(), *b.get()["CodStatus"].AsInt64()};
  EXPECT_EQ(codigos, (std::multiset<std::int64_t>{-4, 1}));
  EXPECT_EQ(Numero("select count(*) from TBL_COLETA where FK_ID_CONFERENCIA = " + std::to_string(id)), 1);
  EXPECT_EQ(LinhasDe(id)[0].at("STATUS_PROD"), "1");
}

// The conference number is an integer, bound: "1 or 1=1" touches nothing.
TEST_F(CegaTest, ConferenceNumberIsNeverPartOfTheStatement) {
  const Documento d = Nota(kFornecedor, 5701, {{"Z-9", "SEM GTIN", "ARAME", "KG", "1"}});
  Guarda(d);
  EsperaGerada(Gera({{1, d.chave}}));
  const std::int64_t id = Conferencia(d.chave);
  // The number of open conferences before the texts below are tried; it must be at least this
  // test's one.
  const std::string abertas = Valor("select count(*) from TBL_CONFERENCIA_CEGA where STATUS_CONFERENCIA = 0");
  ASSERT_NE(abertas, "0");
  // A number with "or 1=1" added, a zero with "or 1=1" added, and an empty string. Each is refused
  // with -2 and the open count stays the same.
  for (const std::string& numero : {std::to_string(id) + " or 1=1", std::string("0 or 1=1"), std::string("")}) {
    SCOPED_TRACE(numero);
    EsperaStatusPrefixo(PostJson("/coleta_cega_exclui", Objeto({{"FK_ID_CONFERENCIA", S(numero)}})), -2,
                        F("Erro post exclus~o coleta: Erro :"), Envelope::None);
    EXPECT_EQ(Valor("select count(*) from TBL_CONFERENCIA_CEGA where STATUS_CONFERENCIA = 0"), abertas);
  }
  // Deleting by the real id closes exactly one conference, so the open count drops by 1.
  EsperaStatus(PostJson("/coleta_cega_exclui", Objeto({{"FK_ID_CONFERENCIA", N(id)}})), 1,
               F("Confer~ncia excluida com sucesso !"), Envelope::EndsOnly);
  EXPECT_EQ(Valor("select count(*) from TBL_CONFERENCIA_CEGA where STATUS_CONFERENCIA = 0"),
            std::to_string(std::stoll(abertas) - 1));
}

}  // namespace
}  // namespace tessaro
