/*
 * Reads a stored budget in the shape an invoice needs and turns its columns into values.
 * AbreOrcamentoNota binds the joined item statement onto a Query the caller owns and opens it.
 * ItensDoOrcamento counts the budget's PRODORCA rows on its own, so a caller can compare that
 * count with the rows the join returns. LinhaOrcamento wraps whatever row the query is on, so its
 * readers follow the caller's Next() calls. A column it cannot find reads as empty or zero, and
 * ValorDoCampo converts any field to Money at four decimals.
 */
#include "routes/nfe/orcamento_nota.h"

#include "routes/vendas/calculo.h"
#include "util/ascii.h"
#include "util/texto.h"

namespace tessaro::routes {

// Each correlated subquery uses "first 1", so it yields one value or NULL, never extra rows. The
// left join on tbl_ncm_mva keeps an item whose NCM has no row there, with the MVA and NCM
// PIS/COFINS columns NULL. :filial appears in three subqueries, and AbreOrcamentoNota sets it
// under the single name FILIAL.
const char* const kSqlOrcamentoNota =
    "select orca.*, prodorca.*, aliquotas.*, "
    "natop.nat_cod as natcod, natop.cod_nat as natop_cod_nat, natop.cod_filial as cod_filial_nat, "
    "natop.prioritario as prioritario, "
    "natop2.nat_cod as natcod2, natop2.prioritario as prioritario2, "
    "DAD.custo as custo, "
    "natop.calc_pis_cof as calc_pis_cof, "
    "(select first 1 config.serie_nfe from config) as config_serie_nfe, "
    "(select first 1 config.cst_pis from config) as config_cst_pis, "
    "(select first 1 config.frente_default from config) as config_frente_default, "
    "(select first 1 config.cst_cofins from config) as config_cst_cofins, "
    "(select first 1 vendedor.nome_vend from vendedor where vendedor.cod_vend = orca.codvend "
    "and vendedor.empresa = orca.vend_filial) as nome_vend, "
    "(select first 1 pl.num_parc from srqplanofinanciamento pl where pl.cod_plano = orca.planofinan "
    "and pl.empresa = orca.planofinan_filial) as num_parc, "
    "(select first 1 pl.tipo from srqplanofinanciamento pl where pl.cod_plano = orca.planofinan "
    "and pl.empresa = orca.planofinan_filial) as tipo, "
    "(select first 1 pl.inter_dias from srqplanofinanciamento pl where pl.cod_plano = orca.planofinan "
    "and pl.empresa = orca.planofinan_filial) as inter_dias, "
    "(select first 1 carga.aliq_nac from tbl_ncm_carga_tributaria carga where carga.codigo = P.clafis_pro) "
    "as aliq_nac, "
    "(select first 1 D2.id_dadospro from tbldadospro D2 where D2.fk_id_pro = P.id_pro "
    "and D2.fk_cod_filial = P.cod_filial and D2.est_filial = :filial) as id_dadospro_filial, "
    "P.unid_pro as unid_pro, P.cest_pro as cest_pro, "
    "(select first 1 F.aliq_simples from tblcapfiliais F where F.codigo = :filial) as aliq_simples, "
    "(select first 1 F.crt from tblcapfiliais F where F.codigo = :filial) as crt, "
    "mva.mva as mva_prod, mva.ncm as ncm_prod, mva.cst_pis as ncm_cst_pis, mva.aliquota_pis as ncm_aliquota_pis, "
    "mva.cst_cofins as ncm_cst_cofins, mva.aliquota_cofins as ncm_aliquota_cofins "
    "from orca "
    "join prodorca on prodorca.id_orca = orca.id_orca and prodorca.cod_filial = orca.cod_filial "
    "join tbldadospro DAD on DAD.id_dadospro = prodorca.fk_id_dadospro and DAD.fk_cod_filial = prodorca.fk_cod_filial "
    "join srqpro P on P.id_pro = DAD.fk_id_pro and P.cod_filial = DAD.fk_cod_filial "
    "join aliquotas on aliquotas.idrepl = P.idrepl_aliquota "
    "join nat_op natop on natop.cod_nat = aliquotas.fk_cod_nat_nat_op "
    "and natop.cod_filial = aliquotas.fk_cod_filial_nat_op "
    "join nat_op natop2 on natop2.cod_nat = aliquotas.fk_cod_nat_nat_op_ex_uf "
    "and natop2.cod_filial = aliquotas.fk_cod_filial_nat_op_ex_uf "
    "left join tbl_ncm_mva mva on mva.ncm = P.clafis_pro "
    "where orca.id_orca = :id_orca and orca.cod_filial = :cod_filial "
    "order by prodorca.id_prodorca";

void AbreOrcamentoNota(db::Query& q, std::int64_t idOrca, std::int64_t codFilial, std::int64_t filialNota) {
  // The text is replaced only when it differs, so a Query reused for several budgets keeps its
  // statement and only the parameters change between opens.
  if (q.Sql() != kSqlOrcamentoNota) q.SetSql(kSqlOrcamentoNota);
  q.Set("ID_ORCA", db::Param::Int(idOrca));
  q.Set("COD_FILIAL", db::Param::Int(codFilial));
  // FILIAL is the issuing branch, which may differ from the budget's own COD_FILIAL; it picks
  // ID_DADOSPRO_FILIAL, ALIQ_SIMPLES and CRT.
  q.Set("FILIAL", db::Param::Int(filialNota));
  q.Open();
}

std::int64_t ItensDoOrcamento(db::Connection& dm, std::int64_t idOrca, std::int64_t codFilial) {
  db::Query q(dm,
              "select count(*) as TOTAL from prodorca where prodorca.id_orca = :id_orca and prodorca.cod_filial = "
              ":cod_filial");
  q.Set("ID_ORCA", db::Param::Int(idOrca));
  q.Set("COD_FILIAL", db::Param::Int(codFilial));
  q.Open();
  // The count is read from the single result row; when no row comes back, the result is 0.
  return q.Next() ? q.Field("TOTAL").AsInteger() : 0;
}

fiscal::Money ValorDoCampo(const db::Field& f) {
  if (f.IsNull()) return {};
  switch (f.GetType()) {
    case db::Field::Type::Integer:
    case db::Field::Type::Decimal: {
      // ScaledValue is the unscaled integer and Scale its number of decimals, so 12.345678 in a
      // six-decimal column arrives as 12345678 with scale 6.
      std::int64_t v = f.ScaledValue();
      int scale = f.Scale();
      // Four decimals are kept; more are rounded half away from zero.
      while (scale > 4) {
        // The remainder takes the sign of v, because C++ % truncates toward zero. Example:
        // 12345678 at scale 6 drops 8 and rounds up to 1234568 at scale 5. It then drops 8 again
        // and ends at 123457, which is 12.3457.
        const std::int64_t resto = v % 10;
        v /= 10;
        if (resto >= 5) ++v;
        // A negative remainder rounds away from zero: -125 at scale 5 becomes -12 and then -13 at
        // scale 4.
        if (resto <= -5) --v;
        --scale;
      }
      // Fewer decimals are padded up to four, so the integer 7 (scale 0) becomes raw 70000.
      // FromRaw therefore receives ten-thousandths.
      while (scale < 4) {
        v *= 10;
        ++scale;
      }
      return fiscal::Money::FromRaw(v);
    }
    case db::Field::Type::Double: {
      // The field's name is passed along with the floating value to the shared converter.
      return vendas::EmDecimosMilesimos(f.AsDouble(), f.Name());
    }
    case db::Field::Type::Text:
    case db::Field::Type::TextBlob: {
      std::string t = util::Trim(f.AsString());
      for (char& c : t)
        if (c == ',') c = '.';
      return fiscal::Money::Parse(t).value_or(fiscal::Money());
    }
    default:
      // Any field type not listed above converts to zero.
      return {};
  }
}

const db::Field* LinhaOrcamento::Campo(std::string_view coluna) const {
  const std::string nome(coluna);
  // The lookup goes through HasField first, so a column the statement lacks gives nullptr instead
  // of reaching Field.
  return q_.HasField(nome) ? &q_.Field(nome) : nullptr;
}

bool LinhaOrcamento::Tem(std::string_view coluna) const { return Campo(coluna) != nullptr; }

bool LinhaOrcamento::Nulo(std::string_view coluna) const {
  const db::Field* f = Campo(coluna);
  // A column that is missing counts as NULL, the same as a NULL value.
  return !f || f->IsNull();
}

std::string LinhaOrcamento::Texto(std::string_view coluna) const {
  const db::Field* f = Campo(coluna);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

std::string LinhaOrcamento::TextoLimpo(std::string_view coluna) const { return util::Trim(Texto(coluna)); }

std::int64_t LinhaOrcamento::Inteiro(std::string_view coluna) const {
  const db::Field* f = Campo(coluna);
  // Only a missing column is forced to 0 here; a present field, NULL or not, goes to AsInteger.
  return f ? f->AsInteger() : 0;
}

fiscal::Money LinhaOrcamento::Valor(std::string_view coluna) const {
  const db::Field* f = Campo(coluna);
  return f ? ValorDoCampo(*f) : fiscal::Money();
}

fiscal::Money LinhaOrcamento::CustoProduto() const {
  // The alias follows prodorca.* (which has its own CUSTO): the last column of the name.
  const db::Field* ultimo = nullptr;
  // Every column is scanned and the last CUSTO match kept, because lookup by name returns the
  // first. For example, if columns 5 and 80 are both CUSTO, the loop ends holding column 80.
  for (int i = 0; i < q_.FieldCount(); ++i)
    if (util::EqualsNoCase(q_[i].Name(), "CUSTO")) ultimo = &q_[i];
  // A statement with no CUSTO column at all gives zero.
  return ultimo ? ValorDoCampo(*ultimo) : fiscal::Money();
}

}  // namespace tessaro::routes
