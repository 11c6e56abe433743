/*
 * Maps one stored invoice item onto an NF-e det and adds it to the note's running sums.
 * LeItemFonte first copies the row's columns into an ItemFonte by name, and MapeiaItemNfe then
 * works only from that struct. MapeiaItemNfe fills the det's product, ICMS, PIS, COFINS and
 * IBS/CBS groups, adds to a SomasNfe that the caller shares across every item of the note, and
 * returns deferral figures only for a deferred CST 51 item. The ConsultasItemNfe callbacks supply
 * the branch's deferral rate and the GS1 prefix check.
 */
#include "routes/nfe/itens_nfe.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "fiscal/ibscbs.h"
#include "routes/vendas/calculo.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/inteiro.h"
#include "util/texto.h"

namespace tessaro::routes {

namespace {

using fiscal::OptMoney;

// A base percentage of 100 means no reduction; the reduction written is 100 minus the stored
// BASCALC_PRODUTO.
const Money kCem = Money::Units(100);

Money Centavos(Money m) { return m.Rounded(2); }
// Zero or negative amounts become nothing, so the optional tag is left out of the document.
OptMoney Positivo(Money m) { return m > Money() ? OptMoney(Centavos(m)) : std::nullopt; }

// Rounded to two decimals by the ERP's number format, on `digitos` significant digits.
Money Arredonda(double v, int digitos) {
  // NaN or infinity is rejected before formatting; inside the CST 51 deferral this throw is caught
  // and only logged.
  if (!std::isfinite(v)) throw std::range_error("valor fora da faixa");
  return vendas::EmDecimosMilesimos(util::ArredondaFormatado(v, digitos), "valor do item");
}

// Converts the origin digit taken from SIT; for example '2' gives 2, and any non-digit throws.
int Digito(char c) {
  if (c < '0' || c > '9') throw std::invalid_argument(std::string("origem da mercadoria invalida: ") + c);
  return c - '0';
}

// The ICMS groups that carry the item's own base, rate and value (those of
// CST 30, 40, 41, 50 and 60 carry none).
bool MostraBase(const std::string& cst) {
  return cst == "00" || cst == "10" || cst == "20" || cst == "51" || cst == "70" || cst == "90";
}

// A NULL or blank MOD_BC_ST gives nothing, and the ST mapping then falls back to 4.
std::optional<int> ModBcSt(const db::Field& f) {
  if (f.IsNull() || util::Trim(f.AsString()).empty()) return std::nullopt;
  return static_cast<int>(f.AsInteger());
}

}  // namespace

std::string ValorTexto(Money m) { return util::FixedText(m.ToDouble(), 2, ','); }

// Each column is read by name. Only BASCALC_PRODUTO, MOD_BC_ST and DATAEM_NF keep "not stored"
// apart from zero: the first and last are skipped when NULL, and MOD_BC_ST is read only when the
// query has that column.
ItemFonte LeItemFonte(const LinhaOrcamento& l) {
  ItemFonte f;
  f.cod = l.TextoLimpo("COD");
  f.descPro = l.TextoLimpo("DESC_PRO");
  f.ncm = l.TextoLimpo("NCM");
  f.cfop = l.TextoLimpo("CFOP");
  f.cest = l.TextoLimpo("CEST");
  f.cbenefPro = l.TextoLimpo("CBENEF_PRO");
  f.unid = l.TextoLimpo("UNID");
  f.unidTrib = l.TextoLimpo("UNID_TRIB");
  f.qtd = l.Valor("QTD");
  f.valun = l.Valor("VALUN");
  f.qtdTrib = l.Valor("QTD_TRIB");
  f.valorUnTrib = l.Valor("VALOR_UN_TRIB");
  f.total = l.Valor("TOTAL");
  f.descRat = l.Valor("DESC_RAT_UNITARIO");
  f.acrescRat = l.Valor("ACRESC_RAT_UNITARIO");
  f.valorFrete = l.Valor("VALOR_FRETE");
  f.valorSeguro = l.Valor("VALOR_SEGURO");
  f.valorBaseExtraSt = l.Valor("VALOR_BASE_EXTRA_ST");
  f.valorNaoTotal = l.TextoLimpo("VALOR_NAO_TOTAL");
  f.valorIbpt = l.Valor("VALOR_IBPT");
  f.transparenciaFiscal = l.Inteiro("TRANSPARENCIA_FISCAL");
  f.sit = l.TextoLimpo("SIT");
  f.valorBaseIcms = l.Valor("VALOR_BASEICMS");
  f.icms = l.Valor("ICMS");
  f.valorIcms = l.Valor("VALOR_ICMS");
  if (!l.Nulo("BASCALC_PRODUTO")) f.bascalcProduto = l.Valor("BASCALC_PRODUTO");
  if (l.Tem("MOD_BC_ST")) f.modBcSt = ModBcSt(l.Query().Field("MOD_BC_ST"));
  f.mva = l.Valor("MVA");
  f.valorBaseStIcms = l.Valor("VALOR_BASE_ST_ICMS");
  f.aliqIntSt = l.Valor("ALIQ_INT_ST");
  f.valorStIcms = l.Valor("VALOR_ST_ICMS");
  f.valorFcpIcmsProd = l.Valor("VALOR_FCP_ICMS_PROD");
  f.aliqFcpIcms = l.Valor("ALIQ_FCP_ICMS");
  f.aliqCreIcmsSn = l.Valor("PRODNF_ALIQCREICMSSN");
  f.valorCreIcmsSn = l.Valor("PRODNF_VALORCREICMSSN");
  f.stRetVBc = l.Valor("ST_RET_V_BC");
  f.stRetP = l.Valor("ST_RET_P");
  f.stRetVNf = l.Valor("ST_RET_V_NF");
  f.stRetVIcmsSubstituto = l.Valor("ST_RET_VICMSSUBSTITUTO");
  f.versaoSt = l.TextoLimpo("VERSAO_ST");
  f.cstPis = l.TextoLimpo("CST_PIS");
  f.valorBcPis = l.Valor("VALOR_BC_PIS");
  f.aliqPis = l.Valor("ALIQ_PIS");
  f.valorPisPro = l.Valor("VALOR_PIS_PRO");
  f.cstCofins = l.TextoLimpo("CST_COFINS");
  f.valorBcCofins = l.Valor("VALOR_BC_COFINS");
  f.aliqCofins = l.Valor("ALIQ_COFINS");
  f.valorCofinsPro = l.Valor("VALOR_COFINS_PRO");
  f.valIpi = l.Valor("VAL_IPI");
  f.ibsCbsCst = l.TextoLimpo("IBS_CBS_CST");
  f.ibsCbsCClassTrib = l.TextoLimpo("IBS_CBS_CCLASSTRIB");
  f.ibsCbsConj = l.Inteiro("IBS_CBS_CONJ_CAMPOS_XML");
  f.ibsCbsBase = l.Valor("IBS_CBS_BASE_CALCULO");
  f.ibsUfAliq = l.Valor("IBS_UF_ALIQ");
  f.ibsUfAliqEfet = l.Valor("IBS_UF_ALIQ_EFET");
  f.ibsUfPRed = l.Valor("IBS_UF_P_RED");
  f.ibsUfValor = l.Valor("IBS_UF_VALOR");
  f.ibsMunAliq = l.Valor("IBS_MUN_ALIQ");
  f.ibsMunAliqEfet = l.Valor("IBS_MUN_ALIQ_EFET");
  f.ibsMunPRed = l.Valor("IBS_MUN_P_RED");
  f.ibsMunValor = l.Valor("IBS_MUN_VALOR");
  f.ibsValor = l.Valor("IBS_VALOR");
  f.cbsAliq = l.Valor("CBS_ALIQ");
  f.cbsAliqEfet = l.Valor("CBS_ALIQ_EFET");
  f.cbsPRed = l.Valor("CBS_P_RED");
  f.cbsValor = l.Valor("CBS_VALOR");
  f.monoQbc = l.Valor("GMONORET_QBC_MONORET");
  f.monoAdRemIbs = l.Valor("GMONORET_ADREM_IBSRET");
  f.monoAdRemCbs = l.Valor("GMONORET_ADREM_CBSRET");
  f.monoVIbs = l.Valor("GMONORET_VIBS_PRO");
  f.monoVCbs = l.Valor("GMONORET_VCBS_PRO");
  f.cbenefDefaultSt = l.TextoLimpo("CBENEF_DEFAULT_ST");
  f.cbenefDefaultReduzido = l.TextoLimpo("CBENEF_DEFAULT_REDUZIDO");
  f.cbenefDefaultIsento = l.TextoLimpo("CBENEF_DEFAULT_ISENTO");
  f.cbenefDefaultDif = l.TextoLimpo("CBENEF_DEFAULT_DIF");
  f.crt = l.TextoLimpo("CRT");
  f.numFilial = l.Inteiro("NUM_FILIAL");
  f.idProdnf = l.Inteiro("ID_PRODNF");
  if (!l.Nulo("DATAEM_NF")) f.dataEmissao = l.Query().Field("DATAEM_NF").AsDate();
  return f;
}

// Returns false for empty input, any non-digit, a wrong length, a wrong check digit, or an empty
// prefix callback.
bool ValidaGtin(const std::string& codigo, const std::function<bool(int)>& prefixoGs1) {
  if (codigo.empty()) return false;
  for (char c : codigo)
    if (c < '0' || c > '9') return false;
  const std::size_t n = codigo.size();
  if (n != 8 && n != 12 && n != 13 && n != 14) return false;
  int soma = 0;
  // Weights every digit except the last. With 13 digits the weights run 1,3,1,3… from the left;
  // with other lengths they run 3,1,3,1…. For 4006381333931 the sum is 89.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const int d = codigo[i] - '0';
    const bool impar = (i + 1) % 2 == 1;  // positions counted from 1, from the left
    const int peso = n == 13 ? (impar ? 1 : 3) : (impar ? 3 : 1);
    soma += d * peso;
  }
  // Rounds the sum up to the next multiple of ten, so a sum of 89 gives 90 and a check digit of 1;
  // a sum that is already a multiple of ten needs a check digit of 0.
  const int proximo = (soma + 9) / 10 * 10;
  if (proximo - soma != codigo[n - 1] - '0') return false;
  // The first three digits are handed to the GS1 table callback; 4006381333931 gives 400.
  const int prefixo = std::stoi(codigo.substr(0, 3));
  return prefixoGs1 && prefixoGs1(prefixo);
}

std::optional<DiferimentoItem> MapeiaItemNfe(const ItemFonte& f, fiscal::Det& det, SomasNfe& s,
                                             const ConsultasItemNfe& c) {
  std::optional<DiferimentoItem> diferido;
  fiscal::Prod& p = det.prod;
  p.cProd = f.cod;
  const std::string gtin = util::SomenteNumeros(f.cod);
  // Non-digits are stripped from the product code first. Only 8- or 13-digit codes can become
  // cEAN, even though ValidaGtin also accepts 12 and 14 digits.
  if ((gtin.size() == 8 || gtin.size() == 13) && ValidaGtin(gtin, c.prefixoGs1)) {
    p.cEAN = gtin;
    p.cEANTrib = gtin;
  } else {
    p.cEAN = "SEM GTIN";
    p.cEANTrib = "SEM GTIN";
  }
  p.xProd = f.descPro;
  p.NCM = f.ncm;
  p.CFOP = f.cfop;
  p.cBenef = f.cbenefPro;
  // Empty units and non-positive tax quantities or prices fall back to the commercial ones.
  p.uCom = f.unid.empty() ? "UN" : f.unid;
  p.qCom = f.qtd;
  p.uTrib = f.unidTrib.empty() ? p.uCom : f.unidTrib;
  p.qTrib = f.qtdTrib > Money() ? f.qtdTrib : f.qtd;
  p.vUnCom = f.valun;
  p.vUnTrib = f.valorUnTrib > Money() ? f.valorUnTrib : f.valun;
  p.vProd = Centavos(f.total);
  p.vDesc = Positivo(f.descRat);
  p.vFrete = Positivo(f.valorFrete);
  p.vSeg = Positivo(f.valorSeguro);
  p.vOutro = Positivo(f.valorBaseExtraSt);
  // VALOR_NAO_TOTAL "1" sets indTot 0; any other value sets 1.
  p.indTot = f.valorNaoTotal == "1" ? 0 : 1;
  // The approximate tax total is written only when the item has a positive IBPT value and the
  // item's TRANSPARENCIA_FISCAL is 1.
  if (f.valorIbpt > Money() && f.transparenciaFiscal == 1) det.imposto.vTotTrib = Centavos(f.valorIbpt);
  p.CEST = f.cest;

  fiscal::Icms& icms = det.imposto.icms;
  // Starts from an empty ICMS group so nothing from an earlier use of det remains.
  icms = fiscal::Icms{};
  // A stored base below 100 counts as reduced; for example, 60 gives a reduction of 40.
  const bool reduzida = f.bascalcProduto && *f.bascalcProduto < kCem;
  // CRT "1" takes the Simples Nacional CSOSN path. SIT holds the origin digit followed by the
  // CSOSN, so "0101" gives origin 0 and CSOSN 101.
  if (f.crt == "1") {
    if (f.sit.empty()) throw std::invalid_argument("SIT vazio no item " + f.cod);
    icms.orig = Digito(f.sit[0]);
    icms.CSOSN = f.sit.substr(1, 3);
    const std::string& csosn = icms.CSOSN;
    auto credito = [&] {
      icms.pCredSN = f.aliqCreIcmsSn;
      icms.vCredICMSSN = Centavos(f.valorCreIcmsSn);
    };
    auto st = [&] {
      icms.modBCST = f.modBcSt.value_or(4);
      icms.pMVAST = f.mva;
      icms.vBCST = Centavos(f.valorBaseStIcms);
      icms.pICMSST = f.aliqIntSt;
      icms.vICMSST = Centavos(f.valorStIcms);
      if (reduzida) icms.pRedBCST = kCem - *f.bascalcProduto;
      if (f.valorFcpIcmsProd > Money()) {
        icms.vBCFCPST = Centavos(f.valorBaseStIcms);
        icms.pFCPST = f.aliqFcpIcms;
        icms.vFCPST = Centavos(f.valorFcpIcmsProd);
      }
    };
    // CSOSN values not listed here, such as 102 or 900, carry only origin and CSOSN.
    if (csosn == "101") {
      log::Info("Antes de calcular ");
      log::Info("Antes de calcular simples :" + util::FloatText(f.aliqCreIcmsSn.ToDouble()) + " " +
                util::FloatText(f.valorCreIcmsSn.ToDouble()));
      credito();
      log::Info("Depois de calcular simples :");
    } else if (csosn == "201") {
      st();
      credito();
    } else if (csosn == "202" || csosn == "203") {
      st();
    } else if (csosn == "500") {
      // Retained-ST figures are written only when the retained rate is positive; the substitute's
      // own ICMS is added only when VERSAO_ST is "1".
      if (f.stRetP > Money()) {
        icms.vBCSTRet = Centavos(f.stRetVBc);
        icms.pST = f.stRetP;
        if (f.versaoSt == "1") icms.vICMSSubstituto = Centavos(f.stRetVIcmsSubstituto);
        icms.vICMSSTRet = Centavos(f.stRetVNf);
      }
    }
  } else {
    // Needs at least the origin digit and a two-digit CST; "000" gives origin 0 and CST 00.
    if (f.sit.size() < 3) throw std::invalid_argument("SIT invalido no item " + f.cod + ": " + f.sit);
    icms.orig = Digito(f.sit[0]);
    icms.CST = f.sit.substr(1, 2);
    const std::string& cst = icms.CST;
    // Base, rate and value are set for every CST and later cleared for groups that do not carry
    // them.
    icms.modBC = 3;
    icms.vBC = Centavos(f.valorBaseIcms);
    icms.pICMS = f.icms;
    icms.vICMS = Centavos(f.valorIcms);
    if (reduzida) icms.pRedBC = kCem - *f.bascalcProduto;
    if (cst == "60" && f.stRetVBc > Money()) {
      icms.vBCSTRet = Centavos(f.stRetVBc);
      icms.pST = f.stRetP;
      icms.vICMSSubstituto = Centavos(f.stRetVIcmsSubstituto);
      icms.vICMSSTRet = Centavos(f.stRetVNf);
    }
    // Worked example with a base of 1000, pICMS 18 and a branch rate of 12: vICMSOp is 180,
    // vICMSDif is 180−120=60, vICMS is 120, pDif is about 33.33 and the reduced base is about
    // 666.67. A missing rate, a zero rate or a conversion failure is only logged. In that case the
    // plain figures above stay, no DiferimentoItem is returned and s.diferimento is unchanged; all
    // assignments come after every computation, so nothing is left half-set.
    if (cst == "51") {
      try {
        const std::optional<Money> taxa =
            c.aliquotaDiferimento ? c.aliquotaDiferimento(f.numFilial) : std::optional<Money>();
        if (!taxa) throw std::runtime_error("filial sem aliquota de diferimento");
        const double d = taxa->ToDouble(), picms = f.icms.ToDouble();
        if (d <= 0 || picms <= 0) throw std::runtime_error("aliquota zero");
        // The base comes from the item's own value (never from a base an
        // earlier send reduced), so every send of the note is the same.
        const Money b = f.bascalcProduto
                            ? Arredonda((f.total - f.descRat).ToDouble() * f.bascalcProduto->ToDouble() / 100, 9)
                            : Centavos(f.valorBaseIcms);
        const double bd = b.ToDouble();
        const Money op = Arredonda(picms * bd / 100, 9);
        const Money dif = Arredonda(op.ToDouble() - bd * d / 100, 9);
        const Money valor = Arredonda(op.ToDouble() - dif.ToDouble(), 9);
        const Money pdif = vendas::EmDecimosMilesimos((1 - d / picms) * 100, "pDif");
        const Money reduzidaBase = Arredonda(bd * (1 - pdif.ToDouble() / 100), 9);
        icms.vBC = b;
        icms.pICMS = f.icms;
        icms.vICMSOp = op;
        icms.pDif = pdif;
        icms.vICMSDif = dif;
        icms.vICMS = valor;
        s.diferimento = true;
        diferido = DiferimentoItem{f.idProdnf, f.numFilial, reduzidaBase, valor};
      } catch (const std::exception&) {
        log::Error("Erro no calculo do diferimento produto =" + p.cProd);
      }
    }
    // What the item's group does not carry is not in the document, nor in
    // the note's totals (the authority sums the groups).
    if (!MostraBase(cst)) {
      icms.modBC.reset();
      icms.vBC.reset();
      icms.pRedBC.reset();
      icms.pICMS.reset();
      icms.vICMS.reset();
    }
    // The benefit code.
    if (cst == "00") {
      p.cBenef.clear();
    } else if (f.cbenefPro.empty()) {
      if (cst == "60") p.cBenef = f.cbenefDefaultSt;
      else if (cst == "20") p.cBenef = f.cbenefDefaultReduzido;
      else if (cst == "40") p.cBenef = f.cbenefDefaultIsento;
      else if (cst == "51") p.cBenef = f.cbenefDefaultDif;
    }
  }

  // PIS and COFINS.
  auto contribuicao = [](const std::string& cst, Money bc, Money aliq, Money valor) -> std::optional<fiscal::PisCofins> {
    if (cst.empty()) return std::nullopt;
    fiscal::PisCofins t;
    t.CST = cst;
    if (cst == "01" || cst == "02" || cst == "03" || cst == "50" || cst == "98" || cst == "99") {
      t.vBC = Centavos(bc);
      t.p = aliq;
      t.v = Centavos(valor);
    }
    return t;
  };
  det.imposto.pis = contribuicao(f.cstPis, f.valorBcPis, f.aliqPis, f.valorPisPro);
  det.imposto.cofins = contribuicao(f.cstCofins, f.valorBcCofins, f.aliqCofins, f.valorCofinsPro);

  // The note-wide sums.
  s.baseStRet += icms.vBCSTRet.value_or(Money());
  s.stRet += icms.vICMSSTRet.value_or(Money());
  s.icmsSubstituto += icms.vICMSSubstituto.value_or(Money());
  s.fcpSt += icms.vFCPST.value_or(Money());
  if (f.crt != "1" && MostraBase(icms.CST)) {
    s.valorIcms += icms.vICMS.value_or(Money());
    s.baseIcmsItens += icms.vBC.value_or(Money());
    s.baseIcms += diferido ? diferido->baseReduzida : icms.vBC.value_or(Money());
  }
  // The running PIS and COFINS totals are re-rounded to cents after each item.
  if (det.imposto.pis && det.imposto.pis->v) s.pis = Centavos(s.pis + *det.imposto.pis->v);
  if (det.imposto.cofins && det.imposto.cofins->v) s.cofins = Centavos(s.cofins + *det.imposto.cofins->v);

  // The retained-ST remarks of the item.
  std::string obs;
  // Appends a remark only for positive values, each formatted with two decimals and a decimal
  // comma.
  auto anota = [&](const char* rotulo, const OptMoney& v, const char* sufixo = "") {
    if (v && *v > Money()) obs += std::string(rotulo) + ValorTexto(*v) + sufixo;
  };
  anota(" Base ST Ret: ", icms.vBCSTRet);
  anota(" Aliq ST Ret: ", icms.pST, "%");
  anota(" ST Ret: ", icms.vICMSSTRet);
  anota(" ST Substituto: ", icms.vICMSSubstituto);
  // The field is an empty string when no retained-ST value is positive.
  det.infAdProd = obs;

  // IBS/CBS: not for a Simples Nacional branch.
  if (f.crt != "1") {
    fiscal::IbsCbs t;
    bool somar = false;
    if (!f.ibsCbsCst.empty()) {
      const auto cstNum = util::ParseInteger(f.ibsCbsCst);
      const long long n = cstNum.value_or(0);
      // Only 200, 410 and 620 are kept; any other number, or text that does not parse, becomes
      // "000". For example, "410" stays "410" and "20" becomes "000".
      t.CST = n == 200 || n == 410 || n == 620 ? std::to_string(n) : "000";
      t.cClassTrib = f.ibsCbsCClassTrib;
      const std::int64_t conj = f.ibsCbsConj;
      // Sets 1 to 3 carry base, rates and values, and sets 2 and 3 add the reductions and
      // effective rates; set 5 carries monophase figures that are not summed. Any other set value
      // writes only the CST and class and is not summed.
      if (conj >= 1 && conj <= 3) {
        t.vBC = Centavos(f.ibsCbsBase);
        t.pIBSUF = f.ibsUfAliq;
        t.vIBSUF = Centavos(f.ibsUfValor);
        t.pIBSMun = f.ibsMunAliq;
        t.vIBSMun = Centavos(f.ibsMunValor);
        t.pCBS = f.cbsAliq;
        t.vCBS = Centavos(f.cbsValor);
        t.vIBS = Centavos(f.ibsValor);
        if (conj != 1) {
          t.pRedAliqIBSUF = f.ibsUfPRed;
          t.pAliqEfetIBSUF = f.ibsUfAliqEfet;
          t.pRedAliqIBSMun = f.ibsMunPRed;
          t.pAliqEfetIBSMun = f.ibsMunAliqEfet;
          t.pRedAliqCBS = f.cbsPRed;
          t.pAliqEfetCBS = f.cbsAliqEfet;
        }
        somar = true;
      } else if (conj == 5) {
        t.qBCMonoRet = f.monoQbc;
        t.adRemIBSRet = f.monoAdRemIbs;
        t.vIBSMonoRet = Centavos(f.monoVIbs);
        t.adRemCBSRet = f.monoAdRemCbs;
        t.vCBSMonoRet = Centavos(f.monoVCbs);
      }
    } else {
      // Stored without figures: full taxation on the item's value by the
      // rates of the note's issue date.
      t.CST = "000";
      t.cClassTrib = "000001";
      // A deferred item counts the ICMS it pays (the same on every send).
      const Money icmsItem = diferido ? diferido->valorIcms : f.valorIcms;
      const double base = (f.total - f.descRat + f.acrescRat + f.valorBaseExtraSt + f.valorFrete + f.valorSeguro -
                           icmsItem - f.valIpi - f.valorPisPro - f.valorCofinsPro)
                              .ToDouble();
      fiscal::IbsCbsItem in;
      // A zero or negative base becomes zero. For example, total 100 with ICMS 18 and PIS plus
      // COFINS of 9.25 gives 72.75.
      in.total = base > 0 ? Arredonda(base, 12) : Money();
      const fiscal::TIBSCBSResultado r = fiscal::CalculaIBSCBS(std::nullopt, f.dataEmissao, in);
      t.vBC = r.BaseCalculo;
      t.pIBSUF = r.IBSUFAliq;
      t.vIBSUF = r.IBSUFValor;
      t.pIBSMun = r.IBSMunAliq;
      t.vIBSMun = r.IBSMunValor;
      t.vIBS = r.IBSValor;
      t.pCBS = r.CBSAliq;
      t.vCBS = r.CBSValor;
      somar = true;
    }
    if (somar) {
      // Each note-wide sum is rounded to cents as it grows.
      s.ibsCbsBase = Centavos(s.ibsCbsBase + t.vBC.value_or(Money()));
      s.ibsUf = Centavos(s.ibsUf + t.vIBSUF.value_or(Money()));
      s.ibsMun = Centavos(s.ibsMun + t.vIBSMun.value_or(Money()));
      s.cbs = Centavos(s.cbs + t.vCBS.value_or(Money()));
    }
    det.imposto.ibscbs = t;
    det.vItem = p.vProd;
    s.itens += p.vProd;
  }
  // Holds a value only when the CST 51 deferral finished without error.
  return diferido;
}

}  // namespace tessaro::routes
