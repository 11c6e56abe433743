#include <gtest/gtest.h>

#include <filesystem>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/nfe_service.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/sefaz_client.h"
#include "fiscal/signer.h"
#include "support/pki.h"
#include "unit/fiscal/fake_sefaz.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "unit/fiscal/sample_document.h"

namespace tessaro::fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeSefaz;
using testing::M;
using testing::SampleDocument;
using testing::Scenario;

class SefazTest : public ::testing::Test {
 protected:
  SefazTest() : pki_(testsupport::SharedPki()), fake_(pki_) {}
  void SetUp() override {
    char tmpl[] = "/tmp/tessaro-sefaz-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  NfeConfig Config(bool legacyPfx = true) const {
    NfeConfig c;
    c.pfxPath = legacyPfx ? pki_.clientPfxLegacy : pki_.clientPfxModern;
    c.pfxPassword = pki_.password;
    c.schemaFolder = testing::SchemaFolder();
    c.xmlFolder = dir_ + "/xml";
    c.sefaz.uf = "SP";
    c.sefaz.ambiente = 2;
    c.sefaz.endpointOverride = fake_.BaseUrl();
    c.sefaz.caBundle = pki_.caCertFile;
    c.sefaz.connectTimeout = 2000ms;
    c.sefaz.readTimeout = 2000ms;
    c.sefaz.maxPolls = 3;
    c.sefaz.wait = [](std::chrono::milliseconds) {};  // no real pause between polls
    return c;
  }
  NfeDocument Doc(long long nNF, int cNF = 12345678) const {
    NfeDocument d = SampleDocument(pki_.clientCnpj);
    d.ide.nNF = nNF;
    d.ide.cNF = cNF;
    return d;
  }
  SefazClient Client(const Certificate& tlsCert, SefazConfig cfg) const {
    return SefazClient(cfg, std::shared_ptr<SoapTransport>(MakeHttpsTransport(tlsCert, cfg)));
  }

  const testsupport::TestPki& pki_;
  FakeSefaz fake_;
  std::string dir_;
};

// Every answer of the authority's table gives the status the invoice
// assembly reads back, and nothing hangs.
TEST_F(SefazTest, ScenarioTable) {
  struct Case {
    const char* name;
    long long nNF;
    int cNF;
    Scenario scenario;
    int cStat;
    bool protocol;
    const char* error;  // part of the error text when there is no status
  } cases[] = {
      {"authorised", 1001, 12345678, Scenario::Authorize, 100, true, ""},
      {"the same key again", 1001, 12345678, Scenario::Authorize, 204, false, ""},
      {"the same number under another key", 1001, 87654321, Scenario::Authorize, 539, false, ""},
      {"denied 110", 1002, 1, Scenario::Deny110, 110, false, ""},
      {"denied 302", 1003, 1, Scenario::Deny302, 302, false, ""},
      {"lot rejected", 1004, 1, Scenario::LotReject225, 225, false, ""},
      {"service paused", 1005, 1, Scenario::Paused108, 108, false, ""},
      {"received, then polled", 1006, 1, Scenario::Async103, 100, true, ""},
      {"HTTP 500", 1007, 1, Scenario::Http500, 0, false, "HTTP 500"},
      {"connection dropped", 1008, 1, Scenario::DropConnection, 0, false, "Falha na comunicacao"},
  };
  NfeService service(Config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetScenario(c.nNF, c.scenario);
    NfeDocument doc = Doc(c.nNF, c.cNF);
    SendResult r = service.Send(doc);
    EXPECT_EQ(r.cStat, c.cStat) << r.xMotivo << r.error;
    EXPECT_EQ(!r.protocolo.empty(), c.protocol);
    EXPECT_EQ(r.key, doc.key);
    EXPECT_FALSE(r.xmlAssinado.empty());
    if (c.cStat == 0) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    } else {
      EXPECT_TRUE(r.error.empty()) << r.error;
      EXPECT_FALSE(r.xMotivo.empty());
      EXPECT_EQ(r.cUF, 35);
    }
    // Only an authorised document is stored as "<key>-nfe.xml", as nfeProc.
    bool stored = std::filesystem::exists(dir_ + "/xml/202603/" + doc.key + "-nfe.xml");
    if (c.cStat == 100) {
      EXPECT_TRUE(stored);
      NfeDocument back = ReadNfe(testsupport::ReadFile(r.nfeProcPath));
      ASSERT_TRUE(back.protocol);
      EXPECT_EQ(back.protocol->nProt, r.protocolo);
      EXPECT_EQ(back.protocol->digVal, DigestValueOf(r.xmlAssinado));
    } else if (c.cNF != 12345678 || c.nNF != 1001) {
      EXPECT_FALSE(stored);
    }
  }
  EXPECT_EQ(fake_.polls(), 2);
  // The request carried what the authority reads, with the shop's certificate.
  auto received = fake_.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].clientCn, "EMPRESA TESTE:" + pki_.clientCnpj);
  EXPECT_EQ(received[0].contentType,
            "application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\"");
  EXPECT_NE(received[0].body.find("<idLote>1</idLote><indSinc>1</indSinc><NFe xmlns="), std::string::npos);
  EXPECT_NE(received[0].nfe.find("<xNome>" + std::string(kHomologationName) + "</xNome>"), std::string::npos);
  EXPECT_NE(received[0].nfe.find("<indIEDest>1</indIEDest>"), std::string::npos);
  // Each send keeps its own exchange files although the lot is always 1.
  std::size_t exchanges = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/xml/202603"))
    exchanges += e.path().string().find("-env-lot.xml") != std::string::npos;
  EXPECT_GE(exchanges, 2u * 8);
}

TEST_F(SefazTest, AnswerPastTheTimeOutEndsTheWait) {
  NfeConfig cfg = Config();
  cfg.sefaz.readTimeout = 300ms;
  fake_.SetScenario(2001, Scenario::Delay);
  NfeDocument doc = Doc(2001);
  auto started = std::chrono::steady_clock::now();
  SendResult r = NfeService(cfg).Send(doc);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(r.cStat, 0);
  EXPECT_NE(r.error.find("Tempo de espera esgotado"), std::string::npos) << r.error;
}

TEST_F(SefazTest, AuthorityChecksSignatureSignerKeyAndEnvironment) {
  auto client = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  auto other = Certificate::FromPfxFile(pki_.otherPfx, pki_.password);
  SefazConfig cfg = Config().sefaz;
  struct Case {
    const char* name;
    std::function<std::string()> signedNfe;
    int cStat;
  } cases[] = {
      {"signed by another company than the TLS client",
       [&] { return SignXml(WriteNfe(Doc(3001)), "infNFe", other); }, 213},
      {"changed after signing",
       [&] {
         std::string s = SignXml(WriteNfe(Doc(3002)), "infNFe", client);
         return s.replace(s.find("<vNF>145.00</vNF>"), 17, "<vNF>145.01</vNF>");
       },
       297},
      {"production document at the homologation service",
       [&] {
         auto d = Doc(3003);
         d.ide.tpAmb = 1;
         return SignXml(WriteNfe(d), "infNFe", client);
       },
       252},
      {"an Id that is not the document's key",
       [&] {
         std::string xml = WriteNfe(Doc(3004));
         std::string key = ComputeKey(Doc(3004));
         std::string wrong = key.substr(0, 43) + (key[43] == '9' ? "0" : "9");
         xml.replace(xml.find(key), 44, wrong);
         return SignXml(xml, "infNFe", client);
       },
       502},
  };
  SefazClient sefaz = Client(client, cfg);
  for (const auto& c : cases) {
    auto r = sefaz.Authorize(c.signedNfe());
    EXPECT_EQ(r.cStat, c.cStat) << c.name << ": " << r.xMotivo << r.error;
    EXPECT_EQ(r.lotStat, 104) << c.name;
  }
}

TEST_F(SefazTest, TlsPeersAreChecked) {
  SefazConfig cfg = Config().sefaz;
  std::string signedNfe = SignXml(WriteNfe(Doc(4001)), "infNFe", Certificate::FromPfxFile(pki_.roguePfx, pki_.password));
  // A client certificate from a CA the authority does not trust is refused in the handshake.
  auto rogue = Client(Certificate::FromPfxFile(pki_.roguePfx, pki_.password), cfg).Authorize(signedNfe);
  EXPECT_EQ(rogue.cStat, 0);
  EXPECT_FALSE(rogue.error.empty());
  // A server certificate that the configured bundle does not vouch for is refused by the client.
  SefazConfig distrust = cfg;
  distrust.caBundle = pki_.rogueCaCertFile;
  auto client = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  auto r = Client(client, distrust).Authorize(SignXml(WriteNfe(Doc(4002)), "infNFe", client));
  EXPECT_EQ(r.cStat, 0);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(fake_.received().empty());
  // Wrong media type and wrong action are refused at the HTTP level.
  auto transport = MakeHttpsTransport(client, cfg);
  auto wrongAction = transport->Post(fake_.BaseUrl() + "NFeAutorizacao4", "urn:outra", SoapEnvelope("urn:x", "<a/>"));
  EXPECT_EQ(wrongAction.status, 500);
}

TEST_F(SefazTest, SchemaFailureIsReportedAndNothingIsSent) {
  NfeDocument doc = Doc(5001);
  doc.det[0].prod.NCM = "123";
  SendResult r = NfeService(Config()).Send(doc);
  EXPECT_EQ(r.cStat, 0);
  EXPECT_FALSE(r.erroValidacao.empty());
  EXPECT_NE(r.erroValidacaoCompleto.find("NFe/infNFe/det/prod/NCM"), std::string::npos);
  EXPECT_NE(r.error.find(doc.key), std::string::npos);
  EXPECT_TRUE(fake_.received().empty());
  NfeConfig noSchemas = Config();
  noSchemas.schemaFolder = dir_ + "/vazio";
  NfeDocument ok = Doc(5002);
  EXPECT_EQ(NfeService(noSchemas).Send(ok).cStat, 0);
  NfeConfig badPassword = Config();
  badPassword.pfxPassword = "errada";
  SendResult pw = NfeService(badPassword).Send(ok);
  EXPECT_EQ(pw.cStat, 0);
  EXPECT_EQ(pw.error.find("errada"), std::string::npos);
  EXPECT_TRUE(fake_.received().empty());
}

TEST_F(SefazTest, DistributionManifestationAndRegistry) {
  auto cert = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  SefazClient sefaz = Client(cert, Config().sefaz);
  // A supplier's authorised document, first only as a summary, then in full.
  NfeDocument supplier = SampleDocument("99888777000161");
  AssignKey(supplier);
  std::string full = WriteNfeProc(SignXml(WriteNfe(supplier), "infNFe", cert),
                                  Protocol{2, "X", supplier.key, "2026-03-15T10:21:00-03:00", "135260000000009", "", 100, "Autorizado"});
  std::string summary = "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + supplier.key +
                        "</chNFe><CNPJ>99888777000161</CNPJ><xNome>FORNECEDOR</xNome><IE>123</IE>"
                        "<dhEmi>2026-03-15T10:20:30-03:00</dhEmi><tpNF>1</tpNF><vNF>145.00</vNF><cSitNFe>1</cSitNFe></resNFe>";
  fake_.SetDistribution(supplier.key, {{138, "resNFe_v1.01.xsd", summary}, {138, "procNFe_v4.00.xsd", full}});

  auto first = sefaz.DistributionByKey(35, pki_.clientCnpj, supplier.key);
  EXPECT_EQ(first.cStat, 138) << first.error;
  ASSERT_EQ(first.documents.size(), 1u);
  EXPECT_TRUE(first.documents[0].IsSummary());
  EXPECT_EQ(first.documents[0].chDFe, supplier.key);
  EXPECT_EQ(first.documents[0].vNF, M("145"));

  std::string event = SignXml(BuildManifestationEvent(supplier.key, pki_.clientCnpj, 2,
                                                      DateTimeTz{{{2026, 3, 16}, {9, 0, 0, 0}}, -180}),
                              "infEvento", cert);
  auto sent = sefaz.SendEvents({event}, "AN");
  EXPECT_EQ(sent.cStat, 128) << sent.error;
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(sent.events[0].cStat, 135);
  auto received = fake_.received();
  EXPECT_NE(received.back().body.find("<tpEvento>210200</tpEvento>"), std::string::npos);
  EXPECT_NE(received.back().body.find("<cOrgao>91</cOrgao>"), std::string::npos);

  auto second = sefaz.DistributionByKey(35, pki_.clientCnpj, supplier.key);
  ASSERT_EQ(second.documents.size(), 1u);
  const auto& doc = second.documents[0];
  EXPECT_TRUE(doc.IsFullDocument());
  EXPECT_EQ(doc.chDFe, supplier.key);  // summary fields derived from the full document
  EXPECT_EQ(doc.CNPJCPF, "99888777000161");
  EXPECT_EQ(doc.xNome, "EMPRESA TESTE LTDA");
  EXPECT_EQ(doc.vNF, M("145"));
  EXPECT_EQ(doc.xml, full);
  EXPECT_EQ(sefaz.DistributionByKey(35, pki_.clientCnpj, std::string(44, '1')).cStat, 137);

  auto reg = sefaz.ConsultaCadastro("SP", "99888777000161", "");
  EXPECT_EQ(reg.cStat, 111) << reg.error;
  ASSERT_EQ(reg.entries.size(), 1u);
  EXPECT_EQ(reg.entries[0].xNome, "FORNECEDOR & FILHOS LTDA");
  EXPECT_EQ(reg.entries[0].IE, "12345");
  EXPECT_EQ(reg.entries[0].cMun, "3550308");
  auto none = sefaz.ConsultaCadastro("SP", "00000000000000", "");
  EXPECT_EQ(none.cStat, 259);
  EXPECT_TRUE(none.entries.empty());
}

TEST(EndpointTable, StateEnvironmentAndFallback) {
  auto t = EndpointTable::Parse(
      "# UF AMB SERVICE URL\n"
      "SP 2 NFeAutorizacao4 https://homologacao.nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx\n"
      "*  2 NFeAutorizacao4 https://nfe-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx\n");
  EXPECT_EQ(t.Url("SP", 2, "NFeAutorizacao4"), "https://homologacao.nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx");
  EXPECT_EQ(t.Url("SE", 2, "NFeAutorizacao4"),
            "https://nfe-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx");
  EXPECT_EQ(t.Url("SP", 1, "NFeAutorizacao4"), "");
  EXPECT_THROW(EndpointTable::Parse("SP 3 X https://a\n"), std::runtime_error);
  // The shipped table parses and covers every state for the services the system calls.
  auto shipped = EndpointTable::Load(std::string(TESSARO_SOURCE_DIR) + "/schemas/sefaz_endpoints.txt");
  for (const char* uf : {"SP", "RS", "MG", "BA", "SE", "AC"})
    for (int amb : {1, 2}) EXPECT_NE(shipped.Url(uf, amb, kSvcAutorizacao), "") << uf << amb;
  EXPECT_NE(shipped.Url("AN", 1, kSvcDistribuicao), "");
  EXPECT_NE(shipped.Url("AN", 2, kSvcRecepcaoEvento), "");
}

}  // namespace
}  // namespace tessaro::fiscal
