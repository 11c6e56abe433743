/*
 * Writes a sale's receivables into the cash-flow table as installments. GravaRecebiveis reads the
 * financing plan joined to its bank wallet through LePlanoCarteira, then GravaParcelas splits the
 * total with DivideParcelas and inserts one row per installment, with due dates from SomaDias.
 * Nothing is written when the plan is not found or has fewer than one installment.
 */
#include "routes/vendas/parcelas.h"

#include <chrono>

#include "util/ascii.h"
#include "util/log.h"

namespace tessaro::routes::vendas {

// The first n-1 parts are equal and the last takes what remains, so the parts add up to the total.
// Example: 100.00 in 3 gives 33.33, 33.33 and then 100.00 - 66.66 = 33.34. When n < 1 the result
// is empty.
std::vector<Money> DivideParcelas(Money total, int n) {
  std::vector<Money> parcelas;
  if (n < 1) return parcelas;
  // Truncated to 1/10000 first: rounding that to the cent, half away from
  // zero, gives what rounding the exact quotient would.
  const Money parte = Money::FromRaw(total.Raw() / n).Rounded(2);
  Money feito;
  for (int p = 1; p < n; ++p) {
    parcelas.push_back(parte);
    feito += parte;
  }
  // Subtracting the sum already given keeps the cents lost to rounding the shared part.
  parcelas.push_back((total - feito).Rounded(2));
  return parcelas;
}

// Works through std::chrono's civil calendar, so month ends, year ends and leap days roll over,
// and a negative count moves back. Example: 2024-01-30 plus 31 days gives 2024-03-01.
util::Date SomaDias(const util::Date& data, std::int64_t dias) {
  using namespace std::chrono;
  const sys_days dia = sys_days(year_month_day(year(data.year), month(static_cast<unsigned>(data.month)),
                                               day(static_cast<unsigned>(data.day)))) +
                       days(dias);
  const year_month_day ymd(dia);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Joins the plan to a subquery that combines each wallet with its account's bank. The wallet's
// columns come after the plan's and may share their names. The query is bound by :cod_plano and
// :empresa.
const char* const kSqlPlanoCarteira =
    " select srqplanofinanciamento.*, carteira_pgto.*  from srqplanofinanciamento ,  ( select carteira.*, "
    "conta.cod_banco cod_banco_carteira,  BANCOS.nome FROM  TBLBANCO_TIPO_CARTEIRA carteira, conta_corrente conta, "
    "BANCOS   WHERE conta.id_contacorrente = carteira.fk_id_conta_corrente  and "
    "conta.cod_filial=carteira.fk_cod_filial_conta_corrente   AND BANCOS.BANCO = conta.cod_banco ) as carteira_pgto "
    "  where  srqplanofinanciamento.cod_plano = :cod_plano and  srqplanofinanciamento.empresa = :empresa and   "
    "carteira_pgto.id = srqplanofinanciamento.cod_banco and   carteira_pgto.cod_filial = "
    "srqplanofinanciamento.empresa ";

namespace {

// The integer of a column; 0 when it is absent, NULL or not an integer.
// `ultima`: the last column of the name (the wallet's columns follow the
// plan's, which may carry the same names).
std::int64_t Inteiro(const db::Query& q, const std::string& nome, bool ultima = false) {
  const db::Field* campo = nullptr;
  // With `ultima` the loop does not stop at a match, so the last column with the name wins.
  for (int i = 0; i < q.FieldCount(); ++i) {
    if (!util::EqualsNoCase(q[i].Name(), nome)) continue;
    campo = &q[i];
    if (!ultima) break;
  }
  if (!campo) return 0;
  try {
    return campo->AsInteger();
  } catch (const std::exception&) {
    return 0;
  }
}

db::Param Zero() { return db::Param::Int(0); }

}  // namespace

std::optional<PlanoCarteira> LePlanoCarteira(db::Connection& dm, std::int64_t codPlano, std::int64_t empresa) {
  db::Query q(dm, kSqlPlanoCarteira);
  q.Set("cod_plano", db::Param::Int(codPlano));
  q.Set("empresa", db::Param::Int(empresa));
  q.Open();
  // Only the first row is read, and no row gives nullopt.
  if (!q.Next()) return std::nullopt;
  PlanoCarteira p;
  p.numParc = Inteiro(q, "NUM_PARC");
  p.interDias = Inteiro(q, "INTER_DIAS");
  p.comCarenc = Inteiro(q, "COM_CARENC");
  p.codPlanoConta = Inteiro(q, "COD_PLANOCONTA");
  p.codSubConta = Inteiro(q, "COD_SUBCONTA");
  p.codBanco = Inteiro(q, "COD_BANCO_CARTEIRA");
  // ID and COD_FILIAL are read as last matches so the wallet's columns are taken, not the plan's
  // columns of the same name.
  p.carteira = Inteiro(q, "ID", true);
  p.filialCarteira = Inteiro(q, "COD_FILIAL", true);
  return p;
}

const char* const kSqlInsereFluxoCaixa =
    "  INSERT INTO TBLFLUXOCAIXA  (VALOR, DT_EMISSAO, DT_VENCIMENTO, DT_PRORROG, ENTIDADE, NRO_DOC, ID_FLUXOCAIXA, "
    "TX_COBRANCA, JUROS, MULTAS, DESCONTOS, DT_EFETIVACAO,  DT_LANCAMENTO, DT_PREVISAO, STATUS_DEBCRE, DATA, HORA, "
    "NOME_OPERADOR, ID_NUMNF, STATUS_CANCELADO, TIPO_OPERADOR, HISTORICO, VAL_PAG,  STATUS_BAIXA, COD_PLANOCONTA, "
    "QUEM, COD_ENTIDADE, FILIAL, COD_BANCO, SALDO, COD_SUBCONTA, NUM_BLOQUETO, STATUS_VINCULADO, STATUS_DOC,  "
    "ID_CENTROCUSTO, STATUS_ADIANTAMENTO, STATUS_VINCULADO_MESTRE, FILIAL_ENTIDADE, PARCELA, IDREPL, BOLETO_BB, "
    "STATUS_CHEQUE, STATUS_SPC,  COD_CARTEIRA, FILIAL_CARTEIRA,  TX_COBRANCA_BOLETO, SIMPLES_JUROS, SIMPLES_MULTA, "
    "SIMPLES_DESCONTO, ID_FLUXO_ENCARGOS, NUM_NF )  VALUES  (:VALOR, :DT_EMISSAO, :DT_VENCIMENTO, :DT_PRORROG, "
    ":ENTIDADE, :NRO_DOC, :ID_FLUXOCAIXA, :TX_COBRANCA, :JUROS, :MULTAS, :DESCONTOS, :DT_EFETIVACAO,  "
    ":DT_LANCAMENTO, :DT_PREVISAO, :STATUS_DEBCRE, :DATA, :HORA, :NOME_OPERADOR, :ID_NUMNF, :STATUS_CANCELADO, "
    ":TIPO_OPERADOR, :HISTORICO, :VAL_PAG,  :STATUS_BAIXA, :COD_PLANOCONTA, :QUEM, :COD_ENTIDADE, :FILIAL, "
    ":COD_BANCO, :SALDO, :COD_SUBCONTA, :NUM_BLOQUETO, :STATUS_VINCULADO, :STATUS_DOC,  :ID_CENTROCUSTO, "
    ":STATUS_ADIANTAMENTO, :STATUS_VINCULADO_MESTRE, :FILIAL_ENTIDADE, :PARCELA, :IDREPL, :BOLETO_BB, "
    ":STATUS_CHEQUE, :STATUS_SPC,  :COD_CARTEIRA, :FILIAL_CARTEIRA,  :TX_COBRANCA_BOLETO, :SIMPLES_JUROS, "
    ":SIMPLES_MULTA, :SIMPLES_DESCONTO, :ID_FLUXO_ENCARGOS, :NUM_NF ) ";

void GravaParcelas(db::Connection& dm, const PlanoCarteira& plano, const Recebiveis& r) {
  // The same guard as in GravaRecebiveis, so a direct call with no installments writes nothing.
  if (plano.numParc < 1) return;
  const std::vector<Money> valores = DivideParcelas(r.total, static_cast<int>(plano.numParc));
  const util::Date hoje = r.agora.date;
  const std::string hora = util::TimeText(r.agora.time);
  // One query is reused for every row. Each iteration sets all its parameters again before
  // Execute.
  db::Query q(dm, kSqlInsereFluxoCaixa);
  for (std::size_t i = 0; i < valores.size(); ++i) {
    const std::int64_t p = static_cast<std::int64_t>(i) + 1;
    log::Info("parcelas do fluxo de caixa: " + std::to_string(p));
    // The due date is the grace days plus p intervals after today. Example: grace 0 and interval
    // 30 put installment 1 at +30 and installment 2 at +60.
    const util::Date vencimento = SomaDias(hoje, plano.comCarenc + p * plano.interDias);
    q.Set("VALOR", db::Param::Dec(valores[i].Text(2)));
    for (const char* c : {"DT_EMISSAO", "DT_LANCAMENTO", "DATA"}) q.Set(c, db::Param::OfDate(hoje));
    for (const char* c : {"DT_VENCIMENTO", "DT_PRORROG", "DT_PREVISAO"}) q.Set(c, db::Param::OfDate(vencimento));
    q.Set("ENTIDADE", db::Param::Text(r.entidade));
    q.Set("QUEM", db::Param::Text("Cliente"));
    q.Set("COD_ENTIDADE", db::Param::Int(r.cliente));
    q.Set("FILIAL_ENTIDADE", db::Param::Int(r.clienteFilial));
    // The document number joins the document, the installment number and the branch. Example:
    // "123", installment 2, branch 1 gives "123/2-1".
    q.Set("NRO_DOC", db::Param::Text(r.documento + "/" + std::to_string(p) + "-" + std::to_string(r.filial)));
    q.Set("PARCELA", db::Param::Int(p));
    // Each installment takes a new id from the generator, so each inserted row gets its own
    // ID_FLUXOCAIXA.
    q.Set("ID_FLUXOCAIXA", db::Param::Int(dm.NextGenerator("CONT_ID_FLUXOCAIXA")));
    q.Set("FILIAL", db::Param::Int(r.filial));
    for (const char* c : {"TX_COBRANCA", "JUROS", "SALDO", "MULTAS", "DESCONTOS", "VAL_PAG", "STATUS_DEBCRE",
                          "STATUS_CANCELADO", "STATUS_BAIXA"})
      q.Set(c, Zero());
    q.Set("NUM_NF", db::Param::Int(r.numNf));
    q.Set("STATUS_DOC", db::Param::Int(r.statusDoc));
    q.Set("HORA", db::Param::Text(hora));
    q.Set("NOME_OPERADOR", db::Param::Text("FORÇA DE VENDA"));
    q.Set("ID_NUMNF", db::Param::Int(r.idNumNf));
    q.Set("TIPO_OPERADOR", db::Param::Text("S"));
    q.Set("COD_PLANOCONTA", db::Param::Int(plano.codPlanoConta));
    q.Set("COD_SUBCONTA", db::Param::Int(plano.codSubConta));
    q.Set("COD_BANCO", db::Param::Int(plano.codBanco));
    q.Set("COD_CARTEIRA", db::Param::Int(plano.carteira));
    q.Set("FILIAL_CARTEIRA", db::Param::Int(plano.filialCarteira));
    q.Execute();
  }
}

// Returns the number of installments written, the plan's numParc, or 0 when the plan is missing or
// has none.
std::int64_t GravaRecebiveis(db::Connection& dm, std::int64_t codPlano, std::int64_t empresa, const Recebiveis& r) {
  const std::optional<PlanoCarteira> plano = LePlanoCarteira(dm, codPlano, empresa);
  if (!plano || plano->numParc < 1) return 0;
  GravaParcelas(dm, *plano, r);
  return plano->numParc;
}

}  // namespace tessaro::routes::vendas
