/*
 * Turns one budget row into one stored invoice item. LeEntradaItemNota copies the row's columns
 * into an EntradaItemNota. CalculaItemNota derives the ICMS, ST, FCP, PIS/COFINS and tax-burden
 * figures, and CalculaIbsCbsItemNota adds IBS/CBS from the ICMS and FCP already computed.
 * InsereItemNota writes the PRODNF row. GravaItemNota runs that chain on one connection: it
 * supplies the two lookups CalculaItemNota takes as functions, and it lowers the stock after the
 * calculation and before the insert. TotaisNota::Soma is a separate step the caller runs per
 * computed item to build the header sums. Amounts are kept as Money and worked out in double.
 */
#include "routes/nfe/itens_nota.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "routes/nfe/itens_nfe.h"
#include "routes/nfe/nfce.h"
#include "routes/vendas/calculo.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/texto.h"

namespace tessaro::routes {

namespace {

// Every amount is turned into double for the arithmetic, and each result goes back through M.
double D(Money m) { return m.ToDouble(); }

// A computed amount as the four-decimal figure the columns keep (a value
// out of range is refused, and so is the whole invoice).
Money M(double v) { return vendas::EmDecimosMilesimos(v, "valor do item"); }

// Rounded to two decimals by the ERP's number format (15 significant digits,
// or 9 where the ERP formats with fewer).
Money Arredonda(double v, int digitos = 15) { return M(util::ArredondaFormatado(v, digitos)); }

// Characters 2 and 3 of a tax situation (the CST after the origin digit).
std::string Cst(const std::string& sit) { return sit.size() > 1 ? util::Trim(sit.substr(1, 2)) : std::string(); }

using nfce::Valor;
// The optional form of Valor: an unset figure becomes a NULL column.
db::Param Valor(const OptMoney& m) { return m ? Valor(*m) : db::Param::Null(); }
db::Param Texto(const std::string& s) { return db::Param::Text(s); }
db::Param Opcional(const std::optional<int>& v) { return v ? db::Param::Int(*v) : db::Param::Null(); }

// The retained ST of an item: from its cost (rule R) or from the last
// purchase's ST base (rule P), and what both rules do after.
void StRetido(ItemNota& it, const EntradaItemNota& e, std::optional<double> baseCompra) {
  // When base (the effective share taxed) is below 100 it reduces the amounts by that percentage;
  // at 100 or more the amount is used whole. Example, cost rule: c=50 (already times qtd), mva=40,
  // base=100, a=18 gives bc=70 and s=9, so stRetV=12.6-9=3.6. With base=50 the figures are bc=35,
  // s=4.5 and stRetV=1.8.
  const double a = D(e.efetAliquota), base = D(e.efetBaseCalculo), mva = D(e.mvaProd);
  const double c = D(it.custo), qtd = D(e.qtd), total = D(it.total);
  double bc = 0, s = 0;
  if (baseCompra) {
    // Purchase rule: baseCompra is a per-unit ST base, so it is multiplied by qtd and no MVA is
    // applied. Example: qtd 3, baseCompra 20, base 100 gives bc 60.
    bc = base < 100 ? qtd * *baseCompra * base / 100 : qtd * *baseCompra;
  } else {
    bc = base < 100 ? c * (1 + mva / 100) * base / 100 : c * (1 + mva / 100);
  }
  // The substitute's own ICMS comes from the item's cost in both rules, even when bc came from the
  // purchase.
  s = base < 100 ? c * base / 100 * a / 100 : c * a / 100;
  // The test is made after M, so a base that vanishes at four decimals counts as zero. The item
  // total then stands in for the base, and stRetV comes out as a*total/100 minus the same product,
  // i.e. zero.
  if (M(bc) == Money()) {
    bc = total;
    s = total * a / 100;
  }
  it.stRetVBc = M(bc);
  it.stRetVIcmsSubstituto = M(s);
  it.stRetP = e.efetAliquota;
  // The retained ST is the tax on bc at the effective rate, less the substitute's own ICMS s.
  it.stRetV = M(a * bc / 100 - s);
}

}  // namespace

// Only reads columns by name. Nothing is derived here beyond what LinhaOrcamento's readers do, so
// CalculaItemNota sees the row's values as read.
EntradaItemNota LeEntradaItemNota(const LinhaOrcamento& l) {
  EntradaItemNota e;
  e.codProd = l.Texto("COD_PROD");
  e.qtd = l.Valor("QTD");
  e.valorLiq = l.Valor("VALORLIQ");
  e.descRat = l.Valor("DESC_RAT_UNITARIO");
  e.custoUnitario = l.CustoProduto();
  e.ncm = l.TextoLimpo("NCM_PROD");
  e.cest = l.TextoLimpo("CEST_PRO");
  e.unid = l.TextoLimpo("UNID_PRO");
  e.natcod = l.TextoLimpo("NATCOD");
  e.natcod2 = l.TextoLimpo("NATCOD2");
  // idDadosProFilial feeds PRODNF's FK_ID_DADOSPRO, the last-purchase lookup and the IBS/CBS
  // lookup. fkIdDadosPro is used only by the stock update.
  e.idDadosProFilial = l.Inteiro("ID_DADOSPRO_FILIAL");
  e.fkIdDadosPro = l.Inteiro("FK_ID_DADOSPRO");
  e.fkCodFilial = l.Inteiro("FK_COD_FILIAL");
  e.statusEstoque = l.TextoLimpo("STATUS_ESTOQUE");
  e.aliquota = l.Valor("ALIQUOTA");
  e.sitTributariaNota = l.TextoLimpo("SIT_TRIBUTARIA_NOTA");
  e.sitOrcamento = l.TextoLimpo("SIT");
  e.baseCalculo = l.Valor("BASE_CALCULO");
  e.crt = l.TextoLimpo("CRT");
  e.aliqSimples = l.Valor("ALIQ_SIMPLES");
  e.mvaProd = l.Valor("MVA_PROD");
  e.efetAliquota = l.Valor("EFET_ALIQUOTA");
  e.efetBaseCalculo = l.Valor("EFET_BASE_CALCULO");
  e.fcpEfetAliquota = l.Valor("FCP_EFET_ALIQUOTA");
  e.configFrenteDefault = l.TextoLimpo("CONFIG_FRENTE_DEFAULT");
  e.calcPisCof = l.TextoLimpo("CALC_PIS_COF");
  e.ncmCstPis = l.TextoLimpo("NCM_CST_PIS");
  e.ncmAliquotaPis = l.Valor("NCM_ALIQUOTA_PIS");
  e.ncmCstCofins = l.TextoLimpo("NCM_CST_COFINS");
  e.ncmAliquotaCofins = l.Valor("NCM_ALIQUOTA_COFINS");
  e.configCstPis = l.TextoLimpo("CONFIG_CST_PIS");
  e.configCstCofins = l.TextoLimpo("CONFIG_CST_COFINS");
  e.aliqNac = l.Valor("ALIQ_NAC");
  return e;
}

// Later steps read what earlier ones set. The deferral switch can change it.sit, which selects the
// Simples, ST and retained-ST blocks, and FCP reads the ICMS and ST bases set before it. The
// discount descRat is taken once from the whole total, not per unit. Example: valorLiq 10, qtd 3,
// descRat 2 gives total 30 and liquido 28.
ItemNota CalculaItemNota(const EntradaItemNota& e, const DiferimentoNota& d, const ConsultasItemNota& c) {
  ItemNota it;
  const double qtd = D(e.qtd), desc = D(e.descRat);
  const double total = D(e.valorLiq) * qtd;
  it.total = M(total);
  it.cmv = e.custoUnitario;
  it.custo = M(D(e.custoUnitario) * qtd);
  it.sit = e.sitTributariaNota;
  // Any statusEstoque other than "0", including empty, gives "F", and then GravaItemNota does not
  // lower the stock.
  it.estoque = e.statusEstoque == "0" ? "T" : "F";
  const double liquido = total - desc;

  // ICMS of the normal regime, with the switch to deferral.
  if (e.crt != "1") {
    // Deferral needs four things: CST 00 on the tax rule (or 51 on the budget row), a positive
    // deferral rate, an eligible customer, and an item rate above the deferral rate. The origin
    // digit is kept, e.g. "000" at 18% against 12% becomes "051". ICMS below is still computed at
    // the item's own rate. An empty tax situation yields just "51".
    if ((Cst(e.sitTributariaNota) == "00" || Cst(e.sitOrcamento) == "51") && d.aliquota > Money() &&
        d.clienteElegivel && e.aliquota > d.aliquota) {
      it.sit = e.sitTributariaNota.substr(0, 1) + "51";
      it.cbenef = d.cbenef;
    }
    it.bascalcProduto = e.baseCalculo;
    it.modBcIcms = 0;
    // The ICMS is taken on the already rounded base. Example: liquido 28, baseCalculo 100,
    // aliquota 18 gives base 28.00 and ICMS 5.04.
    const Money base = Arredonda(liquido * D(e.baseCalculo) / 100, 9);
    it.valorBaseIcms = base;
    it.valorIcms = Arredonda(D(base) * D(e.aliquota) / 100, 9);
  }

  // The Simples Nacional credit.
  if (it.sit == "0101" || it.sit == "0201") {
    // The block uses it.sit after any deferral switch. A rate of zero or less stores explicit
    // zeros, not NULL, so the columns are written as 0.
    if (e.aliqSimples > Money()) {
      log::Info("Antes de gravar simples :" + ValorTexto(e.aliqSimples));
      it.aliqCreIcmsSn = e.aliqSimples;
      // Example: liquido 28 at 2.5% gives a credit of 0.70, left unrounded at four decimals.
      it.valorCreIcmsSn = M(liquido * D(e.aliqSimples) / 100);
      it.creditoSimples = true;
      log::Info("Depois de gravar simples :" + ValorTexto(e.aliqSimples));
    } else {
      it.aliqCreIcmsSn = Money();
      it.valorCreIcmsSn = Money();
    }
    // Without a positive MVA the column stays NULL.
    if (e.mvaProd > Money()) it.mva = e.mvaProd;
  }

  // ICMS-ST of CSOSN 201 to 203 (base and own ICMS unrounded).
  if (it.sit == "0201" || it.sit == "0202" || it.sit == "0203") {
    // This overwrites the base and ICMS of the normal-regime block with unrounded figures. The
    // same ICMS rate is used for the ST (aliqIntSt). Example: liquido 28, base 100, rate 18, mva
    // 40 gives base 28, ICMS 5.04 and ST base 39.2, so ST = 7.056-5.04 = 2.016, stored as 2.02.
    it.bascalcProduto = e.baseCalculo;
    it.modBcIcms = 0;
    const double base = liquido * D(e.baseCalculo) / 100;
    const double icms = base * D(e.aliquota) / 100;
    it.valorBaseIcms = M(base);
    it.valorIcms = M(icms);
    it.modBcSt = 4;
    it.mva = e.mvaProd;
    it.aliqIntSt = e.aliquota;
    const double baseSt = base * (1 + D(e.mvaProd) / 100);
    it.valorBaseStIcms = M(baseSt);
    it.valorStIcms = M(util::Arredonda2(baseSt / 100 * D(e.aliquota) - icms));
  }

  // ICMS-ST retained earlier.
  const bool positivos = e.efetAliquota > Money() && e.efetBaseCalculo > Money() && e.mvaProd > Money();
  // The customer lookup runs only here, and a missing function counts as an empty type. TIPO_CLI
  // "F" after trimming, or any of the three effective figures not positive, leaves the retained-ST
  // columns NULL.
  if (it.sit == "0500" && e.configFrenteDefault == "1") {
    if (e.mvaProd > Money()) it.mva = e.mvaProd;
    const std::string tipo = c.tipoCliente ? util::Trim(c.tipoCliente()) : std::string();
    if (tipo != "F" && positivos) StRetido(it, e, std::nullopt);
  } else if (Cst(it.sit) == "60") {
    if (e.mvaProd > Money()) it.mva = e.mvaProd;
    const std::optional<Money> compra = c.baseStUltimaCompra ? c.baseStUltimaCompra() : std::nullopt;
    if (compra && *compra > Money()) {
      if (e.efetAliquota > Money()) {
        StRetido(it, e, D(*compra));
        // StRetido always sets stRetVBc, so the dereference has a value after the call above.
        log::Info("Finaliza cálculo do icms s.t retino base:" + util::FloatText(it.stRetVBc->ToDouble()));
      }
    } else if (positivos) {
      StRetido(it, e, std::nullopt);
    }
  }

  // FCP.
  if (e.fcpEfetAliquota > Money()) {
    // The rate is stored even when no base is positive, and then the value stays NULL. The ST base
    // takes priority over the ICMS base. Example: ST base 39.2 at 2% gives 0.784, rounded to 0.78.
    it.aliqFcpIcms = e.fcpEfetAliquota;
    const Money baseSt = it.valorBaseStIcms.value_or(Money());
    if (baseSt <= Money()) {
      if (it.valorBaseIcms.value_or(Money()) > Money())
        it.valorFcpIcms = Arredonda(D(*it.valorBaseIcms) * D(e.fcpEfetAliquota) / 100);
    } else {
      it.valorFcpIcms = Arredonda(D(baseSt) * D(e.fcpEfetAliquota) / 100);
    }
  }

  // PIS and COFINS, when the operation computes them.
  if (e.calcPisCof == "1") {
    // The NCM's CST wins. When it is empty, the configured CST is used with base, rate and value
    // all zero rather than NULL. Example: liquido 28 at an NCM PIS rate of 1.65 gives 0.462.
    auto calcula = [&](const std::string& cstNcm, Money aliqNcm, const std::string& cstConfig, std::string& cst,
                       OptMoney& bc, OptMoney& aliq, OptMoney& valor) {
      if (cstNcm.empty()) {
        cst = cstConfig;
        bc = aliq = valor = Money();
      } else {
        cst = cstNcm;
        bc = M(liquido);
        aliq = aliqNcm;
        valor = M(liquido * D(aliqNcm) / 100);
      }
    };
    // When calcPisCof is not "1" none of this runs: the CSTs stay empty and the values unset, and
    // InsereItemNota then writes NULL CSTs.
    calcula(e.ncmCstPis, e.ncmAliquotaPis, e.configCstPis, it.cstPis, it.valorBcPis, it.aliqPis, it.valorPis);
    calcula(e.ncmCstCofins, e.ncmAliquotaCofins, e.configCstCofins, it.cstCofins, it.valorBcCofins, it.aliqCofins,
            it.valorCofins);
  }

  // The approximate tax burden.
  if (e.aliqNac > Money()) {
    it.aliqIbpt = e.aliqNac;
    // Example: liquido 28 at 31.45 gives 8.806.
    it.valorIbpt = M(liquido * D(e.aliqNac) / 100);
  }
  return it;
}

// The input ICMS and FCP come from the item, so this must follow CalculaItemNota. An unset figure
// counts as zero. The result replaces item.ibscbs.
void CalculaIbsCbsItemNota(ItemNota& item, const EntradaItemNota& e, const util::Date& hoje,
                           const fiscal::GrupoTributarioLookup& lookup) {
  fiscal::IbsCbsItem in;
  in.quantidade = e.qtd;
  in.total = item.total;
  in.desconto = e.descRat;
  in.valorIcms = item.valorIcms.value_or(Money());
  in.valorFcp = item.valorFcpIcms.value_or(Money());
  item.ibscbs = fiscal::CalculaIBSCBSItem(lookup, static_cast<int>(e.idDadosProFilial),
                                          static_cast<int>(e.fkCodFilial), hoje, in);
}

void TotaisNota::Soma(const ItemNota& it, const EntradaItemNota& e) {
  // The header sums what the invoice shows: each item's figure at the two
  // decimals of the document.
  auto r2 = [](const OptMoney& m) { return m.value_or(Money()).Rounded(2); };
  // Each call overwrites simples with this item's regime, so the header carries the last item's.
  // For a Simples item the ICMS sums are set to zero instead of being added to.
  simples = e.crt == "1";
  custo += it.custo;
  if (simples) {
    bicms = Money();
    vicms = Money();
  } else {
    bicms += r2(it.valorBaseIcms);
    vicms += r2(it.valorIcms);
  }
  baseSt += r2(it.valorBaseStIcms);
  valorSt += r2(it.valorStIcms);
  stRetV += r2(it.stRetV);
  valorIbpt += r2(it.valorIbpt);
  valLiquido += it.total.Rounded(2);
  // valor is total minus discount plus ST and FCP, each at two decimals. totalGeral just mirrors
  // it.
  valor += it.total.Rounded(2) - e.descRat.Rounded(2);
  valor += r2(it.valorStIcms) + r2(it.valorFcpIcms);
  totalGeral = valor;
  desc += e.descRat.Rounded(2);
  // The discount as a percentage of the gross sum, e.g. desc 2 over valLiquido 30 gives 6.6667.
  // Zero when nothing has been summed.
  descontoAux = valLiquido > Money() ? M(desc.ToDouble() / valLiquido.ToDouble() * 100) : Money();
  // PIS and COFINS are added at four decimals, unlike the figures above.
  valorPis += it.valorPis.value_or(Money());
  valorCofins += it.valorCofins.value_or(Money());
  valorFcp += r2(it.valorFcpIcms);
  if (it.creditoSimples) {
    creditoSimples += it.valorCreIcmsSn.value_or(Money());
    // The rate is replaced rather than summed, so it holds the last credited item's rate.
    aliqCreditoSimples = it.aliqCreIcmsSn.value_or(Money());
  }
  const auto& r = it.ibscbs;
  // The IBS/CBS figures are summed as the calculation returned them, without rounding here.
  ibsCbsBase += r.BaseCalculo;
  ibsUf += r.IBSUFValor;
  ibsMun += r.IBSMunValor;
  ibs += r.IBSValor;
  cbs += r.CBSValor;
  monoIbs += r.GMonoVIBS;
  monoCbs += r.GMonoVCBS;
}

namespace {

// Each column has a marker of the same name, which InsereItemNota binds by name from its list.
const char* const kSqlInsereItem =
    "INSERT INTO PRODNF (ID_PRODNF, NUM_FILIAL, ID_NOTA, FILIAL_NOTA, EST_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL, COD, "
    "QTD, VALUN, NF, TOTAL, CUSTO, CFOP, ESTOQUE, DATA, ICMS, CMV, SIT, UNID, BASCALC_PRODUTO, IPI, VAL_IPI, "
    "DESC_UNITARIO, ACRESC_UNITARIO, DESC_RAT_UNITARIO, ACRESC_RAT_UNITARIO, ORDEM_CADASTRO, VALOR_BASEICMS, MVA, "
    "ALIQ_INT_ST, VALOR_BASE_ST_ICMS, VALOR_ST_ICMS, VALOR_BASE_EXTRA_ST, MOD_BC_ICMS, VALOR_FRETE, VALOR_SEGURO, "
    "VALOR_BASE_II, VALOR_DESPESAS_ADUANEIRAS, VALOR_IMPOSTO_IMP, VALOR_IOF, VALOR_ICMS, COD_ENQ_IPI, "
    "ST_RET_VICMSSUBSTITUTO, VALOR_BC_IPI, CST_PIS, VALOR_BC_PIS, ALIQ_PIS, VALOR_PIS, CST_COFINS, VALOR_BC_COFINS, "
    "ALIQ_COFINS, VALOR_COFINS, MOD_BC_ST, VALOR_NAO_TOTAL, ST_RET_V, ST_RET_V_BC, ST_RET_P, AUTO_CALC_ICMS, "
    "ALIQ_CRE_ICMS_SN, VALOR_CRE_ICMS_SN, NCM, PIS_BC, COFINS_BC, IPI_BC, ALIQ_IBPT, VALOR_IBPT, CEST, EX_NCM, HORA, "
    "CST_IPI, EFET_P_RED_BC, EFET_V_BC, EFET_P_ICMS, EFET_V_ICMS, ALIQ_FCP_ICMS, VALOR_FCP_ICMS, CBENEF, "
    "IBS_CBS_CST, IBS_CBS_CCLASSTRIB, IBS_CBS_CONJ_CAMPOS_XML, IBS_CBS_BASE_CALCULO, CBS_ALIQ, CBS_ALIQ_EFET, "
    "CBS_P_RED, CBS_VALOR, IBS_UF_ALIQ, IBS_UF_ALIQ_EFET, IBS_UF_P_RED, IBS_UF_VALOR, IBS_MUN_ALIQ, "
    "IBS_MUN_ALIQ_EFET, IBS_MUN_P_RED, IBS_MUN_VALOR, IBS_VALOR, GMONORET_QBC_MONORET, GMONORET_ADREM_IBSRET, "
    "GMONORET_ADREM_CBSRET, GMONORET_VIBS_MONORET, GMONORET_VCBS_MONORET) VALUES (:ID_PRODNF, :NUM_FILIAL, "
    ":ID_NOTA, :FILIAL_NOTA, :EST_FILIAL, :FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD, :QTD, :VALUN, :NF, :TOTAL, :CUSTO, "
    ":CFOP, :ESTOQUE, :DATA, :ICMS, :CMV, :SIT, :UNID, :BASCALC_PRODUTO, :IPI, :VAL_IPI, :DESC_UNITARIO, "
    ":ACRESC_UNITARIO, :DESC_RAT_UNITARIO, :ACRESC_RAT_UNITARIO, :ORDEM_CADASTRO, :VALOR_BASEICMS, :MVA, "
    ":ALIQ_INT_ST, :VALOR_BASE_ST_ICMS, :VALOR_ST_ICMS, :VALOR_BASE_EXTRA_ST, :MOD_BC_ICMS, :VALOR_FRETE, "
    ":VALOR_SEGURO, :VALOR_BASE_II, :VALOR_DESPESAS_ADUANEIRAS, :VALOR_IMPOSTO_IMP, :VALOR_IOF, :VALOR_ICMS, "
    ":COD_ENQ_IPI, :ST_RET_VICMSSUBSTITUTO, :VALOR_BC_IPI, :CST_PIS, :VALOR_BC_PIS, :ALIQ_PIS, :VALOR_PIS, "
    ":CST_COFINS, :VALOR_BC_COFINS, :ALIQ_COFINS, :VALOR_COFINS, :MOD_BC_ST, :VALOR_NAO_TOTAL, :ST_RET_V, "
    ":ST_RET_V_BC, :ST_RET_P, :AUTO_CALC_ICMS, :ALIQ_CRE_ICMS_SN, :VALOR_CRE_ICMS_SN, :NCM, :PIS_BC, :COFINS_BC, "
    ":IPI_BC, :ALIQ_IBPT, :VALOR_IBPT, :CEST, :EX_NCM, :HORA, :CST_IPI, :EFET_P_RED_BC, :EFET_V_BC, :EFET_P_ICMS, "
    ":EFET_V_ICMS, :ALIQ_FCP_ICMS, :VALOR_FCP_ICMS, :CBENEF, :IBS_CBS_CST, :IBS_CBS_CCLASSTRIB, "
    ":IBS_CBS_CONJ_CAMPOS_XML, :IBS_CBS_BASE_CALCULO, :CBS_ALIQ, :CBS_ALIQ_EFET, :CBS_P_RED, :CBS_VALOR, "
    ":IBS_UF_ALIQ, :IBS_UF_ALIQ_EFET, :IBS_UF_P_RED, :IBS_UF_VALOR, :IBS_MUN_ALIQ, :IBS_MUN_ALIQ_EFET, "
    ":IBS_MUN_P_RED, :IBS_MUN_VALOR, :IBS_VALOR, :GMONORET_QBC_MONORET, :GMONORET_ADREM_IBSRET, "
    ":GMONORET_ADREM_CBSRET, :GMONORET_VIBS_MONORET, :GMONORET_VCBS_MONORET)";

}  // namespace

// The id is taken from the generator before the insert, and the same value is returned. filialNota
// fills all three branch columns. DATA and HORA both come from k.agora. CST_PIS and CST_COFINS are
// NULL only when PIS/COFINS were not computed. The configured path with an empty configured CST
// writes an empty text instead.
std::int64_t InsereItemNota(db::Connection& dm, const ChaveItemNota& k, const EntradaItemNota& e, const ItemNota& it) {
  const std::int64_t id = dm.NextGenerator("CONTADOR_PRODNF");
  db::Query q(dm, kSqlInsereItem);
  const db::Param filial = db::Param::Int(k.filialNota);
  const std::vector<std::pair<const char*, db::Param>> valores = {
      {"ID_PRODNF", db::Param::Int(id)},
      {"NUM_FILIAL", filial},
      {"ID_NOTA", db::Param::Int(k.idNota)},
      {"FILIAL_NOTA", filial},
      {"EST_FILIAL", filial},
      {"FK_ID_DADOSPRO", db::Param::Int(e.idDadosProFilial)},
      {"FK_COD_FILIAL", db::Param::Int(e.fkCodFilial)},
      {"COD", Texto(e.codProd)},
      {"QTD", Valor(e.qtd)},
      {"VALUN", Valor(e.valorLiq)},
      {"NF", db::Param::Int(0)},
      {"TOTAL", Valor(it.total)},
      {"CUSTO", Valor(it.custo)},
      {"CFOP", Texto(e.natcod)},
      {"ESTOQUE", Texto(it.estoque)},
      {"DATA", db::Param::OfDate(k.agora.date)},
      {"ICMS", Valor(e.aliquota)},
      {"CMV", Valor(it.cmv)},
      {"SIT", Texto(it.sit)},
      {"UNID", Texto(e.unid)},
      {"BASCALC_PRODUTO", Valor(it.bascalcProduto)},
      {"IPI", db::Param::Int(0)},
      {"VAL_IPI", db::Param::Int(0)},
      {"DESC_RAT_UNITARIO", Valor(e.descRat)},
      {"VALOR_BASEICMS", Valor(it.valorBaseIcms)},
      {"MVA", Valor(it.mva)},
      {"ALIQ_INT_ST", Valor(it.aliqIntSt)},
      {"VALOR_BASE_ST_ICMS", Valor(it.valorBaseStIcms)},
      {"VALOR_ST_ICMS", Valor(it.valorStIcms)},
      {"MOD_BC_ICMS", Opcional(it.modBcIcms)},
      {"VALOR_ICMS", Valor(it.valorIcms)},
      {"COD_ENQ_IPI", Texto("0")},
      {"ST_RET_VICMSSUBSTITUTO", Valor(it.stRetVIcmsSubstituto)},
      {"CST_PIS", it.cstPis.empty() && !it.valorBcPis ? db::Param::Null() : Texto(it.cstPis)},
      {"VALOR_BC_PIS", Valor(it.valorBcPis)},
      {"ALIQ_PIS", Valor(it.aliqPis)},
      {"VALOR_PIS", Valor(it.valorPis)},
      {"CST_COFINS", it.cstCofins.empty() && !it.valorBcCofins ? db::Param::Null() : Texto(it.cstCofins)},
      {"VALOR_BC_COFINS", Valor(it.valorBcCofins)},
      {"ALIQ_COFINS", Valor(it.aliqCofins)},
      {"VALOR_COFINS", Valor(it.valorCofins)},
      {"MOD_BC_ST", Opcional(it.modBcSt)},
      {"ST_RET_V", Valor(it.stRetV)},
      {"ST_RET_V_BC", Valor(it.stRetVBc)},
      {"ST_RET_P", Valor(it.stRetP)},
      {"ALIQ_CRE_ICMS_SN", Valor(it.aliqCreIcmsSn)},
      {"VALOR_CRE_ICMS_SN", Valor(it.valorCreIcmsSn)},
      {"NCM", Texto(e.ncm)},
      {"ALIQ_IBPT", Valor(it.aliqIbpt)},
      {"VALOR_IBPT", Valor(it.valorIbpt)},
      {"CEST", Texto(e.cest)},
      {"HORA", Texto(util::TimeText(k.agora.time))},
      {"CST_IPI", Texto("")},
      {"ALIQ_FCP_ICMS", Valor(it.aliqFcpIcms)},
      {"VALOR_FCP_ICMS", Valor(it.valorFcpIcms)},
      {"CBENEF", it.cbenef.empty() ? db::Param::Null() : Texto(it.cbenef)},
      {"IBS_CBS_CST", Texto(it.ibscbs.CST)},
      {"IBS_CBS_CCLASSTRIB", Texto(it.ibscbs.CClassTrib)},
      {"IBS_CBS_CONJ_CAMPOS_XML", db::Param::Int(it.ibscbs.ConjCamposXML)},
      {"IBS_CBS_BASE_CALCULO", Valor(it.ibscbs.BaseCalculo)},
      {"CBS_ALIQ", Valor(it.ibscbs.CBSAliq)},
      {"CBS_ALIQ_EFET", Valor(it.ibscbs.CBSAliqEfet)},
      {"CBS_P_RED", Valor(it.ibscbs.CBSPRed)},
      {"CBS_VALOR", Valor(it.ibscbs.CBSValor)},
      {"IBS_UF_ALIQ", Valor(it.ibscbs.IBSUFAliq)},
      {"IBS_UF_ALIQ_EFET", Valor(it.ibscbs.IBSUFAliqEfet)},
      {"IBS_UF_P_RED", Valor(it.ibscbs.IBSUFPRed)},
      {"IBS_UF_VALOR", Valor(it.ibscbs.IBSUFValor)},
      {"IBS_MUN_ALIQ", Valor(it.ibscbs.IBSMunAliq)},
      {"IBS_MUN_ALIQ_EFET", Valor(it.ibscbs.IBSMunAliqEfet)},
      {"IBS_MUN_P_RED", Valor(it.ibscbs.IBSMunPRed)},
      {"IBS_MUN_VALOR", Valor(it.ibscbs.IBSMunValor)},
      {"IBS_VALOR", Valor(it.ibscbs.IBSValor)},
      {"GMONORET_QBC_MONORET", Valor(it.ibscbs.GMonoQBC)},
      {"GMONORET_ADREM_IBSRET", Valor(it.ibscbs.GMonoAdRemIBS)},
      {"GMONORET_ADREM_CBSRET", Valor(it.ibscbs.GMonoAdRemCBS)},
      {"GMONORET_VIBS_MONORET", Valor(it.ibscbs.GMonoVIBS)},
      {"GMONORET_VCBS_MONORET", Valor(it.ibscbs.GMonoVCBS)},
  };
  // Binds in list order; columns absent from the list are not set here.
  for (const auto& [nome, valor] : valores) q.Set(nome, valor);
  q.Execute();
  return id;
}

// Uses fkIdDadosPro and fkCodFilial. A row whose DATA_INVENTARIO is at or after agora is left
// unchanged, so an inventory counted later than the invoice already reflects the sale.
void BaixaEstoqueItem(db::Connection& dm, const EntradaItemNota& e, const util::DateTime& agora) {
  db::Query q(dm,
              "Update TBLESTOQUE  Set ESTOQUE = (ESTOQUE - :QTD )  Where FK_ID_DADOSPRO = :FK_ID_DADOSPRO  and "
              "FK_COD_FILIAL = :FK_COD_FILIAL  and ((DATA_INVENTARIO < :DATA_INVENTARIO)or(DATA_INVENTARIO is null)) ");
  q.Set("QTD", Valor(e.qtd));
  q.Set("FK_ID_DADOSPRO", db::Param::Int(e.fkIdDadosPro));
  q.Set("FK_COD_FILIAL", db::Param::Int(e.fkCodFilial));
  q.Set("DATA_INVENTARIO", db::Param::OfTimestamp(agora));
  q.Execute();
}

// The lookups capture dm and e by reference and are run only inside CalculaItemNota during this
// call. The order is calculate, stock, IBS/CBS, insert. The caller still has to add the returned
// item to its TotaisNota.
ItemNota GravaItemNota(db::Connection& dm, const ChaveItemNota& k, const EntradaItemNota& e,
                       const DiferimentoNota& d, std::int64_t codCli, std::int64_t filialCli) {
  ConsultasItemNota c;
  // An empty string when the customer row is missing. The query runs only for 0500 items that
  // reach it.
  c.tipoCliente = [&] {
    db::Query q(dm, "  select tipo_cli from srqcli   where srqcli.cod_cli = :codcli and   srqcli.empresa = :empresa ");
    q.Set("CODCLI", db::Param::Int(codCli));
    q.Set("EMPRESA", db::Param::Int(filialCli));
    q.Open();
    return q.Next() ? q.Field("TIPO_CLI").AsString() : std::string();
  };
  // Takes the most recent iteasl row (highest id) with a positive cred_st_bc and divides its ST
  // base by its quantity to get a per-unit base. With no such row the result is nullopt.
  c.baseStUltimaCompra = [&]() -> std::optional<Money> {
    db::Query q(dm,
                "select first 1 iteasl.base_icms_st/ iteasl.qtde as vlr_base_st_retido from iteasl  where "
                "iteasl.fk_id_dadospro = :iddadospro and  iteasl.fk_cod_filial = :fkcodfilial  and   "
                "iteasl.cred_st_bc > 0     order by iteasl.id_iteasl desc ");
    q.Set("IDDADOSPRO", db::Param::Int(e.idDadosProFilial));
    q.Set("FKCODFILIAL", db::Param::Int(e.fkCodFilial));
    q.Open();
    if (!q.Next()) return std::nullopt;
    return ValorDoCampo(q.Field("VLR_BASE_ST_RETIDO"));
  };
  ItemNota it = CalculaItemNota(e, d, c);
  if (it.estoque == "T") BaixaEstoqueItem(dm, e, k.agora);
  // No row, or a NULL group, gives nullopt for the IBS/CBS calculation.
  CalculaIbsCbsItemNota(it, e, k.agora.date, [&](int idDados, int filial) -> std::optional<long long> {
    db::Query q(dm, fiscal::kSqlGrupoTributario);
    q.Set("ID_DADOS", db::Param::Int(idDados));
    q.Set("FIL_DADOS", db::Param::Int(filial));
    q.Open();
    if (!q.Next() || q.Field("FK_IBS_CBS_GRUPO_TRIB").IsNull()) return std::nullopt;
    return q.Field("FK_IBS_CBS_GRUPO_TRIB").AsInteger();
  });
  InsereItemNota(dm, k, e, it);
  return it;
}

}  // namespace tessaro::routes
