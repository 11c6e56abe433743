// The product analyses of the Giro API: the net cost and net profit of one
// product with every tax on its purchase and sale (produto-cld), the raw
// turnover row of a product and its monthly history (produto-detalhe), and
// the products bought together with the best-scored base products
// (correlacao).
#include <cstdint>
#include <string>
#include <utility>

#include "routes/giro/giro.h"
#include "util/ascii.h"
#include "util/texto.h"
#include "web/controller.h"

namespace tessaro::routes::giro {

using json::Value;
using web::Context;

// ---- the tax analysis -----------------------------------------------------------------

std::string DescricaoCst(const std::string& codigo) {
  // One description shared by up to six codes. A code matches only as exact text, so "0" or " 00"
  // matches nothing and is returned unchanged.
  struct Grupo {
    // Six places because the largest group lists six codes. A shorter brace list leaves the
    // remaining pointers null, and the loop skips them. A group of seven codes would need this
    // array widened.
    const char* codigos[6];  // unused places stay null
    const char* descricao;
  };
  // Built once, on the first call. No code appears in two groups, so the order of the groups
  // changes no result.
  static const Grupo kTabela[] = {
      {{"70"}, " - S.T. com reducao Base C."},
      {{"500", "201", "202", "203", "60", "10"}, " - Substituicao Tributaria"},
      {{"00", "101", "102", "103", "300"}, " - Tributado Integralmente"},
      {{"20"}, " - Trib. com reducao Base C."},
      {{"40", "400"}, " - Isenta"},
      {{"41"}, " - Nao Tributada"},
      {{"50"}, " - Suspensa"},
      {{"51"}, " - Diferimento"},
      {{"30"}, " - Isenta com ST."},
      {{"90", "900"}, " - Outras"},
  };
  // Linear scan that returns at the first equal code. For example, "400" misses the first four
  // groups and matches in the fifth, giving "400 - Isenta".
  for (const Grupo& g : kTabela)
    for (const char* c : g.codigos)
      if (c && codigo == c) return codigo + g.descricao;
  // An unlisted code comes back as given, and an empty code comes back as "".
  return codigo;
}

// Situation texts of length 0 or 1 give "", and so describe as "". substr(1, 3) tolerates shorter
// text: "060" gives "60", which becomes "60 - Substituicao Tributaria", and "0102" gives "102".
std::string DescricaoSituacao(const std::string& situacao) {
  const std::string codigo = situacao.size() > 1 ? util::Trim(std::string_view(situacao).substr(1, 3)) : "";
  return DescricaoCst(codigo);
}

// Runs in four steps: choose the rates, compute the purchase credits, compute the sale debits,
// then combine them into totals. Every rate and base is a percentage divided by 100. Without a
// rule every rate stays 0, so the net cost is just the fixed-cost share plus the cost. Without a
// purchase every credit stays 0.
ResultadoCld CalculaCld(const EntradaCld& e) {
  ResultadoCld r;
  // Every sale figure, the fixed cost and the commission scale with the current price P.
  const double P = e.preco;
  // Declared outside the rule block because the FCP debit below also needs it. It stays 0 without
  // a rule, which makes fcpVenda 0.
  double baseIcms = 0;
  if (e.temRegra) {
    baseIcms = e.baseIcms;
    // The effective ICMS rate is the rate times the base share. For example, a rate of 18 on a
    // base of 50 gives 9.
    r.icmsPct = e.aliquotaIcms * baseIcms / 100;
    // The FCP rate is applied later to the ICMS base share of the price, not to the whole price.
    r.fcpPct = e.fcp;
    r.comissao = e.comissao;
    // Products with an exception code, or a company that converts PIS/COFINS,
    // use the product's own rates; the others those of their NCM.
    if (!util::Trim(e.exPro).empty() || e.conversor > 1) {
      // EX_PRO is trimmed first, so a text of only spaces counts as empty. A converter value of 0
      // or 1 keeps the NCM figures; 2 or more switches to the product's own figures.
      r.cstPis = e.cstPisPro;
      r.basePis = e.basePisPro;
      r.aliqPis = e.aliqPisPro;
      r.cstCofins = e.cstCofinsPro;
      r.baseCofins = e.baseCofinsPro;
      r.aliqCofins = e.aliqCofinsPro;
    } else {
      // The NCM figures come from the LEFT JOIN row of TBL_NCM_MVA.
      r.cstPis = e.cstPisNcm;
      r.basePis = e.basePisNcm;
      r.aliqPis = e.aliqPisNcm;
      r.cstCofins = e.cstCofinsNcm;
      r.baseCofins = e.baseCofinsNcm;
      r.aliqCofins = e.aliqCofinsNcm;
    }
  }

  // Purchase credits, per unit.
  if (e.temCompra) {
    // Already per unit: the purchase query divides TOTALICMS by the quantity.
    r.icmsCompra = e.icmsCompra;
    const double V = e.valorCompra;
    double baseCredPis = 0, b = 0;
    // With a purchase mode below 1, the credit bases are taken on the full unit value. Otherwise
    // the purchase ICMS is excluded first. For example, V 100 and ICMS 12 give a base of 100 in
    // mode 0 and 88 in mode 1, when basePis is 100.
    if (e.modoCompra < 1) {
      baseCredPis = V * r.basePis / 100;
      b = V;
    } else {
      // Same product as the line above, but on V minus the ICMS. b carries the same choice of
      // value over to the COFINS base.
      baseCredPis = r.basePis * (V - r.icmsCompra) / 100;
      b = V - r.icmsCompra;
    }
    const double baseCredCofins = b * r.baseCofins / 100;
    // Each credit is its base times its rate, e.g. 88 × 1.65 / 100 = 1.452. Credits are not
    // rounded, unlike the sale ICMS and FCP.
    r.credPis = baseCredPis * r.aliqPis / 100;
    r.credCofins = baseCredCofins * r.aliqCofins / 100;
  }

  // Sale debits.
  r.icmsVenda = util::Arredonda2(P * r.icmsPct / 100);
  // Price × ICMS base share × FCP rate. For example, P 10, base 100 and FCP 2 give 0.20, rounded
  // to cents.
  r.fcpVenda = util::Arredonda2(P * baseIcms / 100 * r.fcpPct / 100);
  double basePisVenda = 0, baseCofinsVenda = 0;
  // With a sale mode below 3, the base is the base share of the price. At 3 or above, the whole
  // ICMS debit is subtracted after the share is applied. For example, P 10, base 100 and ICMS 1.80
  // give 8.20 instead of 10.
  if (e.modoVenda < 3) {
    basePisVenda = P * r.basePis / 100;
    baseCofinsVenda = P * r.baseCofins / 100;
  } else {
    basePisVenda = P * (r.basePis / 100) - r.icmsVenda;
    baseCofinsVenda = P * (r.baseCofins / 100) - r.icmsVenda;
  }
  // The PIS and COFINS debits are left unrounded.
  r.pisVenda = basePisVenda * r.aliqPis / 100;
  r.cofinsVenda = baseCofinsVenda * r.aliqCofins / 100;

  // Debits minus credits. It is negative when the purchase credits exceed the sale debits.
  r.imposto = (r.icmsVenda + r.pisVenda + r.cofinsVenda + r.fcpVenda) - (r.icmsCompra + r.credPis + r.credCofins);
  // The amount payable for each tax is its debit minus its credit. FCP has no credit, so its
  // payable amount equals the debit.
  r.icmsPagar = r.icmsVenda - r.icmsCompra;
  r.pisPagar = r.pisVenda - r.credPis;
  r.cofinsPagar = r.cofinsVenda - r.credCofins;
  r.fcpPagar = r.fcpVenda;
  // Example: P 10, cost 5, fixed cost 10%, ICMS 18 on base 100, FCP 2, PIS 1.65, COFINS 7.6, sale
  // mode 0, no purchase. This gives 0.20 + 1.00 + 5 + 0 + 1.80 + 0.165 + 0.76 = 8.925.
  r.custoLiquido = r.fcpVenda + P * e.custoFixo / 100 + e.custo + P * r.comissao / 100 + r.icmsPagar + r.pisPagar +
                   r.cofinsPagar;
  // Negative when the net cost exceeds the price. In the example, 10 − 8.925 = 1.075.
  r.lucroLiquido = P - r.custoLiquido;
  // Margin on the price, e.g. 1.075 × 100 / 10 = 10.75. It is 0 when the net cost or the price is
  // not positive, which avoids dividing by zero.
  r.margem = (r.custoLiquido > 0 && P > 0) ? (P - r.custoLiquido) * 100 / P : 0;
  // Markup on the net cost. The sign flip turns it into (P − cost) / cost × 100, e.g. 1.075 × 100
  // / 8.925 ≈ 12.04. It is 0 when the net cost is not positive.
  r.markup = r.custoLiquido > 0 ? (r.custoLiquido - P) * 100 / r.custoLiquido * (-1) : 0;
  // Computed even without a rule or a purchase; an empty situation text describes as "".
  r.descSaida = DescricaoSituacao(e.situacaoSaida);
  r.descEntrada = DescricaoSituacao(e.situacaoEntrada);
  return r;
}

// ---- the correlation statements ---------------------------------------------------

SentencasCorrelacao MontaCorrelacao(std::int64_t filial, std::int64_t limitBase, std::int64_t offset,
                                    std::int64_t limitCorrelato, bool busca) {
  // The barcodes: in the chain's rows the ids are product ids; in a branch's
  // rows they are product-branch ids of that branch.
  const std::string codigosBase =
      filial == 0 ? "FROM TBLCODIGOPRO C WHERE C.FK_ID_PRO = B.ID_PRODUTO_BASE AND C.STATUS = 1"
                  : "FROM TBLCODIGOPRO C JOIN TBLDADOSPRO D ON D.FK_ID_PRO = C.FK_ID_PRO AND D.FK_COD_FILIAL = "
                    "C.FK_COD_FILIAL WHERE D.ID_DADOSPRO = B.ID_PRODUTO_BASE AND D.COD_FILIAL = B.FILIAL AND "
                    "C.STATUS = 1";
  // Same shape as the base fragment, tied to alias CC. Both fragments end inside a WHERE on alias
  // C, because the barcode and search texts append " AND C.COD_PRO ..." to them.
  const std::string codigosCorrelato =
      filial == 0 ? "FROM TBLCODIGOPRO C WHERE C.FK_ID_PRO = CC.ID_PRODUTO_CORRELATO AND C.STATUS = 1"
                  : "FROM TBLCODIGOPRO C JOIN TBLDADOSPRO D ON D.FK_ID_PRO = C.FK_ID_PRO AND D.FK_COD_FILIAL = "
                    "C.FK_COD_FILIAL WHERE D.ID_DADOSPRO = CC.ID_PRODUTO_CORRELATO AND D.COD_FILIAL = CC.FILIAL "
                    "AND C.STATUS = 1";
  // Picks an active barcode longer than 8 characters after trimming. FIRST 1 has no ORDER BY here,
  // so when several qualify, which one is taken is not fixed.
  const std::string eanBase =
      "(SELECT FIRST 1 C.COD_PRO " + codigosBase + " AND CHAR_LENGTH(TRIM(C.COD_PRO)) > 8) AS EAN_BASE";
  // Same sub-select for the correlated product; it is NULL when no barcode qualifies.
  const std::string eanCorrelato =
      "(SELECT FIRST 1 C.COD_PRO " + codigosCorrelato + " AND CHAR_LENGTH(TRIM(C.COD_PRO)) > 8) AS EAN_CORRELATO";

  // The bases: the rank-1 rows; the search matches the description or any
  // active barcode of the base, without regard to case.
  std::string onde = " WHERE B.FILIAL = :fil AND B.RANK_POS = 1";
  // Only a search adds :busca. The caller must therefore bind it only when busca is true, as
  // vincula does.
  if (busca)
    onde += " AND (B.DESC_BASE CONTAINING :busca OR EXISTS (SELECT 1 " + codigosBase +
            " AND C.COD_PRO CONTAINING :busca))";
  SentencasCorrelacao s;
  // The count uses the same conditions as the page, so total_base counts exactly the rows being
  // paged.
  s.total = "SELECT COUNT(*) AS TOTAL FROM CONS_PRODUTO_CORRELACAO B" + onde;
  // The page values go in as digits, already range-checked by the route. For example, limit 30 and
  // offset 60 give "FIRST 30 SKIP 60", ordered by score, best first.
  s.bases = "SELECT FIRST " + std::to_string(limitBase) + " SKIP " + std::to_string(offset) +
            " B.ID_PRODUTO_BASE, B.DESC_BASE, B.PONTUACAO AS PONTUACAO_BASE, " + eanBase +
            " FROM CONS_PRODUTO_CORRELACAO B" + onde + " ORDER BY B.PONTUACAO DESC";
  // Takes :fil and :base but never :busca. Ordered by RANK_POS ascending, so rank 1 comes first,
  // and capped at limitCorrelato rows.
  s.correlatos = "SELECT FIRST " + std::to_string(limitCorrelato) +
                 " CC.ID_PRODUTO_CORRELATO, CC.DESC_CORRELATO, CC.JUNTOS, CC.CONFIANCA_PCT," +
                 " CC.ALAVANCAGEM, CC.MARGEM_RS, CC.PRECO_MEDIO, CC.PONTUACAO, CC.RANK_POS, "
                 "CC.TIPO_CORRELACAO, CC.NOTA_COMPARATIVA," +
                 " " + eanCorrelato + " FROM CONS_PRODUTO_CORRELACAO CC" +
                 " WHERE CC.FILIAL = :fil AND CC.ID_PRODUTO_BASE = :base" + " ORDER BY CC.RANK_POS";
  return s;
}

namespace {

// Returns the field's text with surrounding spaces removed, for values tested for emptiness or
// sent as plain strings.
std::string Aparado(const db::Field& f) { return util::Trim(f.AsString()); }

// GET /api/giro/produto-cld?id_dadospro=&cod_filial=: the net cost and profit
// of a product-branch row at its current price and cost.
void GetGiroProdutoCLD(Context& ctx) {
  // Any exception inside ends as {"ERRO": "GetGiroProdutoCLD: ..."}, not as the recusa shape.
  Protegido(ctx, "GetGiroProdutoCLD", [&] {
    Value o = web::CreateJson(ctx);
    // Answers {"ok": false, "erro": texto} with the given status. It returns void, so "return
    // recusa(...)" also ends the body.
    auto recusa = [&](int status, const char* texto) {
      o.Add("ok", Value::Bool(false));
      o.Add("erro", Value::Str(texto));
      web::EndsJson(ctx, o);
      ctx.res.status = status;
    };
    const Consulta c(ctx);
    // A missing or non-integer value reads as 0 and fails the check below, giving a 400.
    const std::int64_t idDadosPro = c.Inteiro("id_dadospro", 0);
    const std::int64_t codFilial = c.Inteiro("cod_filial", 0);
    if (idDadosPro < 1 || codFilial < 1) return recusa(400, "id_dadospro e cod_filial sao obrigatorios.");
    // The transaction is set up only after validation, so a rejected request reaches no database
    // call.
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
    db::Connection& dm = ctx.SessaoAtual().DM();

    EntradaCld e;
    db::Query produto(dm,
                      "SELECT D.FK_ID_PRO, D.FK_COD_FILIAL, D.EST_FILIAL, D.PRECO, D.CUSTO, P.DESC_PRO FROM "
                      "TBLDADOSPRO D JOIN SRQPRO P ON P.ID_PRO = D.FK_ID_PRO AND P.COD_FILIAL = D.FK_COD_FILIAL "
                      "WHERE D.ID_DADOSPRO = :id_dadospro AND D.COD_FILIAL = :cod_filial");
    produto.Set("id_dadospro", db::Param::Int(idDadosPro));
    produto.Set("cod_filial", db::Param::Int(codFilial));
    produto.Open();
    // An id that exists only in another branch also lands here, because both keys must match.
    if (!produto.Next()) return recusa(404, "Produto nao encontrado para id_dadospro/cod_filial informados.");
    // These keys, not the request's values, drive the rule and purchase queries: the product id,
    // its branch and its stock branch.
    const std::int64_t idPro = produto.Field("FK_ID_PRO").AsInteger();
    const std::int64_t proFilial = produto.Field("FK_COD_FILIAL").AsInteger();
    const std::int64_t estFilial = produto.Field("EST_FILIAL").AsInteger();
    e.preco = produto.Field("PRECO").AsDouble();
    e.custo = produto.Field("CUSTO").AsDouble();
    const std::string descricao = Aparado(produto.Field("DESC_PRO"));

    // Only the first CONFIG row is read. With none, every setting stays 0: full-value credit base,
    // sale mode 0, NCM rates and no fixed cost.
    db::Query config(dm, "SELECT CUS_FIXO, PIS_COFINS_NFC, PIS_COFINS_NFCE, CONVERSOR_PIS_COFINS FROM CONFIG");
    config.Open();
    if (config.Next()) {
      e.custoFixo = config.Field("CUS_FIXO").AsDouble();
      e.modoCompra = static_cast<int>(config.Field("PIS_COFINS_NFC").AsInteger());
      e.modoVenda = static_cast<int>(config.Field("PIS_COFINS_NFCE").AsInteger());
      e.conversor = static_cast<int>(config.Field("CONVERSOR_PIS_COFINS").AsInteger());
    }

    // The ICMS rule of the product; its NCM's PIS/COFINS row is optional (a
    // product whose NCM has none keeps its ICMS rule, with those figures 0).
    db::Query regra(
        dm,
        "SELECT FIRST 1 P.EX_PRO, ALIQUOTAS.SIT_TRIBUTARIA_NOTA, ALIQUOTAS.ALIQUOTA, ALIQUOTAS.BASE_CALCULO, "
        "ALIQUOTAS.FCP_ICMS_ALIQUOTA, TBL_NCM_MVA.BASE_COFINS, TBL_NCM_MVA.ALIQUOTA_COFINS, TBL_NCM_MVA.CST_COFINS, "
        "P.BASE_COFINS AS BASE_COFINS_PRO, P.ALIQ_COFINS_SAIDA, P.CST_COFINS_PRO, TBL_NCM_MVA.BASE_PIS, "
        "TBL_NCM_MVA.ALIQUOTA_PIS, TBL_NCM_MVA.CST_PIS, P.BASE_PIS AS BASE_PIS_PRO, P.ALIQ_PIS_SAIDA, P.CST_PIS_PRO, "
        "DAD.COMISSAO FROM SRQPRO P JOIN ALIQUOTAS ON P.IDREPL_ALIQUOTA = ALIQUOTAS.IDREPL JOIN TBLDADOSPRO DAD ON "
        "DAD.FK_ID_PRO = P.ID_PRO AND DAD.FK_COD_FILIAL = P.COD_FILIAL LEFT JOIN TBL_NCM_MVA ON TBL_NCM_MVA.NCM = "
        "P.CLAFIS_PRO WHERE P.ID_PRO = :id_pro AND P.COD_FILIAL = :cod_filial AND DAD.EST_FILIAL = :est_filial");
    // The rule is matched by the product, its branch and the stock branch of the requested row.
    regra.Set("id_pro", db::Param::Int(idPro));
    regra.Set("cod_filial", db::Param::Int(proFilial));
    regra.Set("est_filial", db::Param::Int(estFilial));
    regra.Open();
    // Without a rule row, temRegra stays false and CalculaCld leaves every rate at 0.
    if (regra.Next()) {
      e.temRegra = true;
      // Kept untrimmed; CalculaCld trims it when choosing the rates.
      e.exPro = regra.Field("EX_PRO").AsString();
      e.situacaoSaida = regra.Field("SIT_TRIBUTARIA_NOTA").AsString();
      e.aliquotaIcms = regra.Field("ALIQUOTA").AsDouble();
      e.baseIcms = regra.Field("BASE_CALCULO").AsDouble();
      e.fcp = regra.Field("FCP_ICMS_ALIQUOTA").AsDouble();
      e.comissao = regra.Field("COMISSAO").AsDouble();
      e.cstPisNcm = regra.Field("CST_PIS").AsString();
      e.basePisNcm = regra.Field("BASE_PIS").AsDouble();
      e.aliqPisNcm = regra.Field("ALIQUOTA_PIS").AsDouble();
      e.cstCofinsNcm = regra.Field("CST_COFINS").AsString();
      e.baseCofinsNcm = regra.Field("BASE_COFINS").AsDouble();
      e.aliqCofinsNcm = regra.Field("ALIQUOTA_COFINS").AsDouble();
      e.cstPisPro = regra.Field("CST_PIS_PRO").AsString();
      e.basePisPro = regra.Field("BASE_PIS_PRO").AsDouble();
      e.aliqPisPro = regra.Field("ALIQ_PIS_SAIDA").AsDouble();
      e.cstCofinsPro = regra.Field("CST_COFINS_PRO").AsString();
      e.baseCofinsPro = regra.Field("BASE_COFINS_PRO").AsDouble();
      e.aliqCofinsPro = regra.Field("ALIQ_COFINS_SAIDA").AsDouble();
    }

    // The last purchase that gives PIS/COFINS credit (newest entry, then the
    // highest invoice number), without bonus, transfer and return CFOPs. An
    // operation code may have a row per branch: any of them that gives credit
    // qualifies the purchase.
    db::Query compra(
        dm,
        "SELECT FIRST 1 ITEASL.DATALANCA, ITEASL.NUMERONF, ITEASL.CST_XML, ITEASL.CFOP_XML, "
        "CAST((ITEASL.TOTALICMS / ITEASL.qtde) AS NUMERIC(15,2)) AS ICMS_VALOR, CAST((ITEASL.TOTAL + "
        "COALESCE(ITEASL.VALOR_SEGURO, 0) + COALESCE(ITEASL.TOTALEXT, 0) + COALESCE(ITEASL.TOTALFRETE, 0)) / "
        "ITEASL.qtde AS NUMERIC(15,2)) AS VALOR FROM ITEASL, TBLDADOSPRO, SRQPRO WHERE ITEASL.FK_ID_DADOSPRO = "
        "TBLDADOSPRO.ID_DADOSPRO AND ITEASL.FK_COD_FILIAL = TBLDADOSPRO.COD_FILIAL AND TBLDADOSPRO.FK_ID_PRO = "
        "SRQPRO.ID_PRO AND TBLDADOSPRO.FK_COD_FILIAL = SRQPRO.COD_FILIAL AND SRQPRO.ID_PRO = :id_pro AND "
        "SRQPRO.COD_FILIAL = :cod_filial AND ITEASL.qtde > 0 AND EXISTS (SELECT 1 FROM NAT_OP WHERE NAT_OP.NAT_COD = "
        "ITEASL.CFOP AND ((CAST(NAT_OP.CALC_PIS_COF AS INTEGER) > 0) OR (CAST(NAT_OP.CALCULO AS VARCHAR(10)) = "
        "'T'))) AND (ITEASL.CFOP <> '1910') AND (ITEASL.CFOP <> '2910') AND (ITEASL.CFOP <> '1152') AND "
        "(ITEASL.CFOP <> '1409') ORDER BY 1 DESC, 2 DESC");
    // Only the product and branch are bound. Purchases of any TBLDADOSPRO row of that product in
    // that branch count, not only the requested id_dadospro. The "qtde > 0" condition keeps the
    // per-unit divisions off zero. Both per-unit values are cast to two decimals.
    compra.Set("id_pro", db::Param::Int(idPro));
    compra.Set("cod_filial", db::Param::Int(proFilial));
    compra.Open();
    // Without a purchase, every credit stays 0 and the invoice fields come out null.
    if (compra.Next()) {
      e.temCompra = true;
      e.nfNumero = compra.Field("NUMERONF").AsInteger();
      e.nfData = compra.Field("DATALANCA").AsString();
      e.situacaoEntrada = compra.Field("CST_XML").AsString();
      e.nfCfop = Aparado(compra.Field("CFOP_XML"));
      e.icmsCompra = compra.Field("ICMS_VALOR").AsDouble();
      e.valorCompra = compra.Field("VALOR").AsDouble();
    }

    // Pure computation; every database read is finished at this point.
    const ResultadoCld r = CalculaCld(e);
    // The computed values are doubles, so they go out as floating numbers rather than through
    // Numero, which reads a column's exact digits.
    auto numero = [](double v) { return Value::Double(v); };
    Value cld = Value::Object();
    cld.Add("id_dadospro", Value::Int(idDadosPro));
    cld.Add("cod_filial", Value::Int(codFilial));
    cld.Add("produto", Value::Str(descricao));
    cld.Add("preco", numero(e.preco));
    cld.Add("custo", numero(e.custo));
    cld.Add("imposto", numero(r.imposto));
    cld.Add("lucro_liquido", numero(r.lucroLiquido));
    cld.Add("margem_cld", numero(r.margem));
    cld.Add("markup_cld", numero(r.markup));
    cld.Add("cst_desc_saida", Value::Str(r.descSaida));
    cld.Add("cst_desc_entrada", Value::Str(r.descEntrada));
    // "icms" here is the effective rate (rate × base share), not the raw ALIQUOTA.
    cld.Add("aliquotas_custos", Value::Object()
                                    .Add("icms", numero(r.icmsPct))
                                    .Add("pis", numero(r.aliqPis))
                                    .Add("cofins", numero(r.aliqCofins))
                                    .Add("fcp", numero(r.fcpPct))
                                    .Add("custo_fixo", numero(e.custoFixo))
                                    .Add("comissao", numero(r.comissao))
                                    .Add("cst_pis", Value::Str(r.cstPis))
                                    .Add("cst_cofins", Value::Str(r.cstCofins)));
    cld.Add("impostos_creditos", Value::Object()
                                     .Add("icms", numero(r.icmsCompra))
                                     .Add("pis", numero(r.credPis))
                                     .Add("cofins", numero(r.credCofins)));
    cld.Add("impostos_debitos", Value::Object()
                                    .Add("icms", numero(r.icmsVenda))
                                    .Add("pis", numero(r.pisVenda))
                                    .Add("cofins", numero(r.cofinsVenda))
                                    .Add("fcp", numero(r.fcpVenda)));
    cld.Add("impostos_a_pagar", Value::Object()
                                    .Add("icms", numero(r.icmsPagar))
                                    .Add("pis", numero(r.pisPagar))
                                    .Add("cofins", numero(r.cofinsPagar))
                                    .Add("fcp", numero(r.fcpPagar)));
    cld.Add("custo_liquido", Value::Object().Add("custo", numero(r.custoLiquido)));
    Value nf = Value::Object();
    // Invoice number 0 or below is reported as null, the same as having no purchase.
    if (e.nfNumero >= 1) {
      nf.Add("numero", Value::Int(e.nfNumero));
      nf.Add("data", Value::Str(e.nfData));
      nf.Add("cfop", Value::Str(e.nfCfop));
    } else {
      nf.Add("numero", Value::Null());
      nf.Add("data", Value::Null());
      nf.Add("cfop", Value::Null());
    }
    cld.Add("nf", std::move(nf));
    o.Add("cld", std::move(cld));
    web::EndsJson(ctx, o);
  });
}

// GET /api/giro/produto-detalhe?filial=&id_dadospro=: every column of the
// product's turnover row and of its monthly history, newest month first.
void GetGiroProdutoDetalhe(Context& ctx) {
  Protegido(ctx, "GetGiroProdutoDetalhe", [&] {
    Value o = web::CreateJson(ctx);
    const Consulta c(ctx);
    // The defaults of −1 make a missing filial fail the check, while 0 still selects the chain.
    const std::int64_t filial = c.Inteiro("filial", -1);
    const std::int64_t idDadosPro = c.Inteiro("id_dadospro", -1);
    if (filial < 0 || idDadosPro < 1) {
      // Answered in the ERRO shape with no status set, unlike produto-cld's 400.
      o.Add("ERRO", Value::Str("filial e id_dadospro sao obrigatorios (filial 0 = consolidado/rede)"));
      web::EndsJson(ctx, o);
      return;
    }
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query atual(dm, "SELECT * FROM CONS_GIRO_ATUAL WHERE FILIAL = :filial AND ID_DADOSPRO = :id_dadospro");
    atual.Set("filial", db::Param::Int(filial));
    atual.Set("id_dadospro", db::Param::Int(idDadosPro));
    atual.Open();
    Value linha = Value::Object();
    // A missing turnover row yields an empty object, not an error.
    if (atual.Next()) LinhaParaJson(atual, linha);
    o.Add("atual", std::move(linha));

    db::Query mensal(dm,
                     "SELECT * FROM CONS_GIRO_MENSAL WHERE FILIAL = :filial AND ID_DADOSPRO = :id_dadospro ORDER BY "
                     "MES_REF DESC");
    mensal.Set("filial", db::Param::Int(filial));
    mensal.Set("id_dadospro", db::Param::Int(idDadosPro));
    mensal.Open();
    Value meses = Value::Array();
    // Each month row goes out with every column, through the same column rendering as the current
    // row.
    while (mensal.Next()) {
      Value m = Value::Object();
      LinhaParaJson(mensal, m);
      meses.Push(std::move(m));
    }
    o.Add("mensal", std::move(meses));
    web::EndsJson(ctx, o);
  });
}

// GET /api/giro/correlacao: the base products by their basket-correlation
// score (a page of them) and, for each, the products most often bought with it.
void GetGiroCorrelacao(Context& ctx) {
  Protegido(ctx, "GetGiroCorrelacao", [&] {
    Value o = web::CreateJson(ctx);
    const Consulta c(ctx);
    const std::int64_t filial = c.Inteiro("filial", -1);
    if (filial < 0) {
      o.Add("ERRO", Value::Str("filial obrigatorio (0 = consolidado/rede)"));
      web::EndsJson(ctx, o);
      return;
    }
    // Out of the range 1 to 200 falls back to 30 instead of being clamped, e.g. 500 gives 30.
    // limit_correlato is clamped: 50 gives 20 and 0 gives 5.
    std::int64_t limitBase = c.Inteiro("limit_base", 30);
    if (limitBase <= 0 || limitBase > 200) limitBase = 30;
    std::int64_t offset = c.Inteiro("offset", 0);
    if (offset < 0) offset = 0;
    std::int64_t limitCorrelato = c.Inteiro("limit_correlato", 5);
    if (limitCorrelato <= 0) limitCorrelato = 5;
    if (limitCorrelato > 20) limitCorrelato = 20;
    const std::string busca = c.Texto("busca");
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, offset == 0);
    db::Connection& dm = ctx.SessaoAtual().DM();

    // An empty search text builds statements with no :busca clause at all.
    const SentencasCorrelacao sql = MontaCorrelacao(filial, limitBase, offset, limitCorrelato, !busca.empty());
    // Binds :fil always and :busca only when searching. It is used for the count and the bases;
    // the correlated query binds its own parameters.
    auto vincula = [&](db::Query& q) {
      q.Set("fil", db::Param::Int(filial));
      if (!busca.empty()) q.Set("busca", db::Param::Text(busca));
    };

    db::Query total(dm, sql.total);
    vincula(total);
    total.Open();
    // COUNT(*) always returns one row, so the result of Next is not checked.
    total.Next();
    o.Add("totais", Value::Object().Add("total_base", Inteiro(total.Field("TOTAL"))));

    db::Query bases(dm, sql.bases);
    vincula(bases);
    bases.Open();

    // Prepared once, run for every base of the page.
    db::Query correlatos(dm, sql.correlatos);
    Value dados = Value::Array();
    while (bases.Next()) {
      Value base = Value::Object();
      const std::int64_t idBase = bases.Field("ID_PRODUTO_BASE").AsInteger();
      base.Add("id_produto_base", Value::Int(idBase));
      base.Add("desc_base", TextoAparado(bases.Field("DESC_BASE")));
      base.Add("ean_base", TextoAparado(bases.Field("EAN_BASE")));
      base.Add("pontuacao_base", Numero(bases.Field("PONTUACAO_BASE")));
      // Rebound for every base. The Close after the inner loop must come before the next Open of
      // the same query.
      correlatos.Set("fil", db::Param::Int(filial));
      correlatos.Set("base", db::Param::Int(idBase));
      correlatos.Open();
      Value lista = Value::Array();
      while (correlatos.Next()) {
        Value r = Value::Object();
        r.Add("rank", Inteiro(correlatos.Field("RANK_POS")));
        r.Add("id_produto_correlato", Inteiro(correlatos.Field("ID_PRODUTO_CORRELATO")));
        r.Add("desc_correlato", TextoAparado(correlatos.Field("DESC_CORRELATO")));
        r.Add("cod_correlato", TextoAparado(correlatos.Field("EAN_CORRELATO")));
        r.Add("juntos", Inteiro(correlatos.Field("JUNTOS")));
        r.Add("confianca_pct", Numero(correlatos.Field("CONFIANCA_PCT")));
        r.Add("alavancagem", Numero(correlatos.Field("ALAVANCAGEM")));
        r.Add("margem_rs", Numero(correlatos.Field("MARGEM_RS")));
        const db::Field& preco = correlatos.Field("PRECO_MEDIO");
        // A NULL average price stays null instead of the 0 that Numero would give.
        r.Add("preco_medio", preco.IsNull() ? Value::Null() : Numero(preco));
        r.Add("pontuacao", Numero(correlatos.Field("PONTUACAO")));
        const std::string tipo = Aparado(correlatos.Field("TIPO_CORRELACAO"));
        // An empty or NULL type is reported as "COMPLEMENTO".
        r.Add("tipo_correlacao", Value::Str(tipo.empty() ? "COMPLEMENTO" : tipo));
        const db::Field& nota = correlatos.Field("NOTA_COMPARATIVA");
        // A NULL note stays null rather than the 0 that Inteiro gives.
        r.Add("nota_comparativa", nota.IsNull() ? Value::Null() : Inteiro(nota));
        lista.Push(std::move(r));
      }
      correlatos.Close();
      base.Add("correlatos", std::move(lista));
      dados.Push(std::move(base));
    }
    // Count is the number of bases on this page; total_base is the full count.
    const auto n = static_cast<std::int64_t>(dados.Size());
    o.Add("filial", Value::Int(filial));
    o.Add("dados", std::move(dados));
    o.Add("Count", Value::Int(n));
    web::EndsJson(ctx, o);
  });
}

}  // namespace

// The three product routes, each wrapped by RotaGiro behind the Giro user-token check.
web::RouteTable RotasGiroProduto() {
  return {
      RotaGiro("/api/giro/produto-cld", "GetGiroProdutoCLD", GetGiroProdutoCLD,
               "Net cost and net profit of a product with the taxes of its last purchase and of its sale"),
      RotaGiro("/api/giro/produto-detalhe", "GetGiroProdutoDetalhe", GetGiroProdutoDetalhe,
               "The raw turnover row of a product and its monthly history"),
      RotaGiro("/api/giro/correlacao", "GetGiroCorrelacao", GetGiroCorrelacao,
               "Base products by basket-correlation score, each with the products bought with it"),
  };
}

}  // namespace tessaro::routes::giro
