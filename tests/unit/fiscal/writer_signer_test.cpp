/*
 * These tests cover the XML writer, the signer and the schema validator. They check WriteNfe's
 * element order, number formats, escaping, trimming and ICMS group choice. They check where
 * SignXml places the signature and which algorithms it names, confirmed both by VerifyXml and by
 * the xmlsec1 command-line tool against the test CA. They also check how certificates fail to load
 * and how the validator reports problems. Every test reads the shared test PKI, and
 * XmlSecCliVerifies writes a temporary file into the PKI's folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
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
using testing::SchemaFolder;

// Without an argument this loads the modern client PFX. Both variants hold the same company's
// certificate.
Certificate ClientCert(bool legacy = false) {
  const auto& pki = testsupport::SharedPki();
  return Certificate::FromPfxFile(legacy ? pki.clientPfxLegacy : pki.clientPfxModern, pki.password);
}

// The independent check: the xmlsec1 command-line tool against the test CA.
bool XmlSecCliVerifies(const std::string& signedXml, const std::string& idNode = "infNFe") {
  const auto& pki = testsupport::SharedPki();
  // The file name is derived from a hash of the content, so different documents checked one after
  // another get different files.
  std::string file = pki.dir + "/verify-" + std::to_string(std::hash<std::string>()(signedXml)) + ".xml";
  std::ofstream(file) << signedXml;
  // --id-attr:Id tells xmlsec1 to treat the Id attribute of the named element as an XML ID, so the
  // Reference URI "#NFe..." resolves. Output is discarded, and only exit status 0 counts as
  // verified.
  std::string cmd = "xmlsec1 --verify --trusted-pem " + pki.caCertFile + " --id-attr:Id " + idNode + " " + file +
                    " >/dev/null 2>&1";
  bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(file);
  return ok;
}

TEST(NfeWriter, ElementOrderNumbersAndEscaping) {
  std::string xml = WriteNfe(SampleDocument());
  // rfind with position 0 is a starts-with test: it can only match at offset 0.
  EXPECT_EQ(xml.rfind("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe", 0), 0u);
  EXPECT_EQ(xml.find('\n'), std::string::npos);
  // The written XML has no line breaks and no blanks between tags, since the signed bytes must
  // match what is sent.
  EXPECT_EQ(xml.find("> <"), std::string::npos);
  // Decimals with "." in the layout's digits; texts escaped.
  EXPECT_NE(xml.find("<qCom>2.0000</qCom><vUnCom>50.0000</vUnCom><vProd>100.00</vProd>"), std::string::npos);
  EXPECT_NE(xml.find("<pICMS>18.00</pICMS><vICMS>16.20</vICMS>"), std::string::npos);
  EXPECT_NE(xml.find("<xFant>LOJA &amp; CIA &lt;TESTE&gt;</xFant>"), std::string::npos);
  // Optional amounts: a discount above 0 is written, an unset freight is not.
  EXPECT_NE(xml.find("<vDesc>10.00</vDesc><indTot>1</indTot>"), std::string::npos);
  // The first "<vFrete>" must be the total's zero value. If an item wrote a freight element, it
  // would come earlier and the two positions would differ.
  EXPECT_EQ(xml.find("<vFrete>"), xml.find("<vFrete>0.00</vFrete>"));  // only the total carries it
  // The reduced-rate group and the monophasic group of the reform.
  EXPECT_NE(xml.find("<gIBSUF><pIBSUF>0.10</pIBSUF><gRed><pRedAliq>80.00</pRedAliq><pAliqEfet>0.02</pAliqEfet>"
                     "</gRed><vIBSUF>0.01</vIBSUF></gIBSUF>"),
            std::string::npos);
  EXPECT_NE(xml.find("<gMonoRet><qBCMonoRet>10.0000</qBCMonoRet>"), std::string::npos);
  // The retained-ST group of CST 60.
  EXPECT_NE(xml.find("<ICMS60><orig>0</orig><CST>60</CST><vBCSTRet>50.00</vBCSTRet><pST>18.00</pST>"
                     "<vICMSSubstituto>4.50</vICMSSubstituto><vICMSSTRet>4.50</vICMSSTRet></ICMS60>"),
            std::string::npos);
  // Blanks around texts are trimmed.
  auto doc = SampleDocument();
  doc.emit.xNome = "  EMPRESA TESTE LTDA \t";
  EXPECT_NE(WriteNfe(doc).find("<xNome>EMPRESA TESTE LTDA</xNome>"), std::string::npos);
}

// Each ICMS situation lands in its layout group with the fields that group allows.
TEST(NfeWriter, IcmsGroupByCstOrCsosn) {
  struct Case {
    const char* cst;
    const char* csosn;
    const char* expect;
  } cases[] = {
      {"00", "", "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>90.00</vBC>"},
      {"41", "", "<ICMS40><orig>0</orig><CST>41</CST></ICMS40>"},
      {"20", "", "<ICMS20><orig>0</orig><CST>20</CST><modBC>3</modBC><pRedBC>0.00</pRedBC>"},
      {"51", "", "<ICMS51><orig>0</orig><CST>51</CST><modBC>3</modBC><vBC>90.00</vBC><pICMS>18.00</pICMS><vICMS>16.20</vICMS></ICMS51>"},
      {"90", "", "<ICMS90><orig>0</orig><CST>90</CST><modBC>3</modBC><vBC>90.00</vBC><pICMS>18.00</pICMS><vICMS>16.20</vICMS></ICMS90>"},
      {"", "101", "<ICMSSN101><orig>0</orig><CSOSN>101</CSOSN><pCredSN>0.00</pCredSN><vCredICMSSN>0.00</vCredICMSSN></ICMSSN101>"},
      {"", "103", "<ICMSSN102><orig>0</orig><CSOSN>103</CSOSN></ICMSSN102>"},
      {"", "203", "<ICMSSN202><orig>0</orig><CSOSN>203</CSOSN><modBCST>4</modBCST><vBCST>0.00</vBCST>"},
      {"", "500", "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN></ICMSSN500>"},
      {"", "900", "<ICMSSN900><orig>0</orig><CSOSN>900</CSOSN><modBC>3</modBC><vBC>90.00</vBC>"},
  };
  const auto& pki = testsupport::SharedPki();
  auto cert = ClientCert();
  SchemaValidator validator(SchemaFolder());
  for (const auto& c : cases) {
    auto doc = SampleDocument(pki.clientCnpj);
    Icms& icms = doc.det[0].imposto.icms;
    icms.CST = c.cst;
    icms.CSOSN = c.csosn;
    // CSOSN cases run with CRT 1, while CST cases keep the sample's CRT. Several codes share one
    // group: 103 is written as ICMSSN102 and 203 as ICMSSN202.
    if (*c.csosn) doc.emit.CRT = 1;
    std::string xml = WriteNfe(doc);
    EXPECT_NE(xml.find(c.expect), std::string::npos) << c.cst << c.csosn << "\n" << xml;
    // Each variant is signed before validation, because the schema requires a Signature (see the
    // unsigned check in the schema test).
    auto result = validator.Validate(SignXml(xml, "infNFe", cert), "nfe_v4.00.xsd");
    EXPECT_TRUE(result.ok) << c.cst << c.csosn << ": " << result.complete;
  }
  auto doc = SampleDocument();
  doc.det[0].imposto.icms.CST = "99";
  // A CST with no layout group makes WriteNfe throw rather than write a document.
  EXPECT_THROW(WriteNfe(doc), std::invalid_argument);
}

TEST(NfeSigner, SignedDocumentIsSchemaValidAndVerifiesIndependently) {
  const auto& pki = testsupport::SharedPki();
  // The modern and legacy PFX must give the same CNPJ and signatures that pass the same checks.
  for (bool legacy : {false, true}) {
    auto cert = ClientCert(legacy);
    EXPECT_EQ(cert.Cnpj(), pki.clientCnpj);
    std::string signedXml = SignXml(WriteNfe(SampleDocument(pki.clientCnpj)), "infNFe", cert);
    EXPECT_EQ(signedXml.find('\n'), std::string::npos);
    EXPECT_EQ(signedXml.find('\r'), std::string::npos);
    // The signature sits right after infNFe, without a prefix, with the leaf certificate only.
    EXPECT_NE(signedXml.find("</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos);
    EXPECT_NE(signedXml.find("<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"),
              std::string::npos);
    EXPECT_NE(signedXml.find("<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"),
              std::string::npos);
    EXPECT_NE(signedXml.find("<Reference URI=\"#NFe"), std::string::npos);
    std::size_t certs = 0;
    // The search restarts at p + 1, so every occurrence is counted. Exactly one certificate means
    // the chain is not embedded.
    for (auto p = signedXml.find("<X509Certificate>"); p != std::string::npos; p = signedXml.find("<X509Certificate>", p + 1))
      ++certs;
    EXPECT_EQ(certs, 1u);

    auto valid = SchemaValidator(SchemaFolder()).Validate(signedXml, "nfe_v4.00.xsd");
    EXPECT_TRUE(valid.ok) << valid.complete;
    EXPECT_TRUE(XmlSecCliVerifies(signedXml)) << signedXml;
    auto own = VerifyXml(signedXml, "infNFe", pki.caCertPem);
    EXPECT_TRUE(own.ok) << own.error;
    // VerifyXml returns the signer's DER and the digest it checked. Both must match the loaded
    // certificate and DigestValueOf.
    EXPECT_EQ(own.certDer, cert.CertDer());
    EXPECT_EQ(own.digestValue, DigestValueOf(signedXml));

    // One character changed inside infNFe breaks both checks.
    std::string tampered = signedXml;
    // 17 is the length of the replaced element. Changing a single digit must break both verifiers.
    tampered.replace(tampered.find("<vNF>145.00</vNF>"), 17, "<vNF>146.00</vNF>");
    EXPECT_FALSE(XmlSecCliVerifies(tampered));
    EXPECT_FALSE(VerifyXml(tampered, "infNFe", pki.caCertPem).ok);
  }
}

TEST(NfeSigner, UntrustedSignerAndWrongPasswordAreRefused) {
  const auto& pki = testsupport::SharedPki();
  auto rogue = Certificate::FromPfxFile(pki.roguePfx, pki.password);
  std::string signedXml = SignXml(WriteNfe(SampleDocument(pki.clientCnpj)), "infNFe", rogue);
  // The rogue signature is internally consistent, but its certificate does not chain to the test
  // CA, so both verifiers reject it.
  EXPECT_FALSE(VerifyXml(signedXml, "infNFe", pki.caCertPem).ok);
  EXPECT_FALSE(XmlSecCliVerifies(signedXml));
  try {
    // A wrong password must throw CertificateError, and the message must not contain the password
    // given.
    Certificate::FromPfxFile(pki.clientPfxLegacy, "senha-errada-123");
    FAIL() << "wrong password accepted";
  } catch (const CertificateError& e) {
    EXPECT_EQ(std::string(e.what()).find("senha-errada-123"), std::string::npos);
  }
  EXPECT_THROW(Certificate::FromPfxFile(pki.dir + "/nao-existe.pfx", pki.password), CertificateError);
}

TEST(SchemaValidator, FailuresAreReportedAndNeverPass) {
  const auto& pki = testsupport::SharedPki();
  auto doc = SampleDocument(pki.clientCnpj);
  doc.det[0].prod.NCM = "123";  // neither 2 nor 8 digits
  std::string signedXml = SignXml(WriteNfe(doc), "infNFe", ClientCert());
  SchemaValidator validator(SchemaFolder());
  auto r = validator.Validate(signedXml, "nfe_v4.00.xsd");
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.issues.empty());
  EXPECT_EQ(r.issues[0].element, "NCM");
  EXPECT_EQ(r.issues[0].path, "NFe/infNFe/det/prod/NCM");
  EXPECT_NE(r.first.find("NCM"), std::string::npos);
  // The complete report starts with "TAG:" plus the element path, followed by " ID:".
  EXPECT_EQ(r.complete.rfind("TAG:NFe/infNFe/det/prod/NCM ID:", 0), 0u) << r.complete;
  // The unsigned document lacks the required Signature.
  EXPECT_FALSE(validator.Validate(WriteNfe(SampleDocument()), "nfe_v4.00.xsd").ok);
  // A missing schema file is a failure, not a pass.
  auto missing = SchemaValidator(pki.dir + "/sem-schemas").Validate(signedXml, "nfe_v4.00.xsd");
  // A folder without schemas must yield a failure whose first message says the schema was not
  // found.
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.first.find("nao encontrado"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::fiscal
