// The invoice items written from a budget (their taxes and the header's
// running totals) and their mapping onto the NF-e's det, apart from the
// database: the lookups come in as functions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "routes/nfe/itens_nfe.h"
#include "routes/nfe/itens_nota.h"
#include "util/log.h"

namespace tessaro::routes {
namespace {

// Parse returns an optional and this helper dereferences it unchecked, so every literal passed to
// M must be a number Money can parse.
Money M(const char* texto) { return *Money::Parse(texto); }
// Absent optional fields print as "NULL" and present ones with four decimals, so an expected
// "16.2000" also catches a field that was never set.
std::string T(const fiscal::OptMoney& m) { return m ? m->Text(4) : "NULL"; }
// The same four-decimal text for plain Money fields, so both kinds are compared through one string
// form.
std::string T(Money m) { return m.Text(4); }

// 2 x 50.00 with a discount share of 10.00, taxed at 18% on the full base,
// in the normal regime.
EntradaItemNota Item() {
  // The baseline the tax cases start from: total 2 x 50 = 100, base 100 - 10 = 90, ICMS 90 x 18% =
  // 16.20, and cost 2 x 8 = 16.
  EntradaItemNota e;
  e.codProd = "P1";
  e.qtd = M("2");
  e.valorLiq = M("50");
  e.descRat = M("10");
  e.custoUnitario = M("8");
  // A three-character situation in the normal regime; the Simples cases below use four characters
  // such as "0202".
  e.sitTributariaNota = "000";
  e.aliquota = M("18");
  e.baseCalculo = M("100");
  e.crt = "3";
  // With "0" the first case expects estoque "T"; the last case sets "1" and expects "F".
  e.statusEstoque = "0";
  // "1" lets PIS and COFINS be computed; the case with "0" expects both left empty even when the
  // NCM carries a CST.
  e.calcPisCof = "1";
  e.idDadosProFilial = 101;
  e.fkCodFilial = 1;
  return e;
}

// Lookups with client type "R" and no last-purchase ST base, so CST 60 items fall back to cost
// with margin unless a case replaces a lookup.
ConsultasItemNota SemConsultas() {
  ConsultasItemNota c;
  c.tipoCliente = [] { return std::string("R"); };
  c.baseStUltimaCompra = [] { return std::optional<Money>(); };
  return c;
}

// Each case edits a fresh baseline input, deferral and lookups, runs CalculaItemNota once, and
// checks only the fields it names.
TEST(NfeItensNota, TaxCasesOfTheBudgetItems) {
  struct Caso {
    std::string nome;
    std::function<void(EntradaItemNota&, DiferimentoNota&, ConsultasItemNota&)> prepara;
    std::function<void(const ItemNota&)> confere;
  };
  const std::vector<Caso> casos = {
      {"ICMS do regime normal: base 90.00, ICMS 16.20",
       [](EntradaItemNota&, DiferimentoNota&, ConsultasItemNota&) {},
       [](const ItemNota& it) {
         // Total is the gross 2 x 50 = 100; base and ICMS come after the 10.00 discount (90 and 90
         // x 18% = 16.20); custo is 2 x 8 = 16 and cmv the unit cost 8.
         EXPECT_EQ(T(it.total), "100.0000");
         EXPECT_EQ(T(it.valorBaseIcms), "90.0000");
         EXPECT_EQ(T(it.valorIcms), "16.2000");
         EXPECT_EQ(it.sit, "000");
         EXPECT_EQ(it.cbenef, "");
         EXPECT_EQ(T(it.custo), "16.0000");
         EXPECT_EQ(T(it.cmv), "8.0000");
         EXPECT_EQ(it.estoque, "T");
         EXPECT_EQ(it.modBcIcms, 0);
       }},
      {"base reduzida a 61.11%: arredondada a dois decimais",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) { e.baseCalculo = M("61.11"); },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.valorBaseIcms), "55.0000");  // 90 x 61.11% = 54.999
         // 55.00 x 18% = 9.90; on the unrounded 54.999 it would be 9.89982, so the ICMS is taken
         // on the already rounded base.
         EXPECT_EQ(T(it.valorIcms), "9.9000");
       }},
      {"cliente contribuinte com diferimento de 12%: CST 51 e o cBenef da filial",
       [](EntradaItemNota&, DiferimentoNota& d, ConsultasItemNota&) {
         // Eligible client, branch deferral rate 12%, and the branch cBenef to use when the item
         // is deferred.
         d = {true, M("12"), "PR830001"};
       },
       [](const ItemNota& it) {
         // The item rate of 18% is above the deferral rate of 12%, so the situation becomes 051
         // and the branch cBenef is set, while the ICMS here stays the full 90 x 18% = 16.20.
         EXPECT_EQ(it.sit, "051");
         EXPECT_EQ(it.cbenef, "PR830001");
         EXPECT_EQ(T(it.valorIcms), "16.2000");
       }},
      {"aliquota igual a do diferimento: continua CST 00",
       [](EntradaItemNota& e, DiferimentoNota& d, ConsultasItemNota&) {
         // The rate equals the deferral rate, so nothing is deferred and no cBenef is written.
         e.aliquota = M("12");
         d = {true, M("12"), "PR830001"};
       },
       [](const ItemNota& it) {
         EXPECT_EQ(it.sit, "000");
         EXPECT_EQ(it.cbenef, "");
       }},
      {"cliente nao elegivel: sem diferimento",
       [](EntradaItemNota&, DiferimentoNota& d, ConsultasItemNota&) { d = {false, M("12"), "PR830001"}; },
       [](const ItemNota& it) { EXPECT_EQ(it.sit, "000"); }},
      {"CSOSN 202: base ST 140.00 e ICMS ST 7.20",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // A single unit of 100 with no discount gives a base of 100; the ST base is 100 x 1.40 =
         // 140, and ST ICMS is 140 x 18% = 25.20 minus the own 18.00, that is 7.20.
         e.crt = "1";
         e.sitTributariaNota = "0202";
         e.qtd = M("1");
         e.valorLiq = M("100");
         e.descRat = M("0");
         e.mvaProd = M("40");
       },
       [](const ItemNota& it) {
         // CSOSN 202 still fills the own-ICMS base and value, which the ST value is netted
         // against, and it leaves the Simples credit rate empty.
         EXPECT_EQ(T(it.valorBaseIcms), "100.0000");
         EXPECT_EQ(T(it.valorIcms), "18.0000");
         EXPECT_EQ(T(it.valorBaseStIcms), "140.0000");
         EXPECT_EQ(T(it.valorStIcms), "7.2000");
         EXPECT_EQ(it.modBcSt, 4);
         EXPECT_EQ(T(it.aliqIntSt), "18.0000");
         EXPECT_EQ(T(it.mva), "40.0000");
         EXPECT_FALSE(it.aliqCreIcmsSn.has_value());
       }},
      {"CSOSN 201: ST e credito do Simples",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // On the baseline base of 90, ST base 90 x 1.4 = 126, ST ICMS 126 x 18% = 22.68 - 16.20 =
         // 6.48, and credit 90 x 2.5% = 2.25.
         e.crt = "1";
         e.sitTributariaNota = "0201";
         e.mvaProd = M("40");
         e.aliqSimples = M("2.5");
       },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.aliqCreIcmsSn), "2.5000");
         EXPECT_EQ(T(it.valorCreIcmsSn), "2.2500");  // 90 x 2.5%
         EXPECT_TRUE(it.creditoSimples);
         EXPECT_EQ(T(it.valorBaseStIcms), "126.0000");
         EXPECT_EQ(T(it.valorStIcms), "6.4800");  // 22.68 - 16.20
       }},
      {"CSOSN 101 sem aliquota do Simples: credito 0",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // No Simples rate is given, so the credit rate and value come out as zero rather than
         // empty, and creditoSimples is false.
         e.crt = "1";
         e.sitTributariaNota = "0101";
       },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.aliqCreIcmsSn), "0.0000");
         EXPECT_EQ(T(it.valorCreIcmsSn), "0.0000");
         EXPECT_FALSE(it.creditoSimples);
         EXPECT_FALSE(it.valorBaseIcms.has_value());  // no ICMS of the normal regime
       }},
      {"CST 60 pela ultima compra: base 36.00, substituto 4.32, ST retido 2.16",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota& c) {
         // Three units at cost 8 make a cost of 24; the last purchase gives a per-unit ST base of
         // 12, so the retained base is 3 x 12 = 36.
         e.sitTributariaNota = "060";
         e.aliquota = M("0");
         e.qtd = M("3");
         e.valorLiq = M("20");
         e.descRat = M("0");
         e.custoUnitario = M("8");
         e.efetAliquota = M("18");
         e.efetBaseCalculo = M("100");
         c.baseStUltimaCompra = [] { return std::optional<Money>(M("12")); };
       },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.stRetVBc), "36.0000");
         // Cost 24 x 100% base x 18% = 4.32.
         EXPECT_EQ(T(it.stRetVIcmsSubstituto), "4.3200");
         EXPECT_EQ(T(it.stRetP), "18.0000");
         // 36 x 18% = 6.48, less the substitute's 4.32, leaves 2.16.
         EXPECT_EQ(T(it.stRetV), "2.1600");
       }},
      {"CST 60 sem compra: pelo custo com a margem (regra R, base reduzida)",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // No last purchase is returned, so the retained base comes from cost 24 with margin 40%
         // on a 50% effective base.
         e.sitTributariaNota = "060";
         e.aliquota = M("0");
         e.qtd = M("3");
         e.valorLiq = M("20");
         e.descRat = M("0");
         e.custoUnitario = M("8");
         e.efetAliquota = M("18");
         e.efetBaseCalculo = M("50");
         e.mvaProd = M("40");
       },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.stRetVBc), "16.8000");              // 24 x 1.4 x 50%
         EXPECT_EQ(T(it.stRetVIcmsSubstituto), "2.1600");   // 24 x 50% x 18%
         // The retained base 16.80 x 18% = 3.024, less 2.16, is kept at 0.864 with no rounding to
         // two places.
         EXPECT_EQ(T(it.stRetV), "0.8640");                 // unrounded: 3.024 - 2.16
         EXPECT_EQ(T(it.mva), "40.0000");
       }},
      {"CSOSN 500 de consumidor pessoa fisica: nada retido",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota& c) {
         // Set together with the "F" client below, which makes the nothing-retained result; the
         // margin is still copied into mva.
         e.crt = "1";
         e.sitTributariaNota = "0500";
         e.configFrenteDefault = "1";
         e.efetAliquota = M("18");
         e.efetBaseCalculo = M("100");
         e.mvaProd = M("40");
         c.tipoCliente = [] { return std::string("F"); };
       },
       [](const ItemNota& it) {
         EXPECT_FALSE(it.stRetVBc.has_value());
         EXPECT_EQ(T(it.mva), "40.0000");
       }},
      {"CSOSN 500 de revendedor: retido pelo custo",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // Same as the previous case but with the default "R" client, so the ST is retained from
         // cost 2 x 8 = 16.
         e.crt = "1";
         e.sitTributariaNota = "0500";
         e.configFrenteDefault = "1";
         e.efetAliquota = M("18");
         e.efetBaseCalculo = M("100");
         e.mvaProd = M("40");
       },
       [](const ItemNota& it) {
         EXPECT_EQ(T(it.stRetVBc), "22.4000");  // 16 x 1.4
         // 16 x 18% = 2.88; the retained value is 22.40 x 18% = 4.032 - 2.88 = 1.152.
         EXPECT_EQ(T(it.stRetVIcmsSubstituto), "2.8800");
         EXPECT_EQ(T(it.stRetV), "1.1520");
       }},
      {"FCP sobre a base do ICMS, arredondado",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) { e.fcpEfetAliquota = M("2"); },
       [](const ItemNota& it) {
         // 2% on the ICMS base of 90 gives 1.80.
         EXPECT_EQ(T(it.aliqFcpIcms), "2.0000");
         EXPECT_EQ(T(it.valorFcpIcms), "1.8000");
       }},
      {"PIS e COFINS do NCM, sem arredondar; IBPT sem arredondar",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // On the base of 90: PIS 1.65% = 1.485, COFINS 7.6% = 6.84 and IBPT 31.45% = 28.305, each
         // kept with its full decimals.
         e.ncmCstPis = "01";
         e.ncmAliquotaPis = M("1.65");
         e.ncmCstCofins = "01";
         e.ncmAliquotaCofins = M("7.6");
         e.aliqNac = M("31.45");
       },
       [](const ItemNota& it) {
         EXPECT_EQ(it.cstPis, "01");
         EXPECT_EQ(T(it.valorBcPis), "90.0000");
         EXPECT_EQ(T(it.valorPis), "1.4850");
         EXPECT_EQ(T(it.valorCofins), "6.8400");
         EXPECT_EQ(T(it.aliqIbpt), "31.4500");
         EXPECT_EQ(T(it.valorIbpt), "28.3050");
       }},
      {"NCM sem CST: o CST da configuracao com valores 0",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // The NCM has no CST, so these configured CSTs are written with zero values.
         e.configCstPis = "49";
         e.configCstCofins = "49";
       },
       [](const ItemNota& it) {
         EXPECT_EQ(it.cstPis, "49");
         EXPECT_EQ(T(it.valorPis), "0.0000");
         EXPECT_EQ(it.cstCofins, "49");
       }},
      {"operacao sem PIS/COFINS e estoque ja movido",
       [](EntradaItemNota& e, DiferimentoNota&, ConsultasItemNota&) {
         // calcPisCof "0" overrides the NCM CST and empties PIS and COFINS; statusEstoque "1"
         // turns estoque to "F".
         e.calcPisCof = "0";
         e.ncmCstPis = "01";
         e.statusEstoque = "1";
       },
       [](const ItemNota& it) {
         EXPECT_EQ(it.cstPis, "");
         EXPECT_FALSE(it.valorPis.has_value());
         EXPECT_FALSE(it.valorCofins.has_value());
         EXPECT_EQ(it.estoque, "F");
       }},
  };
  // Fresh inputs for every case keep one case's edits out of the next.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EntradaItemNota e = Item();
    DiferimentoNota d;
    ConsultasItemNota c = SemConsultas();
    caso.prepara(e, d, c);
    caso.confere(CalculaItemNota(e, d, c));
  }
}

// Checks the IBS/CBS pass run after CalculaItemNota, then how TotaisNota adds items to the header.
TEST(NfeItensNota, IbsCbsOfTheItemAndTheHeaderTotals) {
  EntradaItemNota e = Item();
  ItemNota a = CalculaItemNota(e, {}, SemConsultas());
  // Emitted 2026-06-10 with a lookup that finds nothing.
  CalculaIbsCbsItemNota(a, e, util::Date{2026, 6, 10}, [](int, int) { return std::optional<long long>(); });
  // Base 100 - 10 (discount) - 16.20 (ICMS) = 73.80.
  EXPECT_EQ(a.ibscbs.CST, "000");
  EXPECT_EQ(T(a.ibscbs.BaseCalculo), "73.8000");
  // 73.80 x 0.9% = 0.6642 gives 0.66, and IBS UF 73.80 x 0.1% = 0.0738 gives 0.07.
  EXPECT_EQ(T(a.ibscbs.CBSValor), "0.6600");
  EXPECT_EQ(T(a.ibscbs.IBSUFValor), "0.0700");

  // 3 x 3.3333 = 9.9999 with a 0.005 discount, so the two-decimal header rounding shows up in the
  // sums below.
  EntradaItemNota e2 = Item();
  e2.qtd = M("3");
  e2.valorLiq = M("3.3333");
  e2.descRat = M("0.005");
  e2.fcpEfetAliquota = M("2");
  ItemNota b = CalculaItemNota(e2, {}, SemConsultas());
  // Here the lookup returns a value, and the item comes out in field set 2.
  CalculaIbsCbsItemNota(b, e2, util::Date{2026, 6, 10},
                        [](int, int) { return std::optional<long long>(1000200026); });
  EXPECT_EQ(b.ibscbs.ConjCamposXML, 2);

  // Soma takes each item together with its input and adds it to the running totals; the IBS/CBS
  // figures are added unrounded.
  TotaisNota t;
  t.Soma(a, e);
  t.Soma(b, e2);
  // The header sums the items as the invoice shows them (two decimals each).
  EXPECT_EQ(T(t.valLiquido), "110.0000");                 // 100.00 + 10.00 (9.9999)
  EXPECT_EQ(T(t.desc), "10.0100");                        // 10.00 + 0.01
  EXPECT_EQ(T(t.bicms), "99.9900");                       // 90.00 + 9.99
  EXPECT_EQ(T(t.vicms), "18.0000");                       // 16.20 + 1.80 (1.7982)
  EXPECT_EQ(T(t.valor), "100.1900");                      // 110.00 - 10.01 + FCP 0.20
  EXPECT_EQ(T(t.totalGeral), T(t.valor));
  EXPECT_EQ(T(t.valorFcp), "0.2000");
  EXPECT_EQ(t.ibsCbsBase, a.ibscbs.BaseCalculo + b.ibscbs.BaseCalculo);
  EXPECT_EQ(t.cbs, a.ibscbs.CBSValor + b.ibscbs.CBSValor);
  // Cost 2 x 8 = 16 plus 3 x 8 = 24 gives 40.
  EXPECT_EQ(T(t.custo), "40.0000");

  // A Simples 101 item adds no ICMS base but adds its credit: 90 x 3% = 2.70.
  EntradaItemNota s = Item();
  s.crt = "1";
  s.sitTributariaNota = "0101";
  s.aliqSimples = M("3");
  TotaisNota simples;
  simples.Soma(CalculaItemNota(s, {}, SemConsultas()), s);
  EXPECT_EQ(T(simples.bicms), "0.0000");
  EXPECT_EQ(T(simples.creditoSimples), "2.7000");
  EXPECT_EQ(T(simples.aliqCreditoSimples), "3.0000");
}

// ---- the NF-e item -------------------------------------------------------------------

ItemFonte Fonte() {
  // Source fields that match the baseline budget item: total 100, discount 10, base 90 and ICMS
  // 16.20.
  ItemFonte f;
  f.cod = "P1";
  f.descPro = "PARAFUSO";
  f.ncm = "73181500";
  f.cfop = "5102";
  f.unid = "UN";
  f.qtd = M("2");
  f.valun = M("50");
  f.total = M("100");
  f.descRat = M("10");
  f.sit = "000";
  f.valorBaseIcms = M("90");
  f.icms = M("18");
  f.valorIcms = M("16.2");
  f.bascalcProduto = M("100");
  f.crt = "3";
  f.numFilial = 1;
  f.idProdnf = 77;
  f.dataEmissao = {2026, 6, 10};
  return f;
}

// The deferral lookup returns the given rate for any id, and the GS1 table accepts only prefixes
// 789 and 790.
ConsultasItemNfe Consultas(std::optional<Money> diferimento = std::nullopt) {
  ConsultasItemNfe c;
  c.aliquotaDiferimento = [diferimento](std::int64_t) { return diferimento; };
  c.prefixoGs1 = [](int p) { return p >= 789 && p <= 790; };
  return c;
}

TEST(NfeItensNfe, IcmsGroupsByCstAndCsosn) {
  struct Caso {
    std::string nome;
    std::function<void(ItemFonte&)> prepara;
    std::function<void(const fiscal::Det&)> confere;
  };
  const std::vector<Caso> casos = {
      {"CST 00: sem cBenef mesmo com o do produto",
       [](ItemFonte& f) { f.cbenefPro = "PR800001"; },
       [](const fiscal::Det& d) {
         // The stored "000" is written as origin 0 and CST "00", with modBC 3; under CST 00 the
         // product's cBenef is dropped.
         const auto& i = d.imposto.icms;
         EXPECT_EQ(i.CST, "00");
         EXPECT_EQ(i.orig, 0);
         EXPECT_EQ(i.modBC, 3);
         EXPECT_EQ(T(i.vBC), "90.0000");
         EXPECT_EQ(T(i.vICMS), "16.2000");
         EXPECT_EQ(d.prod.cBenef, "");
         EXPECT_FALSE(i.pRedBC.has_value());
       }},
      {"CST 20 com base de 61.11%: pRedBC e a reducao (38.89)",
       [](ItemFonte& f) {
         // The base is kept at 61.11%, so the reduction written is 100 - 61.11 = 38.89.
         f.sit = "020";
         f.bascalcProduto = M("61.11");
         f.cbenefDefaultReduzido = "PR810001";
       },
       [](const fiscal::Det& d) {
         EXPECT_EQ(T(d.imposto.icms.pRedBC), "38.8900");
         EXPECT_EQ(d.prod.cBenef, "PR810001");
       }},
      {"CST 40 sem cBenef do produto: o padrao de isento da filial; sem base nem valor",
       [](ItemFonte& f) {
         // The first character "1" becomes the origin, and CST 40 writes only origin and CST even
         // though the source carries a base and an ICMS value.
         f.sit = "140";
         f.cbenefDefaultIsento = "PR820001";
         f.bascalcProduto = M("80");
       },
       [](const fiscal::Det& d) {
         EXPECT_EQ(d.imposto.icms, (fiscal::Icms{.orig = 1, .CST = "40"}));
         EXPECT_EQ(d.prod.cBenef, "PR820001");
       }},
      {"CST 60 com ST retido: os quatro campos e a observacao do item",
       [](ItemFonte& f) {
         f.sit = "060";
         f.stRetVBc = M("36");
         f.stRetP = M("18");
         f.stRetVIcmsSubstituto = M("4.32");
         f.stRetVNf = M("2.16");
         f.cbenefDefaultSt = "PR840001";
       },
       [](const fiscal::Det& d) {
         const auto& i = d.imposto.icms;
         EXPECT_EQ(T(i.vBCSTRet), "36.0000");
         EXPECT_EQ(T(i.pST), "18.0000");
         EXPECT_EQ(T(i.vICMSSubstituto), "4.3200");
         EXPECT_EQ(T(i.vICMSSTRet), "2.1600");
         EXPECT_EQ(d.prod.cBenef, "PR840001");
         // The item note uses comma decimals with two places and a percent sign on the rate.
         EXPECT_EQ(d.infAdProd, " Base ST Ret: 36,00 Aliq ST Ret: 18,00% ST Ret: 2,16 ST Substituto: 4,32");
       }},
      {"CSOSN 101: credito do Simples; sem IBS/CBS nem vItem",
       [](ItemFonte& f) {
         // The four-character "0101" is written as CSOSN "101" with the CST empty.
         f.crt = "1";
         f.sit = "0101";
         f.aliqCreIcmsSn = M("2.5");
         f.valorCreIcmsSn = M("2.25");
       },
       [](const fiscal::Det& d) {
         const auto& i = d.imposto.icms;
         EXPECT_EQ(i.CSOSN, "101");
         EXPECT_EQ(i.CST, "");
         EXPECT_EQ(T(i.pCredSN), "2.5000");
         EXPECT_EQ(T(i.vCredICMSSN), "2.2500");
         EXPECT_FALSE(d.imposto.ibscbs.has_value());
         EXPECT_FALSE(d.vItem.has_value());
       }},
      {"CSOSN 201: ST, credito e FCP-ST; pRedBCST pela reducao",
       [](ItemFonte& f) {
         f.crt = "1";
         f.sit = "0201";
         // pRedBCST is 100 - 80 = 20, and the FCP-ST base repeats the ST base of 126.
         f.modBcSt = 4;
         f.mva = M("40");
         f.valorBaseStIcms = M("126");
         f.aliqIntSt = M("18");
         f.valorStIcms = M("6.48");
         f.aliqCreIcmsSn = M("2.5");
         f.valorCreIcmsSn = M("2.25");
         f.valorFcpIcmsProd = M("2.52");
         f.aliqFcpIcms = M("2");
         f.bascalcProduto = M("80");
       },
       [](const fiscal::Det& d) {
         const auto& i = d.imposto.icms;
         EXPECT_EQ(i.modBCST, 4);
         EXPECT_EQ(T(i.pMVAST), "40.0000");
         EXPECT_EQ(T(i.vBCST), "126.0000");
         EXPECT_EQ(T(i.vICMSST), "6.4800");
         EXPECT_EQ(T(i.pCredSN), "2.5000");
         EXPECT_EQ(T(i.vBCFCPST), "126.0000");
         EXPECT_EQ(T(i.vFCPST), "2.5200");
         EXPECT_EQ(T(i.pRedBCST), "20.0000");
       }},
      {"CSOSN 202: ST sem credito",
       [](ItemFonte& f) {
         f.crt = "1";
         f.sit = "0202";
         // CSOSN 202 drops the credit even when a credit rate is given.
         f.aliqCreIcmsSn = M("2.5");
         f.valorBaseStIcms = M("140");
         f.valorStIcms = M("7.2");
       },
       [](const fiscal::Det& d) {
         EXPECT_EQ(T(d.imposto.icms.vICMSST), "7.2000");
         EXPECT_FALSE(d.imposto.icms.pCredSN.has_value());
       }},
      {"CSOSN 500 sem ST retido: so CSOSN e origem",
       [](ItemFonte& f) {
         f.crt = "1";
         f.sit = "0500";
       },
       [](const fiscal::Det& d) {
         EXPECT_EQ(d.imposto.icms, (fiscal::Icms{.orig = 0, .CSOSN = "500"}));
       }},
      {"CSOSN 500 com ST retido: substituto so com VERSAO_ST 1",
       [](ItemFonte& f) {
         // The retained value 1.152 is written with two decimals as 1.15, and versaoSt "0" leaves
         // out the substitute value.
         f.crt = "1";
         f.sit = "0500";
         f.stRetP = M("18");
         f.stRetVBc = M("22.4");
         f.stRetVNf = M("1.152");
         f.stRetVIcmsSubstituto = M("2.88");
         f.versaoSt = "0";
       },
       [](const fiscal::Det& d) {
         EXPECT_EQ(T(d.imposto.icms.vICMSSTRet), "1.1500");
         EXPECT_FALSE(d.imposto.icms.vICMSSubstituto.has_value());
       }},
  };
  // MapeiaItemNfe fills det and adds to s; each case gets its own sums.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ItemFonte f = Fonte();
    caso.prepara(f);
    fiscal::Det det;
    SomasNfe s;
    MapeiaItemNfe(f, det, s, Consultas());
    caso.confere(det);
  }
  // The note's ICMS sums are what the groups carry (the authority's totals
  // check): a CST 40 item beside a CST 00 one adds nothing.
  SomasNfe s;
  // Both items add into the same sums; the CST 40 one adds neither its base 90 nor its 16.20.
  for (const char* sit : {"000", "040"}) {
    ItemFonte f = Fonte();
    f.sit = sit;
    fiscal::Det det;
    MapeiaItemNfe(f, det, s, Consultas());
  }
  EXPECT_EQ(T(s.baseIcmsItens), "90.0000");
  EXPECT_EQ(T(s.valorIcms), "16.2000");
}

TEST(NfeItensNfe, ProductGroupGtinAndUnits) {
  struct Caso {
    std::string cod, unid, unidTrib, qtdTrib, eanEsperado, uCom, uTrib, qTrib;
  };
  // The expected GTIN is checked for both cEAN and cEANTrib; a blank unidTrib falls back to unid,
  // and a zero qtdTrib falls back to qtd 2.
  const std::vector<Caso> casos = {
      {"7891234560018", "UN", "", "0", "7891234560018", "UN", "UN", "2.0000"},
      {"7891234560011", "", "", "0", "SEM GTIN", "UN", "UN", "2.0000"},     // wrong check digit
      {"78912345A0018", "CX", "UN", "24", "SEM GTIN", "CX", "UN", "24.0000"},  // letters
      {" 789.1234.56001-8 ", "UN", "", "0", "7891234560018", "UN", "UN", "2.0000"},  // its digits
      {"6291041500213", "UN", "", "0", "SEM GTIN", "UN", "UN", "2.0000"},   // prefix not in the table
      {"96385074", "UN", "", "0", "SEM GTIN", "UN", "UN", "2.0000"},        // GTIN-8, prefix 963 unknown
      {"789123456009", "UN", "", "0", "SEM GTIN", "UN", "UN", "2.0000"},    // a valid GTIN-12 is not taken
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cod);
    ItemFonte f = Fonte();
    f.cod = c.cod;
    f.unid = c.unid;
    f.unidTrib = c.unidTrib;
    f.qtdTrib = M(c.qtdTrib.c_str());
    fiscal::Det det;
    SomasNfe s;
    MapeiaItemNfe(f, det, s, Consultas());
    EXPECT_EQ(det.prod.cEAN, c.eanEsperado);
    EXPECT_EQ(det.prod.cEANTrib, c.eanEsperado);
    EXPECT_EQ(det.prod.uCom, c.uCom);
    EXPECT_EQ(det.prod.uTrib, c.uTrib);
    EXPECT_EQ(det.prod.qTrib.Text(4), c.qTrib);
    // The taxable unit price stays 50 in every row, including the CX row with a taxable quantity
    // of 24.
    EXPECT_EQ(det.prod.vUnTrib.Text(4), "50.0000");
    EXPECT_EQ(T(det.prod.vDesc), "10.0000");
    EXPECT_FALSE(det.prod.vFrete.has_value());
  }
  // The check itself: every GTIN length, prefixes through the table.
  auto gs1 = [](int p) { return p == 789; };
  EXPECT_TRUE(ValidaGtin("7891234560018", gs1));
  EXPECT_TRUE(ValidaGtin("78912342", gs1));         // GTIN-8
  EXPECT_TRUE(ValidaGtin("789123456009", gs1));     // GTIN-12
  EXPECT_TRUE(ValidaGtin("7891234560018", gs1));
  EXPECT_FALSE(ValidaGtin("17891234560015", gs1));  // GTIN-14 whose prefix 178 the table lacks
  EXPECT_TRUE(ValidaGtin("17891234560015", [](int p) { return p == 178; }));
  // ValidaGtin rejects the trailing space itself; the mapping row with dots and spaces passes
  // because only its digits are kept.
  EXPECT_FALSE(ValidaGtin("7891234560018 ", gs1));
  EXPECT_FALSE(ValidaGtin("", gs1));
}

TEST(NfeItensNfe, DeferralOfCst51IsTheSameOnEverySend) {
  // 10 x 100 = 1000 at 18% gives ICMS 180, with the branch deferral rate set to 12% below.
  ItemFonte f = Fonte();
  f.sit = "051";
  f.qtd = M("10");
  f.valun = M("100");
  f.total = M("1000");
  f.descRat = M("0");
  f.valorBaseIcms = M("1000");
  f.valorIcms = M("180");
  f.cbenefDefaultDif = "PR830001";
  fiscal::Det det;
  SomasNfe s;
  // The returned value holds the figures to store for a deferred item and is empty when no
  // deferral is computed.
  auto dif = MapeiaItemNfe(f, det, s, Consultas(M("12")));
  ASSERT_TRUE(dif.has_value());
  const auto& i = det.imposto.icms;
  EXPECT_EQ(T(i.vBC), "1000.0000");
  EXPECT_EQ(T(i.vICMSOp), "180.0000");
  // Operation ICMS 180, deferral rate 12% gives 1000 x 12% = 120 kept, so 60 is deferred and pDif
  // = 60 / 180 = 33.3333.
  EXPECT_EQ(T(i.vICMSDif), "60.0000");
  EXPECT_EQ(T(i.vICMS), "120.0000");
  EXPECT_EQ(T(i.pDif), "33.3333");
  // 120 / 18% = 666.67 is the reduced base to store, and it goes into baseIcms while baseIcmsItens
  // keeps the full 1000.
  EXPECT_EQ(T(dif->baseReduzida), "666.6700");
  EXPECT_EQ(T(dif->valorIcms), "120.0000");
  EXPECT_EQ(dif->idProdnf, 77);
  EXPECT_EQ(det.prod.cBenef, "PR830001");
  EXPECT_TRUE(s.diferimento);
  EXPECT_EQ(T(s.baseIcms), "666.6700");
  EXPECT_EQ(T(s.baseIcmsItens), "1000.0000");
  EXPECT_EQ(T(s.valorIcms), "120.0000");

  // A retransmission reads the figures the first send stored: the document
  // and the figures to store are the same.
  ItemFonte depois = f;
  // The stored reduced base and ICMS are fed back as if read again; det2 must equal det and the
  // stored figures must repeat.
  depois.valorBaseIcms = dif->baseReduzida;
  depois.valorIcms = dif->valorIcms;
  fiscal::Det det2;
  SomasNfe s2;
  auto dif2 = MapeiaItemNfe(depois, det2, s2, Consultas(M("12")));
  EXPECT_EQ(det2, det);
  ASSERT_TRUE(dif2.has_value());
  EXPECT_EQ(dif2->baseReduzida, dif->baseReduzida);
  EXPECT_EQ(dif2->valorIcms, dif->valorIcms);

  // Without the branch's rate the item keeps its plain figures, logged.
  log::Capture cap;
  fiscal::Det det3;
  SomasNfe s3;
  // With no branch rate there is no deferral result, the ICMS stays 180, and the deferral flag
  // stays false.
  EXPECT_FALSE(MapeiaItemNfe(f, det3, s3, Consultas(std::nullopt)).has_value());
  EXPECT_TRUE(cap.Contains("Erro no calculo do diferimento produto =P1"));
  EXPECT_EQ(T(det3.imposto.icms.vICMS), "180.0000");
  EXPECT_FALSE(s3.diferimento);
}

TEST(NfeItensNfe, PisCofinsAndIbsCbs) {
  struct Caso {
    std::string nome;
    std::function<void(ItemFonte&)> prepara;
    std::function<void(const fiscal::Det&, const SomasNfe&)> confere;
  };
  const std::vector<Caso> casos = {
      {"PIS 01 completo; COFINS 07 so o CST; sem CST nada",
       [](ItemFonte& f) {
         // The PIS value 1.485 is written and summed as 1.49; COFINS 07 writes only its CST and
         // drops the base.
         f.cstPis = "01";
         f.valorBcPis = M("90");
         f.aliqPis = M("1.65");
         f.valorPisPro = M("1.485");
         f.cstCofins = "07";
         f.valorBcCofins = M("90");
       },
       [](const fiscal::Det& d, const SomasNfe& s) {
         ASSERT_TRUE(d.imposto.pis.has_value());
         EXPECT_EQ(T(d.imposto.pis->v), "1.4900");
         EXPECT_EQ(T(d.imposto.pis->p), "1.6500");
         ASSERT_TRUE(d.imposto.cofins.has_value());
         EXPECT_EQ(d.imposto.cofins->CST, "07");
         EXPECT_FALSE(d.imposto.cofins->vBC.has_value());
         EXPECT_EQ(T(s.pis), "1.4900");
       }},
      {"IBS/CBS armazenado com CST 550: escrito 000",
       [](ItemFonte& f) {
         // A stored CST 550 is written as "000" in set 1, with vItem 100 on the item.
         f.ibsCbsCst = "550";
         f.ibsCbsCClassTrib = "550001";
         f.ibsCbsConj = 1;
         f.ibsCbsBase = M("73.8");
         f.cbsAliq = M("0.9");
         f.cbsValor = M("0.66");
         f.ibsUfAliq = M("0.1");
         f.ibsUfValor = M("0.07");
         f.ibsValor = M("0.07");
       },
       [](const fiscal::Det& d, const SomasNfe& s) {
         ASSERT_TRUE(d.imposto.ibscbs.has_value());
         EXPECT_EQ(d.imposto.ibscbs->CST, "000");
         EXPECT_EQ(T(d.imposto.ibscbs->vBC), "73.8000");
         EXPECT_FALSE(d.imposto.ibscbs->pRedAliqCBS.has_value());
         EXPECT_EQ(T(s.ibsCbsBase), "73.8000");
         EXPECT_EQ(T(s.cbs), "0.6600");
         EXPECT_EQ(T(d.vItem), "100.0000");
       }},
      {"conjunto 2: grupos de reducao",
       [](ItemFonte& f) {
         // Set 2 writes the CBS reduction and the effective rate groups.
         f.ibsCbsCst = "200";
         f.ibsCbsCClassTrib = "200026";
         f.ibsCbsConj = 2;
         f.ibsCbsBase = M("100");
         f.cbsPRed = M("80");
         f.cbsAliqEfet = M("0.18");
       },
       [](const fiscal::Det& d, const SomasNfe&) {
         EXPECT_EQ(d.imposto.ibscbs->CST, "200");
         EXPECT_EQ(T(d.imposto.ibscbs->pRedAliqCBS), "80.0000");
         EXPECT_EQ(T(d.imposto.ibscbs->pAliqEfetCBS), "0.1800");
       }},
      {"conjunto 4: so CST e classificacao",
       [](ItemFonte& f) {
         // Set 4 writes only the CST and the classification and adds nothing to the base sum.
         f.ibsCbsCst = "410";
         f.ibsCbsCClassTrib = "410001";
         f.ibsCbsConj = 4;
       },
       [](const fiscal::Det& d, const SomasNfe& s) {
         EXPECT_EQ(*d.imposto.ibscbs, (fiscal::IbsCbs{.CST = "410", .cClassTrib = "410001"}));
         EXPECT_EQ(T(s.ibsCbsBase), "0.0000");
       }},
      {"conjunto 5: monofasico",
       [](ItemFonte& f) {
         // Set 5 writes quantity-based monophase fields and no vBC.
         f.ibsCbsCst = "620";
         f.ibsCbsCClassTrib = "620001";
         f.ibsCbsConj = 5;
         f.monoQbc = M("10");
         f.monoAdRemIbs = M("0.1");
         f.monoVIbs = M("1");
         f.monoAdRemCbs = M("0.9");
         f.monoVCbs = M("9");
       },
       [](const fiscal::Det& d, const SomasNfe&) {
         EXPECT_EQ(T(d.imposto.ibscbs->qBCMonoRet), "10.0000");
         EXPECT_EQ(T(d.imposto.ibscbs->vCBSMonoRet), "9.0000");
         EXPECT_FALSE(d.imposto.ibscbs->vBC.has_value());
       }},
      {"sem IBS/CBS armazenado: padrao pela data de emissao (2026)",
       [](ItemFonte& f) {
         // With no discount and no ICMS the default base is 100, so the 2026 rates give IBS UF
         // 0.1% = 0.10, municipal 0, and CBS 0.9% = 0.90.
         f.descRat = M("0");
         f.valorIcms = M("0");
       },
       [](const fiscal::Det& d, const SomasNfe& s) {
         const auto& t = *d.imposto.ibscbs;
         EXPECT_EQ(t.CST, "000");
         EXPECT_EQ(t.cClassTrib, "000001");
         EXPECT_EQ(T(t.vBC), "100.0000");
         EXPECT_EQ(T(t.vIBSUF), "0.1000");
         EXPECT_EQ(T(t.vIBSMun), "0.0000");
         EXPECT_EQ(T(t.vCBS), "0.9000");
         EXPECT_EQ(T(s.ibsUf), "0.1000");
       }},
      {"sem IBS/CBS armazenado, emitida em 2027",
       [](ItemFonte& f) {
         f.descRat = M("0");
         f.valorIcms = M("0");
         // For 2027 the IBS splits into 0.05% UF and 0.05% municipal on 100.
         f.dataEmissao = {2027, 1, 1};
       },
       [](const fiscal::Det& d, const SomasNfe&) {
         EXPECT_EQ(T(d.imposto.ibscbs->vIBSUF), "0.0500");
         EXPECT_EQ(T(d.imposto.ibscbs->vIBSMun), "0.0500");
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ItemFonte f = Fonte();
    caso.prepara(f);
    fiscal::Det det;
    SomasNfe s;
    MapeiaItemNfe(f, det, s, Consultas());
    caso.confere(det, s);
  }
}

}  // namespace
}  // namespace tessaro::routes
