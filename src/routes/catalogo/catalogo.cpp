/*
 * Builds the SQL text that the catalog routes share for products and turns each result row into
 * the JSON keys the tablets read. kColunasFiscais supplies the tax columns, JuncaoProdutoSql
 * supplies the FROM and WHERE text, and CondicoesProduto joins the product, data, code and stock
 * tables and narrows them by branch. Colunas matches column names to result positions once, when
 * it is built, so LeitorProduto can read each row by enum position. A name that is missing from
 * the result only throws when that field is read. The free Chaves functions build a new reader on
 * every call.
 */
#include "routes/catalogo/catalogo.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"

#include "routes/common.h"
#include "web/controller.h"
#include "web/params.h"
#include "routes/tablet.h"

namespace tessaro::routes::catalogo {

// The subselects are aliased to the names NomesProduto looks for, such as NCM, CFOP and CST_PIS,
// so that Colunas can find them by name.
const char* const kColunasFiscais =
    "SRQPRO.unid_pro, SRQPRO.clafis_pro NCM, SRQPRO.cest_pro cest, SRQPRO.COMBUST_ANP COMBUST_ANP, "
    "SRQPRO.COMBUST_DESC_ANP COMBUST_DESC_ANP, SRQPRO.PESO_PRO, SRQPRO.UND_QTD UNIDADE_QTD, SRQPRO.CBENEF CBENEF, "
    "aliquotas.sit_tributaria_nota, aliquotas.sit_tributaria, aliquotas.aliquota, aliquotas.base_calculo, "
    "aliquotas.efet_aliquota, aliquotas.efet_base_calculo, "
    "(select  NAT_OP.nat_cod from NAT_OP where NAT_OP.cod_nat =     aliquotas.fk_cod_nat_nat_op) cfop, "
    // One row per NCM is the rule of that table; "first 1" keeps a duplicate
    // NCM from failing every terminal's download.
    "(select first 1 tbl_ncm_mva.cst_pis from tbl_ncm_mva where tbl_ncm_mva.ncm = srqpro.clafis_pro) cst_pis, "
    "(select first 1 tbl_ncm_mva.cst_cofins from tbl_ncm_mva where tbl_ncm_mva.ncm = srqpro.clafis_pro) cst_cofins, "
    "(select first 1 tbl_ncm_mva.aliquota_pis from tbl_ncm_mva where tbl_ncm_mva.ncm = srqpro.clafis_pro) "
    "aliquota_pis, "
    "(select first 1 tbl_ncm_mva.aliquota_cofins from tbl_ncm_mva where tbl_ncm_mva.ncm = srqpro.clafis_pro) "
    "aliquota_cofins, "
    "( select first 1 CAST(TBL_NCM_CARGA_TRIBUTARIA.aliq_nac as numeric(15,2)) aliq_nac from "
    "TBL_NCM_CARGA_TRIBUTARIA where TBL_NCM_CARGA_TRIBUTARIA.codigo = srqpro.clafis_pro) aliq_nac";

// The field is trimmed and parsed. A parsed value is written back with std::to_string, and text
// that does not parse falls back to branch "1".
std::string FilialForcaVendasDe(const std::string& codFilialFdv) {
  // Only a whole integer reaches the statement text.
  const auto v = util::ParseInteger(util::Trim(codFilialFdv));
  return v ? std::to_string(*v) : "1";
}

// The tablet settings are read again on every call, so a change to the sales-force branch applies
// to the next statement that is built.
std::string FilialForcaVendas() { return FilialForcaVendasDe(GetTabletSettings().codFilialFdv); }

std::string CondicoesProduto(const JuncaoProduto& j) {
  // The text starts with a join condition and no leading "and", so it can follow WHERE directly.
  // Each optional filter below begins with its own " and ".
  std::string s =
      "SRQPRO.ID_PRO = TBLDADOSPRO.FK_ID_PRO and SRQPRO.COD_FILIAL = TBLDADOSPRO.FK_COD_FILIAL and "
      "TBLCODIGOPRO.FK_ID_PRO = srqpro.id_pro and TBLCODIGOPRO.FK_COD_FILIAL = SRQPRO.COD_FILIAL and "
      "tbldadospro.id_dadospro = tblestoque.fk_id_dadospro and tbldadospro.cod_filial = tblestoque.fk_cod_filial ";
  // This limits the TBLCODIGOPRO join to rows whose status is 1.
  if (j.codigoPrincipal) s += " and tblcodigopro.status = 1 ";
  switch (j.filial) {
    case FilialEstoque::Todas: break;
    case FilialEstoque::Um: s += " and tbldadospro.est_filial = 1 "; break;
    // The branch number is placed straight into the SQL, and FilialForcaVendas only ever returns
    // integer text or "1".
    case FilialEstoque::ForcaVendas: s += " and  tbldadospro.est_filial = " + FilialForcaVendas() + " "; break;
  }
  return s;
}

std::string JuncaoProdutoSql(const JuncaoProduto& j, const std::string& extraTabelas) {
  // extraTabelas is joined directly onto kTabelasProduto, so it must bring its own leading comma
  // or join words.
  return std::string(" FROM ") + kTabelasProduto + extraTabelas + " WHERE " + CondicoesProduto(j);
}

// Only the exact text "T" gives 1. Other text, such as "t" or "F", gives 0.
int FlagT(const db::Field& f) { return f.AsString() == "T" ? 1 : 0; }

// ---- columns by position ---------------------------------------------------------

Colunas::Colunas(const db::Query& q, std::vector<std::string> nomes) : q_(q), nomes_(std::move(nomes)) {
  // A value of -1 marks a requested name that the result set does not contain.
  pos_.assign(nomes_.size(), -1);
  for (std::size_t i = 0; i < nomes_.size(); ++i)
    for (int j = 0; j < q.FieldCount(); ++j)
      if (util::EqualsNoCase(q[j].Name(), nomes_[i])) {
        // If two result columns match a name when case is ignored, the first one wins.
        pos_[i] = j;
        break;
      }
}

const db::Field& Colunas::operator[](std::size_t i) const {
  // A missing column throws only when it is read, so a query without the flex or tax columns can
  // still render the product keys.
  if (pos_[i] < 0) throw db::Error("Field '" + nomes_[i] + "' not found");
  return q_[pos_[i]];
}

// ---- the product renderers ------------------------------------------------------

namespace {

// Positions in the Colunas of LeitorProduto.
enum Col : std::size_t {
  // The order of this enum must match the order of NomesProduto. kFilialDados, for example, is
  // index 2 and reads c.filialDados.
  kCodPro, kIdDadosPro, kFilialDados, kDescPro, kStatusAtivo, kPreco, kPrecoEsp, kEstoque, kCusto, kIdProduto,
  kFilialProduto, kImagem, kQtdPromocional, kPercFlex, kFlexVigencia, kPromoAtiva, kDesativaFlex, kSitTributaria,
  kNcm, kCest, kAliquota, kBaseCalculo, kEfetAliquota, kEfetBaseCalculo, kCfop, kCstPis, kAliquotaPis, kCstCofins,
  kAliquotaCofins, kAliqNac, kUnidPro, kUnidadeQtd, kPesoPro, kCombustAnp, kCombustDescAnp, kCbenef,
};

std::vector<std::string> NomesProduto(const ColunasProduto& c) {
  // Three of the names come from ColunasProduto. This lets queries that alias the branch and id
  // columns differently share one reader.
  return {"COD_PRO", "ID_DADOSPRO", c.filialDados, "DESC_PRO", "STATUS_ATIVO", "PRECO", "PRECO_ESP", "ESTOQUE",
          "CUSTO", c.idProduto, c.filialProduto, "IMAGEM", "QTD_PROMOCIONAL", "PERC_FLEX_ACEL", "FLEX_DT_VIGENCIA",
          "PROMOATIVA_DADOS", "DESATIVA_FLEX", "SIT_TRIBUTARIA_NOTA", "NCM", "CEST", "ALIQUOTA", "BASE_CALCULO",
          "EFET_ALIQUOTA", "EFET_BASE_CALCULO", "CFOP", "CST_PIS", "ALIQUOTA_PIS", "CST_COFINS", "ALIQUOTA_COFINS",
          "ALIQ_NAC", "UNID_PRO", "UNIDADE_QTD", "PESO_PRO", "COMBUST_ANP", "COMBUST_DESC_ANP", "CBENEF"};
}

// A guarded key: the rendering, or the fallback when reading or formatting fails.
template <class Render>
json::Value Guardado(Render render, json::Value fallback) {
  // Only exceptions derived from std::exception turn into the fallback. Anything else still
  // propagates.
  try {
    return render();
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

LeitorProduto::LeitorProduto(const db::Query& q, const ColunasProduto& c)
    : col_(q, NomesProduto(c)), statusComoTexto_(c.statusComoTexto) {}

void LeitorProduto::ChavesProduto(json::Value& row) const {
  const Colunas& f = col_;
  row.Add("CODIGO", Texto(f[kCodPro]));
  row.Add("FK_DADOSPRO", Inteiro(f[kIdDadosPro]));
  row.Add("FK_FILIAL", Inteiro(f[kFilialDados]));
  row.Add("DESCRICAO", Texto(f[kDescPro]));
  // statusComoTexto_ decides whether STATUS is sent as text or as the raw number.
  row.Add("STATUS", statusComoTexto_ ? Texto(f[kStatusAtivo]) : NumeroBruto(f[kStatusAtivo]));
  row.Add("PRECO", DecimalTexto(f[kPreco]));
  row.Add("PRECO_ESP", DecimalTexto(f[kPrecoEsp]));
  row.Add("QTD", DecimalTexto(f[kEstoque]));
  row.Add("CUSTO", DecimalTexto(f[kCusto]));
  row.Add("ID_PRO", Inteiro(f[kIdProduto]));
  row.Add("COD_FILIAL", Inteiro(f[kFilialProduto]));
  row.Add("IMAGEM", NumeroBruto(f[kImagem]));
  row.Add("QTD_PROMOCIONAL", Inteiro(f[kQtdPromocional]));
}

void LeitorProduto::ChavesFlex(json::Value& row) const {
  using json::Value;
  const Colunas& f = col_;
  // If reading or formatting one of these flex columns throws, the key gets its default value,
  // such as "0.00" or 0, and the row is still produced.
  row.Add("PERC_FLEX_ACEL", Guardado([&] { return Fixo(f[kPercFlex], 2); }, Value::Str("0.00")));
  row.Add("FLEX_DT_VIGENCIA", Guardado([&] { return Texto(f[kFlexVigencia]); }, Value::Str("")));
  row.Add("PROMO_ATIVA", Guardado([&] { return Value::Int(FlagT(f[kPromoAtiva])); }, Value::Int(0)));
  row.Add("DESATIVA_FLEX", Guardado([&] { return Inteiro(f[kDesativaFlex]); }, Value::Int(0)));
}

void LeitorProduto::ChavesFiscais(json::Value& row) const {
  using json::Value;
  const Colunas& f = col_;
  // The first character of the tax situation is the ICMS origin, and the next two characters,
  // trimmed, are the CST. For example, "040" gives origin "0" and CST "40", while "1" gives "1"
  // and an empty CST.
  const std::string sit = f[kSitTributaria].AsString();
  row.Add("NCM", Texto(f[kNcm]));
  row.Add("CEST", Texto(f[kCest]));
  row.Add("ORIGEM_ICMS", Value::Str(sit.substr(0, 1)));
  row.Add("CST_ICMS", Value::Str(util::Trim(sit.size() > 1 ? sit.substr(1, 2) : std::string())));
  row.Add("ALIQUOTA_ICMS", DecimalTexto(f[kAliquota]));
  row.Add("BASE_CALCULO_ICMS", DecimalTexto(f[kBaseCalculo]));
  row.Add("ALIQUOTA_ICMS_EFET", DecimalTexto(f[kEfetAliquota]));
  row.Add("BASE_CALCULO_ICMS_EFET", DecimalTexto(f[kEfetBaseCalculo]));
  row.Add("CFOP", Texto(f[kCfop]));
  row.Add("CST_PIS", Texto(f[kCstPis]));
  row.Add("ALIQUOTA_PIS", DecimalTexto(f[kAliquotaPis]));
  row.Add("CST_COFINS", Texto(f[kCstCofins]));
  row.Add("ALIQUOTA_COFINS", DecimalTexto(f[kAliquotaCofins]));
  row.Add("ALIQUOTA_CARGA_TRIBUT", DecimalTexto(f[kAliqNac]));
  row.Add("UNIDADE", Texto(f[kUnidPro]));
  row.Add("UNIDADE_QTD", Texto(f[kUnidadeQtd]));
  // Weight is formatted with three decimals, while PERC_FLEX_ACEL uses two.
  row.Add("PESO_PRO", Fixo(f[kPesoPro], 3));
  row.Add("COMBUST_ANP", Texto(f[kCombustAnp]));
  row.Add("COMBUST_DESC_ANP", Texto(f[kCombustDescAnp]));
  row.Add("CBENEF", Texto(f[kCbenef]));
}

void ChavesProduto(const db::Query& q, json::Value& row, const ColunasProduto& c) {
  // Each call builds a new reader and searches all the names again. A LeitorProduto kept across
  // rows resolves them only once.
  LeitorProduto(q, c).ChavesProduto(row);
}

void ChavesFlex(const db::Query& q, json::Value& row) { LeitorProduto(q).ChavesFlex(row); }

void ChavesFiscais(const db::Query& q, json::Value& row) { LeitorProduto(q).ChavesFiscais(row); }

}  // namespace tessaro::routes::catalogo
