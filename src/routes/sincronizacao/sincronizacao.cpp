// Partial synchronisation feeds of tablets, terminals and collectors: after a
// full download a client keeps its copy current by sending its watermark (the
// date and time of its last synchronisation, `data`, and the highest id it
// holds, `id`) and receiving the rows changed since, each marked INSERT,
// UPDATE or DELETE. The server keeps no record of the clients' watermarks.
//
// Every feed pages over "changed rows UNION ALL deleted rows" without an
// order: the first page opens a snapshot that the later pages read, so the
// page cut stays stable. The deleted rows come from CHANGES_TABLET, filled by
// the ERP. Their columns are typed NULLs and zeros so that the UNION keeps the
// types of the changed rows (a '' in a date column would turn every date of
// the feed into text of another form).
#include "routes/catalogo/catalogo.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "routes/common.h"
#include "routes/cadastros/clientes.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/log.h"
#include "web/params.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

// ---- the watermark -----------------------------------------------------------

struct Marca {
  // Compared, through ULTIMA_DT_HR_SINC_SRQPRO, with srqpro.data_alteracao_prod and
  // changes_tablet.data_alteracao. Both tests use >=, so a row stamped exactly at the watermark is
  // sent again on the next synchronisation.
  util::DateTime w;       // the client's last synchronisation
  // Bound as ultima_dt_str. It is compared with the date columns data_estoque and datalp_pro, so
  // it keeps only the watermark's date.
  util::DateTime d;       // its date at 00:00:00
  // Kept as text because hora_estoque and hora_alt_preco are compared with it as texts. A
  // watermark at 14:05:09 gives "14:05:09".
  std::string t;          // its time, "hh:nn:ss"
  // Stays 0 when the client sends no id. Then only ids at or below 0 would be marked UPDATE.
  std::int64_t n = 0;     // the highest id the client holds
};

// Reads the watermark from the already parsed parameters. A missing data and an unreadable data
// give different errors; the unreadable one echoes the trimmed text the client sent.
Marca LeMarca(const web::QueryParams& p) {
  if (!p.dataValue) {
    if (p.data.empty()) throw std::runtime_error("Parâmetro data não informado");
    throw std::runtime_error("'" + util::Trim(p.data) + "' is not a valid date and time");
  }
  Marca m;
  m.w = *p.dataValue;
  // Only the date is copied into a default DateTime. The time stays at its default, which the
  // field's comment gives as 00:00:00.
  m.d.date = m.w.date;
  m.t = util::TimeText(m.w.time);
  const std::string id = util::Trim(p.id);
  // A blank or whitespace-only id counts as absent. Any other id must have been parsed by the
  // reader, or the request fails.
  if (!id.empty()) {
    if (!p.idValue) throw std::runtime_error("'" + id + "' is not a valid integer value");
    m.n = *p.idValue;
  }
  return m;
}

// The product change condition: the stock moved, the product's data changed
// or its price changed after the watermark (times are compared as texts).
const char* const kProdutoAlterado =
    " ( (tblestoque.data_estoque > :ultima_dt_str) or (tblestoque.data_estoque = :ultima_dt_str and "
    "tblestoque.hora_estoque > :ultima_hora_sinc_srqpro) or (srqpro.data_alteracao_prod >= "
    ":ULTIMA_DT_HR_SINC_SRQPRO) or (srqpro.datalp_pro > :ultima_dt_str) or (srqpro.datalp_pro = :ultima_dt_str "
    "and srqpro.hora_alt_preco > :ultima_hora_sinc_srqpro) ) ";

// Sorts a changed product by id against the client's highest id. If the client holds ids up to
// 500, product 480 comes as UPDATE and product 512 as INSERT.
const char* const kOperacaoProduto =
    " CASE WHEN srqpro.id_pro <= :ULTIMO_SRQPRO_SINCRONIA THEN 'UPDATE' ELSE 'INSERT' END situacao, ";

// The deletion half of every product feed. It filters on the full watermark timestamp, not on the
// date and time pair.
const char* const kDeletados =
    " from changes_tablet where changes_tablet.tabela = 'SRQPRO' and changes_tablet.data_alteracao >= "
    ":ULTIMA_DT_HR_SINC_SRQPRO ";

// Binds the watermark names a statement holds.
void BindMarca(db::Query& q, const Marca& m, bool comId = true) {
  // The change condition and kDeletados both use ULTIMA_DT_HR_SINC_SRQPRO, so this one binding
  // serves both halves of the UNION.
  q.Set("ultima_dt_str", db::Param::OfTimestamp(m.d));
  q.Set("ultima_hora_sinc_srqpro", db::Param::Text(m.t));
  q.Set("ULTIMA_DT_HR_SINC_SRQPRO", db::Param::OfTimestamp(m.w));
  // The count statements hold no CASE, so they call this with comId false and leave
  // ULTIMO_SRQPRO_SINCRONIA unbound.
  if (comId) q.Set("ULTIMO_SRQPRO_SINCRONIA", db::Param::Int(m.n));
}

// The columns every product feed starts with, and their deletion twins.
// Stock is cast wide enough for any stock the ERP holds (3 decimals).
const char* const kColunasBase =
    "TBLDADOSPRO.id_dadospro, tbldadospro.cod_filial fk_filial, tblcodigopro.cod_pro, srqpro.id_pro, "
    "srqpro.cod_filial, TBLDADOSPRO.est_filial, srqpro.datalp_pro, srqpro.desc_pro, cast(tbldadospro.preco as "
    "numeric(9,2)) preco, cast(tbldadospro.preco_esp as numeric(9,2)) preco_esp, cast(tbldadospro.custo as "
    "numeric(9,2)) custo, tbldadospro.qtd_promo QTD_PROMOCIONAL, cast(tblestoque.estoque as numeric(18,3)) as "
    "estoque, TBLDADOSPRO.status_ativo, SRQPRO.internet, ";
// Column for column with kColunasBase, in the same order and count, because UNION ALL matches
// columns by position. The deleted product's id and branch land in id_pro and cod_filial, which
// the client needs in order to drop the row.
const char* const kDeletadosBase =
    "cast(0 as integer) id_dadospro, cast(0 as integer) fk_filial, '' cod_pro, changes_tablet.id_tabela id_pro, "
    "changes_tablet.filial_tabela cod_filial, cast(0 as integer) est_filial, cast(null as date) datalp_pro, '' "
    "desc_pro, cast(0 as numeric(9,2)) preco, cast(0 as numeric(9,2)) preco_esp, cast(0 as numeric(9,2)) custo, "
    "cast(0 as integer) QTD_PROMOCIONAL, cast(0 as numeric(18,3)) estoque, cast(0 as smallint) status_ativo, '' "
    "internet, ";

// Deletion twins of the terminals' fiscal columns (catalogo::kColunasFiscais).
const char* const kDeletadosFiscais =
    "'' unid_pro, '' NCM, '' cest, '' COMBUST_ANP, '' COMBUST_DESC_ANP, cast(0 as numeric(15,3)) PESO_PRO, '' "
    "UNIDADE_QTD, '' CBENEF, '' sit_tributaria_nota, '' sit_tributaria, cast(0 as numeric(15,2)) aliquota, cast(0 "
    "as numeric(15,2)) base_calculo, cast(0 as numeric(15,2)) efet_aliquota, cast(0 as numeric(15,2)) "
    "efet_base_calculo, '' cfop, '' cst_pis, '' cst_cofins, cast(0 as numeric(15,4)) aliquota_pis, cast(0 as "
    "numeric(15,4)) aliquota_cofins, cast(0 as numeric(15,2)) aliq_nac ";

std::string Paginado(const web::QueryParams& p, const std::string& inner) {
  // p.paging goes right after the outer SELECT and wraps the whole union. The page cut therefore
  // applies to the changed and the deleted rows together.
  return "   SELECT  " + p.paging + " * " + " FROM " + "(" + inner + ")";
}

// The switches of the tablets' product feed.
std::string Chaves(const web::QueryParams& p) {
  // These switches only narrow the changed half. Deletions are still sent whatever status or
  // internet flag the product had.
  std::string s;
  if (p.status) s += " and tbldadospro.status_ativo = 1 ";
  if (p.internet) s += " and srqpro.internet = 'T' ";
  return s;
}

// A product feed: "produtos", each row "OPERACAO" first, then the keys the
// renderer made for the open statement adds.
void FeedProdutos(Context& ctx, const std::string& sql, const Marca& m, bool filtros,
                  std::function<std::function<void(Value&)>(const db::Query&)> renderer) {
  Lista l;
  l.chave = "produtos";
  l.sql = sql;
  l.filtros = filtros;
  // Captures the watermark by reference. m must outlive Listagem, which holds because each caller
  // keeps it as a local for the whole request.
  l.parametros = [&m](db::Query& q) { BindMarca(q, m); };
  // Called once per opened statement. The SITUACAO column and the renderer's columns are looked up
  // once, and the returned lambda then formats each row, returning true for every row.
  l.linha = [renderer = std::move(renderer)](const db::Query& q) -> Linha {
    return [operacao = catalogo::Colunas(q, {"SITUACAO"}), render = renderer(q)](Value& r) {
      r.Add("OPERACAO", Texto(operacao[0]));
      render(r);
      return true;
    };
  };
  Listagem(ctx, l);
}

// The column names of the feeds' product rows.
catalogo::ColunasProduto ColunasFeed() {
  catalogo::ColunasProduto c;
  // The feed's own aliases: kColunasBase names the data row's branch fk_filial and the product's
  // branch cod_filial.
  c.filialDados = "FK_FILIAL";
  c.filialProduto = "COD_FILIAL";
  c.statusComoTexto = true;
  return c;
}

// ---- GET /sincroniza/produtos -------------------------------------------------

std::string WhereTablet(const web::QueryParams& p) {
  // The switches come before kProdutoAlterado, which starts with its own parenthesis, so the OR
  // terms of the change test stay grouped under the AND.
  return catalogo::CondicoesProduto({true, catalogo::FilialEstoque::ForcaVendas}) + Chaves(p) + " and " +
         kProdutoAlterado;
}

void GetSincronizaProdutos(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  const Marca m = LeMarca(p);
  const std::string changed =
      std::string(" select ") + kOperacaoProduto + kColunasBase + catalogo::kSubSelectImagem + ", " +
      catalogo::kSubSelectCstIcms +
      ", srqpro.classe_pro, srqpro.perc_flex_acel, srqpro.flex_dt_vigencia, tbldadospro.promoativa_dados, "
      "srqpro.desativa_flex from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
      WhereTablet(p);
  // After the base twins come seven typed placeholders, matching IMAGEM, cst_icms, classe_pro,
  // perc_flex_acel, flex_dt_vigencia, promoativa_dados and desativa_flex of the changed half.
  const std::string deleted =
      std::string(" select 'DELETE' situacao, ") + kDeletadosBase +
      "cast(0 as bigint) IMAGEM, '' cst_icms, cast(0 as integer) classe_pro, cast(0 as numeric(15,2)) "
      "perc_flex_acel, cast(null as date) flex_dt_vigencia, '' promoativa_dados, cast(0 as smallint) "
      "desativa_flex " +
      kDeletados;
  FeedProdutos(ctx, Paginado(p, changed + " union all " + deleted), m, false, [](const db::Query& q) {
    return [produto = catalogo::LeitorProduto(q, ColunasFeed()),
            f = catalogo::Colunas(q, {"CST_ICMS", "CLASSE_PRO"})](Value& r) {
      produto.ChavesProduto(r);
      r.Add("CST_ICMS", Texto(f[0]));
      r.Add("CLASSE_PRO", Inteiro(f[1]));
      produto.ChavesFlex(r);
    };
  });
}

// The changed rows plus the deletions since the watermark.
// `marca`: the one watermark parameter of `sql`; empty: the product feeds'
// watermark names.
std::int64_t ContaComDelecoes(db::Connection& dm, const std::string& sql, const web::SqlFragment& filtro,
                              const Marca& m, const char* tabela, const std::string& paramDelecao,
                              std::string& statement, const std::string& marca = {}) {
  // statement is updated before each query runs. If one throws, the caller's RouteFailure reports
  // the statement that failed.
  statement = sql;
  db::Query q(dm, sql);
  // The filter's parameters are bound only on the changed-row count. The deletion count below
  // ignores the filter, just as the feeds' deletion half does.
  filtro.BindTo(q);
  if (marca.empty())
    BindMarca(q, m, false);
  else
    q.Set(marca, db::Param::OfTimestamp(m.w));
  q.Open();
  // A COUNT without GROUP BY always yields one row, so the result of Next needs no check.
  q.Next();
  std::int64_t total = q.Field("TOTAL").AsInteger();
  q.Close();
  statement = std::string(" SELECT count(*) total FROM CHANGES_TABLET  WHERE changes_tablet.tabela = '") + tabela +
              "'   AND changes_tablet.data_alteracao >= :" + paramDelecao;
  db::Query d(dm, statement);
  d.Set(paramDelecao, db::Param::OfTimestamp(m.w));
  d.Open();
  d.Next();
  // The sum of both counts. With 40 changed rows and 3 deletions since the watermark, the answer
  // is 43.
  return total + d.Field("TOTAL").AsInteger();
}

void GetSincronizaProdutosCount(Context& ctx) {
  // Declared outside the try so the catch can report the last statement ContaComDelecoes tried.
  std::string sql;
  try {
    const web::QueryParams& p = ctx.Params();
    const Marca m = LeMarca(p);
    const std::string changed =
        "   SELECT COUNT(srqpro.id_pro) total  from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
        WhereTablet(p);
    RespondeContagem(ctx, ContaComDelecoes(ctx.SessaoAtual().DM(), changed, {}, m, "SRQPRO", "DATA_ALTERACAO", sql));
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
  }
}

// ---- GET /sincroniza/produtosPDV ------------------------------------------------

void GetSincronizaProdutosPDV(Context& ctx) {
  // The point-of-sale feed applies no status or internet switches. It joins aliquotas through
  // idrepl_aliquota and reads stock through FilialEstoque::Um.
  const web::QueryParams& p = ctx.Params();
  const Marca m = LeMarca(p);
  const std::string changed =
      std::string(" select ") + kOperacaoProduto + kColunasBase + catalogo::kSubSelectImagem + ", " +
      catalogo::kColunasFiscais + " from srqpro,tblcodigopro,tbldadospro, tblestoque , aliquotas where " +
      catalogo::CondicoesProduto({true, catalogo::FilialEstoque::Um}) +
      " and aliquotas.idrepl = srqpro.idrepl_aliquota  and " + kProdutoAlterado;
  // kDeletadosFiscais lines up with catalogo::kColunasFiscais, keeping the two halves the same
  // width.
  const std::string deleted = std::string(" select 'DELETE' situacao, ") + kDeletadosBase +
                              "cast(0 as bigint) IMAGEM, " + kDeletadosFiscais + kDeletados;
  FeedProdutos(ctx, Paginado(p, changed + " union all " + deleted), m, false, [](const db::Query& q) {
    return [produto = catalogo::LeitorProduto(q, ColunasFeed())](Value& r) {
      produto.ChavesProduto(r);
      produto.ChavesFiscais(r);
    };
  });
}

// ---- GET /sincroniza/produtos_coletor ---------------------------------------------

// Every code of every branch (collectors narrow them with filter1).
std::string WhereColetor(const web::QueryParams& p) {
  // p.filter.sql is pasted in as text. The feed passes filtros true, while the count binds
  // p.filter itself through ContaComDelecoes.
  return catalogo::CondicoesProduto({false, catalogo::FilialEstoque::Todas}) +
         " AND tblcodigopro.fk_id_pro=srqpro.id_pro " + p.filter.sql + " and " + kProdutoAlterado;
}

void GetSincronizaProdutosColetor(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Sincronia parcial anters do SQL :" + p.data);
  const Marca m = LeMarca(p);
  // Its own column list rather than kColunasBase. It adds pesave_pro right after cod_pro, and
  // id_tblcodigopro, CODIGO_STATUS and unid_pro after internet; the deletion twin below follows
  // that order exactly.
  const std::string changed =
      std::string(" select ") + kOperacaoProduto +
      "TBLDADOSPRO.id_dadospro, tbldadospro.cod_filial fk_filial, tblcodigopro.cod_pro, SRQPRO.pesave_pro, "
      "srqpro.id_pro, srqpro.cod_filial, TBLDADOSPRO.est_filial, srqpro.datalp_pro, srqpro.desc_pro, "
      "cast(tbldadospro.preco as numeric(9,2)) preco, cast(tbldadospro.preco_esp as numeric(9,2)) preco_esp, "
      "cast(tbldadospro.custo as numeric(9,2)) custo, tbldadospro.qtd_promo QTD_PROMOCIONAL, "
      "cast(tblestoque.estoque as numeric(18,3)) as estoque, TBLDADOSPRO.status_ativo, SRQPRO.internet, "
      "tblcodigopro.id_tblcodigopro, tblcodigopro.status CODIGO_STATUS, SRQPRO.unid_pro, " +
      catalogo::kSubSelectImagem + " from srqpro,tblcodigopro,tbldadospro, tblestoque  where " + WhereColetor(p);
  // A collector knows its rows by the code's id: a deletion carries the
  // deleted product's id there too, so the collector can drop its codes.
  const std::string deleted =
      " select 'DELETE' situacao, cast(0 as integer) id_dadospro, cast(0 as integer) fk_filial, '' cod_pro, '' "
      "pesave_pro, changes_tablet.id_tabela id_pro, changes_tablet.filial_tabela cod_filial, cast(0 as integer) "
      "est_filial, cast(null as date) datalp_pro, '' desc_pro, cast(0 as numeric(9,2)) preco, cast(0 as "
      "numeric(9,2)) preco_esp, cast(0 as numeric(9,2)) custo, cast(0 as integer) QTD_PROMOCIONAL, cast(0 as "
      "numeric(18,3)) estoque, cast(0 as smallint) status_ativo, '' internet, changes_tablet.id_tabela "
      "id_tblcodigopro, cast(0 as smallint) CODIGO_STATUS, '' unid_pro, cast(0 as bigint) IMAGEM " +
      std::string(kDeletados);
  const std::string sql = Paginado(p, changed + " union all " + deleted);
  log::Info("Sincronia parcial sql produtos :" + sql);
  log::Info("Sincronia parcial parametros :");
  log::Info("ULTIMA_DT_STR :" + util::DateText(m.d.date));
  log::Info("ULTIMA_HORA_SINC_SRQPRO :" + m.t);
  log::Info("ULTIMO_SRQPRO_SINCRONIA :" + std::to_string(m.n));
  log::Info("ULTIMA_DT_HR_SINC_SRQPRO :" + util::DateText(m.w.date));
  log::Info("****************************");
  // The reader keys products by ID_TBLCODIGOPRO, which on deletion rows holds
  // changes_tablet.id_tabela.
  FeedProdutos(ctx, sql, m, true, [](const db::Query& q) {
    catalogo::ColunasProduto c = ColunasFeed();
    c.idProduto = "ID_TBLCODIGOPRO";
    return [produto = catalogo::LeitorProduto(q, c),
            f = catalogo::Colunas(q, {"PESAVE_PRO", "CODIGO_STATUS", "UNID_PRO"})](Value& r) {
      produto.ChavesProduto(r);
      // PESAVE_PRO is turned into an integer flag by FlagT, on deletion rows from an empty text.
      r.Add("PESAVEL", Value::Int(catalogo::FlagT(f[0])));
      r.Add("CODIGO_STATUS", Inteiro(f[1]));
      r.Add("UNID_PRO", Texto(f[2]));
    };
  });
}

void GetSincronizaProdutosColetorCount(Context& ctx) {
  std::string sql;
  try {
    const web::QueryParams& p = ctx.Params();
    // The watermark is read again with the plain reader (same values, id "0"
    // when absent).
    const Marca m = LeMarca(web::LeParametrosSincroniza(ctx.req.query));
    // Built from p as the feed is, so the filter text and its bindings match.
    const std::string changed =
        "   SELECT COUNT(srqpro.id_pro) total  from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
        WhereColetor(p);
    RespondeContagem(ctx,
                     ContaComDelecoes(ctx.SessaoAtual().DM(), changed, p.filter, m, "SRQPRO", "DATA_ALTERACAO", sql));
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
  }
}

// ---- GET /sincroniza/clientes ---------------------------------------------------

std::string WhereClientes(const Context& ctx) {
  // The same parameter name closes both the changed rows here and the deletion half, so one
  // binding covers both.
  return " srqcli.cod_cli = tblsaldocliente.cod_cli AND  SRQCLI.empresa = tblsaldocliente.filial_cli " +
         clientes::CondicaoLista(ctx) + " and srqcli.datalt_cli>=:ULTIMA_dt_hr_sinc_SRQCLI";
}

void GetSincronizaclientes(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  const Marca m = LeMarca(p);
  const std::string changed =
      std::string(" select CASE WHEN srqcli.cod_cli <= :id_pesquisa THEN 'UPDATE' ELSE 'INSERT' END AS CONDICAO, ") +
      clientes::kColunasCliente + " from  SRQCLI , tblsaldocliente  where " + WhereClientes(ctx);
  // Typed twins of clientes::kColunasCliente in the same order. The deleted customer's code and
  // branch go in COD_CLI and EMPRESA.
  const std::string deleted =
      " select 'DELETE' CONDICAO, changes_tablet.id_tabela COD_CLI, changes_tablet.filial_tabela EMPRESA, '' "
      "NOME_CLI, '' fantas_cli, '' CGC_CLI, '' EMAIL, '' fone_cli, '' fone2_cli, '' CELULAR, '' contat_cli, "
      "cast(0 as smallint) MEI_CLI, '' endere_cli, '' nro_endereco_cli, '' complemento_ender_cli, '' bairro_cli, "
      "'' CIDADE_CLI, '' UF_CLI, '' CEP_CLI, cast(0 as numeric(15,2)) SALDO, cast(0 as numeric(15,2)) "
      "LIMITE_CRED, cast(null as date) data_cli, cast(null as date) DATA_ULT_MOV, '' SITUACAO, cast(0 as "
      "integer) ID_VEND, '' COMENTARIO, '' IBGE, cast(null as date) DATA_NASC, cast(0 as smallint) ATACADISTA, "
      "'' inscri_cli, cast(0 as integer) plano_padrao, '' REFER1_CLI, cast(null as integer) idrepl "
      " from changes_tablet where changes_tablet.tabela = 'SRQCLI' and changes_tablet.data_alteracao >= "
      ":ULTIMA_dt_hr_sinc_SRQCLI ";
  log::Info("Inicia verificação de sincronia parcial cliente ");
  Lista l;
  l.chave = "clientes";
  l.sql = Paginado(p, changed + " union all " + deleted);
  l.filtros = false;
  l.parametros = [&m](db::Query& q) {
    q.Set("id_pesquisa", db::Param::Int(m.n));
    q.Set("ULTIMA_dt_hr_sinc_SRQCLI", db::Param::OfTimestamp(m.w));
  };
  l.linha = PorLinha([](const db::Query& q, Value& c) {
    c.Add("OPERACAO", Texto(q.Field("CONDICAO")));
    clientes::AdicionaCliente(q, c);
  });
  // Logs the number of rows the listing sent.
  l.depois = [](const Value&, std::int64_t n) { log::Info("Log  sincronia parcial cliente" + std::to_string(n)); };
  // Logs the failure message given by the listing.
  l.falha = [](const std::string& msg) { log::Error("Erro sql sincronia cliente parametros" + msg); };
  Listagem(ctx, l);
}

void GetSincronizaclientesCount(Context& ctx) {
  std::string sql;
  try {
    const Marca m = LeMarca(ctx.Params());
    log::Info("Inicia verificação de sincronia parcial cliente count ");
    const std::string changed =
        "   SELECT COUNT(srqcli.cod_cli) total  FROM SRQCLI , tblsaldocliente  WHERE " + WhereClientes(ctx);
    const std::int64_t total =
        ContaComDelecoes(ctx.SessaoAtual().DM(), changed, {}, m, "SRQCLI", "DATA_ALTERACAO", sql, "ULTIMA_dt_hr_sinc_SRQCLI");
    log::Info("Log count sincronia parcial cliente" + std::to_string(total));
    RespondeContagem(ctx, total);
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
  }
}

}  // namespace

web::RouteTable RotasSincronizacao() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  // Builds a GET route that reports SQL errors under the given prefix. The reader chooses how the
  // query string is parsed into the watermark, switches and filter.
  auto feed = [](const char* path, const char* action, web::Handler h, Tx tx, Reader reader, const char* prefixo,
                 const char* resumo) {
    return web::RouteDef{.method = "GET", .path = path, .action = action, .handler = std::move(h), .tx = tx,
                         .errors = Errors::ErroSql, .errorPrefix = prefixo, .reader = reader, .summary = resumo};
  };
  const char* const produto = "MVCBr erro SQL sincronia de produto:";
  return {
      feed("/sincroniza/produtos", "GetSincronizaProdutos", GetSincronizaProdutos, Tx::Snapshot,
           Reader::SincronizaProdutos, produto,
           "Tablet products changed since the watermark (data, id), each marked inserted, updated or deleted."),
      feed("/sincroniza/produtos/count", "GetSincronizaProdutosCount", GetSincronizaProdutosCount, Tx::ReadCommitted,
           Reader::SincronizaProdutos, produto, "The number of tablet products changed since the watermark."),
      feed("/sincroniza/produtosPDV", "GetSincronizaProdutosPDV", GetSincronizaProdutosPDV, Tx::Snapshot,
           Reader::Sincroniza, produto, "Point-of-sale products changed since the watermark (data, id)."),
      feed("/sincroniza/produtos_coletor", "GetSincronizaProdutos_Coletor", GetSincronizaProdutosColetor,
           Tx::Snapshot, Reader::SincronizaColetor, produto,
           "Stock-collector products changed since the watermark (data, id)."),
      feed("/sincroniza/produtos_coletor/count", "GetSincronizaProdutos_ColetorCount",
           GetSincronizaProdutosColetorCount, Tx::ReadCommitted, Reader::SincronizaColetor, produto,
           "The number of stock-collector products changed since the watermark."),
      feed("/sincroniza/clientes", "GetSincronizaclientes", GetSincronizaclientes, Tx::Snapshot, Reader::Sincroniza,
           "MVCBr erro SQL sincronia de cliente:",
           "Tablet customers changed since the watermark (data, id), each marked inserted, updated or deleted."),
      feed("/sincroniza/clientes/count", "GetSincronizaclientesCount", GetSincronizaclientesCount,
           Tx::ReadCommitted, Reader::Sincroniza, "MVCBr erro SQL sincronia de clientes:",
           "The number of tablet customers changed since the watermark."),
  };
}

}  // namespace tessaro::routes
