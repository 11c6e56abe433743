/*
 * Tests reading NF-e texts back into the model. Documents written by WriteNfe and signed must come
 * back as an equal model. A processed document must carry its protocol. Events are read from a
 * procEventoNFe text or from inside a SOAP answer. Inputs are built from SampleDocument
 * (AssignKey, SignXml and often the schema validator first) or from literal XML, and results are
 * compared field by field and as a whole. Refusals are checked as XmlError: entity declarations,
 * malformed or foreign roots, a number with a comma, texts over kMaxXmlBytes, another layout
 * version and keys that disagree with the document.
 */
#include <gtest/gtest.h>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/schema_validator.h"
#include "fiscal/signer.h"
#include "support/pki.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "unit/fiscal/sample_document.h"

namespace tessaro::fiscal {
namespace {

using testing::M;
using testing::SampleDocument;

// Writes the model and signs its infNFe element with the shared test PKI's client certificate.
// Callers run AssignKey first, so the signed text carries the document's own key.
std::string SignedSample(NfeDocument doc) {
  const auto& pki = testsupport::SharedPki();
  return SignXml(WriteNfe(doc), "infNFe", Certificate::FromPfxFile(pki.clientPfxModern, pki.password));
}

TEST(NfeReader, RoundTripGivesAnEqualModel) {
  const auto& pki = testsupport::SharedPki();
  NfeDocument original = SampleDocument(pki.clientCnpj);
  // The key is assigned before signing so that the original carries the same key the reader takes
  // from the Id; the whole-model comparison at the end covers it.
  AssignKey(original);
  std::string signedXml = SignedSample(original);
  auto valid = SchemaValidator(testing::SchemaFolder()).Validate(signedXml, "nfe_v4.00.xsd");
  // ASSERT rather than EXPECT, because comparing fields read from a schema-invalid text would tell
  // nothing; valid.complete holds the validator's full message.
  ASSERT_TRUE(valid.ok) << valid.complete;
  NfeDocument back = ReadNfe(signedXml);
  // Groups are compared one by one first, so a failure names the group that differs before the
  // whole-model equality is checked.
  EXPECT_EQ(back.ide, original.ide);
  EXPECT_EQ(back.emit, original.emit);
  EXPECT_EQ(back.dest, original.dest);
  ASSERT_EQ(back.det.size(), 2u);
  EXPECT_EQ(back.det[0], original.det[0]);
  EXPECT_EQ(back.det[1], original.det[1]);
  EXPECT_EQ(back.total, original.total);
  EXPECT_EQ(back.cobr, original.cobr);
  EXPECT_EQ(back, original);
  // A signed NFe without the nfeProc wrapper yields no protocol.
  EXPECT_FALSE(back.protocol);
}

TEST(NfeReader, ProcessedDocumentWithProtocolAndWithoutRecipient) {
  const auto& pki = testsupport::SharedPki();
  NfeDocument doc = SampleDocument(pki.clientCnpj);
  // With dest and cobr removed, the reader must leave dest empty rather than fill it with
  // defaults.
  doc.ide.mod = 65;  // a consumer invoice of an anonymous buyer
  doc.dest.reset();
  doc.cobr.reset();
  // One payment of 150 against the sample's vNF of 145, so vTroco records the change: 150 - 145 =
  // 5.
  doc.pag.detPag = {{std::nullopt, "01", M("150")}};
  doc.pag.vTroco = M("5");
  AssignKey(doc);
  std::string signedXml = SignedSample(doc);
  // The protocol's key is doc.key and its digest is taken from the signed text, which ties the
  // protocol to this exact signature.
  Protocol prot{2, "SVRS202401", doc.key, "2026-03-15T10:21:00-03:00", "135260000012345",
                DigestValueOf(signedXml), 100, "Autorizado o uso da NF-e"};
  // Wraps the signed NFe and the protocol into nfeProc, which is validated against the procNFe
  // schema instead of the NFe one.
  std::string proc = WriteNfeProc(signedXml, prot);
  auto valid = SchemaValidator(testing::SchemaFolder()).Validate(proc, "procNFe_v4.00.xsd");
  EXPECT_TRUE(valid.ok) << valid.complete;
  NfeDocument back = ReadNfe(proc);
  EXPECT_FALSE(back.dest);
  ASSERT_TRUE(back.protocol);
  EXPECT_EQ(*back.protocol, prot);
  EXPECT_EQ(back.pag.vTroco, M("5"));
  // Once the protocol is dropped, the rest must equal the model written, so the wrapper adds
  // nothing else to the model.
  back.protocol.reset();
  EXPECT_EQ(back, doc);
}

TEST(NfeReader, ToleratesIndentationAndRefusesHostileOrMalformedXml) {
  // A hand-written nfeProc with newlines and indentation between elements and most optional groups
  // left out. The reader must skip the whitespace and still take the key, tpEmis and the item
  // values.
  std::string pretty =
      "<?xml version=\"1.0\"?>\n<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">\n"
      "  <NFe>\n    <infNFe Id=\"NFe35260311222333000181650010000010011123456786\" versao=\"4.00\">\n"
      "      <ide><cUF>35</cUF><cNF>12345678</cNF><mod>65</mod><serie>1</serie><nNF>1001</nNF>\n"
      "        <dhEmi>2026-03-15T10:20:30-03:00</dhEmi><tpEmis>9</tpEmis><tpAmb>1</tpAmb></ide>\n"
      "      <emit><CNPJ>11222333000181</CNPJ></emit>\n"
      "      <det nItem=\"1\"><prod><cProd>X</cProd><qCom>1.2346</qCom></prod>\n"
      "        <imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><vBC>10.00</vBC><pICMS>18.00</pICMS>"
      "<vICMS>1.80</vICMS></ICMS00></ICMS></imposto></det>\n"
      "      <pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag>\n"
      "    </infNFe>\n  </NFe>\n</nfeProc>\n";
  NfeDocument d = ReadNfe(pretty);
  // The key is the Id attribute without its NFe prefix.
  EXPECT_EQ(d.key, "35260311222333000181650010000010011123456786");
  EXPECT_EQ(d.ide.tpEmis, 9);
  EXPECT_FALSE(d.protocol);
  EXPECT_FALSE(d.dest);
  ASSERT_EQ(d.det.size(), 1u);
  // Four decimals survive reading, and the text 1.80 must equal M("1.8"): values compare by
  // amount, not by how they are written.
  EXPECT_EQ(d.det[0].prod.qCom, M("1.2346"));
  EXPECT_EQ(d.det[0].imposto.icms.vICMS, M("1.8"));

  // Each input must raise XmlError rather than be resolved, expanded or partly read; << x prints
  // whichever input got through.
  const char* hostile[] = {
      // external entity (XXE)
      "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<NFe><infNFe><ide><natOp>&x;</natOp></ide></infNFe></NFe>",
      // entity expansion (billion laughs)
      "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><NFe>&b;</NFe>",
      "<NFe><infNFe>",         // not well formed
      "<outro/>",              // no NFe at all
  };
  for (const char* x : hostile) EXPECT_THROW(ReadNfe(x), XmlError) << x;
  // A number that is not a number is an error, not a silent zero.
  std::string bad = pretty;
  // Puts a decimal comma into qCom; only the first occurrence of 1.2346 is replaced, and that is
  // the qCom text.
  bad.replace(bad.find("1.2346"), 6, "1,2346");
  EXPECT_THROW(ReadNfe(bad), XmlError);
  // Nothing longer than a real document is parsed at all.
  std::string padded = pretty + std::string(kMaxXmlBytes - pretty.size(), ' ');
  EXPECT_NO_THROW(ReadNfe(padded));
  padded += ' ';
  EXPECT_THROW(ReadNfe(padded), XmlError);
}

TEST(NfeReader, ProcessedEvent) {
  std::string xml =
      "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
      "<evento versao=\"1.00\"><infEvento Id=\"ID1101113526031122233300018165001000001001112345678301\">"
      "<cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ>"
      "<chNFe>35260311222333000181650010000010011123456783</chNFe>"
      "<dhEvento>2026-03-15T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
      "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
      "<nProt>135260000012345</nProt><xJust>Erro de digitacao no pedido</xJust></detEvento></infEvento></evento>"
      "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP_EVENTOS</verAplic><cOrgao>35</cOrgao>"
      "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
      "<chNFe>35260311222333000181650010000010011123456783</chNFe><tpEvento>110111</tpEvento>"
      "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-03-15T11:00:05-03:00</dhRegEvento>"
      "<nProt>135260000099999</nProt></infEvento></retEvento></procEventoNFe>";
  // One procEventoNFe gives one event: the sent infEvento goes into info and the retEvento answer
  // goes into ret.
  auto events = ReadEvents(xml);
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  // substr(8) skips "ID" and the six-digit tpEvento, leaving the 44-character key followed by the
  // sequence "01".
  EXPECT_EQ(e.info.Id.substr(8), "3526031122233300018165001000001001112345678301");
  EXPECT_EQ(e.info.chNFe, "35260311222333000181650010000010011123456783");
  EXPECT_EQ(e.info.tpEvento, "110111");
  // The local hour 11 is kept as written, not shifted by the -03:00 offset.
  EXPECT_EQ(e.info.dhEvento.local.time.hour, 11);
  // This nProt comes from detEvento and is the protocol being cancelled; ret->nProt is the event's
  // own registration number.
  EXPECT_EQ(e.info.nProt, "135260000012345");
  ASSERT_TRUE(e.ret);
  EXPECT_EQ(e.ret->cStat, 135);
  EXPECT_EQ(e.ret->nProt, "135260000099999");
  // An empty procEventoNFe has no event and is refused; a valid event padded past kMaxXmlBytes is
  // refused too.
  EXPECT_THROW(ReadEvents("<procEventoNFe/>"), XmlError);
  EXPECT_THROW(ReadEvents(xml + std::string(kMaxXmlBytes, ' ')), XmlError);
}

// Only layout 4.00 is read, and the key must be the document's own: its
// check digit and each part against the document's fields.
TEST(NfeReader, RefusesOtherVersionsAndKeysThatDisagreeWithTheDocument) {
  const auto& pki = testsupport::SharedPki();
  NfeDocument doc = SampleDocument(pki.clientCnpj);
  AssignKey(doc);
  // The text is unsigned, so the version and key checks are exercised without a signature.
  const std::string xml = WriteNfe(doc);
  ASSERT_NO_THROW(ReadNfe(xml));
  // with() replaces the first occurrence of from. If from is missing, the test fails and the text
  // is returned unchanged, so that case then also fails as "accepted".
  auto with = [&](const std::string& from, const std::string& to) {
    std::string x = xml;
    auto pos = x.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? x : x.replace(pos, from.size(), to);
  };
  // A key with a valid check digit but another part than the document's.
  auto key = [&](int from, const std::string& part) {
    // Takes the 43 characters before the check digit, overwrites the part at offset from, and
    // appends a freshly computed check digit, so only the comparison of part against field can
    // refuse the key. For example, key(0, "33") turns cUF 35 into 33.
    std::string k = doc.key.substr(0, 43);
    k.replace(from, part.size(), part);
    k += std::to_string(KeyCheckDigit(k));
    // Only the Id attribute is changed, not other occurrences of the key.
    return with("Id=\"NFe" + doc.key, "Id=\"NFe" + k);
  };
  // Each case pairs an altered text with a fragment that the XmlError message must contain. The
  // offsets passed to key() are 0 state, 4 month, 6 issuer (14 characters), 20 model, 22 series
  // and 25 number. "wrong check digit" adds 1 mod 10 to the last digit.
  struct Case {
    const char* name;
    std::string xml;
    const char* message;
  } cases[] = {
      {"layout 3.10", with("versao=\"4.00\"", "versao=\"3.10\""), "Versao do leiaute da NF-e nao suportada: \"3.10\""},
      {"wrong check digit", with(doc.key, doc.key.substr(0, 43) + std::to_string((doc.key[43] - '0' + 1) % 10)),
       "digito verificador"},
      {"not a key", with(doc.key, doc.key.substr(0, 43) + "X"), "Chave de acesso invalida"},
      {"state", key(0, "33"), "cUF: chave 33, documento 35"},
      {"month", key(4, "04"), "ano e mes de emissao: chave 2604, documento 2603"},
      {"issuer", key(6, "99888777000161"), "CNPJ/CPF do emitente: chave 99888777000161"},
      {"model", key(20, "65"), "modelo: chave 65, documento 55"},
      {"series", key(22, "002"), "serie: chave 002, documento 001"},
      {"number", key(25, "000001002"), "numero: chave 000001002, documento 000001001"},
  };
  // ReadNfe must throw for every case, and the caught message is searched for the expected
  // fragment; an exception of any other type leaves the loop and fails the test.
  for (const auto& c : cases) {
    try {
      ReadNfe(c.xml);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const XmlError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // Whoever must read the key as sent (the local authority) can ask for that.
  ReadOptions lenient;
  lenient.checkKey = false;
  // cases[3] is the state case: with checkKey off, its well-formed but disagreeing key is
  // accepted.
  EXPECT_NO_THROW(ReadNfe(cases[3].xml, lenient));
}

// The events of a protocol query's SOAP answer: each procEventoNFe with its
// own answer part, wherever the envelope puts them.
TEST(NfeReader, EventsInsideASoapAnswer) {
  // Builds one procEventoNFe for a given tpEvento and registration number, with the Id as ID +
  // tpEvento + key + 01. It declares no namespace and inherits retConsSitNFe's default one.
  auto proc = [](const char* tp, const char* nProt) {
    const std::string key = "35260311222333000181550010000010011123456783";
    return std::string("<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID") + tp + key +
           "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>" + key +
           "</chNFe><dhEvento>2026-03-15T11:00:00-03:00</dhEvento><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento></infEvento></evento>"
           "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao>"
           "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" + key + "</chNFe><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2026-03-15T11:00:05-03:00</dhRegEvento><nProt>" +
           nProt + "</nProt></infEvento></retEvento></procEventoNFe>";
  };
  // The events sit in retConsSitNFe, under nfeResultMsg in the SOAP body, after the query's own
  // status fields.
  std::string soap =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">"
      "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><cStat>101</cStat>"
      "<xMotivo>Cancelamento de NF-e homologado</xMotivo>" +
      proc("110110", "135260000000001") + proc("110111", "135260000000002") +
      "</retConsSitNFe></nfeResultMsg></soap:Body></soap:Envelope>";
  // Events come back in document order, each paired with its own retEvento.
  auto events = ReadEvents(soap);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].info.tpEvento, "110110");
  EXPECT_EQ(events[1].info.tpEvento, "110111");
  ASSERT_TRUE(events[0].ret && events[1].ret);
  EXPECT_EQ(events[0].ret->nProt, "135260000000001");
  EXPECT_EQ(events[1].ret->nProt, "135260000000002");
  // An answer without any event is still an error.
  EXPECT_THROW(ReadEvents("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                          "<retEnvEvento/></soap:Body></soap:Envelope>"),
               XmlError);
}

}  // namespace
}  // namespace tessaro::fiscal
