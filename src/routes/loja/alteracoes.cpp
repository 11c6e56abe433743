// The web shop's change feed. After its full download the shop asks what
// changed in the catalogue and gets, per change, the item's current content
// exactly as the catalogue route lists it:
//   - GET /web/alteracoes: changes since a date and time (`data`), from the
//     ERP's change log (changesinternet) plus product and stock changes found
//     in the product tables themselves; read-only;
//   - GET /web/sincronia: changes after the last change number the shop has
//     processed (`changecode`); first every change of an item the ERP deleted
//     is purged from the log, and after the answer the changes up to that
//     number are deleted (the shop's acknowledgement);
//   - GET /web/sincroniateste: the same without the purge of deleted items.
//
// The item of a change is looked up with its catalogue statement and the
// change's key (the item's IDREPL) bound as a parameter. A change whose key is
// empty, not a number or no longer found is logged and skipped: one bad row
// of the log never holds the feed up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "routes/common.h"
#include "routes/loja/loja.h"
#include "routes/routes.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/session.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

const char* const kErroProduto = "MVCBr erro SQL GETproduto:";
const char* const kDesde = "01/01/2020 00:00:00";

enum class Feed { Alteracoes, Sincronia, SincroniaTeste };

// ---- the watermarks ----------------------------------------------------------

// `data`, parsed; nothing when absent.
std::optional<util::DateTime> LeData(const web::QueryParams& p) {
  const std::string t = util::Trim(p.data);
  if (t.empty()) return std::nullopt;
  const auto v = util::ParseDataHoraBr(t);
  if (!v) throw std::runtime_error("'" + t + "' is not a valid date and time");
  return v;
}

// `changecode` (or `id`): the last change number the shop processed.
std::int64_t LeChangecode(const web::QueryParams& p) {
  const std::string t = util::Trim(p.id);
  if (t.empty()) return 0;
  const auto v = util::ParseInteger(t);
  if (!v) throw std::runtime_error("'" + t + "' is not a valid integer value");
  return *v;
}

// ---- the list of changes ---------------------------------------------------------

// The time of a stock row: its date and its time text, as a TIMESTAMP so that
// the union keeps a timestamp column (grouped by its maximum and ordered as
// time, not as text). A time text that is not a time gives the day's start
// instead of failing the whole feed.
const char* const kHoraEstoque =
    "case when tblestoque.hora_estoque similar to '([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?' "
    "then cast(lpad(cast(extract(day from tblestoque.data_estoque) as varchar(2)), 2, '0') || '.' || "
    "lpad(cast(extract(month from tblestoque.data_estoque) as varchar(2)), 2, '0') || '.' || "
    "cast(extract(year from tblestoque.data_estoque) as varchar(4)) || ' ' || tblestoque.hora_estoque as timestamp) "
    "else cast(tblestoque.data_estoque as timestamp) end";

// Grouped by table, operation, origin and key (the latest time and highest
// change number of each), in time order. Keys are compared as texts.
std::string SqlAlteracoes(const std::string& pagina) {
  return "select " + pagina +
         "  TABLENAME , OP , MAX(DT_HR) DT_HR , ORIGEM , TABLEKEY, max(changecode) changecode  FROM ( "
         // the change log
         "select changesinternet.tablename, changesinternet.op, changesinternet.dt_hr, 0 origem, "
         "cast(changesinternet.tablekey as varchar(40)) tablekey, changesinternet.changecode from changesinternet "
         "where changesinternet.dt_hr >= :ULTIMA_DT_HR_SINC_SRQPRO "
         // products of the web changed without a log row
         "union all select 'SRQPRO', 'U', srqpro.data_alteracao_prod, 1, cast(srqpro.idrepl as varchar(40)), 0 "
         "from srqpro where srqpro.internet = 'T' and srqpro.data_alteracao_prod >= :ULTIMA_DT_HR_SINC_SRQPRO "
         "and not exists ( select 1 from changesinternet logsrqpro where logsrqpro.tablename = 'SRQPRO' "
         "and logsrqpro.dt_hr >= :ULTIMA_DT_HR_SINC_SRQPRO "
         "and cast(logsrqpro.tablekey as varchar(40)) = cast(srqpro.idrepl as varchar(40)) ) "
         // stock rows of products of the web
         "union all select 'TBLESTOQUE', 'U', estoques.dt_hr, 1, cast(estoques.idrepl as varchar(40)), 0 from ( "
         "select " +
         kHoraEstoque +
         " dt_hr, tblestoque.idrepl from tblestoque, tbldadospro, srqpro "
         "where tbldadospro.id_dadospro = tblestoque.fk_id_dadospro "
         "and tbldadospro.cod_filial = tblestoque.fk_cod_filial and srqpro.id_pro = tbldadospro.fk_id_pro "
         "and srqpro.cod_filial = tbldadospro.fk_cod_filial and srqpro.internet = 'T' ) estoques "
         "where estoques.dt_hr >= :ULTIMA_DT_HR_SINC_SRQPRO "
         ") GROUP BY 1,2 , 4 ,5 order BY 3,6";
}

std::string SqlSincronia(const std::string& pagina, bool comData, bool semDelecoes) {
  std::string s = "select " + pagina +
                  "  TABLENAME , OP , MAX(DT_HR) DT_HR , ORIGEM , TABLEKEY, max(changecode) CHANGECODE  FROM ( "
                  "select changesinternet.tablename, changesinternet.op, changesinternet.dt_hr, 0 origem, "
                  "changesinternet.tablekey, changesinternet.changecode from changesinternet "
                  "where changesinternet.CHANGECODE > :ULTIMA_CHANGECODE ";
  if (comData) {
    if (semDelecoes) s += " and changesinternet.op <> 'D' ";
    s += " and changesinternet.dt_hr >= :ULTIMA_DT_HR_SINC ";
  }
  return s + ") GROUP BY 1,2 , 4 ,5 order BY 3,6";
}

struct Mudanca {
  std::string tabela;
  std::string op;
  std::string dtHr;
  std::string chave;
  std::string changecode;  // its text, for the logs
  Value changecodeJson;
};

std::vector<Mudanca> LeMudancas(db::Query& q) {
  std::vector<Mudanca> lista;
  q.Open();
  while (q.Next()) {
    Mudanca m;
    m.tabela = util::Trim(q.Field("TABLENAME").AsString());
    m.op = util::Trim(q.Field("OP").AsString());
    m.dtHr = q.Field("DT_HR").AsString();
    m.chave = util::Trim(q.Field("TABLEKEY").AsString());
    m.changecode = q.Field("CHANGECODE").AsString();
    m.changecodeJson = NumeroBruto(q.Field("CHANGECODE"));
    lista.push_back(std::move(m));
  }
  return lista;
}

// ---- the records ---------------------------------------------------------------------

// Where the item of a change is looked up.
struct Alvo {
  const loja::Catalogo* consulta;
  const char* coluna;  // the item's IDREPL in that statement
  const char* tabela;  // "TABELA" of the record
  std::string operacao;
};

std::optional<Alvo> AlvoDe(const Mudanca& m) {
  const std::string t = util::ToUpper(m.tabela);
  if (t == "SRQPRO") {
    // 'E': the product as it is now, also when it left the web.
    if (m.op == "E") return Alvo{&loja::ProdutoEspecial(), "SRQPRO.IDREPL", "PRODUTO", "U"};
    return Alvo{&loja::ProdutosWeb(), "SRQPRO.IDREPL", "PRODUTO", m.op};
  }
  struct Linha {
    const char* tabela;
    const loja::Catalogo& (*consulta)();
    const char* coluna;
    const char* rotulo;
  };
  static const Linha linhas[] = {
      {"TBLESTOQUE", loja::EstoqueIndividual, "TBLESTOQUE.IDREPL", "ESTOQUE"},
      {"DET_PROD", loja::Adicionais, "DET_PROD.IDREPL", "PRODUTO_ADICIONAIS"},
      {"DET_PROD_IMG_EXTRAS", loja::ImagensExtras, "DET_PROD_IMG_EXTRAS.IDREPL", "IMAGENS_ADICIONAIS"},
      {"TBLGRUPO", loja::Subgrupos, "IDREPL", "SUBGRUPOS"},
      {"TBLSETORES", loja::Categorias, "IDREPL", "CATEGORIAS"},
      {"TBLSECAO", loja::Grupos, "IDREPL", "GRUPOS"},
      {"TBLFABRICANTE", loja::Fabricantes, "IDREPL", "FABRICANTES"},
  };
  for (const Linha& l : linhas)
    if (t == l.tabela) return Alvo{&l.consulta(), l.coluna, l.rotulo, m.op};
  return std::nullopt;
}

// A lookup that failed: its statement and message.
struct FalhaConsulta {
  std::string sql;
  std::string message;
};

// The record of one change, or nothing when it is skipped (logged).
std::optional<Value> Registro(db::Connection& dm, const Mudanca& m, bool comChangecode) {
  auto pula = [&m] { log::Info("Erro registro não adicionado : " + m.changecode + " - " + m.tabela); };
  const std::optional<Alvo> alvo = AlvoDe(m);
  const std::string parametro = std::string("filter3=") + (alvo ? alvo->coluna : "IDREPL") + "=" + m.chave;
  log::Info("Entrada Alt " + m.tabela + ": " + parametro);
  const auto chave = util::ParseInteger(m.chave);
  if (!alvo || !chave) {
    pula();
    return std::nullopt;
  }
  const loja::Catalogo& c = *alvo->consulta;
  log::Info("Entrada " + c.logEntrada + ": " + parametro);
  std::string sql;
  std::optional<Value> conteudo;
  try {
    conteudo = loja::Primeiro(dm, c, alvo->coluna, *chave, sql);
  } catch (const std::exception& e) {
    const bool imagens = &c == &loja::ImagensExtras();
    log::Info(std::string(imagens ? "Erro no processo IMAGENS EXTRAS da sincronia:" : "Erro no processo de produto da sincronia:") +
              e.what());
    log::Error(c.logSaida + parametro);
    throw FalhaConsulta{sql, e.what()};
  }
  if (!conteudo) {
    pula();
    return std::nullopt;
  }
  Value r = Value::Object();
  r.Add("TABELA", Value::Str(alvo->tabela));
  r.Add("OPERACAO", Value::Str(alvo->operacao));
  r.Add("DT_HR", Value::Str(m.dtHr));
  if (comChangecode) r.Add("CHANGECODE", m.changecodeJson);
  r.Add("CONTEUDO", std::move(*conteudo));
  return r;
}

// ---- the purges ------------------------------------------------------------------------

// Every change of an item that has a deletion in the log, the deletion
// included, leaves the log (committed at once).
void PurgaDeletados(Context& ctx, std::string& sql) {
  db::Connection& dm = ctx.SessaoAtual().DM();
  log::Info("Sql de limpeza delete changes ");
  sql = " select changesinternet.changecode, changesinternet.tablename, changesinternet.tablekey from changesinternet,"
        " ( select distinct deletados.tablename, deletados.tablekey from changesinternet deletados "
        "where deletados.op = 'D' ) itens where changesinternet.tablename = itens.tablename "
        "and changesinternet.tablekey = itens.tablekey ";
  struct Linha {
    std::int64_t changecode;
    std::string texto, chave, tabela;
  };
  std::vector<Linha> linhas;
  {
    db::Query q(dm, sql);
    q.Open();
    while (q.Next())
      linhas.push_back({q.Field("CHANGECODE").AsInteger(), q.Field("CHANGECODE").AsString(),
                        q.Field("TABLEKEY").AsString(), q.Field("TABLENAME").AsString()});
  }
  sql = "delete from changesinternet  where changesinternet.changecode = :changecode ";
  db::Query d(dm, sql);
  for (const Linha& l : linhas) {
    d.Set("changecode", db::Param::Int(l.changecode));
    d.Execute();
    log::Info("Sql de limpeza delete changecode: " + l.texto + " tablekey:" + l.chave + " tablename:" + l.tabela);
  }
  web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
}

// The shop's acknowledgement: the changes up to N leave the log (committed).
void Reconhece(Context& ctx, std::int64_t n) {
  if (n <= 0) return;
  log::Info("Sql de limpeza changes :" + std::to_string(n));
  const std::string sql = " delete from changesinternet where changesinternet.changecode <= :ULTIMA_CHANGECODE ";
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    q.Set("ULTIMA_CHANGECODE", db::Param::Int(n));
    q.Execute();
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
  }
}

// ---- the routes ------------------------------------------------------------------------

void Alteracoes(Context& ctx, Feed feed) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Entrada GetAlteracoes_WEB: " + loja::TextoConsulta(ctx.req.query));
  // Both watermarks are checked before anything is read or deleted.
  const std::optional<util::DateTime> data = LeData(p);
  const std::int64_t n = feed == Feed::Alteracoes ? 0 : LeChangecode(p);

  db::Connection& dm = ctx.SessaoAtual().DM();
  std::string sql;
  std::vector<Mudanca> mudancas;
  try {
    if (feed == Feed::Sincronia) PurgaDeletados(ctx, sql);
    log::Info("Sql de sincronia será chamado");
    if (feed == Feed::Alteracoes) {
      sql = SqlAlteracoes(p.paging);
      db::Query q(dm, sql);
      q.Set("ULTIMA_DT_HR_SINC_SRQPRO", db::Param::OfTimestamp(data ? *data : *util::ParseDataHoraBr(kDesde)));
      mudancas = LeMudancas(q);
      log::Info("Quantiade de resgistros:" + std::to_string(mudancas.size()));
    } else {
      sql = SqlSincronia(p.paging, data.has_value(), feed == Feed::Sincronia);
      db::Query q(dm, sql);
      q.Set("ULTIMA_CHANGECODE", db::Param::Int(n));
      if (data) q.Set("ULTIMA_DT_HR_SINC", db::Param::OfTimestamp(*data));
      mudancas = LeMudancas(q);
      log::Info("Sql de sincronia finalizado com sucesso registros:" + std::to_string(mudancas.size()));
    }
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
    return;
  }

  Value registros = Value::Array();
  for (const Mudanca& m : mudancas) {
    try {
      if (auto r = Registro(dm, m, feed != Feed::Alteracoes)) registros.Push(std::move(*r));
    } catch (const FalhaConsulta& f) {
      if (feed == Feed::Alteracoes)
        web::ErrorAnswer(ctx, "MVCBr erro SQL GET alteracoes:" + f.sql + " Erro :" + f.message + " Tablename:" +
                                  m.tabela + " Tablename:" + m.changecode);
      else
        web::ErrorAnswer(ctx, kErroProduto + f.sql + " Erro :" + f.message + "\n\rRegistros:" + m.changecode);
      return;
    }
  }
  const std::size_t count = registros.Size();
  Value o = web::CreateJson(ctx);
  o.Add("registros", std::move(registros));
  o.Add("Count", Value::Int(static_cast<std::int64_t>(count)));
  web::EndsJson(ctx, o);
  log::Info("SAIDA ALTERACOES: " + std::to_string(count));

  if (feed != Feed::Alteracoes) Reconhece(ctx, n);
}

void GetAlteracoes_WEB(Context& ctx) { Alteracoes(ctx, Feed::Alteracoes); }
void GetSincronia_WEB(Context& ctx) { Alteracoes(ctx, Feed::Sincronia); }
void GetSincronia_WEBTeste(Context& ctx) { Alteracoes(ctx, Feed::SincroniaTeste); }

}  // namespace

web::RouteTable RotasAlteracoes() {
  auto rota = [](std::string path, std::string action, web::Handler h, std::string resumo) {
    return web::RouteDef{.method = "GET", .path = std::move(path), .action = std::move(action),
                         .handler = std::move(h), .tx = web::Tx::Snapshot, .errors = web::Errors::ErroSql,
                         .errorPrefix = kErroProduto, .reader = web::Reader::SincroniaWeb,
                         .summary = std::move(resumo)};
  };
  return {
      rota("/web/alteracoes", "GetAlteracoes_WEB", GetAlteracoes_WEB,
           "Web-shop changes since a date and time: the change log plus product and stock changes found in the "
           "product tables."),
      rota("/web/sincronia", "GetSincronia_WEB", GetSincronia_WEB,
           "Web-shop changes after a change number; the numbers the shop has confirmed are deleted from the log."),
      rota("/web/sincroniateste", "GetSincronia_WEBTeste", GetSincronia_WEBTeste,
           "As /web/sincronia, with deletions included and without the clean-up of deleted items."),
  };
}

}  // namespace tessaro::routes
