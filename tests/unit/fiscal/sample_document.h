/*
 * Provides M, a shorthand that parses a decimal text into Money, and SampleDocument, which fills
 * every group of the model by hand. The figures are chosen to agree: item values and taxes sum to
 * the totals, and the totals, the installments and the payment all close on 145.00. The issuer
 * CNPJ is a parameter so that tests can use the test PKI's certificate owner. No key is set, so
 * callers run AssignKey themselves.
 */
#pragma once
// A complete NF-e of two items (normal regime, with the IBS/CBS groups) used
// by the fiscal tests as their starting point.
#include "fiscal/nfe_document.h"

namespace tessaro::fiscal::testing {

// Takes a decimal written with a point, as in M("16.2").
inline Money M(const char* text) { return *Money::Parse(text); }

inline NfeDocument SampleDocument(const std::string& cnpj = "11222333000181") {
  NfeDocument d;
  Ide& i = d.ide;
  i.cUF = 35;
  i.cNF = 12345678;
  i.natOp = "VENDA DE MERCADORIA";
  i.serie = 1;
  i.nNF = 1001;
  // Issued 2026-03-15 at 10:20:30 with an offset of -180 minutes, written -03:00; the key's year
  // and month 2603 come from this date.
  i.dhEmi.local = {{2026, 3, 15}, {10, 20, 30, 0}};
  i.dhEmi.offsetMinutes = -180;
  i.tpNF = 1;
  i.idDest = 1;
  i.cMunFG = "3550308";
  i.tpImp = 3;
  i.tpAmb = 2;
  i.indFinal = 0;
  i.indPres = 9;
  i.verProc = "01.00.00.01";

  Emit& e = d.emit;
  e.CNPJ = cnpj;
  e.xNome = "EMPRESA TESTE LTDA";
  // The ampersand and angle brackets make the round trip exercise escaping in text.
  e.xFant = "LOJA & CIA <TESTE>";
  e.ender = {"RUA DAS FLORES", "100", "SALA 2", "CENTRO", "3550308", "SAO PAULO", "SP", "01001000",
             "1058", "BRASIL", "1133334444"};
  e.IE = "123456789012";
  e.CRT = 3;

  Dest dest;
  dest.CNPJ = "99888777000161";
  dest.xNome = "CLIENTE DESTINATARIO SA";
  dest.ender = Address{"AV BRASIL", "2000", "", "JARDIM", "3304557", "RIO DE JANEIRO", "RJ", "20040002",
                       "1058", "BRASIL", "2122223333"};
  dest.indIEDest = 1;
  dest.IE = "12345678";
  dest.email = "compras@cliente.com.br";
  d.dest = dest;

  Det a;
  a.prod.cProd = "A-1";
  a.prod.cEAN = "SEM GTIN";
  a.prod.xProd = "PARAFUSO SEXTAVADO 10MM";
  a.prod.NCM = "73181500";
  a.prod.CEST = "1001100";
  a.prod.CFOP = "5102";
  a.prod.uCom = "UN";
  a.prod.qCom = M("2");
  a.prod.vUnCom = M("50");
  a.prod.vProd = M("100");
  a.prod.cEANTrib = "SEM GTIN";
  a.prod.uTrib = "UN";
  a.prod.qTrib = M("2");
  a.prod.vUnTrib = M("50");
  a.prod.vDesc = M("10");
  a.imposto.icms.orig = 0;
  a.imposto.icms.CST = "00";
  a.imposto.icms.modBC = 3;
  // Item A: 2 x 50 = 100, less a discount of 10, gives a base of 90, and 18% of 90 is 16.20.
  a.imposto.icms.vBC = M("90");
  a.imposto.icms.pICMS = M("18");
  a.imposto.icms.vICMS = M("16.2");
  // PIS is 1.65% of 90 = 1.485, written 1.49; COFINS is 7.6% of 90 = 6.84.
  a.imposto.pis = PisCofins{"01", M("90"), M("1.65"), std::nullopt, std::nullopt, M("1.49")};
  a.imposto.cofins = PisCofins{"01", M("90"), M("7.6"), std::nullopt, std::nullopt, M("6.84")};
  IbsCbs r;
  r.CST = "200";
  r.cClassTrib = "200026";
  // The base 73.80 equals 90 less the 16.20 of ICMS. With rates reduced by 80%, the effective
  // rates are 0.02% and 0.18%: 73.8 x 0.0002 = 0.01476 gives 0.01, and 73.8 x 0.0018 = 0.13284
  // gives 0.13.
  r.vBC = M("73.8");
  r.pIBSUF = M("0.1");
  r.pRedAliqIBSUF = M("80");
  r.pAliqEfetIBSUF = M("0.02");
  r.vIBSUF = M("0.01");
  r.pIBSMun = M("0");
  r.pRedAliqIBSMun = M("80");
  r.pAliqEfetIBSMun = M("0");
  r.vIBSMun = M("0");
  r.vIBS = M("0.01");
  r.pCBS = M("0.9");
  r.pRedAliqCBS = M("80");
  r.pAliqEfetCBS = M("0.18");
  r.vCBS = M("0.13");
  a.imposto.ibscbs = r;
  a.vItem = M("90");
  d.det.push_back(a);

  Det b;
  b.prod.cProd = "B-2";
  b.prod.cEAN = "7891234567895";
  b.prod.xProd = "OLEO DIESEL S10";
  b.prod.NCM = "27101921";
  b.prod.CFOP = "5656";
  b.prod.uCom = "L";
  b.prod.qCom = M("10");
  b.prod.vUnCom = M("5.5");
  b.prod.vProd = M("55");
  b.prod.cEANTrib = "7891234567895";
  b.prod.uTrib = "L";
  b.prod.qTrib = M("10");
  b.prod.vUnTrib = M("5.5");
  b.imposto.icms.orig = 0;
  // CST 60 reports ICMS already retained, 18% of 50 = 4.50, and none of it enters the vBC or vICMS
  // totals below.
  b.imposto.icms.CST = "60";
  b.imposto.icms.vBCSTRet = M("50");
  b.imposto.icms.pST = M("18");
  b.imposto.icms.vICMSSubstituto = M("4.5");
  b.imposto.icms.vICMSSTRet = M("4.5");
  b.imposto.pis = PisCofins{"04", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  b.imposto.cofins = PisCofins{"04", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  IbsCbs m;
  m.CST = "620";
  m.cClassTrib = "620001";
  // Amounts per unit: 10 x 0.1 = 1.00 and 10 x 0.9 = 9.00.
  m.qBCMonoRet = M("10");
  m.adRemIBSRet = M("0.1");
  m.vIBSMonoRet = M("1");
  m.adRemCBSRet = M("0.9");
  m.vCBSMonoRet = M("9");
  b.imposto.ibscbs = m;
  b.infAdProd = "Base ST Ret: 50,00";
  b.vItem = M("55");
  d.det.push_back(b);

  IcmsTot& t = d.total.icms;
  t.vBC = M("90");
  t.vICMS = M("16.2");
  // vProd is 100 + 55 = 155, and vNF is 155 less the discount of 10 = 145.
  t.vProd = M("155");
  t.vDesc = M("10");
  t.vPIS = M("1.49");
  t.vCOFINS = M("6.84");
  t.vNF = M("145");
  // These hold item A's IBS/CBS figures alone (73.80, 0.01, 0, 0.01, 0.13); item B's per-unit
  // amounts do not appear in them.
  d.total.ibscbs = IbsCbsTot{M("73.8"), M("0.01"), M("0"), M("0.01"), M("0.13")};
  d.total.vNFTot = M("145");

  Cobr c;
  c.nFat = "1001";
  c.vOrig = M("145");
  c.vDesc = M("0");
  c.vLiq = M("145");
  // Two installments of 72.50 sum to vLiq 145, which is vOrig 145 less a discount of 0.
  c.dup.push_back({"001", {2026, 4, 15}, M("72.5")});
  c.dup.push_back({"002", {2026, 5, 15}, M("72.5")});
  d.cobr = c;
  // One payment of 145 covers vNF exactly, so there is no change.
  d.pag.detPag.push_back({1, "15", M("145")});
  d.infCpl = "Pedido 12  Base ST Ret: 50,00";
  d.infRespTec = RespTec{"11222333000181", "SUPORTE TESSARO", "suporte@tessaro.com.br", "1140028922"};
  return d;
}

}  // namespace tessaro::fiscal::testing
