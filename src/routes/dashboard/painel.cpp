// The sales dashboards: the manager's mobile dashboard of the current month,
// the web dashboards per branch (per section and per day, or per day and
// section over up to 61 days), and the company with the users allowed on
// the web dashboard. The web answers are pushed to the dashboard server.
#include <functional>
#include <optional>

#include "routes/common.h"
#include "routes/dashboard/dashboard.h"
#include "routes/dashboard/envio.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"
#include "web/session.h"

namespace tessaro::routes::painel {

// ---- the sales statement --------------------------------------------------------

namespace {

// One source of the four measures.
struct Fonte {
  const char* tabelas;     // FROM list without the product (implicit join)
  const char* primeira;    // first table of the explicit join ("notasl nota_origem")
  const char* segunda;     // second table and its ON condition ("iteasl pdt_origem on ..."), or ""
  const char* juncao;      // header-item conditions of the implicit join, or ""
  const char* item;        // the table or alias that points to the product
  const char* data;        // the source's date
  const char* medidas;     // vendas, custo, devolucao, custodevolucao
  const char* condicoes;   // what the source takes, besides the period and the branch
  const char* filial;      // the branch condition (joined with " and ")
};

const char* const kDevolucoes =
    "(select tbl_dre_detalhe_config.conteudo from tbl_dre_detalhe_config where tbl_dre_detalhe_config.fk_id = 30)";
const char* const kVendasCfop =
    "(select tbl_dre_detalhe_config.conteudo from tbl_dre_detalhe_config where tbl_dre_detalhe_config.fk_id in (3, 4))";

// Builds the five sources of the sales statement in union order. The first two fill only devolucao
// and custodevolucao and the last three fill only vendas and custo, so summing the union gives
// each measure once. Only the third source changes with forma.
std::vector<Fonte> Fontes(FormaNota forma) {
  // These strings are static because the Fonte fields keep only their c_str pointers, which must
  // stay valid after this function returns the vector.
  static const std::string devRecebida = std::string("pdt_origem.cfop in ") + kDevolucoes;
  static const std::string devFaturada = std::string("notaf.printed_nf = 1 and prodnf.cfop in ") + kDevolucoes;
  static const std::string vendaMovel = std::string("notaf.printed_nf = 1 and prodnf.cfop in ") + kVendasCfop;
  static const char* const vendaWeb =
      "NOTAF.PRINTED_NF in (0,1,3) and NOTAF.TOTAL_GERAL > 0.00 and NOTAF.NOTA_FATUR = 0 and NOTAF.FORMA_PG <> 5";
  // Returns read from the notasl/iteasl items dated by entrada: the item's valor_contabil as the
  // returned value and custoant times qtde as its cost, for items whose CFOP is in the configured
  // list with fk_id 30.
  const Fonte recebida{"notasl nota_origem, iteasl pdt_origem",
                       "notasl nota_origem",
                       "iteasl pdt_origem on nota_origem.id_notasl = pdt_origem.id_notasl and nota_origem.filial = "
                       "pdt_origem.notasl_filial",
                       "nota_origem.id_notasl = pdt_origem.id_notasl and nota_origem.filial = pdt_origem.notasl_filial",
                       "pdt_origem",
                       "nota_origem.entrada",
                       "0 vendas, 0 custo, sum(pdt_origem.valor_contabil) devolucao, "
                       "sum(pdt_origem.custoant * pdt_origem.qtde) custodevolucao",
                       devRecebida.c_str(),
                       "nota_origem.est_filial = :cod_filial"};
  // Returns on printed invoices: notaf/prodnf items with printed_nf = 1 and a CFOP in the same
  // configured list, dated by dataem_nf.
  const Fonte faturada{"notaf, prodnf",
                       "notaf",
                       "prodnf on notaf.id = prodnf.id_nota and notaf.num_filial = prodnf.num_filial",
                       "notaf.id = prodnf.id_nota and notaf.num_filial = prodnf.num_filial",
                       "prodnf",
                       "notaf.dataem_nf",
                       "0 vendas, 0 custo, sum(prodnf.valor_contabil) devolucao, sum(prodnf.custo) custodevolucao",
                       devFaturada.c_str(),
                       "NOTAF.est_filial = :cod_filial"};
  // Sales on invoices. Movel sums the item's valor_contabil for CFOPs in the fk_id 3 and 4 list.
  // Web spreads the header's valor over the items by each item's share of total_geral: valor 90,
  // total_geral 100 and an item total 40 give 36. vendaWeb's TOTAL_GERAL > 0.00 keeps that divisor
  // positive.
  const Fonte nota{"notaf, prodnf",
                   "notaf",
                   "prodnf on notaf.id = prodnf.id_nota and notaf.num_filial = prodnf.num_filial",
                   "notaf.id = prodnf.id_nota and notaf.num_filial = prodnf.num_filial",
                   "prodnf",
                   "notaf.dataem_nf",
                   forma == FormaNota::Movel
                       ? "sum(prodnf.valor_contabil) vendas, sum(prodnf.custo) custo, 0 devolucao, 0 custodevolucao"
                       : "sum((notaf.valor * prodnf.total) / notaf.total_geral) vendas, sum(prodnf.custo) custo, "
                         "0 devolucao, 0 custodevolucao",
                   forma == FormaNota::Movel ? vendaMovel.c_str() : vendaWeb,
                   "NOTAF.est_filial = :cod_filial"};
  // Coupon items: the unit total less the apportioned discount plus the apportioned surcharge,
  // cast to numeric(15,2), with cmv_nf times the quantity as cost. Only rows where neither the
  // coupon nor the item is cancelled count.
  const Fonte cupom{"srqnf",
                    "srqnf",
                    "",
                    "",
                    "srqnf",
                    "srqnf.data_nf",
                    "sum(cast(srqnf.totuni_nf - srqnf.desc_rat_unitario + srqnf.acresc_rat_unitario as numeric(15,2))) "
                    "vendas, sum(srqnf.cmv_nf * srqnf.qtd_pro_nf) custo, 0 devolucao, 0 custodevolucao",
                    "srqnf.cancelado_cupom = 'N' and srqnf.cancelado_item = 'N'",
                    "srqnf.cod_filial = :cod_filial"};
  // The same measures and filters as cupom, read from srqnfd instead of srqnf.
  const Fonte cupomFechado{"srqnfd",
                           "srqnfd",
                           "",
                           "",
                           "srqnfd",
                           "srqnfd.data_nf",
                           "sum(cast(srqnfd.totuni_nf - srqnfd.desc_rat_unitario + srqnfd.acresc_rat_unitario as "
                           "numeric(15,2))) vendas, sum(srqnfd.cmv_nf * srqnfd.qtd_pro_nf) custo, 0 devolucao, "
                           "0 custodevolucao",
                           "srqnfd.cancelado_cupom = 'N' and srqnfd.cancelado_item = 'N'",
                           "srqnfd.cod_filial = :cod_filial"};
  return {recebida, faturada, nota, cupom, cupomFechado};
}

// Links the source's item to tbldadospro by product id and branch. For prodnf it gives
// "prodnf.fk_id_dadospro = tbldadospro.id_dadospro and prodnf.fk_cod_filial =
// tbldadospro.cod_filial". It serves as a where condition in Secao and as an ON clause in
// DiaSecao.
std::string Produto(const Fonte& f) {
  return std::string(f.item) + ".fk_id_dadospro = tbldadospro.id_dadospro and " + f.item +
         ".fk_cod_filial = tbldadospro.cod_filial";
}
// Links the product data to srqpro, whose classe_pro becomes the secao column.
const char* const kSrqpro =
    "srqpro.id_pro = tbldadospro.fk_id_pro and srqpro.cod_filial = tbldadospro.fk_cod_filial";

// Builds one union part. Its columns are data then measures for Dia, secao then measures for
// Secao, and data, secao, measures for DiaSecao. That is why the first two group by 1 and DiaSecao
// groups by 1, 2.
std::string Parte(const Fonte& f, Agrupamento a, bool porFilial) {
  std::string s = " select ";
  if (a != Agrupamento::Secao) s += std::string(f.data) + " data, ";
  if (a != Agrupamento::Dia) s += "srqpro.classe_pro secao, ";
  s += f.medidas;
  // For cupom with porFilial this reads "srqnf.cancelado_cupom = 'N' and srqnf.cancelado_item =
  // 'N' and srqnf.data_nf between :DATA1 and :DATA2 and srqnf.cod_filial = :cod_filial". The
  // condicoes field must not be empty, since " and " follows it.
  std::string onde = std::string(f.condicoes) + " and " + f.data + " between :DATA1 and :DATA2";
  if (porFilial) onde += std::string(" and ") + f.filial;
  switch (a) {
    case Agrupamento::Dia:
      // Dia joins no product tables, so it counts every item that passes the filters. Secao and
      // DiaSecao use inner links to tbldadospro and srqpro and leave out items without a matching
      // row there.
      s += std::string(" from ") + f.tabelas + " where " + (*f.juncao ? std::string(f.juncao) + " and " : "") + onde +
           " group by 1";
      break;
    case Agrupamento::Secao:
      // Product and srqpro tables join the implicit FROM list by comma. Their links, and the
      // source's header-item link from juncao, therefore all go in the where clause.
      s += std::string(" from ") + f.tabelas + ", tbldadospro, srqpro where " +
           (*f.juncao ? std::string(f.juncao) + " and " : "") + onde + " and " + Produto(f) + " and " + kSrqpro +
           " group by 1";
      break;
    case Agrupamento::DiaSecao:
      // Explicit joins: segunda's ON already carries the header-item link, so juncao is not used.
      // A single-table source gives "srqnf join tbldadospro on ... join srqpro on ...".
      s += std::string(" from ") + f.primeira + (*f.segunda ? std::string(" join ") + f.segunda : "") +
           " join tbldadospro on " + Produto(f) + " join srqpro on " + kSrqpro + " where " + onde + " group by 1, 2";
      break;
  }
  return s;
}

// Sums the union's four measure columns. All five parts name them alike, so the outer query adds
// sales and returns from different sources.
const char* const kSomas =
    "sum(x.vendas) vendas, sum(x.custo) custo, sum(x.devolucao) devolucao, sum(x.custodevolucao) custodevolucao";
// Looks up one description of the section code from tblsecao. The scalar subquery yields null when
// no row has that code.
const char* const kDescSecao =
    "(select first 1 tblsecao.descricao from tblsecao where tblsecao.codigo = x.secao) desc_secao";

}  // namespace

// Wraps the union all of the five parts in an outer query that regroups their rows. Secao gives
// secao, desc_secao and the sums, ordered by sales descending, then by section. Dia gives the date
// cast to date and the sums, ordered by date. DiaSecao gives data, secao, desc_secao and the sums,
// ordered by section descending, then by date. porFilial adds the :cod_filial condition to every
// part.
std::string SqlVendas(Agrupamento a, FormaNota forma, bool porFilial) {
  std::string uniao;
  for (const Fonte& f : Fontes(forma)) {
    if (!uniao.empty()) uniao += " union all ";
    uniao += Parte(f, a, porFilial);
  }
  switch (a) {
    case Agrupamento::Secao:
      return std::string("select x.secao, ") + kDescSecao + ", " + kSomas + " from (" + uniao +
             ") x group by 1 order by 3 desc, 1";
    case Agrupamento::Dia:
      return std::string(" select  cast(x.data as date) as data, ") + kSomas + " from (" + uniao +
             ") x group by 1 order by 1";
    case Agrupamento::DiaSecao:
      return std::string("select x.data, x.secao, ") + kDescSecao + ", " + kSomas + " from (" + uniao +
             ") x group by 1, 2 order by 2 desc, 1";
  }
  // Reached only when a is none of the three enumerators; callers then get an empty statement.
  return {};
}

namespace {

using json::Value;

// ---- the rows of the sales statement ------------------------------------------

struct Linha {
  // Left unset for Secao rows, whose statement has no date column.
  util::Date data;
  // Executa fills this from desc_secao, not from the section code.
  std::string secao;
  Soma vendas, custo, devolucao, custoDevolucao;
  // Mobile: sales less cost; web: net sales less the net cost of what was sold.
  Soma Lucro(bool web) const { return web ? vendas - devolucao - custo + custoDevolucao : vendas - custo; }
};

// Runs the statement for one grouping. filial 0 or below leaves out the branch condition and its
// parameter, which sums every branch together. Each result row becomes one Linha.
std::vector<Linha> Executa(db::Connection& dm, Agrupamento a, FormaNota forma, std::int64_t filial,
                           const Periodo& periodo) {
  db::Query q(dm, SqlVendas(a, forma, filial > 0));
  q.Set("DATA1", db::Param::OfDate(periodo.inicial));
  q.Set("DATA2", db::Param::OfDate(periodo.final));
  if (filial > 0) q.Set("cod_filial", db::Param::Int(filial));
  q.Open();
  // The column positions follow SqlVendas's outer select. Secao is secao 0, desc_secao 1, sums
  // from 2. Dia is data 0, sums from 1. DiaSecao is data 0, secao 1, desc_secao 2, sums from 3.
  const int iData = a == Agrupamento::Secao ? -1 : 0;
  const int iSecao = a == Agrupamento::Dia ? -1 : (a == Agrupamento::Secao ? 1 : 2);
  const int iSomas = a == Agrupamento::Secao ? 2 : (a == Agrupamento::Dia ? 1 : 3);
  std::vector<Linha> linhas;
  while (q.Next()) {
    Linha l;
    if (iData >= 0) l.data = q[iData].AsDate();
    if (iSecao >= 0) l.secao = q[iSecao].AsString();
    // The four sums are read in kSomas order: vendas, custo, devolucao, custodevolucao.
    l.vendas = Soma::De(q[iSomas]);
    l.custo = Soma::De(q[iSomas + 1]);
    l.devolucao = Soma::De(q[iSomas + 2]);
    l.custoDevolucao = Soma::De(q[iSomas + 3]);
    linhas.push_back(std::move(l));
  }
  return linhas;
}

// Compares calendar fields only, so any time part of the dates is ignored.
bool MesmoDia(const util::Date& a, const util::Date& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Today's figures and the period's.
struct Totais {
  Soma vendaDia, lucroDia, devolucaoDia, vendaMes, lucroMes, devolucaoMes;
  // Every row goes into the period totals, and only rows dated hoje go into the day totals. It is
  // fed only Dia or DiaSecao rows, which carry a date. Example, a row of hoje with vendas 100,
  // custo 60, devolucao 10 and custoDevolucao 5: web adds 35 to both profits, mobile adds 40.
  void Acumula(const Linha& l, bool web, const util::Date& hoje) {
    vendaMes += l.vendas;
    lucroMes += l.Lucro(web);
    devolucaoMes += l.devolucao;
    if (MesmoDia(l.data, hoje)) {
      vendaDia += l.vendas;
      lucroDia += l.Lucro(web);
      devolucaoDia += l.devolucao;
    }
  }
};

// Takes the object by value, adds the sales and the profit, adds returns only for web, and hands
// the object back for pushing.
Value Medidas(Value o, const Linha& l, bool web) {
  o.Add("VALOR_VENDA", l.vendas.Json());
  o.Add("VALOR_LUCRO", l.Lucro(web).Json());
  if (web) o.Add("VALOR_DEVOLUCAO", l.devolucao.Json());
  return o;
}

// "DASHBOARD_SECAO" and "DASHBOARD_DATA" of /dashboard and /dashboard_web.
Totais SecoesEDias(db::Connection& dm, FormaNota forma, std::int64_t filial, const Periodo& periodo,
                   const util::Date& hoje, Value& painel) {
  // Two statements run in turn. Sections fill DASHBOARD_SECAO, and days fill DASHBOARD_DATA and
  // the totals. Totals come from the day rows only, so each sale is counted once.
  const bool web = forma == FormaNota::Web;
  Value secoes = Value::Array();
  for (const Linha& l : Executa(dm, Agrupamento::Secao, forma, filial, periodo)) {
    Value o = Value::Object();
    o.Add("SECAO", Value::Str(l.secao));
    secoes.Push(Medidas(std::move(o), l, web));
  }
  Value dias = Value::Array();
  Totais t;
  for (const Linha& l : Executa(dm, Agrupamento::Dia, forma, filial, periodo)) {
    Value o = Value::Object();
    o.Add("DATA", Value::Str(RotuloDia(l.data)));
    dias.Push(Medidas(std::move(o), l, web));
    t.Acumula(l, web, hoje);
  }
  painel.Add("DASHBOARD_SECAO", std::move(secoes));
  painel.Add("DASHBOARD_DATA", std::move(dias));
  return t;
}

// CNPJ_GERAL is the same digits-only CNPJ for every branch of one request.
void Identidade(Value& painel, const Filial& f, const std::string& cnpjGeral) {
  painel.Add("FILIAL", Value::Int(f.codigo));
  painel.Add("CNPJ_GERAL", Value::Str(cnpjGeral));
}

// The web routes add all six totals. The mobile route adds its four itself, without returns.
void TotaisWeb(Value& painel, const Totais& t) {
  painel.Add("VENDA_DIA", t.vendaDia.Json());
  painel.Add("LUCRO_DIA", t.lucroDia.Json());
  painel.Add("DEVOLUCAO_DIA", t.devolucaoDia.Json());
  painel.Add("VENDA_MES", t.vendaMes.Json());
  painel.Add("LUCRO_MES", t.lucroMes.Json());
  painel.Add("DEVOLUCAO_MES", t.devolucaoMes.Json());
}

const char* const kNaoLocalizada = "Filial nao localizada no Dashboard Cnpj: ";

// A failure answered by the route's failure rule; a lost attachment goes on
// to the engine, which attaches again.
template <class Acao>
void Protegido(web::Context& ctx, Acao acao, const std::function<void()>& depoisDaFalha = {}) {
  try {
    acao();
  } catch (const db::Error& e) {
    // A lost connection is rethrown rather than answered, as the comment above says.
    if (e.IsConnectionLost()) throw;
    web::RouteFailure(ctx, "", e.what());
    if (depoisDaFalha) depoisDaFalha();
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, "", e.what());
    if (depoisDaFalha) depoisDaFalha();
  }
}

// ---- routes ---------------------------------------------------------------------

// The mobile dashboard: the current month of the CNPJ's branch, or of every
// branch together.
void GetDashboard(web::Context& ctx) {
  // Copied because it is rewritten below.
  std::string cnpj = ctx.Params().cnpj;
  log::Info("Dashboard cnpj selecionado:" + cnpj);
  Protegido(
      ctx,
      [&] {
        db::Connection& dm = ctx.SessaoAtual().DM();
        // A text longer than 14 is passed through util::DigitosDocumento first. Only a
        // 14-character result selects a branch; anything else keeps filial 0 and shows every
        // branch together.
        if (util::Utf8Length(cnpj) > 14) cnpj = util::DigitosDocumento(cnpj);
        std::int64_t filial = 0;
        if (util::Utf8Length(cnpj) == 14) {
          std::string mascara;
          // The query compares tblcapfiliais.cnpj with the formatted form that FormataCnpj writes
          // into mascara, not with the raw digits.
          util::FormataCnpj(cnpj, mascara);
          db::Query q(dm,
                      " select tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , "
                      "tblcapfiliais.cnpj  from tblcapfiliais  where tblcapfiliais.cnpj = :cnpj ");
          q.Set("cnpj", db::Param::Text(mascara));
          q.Open();
          while (filial <= 0 && q.Next()) filial = q.Field("CODIGO").AsInteger();
          // The loop stops at the first positive code. A CNPJ with no branch, or with only
          // negative codes, ends at 0, the all-branches case.
          if (filial < 0) filial = 0;
        }
        const util::Date hoje = Hoje();
        // The mobile dashboard always covers the month of hoje; it reads no period from the
        // request.
        const Periodo periodo = MesCorrente(hoje);
        Value painel = Value::Object();
        const Totais t = SecoesEDias(dm, FormaNota::Movel, filial, periodo, hoje, painel);
        painel.Add("VENDA_DIA", t.vendaDia.Json());
        painel.Add("LUCRO_DIA", t.lucroDia.Json());
        painel.Add("VENDA_MES", t.vendaMes.Json());
        painel.Add("LUCRO_MES", t.lucroMes.Json());
        Value o = web::CreateJson(ctx);
        // The single dashboard goes into a one-element array, with Count fixed at 0.
        o.Add("dashboard", Value::Array().Push(std::move(painel)));
        o.Add("Count", Value::Int(0));
        web::EndsJson(ctx, o);
        log::Info("Dashboard" + ctx.res.body);
      },
      [&] { log::Error("Dashboard" + ctx.res.body); });
}

// A web dashboard's branches, or the answer that none was found.
std::optional<std::vector<Filial>> Filiais(web::Context& ctx, Participa p) {
  // When FiliaisDoPainel returns no branch, the not-found answer is written here. The nullopt
  // tells the caller to stop without an answer of its own.
  std::vector<Filial> f = FiliaisDoPainel(ctx.SessaoAtual().DM(), ctx.Params().cnpj, p);
  if (f.empty()) {
    FilialNaoLocalizada(ctx, kNaoLocalizada, ctx.Params().cnpj);
    return std::nullopt;
  }
  return f;
}

// The web dashboard, one answer per branch (the caller receives the last
// branch's), each pushed to the dashboard server.
void GetDashboardWeb(web::Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Dashboard cnpj selecionado:" + p.cnpj);
  Protegido(ctx, [&] {
    const auto filiais = Filiais(ctx, Participa::Vendas);
    if (!filiais) return;
    const util::Date hoje = Hoje();
    // The period comes from the request's dates, read by LePeriodo with hoje.
    const Periodo periodo = LePeriodo(p.dataInicial, p.dataFinal, hoje);
    // The first branch's CNPJ, reduced to digits, becomes CNPJ_GERAL for all branches.
    const std::string cnpjGeral = util::SomenteNumeros(filiais->front().cnpj);
    db::Connection& dm = ctx.SessaoAtual().DM();
    for (const Filial& f : *filiais) {
      Value painel = Value::Object();
      // Runs two statements per branch, both filtered by that branch's code.
      const Totais t = SecoesEDias(dm, FormaNota::Web, f.codigo, periodo, hoje, painel);
      Identidade(painel, f, cnpjGeral);
      painel.Add("NOME_FANTASIA", Value::Str(f.fantasia));
      painel.Add("PROCESSADOR_ID", Value::Str(ctx.Settings().processadorId));
      painel.Add("PERIODO", Value::Str(periodo.Mes()));
      TotaisWeb(painel, t);
      // Each branch is pushed on its own, in the order FiliaisDoPainel returned.
      Publica(ctx, "dashboard", Value::Array().Push(std::move(painel)), Destino::Dashboard);
    }
  });
}

// The web dashboard per day and section over a validated period of at most
// 61 days.
void GetDashboardWeb_v2(web::Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Dashboard cnpj selecionado:" + p.cnpj);
  const util::Date hoje = Hoje();
  Periodo periodo;
  // The period is checked before Protegido and before any query. An invalid period is refused
  // through Recusa, not through the route's failure rule.
  if (auto erro = ValidaPeriodo(p.dataInicial, p.dataFinal, hoje, periodo)) {
    Recusa(ctx, *erro);
    return;
  }
  Protegido(ctx, [&] {
    const auto filiais = Filiais(ctx, Participa::Vendas);
    if (!filiais) return;
    const std::string cnpjGeral = util::SomenteNumeros(filiais->front().cnpj);
    db::Connection& dm = ctx.SessaoAtual().DM();
    for (const Filial& f : *filiais) {
      Value linhas = Value::Array();
      Totais t;
      // One DiaSecao statement per branch. Each row carries its day and section, and the totals
      // are built from those rows.
      for (const Linha& l : Executa(dm, Agrupamento::DiaSecao, FormaNota::Web, f.codigo, periodo)) {
        Value o = Value::Object();
        o.Add("SECAO", Value::Str(l.secao));
        // DATA_DIA holds the date text and DATA_SEMANA the RotuloDia label of the same date.
        o.Add("DATA_DIA", Value::Str(util::DateText(l.data)));
        o.Add("DATA_SEMANA", Value::Str(RotuloDia(l.data)));
        linhas.Push(Medidas(std::move(o), l, true));
        t.Acumula(l, true, hoje);
      }
      Value painel = Value::Object();
      painel.Add("DASHBOARD_SECAO_DIA", std::move(linhas));
      Identidade(painel, f, cnpjGeral);
      painel.Add("DATA_INICIAL", Value::Str(periodo.textoInicial));
      painel.Add("DATA_FINAL", Value::Str(periodo.textoFinal));
      painel.Add("NOME_FANTASIA", Value::Str(f.fantasia));
      painel.Add("PROCESSADOR_ID", Value::Str(ctx.Settings().processadorId));
      painel.Add("PERIODO", Value::Str(periodo.Mes()));
      TotaisWeb(painel, t);
      // Publica's result is used here only to be logged.
      const std::string hash =
          Publica(ctx, "dashboard", Value::Array().Push(std::move(painel)), Destino::DashboardV2);
      log::Info("Dashboard web v2 : " + std::to_string(ctx.res.body.size()) + " bytes, Hash " + hash);
    }
  });
}

// The company (the CNPJ's branch, or the first branch) and the ERP users
// allowed on the web dashboard.
void GetEmpresasUsuariosDashboardWeb(web::Context& ctx) {
  const std::string& cnpj = ctx.Params().cnpj;
  Protegido(ctx, [&] {
    db::Connection& dm = ctx.SessaoAtual().DM();
    // Only a CNPJ of exactly 14 characters is looked up. It is not reduced to digits first, unlike
    // in GetDashboard. Otherwise the branch with the lowest code is taken.
    const bool porCnpj = util::Utf8Length(cnpj) == 14;
    db::Query q(dm, porCnpj ? " select first 1 tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , "
                              "tblcapfiliais.cnpj, tblcapfiliais.contato, tblcapfiliais.email  from tblcapfiliais  "
                              "where tblcapfiliais.cnpj = :cnpj "
                            : " select first 1 tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , "
                              "tblcapfiliais.cnpj, tblcapfiliais.contato, tblcapfiliais.email  from tblcapfiliais "
                              "order by tblcapfiliais.codigo ");
    if (porCnpj) {
      std::string mascara;
      util::FormataCnpj(cnpj, mascara);
      // The cnpj parameter exists only in the CNPJ form of the statement, so it is set only there.
      q.Set("cnpj", db::Param::Text(mascara));
    }
    q.Open();
    // An empty result, from an unknown CNPJ or from no branch at all, answers not found and
    // publishes nothing.
    if (!q.Next()) {
      FilialNaoLocalizada(ctx, kNaoLocalizada, cnpj);
      return;
    }
    const std::int64_t codigo = q.Field("CODIGO").AsInteger();
    Value empresa = Value::Object();
    // FILIAL is 0 when the branch was not chosen by CNPJ or its code is not positive. CNPJ_GERAL
    // still comes from the row found.
    empresa.Add("FILIAL", Value::Int(porCnpj && codigo > 0 ? codigo : 0));
    empresa.Add("CNPJ_GERAL", Value::Str(util::SomenteNumeros(q.Field("CNPJ").AsString())));
    empresa.Add("PROCESSADOR_ID", Value::Str(ctx.Settings().processadorId));
    empresa.Add("RAZAO_SOCIAL", Texto(q.Field("EMPRESA")));
    empresa.Add("FANTASIA", Texto(q.Field("FANTASIA")));
    empresa.Add("CONTATO", Texto(q.Field("CONTATO")));
    empresa.Add("EMAIL", Texto(q.Field("EMAIL")));
    // The company query is closed before the users are read on the same connection.
    q.Close();
    // The users are an extra: a failure to read them leaves them out.
    try {
      // Selects the users with status_ativo 0 and acesso_dashboard_web 1.
      db::Query u(dm, " select * from senha  where senha.status_ativo = 0 and senha.acesso_dashboard_web = 1 ");
      u.Open();
      Value usuarios = Value::Array();
      while (u.Next()) {
        Value o = Value::Object();
        o.Add("CODIGO", NumeroBruto(u.Field("NUMERO")));
        o.Add("SENHA", Texto(u.Field("SENHA")));
        o.Add("NOME", Texto(u.Field("NOME")));
        o.Add("PERFIL", Texto(u.Field("TIPO")));
        usuarios.Push(std::move(o));
      }
      // USUARIOS is left out when no user qualifies, rather than sent as an empty array.
      if (usuarios.Size() > 0) empresa.Add("USUARIOS", std::move(usuarios));
    } catch (const db::Error& e) {
      // A lost connection still escapes to Protegido and the engine. Other database errors only
      // drop the users.
      if (e.IsConnectionLost()) throw;
      log::Error(std::string("Dashboard usuarios: ") + e.what());
    }
    // The company is published as an object, not wrapped in an array like the dashboards.
    Publica(ctx, "EMPRESA", std::move(empresa), Destino::Usuarios);
  });
}

}  // namespace

// Registers the four routes with the same read-committed transaction, error rule and prefix.
// /dashboard and the company route read the CNPJ, the two web dashboards also read the period, and
// only /dashboard_web_v2 sets minInterval.
web::RouteTable RotasPainel() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  const std::string erro = "MVCBr erro SQL Dashboard: Erro :";
  return {
      {.method = "GET", .path = "/dashboard", .action = "GetDashboard", .handler = GetDashboard,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = erro, .reader = Reader::Cnpj,
       .summary = "Vendas, custo e lucro do mês corrente por seção e por dia (dashboard do gerente)."},
      {.method = "GET", .path = "/dashboard_web", .action = "GetDashboardWeb", .handler = GetDashboardWeb,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = erro, .reader = Reader::CnpjPeriodo,
       .summary = "Dashboard web de vendas por filial (seções e dias, com devoluções), enviado ao servidor de "
                  "dashboards."},
      {.method = "GET", .path = "/dashboard_web_v2", .action = "GetDashboardWeb_v2", .handler = GetDashboardWeb_v2,
       .tx = Tx::ReadCommitted, .minInterval = 60, .errors = Errors::Erro, .errorPrefix = erro,
       .reader = Reader::CnpjPeriodo,
       .summary = "Dashboard web de vendas por dia e seção em até 61 dias, enviado ao servidor de dashboards."},
      {.method = "GET", .path = "/empresas_usuarios_dashboard_web", .action = "GetEmpresasUsuariosDashboardWeb",
       .handler = GetEmpresasUsuariosDashboardWeb, .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = erro, .reader = Reader::Cnpj,
       .summary = "Empresa e usuários com acesso ao dashboard web, enviados ao servidor de dashboards."},
  };
}

}  // namespace tessaro::routes::painel
