// The finance side of the web dashboard: the daily forecast of money in and
// out per branch with the balances of its accounts (pushed to the dashboard
// server), and the paged listing of the cash-flow ledger.
#include <optional>
#include <string>

#include "routes/common.h"
#include "routes/dashboard/dashboard.h"
#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/session.h"

namespace tessaro::routes::painel {

namespace {

// A SQL CASE that turns the month name stored in fixas.mes into its two-digit number. The match is
// exact, accents included ('Março'). Any other text gives NULL, so the built timestamp is NULL and
// the outer period filter drops that fixed row.
const char* const kMesPorNome =
    "case f.mes when 'Janeiro' then '01' when 'Fevereiro' then '02' when 'Março' then '03' when 'Abril' then '04' "
    "when 'Maio' then '05' when 'Junho' then '06' when 'Julho' then '07' when 'Agosto' then '08' "
    "when 'Setembro' then '09' when 'Outubro' then '10' when 'Novembro' then '11' when 'Dezembro' then '12' end";

}  // namespace

// The forecast is a union of three parts. Receivables (status_debcre 0) are summed per carteira
// and day, under the carteira's bank account or 0 when there is none. Open or partial payables
// (status_debcre 1, status_baixa 0 or 3) are summed per day under account 0. Fixed expenses from
// fixas count as payables under account 0. The outer query applies the period again, which only
// the fixas part lacks inside, then sums per account and day, ordered by date and then account.
std::string SqlPrevisao(bool porFilial) {
  // The clause carries spaces on both sides, and without a branch it is a single space, so the
  // text around it stays well formed. One binding of :codfilial serves every place the name
  // appears.
  const std::string filial = porFilial ? " and fc.filial = :codfilial " : " ";
  return std::string(
             "select x.contacorrente, x.dt_previsao, sum(x.receber) receber, sum(x.pagar) pagar from ( "
             "select case when coalesce(fc.cod_carteira, 0) > 0 then (select first 1 "
             "cast(coalesce(cc.id_contacorrente,0) as numeric(12,0)) from tblbanco_tipo_carteira btc join "
             "conta_corrente cc on cc.id_contacorrente = btc.fk_id_conta_corrente where btc.id = fc.cod_carteira) "
             "else 0 end contacorrente, cast(fc.dt_previsao as timestamp) dt_previsao, "
             "sum(fc.valor - fc.val_pag) receber, 0 pagar from tblfluxocaixa fc "
             "where fc.dt_previsao between :data1 and :data2 and fc.status_debcre = 0 and fc.status_doc <> 8 "
             "and fc.status_cancelado = 0") +
         filial +
         "group by fc.cod_carteira, fc.dt_previsao "
         "union all "
         "select 0, cast(fc.dt_previsao as timestamp), 0, sum(fc.valor - fc.val_pag) from tblfluxocaixa fc "
         "where fc.dt_previsao between :data1 and :data2 and fc.status_debcre = 1 and fc.status_baixa in (0,3) "
         "and fc.status_doc <> 8 and fc.status_cancelado = 0" +
         filial +
         "group by fc.dt_previsao "
         "union all "
         "select 0, cast(lpad(f.dia, 2, '0') || '.' || " +
         kMesPorNome + " || '.' || f.ano || ' 00:00:00' as timestamp), 0, f.valor from fixas f" +
         (porFilial ? " where f.cod_filial = :codfilial " : " ") +
         ") x where x.dt_previsao between :data1 and :data2 "
         "group by x.contacorrente, x.dt_previsao "
         "order by x.dt_previsao , x.contacorrente";
}

// Lists the branch's active accounts (status_ativo 0, cod_cedente other than '0') plus its cash
// box as id 0 'CAIXA'. Plain union drops duplicate rows, and order by 1 sorts by id, so the cash
// box's 0 comes before any positive id.
std::string SqlSaldos() {
  return "select cast(conta_corrente.id_contacorrente as numeric(12,0)) id_cc, conta_corrente.descricao, "
         "conta_corrente.saldo_atual from conta_corrente where conta_corrente.status_ativo = 0 and "
         "conta_corrente.cod_cedente <> '0' and conta_corrente.cod_filial = :codfilial "
         "union "
         "select cast(0 as numeric(12,0)), 'CAIXA', caixa.saldo_atual from caixa where caixa.cod_filial = :codfilial "
         "order by 1";
}

namespace {

using json::Value;

// ---- the financial dashboard ------------------------------------------------------

// One answer per branch flagged for the financial dashboard (or the CNPJ's),
// each pushed; the caller receives the last branch's.
void GetDashboardFinanceiroWeb(web::Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Dashboard cnpj selecionado:" + p.cnpj);
  db::Connection& dm = ctx.SessaoAtual().DM();
  // A 14-character CNPJ selects its own branches; any other text selects every branch flagged for
  // the financial dashboard.
  const std::vector<Filial> filiais = FiliaisDoPainel(dm, p.cnpj, Participa::Financeiro);
  // An empty list is answered with this route's own message prefix, and nothing is published.
  if (filiais.empty()) {
    FilialNaoLocalizada(ctx, "Filial na localizada no Dashboard Financeiro Cnpj: ", p.cnpj);
    return;
  }
  // Only the first branch's CNPJ digits are used, and every answer of this request carries them.
  const std::string cnpjGeral = util::SomenteNumeros(filiais.front().cnpj);
  const util::Date hoje = Hoje();
  for (const Filial& f : filiais) {
    // This gives the same period for each branch. LePeriodo throws std::invalid_argument when a
    // given text is not a short date, so a bad date ends the route before the first publication.
    const Periodo periodo = LePeriodo(p.dataInicial, p.dataFinal, hoje);
    // Code 0 runs the forecast over all branches. Any negative code is bound as 1, for example -3
    // becomes 1; positive codes pass unchanged.
    const bool porFilial = f.codigo != 0;
    const std::int64_t codFilial = f.codigo < 1 ? 1 : f.codigo;
    Value dias = Value::Array();
    Soma receber, pagar;
    {
      db::Query q(dm, SqlPrevisao(porFilial));
      q.Set("data1", db::Param::OfDate(periodo.inicial));
      q.Set("data2", db::Param::OfDate(periodo.final));
      if (porFilial) q.Set("codfilial", db::Param::Int(codFilial));
      q.Open();
      while (q.Next()) {
        // Amounts are read as exact decimals, with NULL counting as 0. They are rounded to two
        // decimals only when written.
        const Soma r = Soma::De(q[2]), pg = Soma::De(q[3]);
        Value o = Value::Object();
        // The account id from the forecast, written as text: "0" when it is NULL and for the
        // payables and fixed rows.
        o.Add("CONTA_CORRENTE", Value::Str(q[0].IsNull() ? "0" : q[0].AsString()));
        o.Add("DATA", Texto(q[1]));
        o.Add("VALOR_RECEBER", r.Json());
        o.Add("VALOR_PAGAR", pg.Json());
        dias.Push(std::move(o));
        receber += r;
        pagar += pg;
      }
    }
    Value contas = Value::Array();
    {
      db::Query q(dm, SqlSaldos());
      // Unlike the forecast, the balances always bind the code as it is. Branch 0 therefore lists
      // the accounts and cash box stored under cod_filial 0.
      q.Set("codfilial", db::Param::Int(f.codigo));
      q.Open();
      while (q.Next()) {
        Value o = Value::Object();
        o.Add("ID_CC", Texto(q[0]));
        o.Add("DESCRICAO", Texto(q[1]));
        o.Add("SALDO_ATUAL", Soma::De(q[2]).Json());
        contas.Push(std::move(o));
      }
    }
    Value painel = Value::Object();
    painel.Add("DASHBOARD_FINANCEIRO_DIA", std::move(dias));
    painel.Add("EXTRATO_CONTAS", std::move(contas));
    painel.Add("FILIAL", Value::Int(f.codigo));
    painel.Add("CNPJ_GERAL", Value::Str(cnpjGeral));
    painel.Add("DATA_INICIAL", Value::Str(periodo.textoInicial));
    painel.Add("DATA_FINAL", Value::Str(periodo.textoFinal));
    painel.Add("PERIODO", Value::Str(periodo.Mes()));
    painel.Add("NOME_FANTASIA", Value::Str(f.fantasia));
    painel.Add("PROCESSADOR_ID", Value::Str(ctx.Settings().processadorId));
    painel.Add("TOTAL_RECEBER", receber.Json());
    painel.Add("TOTAL_PAGAR", pagar.Json());
    // This is receivables minus payables of the forecast; account balances do not enter it.
    // Example: 150.00 to receive and 40.25 to pay give "109.75".
    painel.Add("SALDO_FINAL", (receber - pagar).Json());
    // Each branch's answer replaces the previous one and is queued for the financial data path.
    // The caller therefore receives only the last branch's answer, wrapped in a one-element array
    // under "dashboard".
    Publica(ctx, "dashboard", Value::Array().Push(std::move(painel)), Destino::Financeiro);
  }
}

// ---- the cash-flow listing ---------------------------------------------------------

// The first value of a query-string name, trimmed ("" when absent).
std::string Parametro(const web::QueryPairs& q, const std::string& nome) {
  // Only the first pair with the name counts; later repeats are ignored.
  for (const auto& [n, v] : q)
    if (n == nome) return util::Trim(v);
  return {};
}

// Text that is empty, not an integer, or outside the 32-bit range gives 0. The filters then treat
// 0 as "no filter".
std::int64_t Inteiro0(const std::string& texto) {
  const auto v = util::ParseInteger(texto, INT32_MIN, INT32_MAX);
  return v ? *v : 0;
}

// The comparison is exact. Callers lower the case first.
bool Um(const std::string& v, std::initializer_list<const char*> validos) {
  for (const char* x : validos)
    if (v == x) return true;
  return false;
}

// NULL becomes the integer 0. Any other value keeps the column's exact decimal text as a JSON
// number, with no rounding to two places.
Value Numero(const db::Field& f) {
  if (f.IsNull()) return Value::Int(0);
  return Value::Number(f.AsDecimalText());
}

// Empty text from the field becomes JSON null instead of "".
Value DataOuNulo(const db::Field& f) {
  const std::string t = f.AsString();
  return t.empty() ? Value::Null() : Value::Str(t);
}

void GetFluxoCaixaWeb(web::Context& ctx) {
  const web::QueryPairs& q = ctx.req.query;
  const std::string dataInicial = Parametro(q, "data_inicial");
  const std::string dataFinal = Parametro(q, "data_final");
  // The value is trimmed and lowercased, so "Aberto" is accepted. An empty value takes the
  // default.
  auto minusculo = [&](const char* nome, const char* padrao) {
    const std::string v = util::ToLower(Parametro(q, nome));
    return v.empty() ? std::string(padrao) : v;
  };
  const std::string tipoData = minusculo("tipo_data", "vencimento");
  const std::string modo = minusculo("modo", "aberto");
  const std::string tipo = minusculo("tipo", "ambos");
  const std::int64_t filial = Inteiro0(Parametro(q, "filial"));
  const std::int64_t planoConta = Inteiro0(Parametro(q, "cod_planoconta"));
  const std::int64_t subConta = Inteiro0(Parametro(q, "cod_subconta"));
  // limit defaults to 100, and a value below 1 also becomes 100: "0" gives 100, "5000" gives 1000.
  // offset defaults to 0 and never goes below 0.
  std::int64_t limit = 100, offset = 0;
  if (const auto v = util::ParseInteger(Parametro(q, "limit"), INT32_MIN, INT32_MAX)) limit = *v;
  if (limit < 1) limit = 100;
  if (limit > 1000) limit = 1000;
  if (const auto v = util::ParseInteger(Parametro(q, "offset"), INT32_MIN, INT32_MAX)) offset = *v;
  if (offset < 0) offset = 0;

  // The checks run in this order: both dates present, then tipo_data, modo, tipo, and last the
  // period. The first failure is the 400 answer.
  if (dataInicial.empty() || dataFinal.empty()) return Recusa(ctx, "data_inicial e data_final sao obrigatorios.");
  if (!Um(tipoData, {"vencimento", "emissao", "efetivacao"}))
    return Recusa(ctx, "tipo_data invalido. Use vencimento, emissao ou efetivacao.");
  if (!Um(modo, {"aberto", "vencido", "baixado", "competencia"}))
    return Recusa(ctx, "modo invalido. Use aberto, vencido, baixado ou competencia.");
  if (!Um(tipo, {"receber", "pagar", "ambos"})) return Recusa(ctx, "tipo invalido. Use receber, pagar ou ambos.");
  // Both dates are present: the dashboards' period check (format, order,
  // at most 60 days) with its texts.
  Periodo periodo;
  // On success ValidaPeriodo fills periodo; its dates are bound, while the answer echoes the texts
  // as received.
  if (auto erro = ValidaPeriodo(dataInicial, dataFinal, Hoje(), periodo)) return Recusa(ctx, *erro);

  // Any accepted tipo_data other than emissao or efetivacao means due date.
  const std::string coluna = tipoData == "emissao"      ? "F.DT_EMISSAO"
                             : tipoData == "efetivacao" ? "F.DT_EFETIVACAO"
                                                        : "F.DT_VENCIMENTO";
  const bool baixado = modo == "baixado";
  std::string onde, ordem;
  // Open or partly paid entries (status_baixa 0 or 3) whose chosen date falls in the period.
  if (modo == "aberto") {
    onde = " WHERE F.STATUS_CANCELADO = 0 AND F.STATUS_BAIXA IN (0,3) AND " + coluna +
           " BETWEEN :data_inicial AND :data_final";
    ordem = " ORDER BY " + coluna + " DESC";
  } else if (modo == "vencido") {
    onde =
        " WHERE F.STATUS_CANCELADO = 0 AND F.STATUS_BAIXA IN (0,3) AND F.DT_VENCIMENTO < CURRENT_DATE AND "
        "F.DT_VENCIMENTO BETWEEN :data_inicial AND :data_final";
    ordem = " ORDER BY " + coluna + " DESC";
  } else if (modo == "competencia") {
    onde = " WHERE F.STATUS_CANCELADO = 0 AND F.DT_EMISSAO BETWEEN :data_inicial AND :data_final";
    ordem = " ORDER BY F.DT_EMISSAO DESC";
  } else {
    onde =
        " WHERE Lanc.DATA BETWEEN :data_inicial AND :data_final AND Lanc.TIPO IN ('Caixa','Conta Corrente') AND "
        "AssocFluxo.VALOR_ASSOCIACAO > 0 AND F.STATUS_CANCELADO = 0";
    ordem = " ORDER BY Lanc.DATA DESC";
  }
  // "ambos" adds no condition.
  if (tipo == "receber") onde += " AND F.STATUS_DEBCRE = 0";
  if (tipo == "pagar") onde += " AND F.STATUS_DEBCRE = 1";
  // Each condition is added only for a positive value. The parametros lambda binds under the same
  // tests, and the two must stay in step.
  if (filial > 0) onde += " AND F.FILIAL = :filial";
  if (planoConta > 0) onde += " AND F.COD_PLANOCONTA = :cod_planoconta";
  if (subConta > 0) onde += " AND F.COD_SUBCONTA = :cod_subconta";
  const std::string lancamentos =
      " FROM LANCAMENTOS Lanc JOIN ASSOCIACAOFLUXOCAIXA AssocFluxo ON AssocFluxo.ID_LANCAMENTO = "
      "Lanc.ID_NUM_LANCAMENTO JOIN TBLFLUXOCAIXA F ON F.ID_FLUXOCAIXA = AssocFluxo.ID_FLUXOCAIXA";
  const std::string origem = baixado ? lancamentos : " FROM TBLFLUXOCAIXA F";

  db::Connection& dm = ctx.SessaoAtual().DM();
  // One binder serves both the count and the page, so both statements always carry the same
  // parameters.
  auto parametros = [&](db::Query& s) {
    s.Set("data_inicial", db::Param::OfDate(periodo.inicial));
    s.Set("data_final", db::Param::OfDate(periodo.final));
    if (filial > 0) s.Set("filial", db::Param::Int(filial));
    if (planoConta > 0) s.Set("cod_planoconta", db::Param::Int(planoConta));
    if (subConta > 0) s.Set("cod_subconta", db::Param::Int(subConta));
  };
  std::int64_t total = 0;
  {
    db::Query c(dm, "SELECT COUNT(*) AS TOTAL" + origem + onde);
    parametros(c);
    c.Open();
    // The total counts every matching row without paging, and the answer carries it as "Total".
    if (c.Next()) total = c.Field("TOTAL").AsInteger();
  }
  // Firebird paging: FIRST takes limit rows after SKIP offset. Both are clamped integers written
  // into the text. Left outer joins keep entries that have no plan or sub-account description.
  db::Query s(dm, "SELECT FIRST " + std::to_string(limit) + " SKIP " + std::to_string(offset) + " " +
                      (baixado ? " Lanc.DATA AS DT_BAIXA, AssocFluxo.VALOR_ASSOCIACAO AS VALOR_BAIXADO_PERIODO," : "") +
                      " F.ID_FLUXOCAIXA, F.NRO_DOC, F.PARCELA, F.ENTIDADE, F.COD_ENTIDADE, F.QUEM, F.FILIAL,"
                      " F.STATUS_DEBCRE, F.STATUS_BAIXA, F.STATUS_CANCELADO,"
                      " F.COD_PLANOCONTA, PC.DESCRICAO AS DESC_PLANOCONTA,"
                      " F.COD_SUBCONTA, DPC.DESCRICAO AS DESC_SUBPLANO,"
                      " F.DT_EMISSAO, F.DT_VENCIMENTO, F.DT_EFETIVACAO,"
                      " F.VALOR, F.VAL_PAG, (F.VALOR - COALESCE(F.VAL_PAG,0)) AS VALOR_EM_ABERTO,"
                      " F.JUROS, F.MULTAS, F.DESCONTOS" +
                      origem +
                      " LEFT OUTER JOIN PLANOCONTA PC ON PC.ID_PLANOCONTA = F.COD_PLANOCONTA"
                      " LEFT OUTER JOIN DET_PLANOCONTA DPC ON DPC.CODIGO = F.COD_SUBCONTA" +
                      onde + ordem);
  parametros(s);
  s.Open();
  Value dados = Value::Array();
  while (s.Next()) {
    Value o = Value::Object();
    o.Add("id_fluxocaixa", Inteiro(s.Field("ID_FLUXOCAIXA")));
    o.Add("nro_doc", Texto(s.Field("NRO_DOC")));
    o.Add("parcela", Inteiro(s.Field("PARCELA")));
    // STATUS_DEBCRE 1 is a payable; any other value is reported as a receivable.
    o.Add("tipo", Value::Str(s.Field("STATUS_DEBCRE").AsInteger() == 1 ? "pagar" : "receber"));
    o.Add("entidade", Texto(s.Field("ENTIDADE")));
    o.Add("cod_entidade", Inteiro(s.Field("COD_ENTIDADE")));
    o.Add("quem", Texto(s.Field("QUEM")));
    o.Add("filial", Inteiro(s.Field("FILIAL")));
    o.Add("cod_planoconta", Inteiro(s.Field("COD_PLANOCONTA")));
    o.Add("desc_planoconta", Texto(s.Field("DESC_PLANOCONTA")));
    o.Add("cod_subconta", Inteiro(s.Field("COD_SUBCONTA")));
    o.Add("desc_subplano", Texto(s.Field("DESC_SUBPLANO")));
    o.Add("dt_emissao", Texto(s.Field("DT_EMISSAO")));
    o.Add("dt_vencimento", Texto(s.Field("DT_VENCIMENTO")));
    o.Add("dt_efetivacao", DataOuNulo(s.Field("DT_EFETIVACAO")));
    // Only the baixado statement selects DT_BAIXA and VALOR_BAIXADO_PERIODO. Other modes write
    // null for them.
    o.Add("dt_baixa", baixado ? DataOuNulo(s.Field("DT_BAIXA")) : Value::Null());
    o.Add("valor", Numero(s.Field("VALOR")));
    o.Add("valor_pago", Numero(s.Field("VAL_PAG")));
    o.Add("valor_em_aberto", Numero(s.Field("VALOR_EM_ABERTO")));
    o.Add("valor_baixado_periodo", baixado ? Numero(s.Field("VALOR_BAIXADO_PERIODO")) : Value::Null());
    o.Add("juros", Numero(s.Field("JUROS")));
    o.Add("multas", Numero(s.Field("MULTAS")));
    o.Add("descontos", Numero(s.Field("DESCONTOS")));
    o.Add("status_baixa", Inteiro(s.Field("STATUS_BAIXA")));
    o.Add("status_cancelado", Inteiro(s.Field("STATUS_CANCELADO")));
    dados.Push(std::move(o));
  }
  const auto count = static_cast<std::int64_t>(dados.Size());
  Value o = web::CreateJson(ctx);
  o.Add("dados", std::move(dados));
  o.Add("modo", Value::Str(modo));
  o.Add("tipo_data", Value::Str(tipoData));
  o.Add("data_inicial", Value::Str(dataInicial));
  o.Add("data_final", Value::Str(dataFinal));
  o.Add("limit", Value::Int(limit));
  o.Add("offset", Value::Int(offset));
  // Count is the number of rows on this page and Total the number over all pages. For example, 250
  // matches with limit 100 and offset 200 give Count 50 and Total 250.
  o.Add("Count", Value::Int(count));
  o.Add("Total", Value::Int(total));
  web::EndsJson(ctx, o);
}

}  // namespace

// Both routes read under read-committed. The financial dashboard takes its CNPJ and period through
// its reader, while the cash-flow listing reads its own query string.
web::RouteTable RotasFinanceiroWeb() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  return {
      {.method = "GET", .path = "/dashboard_financeiro_web", .action = "GetDashboardFinanceiroWeb",
       .handler = GetDashboardFinanceiroWeb, .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = "MVCBr erro SQL Dashboard: Erro :", .reader = Reader::CnpjPeriodo,
       .summary = "Dashboard financeiro por filial: previsão diária a receber e a pagar e saldos das contas, "
                  "enviado ao servidor de dashboards."},
      {.method = "GET", .path = "/fluxo_caixa_web", .action = "GetFluxoCaixaWeb", .handler = GetFluxoCaixaWeb,
       .tx = Tx::ReadCommitted, .minInterval = 1, .errors = Errors::Erro,
       .errorPrefix = "MVCBr erro SQL FluxoCaixaWeb: ",
       .summary = "Lançamentos do fluxo de caixa por período, modo (aberto, vencido, baixado, competência) e tipo, "
                  "paginados, com o total."},
  };
}

}  // namespace tessaro::routes::painel
