// The tax-authority queries over real listeners, a real Firebird database
// and the local tax authority (HTTPS with client certificates): a supplier's
// NF-e fetched by key (stored once, the confirmation event when only the
// summary is held, the authority's refusals, a missing branch or
// certificate) and the taxpayer registry mapped onto customer keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/signer.h"
#include "routes/sefaz/distribuicao.h"
#include "routes/sefaz/pasta_programa.h"
#include "integration/server_fixture.h"
#include "support/fake_sefaz.h"
#include "support/pki.h"
#include "unit/fiscal/sample_document.h"
#include "util/texto.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::FakeSefaz;
using json::Value;
using std::chrono::milliseconds;

const std::string kFornecedor = "99888777000161";
// Only the file name is stored in branch 1's CERTIFICADO_NRO_NFCE; SetUpTestSuite copies the
// certificate into <raiz>, the folder above the program's own, which is where the route resolves
// that name.
const std::string kCertificadoDownload = "certificado-a1.pfx";

const testsupport::TestPki& Pki() { return testsupport::SharedPki(); }

// The branch rows store the CNPJ in the form util::FormataCnpj writes, while the requests checked
// below carry the bare digits of clientCnpj, so the route has to reduce the stored text back to
// digits.
std::string Mascara(const std::string& cnpj) {
  std::string out;
  util::FormataCnpj(cnpj, out);
  return out;
}

// A supplier's authorised NF-e number nNF: its key, the full document with
// the authority's protocol, and the summary the authority keeps for it.
struct Documento {
  // chave is the 44-digit access key, completo the signed nfeProc, resumo the resNFe the fake
  // serves before the confirmation.
  std::string chave, completo, resumo;
};

// nNF must be set before AssignKey, because the key is derived from the document; each test passes
// its own number so that its key, fake answers and TBL_XML rows never meet another test's.
Documento Fornecedor(long long nNF) {
  fiscal::NfeDocument d = fiscal::testing::SampleDocument(kFornecedor);
  d.ide.nNF = nNF;
  fiscal::AssignKey(d);
  const auto cert = fiscal::Certificate::FromPfxFile(Pki().clientPfxModern, Pki().password);
  Documento doc;
  doc.chave = d.key;
  // The protocol carries cStat 100 and the same key, so the full document is an authorised NF-e
  // for the key being asked.
  doc.completo = fiscal::WriteNfeProc(
      fiscal::SignXml(fiscal::WriteNfe(d), "infNFe", cert),
      fiscal::Protocol{2, "X", d.key, "2026-03-15T10:21:00-03:00", "135260000000009", "", 100, "Autorizado o uso da NF-e"});
  // Written by hand with the key, issuer CNPJ, name, IE, emission time and total that the storage
  // test expects in TBL_XML.
  doc.resumo = "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + d.key +
               "</chNFe><CNPJ>" + kFornecedor + "</CNPJ><xNome>EMPRESA TESTE LTDA</xNome><IE>123456789012</IE>"
               "<dhEmi>2026-03-15T10:20:30-03:00</dhEmi><tpNF>1</tpNF><vNF>145.00</vNF><cSitNFe>1</cSitNFe></resNFe>";
  return doc;
}

using Linha = std::map<std::string, std::string>;

class SefazTest : public test::ServerTest {
 protected:
  // The fake starts first because the settings lambda reads its BaseUrl, and the certificate is
  // copied before the server starts so the first request can already find it.
  static void SetUpTestSuite() {
    fake_ = std::make_unique<FakeSefaz>(Pki());
    raiz_ = std::make_unique<test::TempDir>("tessaro-sefaz");
    fs::create_directories(raiz_->File("bin"));
    fs::copy_file(Pki().clientPfxModern, raiz_->File(kCertificadoDownload));
    StartServer({}, {}, [](Settings& s) {
      s.urlSefaz = fake_->BaseUrl();
      s.caSefaz = Pki().caCertFile;
      s.tempoConexaoSefazMs = 5000;
      s.tempoRespostaSefazMs = 10000;
    });
    // The executable in <raiz>/bin: its certificate one folder up, whatever
    // the length of the folder's name.
    routes::DefinePastaDoPrograma(raiz_->File("bin"));
    // Records each wait the confirmation path asks for; the mutex guards esperas_ because the hook
    // runs inside the server's request handling while the test body reads the list.
    routes::DefineEsperaManifestacao([](milliseconds t) {
      std::lock_guard<std::mutex> l(esperasMutex_);
      esperas_.push_back(t);
    });
    db::Connection c(Params());
    // Branch 1 fetches with the download certificate and looks the registry
    // up with another one; branch 2's download certificate is missing.
    db::Query q(c,
                "UPDATE TBLCAPFILIAIS SET CNPJ = :CNPJ, UF = 'SP', NFE_MONITOR_AMBIENTE = '2', "
                "NFE_MONITOR_PASTA = :PASTA, CERTIFICADO_NRO_NFCE = :DOWNLOAD, CERTIFICADO_PIN_NFCE = :PIN, "
                "CERTIFICADO_NRO = :REGISTRO, CERTIFICADO_PIN = :PIN WHERE CODIGO = :CODIGO");
    // Both branches get the same CNPJ, XML folder, PIN and registry certificate; only the download
    // certificate differs, branch 2 naming a file that is never created.
    for (int codigo : {1, 2}) {
      q.Set("CNPJ", db::Param::Text(Mascara(Pki().clientCnpj)));
      q.Set("PASTA", db::Param::Text(raiz_->File("monitor")));
      q.Set("DOWNLOAD", db::Param::Text(codigo == 1 ? kCertificadoDownload : "nao-existe.pfx"));
      q.Set("PIN", db::Param::Text(Pki().password));
      q.Set("REGISTRO", db::Param::Text(Pki().otherPfx));
      q.Set("CODIGO", db::Param::Int(codigo));
      q.Execute();
    }
    c.Commit();
  }
  // Hooks are reset before the server stops, and the fake is released last, after nothing can call
  // it any more.
  static void TearDownTestSuite() {
    routes::DefineEsperaManifestacao(nullptr);
    routes::DefinePastaDoPrograma("");
    StopServer();
    raiz_.reset();
    fake_.reset();
  }
  // The fake and the wait list live for the whole suite, so each test clears the waits and notes
  // how many requests the fake had already received.
  void SetUp() override {
    std::lock_guard<std::mutex> l(esperasMutex_);
    esperas_.clear();
    antes_ = fake_->received().size();
  }

  static std::vector<milliseconds> Esperas() {
    std::lock_guard<std::mutex> l(esperasMutex_);
    return esperas_;
  }
  // What the authority received during the current test.
  std::vector<fiscal::testing::Received> Recebido() const {
    auto r = fake_->received();
    // Skips the antes_ requests made by earlier tests; the fake's list only grows during the
    // suite.
    return {r.begin() + static_cast<std::ptrdiff_t>(antes_), r.end()};
  }
  static std::vector<std::string> Servicos(const std::vector<fiscal::testing::Received>& r) {
    std::vector<std::string> s;
    for (const auto& x : r) s.push_back(x.service);
    return s;
  }

  // Both parameters are URL-encoded, so "" and "abc" reach the route exactly as written.
  static Value Distribuicao(const std::string& filial, const std::string& chave) {
    return test::Json(MainGet("/distribuicao_nfe_chave?COD_FILIAL=" + test::Enc(filial) +
                              "&CHAVE_NFE=" + test::Enc(chave)));
  }
  static Value Cadastro(const std::string& documento, const std::string& uf = "SP") {
    return test::Json(MainGet("/consulta_cadastro_sefaz?CNPJ=" + test::Enc(documento) + "&UF=" + test::Enc(uf)));
  }

  // VALOR is cast to text so it compares as "145.00"; every row is returned, letting tests assert
  // the document was stored exactly once.
  static std::vector<Linha> Xml(const std::string& chave) {
    db::Connection c(Params());
    db::Query q(c,
                "SELECT CHAVE_ACESSO, XML, NSU, CNPJ, NUM_NF, CNPJ_EMITENTE, RAZAO_EMITENTE, IE_EMITENTE, "
                "DATA_EMISSAO, CAST(VALOR AS VARCHAR(20)) AS VALOR, DATA_INCLUSAO, STATUS, MARCADO, TIPO, CONTROLE_NSU "
                "FROM TBL_XML "
                "WHERE CHAVE_ACESSO = :CHAVE");
    q.Set("CHAVE", db::Param::Text(chave));
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const db::Field& f = q[i];
        l[f.Name()] = f.AsString();
      }
      out.push_back(std::move(l));
    }
    return out;
  }

  // The operation itself, as another route calls it.
  static std::string Busca(const std::string& filial, const std::string& chave, std::string* renderizado = nullptr) {
    // A request shaped as if it came to the main port over TLS, so BuscaDistribuicaoChave runs as
    // another route would call it, without going through the listener.
    web::Request req;
    req.method = "GET";
    req.path = "/gera_conferencia_cega";
    req.clientAddress = "127.0.0.1";
    req.serverPort = MainPort();
    req.tls = true;
    web::Response res;
    std::string texto;
    {
      // The Context is scoped so it is destroyed before res.body is read; the test then compares
      // that body with the returned text.
      web::Context ctx(Engine(), req, res);
      texto = routes::BuscaDistribuicaoChave(ctx, filial, chave);
    }
    if (renderizado) *renderizado = res.body;
    return texto;
  }

  // Static inline members shared by every test of the suite; antes_ alone is per test.
  static inline std::unique_ptr<FakeSefaz> fake_;
  static inline std::unique_ptr<test::TempDir> raiz_;
  static inline std::mutex esperasMutex_;
  static inline std::vector<milliseconds> esperas_;
  std::size_t antes_ = 0;
};

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// The full document: answered with the authority's reason and the XML,
// stored once with the summary fields taken from the document itself, and
// asked for with the branch's state, CNPJ and download certificate.
TEST_F(SefazTest, FullDocumentIsStoredOnceAndReturned) {
  const Documento d = Fornecedor(2001);
  fake_->SetDistribution(d.chave, {{138, "procNFe_v4.00.xsd", d.completo, ""}});

  // Two identical calls give two identical answers but only one TBL_XML row, showing the second
  // answer is not stored again.
  for (int vez = 1; vez <= 2; ++vez) {
    const Value r = Distribuicao("1", d.chave);
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "XML", "EndsAt"}));
    EXPECT_EQ(r["CodStatus"].AsInt64(), 1);
    EXPECT_EQ(r["DescricaoStatus"].AsString(), "Documento localizado");
    EXPECT_EQ(r["XML"].AsString(), d.completo);
  }
  const auto linhas = Xml(d.chave);
  ASSERT_EQ(linhas.size(), 1u);
  const Linha& l = linhas[0];
  EXPECT_EQ(l.at("XML"), d.completo);
  EXPECT_EQ(l.at("NSU"), "000000000000123");
  EXPECT_EQ(l.at("CONTROLE_NSU"), "000000000000123");
  EXPECT_EQ(l.at("CNPJ"), Pki().clientCnpj);
  // NUM_NF is the nNF field of the key: 2 state + 4 year-month + 14 CNPJ + 2 model + 3 series
  // digits precede it, so offset 25 and length 9 give "000002001" for nNF 2001.
  EXPECT_EQ(l.at("NUM_NF"), d.chave.substr(25, 9));
  EXPECT_EQ(l.at("NUM_NF"), "000002001");
  EXPECT_EQ(l.at("CNPJ_EMITENTE"), kFornecedor);
  EXPECT_EQ(l.at("RAZAO_EMITENTE"), "EMPRESA TESTE LTDA");
  EXPECT_EQ(l.at("IE_EMITENTE"), "123456789012");
  EXPECT_EQ(l.at("DATA_EMISSAO"), "15/03/2026 10:20:30");
  EXPECT_EQ(l.at("VALOR"), "145.00");
  EXPECT_FALSE(l.at("DATA_INCLUSAO").empty());
  EXPECT_EQ(l.at("STATUS"), "0");
  EXPECT_EQ(l.at("MARCADO"), "0");
  EXPECT_EQ(l.at("TIPO"), "0");

  const auto recebido = Recebido();
  ASSERT_EQ(Servicos(recebido), (std::vector<std::string>{"NFeDistribuicaoDFe", "NFeDistribuicaoDFe"}));
  const std::string& pedido = recebido[0].body;
  EXPECT_TRUE(Contem(pedido, "<tpAmb>2</tpAmb><cUFAutor>35</cUFAutor><CNPJ>" + Pki().clientCnpj + "</CNPJ>"));
  EXPECT_TRUE(Contem(pedido, "<consChNFe><chNFe>" + d.chave + "</chNFe></consChNFe>"));
  // The client certificate's subject holds clientCnpj, which shows the branch's download
  // certificate was presented.
  EXPECT_TRUE(Contem(recebido[0].clientCn, Pki().clientCnpj));
  // When the full document comes at once, no confirmation event is sent and nothing waits.
  EXPECT_TRUE(Esperas().empty());

  // The exchanges are kept under the branch's XML folder.
  int trocas = 0;
  for (const auto& e : fs::recursive_directory_iterator(raiz_->File("monitor")))
    if (Contem(e.path().filename().string(), d.chave) && Contem(e.path().filename().string(), "dist-dfe")) ++trocas;
  // Two distribution calls, each leaving a request file and an answer file under the monitor
  // folder, give 4.
  EXPECT_EQ(trocas, 4);  // request and answer of each call
}

// Only the summary at first: the branch confirms the operation (a signed
// 210200 event to the national environment), waits ESPERA_MANIFESTACAO_MS
// and gets the full document.
TEST_F(SefazTest, SummaryThenFullDocumentAfterTheConfirmation) {
  const Documento d = Fornecedor(2002);
  // The first call gets the summary and, after the event, the second gets the full document, as
  // the three services checked below show.
  fake_->SetDistribution(d.chave, {{138, "resNFe_v1.01.xsd", d.resumo, ""}, {138, "procNFe_v4.00.xsd", d.completo, ""}});

  const Value r = Distribuicao("1", d.chave);
  EXPECT_EQ(r["CodStatus"].AsInt64(), 1) << json::Write(r);
  EXPECT_EQ(r["XML"].AsString(), d.completo);
  EXPECT_EQ(Xml(d.chave).size(), 1u);
  // A single pause of 10000 ms between the event and the second distribution call.
  EXPECT_EQ(Esperas(), (std::vector<milliseconds>{milliseconds(10000)}));

  const auto recebido = Recebido();
  ASSERT_EQ(Servicos(recebido),
            (std::vector<std::string>{"NFeDistribuicaoDFe", "NFeRecepcaoEvento4", "NFeDistribuicaoDFe"}));
  const std::string& evento = recebido[1].body;
  // The event Id is "ID", the 210200 event type, the key and the sequence number as two digits
  // ("01").
  const std::vector<std::string> partes = {"<idLote>1</idLote>",
                                           "<infEvento Id=\"ID210200" + d.chave + "01\">",
                                           "<cOrgao>91</cOrgao>",
                                           "<CNPJ>" + Pki().clientCnpj + "</CNPJ>",
                                           "<chNFe>" + d.chave + "</chNFe>",
                                           "<tpEvento>210200</tpEvento>",
                                           "<nSeqEvento>1</nSeqEvento>",
                                           "<verEvento>1.00</verEvento>",
                                           "<descEvento>Confirmacao da Operacao</descEvento>",
                                           "<Signature"};
  for (const std::string& parte : partes) EXPECT_TRUE(Contem(evento, parte)) << parte;
}

// The summary twice: the event went, the document is not released yet.
TEST_F(SefazTest, SummaryTwiceAsksToTryAgainLater) {
  const Documento d = Fornecedor(2003);
  // With only the summary set up, the distribution call after the event still yields the summary,
  // so nothing is stored and the caller is asked to retry.
  fake_->SetDistribution(d.chave, {{138, "resNFe_v1.01.xsd", d.resumo, ""}});

  const Value r = Distribuicao("1", d.chave);
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(r["CodStatus"].AsInt64(), -2);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), "Aguardar 1 minuto e refazer operação !");
  EXPECT_TRUE(Xml(d.chave).empty());
  EXPECT_EQ(Esperas().size(), 1u);
  EXPECT_EQ(Servicos(Recebido()),
            (std::vector<std::string>{"NFeDistribuicaoDFe", "NFeRecepcaoEvento4", "NFeDistribuicaoDFe"}));
}

// Any distribution answer but 138 is answered -1 with the authority's reason.
TEST_F(SefazTest, AuthorityRefusalsAnswerTheirReason) {
  struct Caso {
    long long nNF;
    int cStat;
    std::string motivo, esperado;
  } casos[] = {
      {2004, 137, "", "Nenhum documento localizado"},
      {2005, 656, "Rejeicao: Consumo Indevido", "Rejeicao: Consumo Indevido"},
      {2006, 632, "Rejeicao: Solicitacao fora de prazo, a NF-e nao esta mais disponivel para download",
       "Rejeicao: Solicitacao fora de prazo, a NF-e nao esta mais disponivel para download"},
  };
  for (const Caso& c : casos) {
    const Documento d = Fornecedor(c.nNF);
    // One answer per key; cStat 137 has an empty reason, and the route still answers "Nenhum
    // documento localizado".
    fake_->SetDistribution(d.chave, {{c.cStat, "", "", c.motivo}});
    const Value r = Distribuicao("1", d.chave);
    EXPECT_EQ(r["CodStatus"].AsInt64(), -1) << c.cStat;
    EXPECT_EQ(r["DescricaoStatus"].AsString(), c.esperado);
    EXPECT_TRUE(Xml(d.chave).empty());
  }
  EXPECT_EQ(Servicos(Recebido()), std::vector<std::string>(3, "NFeDistribuicaoDFe"));
}

// An unknown branch (or a code that is none) and a missing certificate: the
// route answers only "EndsAt", nothing is asked of the authority; the shared
// operation answers its plain texts.
TEST_F(SefazTest, MissingBranchOrCertificate) {
  const Documento d = Fornecedor(2007);
  fake_->SetDistribution(d.chave, {{138, "procNFe_v4.00.xsd", d.completo, ""}});
  // "99" names no branch, "abc" and "" are not branch codes, and "2" has no download certificate;
  // each answer has only EndsAt and no request leaves.
  for (const char* filial : {"99", "abc", "", "2"}) {
    const Value r = Distribuicao(filial, d.chave);
    EXPECT_EQ(test::Keys(r), std::vector<std::string>{"EndsAt"}) << filial;
  }
  // The shared operation's texts begin with a space, unlike the registry route's own answers.
  EXPECT_EQ(Busca("99", d.chave), " REGISTRO NÃO LOCALIZADO NO BANCO DE DADOS");
  // The missing certificate is looked for in the folder above bin, so the path ends in the name
  // stored in branch 2's row.
  EXPECT_EQ(Busca("2", d.chave),
            " certificado não localizado no caminho : " + fs::path(raiz_->Path()).string() + "/nao-existe.pfx");
  // Neither the route calls nor the Busca calls reached the authority.
  EXPECT_TRUE(Recebido().empty());
  EXPECT_TRUE(Xml(d.chave).empty());

  // The found document: the answer object as JSON text, also rendered.
  std::string renderizado;
  // On success the returned text and the rendered response body are the same JSON, without EndsAt.
  const std::string texto = Busca("1", d.chave, &renderizado);
  EXPECT_EQ(texto, renderizado);
  const auto v = json::Parse(texto);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(test::Keys(*v), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "XML"}));
  EXPECT_EQ((*v)["CodStatus"].AsInt64(), 1);
  EXPECT_EQ(Xml(d.chave).size(), 1u);  // committed by the operation
}

// A masked CNPJ is asked by its digits, with the registry certificate, and
// the first registration comes back under customer keys.
TEST_F(SefazTest, RegistryRecordUnderCustomerKeys) {
  // A masked CNPJ and a lowercase state: the request checked below carries "SP" and the digits
  // only.
  const Value r = Cadastro("99.888.777/0001-61", "sp");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "NOME_CLI", "NOME_FANTASIA", "CGC_CLI", "IE_CLI",
                                                     "ENDERECO", "NRO_ENDERECO", "COMPLEMENTO_ENDERECO", "BAIRRO",
                                                     "CIDADE", "UF", "CEP", "IBGE", "EndsAt"}));
  EXPECT_EQ(r["NOME_CLI"].AsString(), "FORNECEDOR & FILHOS LTDA");
  EXPECT_EQ(r["NOME_FANTASIA"].AsString(), "FORNECEDOR");
  EXPECT_EQ(r["CGC_CLI"].AsString(), kFornecedor);
  EXPECT_EQ(r["IE_CLI"].AsString(), "0000012345");
  EXPECT_EQ(r["ENDERECO"].AsString(), "RUA A");
  EXPECT_EQ(r["NRO_ENDERECO"].AsString(), "10");
  EXPECT_EQ(r["COMPLEMENTO_ENDERECO"].AsString(), "");
  EXPECT_EQ(r["BAIRRO"].AsString(), "CENTRO");
  EXPECT_EQ(r["CIDADE"].AsString(), "SAO PAULO");
  EXPECT_EQ(r["UF"].AsString(), "SP");
  EXPECT_EQ(r["CEP"].AsString(), "1001000");
  EXPECT_EQ(r["IBGE"].AsString(), "3550308");

  const auto recebido = Recebido();
  ASSERT_EQ(Servicos(recebido), std::vector<std::string>{"CadConsultaCadastro4"});
  EXPECT_TRUE(Contem(recebido[0].body, "<xServ>CONS-CAD</xServ><UF>SP</UF><CNPJ>" + kFornecedor + "</CNPJ>"));
  // The registry query is signed with otherPfx, not the download certificate of the distribution
  // tests.
  EXPECT_TRUE(Contem(recebido[0].clientCn, Pki().otherCnpj));
}

// The state registration: 1 to 9 characters left-padded with zeros to 10.
TEST_F(SefazTest, RegistryStateRegistrationPadding) {
  // Five characters become 0000012345, nine get one zero, ten and twelve stay as they are, and an
  // empty registration stays empty.
  const std::pair<std::string, std::string> casos[] = {
      {"12345", "0000012345"}, {"123456789", "0123456789"}, {"1234567890", "1234567890"},
      {"123456789012", "123456789012"}, {"", ""}};
  // Incremented before use, so the first CNPJ is 11222333000101 and each case has its own registry
  // answer in the fake.
  long long n = 11222333000100;
  for (const auto& [ie, esperado] : casos) {
    const std::string cnpj = std::to_string(++n);
    FakeSefaz::RegistryAnswer a;
    a.ie = ie;
    fake_->SetRegistry(cnpj, a);
    EXPECT_EQ(Cadastro(cnpj)["IE_CLI"].AsString(), esperado) << ie;
  }
}

// No registration, a CPF, and an answerless authority each get a defined answer.
TEST_F(SefazTest, RegistryWithoutRegistrationCpfAndFailures) {
  // A document with no registry answer set up gets -1 with the fake's rejection reason.
  const Value nada = Cadastro("00.000.000/0000-00");
  EXPECT_EQ(test::Keys(nada), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(nada["CodStatus"].AsInt64(), -1);
  EXPECT_EQ(nada["DescricaoStatus"].AsString(), "Rejeicao: CNPJ da consulta nao cadastrado como contribuinte na UF");

  FakeSefaz::RegistryAnswer semCadastro;
  semCadastro.cStat = 112;
  semCadastro.motivo = "Consulta cadastro com mais de uma ocorrencia";
  // A cStat 112 answer without any registration is also -1, not an empty customer record.
  semCadastro.registered = false;
  fake_->SetRegistry("11111111000191", semCadastro);
  EXPECT_EQ(Cadastro("11111111000191")["CodStatus"].AsInt64(), -1);

  const Value cpf = Cadastro("123.456.789-09");
  EXPECT_EQ(cpf["CGC_CLI"].AsString(), "12345678909") << json::Write(cpf);
  EXPECT_EQ(cpf["NOME_CLI"].AsString(), "FORNECEDOR & FILHOS LTDA");
  const auto recebido = Recebido();
  ASSERT_EQ(recebido.size(), 3u);
  // The third request of this test is the CPF query: the mask is stripped and the number goes in a
  // CPF element instead of CNPJ.
  EXPECT_TRUE(Contem(recebido[2].body, "<UF>SP</UF><CPF>12345678909</CPF>"));
}

// The registry certificate missing or refused: defined answers, nothing
// asked, the password never in the text.
TEST_F(SefazTest, RegistryCertificateProblems) {
  db::Connection c(Params());
  // The update has no WHERE clause, so every branch's registry certificate changes; each answer is
  // taken right after its commit.
  c.ExecuteImmediate("UPDATE TBLCAPFILIAIS SET CERTIFICADO_NRO = CERTIFICADO_NRO || '.ausente'");
  c.Commit();
  const Value ausente = Cadastro("99888777000161");
  c.ExecuteImmediate("UPDATE TBLCAPFILIAIS SET CERTIFICADO_NRO = '" + Pki().otherPfx +
                     "', CERTIFICADO_PIN = 'senha-errada-9'");
  c.Commit();
  const Value recusado = Cadastro("99888777000161");
  // CERTIFICADO_NRO was already set back by the update before, so restoring the PIN returns the
  // rows to the suite's fixture for later tests.
  c.ExecuteImmediate("UPDATE TBLCAPFILIAIS SET CERTIFICADO_PIN = '" + Pki().password + "'");
  c.Commit();

  EXPECT_EQ(ausente["CodStatus"].AsInt64(), -3);
  EXPECT_EQ(ausente["DescricaoStatus"].AsString(),
            "certificado não localizado no caminho : " + Pki().otherPfx + ".ausente");
  EXPECT_EQ(recusado["CodStatus"].AsInt64(), -2) << json::Write(recusado);
  // rfind with position 0 tests that the text starts with the prefix.
  EXPECT_EQ(recusado["DescricaoStatus"].AsString().rfind("Erro consulta cadastro SEFAZ: ", 0), 0u);
  // The wrong PIN must not appear in the message that reaches the client.
  EXPECT_FALSE(Contem(recusado["DescricaoStatus"].AsString(), "senha-errada-9"));
  EXPECT_TRUE(Recebido().empty());
}

// Without any branch the registry has no certificate to ask with.
class SefazSemFilialTest : public test::ServerTest {
 protected:
  // A separate server whose database has every branch deleted, so the registry route finds no row
  // to take a certificate from.
  static void SetUpTestSuite() {
    StartServer({});
    db::Connection c(Params());
    c.ExecuteImmediate("DELETE FROM TBLCAPFILIAIS");
    c.Commit();
  }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(SefazSemFilialTest, RegistryWithoutBranch) {
  // Unlike the shared operation's text, this answer has no leading space.
  const Value r = test::Json(MainGet("/consulta_cadastro_sefaz?CNPJ=99888777000161&UF=SP"));
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(r["CodStatus"].AsInt64(), -3);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), "REGISTRO NÃO LOCALIZADO NO BANCO DE DADOS");
}

}  // namespace
}  // namespace tessaro
