#pragma once
// A route is one row of a table: verb, path, action name, handler, and what
// the engine does around the handler (who may call it, the transaction it
// runs in, the rate limit, the query-string reader and how a failure is
// answered). The engine applies all of it in one place, in the order of the
// request chain:
//   CORS -> body limit -> route -> authentication -> session -> rate limit ->
//   capture -> reader -> transaction -> handler -> compression.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/params.h"

namespace tessaro::web {

class Context;
using Handler = std::function<void(Context&)>;

// Who may call a route.
enum class Auth {
  Api,         // Basic on the main listener, a bearer token on the token listener
  TokenIssue,  // Basic on both listeners (the token listener's own pair there)
  GiroUser,    // a Giro user token (checked by the engine's Giro hook)
  None,        // no credentials
};

// The session transaction the handler runs in.
enum class Tx {
  None,           // the handler does not use the session's transaction, or rules it itself
  ReadCommitted,  // the running transaction is committed and a read-committed one started
  Snapshot,       // one snapshot across the pages of a listing: a new one on the first page (skip 0)
  Write,          // read committed, committed when the handler succeeds, rolled back otherwise
};

// How a failure of the route (a refused filter, an exception escaping the
// handler, a failure in a route skeleton) is answered.
enum class Errors {
  Framework,  // the engine's error answer with status 500
  Erro,       // {"ERRO": prefix + message}
  ErroSql,    // {"ERRO": prefix + statement + " Erro :" + message}
};

struct RouteDef {
  std::string method;
  std::string path;
  std::string action;  // the name of the logs and the capture file
  Handler handler;
  Auth auth = Auth::Api;
  Tx tx = Tx::None;
  int minInterval = 0;  // seconds between two admitted calls, process-wide; 0: no limit
  Errors errors = Errors::Framework;
  std::string errorPrefix;
  // The query-string reader run before the handler (its result is
  // Context::Params()); a refused filter or order ends the request with the
  // route's failure answer before anything runs.
  std::optional<Reader> reader;
  FilterUse filterUse = FilterUse::Bind;
  bool body = false;  // takes a JSON body
  std::string controller = "TArticlesController";
  // One line for the API description (GET /openapi.json): what the route does.
  std::string summary;
};

using RouteTable = std::vector<RouteDef>;

}  // namespace tessaro::web
