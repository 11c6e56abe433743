/*
 * Builds three complete documents from SampleDocument, each replacing the sample's items and
 * totals with hand-computed figures that must add up. Item values feed the ICMS, PIS/COFINS and
 * IBS/CBS totals, and those feed vNF, the installments and the payments. Item, Tax and Reform fill
 * the repeated parts of an item. ConsumerDocument starts from SimplesDocument, so any change to
 * the Simples sale also reaches the NFC-e.
 */
#pragma once
// Realistic documents for the round-trip and rule tests: a normal-regime
// NF-e (CST 00/10/20/51/60/90, zero FCP and retained-ST rates, three
// installments, two payments, a referenced key, IBS/CBS), a Simples Nacional
// NF-e (CSOSN 101/102/500/900, cash with change) and the same sale as an
// NFC-e with its QR code. Every figure keeps the authority's arithmetic.
#include "fiscal/nfe_key.h"
#include "unit/fiscal/sample_document.h"

namespace tessaro::fiscal::testing {

// Copies quantity, unit and price into both the commercial and the taxable fields. The item value
// is taken as given and not computed, so callers must pass qty × price themselves (3 × 10 = 30 for
// the coffee).
inline Det Item(const char* code, const char* name, const char* ncm, const char* cfop, const char* unit,
                const char* qty, const char* price, const char* value) {
  Det d;
  d.prod.cProd = code;
  d.prod.xProd = name;
  d.prod.NCM = ncm;
  d.prod.CFOP = cfop;
  d.prod.uCom = d.prod.uTrib = unit;
  d.prod.qCom = d.prod.qTrib = M(qty);
  d.prod.vUnCom = d.prod.vUnTrib = M(price);
  d.prod.vProd = M(value);
  return d;
}

// A null argument keeps its field at the default, which is how the CST 04 and 07 items carry no
// base, rate or value.
inline PisCofins Tax(const char* cst, const char* base = nullptr, const char* rate = nullptr, const char* value = nullptr) {
  PisCofins t;
  t.CST = cst;
  if (base) t.vBC = M(base);
  if (rate) t.p = M(rate);
  if (value) t.v = M(value);
  return t;
}

// Fixed classification with 0.1% state IBS, no municipal IBS and 0.9% CBS, so vIBS equals the
// state value. Callers pass values already rounded to cents: a base of 23.6 gives 0.0236 → 0.02 of
// state IBS and 0.2124 → 0.21 of CBS.
inline IbsCbs Reform(const char* base, const char* uf, const char* cbs) {
  IbsCbs r;
  r.CST = "000";
  r.cClassTrib = "000001";
  r.vBC = M(base);
  r.pIBSUF = M("0.1");
  r.vIBSUF = M(uf);
  r.pIBSMun = M("0");
  r.vIBSMun = M("0");
  r.vIBS = M(uf);
  r.pCBS = M("0.9");
  r.vCBS = M(cbs);
  return r;
}

// Normal regime, six items, one of each ICMS situation the shop issues.
inline NfeDocument NormalRegimeDocument(const std::string& cnpj) {
  NfeDocument d = SampleDocument(cnpj);
  d.ide.nNF = 4711;
  d.ide.refNFe = {"35260299888777000161550010000001231000000011"};
  // The sample's items are dropped, so the six below are the only ones the totals must match.
  d.det.clear();

  Det a = Item("100", "CAFE TORRADO 500G", "09012100", "5102", "UN", "3", "10", "30");
  a.prod.vDesc = M("1");
  a.imposto.icms = {};
  a.imposto.icms.CST = "00";
  a.imposto.icms.modBC = 3;
  a.imposto.icms.vBC = M("30");
  a.imposto.icms.pICMS = M("18");
  a.imposto.icms.vICMS = M("5.4");
  a.imposto.icms.pFCP = M("0");  // no FCP in the state, still declared
  a.imposto.icms.vFCP = M("0");
  a.imposto.pis = Tax("01", "30", "1.65", "0.5");
  a.imposto.cofins = Tax("01", "30", "7.6", "2.28");
  // The base 23.6 is the item's 30, less its 1 of discount and its 5.4 of ICMS.
  a.imposto.ibscbs = Reform("23.6", "0.02", "0.21");
  a.imposto.vTotTrib = M("8.1");
  d.det.push_back(a);

  Det b = Item("200", "REFRIGERANTE 2L", "22021000", "5405", "UN", "2", "25", "50");
  b.prod.CEST = "0300700";
  b.prod.vFrete = M("5");
  Icms& ib = b.imposto.icms;
  ib.CST = "10";
  ib.modBC = 3;
  ib.vBC = M("50");
  ib.pICMS = M("12");
  ib.vICMS = M("6");
  ib.vBCFCP = M("50");
  ib.pFCP = M("0");
  ib.vFCP = M("0");
  ib.modBCST = 4;
  ib.pMVAST = M("40");
  // The ST base 70 is the item's 50 raised by the 40% MVA. 70 × 18% = 12.6, and less the 6 of own
  // ICMS that gives the 6.6 of ST.
  ib.vBCST = M("70");
  ib.pICMSST = M("18");
  ib.vICMSST = M("6.6");
  ib.vBCFCPST = M("70");
  ib.pFCPST = M("0");
  ib.vFCPST = M("0");
  b.imposto.pis = Tax("01", "50", "1.65", "0.83");
  b.imposto.cofins = Tax("01", "50", "7.6", "3.8");
  b.imposto.ibscbs = Reform("44", "0.04", "0.4");
  b.imposto.vTotTrib = M("12.3");
  d.det.push_back(b);

  Det c = Item("300", "ARROZ TIPO 1 5KG", "10063021", "5102", "PCT", "4", "12.5", "50");
  c.prod.cBenef = "SP000202";
  Icms& ic = c.imposto.icms;
  ic.CST = "20";
  ic.modBC = 3;
  ic.pRedBC = M("33.33");
  // 50 reduced by 33.33% is 33.335, kept as 33.34; 33.34 × 18% = 6.0012 → 6.
  ic.vBC = M("33.34");
  ic.pICMS = M("18");
  ic.vICMS = M("6");
  c.imposto.pis = Tax("99", "0", "0", "0");
  c.imposto.cofins = Tax("99", "0", "0", "0");
  d.det.push_back(c);

  Det e = Item("400", "MAQUINA INDUSTRIAL", "84229090", "5101", "UN", "1", "100", "100");
  Icms& ie = e.imposto.icms;
  ie.CST = "51";
  ie.modBC = 3;
  ie.vBC = M("100");
  ie.pICMS = M("18");
  // The operation's ICMS is 100 × 18% = 18. Times pDif 33.3333% that gives the 6 in vICMSDif, and
  // 18 − 6 leaves the vICMS of 12.
  ie.vICMSOp = M("18");
  ie.pDif = M("33.3333");
  ie.vICMSDif = M("6");
  ie.vICMS = M("12");
  e.imposto.pis = Tax("07");
  e.imposto.cofins = Tax("07");
  d.det.push_back(e);

  Det f = Item("500", "CERVEJA LATA 350ML", "22030000", "5405", "UN", "10", "4.99", "49.9");
  Icms& iff = f.imposto.icms;
  iff.CST = "60";
  iff.vBCSTRet = M("0");  // nothing retained earlier: every figure 0
  iff.pST = M("0");
  iff.vICMSSubstituto = M("0");
  iff.vICMSSTRet = M("0");
  f.imposto.pis = Tax("04");
  f.imposto.cofins = Tax("04");
  d.det.push_back(f);

  Det g = Item("600", "QUEIJO MINAS KG", "04069000", "5102", "KG", "0.5", "19.98", "9.99");
  Icms& ig = g.imposto.icms;
  ig.CST = "90";
  ig.modBC = 3;
  ig.vBC = M("9.99");
  ig.pRedBC = M("0");
  ig.pICMS = M("7");
  ig.vICMS = M("0.7");
  g.imposto.pis = Tax("49", "0", "0", "0");
  g.imposto.cofins = Tax("49", "0", "0", "0");
  d.det.push_back(g);

  IcmsTot& t = d.total.icms;
  // Cleared first, so no total from the sample survives beside the ones set below.
  t = {};
  // 30 + 50 + 33.34 + 100 + 9.99, the ICMS bases of the items.
  t.vBC = M("223.33");
  t.vICMS = M("30.1");
  t.vBCST = M("70");
  t.vST = M("6.6");
  t.vProd = M("289.89");
  t.vFrete = M("5");
  t.vDesc = M("1");
  t.vPIS = M("1.33");
  t.vCOFINS = M("6.08");
  // vProd 289.89, less the 1 of discount, plus the 5 of freight and the 6.6 of ST.
  t.vNF = M("300.49");
  t.vTotTrib = M("20.4");
  // Sums over the two items that have IBS/CBS: base 23.6 + 44, state IBS 0.02 + 0.04, CBS 0.21 +
  // 0.4.
  d.total.ibscbs = IbsCbsTot{M("67.6"), M("0.06"), M("0"), M("0.06"), M("0.61")};
  d.total.vNFTot = M("300.49");

  Cobr cobr;
  cobr.nFat = "4711";
  cobr.vOrig = M("300.49");
  cobr.vLiq = M("300.49");
  // 100.16 + 100.16 + 100.17 = 300.49, with the extra cent on the last installment.
  cobr.dup = {{"001", {2026, 4, 15}, M("100.16")}, {"002", {2026, 5, 15}, M("100.16")}, {"003", {2026, 6, 15}, M("100.17")}};
  d.cobr = cobr;
  d.pag.detPag = {{1, "15", M("200.49")}, {0, "01", M("100")}};
  d.infCpl = "Pedido 4711";
  return d;
}

// Simples Nacional, a consumer with CPF, paid in cash with change.
inline NfeDocument SimplesDocument(const std::string& cnpj) {
  NfeDocument d = SampleDocument(cnpj);
  d.ide.nNF = 815;
  d.ide.indFinal = 1;
  d.emit.CRT = 1;
  Dest dest;
  dest.CPF = "12345678909";
  dest.xNome = "MARIA DA SILVA";
  dest.ender = Address{"RUA DOIS", "20", "", "VILA NOVA", "3550308", "SAO PAULO", "SP", "04001000", "1058", "BRASIL", ""};
  dest.indIEDest = 9;
  d.dest = dest;
  d.det.clear();

  Det a = Item("S1", "CANETA AZUL CX 50", "96081000", "5102", "CX", "2", "15", "30");
  a.imposto.icms.CSOSN = "101";
  a.imposto.icms.pCredSN = M("2.56");
  // 30 × 2.56% = 0.768 → 0.77.
  a.imposto.icms.vCredICMSSN = M("0.77");
  d.det.push_back(a);
  Det b = Item("S2", "CADERNO 96 FOLHAS", "48202000", "5102", "UN", "1", "8.5", "8.5");
  b.imposto.icms.CSOSN = "102";
  d.det.push_back(b);
  Det c = Item("S3", "AGUA MINERAL 1,5L", "22011000", "5405", "UN", "6", "3.25", "19.5");
  c.imposto.icms.CSOSN = "500";
  c.imposto.icms.vBCSTRet = M("0");
  c.imposto.icms.pST = M("0");
  c.imposto.icms.vICMSSTRet = M("0");
  d.det.push_back(c);
  Det e = Item("S4", "MOCHILA ESCOLAR", "42029200", "5102", "UN", "1", "40", "40");
  e.imposto.icms.CSOSN = "900";
  e.imposto.icms.modBC = 3;
  e.imposto.icms.vBC = M("40");
  e.imposto.icms.pICMS = M("12");
  e.imposto.icms.vICMS = M("4.8");
  d.det.push_back(e);
  for (Det& x : d.det) {
    x.imposto.pis = Tax("99", "0", "0", "0");
    x.imposto.cofins = Tax("99", "0", "0", "0");
  }

  // Totals start empty so only the Simples figures remain: vProd is 30 + 8.5 + 19.5 + 40 = 98, and
  // ICMS comes only from the CSOSN 900 item (40 × 12% = 4.8).
  d.total = {};
  d.total.icms.vBC = M("40");
  d.total.icms.vICMS = M("4.8");
  d.total.icms.vProd = M("98");
  d.total.icms.vNF = M("98");
  d.cobr.reset();
  d.pag.detPag = {{0, "01", M("100")}};
  // 100 paid against 98 due leaves 2 of change.
  d.pag.vTroco = M("2");
  d.infCpl.clear();
  return d;
}

// The Simples sale as an NFC-e of an anonymous buyer, with its QR code.
inline NfeDocument ConsumerDocument(const std::string& cnpj) {
  NfeDocument d = SimplesDocument(cnpj);
  d.ide.mod = 65;
  d.ide.nNF = 90210;
  d.ide.tpImp = 4;
  d.ide.indPres = 1;
  // An anonymous buyer has no recipient group at all.
  d.dest.reset();
  // The key is composed from the document, so it must be assigned after the model, number and
  // recipient change. It must also come before the QR text, which embeds it.
  std::string key = AssignKey(d);
  d.infNFeSupl = Supl{"https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + key +
                          "|2|2|1|0123456789ABCDEF0123456789ABCDEF01234567",
                      "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta"};
  return d;
}

}  // namespace tessaro::fiscal::testing
