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
#include "controllers/catalogo.h"
#include "controllers/common.h"
#include "controllers/articles/clientes.h"
#include "controllers/routes.h"
#include "util/log.h"
#include "web/params.h"

namespace tessaro::controllers {

using json::Value;
using web::Context;

namespace {

// ---- the watermark -----------------------------------------------------------

struct Marca {
  util::DateTime w;       // the client's last synchronisation
  util::DateTime d;       // its date at 00:00:00
  std::string t;          // its time, "hh:nn:ss"
  std::int64_t n = 0;     // the highest id the client holds
};

Marca LeMarca(const web::QueryParams& p) {
  if (!p.dataValue) {
    if (p.data.empty()) throw std::runtime_error("Parâmetro data não informado");
    throw std::runtime_error("'" + web::Trim(p.data) + "' is not a valid date and time");
  }
  Marca m;
  m.w = *p.dataValue;
  m.d.date = m.w.date;
  m.t = util::TimeText(m.w.time);
  const std::string id = web::Trim(p.id);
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

const char* const kOperacaoProduto =
    " CASE WHEN srqpro.id_pro <= :ULTIMO_SRQPRO_SINCRONIA THEN 'UPDATE' ELSE 'INSERT' END situacao, ";

const char* const kDeletados =
    " from changes_tablet where changes_tablet.tabela = 'SRQPRO' and changes_tablet.data_alteracao >= "
    ":ULTIMA_DT_HR_SINC_SRQPRO ";

// Binds the watermark names a statement holds.
void BindMarca(db::Query& q, const Marca& m, bool comId = true) {
  q.Set("ultima_dt_str", db::Param::OfTimestamp(m.d));
  q.Set("ultima_hora_sinc_srqpro", db::Param::Text(m.t));
  q.Set("ULTIMA_DT_HR_SINC_SRQPRO", db::Param::OfTimestamp(m.w));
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
  return "   SELECT  " + p.paging + " * " + " FROM " + "(" + inner + ")";
}

// The switches of the tablets' product feed.
std::string Chaves(const web::QueryParams& p) {
  std::string s;
  if (p.status) s += " and tbldadospro.status_ativo = 1 ";
  if (p.internet) s += " and srqpro.internet = 'T' ";
  return s;
}

const std::string kPrefixoProduto = "MVCBr erro SQL sincronia de produto:";

// Runs a product feed statement and answers "produtos" rendered by `linha`.
void RespondeProdutos(Context& ctx, db::Query& q, const std::function<void(const db::Query&, Value&)>& linha) {
  q.Open();
  Value o = web::CreateJson(ctx);
  Value lista = Value::Array();
  while (q.Next()) {
    Value r = Value::Object();
    r.Add("OPERACAO", Texto(q.Field("SITUACAO")));
    linha(q, r);
    lista.Push(std::move(r));
  }
  const auto n = static_cast<std::int64_t>(lista.Size());
  o.Add("produtos", std::move(lista));
  o.Add("Count", Value::Int(n));
  web::EndsJson(ctx, o);
}

// ---- GET /sincroniza/produtos -------------------------------------------------

std::string WhereTablet(const web::QueryParams& p) {
  return catalogo::CondicoesProduto({true, catalogo::FilialEstoque::ForcaVendas}) + Chaves(p) + " and " +
         kProdutoAlterado;
}

void GetSincronizaProdutos(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincronizaProdutos(ctx.req.query);
    const Marca m = LeMarca(p);
    catalogo::RegraSnapshot(ctx, p.skip);
    const std::string changed =
        std::string(" select ") + kOperacaoProduto + kColunasBase + catalogo::kSubSelectImagem + ", " +
        catalogo::kSubSelectCstIcms +
        ", srqpro.classe_pro, srqpro.perc_flex_acel, srqpro.flex_dt_vigencia, tbldadospro.promoativa_dados, "
        "srqpro.desativa_flex from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
        WhereTablet(p);
    const std::string deleted =
        std::string(" select 'DELETE' situacao, ") + kDeletadosBase +
        "cast(0 as bigint) IMAGEM, '' cst_icms, cast(0 as integer) classe_pro, cast(0 as numeric(15,2)) "
        "perc_flex_acel, cast(null as date) flex_dt_vigencia, '' promoativa_dados, cast(0 as smallint) "
        "desativa_flex " +
        kDeletados;
    sql = Paginado(p, changed + " union all " + deleted);
    db::Query q(ctx.SessaoAtual().DM(), sql);
    BindMarca(q, m);
    RespondeProdutos(ctx, q, [](const db::Query& q, Value& r) {
      catalogo::ColunasProduto c;
      c.filialDados = "FK_FILIAL";
      c.filialProduto = "COD_FILIAL";
      c.statusComoTexto = true;
      catalogo::ChavesProduto(q, r, c);
      r.Add("CST_ICMS", Texto(q.Field("CST_ICMS")));
      r.Add("CLASSE_PRO", Inteiro(q.Field("CLASSE_PRO")));
      catalogo::ChavesFlex(q, r);
    });
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, kPrefixoProduto + sql + " Erro :" + e.what());
  }
}

// The changed rows plus the deletions since the watermark.
std::int64_t ContaComDelecoes(db::Connection& dm, const std::string& sql, const web::SqlFragment& filtro,
                              const Marca& m, const char* tabela, const std::string& paramDelecao,
                              std::string& statement) {
  statement = sql;
  db::Query q(dm, sql);
  filtro.BindTo(q);
  BindMarca(q, m, false);
  q.Open();
  q.Next();
  std::int64_t total = q.Field("TOTAL").AsInteger();
  q.Close();
  statement = std::string(" SELECT count(*) total FROM CHANGES_TABLET  WHERE changes_tablet.tabela = '") + tabela +
              "'   AND changes_tablet.data_alteracao >= :" + paramDelecao;
  db::Query d(dm, statement);
  d.Set(paramDelecao, db::Param::OfTimestamp(m.w));
  d.Open();
  d.Next();
  return total + d.Field("TOTAL").AsInteger();
}

void GetSincronizaProdutosCount(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincronizaProdutos(ctx.req.query);
    const Marca m = LeMarca(p);
    catalogo::RegraContagem(ctx);
    const std::string changed =
        "   SELECT COUNT(srqpro.id_pro) total  from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
        WhereTablet(p);
    RespondeContagem(ctx, ContaComDelecoes(ctx.SessaoAtual().DM(), changed, {}, m, "SRQPRO", "DATA_ALTERACAO", sql));
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, kPrefixoProduto + sql + " Erro :" + e.what());
  }
}

// ---- GET /sincroniza/produtosPDV ------------------------------------------------

void GetSincronizaProdutosPDV(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincroniza(ctx.req.query);
    const Marca m = LeMarca(p);
    catalogo::RegraSnapshot(ctx, p.skip);
    const std::string changed =
        std::string(" select ") + kOperacaoProduto + kColunasBase + catalogo::kSubSelectImagem + ", " +
        catalogo::kColunasFiscais + " from srqpro,tblcodigopro,tbldadospro, tblestoque , aliquotas where " +
        catalogo::CondicoesProduto({true, catalogo::FilialEstoque::Um}) +
        " and aliquotas.idrepl = srqpro.idrepl_aliquota  and " + kProdutoAlterado;
    const std::string deleted = std::string(" select 'DELETE' situacao, ") + kDeletadosBase +
                                "cast(0 as bigint) IMAGEM, " + kDeletadosFiscais + kDeletados;
    sql = Paginado(p, changed + " union all " + deleted);
    db::Query q(ctx.SessaoAtual().DM(), sql);
    BindMarca(q, m);
    RespondeProdutos(ctx, q, [](const db::Query& q, Value& r) {
      catalogo::ColunasProduto c;
      c.filialDados = "FK_FILIAL";
      c.filialProduto = "COD_FILIAL";
      c.statusComoTexto = true;
      catalogo::ChavesProduto(q, r, c);
      catalogo::ChavesFiscais(q, r);
    });
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, kPrefixoProduto + sql + " Erro :" + e.what());
  }
}

// ---- GET /sincroniza/produtos_coletor ---------------------------------------------

// Every code of every branch (collectors narrow them with filter1).
std::string WhereColetor(const web::QueryParams& p) {
  return catalogo::CondicoesProduto({false, catalogo::FilialEstoque::Todas}) +
         " AND tblcodigopro.fk_id_pro=srqpro.id_pro " + p.filter.sql + " and " + kProdutoAlterado;
}

void GetSincronizaProdutosColetor(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincronizaColetor(ctx.req.query);
    p.Check();
    log::Info("Sincronia parcial anters do SQL :" + p.data);
    const Marca m = LeMarca(p);
    catalogo::RegraSnapshot(ctx, p.skip);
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
    sql = Paginado(p, changed + " union all " + deleted);
    log::Info("Sincronia parcial sql produtos :" + sql);
    log::Info("Sincronia parcial parametros :");
    log::Info("ULTIMA_DT_STR :" + util::DateText(m.d.date));
    log::Info("ULTIMA_HORA_SINC_SRQPRO :" + m.t);
    log::Info("ULTIMO_SRQPRO_SINCRONIA :" + std::to_string(m.n));
    log::Info("ULTIMA_DT_HR_SINC_SRQPRO :" + util::DateText(m.w.date));
    log::Info("****************************");
    db::Query q(ctx.SessaoAtual().DM(), sql);
    p.filter.BindTo(q);
    BindMarca(q, m);
    RespondeProdutos(ctx, q, [](const db::Query& q, Value& r) {
      catalogo::ColunasProduto c;
      c.filialDados = "FK_FILIAL";
      c.filialProduto = "COD_FILIAL";
      c.idProduto = "ID_TBLCODIGOPRO";
      c.statusComoTexto = true;
      catalogo::ChavesProduto(q, r, c);
      r.Add("PESAVEL", Value::Int(catalogo::FlagT(q.Field("PESAVE_PRO"))));
      r.Add("CODIGO_STATUS", Inteiro(q.Field("CODIGO_STATUS")));
      r.Add("UNID_PRO", Texto(q.Field("UNID_PRO")));
    });
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, kPrefixoProduto + sql + " Erro :" + e.what());
  }
}

void GetSincronizaProdutosColetorCount(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincronizaColetor(ctx.req.query);
    p.Check();
    // The watermark is read again with the plain reader (same values, id "0"
    // when absent).
    const Marca m = LeMarca(web::LeParametrosSincroniza(ctx.req.query));
    catalogo::RegraContagem(ctx);
    const std::string changed =
        "   SELECT COUNT(srqpro.id_pro) total  from srqpro,tblcodigopro,tbldadospro, tblestoque  where " +
        WhereColetor(p);
    RespondeContagem(ctx,
                     ContaComDelecoes(ctx.SessaoAtual().DM(), changed, p.filter, m, "SRQPRO", "DATA_ALTERACAO", sql));
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, kPrefixoProduto + sql + " Erro :" + e.what());
  }
}

// ---- GET /sincroniza/clientes ---------------------------------------------------

std::string WhereClientes(const Context& ctx) {
  return " srqcli.cod_cli = tblsaldocliente.cod_cli AND  SRQCLI.empresa = tblsaldocliente.filial_cli " +
         clientes::CondicaoLista(ctx) + " and srqcli.datalt_cli>=:ULTIMA_dt_hr_sinc_SRQCLI";
}

void GetSincronizaclientes(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincroniza(ctx.req.query);
    const Marca m = LeMarca(p);
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, p.skip == 0);
    const std::string changed =
        std::string(" select CASE WHEN srqcli.cod_cli <= :id_pesquisa THEN 'UPDATE' ELSE 'INSERT' END AS CONDICAO, ") +
        clientes::kColunasCliente + " from  SRQCLI , tblsaldocliente  where " + WhereClientes(ctx);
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
    sql = Paginado(p, changed + " union all " + deleted);
    log::Info("Inicia verificação de sincronia parcial cliente ");
    db::Query q(ctx.SessaoAtual().DM(), sql);
    q.Set("id_pesquisa", db::Param::Int(m.n));
    q.Set("ULTIMA_dt_hr_sinc_SRQCLI", db::Param::OfTimestamp(m.w));
    q.Open();
    Value o = web::CreateJson(ctx);
    Value lista = Value::Array();
    while (q.Next()) {
      Value c = Value::Object();
      c.Add("OPERACAO", Texto(q.Field("CONDICAO")));
      clientes::AdicionaCliente(q, c);
      lista.Push(std::move(c));
    }
    const auto n = static_cast<std::int64_t>(lista.Size());
    log::Info("Log  sincronia parcial cliente" + std::to_string(n));
    o.Add("clientes", std::move(lista));
    o.Add("Count", Value::Int(n));
    web::EndsJson(ctx, o);
  } catch (const std::exception& e) {
    log::Error(std::string("Erro sql sincronia cliente parametros") + e.what());
    web::ErrorAnswer(ctx, "MVCBr erro SQL sincronia de cliente:" + sql + " Erro :" + e.what());
  }
}

void GetSincronizaclientesCount(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosSincroniza(ctx.req.query);
    const Marca m = LeMarca(p);
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    log::Info("Inicia verificação de sincronia parcial cliente count ");
    auto& dm = ctx.SessaoAtual().DM();
    sql = "   SELECT COUNT(srqcli.cod_cli) total  FROM SRQCLI , tblsaldocliente  WHERE " + WhereClientes(ctx);
    db::Query q(dm, sql);
    q.Set("ULTIMA_dt_hr_sinc_SRQCLI", db::Param::OfTimestamp(m.w));
    q.Open();
    q.Next();
    std::int64_t total = q.Field("TOTAL").AsInteger();
    q.Close();
    sql =
        " SELECT count(*) total FROM CHANGES_TABLET  WHERE changes_tablet.tabela = 'SRQCLI'   AND "
        "changes_tablet.data_alteracao >= :DATA_ALTERACAO";
    db::Query d(dm, sql);
    d.Set("DATA_ALTERACAO", db::Param::OfTimestamp(m.w));
    d.Open();
    d.Next();
    total += d.Field("TOTAL").AsInteger();
    log::Info("Log count sincronia parcial cliente" + std::to_string(total));
    RespondeContagem(ctx, total);
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, "MVCBr erro SQL sincronia de clientes:" + sql + " Erro :" + e.what());
  }
}

}  // namespace

void RegisterSincronizacaoRoutes(web::Engine& e) {
  const std::string c = "TArticlesController";
  e.AddRoute("GET", "/sincroniza/produtos", c, "GetSincronizaProdutos", GetSincronizaProdutos);
  e.AddRoute("GET", "/sincroniza/produtos/count", c, "GetSincronizaProdutosCount", GetSincronizaProdutosCount);
  e.AddRoute("GET", "/sincroniza/produtosPDV", c, "GetSincronizaProdutosPDV", GetSincronizaProdutosPDV);
  e.AddRoute("GET", "/sincroniza/produtos_coletor", c, "GetSincronizaProdutos_Coletor", GetSincronizaProdutosColetor);
  e.AddRoute("GET", "/sincroniza/produtos_coletor/count", c, "GetSincronizaProdutos_ColetorCount",
             GetSincronizaProdutosColetorCount);
  e.AddRoute("GET", "/sincroniza/clientes", c, "GetSincronizaclientes", GetSincronizaclientes);
  e.AddRoute("GET", "/sincroniza/clientes/count", c, "GetSincronizaclientesCount", GetSincronizaclientesCount);
}

}  // namespace tessaro::controllers
