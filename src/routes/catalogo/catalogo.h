#pragma once
// The catalogue pieces shared by the product listings and the product
// synchronisation feeds: the product join, the sales-force branch, the
// first-page snapshot rule, the shared sub-selects and the renderers of the
// product keys every catalogue answer carries.
//
// The product join ties four tables with plain WHERE equalities (no JOIN
// keywords): the product master SRQPRO, its per-branch data TBLDADOSPRO, the
// stock row of that data (TBLESTOQUE, joined on the data row's own branch, not
// on its stock branch) and the product codes TBLCODIGOPRO. Two conditions vary
// between routes: "main code only" (tblcodigopro.status = 1; without it a
// product appears once per code) and the stock branch (tbldadospro.est_filial).
//
// The interface of this header is stable: the listings and the feeds both
// build on it.
#include <cstdint>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "web/engine.h"
#include "web/json/json.h"

namespace tessaro::routes::catalogo {

// ---- the product join ----------------------------------------------------------

// The FROM list of the listings, in their order.
inline constexpr const char* kTabelasProduto = "SRQPRO,  TBLDADOSPRO, tblestoque , TBLCODIGOPRO";

// Which stock branch a statement is limited to (tbldadospro.est_filial).
enum class FilialEstoque {
  Todas,        // no branch condition (collectors narrow it with a filter)
  Um,           // branch 1 (terminals, collector count, web shop)
  ForcaVendas,  // the sales-force branch (tablets): FilialForcaVendas()
};

struct JuncaoProduto {
  bool codigoPrincipal = true;  // tblcodigopro.status = 1
  FilialEstoque filial = FilialEstoque::Todas;
};

// The join conditions and the chosen extras, joined by " and ", without a
// leading WHERE or AND, e.g.
//   "SRQPRO.ID_PRO = TBLDADOSPRO.FK_ID_PRO and SRQPRO.COD_FILIAL = ... and
//    tblcodigopro.status = 1 and  tbldadospro.est_filial = 3 "
// For statements that list the tables in an order of their own. The branch
// code is always an integer text (see FilialForcaVendas), never client input.
std::string CondicoesProduto(const JuncaoProduto& j);

// " FROM " + kTabelasProduto + extraTabelas + " WHERE " + CondicoesProduto(j).
// `extraTabelas` is appended to the FROM list as written, e.g. ",  aliquotas ".
std::string JuncaoProdutoSql(const JuncaoProduto& j, const std::string& extraTabelas = "");

// ---- the sales-force branch ----------------------------------------------------

// COD_FILIAL_FDV of TBL_CONFIG_TABLET as loaded with the first session, as an
// integer text; "1" when it is missing, empty or not an integer.
std::string FilialForcaVendas();
// The rule itself, for a given text (exposed for tests).
std::string FilialForcaVendasDe(const std::string& codFilialFdv);

// ---- shared column texts --------------------------------------------------------

// Sub-select: the number of pictures of the product ("AS IMAGEM").
inline constexpr const char* kSubSelectImagem =
    "( select first 1 count(det_prod.id_prod) from det_prod "
    " where det_prod.fk_idpro = srqpro.id_pro and det_prod.fk_idpro_filial = srqpro.cod_filial and "
    "det_prod.imagem is not null)  AS IMAGEM";
// Sub-select: the ICMS situation of the product's tax row ("AS cst_icms").
inline constexpr const char* kSubSelectCstIcms =
    "( select first 1 aliquotas.sit_tributaria_nota from aliquotas   where aliquotas.id_aliquotas = "
    "srqpro.id_aliquota and aliquotas.cod_filial = srqpro.aliquota_filial)  AS cst_icms";
// The price, special price and cost as numeric(15,2).
inline constexpr const char* kPrecosCusto =
    "cast(tbldadospro.preco as numeric(15,2)) as preco, cast(tbldadospro.preco_esp as numeric(15,2)) as "
    "preco_esp, cast(tbldadospro.custo as numeric(15,2)) custo";
// The fiscal columns of the terminals, from SRQPRO.unid_pro to the tax burden
// (needs aliquotas in the FROM list, joined by
// "aliquotas.idrepl = srqpro.idrepl_aliquota").
extern const char* const kColunasFiscais;

// ---- renderers of the product keys -----------------------------------------------

// Names of the columns the renderers read, where statements differ.
struct ColunasProduto {
  std::string filialDados = "COD_FILIAL";     // tbldadospro.cod_filial
  std::string idProduto = "ID_PRO";           // srqpro.id_pro (collectors: id_tblcodigopro)
  std::string filialProduto = "COD_FILIAL2";  // srqpro.cod_filial
  bool statusComoTexto = false;               // "STATUS": bare number, or text in the feeds
};

// Columns of an open statement, found by name once and then read by position
// (a page renders thousands of values: a lookup by name for each would cost
// more than the rendering). Case-insensitive, the first column of a name
// wins; reading a name the statement lacks throws db::Error, as
// Query::Field does.
class Colunas {
 public:
  Colunas(const db::Query& q, std::vector<std::string> nomes);
  // The current row's value of nomes[i].
  const db::Field& operator[](std::size_t i) const;

 private:
  const db::Query& q_;
  std::vector<std::string> nomes_;
  std::vector<int> pos_;  // -1 when absent
};

// The renderers below for the rows of one open statement, with its columns
// found once. Build it after Open; call its methods for each row.
class LeitorProduto {
 public:
  explicit LeitorProduto(const db::Query& q, const ColunasProduto& c = {});
  // See the free functions of the same names.
  void ChavesProduto(json::Value& row) const;
  void ChavesFlex(json::Value& row) const;
  void ChavesFiscais(json::Value& row) const;

 private:
  Colunas col_;
  bool statusComoTexto_;
};

// Adds "CODIGO", "FK_DADOSPRO", "FK_FILIAL", "DESCRICAO", "STATUS", "PRECO",
// "PRECO_ESP", "QTD", "CUSTO", "ID_PRO", "COD_FILIAL", "IMAGEM",
// "QTD_PROMOCIONAL", in this order. Reads COD_PRO, ID_DADOSPRO, DESC_PRO,
// STATUS_ATIVO, PRECO, PRECO_ESP, ESTOQUE, CUSTO, IMAGEM, QTD_PROMOCIONAL and
// the names of `c`. Any failure propagates (the route's error answer).
void ChavesProduto(const db::Query& q, json::Value& row, const ColunasProduto& c = {});

// Adds "PERC_FLEX_ACEL" (fixed 2, "0.00" on failure), "FLEX_DT_VIGENCIA"
// (text, "" on failure), "PROMO_ATIVA" (1 when promoativa_dados is "T", 0
// otherwise or on failure) and "DESATIVA_FLEX" (integer, 0 on failure), each
// under its own guard so the row is never lost.
void ChavesFlex(const db::Query& q, json::Value& row);

// Adds the fiscal keys of the terminals, "NCM" to "CBENEF", in order (see
// kColunasFiscais for the columns read).
void ChavesFiscais(const db::Query& q, json::Value& row);

// 1 when the text of a flag column is exactly "T", else 0.
int FlagT(const db::Field& f);

}  // namespace tessaro::routes::catalogo
