/*
 * These tests run the invoice path against a fake tax authority over real TLS. NfeService::Send
 * prepares, validates, signs, sends, polls and stores the nfeProc file. QueryProtocol recovers an
 * authorisation whose answer was lost. SefazClient is driven directly for timeouts, the
 * authority's signature checks, TLS peer checks, distribution, events and registry lookups. Each
 * test gets its own temporary folder: SetUp creates it, Config points xmlFolder at it, and
 * TearDown deletes it. The fake records every request it receives, so the tests can assert both
 * what was sent and that nothing was sent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/nfe_service.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/sefaz_client.h"
#include "fiscal/schema_validator.h"
#include "fiscal/signer.h"
#include "support/pki.h"
#include "support/fake_sefaz.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "unit/fiscal/sample_document.h"
#include "util/clock.h"

namespace tessaro::fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeSefaz;
using testing::M;
using testing::SampleDocument;
using testing::Scenario;

class SefazTest : public ::testing::Test {
 protected:
  // pki_ must stay declared before fake_, because fake_ is constructed from it.
  SefazTest() : pki_(testsupport::SharedPki()), fake_(pki_) {}
  void SetUp() override {
    // mkdtemp rewrites the six trailing X characters in place, so the template has to be a
    // writable array rather than a string literal. Each test therefore gets a distinct folder.
    char tmpl[] = "/tmp/tessaro-sefaz-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // Deleting the whole tree removes stored nfeProc files and exchange files, so a key reused by a
  // later test starts with no stored document.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // legacyPfx selects between the shared PKI's two client PFX files for the same company. maxPolls
  // and the no-op wait let the asynchronous scenario poll instantly, at most three times.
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
  // Keeping nNF and changing cNF produces the same invoice number under a different key. The
  // scenario table uses this to reach the duplicate-number answer.
  NfeDocument Doc(long long nNF, int cNF = 12345678) const {
    NfeDocument d = SampleDocument(pki_.clientCnpj);
    d.ide.nNF = nNF;
    d.ide.cNF = cNF;
    return d;
  }
  // The TLS identity is passed apart from the document's signer, so tests can present one
  // certificate in the handshake and sign with another.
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
  // Stored names which file, if any, must exist under the document's key after the send.
  enum Stored { None, Authorised, Denied };
  struct Case {
    const char* name;
    long long nNF;
    int cNF;
    Scenario scenario;
    int cStat;
    bool protocol;
    Stored stored;
    const char* error;  // part of the error text when there is no status
  } cases[] = {
      {"authorised", 1001, 12345678, Scenario::Authorize, 100, true, Authorised, ""},
      {"the same key again", 1001, 12345678, Scenario::Authorize, 204, false, Authorised, ""},
      {"the same number under another key", 1001, 87654321, Scenario::Authorize, 539, false, None, ""},
      {"denied 110", 1002, 1, Scenario::Deny110, 110, true, Denied, ""},
      {"denied 302", 1003, 1, Scenario::Deny302, 302, true, Denied, ""},
      {"lot rejected", 1004, 1, Scenario::LotReject225, 225, false, None, ""},
      {"service paused", 1005, 1, Scenario::Paused108, 108, false, None, ""},
      {"received, then polled", 1006, 1, Scenario::Async103, 100, true, Authorised, ""},
      {"HTTP 500", 1007, 1, Scenario::Http500, 0, false, None, "HTTP 500"},
      {"connection dropped", 1008, 1, Scenario::DropConnection, 0, false, None, "Falha na comunicacao"},
      {"authorised out of time", 1009, 1, Scenario::Late150, 150, true, Authorised, ""},
  };
  NfeService service(Config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake selects its answer by invoice number, so each case sets the scenario for its own
    // nNF before sending.
    fake_.SetScenario(c.nNF, c.scenario);
    NfeDocument doc = Doc(c.nNF, c.cNF);
    SendResult r = service.Send(doc);
    EXPECT_EQ(r.cStat, c.cStat) << r.xMotivo << r.error;
    EXPECT_EQ(!r.protocolo.empty(), c.protocol);
    EXPECT_EQ(r.key, doc.key);
    EXPECT_FALSE(r.xmlAssinado.empty());
    // A status of 0 means no status came back from the authority; only then must the error contain
    // the case's fragment. With a real status, the error stays empty and xMotivo and cUF 35 are
    // filled.
    if (c.cStat == 0) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    } else {
      EXPECT_TRUE(r.error.empty()) << r.error;
      EXPECT_FALSE(r.xMotivo.empty());
      EXPECT_EQ(r.cUF, 35);
    }
    // An authorised document is stored as "<key>-nfe.xml", a denied one as
    // "<key>-den.xml", both as nfeProc with the authority's protocol.
    const std::string folder = dir_ + "/xml/202603/" + doc.key;
    EXPECT_EQ(std::filesystem::exists(folder + "-nfe.xml"), c.stored == Authorised);
    EXPECT_EQ(std::filesystem::exists(folder + "-den.xml"), c.stored == Denied);
    // Both 100 and 150 count as authorised, so the late case is stored as -nfe.xml like a normal
    // authorisation.
    EXPECT_EQ(r.authorized, c.cStat == 100 || c.cStat == 150);
    EXPECT_EQ(r.denied, c.stored == Denied);
    if (r.authorized || r.denied) {
      EXPECT_EQ(r.nfeProcPath, folder + (r.denied ? "-den.xml" : "-nfe.xml"));
      std::string proc = testsupport::ReadFile(r.nfeProcPath);
      // The stored file must be a schema-valid nfeProc. Read back, its protocol must carry the
      // same status and protocol number as the result, and a digest equal to that of the signed
      // XML. That digest ties the protocol to this exact signed version.
      auto valid = SchemaValidator(testing::SchemaFolder()).Validate(proc, "procNFe_v4.00.xsd");
      EXPECT_TRUE(valid.ok) << valid.complete;
      NfeDocument back = ReadNfe(proc);
      ASSERT_TRUE(back.protocol);
      EXPECT_EQ(back.protocol->cStat, c.cStat);
      EXPECT_EQ(back.protocol->nProt, r.protocolo);
      EXPECT_EQ(back.protocol->digVal, DigestValueOf(r.xmlAssinado));
    }
  }
  // Across the whole table the fake counts two polls in total, fewer than the limit of three set
  // in Config.
  EXPECT_EQ(fake_.polls(), 2);
  // The request carried what the authority reads, with the shop's certificate.
  auto received = fake_.received();
  ASSERT_FALSE(received.empty());
  // clientCn is the subject the fake saw in the TLS handshake. It must be the shop's certificate,
  // whose name ends with the company's CNPJ.
  EXPECT_EQ(received[0].clientCn, "EMPRESA TESTE:" + pki_.clientCnpj);
  EXPECT_EQ(received[0].contentType,
            "application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\"");
  EXPECT_NE(received[0].body.find("<idLote>1</idLote><indSinc>1</indSinc><NFe xmlns="), std::string::npos);
  // The document actually sent carries kHomologationName as xNome, not the sample's name.
  EXPECT_NE(received[0].nfe.find("<xNome>" + std::string(kHomologationName) + "</xNome>"), std::string::npos);
  EXPECT_NE(received[0].nfe.find("<indIEDest>1</indIEDest>"), std::string::npos);
  // Each send keeps its own exchange files although the lot is always 1.
  std::size_t exchanges = 0;
  // This counts the lot-envelope exchange files. At least 16 are only possible if each send writes
  // files under its own name, even though idLote is always 1 (see the body check above).
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/xml/202603"))
    exchanges += e.path().string().find("-env-lot.xml") != std::string::npos;
  EXPECT_GE(exchanges, 2u * 8);
}

// A send whose answer is lost is healed by the protocol query: the document
// is stored exactly as on a direct authorisation. A query for a key the
// authority does not know, or whose protocol belongs to another version of
// the document, stores nothing.
TEST_F(SefazTest, LostAuthorisationIsHealedByTheProtocolQuery) {
  NfeService service(Config());
  // In this scenario the fake authorises and then drops the connection. Send therefore ends with
  // status 0 and an error, and stores no -nfe.xml.
  fake_.SetScenario(6001, Scenario::AuthorizeThenDrop);
  NfeDocument doc = Doc(6001);
  SendResult sent = service.Send(doc);
  EXPECT_EQ(sent.cStat, 0);
  EXPECT_FALSE(sent.error.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/xml/202603/" + doc.key + "-nfe.xml"));

  // Recovery starts from the signed XML that the failed send returned. The protocol query asks by
  // key and must store the same -nfe.xml path that a direct authorisation would have used.
  SendResult healed = service.QueryProtocol(sent.xmlAssinado);
  EXPECT_EQ(healed.cStat, 100) << healed.error;
  EXPECT_TRUE(healed.authorized);
  EXPECT_FALSE(healed.protocolo.empty());
  EXPECT_EQ(healed.nfeProcPath, dir_ + "/xml/202603/" + doc.key + "-nfe.xml");
  NfeDocument back = ReadNfe(testsupport::ReadFile(healed.nfeProcPath));
  ASSERT_TRUE(back.protocol);
  EXPECT_EQ(back.protocol->nProt, healed.protocolo);
  auto received = fake_.received();
  EXPECT_EQ(received.back().service, "NFeConsultaProtocolo4");
  EXPECT_NE(received.back().body.find("<xServ>CONSULTAR</xServ><chNFe>" + doc.key + "</chNFe>"), std::string::npos);
  EXPECT_NE(received.back().contentType.find("NFeConsultaProtocolo4/nfeConsultaNF"), std::string::npos);

  // The same key re-signed (another digest) is not paired with that protocol.
  NfeDocument again = Doc(6001);
  again.infCpl = "outra versao";
  NfeService(Config()).Generate(again);
  // This version is signed with the modern PFX, while the service signs with the legacy one. Both
  // PFX files belong to the same company.
  auto cert = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  SendResult other = service.QueryProtocol(SignXml(WriteNfe(again), "infNFe", cert));
  EXPECT_FALSE(other.authorized);
  EXPECT_NE(other.error.find("outra versao"), std::string::npos) << other.error;

  NfeDocument unknown = Doc(6002);
  NfeService(Config()).Generate(unknown);
  // For a key the fake never saw, the answer is 217 and nothing is stored.
  SendResult none = service.QueryProtocol(SignXml(WriteNfe(unknown), "infNFe", cert));
  EXPECT_EQ(none.cStat, 217);
  EXPECT_FALSE(none.authorized);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/xml/202603/" + unknown.key + "-nfe.xml"));
}

// An expired certificate is refused before anything is signed or sent, with
// its expiry date in the error; a document signed while it was valid still
// verifies as of its signing time.
TEST_F(SefazTest, ExpiredCertificateIsRefusedBeforeSigning) {
  auto cert = Certificate::FromPfxFile(pki_.clientPfxLegacy, pki_.password);
  NfeDocument doc = Doc(7001);
  // dhEmi is built from the real local time. tm_gmtoff is in seconds, so -10800 becomes -180
  // minutes. The document is then signed while the certificate is still valid.
  std::time_t now = std::chrono::system_clock::to_time_t(util::Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  doc.ide.dhEmi = DateTimeTz{{{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, {tm.tm_hour, tm.tm_min, tm.tm_sec, 0}},
                             static_cast<int>(tm.tm_gmtoff / 60)};
  NfeService(Config()).Generate(doc);
  std::string signedToday = SignXml(WriteNfe(doc), "infNFe", cert);
  EXPECT_TRUE(VerifyXml(signedToday, "infNFe", pki_.caCertPem).ok);

  // From here until the clock is destroyed or reset, the code sees a time one day after the
  // certificate's NotAfter.
  util::FakeClock clock(cert.NotAfter() + std::chrono::hours(24));
  NfeDocument late = Doc(7002);
  SendResult r = NfeService(Config()).Send(late);
  EXPECT_EQ(r.cStat, 0);
  // An empty xmlAssinado shows the refusal came before signing. The error must quote the expiry
  // formatted by FormatUtc, and the fake must have received nothing.
  EXPECT_TRUE(r.xmlAssinado.empty());
  EXPECT_NE(r.error.find("vencido em " + FormatUtc(cert.NotAfter())), std::string::npos) << r.error;
  EXPECT_TRUE(fake_.received().empty());

  // Now, after the expiry: plain verification says why it fails; as of the
  // signing time the stored document is still good.
  auto plain = VerifyXml(signedToday, "infNFe", pki_.caCertPem);
  EXPECT_FALSE(plain.ok);
  EXPECT_NE(plain.error.find("vencido em " + FormatUtc(cert.NotAfter())), std::string::npos) << plain.error;
  // Wrapped as a stored nfeProc, the document is verified as of its signing time, so it still
  // passes after the expiry.
  auto stored = VerifyStoredNfe(WriteNfeProc(signedToday, Protocol{2, "X", doc.key, "", "1", "", 100, "ok"}),
                                pki_.caCertPem);
  EXPECT_TRUE(stored.ok) << stored.error;
  // Moving the clock to before NotBefore checks the other end of the validity window: Send must
  // refuse with the "somente a partir de" wording.
  clock.Set(cert.NotBefore() - std::chrono::hours(1));
  EXPECT_NE(NfeService(Config()).Send(late).error.find("somente a partir de"), std::string::npos);
}

// A document that breaks an arithmetic rule is neither signed nor sent; the
// send result names the rule and the figures.
TEST_F(SefazTest, DocumentBreakingARuleIsNotSent) {
  NfeDocument doc = Doc(8001);
  // The items add up to 145.00, so a total of 146 breaks rule 610. The error must name the rule
  // and both figures, and nothing may be signed or sent.
  doc.total.icms.vNF = M("146");
  SendResult r = NfeService(Config()).Send(doc);
  EXPECT_EQ(r.cStat, 0);
  EXPECT_TRUE(r.xmlAssinado.empty());
  EXPECT_NE(r.erroRegrasdeNegocios.find("Regra 610 (vNF)"), std::string::npos) << r.erroRegrasdeNegocios;
  EXPECT_NE(r.erroRegrasdeNegocios.find("vNF 146.00, calculado 145.00"), std::string::npos) << r.erroRegrasdeNegocios;
  EXPECT_NE(r.error.find(doc.key), std::string::npos);
  EXPECT_TRUE(fake_.received().empty());
}

// The answer's time-out bounds the whole wait: an authority that keeps
// silent is given up when the setting has passed, not after twice the
// setting (the TLS socket's own time-out waits once in the read and once
// more in a poll).
TEST_F(SefazTest, AnswerPastTheTimeOutEndsTheWait) {
  SefazConfig cfg = Config().sefaz;
  // With 800 ms, the whole exchange must end between 800 ms and 1600 ms, and after exactly one
  // request, with no retry.
  cfg.readTimeout = 800ms;
  fake_.SetScenario(2001, Scenario::Delay);
  auto cert = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  const std::string signedNfe = SignXml(WriteNfe(Doc(2001)), "infNFe", cert);
  SefazClient client = Client(cert, cfg);
  const auto started = std::chrono::steady_clock::now();
  AuthorizationResult r = client.Authorize(signedNfe);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.cStat, 0);
  EXPECT_EQ(r.error, "Tempo de espera esgotado na comunicacao com a SEFAZ: sem resposta em 800 ms");
  EXPECT_GE(waited, cfg.readTimeout);
  EXPECT_LT(waited, 2 * cfg.readTimeout);
  EXPECT_EQ(fake_.received().size(), 1u);
}

TEST_F(SefazTest, AuthorityChecksSignatureSignerKeyAndEnvironment) {
  auto client = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  auto other = Certificate::FromPfxFile(pki_.otherPfx, pki_.password);
  SefazConfig cfg = Config().sefaz;
  struct Case {
    const char* name;
    // Each document is built by a lambda, so it is signed only when its case runs, after the
    // fixture is in place.
    std::function<std::string()> signedNfe;
    int cStat;
  } cases[] = {
      {"signed by another company than the TLS client",
       [&] { return SignXml(WriteNfe(Doc(3001)), "infNFe", other); }, 213},
      {"changed after signing",
       [&] {
         std::string s = SignXml(WriteNfe(Doc(3002)), "infNFe", client);
         // 17 is the length of "<vNF>145.00</vNF>" (5 + 6 + 6). The edit is made after signing, so
         // the digest no longer matches.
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
         // Replacing the last digit with 0 when it is 9, and with 9 otherwise, always changes the
         // key. The first occurrence of the key in the written XML is the infNFe Id, which is then
         // signed as changed, so the signature is valid while the Id and the key disagree.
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
    // Every case gets lot status 104. Each refusal shows only in the per-document cStat.
    EXPECT_EQ(r.lotStat, 104) << c.name;
  }
}

TEST_F(SefazTest, TlsPeersAreChecked) {
  SefazConfig cfg = Config().sefaz;
  // The rogue certificate signs the document, but the test expects failure before the document
  // matters, in the TLS handshake.
  std::string signedNfe = SignXml(WriteNfe(Doc(4001)), "infNFe", Certificate::FromPfxFile(pki_.roguePfx, pki_.password));
  // A client certificate from a CA the authority does not trust is refused in the handshake.
  auto rogue = Client(Certificate::FromPfxFile(pki_.roguePfx, pki_.password), cfg).Authorize(signedNfe);
  EXPECT_EQ(rogue.cStat, 0);
  EXPECT_FALSE(rogue.error.empty());
  // A server certificate that the configured bundle does not vouch for is refused by the client.
  SefazConfig distrust = cfg;
  // The client now trusts only the rogue CA, so the fake's server certificate fails validation on
  // the client side.
  distrust.caBundle = pki_.rogueCaCertFile;
  auto client = Certificate::FromPfxFile(pki_.clientPfxModern, pki_.password);
  auto r = Client(client, distrust).Authorize(SignXml(WriteNfe(Doc(4002)), "infNFe", client));
  EXPECT_EQ(r.cStat, 0);
  EXPECT_FALSE(r.error.empty());
  // Neither refused handshake may leave a request at the fake.
  EXPECT_TRUE(fake_.received().empty());
  // Wrong media type and wrong action are refused at the HTTP level.
  auto transport = MakeHttpsTransport(client, cfg);
  // Post returns the HTTP status instead of failing, so a SOAP action the fake does not expect
  // shows up as 500.
  auto wrongAction = transport->Post(fake_.BaseUrl() + "NFeAutorizacao4", "urn:outra", SoapEnvelope("urn:x", "<a/>"));
  EXPECT_EQ(wrongAction.status, 500);
}

TEST_F(SefazTest, SchemaFailureIsReportedAndNothingIsSent) {
  NfeDocument doc = Doc(5001);
  // An NCM of three digits fails the schema. The full report must give the element path, the error
  // must name the key, and nothing may be sent.
  doc.det[0].prod.NCM = "123";
  SendResult r = NfeService(Config()).Send(doc);
  EXPECT_EQ(r.cStat, 0);
  EXPECT_FALSE(r.erroValidacao.empty());
  EXPECT_NE(r.erroValidacaoCompleto.find("NFe/infNFe/det/prod/NCM"), std::string::npos);
  EXPECT_NE(r.error.find(doc.key), std::string::npos);
  EXPECT_TRUE(fake_.received().empty());
  NfeConfig noSchemas = Config();
  // An empty schema folder must make Send fail rather than skip validation.
  noSchemas.schemaFolder = dir_ + "/vazio";
  NfeDocument ok = Doc(5002);
  EXPECT_EQ(NfeService(noSchemas).Send(ok).cStat, 0);
  NfeConfig badPassword = Config();
  badPassword.pfxPassword = "errada";
  // A wrong password must fail without the error echoing it. The final check covers every send in
  // this test.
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
  // The supplier's document gets its key directly here, without going through NfeService.
  AssignKey(supplier);
  std::string full = WriteNfeProc(SignXml(WriteNfe(supplier), "infNFe", cert),
                                  Protocol{2, "X", supplier.key, "2026-03-15T10:21:00-03:00", "135260000000009", "", 100, "Autorizado"});
  std::string summary = "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + supplier.key +
                        "</chNFe><CNPJ>99888777000161</CNPJ><xNome>FORNECEDOR</xNome><IE>123</IE>"
                        "<dhEmi>2026-03-15T10:20:30-03:00</dhEmi><tpNF>1</tpNF><vNF>145.00</vNF><cSitNFe>1</cSitNFe></resNFe>";
  // The two entries are seen in order: the first query returns the summary, and the query after
  // the manifestation event returns the full nfeProc.
  fake_.SetDistribution(supplier.key, {{138, "resNFe_v1.01.xsd", summary}, {138, "procNFe_v4.00.xsd", full}});

  auto first = sefaz.DistributionByKey(35, pki_.clientCnpj, supplier.key);
  EXPECT_EQ(first.cStat, 138) << first.error;
  ASSERT_EQ(first.documents.size(), 1u);
  EXPECT_TRUE(first.documents[0].IsSummary());
  EXPECT_EQ(first.documents[0].chDFe, supplier.key);
  EXPECT_EQ(first.documents[0].vNF, M("145"));

  // The event is signed on infEvento and sent to "AN". Its body must carry tpEvento 210200 and
  // cOrgao 91.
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
  // The name comes from the full document's emitter, not from the summary's "FORNECEDOR". This
  // shows the fields are taken from the full document.
  EXPECT_EQ(doc.xNome, "EMPRESA TESTE LTDA");
  EXPECT_EQ(doc.vNF, M("145"));
  // The full document's XML is returned byte for byte as given to the fake.
  EXPECT_EQ(doc.xml, full);
  // A key that was never registered gives 137.
  EXPECT_EQ(sefaz.DistributionByKey(35, pki_.clientCnpj, std::string(44, '1')).cStat, 137);

  // The registry name is parsed to a plain "&", and a CNPJ the fake does not know gives 259 with
  // no entries.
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

}  // namespace
}  // namespace tessaro::fiscal
