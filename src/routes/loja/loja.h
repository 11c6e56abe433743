#pragma once
// The web shop's catalogue statements, shared by the catalogue routes and the
// change feed.
//
// Each statement is described once (its text for a page clause and the
// conditions to append, its array key and its row renderer). The routes run
// it with the reader's filters and order; the change feed runs the same
// statement for one changed row, with that row's IDREPL bound as a parameter,
// and takes the first element, so a change record carries exactly what the
// route would list for the item.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/firebird.h"
#include "routes/skeleton.h"
#include "web/json/json.h"
#include "web/params.h"
#include "web/route.h"

namespace tessaro::routes::loja {

struct Catalogo {
  std::string chave;  // the array's key
  // The whole statement: `pagina` goes right after SELECT (empty for the
  // statements that have no page clause), `resto` after the fixed conditions
  // (filters, then the order clause).
  std::function<std::string(const std::string& pagina, const std::string& resto)> sql;
  FazLinha linha;
  bool paginado = true;  // takes a page clause
  // The names of the route's log lines ("Entrada " + nome + ": ").
  std::string logEntrada;
  std::string logSaida;  // whole prefix of the error log line
  // The error log line carries the query-string text (else the error answer).
  bool saidaComConsulta = false;
};

// GET /web/produtos, /web/estoques and the change feed's two private lookups.
const Catalogo& ProdutosWeb();
const Catalogo& EstoquesWeb();
const Catalogo& ProdutoEspecial();    // also finds products taken off the web; "STATUS" 0
const Catalogo& EstoqueIndividual();  // the main code's row of a stock row, any branch
// The product tree and the additional data.
const Catalogo& Grupos();
const Catalogo& Subgrupos();
const Catalogo& Fabricantes();
const Catalogo& Categorias();
const Catalogo& Adicionais();
const Catalogo& ImagensExtras();

// The query string as the entry logs show it: one "name=value" per line.
std::string TextoConsulta(const web::QueryPairs& query);

// The first element the statement gives for `coluna` = `chave` (bound), or
// nothing when it finds no row. `sql` receives the statement before it runs
// (for the failure answer). Runs in the connection's current transaction.
std::optional<json::Value> Primeiro(db::Connection& dm, const Catalogo& c, const std::string& coluna,
                                    std::int64_t chave, std::string& sql);

}  // namespace tessaro::routes::loja

namespace tessaro::routes {
// GET /web/alteracoes, /web/sincronia and /web/sincroniateste.
web::RouteTable RotasAlteracoes();
}  // namespace tessaro::routes
