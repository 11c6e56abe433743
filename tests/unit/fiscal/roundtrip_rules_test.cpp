/*
 * Checks that whole NF-e documents survive writing, signing, schema validation and reading without
 * change. It also checks that zero rates the schema requires are still written, and that an
 * alphanumeric CNPJ works through key, signature, protocol wrapper and file store. Finally,
 * CheckNfeRules must report each broken sum or formula with its rule number and figures. Documents
 * come from the fixture builders. SignedValid signs them with one certificate loaded once and
 * validates them against the NFe schema. The rule tests edit a fresh NormalRegimeDocument per case
 * and search FormatViolations' text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fiscal/certificate.h"
#include "fiscal/file_store.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/nfe_rules.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/schema_validator.h"
#include "fiscal/signer.h"
#include "support/pki.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "unit/fiscal/fixtures.h"

namespace tessaro::fiscal {
namespace {

using testing::M;

// Loaded from the shared PKI's client PFX on the first call and kept for the rest of the run; the
// static's initializer runs once however many tests call it.
const Certificate& Cert() {
  static const Certificate c = [] {
    const auto& pki = testsupport::SharedPki();
    return Certificate::FromPfxFile(pki.clientPfxModern, pki.password);
  }();
  return c;
}

// Signed and checked against the official schema; the failure text otherwise.
std::string SignedValid(const std::string& xml) {
  std::string signedXml = SignXml(xml, "infNFe", Cert());
  auto r = SchemaValidator(testing::SchemaFolder()).Validate(signedXml, "nfe_v4.00.xsd");
  // EXPECT rather than ASSERT: the signed text is returned even when it is invalid, so callers go
  // on and report their own checks. The unsigned text is printed for diagnosis.
  EXPECT_TRUE(r.ok) << r.complete << "\n" << xml;
  return signedXml;
}

// A name shown through SCOPED_TRACE and a builder that makes a fresh document on each call.
struct Fixture {
  const char* name;
  std::function<NfeDocument()> make;
};

std::vector<Fixture> Fixtures() {
  // cnpj is captured by value, so the builders stay usable after Fixtures returns.
  const std::string cnpj = testsupport::SharedPki().clientCnpj;
  return {{"normal regime", [cnpj] { return testing::NormalRegimeDocument(cnpj); }},
          {"Simples Nacional", [cnpj] { return testing::SimplesDocument(cnpj); }},
          {"NFC-e", [cnpj] { return testing::ConsumerDocument(cnpj); }},
          {"two-item sample", [cnpj] { return testing::SampleDocument(cnpj); }}};
}

// Write, sign, validate, read, write again: the second text is the first, the
// model read back is the model written, and both texts are schema-valid.
TEST(NfeRoundTrip, SchemaValidDocumentsStayValidAndLoseNothing) {
  for (const auto& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    NfeDocument doc = f.make();
    AssignKey(doc);
    // A round trip only means something if the fixture keeps every rule; CheckNfeRules is called
    // again to print the violations it found.
    EXPECT_TRUE(CheckNfeRules(doc).empty()) << FormatViolations(CheckNfeRules(doc));
    std::string first = WriteNfe(doc);
    std::string signedFirst = SignedValid(first);
    NfeDocument back = ReadNfe(signedFirst);
    EXPECT_EQ(back, doc);
    // ICMS is compared per item so that a loss in one tax group names the item, counted from 1 as
    // in the document.
    for (std::size_t i = 0; i < doc.det.size() && i < back.det.size(); ++i)
      EXPECT_EQ(back.det[i].imposto.icms, doc.det[i].imposto.icms) << "item " << i + 1;
    std::string second = WriteNfe(back);
    // Writing the read-back model must reproduce the unsigned first text byte for byte, so the
    // writer's output depends on the model alone.
    EXPECT_EQ(second, first);
    SignedValid(second);
  }
}

// Rates the schema requires are written as "0.00" when they are zero, in
// every group that requires them, and the document stays schema-valid.
TEST(NfeRoundTrip, RequiredZeroRatesAreWritten) {
  const std::string cnpj = testsupport::SharedPki().clientCnpj;
  NfeDocument normal = testing::NormalRegimeDocument(cnpj);
  NfeDocument simples = testing::SimplesDocument(cnpj);
  // Both texts are unsigned. Each case looks for an exact run of elements, so both the element
  // order and the two-decimal form of zeros are checked.
  std::string n = WriteNfe(normal), s = WriteNfe(simples);
  struct Case {
    const char* name;
    const std::string& xml;
    const char* expect;
  } cases[] = {
      {"CST 00 without FCP", n, "<vICMS>5.40</vICMS><pFCP>0.00</pFCP><vFCP>0.00</vFCP></ICMS00>"},
      {"CST 10 without FCP", n, "<vBCFCP>50.00</vBCFCP><pFCP>0.00</pFCP><vFCP>0.00</vFCP><modBCST>4</modBCST>"},
      {"CST 10 without FCP-ST", n, "<vBCFCPST>70.00</vBCFCPST><pFCPST>0.00</pFCPST><vFCPST>0.00</vFCPST></ICMS10>"},
      {"CST 60 without retained ST", n,
       "<CST>60</CST><vBCSTRet>0.00</vBCSTRet><pST>0.00</pST><vICMSSubstituto>0.00</vICMSSubstituto>"
       "<vICMSSTRet>0.00</vICMSSTRet></ICMS60>"},
      {"CST 90 with no base reduction", n, "<vBC>9.99</vBC><pRedBC>0.00</pRedBC><pICMS>7.00</pICMS>"},
      {"CSOSN 500 without retained ST", s,
       "<CSOSN>500</CSOSN><vBCSTRet>0.00</vBCSTRet><pST>0.00</pST><vICMSSTRet>0.00</vICMSSTRet></ICMSSN500>"},
  };
  // Each fragment must appear in the text of its own regime.
  for (const auto& c : cases) EXPECT_NE(c.xml.find(c.expect), std::string::npos) << c.name << "\n" << c.xml;
  SignedValid(n);
  SignedValid(s);
  // The retained-FCP and effective-ICMS groups of CST 60, also at zero.
  Icms& st = normal.det[4].imposto.icms;
  st.vBCFCPSTRet = M("0");
  st.pFCPSTRet = M("0");
  st.vFCPSTRet = M("0");
  st.pRedBCEfet = M("0");
  // Effective ICMS: 49.90 x 18% = 8.982, written as 8.98.
  st.vBCEfet = M("49.9");
  st.pICMSEfet = M("18");
  st.vICMSEfet = M("8.98");
  std::string more = WriteNfe(normal);
  EXPECT_NE(more.find("<vICMSSTRet>0.00</vICMSSTRet><vBCFCPSTRet>0.00</vBCFCPSTRet><pFCPSTRet>0.00</pFCPSTRet>"
                      "<vFCPSTRet>0.00</vFCPSTRet><pRedBCEfet>0.00</pRedBCEfet><vBCEfet>49.90</vBCEfet>"),
            std::string::npos)
      << more;
  AssignKey(normal);
  // Reading back the signed text must give item 5's ICMS equal to st, zeros included.
  EXPECT_EQ(ReadNfe(SignedValid(more)).det[4].imposto.icms, st);
}

// An issuer with an alphanumeric CNPJ: keyed, signed, schema-valid, read back
// with its key checked, and stored under its key.
TEST(NfeRoundTrip, AlphanumericCnpjDocument) {
  // Letters appear only among the first twelve characters; the last two are digit check digits.
  const std::string cnpj = "12ABC34501DE35";
  ASSERT_TRUE(IsValidCnpj(cnpj));
  NfeDocument doc = testing::NormalRegimeDocument(cnpj);
  std::string key = AssignKey(doc);
  // The issuer part of the key is offsets 6 to 19 and holds the CNPJ as given.
  EXPECT_EQ(key.substr(6, 14), cnpj);
  EXPECT_TRUE(IsValidKey(key));
  std::string signedXml = SignedValid(WriteNfe(doc));
  NfeDocument back = ReadNfe(signedXml);
  EXPECT_EQ(back.key, key);
  EXPECT_EQ(back.emit.CNPJ, cnpj);
  const auto& pki = testsupport::SharedPki();
  // The signature must verify against the test CA certificate.
  EXPECT_TRUE(VerifyXml(signedXml, "infNFe", pki.caCertPem).ok);
  std::string proc = WriteNfeProc(signedXml, Protocol{2, "X", key, "2026-03-15T10:21:00-03:00", "135260000000001",
                                                      DigestValueOf(signedXml), 100, "Autorizado o uso da NF-e"});
  EXPECT_TRUE(SchemaValidator(testing::SchemaFolder()).Validate(proc, "procNFe_v4.00.xsd").ok);
  std::string dir = pki.dir + "/alfa-store";
  // The stored file goes under a year-month folder, 202603 here, and is named after the key; the
  // expected path is checked exactly.
  std::string path = FileStore(dir, true).SaveNfe(key, proc);
  EXPECT_EQ(path, dir + "/202603/" + key + "-nfe.xml");
  EXPECT_EQ(ReadNfe(testsupport::ReadFile(path)).key, key);
  // Removes the store so that later runs start from an empty folder.
  std::filesystem::remove_all(dir);
}

// Each rule refuses a document that breaks it, naming the rule and the
// figures, and the fixtures (which keep every rule) pass.
TEST(NfeRules, EachRuleRefusesABreakingDocument) {
  const std::string cnpj = testsupport::SharedPki().clientCnpj;
  using Edit = std::function<void(NfeDocument&)>;
  // Each case edits a fresh normal-regime document and gives the rule number and the figures
  // expected in the violation text, for example "vNF 300.50, calculado 300.49" after vNF is raised
  // by one cent.
  struct Case {
    const char* breaks;
    const char* rule;
    const char* figures;
    Edit edit;
  } cases[] = {
      {"vNF formula", "610 (vNF)", "vNF 300.50, calculado 300.49", [](NfeDocument& d) { d.total.icms.vNF = M("300.50"); }},
      {"vNF without the FCP-ST", "610 (vNF)", "vNF 300.49, calculado 301.49",
       [](NfeDocument& d) {
         // Adding 1.00 of FCP-ST to the item and the total but not to vNF moves the computed vNF
         // to 301.49 against the stated 300.49.
         d.det[1].imposto.icms.vFCPST = M("1");
         d.total.icms.vFCPST = M("1");
       }},
      {"item sum of vProd", "564 (vProd)", "total vProd 289.90, soma dos itens 289.89",
       [](NfeDocument& d) { d.total.icms.vProd = M("289.90"); }},
      {"item sum of vICMS", "532 (vICMS)", "total vICMS 30.10, soma dos itens 30.20",
       [](NfeDocument& d) { d.det[5].imposto.icms.vICMS = M("0.8"); }},
      {"item sum of vBC", "531 (vBC)", "soma dos itens", [](NfeDocument& d) { d.det[2].imposto.icms.vBC = M("33.33"); }},
      {"item sum of vST", "534 (vST)", "total vST 6.60, soma dos itens 6.70",
       [](NfeDocument& d) { d.det[1].imposto.icms.vICMSST = M("6.7"); }},
      {"item sum of vDesc", "537 (vDesc)", "total vDesc 1.00, soma dos itens 2.00",
       [](NfeDocument& d) { d.det[2].prod.vDesc = M("1"); }},
      {"item sum of vFrete", "535 (vFrete)", "total vFrete 5.00, soma dos itens 0.00",
       [](NfeDocument& d) { d.det[1].prod.vFrete.reset(); }},
      {"item sum of vPIS", "602 (vPIS)", "total vPIS 1.33, soma dos itens 1.34",
       [](NfeDocument& d) { d.det[0].imposto.pis->v = M("0.51"); }},
      {"item sum of vCOFINS", "603 (vCOFINS)", "soma dos itens 6.18",
       [](NfeDocument& d) { d.det[1].imposto.cofins->v = M("3.9"); }},
      {"item sum of vTotTrib", "685 (vTotTrib)", "total vTotTrib 20.40, soma dos itens 12.30",
       [](NfeDocument& d) { d.det[0].imposto.vTotTrib.reset(); }},
      {"quantity x unit value", "629 (qCom x vUnCom)", "item 6: qCom 0.5000 x vUnCom 19.9800 = 9.99, vProd 10.01",
       [](NfeDocument& d) {
         // vUnTrib 20.02 and totals raised by 0.02 keep the other checks closing, leaving only
         // rule 629: 0.5000 x 19.9800 = 9.99 against a vProd of 10.01.
         d.det[5].prod.vProd = M("10.01");
         d.det[5].prod.vUnTrib = M("20.02");
         d.total.icms.vProd = M("289.91");
         d.total.icms.vNF = M("300.51");
       }},
      {"taxable quantity x unit value", "630 (qTrib x vUnTrib)", "item 1: qTrib 3.0000 x vUnTrib 10.5000 = 31.50",
       [](NfeDocument& d) { d.det[0].prod.vUnTrib = M("10.5"); }},
      {"payments below vNF", "(pagamentos)", "soma dos pagamentos 300.48 menor que vNF 300.49",
       [](NfeDocument& d) { d.pag.detPag[1].vPag = M("99.99"); }},
      {"change that does not close", "(pagamentos)", "troco 0.00 = 310.49, vNF 300.49 (troco esperado 10.00)",
       [](NfeDocument& d) { d.pag.detPag[1].vPag = M("110"); }},
      {"installments against the net value", "(duplicatas)", "soma das 3 duplicatas 300.50, vLiq 300.49",
       [](NfeDocument& d) { d.cobr->dup[2].vDup = M("100.18"); }},
      {"net value against original less discount", "(fatura)", "vLiq 300.49, vOrig 300.49 - vDesc 10.00 = 290.49",
       [](NfeDocument& d) { d.cobr->vDesc = M("10"); }},
      {"IBS/CBS base total", "(vBCIBSCBS)", "total vBCIBSCBS 67.60, soma dos itens 67.50",
       [](NfeDocument& d) { d.det[1].imposto.ibscbs->vBC = M("43.9"); }},
      {"CBS total", "(vCBS)", "total vCBS 0.62, soma dos itens 0.61",
       [](NfeDocument& d) { d.total.ibscbs->vCBS = M("0.62"); }},
      {"state IBS total", "(vIBSUF)", "total vIBSUF 0.06, soma dos itens 0.07",
       [](NfeDocument& d) {
         // vIBS moves with vIBSUF so that the item's own IBS check still closes; only the total
         // disagrees, with items summing to 0.07 against 0.06.
         d.det[0].imposto.ibscbs->vIBSUF = M("0.03");
         d.det[0].imposto.ibscbs->vIBS = M("0.03");
       }},
      {"IBS of an item", "(vIBS do item)", "item 2: vIBS 0.05, vIBSUF 0.04 + vIBSMun 0.00",
       [](NfeDocument& d) { d.det[1].imposto.ibscbs->vIBS = M("0.05"); }},
      {"IBS total against its parts", "(vIBS)", "total vIBS 0.07, vIBSUF 0.06 + vIBSMun 0.00",
       [](NfeDocument& d) { d.total.ibscbs->vIBS = M("0.07"); }},
  };
  // The unedited fixture must pass, so each case's violation comes from its edit alone.
  ASSERT_TRUE(CheckNfeRules(testing::NormalRegimeDocument(cnpj)).empty());
  for (const auto& c : cases) {
    NfeDocument doc = testing::NormalRegimeDocument(cnpj);
    c.edit(doc);
    std::string text = FormatViolations(CheckNfeRules(doc));
    // Rule references in the text read "Regra " followed by the number and field.
    EXPECT_NE(text.find(std::string("Regra ") + c.rule), std::string::npos) << c.breaks << ":\n" << text;
    EXPECT_NE(text.find(c.figures), std::string::npos) << c.breaks << ":\n" << text;
  }
  // Within the authority's tolerance of one cent, quantity x unit value passes;
  // an item outside the total, and a payment of "no payment", count nowhere.
  NfeDocument ok = testing::NormalRegimeDocument(cnpj);
  // 0.5005 x 19.98 = 9.99999, which rounds to 10.00, one cent from 9.99 and within tolerance.
  ok.det[5].prod.qCom = ok.det[5].prod.qTrib = M("0.5005");  // 9.99999 against 9.99
  NfeDocument outside = testing::NormalRegimeDocument(cnpj);
  outside.det.push_back(testing::Item("X", "BRINDE", "96081000", "5910", "UN", "1", "3", "3"));
  // indTot 0 takes the extra item out of the totals, so the unchanged totals must still close.
  outside.det.back().prod.indTot = 0;
  outside.det.back().imposto.icms.CST = "41";
  outside.pag.detPag.push_back({std::nullopt, "90", M("0")});
  for (const NfeDocument* d : {&ok, &outside}) EXPECT_EQ(FormatViolations(CheckNfeRules(*d)), "");
  // 0.501 x 19.98 = 10.00998, about 10.01: two cents from 9.99 and beyond the tolerance.
  ok.det[5].prod.qCom = M("0.501");  // 10.01: two cents off
  EXPECT_NE(FormatViolations(CheckNfeRules(ok)).find("Regra 629"), std::string::npos);
}

TEST(AccessKey, AlphanumericCnpjCheckDigits) {
  struct Case {
    const char* cnpj;
    bool valid;
  } cases[] = {
      {"12ABC34501DE35", true},   // the published example
      {"11222333000181", true},   // numeric CNPJs keep their digits
      {"12ABC34501DE36", false},  // wrong check digit
      {"12abc34501DE35", false},  // lower case is not a CNPJ character
      {"12ABC34501D.35", false},
      {"12ABC34501DEA5", false},  // the check digits are digits
      {"00000000000000", false},
      {"12ABC34501DE3", false},
  };
  // Only the fourteen-character forms with upper-case letters or digits in the first twelve places
  // and correct digit check digits pass; all zeros is refused as well.
  for (const auto& c : cases) EXPECT_EQ(IsValidCnpj(c.cnpj), c.valid) << c.cnpj;
  EXPECT_EQ(CnpjCheckDigits("12ABC34501DE"), "35");
  // The key's own digit counts each letter as its code minus 48 ('A' = 17).
  std::string first43 = "3526031" + std::string("2ABC34501DE35") + "55001000000001112345678";
  ASSERT_EQ(first43.size(), 43u);
  std::string digitsOnly = first43;
  for (char& ch : digitsOnly)
    if (ch >= 'A' && ch <= 'Z') ch = '0';
  // Replacing the letters with '0' must change the key's check digit, so letters do not weigh like
  // zero.
  EXPECT_NE(KeyCheckDigit(first43), KeyCheckDigit(digitsOnly));
  std::string key = first43 + std::to_string(KeyCheckDigit(first43));
  EXPECT_TRUE(IsValidKey(key));
  auto parts = SplitKey(key);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->cnpj, "12ABC34501DE35");
  EXPECT_EQ(parts->nNF, 1);
  std::string letterOutsideCnpj = key;
  // Offset 30 lies in the number part, which starts at offset 25, and a letter there makes the key
  // invalid.
  letterOutsideCnpj[30] = 'A';
  EXPECT_FALSE(IsValidKey(letterOutsideCnpj));
  // Offset 19 is the CNPJ's last character, one of its check digits, so a letter there fails even
  // the form check.
  EXPECT_FALSE(IsWellFormedKey(std::string(key).replace(19, 1, "A")));  // the CNPJ's check digit
}

}  // namespace
}  // namespace tessaro::fiscal
