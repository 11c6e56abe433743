// Receivables and the seller flex account: what the sales force sees of the
// money side of its customers and of itself. Read-only.
//
// An open receivable is an instalment of the cash-flow ledger that is to be
// received from a customer, neither settled nor cancelled nor a cheque, and
// not fully paid. The flex account is kept by the ERP per seller and month
// (company 1), with signed movements. Amounts are exact decimals, answered
// with two decimals.
#include <optional>
#include <string>

#include "fiscal/money.h"
#include "routes/common.h"
#include "routes/nfe/orcamento_nota.h"
#include "routes/routes.h"
#include "util/ascii.h"
#include "util/brformat.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/params.h"

namespace tessaro::routes {

namespace {

using db::Param;
using fiscal::Money;
using json::Value;
using web::Context;

// The conditions of an open receivable.
const char* const kEmAberto =
    " tblfluxocaixa.STATUS_BAIXA <> 2 and tblfluxocaixa.STATUS_CANCELADO = 0 and tblfluxocaixa.status_cheque <> 1 "
    "and tblfluxocaixa.QUEM = 'Cliente' and tblfluxocaixa.STATUS_DEBCRE = 0 and tblfluxocaixa.val_pag < "
    "tblfluxocaixa.valor ";

// The eight ledger columns that Movimento reads, with no trailing comma so that callers can append
// further columns after a comma. Renaming a column here means renaming its field read in
// Movimento.
const char* const kColunas =
    " tblfluxocaixa.id_fluxocaixa, tblfluxocaixa.nro_doc, tblfluxocaixa.parcela , tblfluxocaixa.dt_emissao ,  "
    "tblfluxocaixa.dt_vencimento , tblfluxocaixa.dt_prorrog ,  tblfluxocaixa.valor , tblfluxocaixa.val_pag ";

// kErroReceber is the error prefix of three routes in the table, the flex balance among them;
// kErroExtrato serves only the statement.
const char* const kErroReceber = "MVCBr erro SQL GetCliente_Contas_Receber:";
const char* const kErroExtrato = "MVCBr erro SQL GetVendedor_Flex_CC_Extrato:";
// The seller receivables list, its count and the flex statement all answer this same
// missing-id_vend text; the flex balance has its own.
const char* const kFaltaVendedor = "MVCBr erro SQL GET vendodor clientes contas receber faltando campo id_vend";

// The value of the first query-string item named `nome`, or nothing.
std::optional<std::string> Parametro(const Context& ctx, const std::string& nome) {
  // A name given twice yields its first value. A name given with an empty value counts as present,
  // so only an absent name gives nothing.
  for (const auto& [n, v] : ctx.req.query)
    if (n == nome) return v;
  return std::nullopt;
}

// The bare {"ERRO": text} of a missing parameter, logged as its JSON text.
void Falta(Context& ctx, const std::string& texto) {
  // The object exists only for the log line; the answer itself carries just the text through
  // web::ErrorAnswer.
  Value o = Value::Object();
  o.Add("ERRO", Value::Str(texto));
  log::Error("ERRO: " + json::Write(o));
  web::ErrorAnswer(ctx, texto);
}

// An amount as fixed 2; "0.00" when the column cannot be read.
Value Fixo2(const db::Field& f) {
  // Any exception from reading or converting the column is swallowed, so a bad value shows as zero
  // instead of failing the whole answer.
  try {
    return Value::Str(ValorDoCampo(f).Text(2));
  } catch (const std::exception&) {
    return Value::Str("0.00");
  }
}

// The flex account's month: today as "mm/yyyy".
std::string Periodo() {
  // Both parts are zero-padded: month 3 gives "03", and the year is padded to four digits.
  const util::Date d = util::LocalDateTime(util::Now()).date;
  return util::ZerosEsquerda(d.month, 2) + "/" + util::ZerosEsquerda(d.year, 4);
}

// The listing's page and snapshot: the first page (skip absent or 0) starts
// a new snapshot; later pages go on in it. The filters and the order are
// read and never applied.
web::QueryParams Pagina(Context& ctx) {
  // The parsed parameters are stored on the context before the snapshot starts. Of the result, the
  // callers use only p.paging.
  web::QueryParams p =
      web::LeParametrosLista(ctx.req.query, ctx.Settings().LimitPadrao(), web::FilterUse::TextOnly);
  ctx.MutableParams() = p;
  web::IniciaTransacao(ctx, web::Tx::Snapshot);
  return p;
}

// One receivable; `cliente` and `empresa` are the customer's key.
Value Movimento(const db::Query& q, Value cliente, Value empresa) {
  Value m = Value::Object();
  m.Add("ID", Inteiro(q.Field("ID_FLUXOCAIXA")));
  m.Add("NRO_DOC", Texto(q.Field("NRO_DOC")));
  m.Add("PARCELA", Inteiro(q.Field("PARCELA")));
  m.Add("COD_CLI", std::move(cliente));
  m.Add("EMPRESA", std::move(empresa));
  m.Add("DT_EMISSAO", Texto(q.Field("DT_EMISSAO")));
  m.Add("DT_VENCIMENTO", Texto(q.Field("DT_VENCIMENTO")));
  m.Add("DT_PRORROGACAO", Texto(q.Field("DT_PRORROG")));
  // Amounts are exact decimals: VALOR 150.00 and VAL_PAG 50.5 give SALDO "99.50". The
  // open-receivable conditions keep VAL_PAG below VALOR, so SALDO is above zero.
  const Money valor = ValorDoCampo(q.Field("VALOR")), pago = ValorDoCampo(q.Field("VAL_PAG"));
  m.Add("VALOR", Value::Str(valor.Text(2)));
  m.Add("VALOR_PAG", Value::Str(pago.Text(2)));
  m.Add("SALDO", Value::Str((valor - pago).Text(2)));
  return m;
}

// ---- GET /cliente_contas_receber ----------------------------------------------------

void GetCliente_Contas_Receber(Context& ctx) {
  const std::optional<std::string> cliente = Parametro(ctx, "cod_cliente");
  if (!cliente) return Falta(ctx, "MVCBr erro SQL GET clientes contas receber faltando campo cod_cliente");
  // Every company's receivables of that customer code, each with its own
  // company, oldest entry first.
  const std::string sql = std::string(" select ") + kColunas + ", tblfluxocaixa.filial_entidade   from tblfluxocaixa" +
                          " where " + kEmAberto + " and tblfluxocaixa.COD_ENTIDADE = :cod_cliente " +
                          " order by tblfluxocaixa.id_fluxocaixa";
  // Declared outside the try so that the failure log can report how many rows were read before the
  // error.
  std::int64_t linhas = 0;
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    q.Set("cod_cliente", Param::Text(*cliente));
    q.Open();
    Value movimentos = Value::Array();
    Value o = web::CreateJson(ctx);
    while (q.Next()) {
      // cod_cliente is parsed inside the loop, so a non-integer value fails only once a row has
      // matched, and then throws into the catch. With no matching row it reaches the not-found
      // answer instead. It is trimmed here but bound untrimmed as text.
      const auto codigo = util::ParseInteger(util::Trim(*cliente));
      if (!codigo) throw std::runtime_error("'" + *cliente + "' is not a valid integer value");
      // COD_CLI comes from the parameter and EMPRESA from each row's filial_entidade, so one
      // customer code may list rows of several companies.
      movimentos.Push(Movimento(q, Value::Int(*codigo), Inteiro(q.Field("FILIAL_ENTIDADE"))));
      ++linhas;
    }
    // No row is answered as an error, not as an empty list, unlike in the seller route below.
    if (linhas == 0)
      return Falta(ctx, "MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:" + *cliente);
    // This route's key is "Movimentos"; the seller route answers "movimentos".
    o.Add("Movimentos", std::move(movimentos));
    o.Add("Count", Value::Int(linhas));
    web::EndsJson(ctx, o);
    log::Info("Lista contas a receber:" + std::to_string(linhas));
  } catch (const std::exception& e) {
    log::Error("Error :Lista contas a receber itens:" + std::to_string(linhas) + "Erro:" + e.what());
    web::RouteFailure(ctx, sql, e.what());
  }
}

// ---- GET /vendedor_clientes_contas_receber and its count ----------------------------

// The open receivables of the customers of one seller.
std::string ReceberDoVendedor(const std::string& inicio) {
  // Joins the ledger to srqcli on customer code and company and keeps the customers of :id_vend.
  // inicio supplies the select list, and the text ends after the condition so that callers can
  // append an order by.
  return inicio + " from tblfluxocaixa, srqcli  where " + kEmAberto +
         " and tblfluxocaixa.cod_entidade = srqcli.cod_cli and tblfluxocaixa.filial_entidade = srqcli.empresa and "
         "srqcli.id_vend = :id_vend ";
}

void GetVendedor_Clientes_Contas_Receber(Context& ctx) {
  // Pagina runs before the id_vend check, so the snapshot starts even when the parameter is
  // missing; p.paging is later placed between SELECT and the column list.
  const web::QueryParams p = Pagina(ctx);
  const std::optional<std::string> vendedor = Parametro(ctx, "id_vend");
  if (!vendedor) return Falta(ctx, kFaltaVendedor);
  // Ordered by the ledger's key, so that pages never overlap or skip rows.
  const std::string sql =
      ReceberDoVendedor("   SELECT  " + p.paging + kColunas + ", srqcli.cod_cli, srqcli.empresa ") +
      " order by tblfluxocaixa.id_fluxocaixa";
  std::int64_t linhas = 0;
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    q.Set("id_vend", Param::Text(*vendedor));
    q.Open();
    Value o = web::CreateJson(ctx);
    Value movimentos = Value::Array();
    while (q.Next()) {
      movimentos.Push(Movimento(q, Inteiro(q.Field("COD_CLI")), Inteiro(q.Field("EMPRESA"))));
      ++linhas;
    }
    // Here no row is not an error: the answer has an empty list and Count 0.
    if (linhas == 0) log::Info(" SQL GET nenhum cliente localizado do vendedor :" + *vendedor);
    o.Add("movimentos", std::move(movimentos));
    o.Add("Count", Value::Int(linhas));
    web::EndsJson(ctx, o);
    log::Info("Lista contas a receber:" + std::to_string(linhas));
  } catch (const std::exception& e) {
    log::Error("Error :Lista contas a receber itens:" + std::to_string(linhas) + "Erro:" + e.what());
    web::RouteFailure(ctx, sql, e.what());
  }
}

void GetCountVendedor_Clientes_Contas_Receber(Context& ctx) {
  const std::optional<std::string> vendedor = Parametro(ctx, "id_vend");
  if (!vendedor) return Falta(ctx, kFaltaVendedor);
  try {
    // The count runs without paging or order, over the same conditions as the list.
    db::Query q(ctx.SessaoAtual().DM(), ReceberDoVendedor("   SELECT count(tblfluxocaixa.nro_doc) as total"));
    q.Set("id_vend", Param::Text(*vendedor));
    q.Open();
    RespondeContagem(ctx, q);
  } catch (const std::exception& e) {
    // No statement text is passed to the failure answer.
    web::RouteFailure(ctx, "", e.what());
  }
}

// ---- the flex account ---------------------------------------------------------------

const char* const kSaldoMes =
    " select first 1 * from flex_cc_vendedor  where flex_cc_vendedor.periodo = :periodo and  "
    "flex_cc_vendedor.fk_cod_vend = :id_vend and  flex_cc_vendedor.fk_empresa_vend = :empresa ";

// The seller's initial flex amount as fixed 2 ("0.00" for a seller that does
// not exist or a value that cannot be read).
Value SaldoInicial(db::Connection& dm, const std::string& vendedor) {
  // Every exception, database errors included, ends as "0.00", as does a seller with no row. The
  // company is always 1, bound as text.
  try {
    db::Query q(dm,
                " select vendedor.flex_valor_inicial from vendedor  where vendedor.cod_vend = :vendedor  and "
                "vendedor.empresa = :empresa");
    q.Set("vendedor", Param::Text(vendedor));
    q.Set("empresa", Param::Text("1"));
    q.Open();
    return q.Next() ? Fixo2(q.Field("FLEX_VALOR_INICIAL")) : Value::Str("0.00");
  } catch (const std::exception&) {
    return Value::Str("0.00");
  }
}

void GetVendedor_Flex_CC_Saldo(Context& ctx) {
  // Only the transaction start is wanted; the parameters are discarded.
  Pagina(ctx);
  const std::optional<std::string> vendedor = Parametro(ctx, "id_vend");
  if (!vendedor)
    return Falta(ctx, "MVCBr erro SQL GET vendedor saldo contas corrente Flex faltando campo id_vend");
  try {
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm, kSaldoMes);
    // Only the current month's row counts, and first 1 takes a single row when several match.
    q.Set("periodo", Param::Text(Periodo()));
    q.Set("id_vend", Param::Text(*vendedor));
    q.Set("empresa", Param::Text("1"));
    q.Open();
    Value o = web::CreateJson(ctx);
    // With no row for the month, the seller's initial amount is answered; either way Count is 1.
    if (q.Next()) {
      o.Add("SALDO", Fixo2(q.Field("SALDO_ATUAL")));
    } else {
      log::Info(" SQL GET nenhum saldo flex localizado do vendedor :" + *vendedor);
      o.Add("SALDO", SaldoInicial(dm, *vendedor));
    }
    o.Add("Count", Value::Int(1));
    web::EndsJson(ctx, o);
    log::Info("Lista contas a receber:1");
  } catch (const std::exception& e) {
    log::Error(std::string("Error :Lista contas a receber itens:0Erro:") + e.what());
    web::RouteFailure(ctx, kSaldoMes, e.what());
  }
}

// The subquery repeats the month balance on every movement row. Rows are ordered by dt_lancto and
// tipo_doc ascending and by id_mov descending, since desc applies only to the last column.
const char* const kExtrato =
    "   select flex_cc_mov.*, (select first 1 flex_cc_vendedor.saldo_atual from flex_cc_vendedor where "
    "flex_cc_vendedor.periodo = :periodo and flex_cc_vendedor.fk_cod_vend = :cod_vend and "
    "flex_cc_vendedor.fk_empresa_vend = :empresa) saldo_mes from flex_cc_mov where flex_cc_mov.periodo = :periodo "
    "and flex_cc_mov.cod_filial = :empresa and flex_cc_mov.fk_cod_vend = :cod_vend order by flex_cc_mov.dt_lancto "
    ", flex_cc_mov.tipo_doc , flex_cc_mov.id_mov desc";

// An integer column, or JSON null when it is empty.
Value InteiroOuNulo(const db::Field& f) { return f.IsNull() ? Value::Null() : Inteiro(f); }

// 'yyyy-mm-dd"T"hh:nn:ss.zzz'
Value DataLancamento(const db::Field& f) {
  // A null date gives an empty text. Milliseconds are padded to three digits, so 7 ms gives ".007"
  // after the ISO date and time.
  if (f.IsNull()) return Value::Str("");
  const util::DateTime t = f.AsDateTime();
  return Value::Str(util::DataHoraIso(t) + "." + util::ZerosEsquerda(t.time.millisecond, 3));
}

void GetVendedor_Flex_CC_Extrato(Context& ctx) {
  Pagina(ctx);
  const std::optional<std::string> vendedor = Parametro(ctx, "id_vend");
  if (!vendedor) return Falta(ctx, kFaltaVendedor);
  std::int64_t linhas = 0;
  try {
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm, kExtrato);
    q.Set("periodo", Param::Text(Periodo()));
    q.Set("cod_vend", Param::Text(*vendedor));
    q.Set("empresa", Param::Text("1"));
    q.Open();
    Value o = web::CreateJson(ctx);
    Value movimentos = Value::Array();
    // Overwritten on each row. Every row carries the same subquery value, so the last row's value
    // is the month balance.
    Money saldo;
    while (q.Next()) {
      Value m = Value::Object();
      m.Add("ID_MOV", Inteiro(q.Field("ID_MOV")));
      m.Add("COD_FILIAL", Inteiro(q.Field("COD_FILIAL")));
      m.Add("PERIODO", Texto(q.Field("PERIODO")));
      m.Add("FK_COD_VEND", Inteiro(q.Field("FK_COD_VEND")));
      m.Add("FK_EMPRESA_VEND", Inteiro(q.Field("FK_EMPRESA_VEND")));
      m.Add("TIPO_DOC", Texto(q.Field("TIPO_DOC")));
      m.Add("NATUREZA", Texto(q.Field("NATUREZA")));
      m.Add("ID_NOTA", InteiroOuNulo(q.Field("ID_NOTA")));
      m.Add("FILIAL_NOTA", InteiroOuNulo(q.Field("FILIAL_NOTA")));
      m.Add("VALOR_SINAL", Fixo2(q.Field("VALOR_SINAL")));
      m.Add("HISTORICO", Texto(q.Field("HISTORICO")));
      m.Add("DT_LANCTO", DataLancamento(q.Field("DT_LANCTO")));
      movimentos.Push(std::move(m));
      saldo = ValorDoCampo(q.Field("SALDO_MES"));
      ++linhas;
    }
    if (linhas > 0) {
      o.Add("movimentos", std::move(movimentos));
      o.Add("Count", Value::Int(linhas));
      // The balance is rounded to four decimals first, then written with two.
      o.Add("SALDO", Value::Str(saldo.Rounded(4).Text(2)));
    } else {
      // The month's first days, before any movement: the initial amount.
      log::Info(" SQL GET nenhum cliente localizado do vendedor :" + *vendedor + " Buscar do vendedor");
      o.Add("SALDO", SaldoInicial(dm, *vendedor));
      // The answer has no movimentos key, just SALDO and Count 1; linhas is set to 1 only for the
      // log line.
      o.Add("Count", Value::Int(1));
      linhas = 1;
    }
    web::EndsJson(ctx, o);
    log::Info("Lista extrato C.C Flex:" + std::to_string(linhas));
  } catch (const std::exception& e) {
    log::Error("Error :Lista extrato C.C Flex itens:" + std::to_string(linhas) + "Erro:" + e.what());
    web::RouteFailure(ctx, kExtrato, e.what());
  }
}

}  // namespace

// Three entries name no transaction mode; their handlers start a snapshot themselves through
// Pagina.
web::RouteTable RotasFinanceiro() {
  using web::Errors;
  using web::Tx;
  return {
      {.method = "GET", .path = "/cliente_contas_receber", .action = "GetCliente_Contas_Receber",
       .handler = GetCliente_Contas_Receber, .tx = Tx::Snapshot, .errors = Errors::ErroSql,
       .errorPrefix = kErroReceber, .summary = "Lists the open receivables of one customer."},
      {.method = "GET", .path = "/vendedor_clientes_contas_receber", .action = "GetVendedor_Clientes_Contas_Receber",
       .handler = GetVendedor_Clientes_Contas_Receber, .errors = Errors::ErroSql, .errorPrefix = kErroReceber,
       .summary = "Lists the open receivables of all customers of one seller, paged."},
      {.method = "GET", .path = "/vendedor_clientes_contas_receber/count",
       .action = "GetCountVendedor_Clientes_Contas_Receber", .handler = GetCountVendedor_Clientes_Contas_Receber,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = "API Tessaro erro SQL clientes count :",
       .summary = "Counts the open receivables of the customers of one seller."},
      {.method = "GET", .path = "/vendedor_flex_cc_saldo", .action = "GetVendedor_Flex_CC_Saldo",
       .handler = GetVendedor_Flex_CC_Saldo, .errors = Errors::ErroSql, .errorPrefix = kErroReceber,
       .summary = "Returns the current month's balance of a seller's flex account."},
      {.method = "GET", .path = "/vendedor_flex_cc_extrato", .action = "GetVendedor_Flex_CC_Extrato",
       .handler = GetVendedor_Flex_CC_Extrato, .errors = Errors::ErroSql, .errorPrefix = kErroExtrato,
       .summary = "Returns the current month's statement of a seller's flex account."},
  };
}

}  // namespace tessaro::routes
