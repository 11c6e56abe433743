// Customer credit lookups: the cities blocked for a sales section, the
// financing plans allowed to each customer (with the counts of both tables)
// and the service-queue category of one customer. Read-only.
//
// The list filters reach the statements only through the readers: filter1 is
// the fixed CODIGO comparison with its value bound, filter2 and filter3 are
// conditions of the safe filter language, the order clause is the readers'
// validated list.
#include <cstdint>
#include <string>

#include "routes/common.h"
#include "routes/loja/loja.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "web/controller.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

const char* const kCidadesBloqueadas =
    " BC.ID, BC.FL, BC.FK_ID_SECAO, BC.IBGE, BC.CIDADE from TBL_BLOCKLIST_SEC_CID BC where 1 = 1 ";
const char* const kPlanosClientes = " * from SRQCLI_SRQPLANOF where 1 = 1 ";

const char* const kContaCidades = " select COUNT(*) AS TOTAL  from TBL_BLOCKLIST_SEC_CID ";
const char* const kContaPlanos = " select COUNT(*) AS TOTAL  from SRQCLI_SRQPLANOF ";

// The category with the lowest code among the customer's categories whose
// name carries "#"; the queue code is what follows the first "#".
const char* const kFilaCliente =
    "SELECT FIRST 1\n"
    "       COALESCE(SUBSTRING(CC.NOME FROM POSITION('#',CC.NOME)+1 FOR CHAR_LENGTH(CC.NOME)),'') COD_CATEG\n"
    "FROM SRQCATCLI CC, TBLCLI_DET_CAT DC, SRQCLI C\n"
    "WHERE 1 = 1\n"
    "AND DC.FK_COD_CLI = C.COD_CLI AND DC.FK_CLIENTE_COD_FILIAL = C.EMPRESA\n"
    "AND CC.CODIGO = DC.FK_CATEGORIA AND CC.ID_FILIAL = DC.FK_CATEGORIA_COD_FILIAL\n"
    "AND CC.NOME CONTAINING '#'\n"
    "AND C.COD_CLI = :COD_CLI\n"
    "ORDER BY CC.CODIGO";

// A paged listing of one of the two tables: "Entrada <nome>: " with the
// query string, the statement, and the error answer logged on a failure.
void Lookup(Context& ctx, const std::string& nome, const std::string& saida, const std::string& chave,
            const char* parte, FazLinha linha, bool logaResposta) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Entrada " + nome + ": " + loja::TextoConsulta(ctx.req.query));
  Lista l;
  l.chave = chave;
  l.sql = "   select " + p.paging + parte + p.filter.sql + p.orderClause;
  l.linha = std::move(linha);
  if (logaResposta) l.depois = [&](const Value& answer, std::int64_t) { log::Info(saida + json::Write(answer)); };
  l.falha = [&](const std::string&) { log::Error(saida + ctx.res.body); };
  Listagem(ctx, l);
}

void GetCidadesBloqueadasSecao(Context& ctx) {
  Lookup(ctx, "GetCidadesBloqueadasSecao", "Saida GetCidadesBloqueadasSecao: ", "CidadesBloqueadasSecao",
         kCidadesBloqueadas, PorLinha([](const db::Query& q, Value& row) {
           row.Add("ID", Inteiro(q.Field("ID")));
           row.Add("FL", Inteiro(q.Field("FL")));
           row.Add("FK_ID_SECAO", Inteiro(q.Field("FK_ID_SECAO")));
           row.Add("IBGE", Texto(q.Field("IBGE")));
           row.Add("CIDADE", Texto(q.Field("CIDADE")));
         }),
         false);
}

void GetClientesPlanosFinanciamento(Context& ctx) {
  Lookup(ctx, "GetClientesPlanosFinanciamento", "Saida ClientesPlanosFinanciamento: ",
         "ClientesPlanosFinanciamento", kPlanosClientes, PorLinha([](const db::Query& q, Value& row) {
           for (const char* c : {"ID", "FK_COD_CLI", "FK_COD_CLI_FILIAL", "COD_SRQPLANOF", "EMPRESA_SRQPLANOF"})
             row.Add(c, Inteiro(q.Field(c)));
         }),
         true);
}

void GetCountCidadesBloqueadasSecao(Context& ctx) { Contagem(ctx, kContaCidades); }
void GetCountClientesPlanosFinanciamento(Context& ctx) { Contagem(ctx, kContaPlanos); }

// The customer code: the last "cod_cli" of the query string (exactly that
// name, lower case) whose value is an integer above 0; 0 without one.
std::int64_t CodigoCliente(const web::QueryPairs& query) {
  std::int64_t codigo = 0;
  for (const auto& [nome, valor] : query) {
    if (nome != "cod_cli") continue;
    const auto n = util::ParseInteger(valor);
    if (!n) {
      log::Error("Erro sql cod_cli parametros'" + valor + "' is not a valid integer value");
      continue;
    }
    if (*n > 0) codigo = *n;
  }
  return codigo;
}

void GetFilaCliente(Context& ctx) {
  db::Query q(ctx.SessaoAtual().DM(), kFilaCliente);
  q.Set("COD_CLI", db::Param::Int(CodigoCliente(ctx.req.query)));
  q.Open();
  // No such category reads as the empty text, which is no queue code either.
  const std::string categoria = q.Next() ? q.Field("COD_CATEG").AsString() : "";
  const auto fila = util::ParseInteger(util::TrimView(categoria));
  if (!fila) throw std::runtime_error("'" + categoria + "' is not a valid integer value");
  Value o = web::CreateJson(ctx);
  o.Add("FilaCli", Value::Int(*fila));
  web::EndsJson(ctx, o);
}

}  // namespace

web::RouteTable RotasCredito() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  return {
      {.method = "GET", .path = "/cidades_bloqueadas_secao", .action = "GetCidadesBloqueadasSecao",
       .handler = GetCidadesBloqueadasSecao, .tx = Tx::Snapshot, .errors = Errors::ErroSql,
       .errorPrefix = "MVCBr erro SQL GetCidadesBloqueadasSecao:", .reader = Reader::CodigoWeb,
       .summary = "A page of the cities blocked for a sales section."},
      {.method = "GET", .path = "/cidades_bloqueadas_secao/count", .action = "GetCountCidadesBloqueadasSecao",
       .handler = GetCountCidadesBloqueadasSecao, .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = "API Tessaro erro SQL cidades bloqueadas count :",
       .summary = "The number of blocked-city rows."},
      {.method = "GET", .path = "/clientes_planos_financiamento", .action = "GetClientesPlanosFinanciamento",
       .handler = GetClientesPlanosFinanciamento, .tx = Tx::Snapshot, .errors = Errors::ErroSql,
       .errorPrefix = "MVCBr erro SQL ClientesPlanosFinanciamento:", .reader = Reader::CodigoWeb,
       .summary = "A page of the financing plans allowed to each customer."},
      {.method = "GET", .path = "/clientes_planos_financiamento/count",
       .action = "GetCountClientesPlanosFinanciamento", .handler = GetCountClientesPlanosFinanciamento,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = "API Tessaro erro SQL clientes planos financiamento count :",
       .summary = "The number of customer-plan links."},
      {.method = "GET", .path = "/fila_cliente", .action = "GetFilaCliente", .handler = GetFilaCliente,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = "API Tessaro erro SQL categ fila clientes :",
       .summary = "The service-queue code of one customer (cod_cli), from its category named with \"#\"."},
  };
}

}  // namespace tessaro::routes
