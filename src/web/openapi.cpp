/*
 * Builds the OpenAPI 3.1 description from the route table. DescricaoOpenApi walks the routes,
 * gives each a unique operationId and files it under its path and lower-case verb. Operation
 * assembles each entry from Security, Parameters, TransactionText and FailureText. Shared schemas
 * and answers are written once under components by Schemas, Responses and SecuritySchemes, and Ref
 * points to them by name, so each "$ref" text must match a key added there. The engine's login URL
 * and system routes are added by EngineRoutes after the table's routes, and per-route entries from
 * ApiInfo::answers are laid over the generic answers last.
 */
#include "web/openapi.h"

#include <set>

#include "util/ascii.h"
#include "web/engine.h"
#include "web/params.h"

namespace tessaro::web {

namespace {

using json::Value;

Value Str(const std::string& s) { return Value::Str(s); }
// Builds a JSON reference under components: Ref("schemas/Erro") gives {"$ref":
// "#/components/schemas/Erro"}. The argument must name a key that Schemas, Responses or
// SecuritySchemes actually adds, or the reference dangles.
Value Ref(const std::string& what) { return Value::Object().Add("$ref", Str("#/components/" + what)); }
Value Type(const char* t) { return Value::Object().Add("type", Str(t)); }
// Keeps the order of the items; used for "required" lists and for the two-type body schema.
Value Strings(std::initializer_list<const char*> items) {
  Value a = Value::Array();
  for (const char* i : items) a.Push(Str(i));
  return a;
}

Value JsonContent(Value schema) {
  return Value::Object().Add("application/json", Value::Object().Add("schema", std::move(schema)));
}

// The content key is written only when a non-null content is given, so an answer without a body
// schema is just its description.
Value Answer(const std::string& description, Value content = Value()) {
  Value r = Value::Object().Add("description", Str(description));
  if (!content.IsNull()) r.Add("content", std::move(content));
  return r;
}

// ---- components -----------------------------------------------------------

Value Schemas() {
  // The timestamp schema is used by both Envelope and RespostaStatus, so it is kept as a named
  // value and passed by copy rather than moved.
  Value timestamp = Value::Object()
                        .Add("type", Str("string"))
                        .Add("description", Str("Local time written YYYY-MM-DDTHH:MM:SS.mmmZ."));
  // additionalProperties stays true because each route adds its own keys between StartsAt and
  // EndsAt; only those two are listed.
  Value envelope =
      Value::Object()
          .Add("type", Str("object"))
          .Add("description",
               Str("The answer envelope: \"StartsAt\" first, then the route's keys (mostly the database's column "
                   "names, values rendered as the route documents), \"EndsAt\" last. Listings add the array of "
                   "rows and \"Count\". Every character outside ASCII is written as a \\u escape."))
          .Add("properties", Value::Object().Add("StartsAt", timestamp).Add("EndsAt", timestamp))
          .Add("additionalProperties", Value::Bool(true));
  // Only CodStatus and DescricaoStatus are required; the timestamps and any other keys may be
  // present but are not demanded.
  Value status =
      Value::Object()
          .Add("type", Str("object"))
          .Add("description",
               Str("The status answer of a write route, inside the envelope: CodStatus 1 (2 where the document "
                   "already existed) is success; negative codes are failures, with their text in "
                   "DescricaoStatus. Missing body keys are listed together as \" Campo não localizado :KEY\"."))
          .Add("properties", Value::Object()
                                 .Add("StartsAt", timestamp)
                                 .Add("CodStatus", Type("integer"))
                                 .Add("DescricaoStatus", Type("string"))
                                 .Add("EndsAt", timestamp))
          .Add("required", Strings({"CodStatus", "DescricaoStatus"}))
          .Add("additionalProperties", Value::Bool(true));
  // Closed to other keys: the error answer carries ERRO and nothing else, unlike the envelope.
  Value erro = Value::Object()
                   .Add("type", Str("object"))
                   .Add("description", Str("The error answer of a route, outside the envelope, with status 200."))
                   .Add("properties", Value::Object().Add("ERRO", Type("string")))
                   .Add("required", Strings({"ERRO"}))
                   .Add("additionalProperties", Value::Bool(false));
  Value framework = Value::Object()
                        .Add("type", Str("object"))
                        .Add("description", Str("The engine's own error answer."))
                        .Add("properties", Value::Object()
                                               .Add("classname", Type("string"))
                                               .Add("statuscode", Type("integer"))
                                               .Add("reasonstring", Type("string"))
                                               .Add("message", Type("string")))
                        .Add("required", Strings({"classname", "statuscode", "reasonstring", "message"}));
  // "ok" is declared with const false, so a refusal can never validate with ok true.
  Value recusa = Value::Object()
                     .Add("type", Str("object"))
                     .Add("description", Str("A refused token or call."))
                     .Add("properties", Value::Object()
                                            .Add("ok", Value::Object().Add("const", Value::Bool(false)))
                                            .Add("erro", Type("string")))
                     .Add("required", Strings({"ok", "erro"}));
  // These five keys are the targets of every Ref("schemas/...") in this file; renaming one needs
  // the matching Ref changed too.
  return Value::Object()
      .Add("Envelope", std::move(envelope))
      .Add("RespostaStatus", std::move(status))
      .Add("Erro", std::move(erro))
      .Add("ErroFramework", std::move(framework))
      .Add("Recusa", std::move(recusa));
}

// The reusable answers that Operation and EngineRoutes point to with Ref("responses/..."); each
// one reuses a schema from Schemas.
Value Responses() {
  // The 401 answer offers two bodies because the two listeners refuse differently: plain text with
  // a challenge, or a JSON Recusa.
  Value unauthorized = Answer(
      "Credentials refused: on the main listener a Basic challenge (text/plain); on the token listener a "
      "missing, invalid or expired token.",
      Value::Object()
          .Add("text/plain", Value::Object().Add("schema", Type("string")))
          .Add("application/json", Value::Object().Add("schema", Ref("schemas/Recusa"))));
  // The header is attached after Answer builds the object, since Answer only knows description and
  // content.
  unauthorized.Add("headers",
                   Value::Object().Add("WWW-Authenticate",
                                       Value::Object()
                                           .Add("description", Str("Basic realm (main listener)."))
                                           .Add("schema", Type("string"))));
  return Value::Object()
      .Add("NaoAutorizado", std::move(unauthorized))
      .Add("CorpoGrande", Answer("The body is over the limit (5242880 bytes); it is not read.",
                                 JsonContent(Ref("schemas/ErroFramework"))))
      .Add("Limite", Answer("Called again before the route's minimum interval (process-wide).",
                            JsonContent(Ref("schemas/Recusa"))))
      .Add("Ocupado", Answer("No room for another session or database attachment now; try again.",
                             JsonContent(Ref("schemas/Erro"))))
      .Add("FalhaInterna", Answer("A failure of the route, answered with the engine's error answer.",
                                  JsonContent(Ref("schemas/ErroFramework"))));
}

// The four scheme names here are the names Requirement writes in Security; a name added there must
// also be defined here.
Value SecuritySchemes() {
  return Value::Object()
      .Add("basic", Value::Object()
                        .Add("type", Str("http"))
                        .Add("scheme", Str("basic"))
                        .Add("description", Str("Main listener (PORTA): the USUARIO/SENHA pair of the settings; "
                                                "the first accepted request gets the session cookie. On the token "
                                                "listener only the token route takes Basic, with the "
                                                "USUARIO_API/SENHA_API_HTTP pair.")))
      .Add("sessao", Value::Object()
                         .Add("type", Str("apiKey"))
                         .Add("in", Str("cookie"))
                         .Add("name", Str(kSessionCookie))
                         .Add("description", Str("The cookie of a logged-in session, on the listener that "
                                                 "created it; idle sessions end after 10 minutes.")))
      .Add("bearer", Value::Object()
                         .Add("type", Str("http"))
                         .Add("scheme", Str("bearer"))
                         .Add("bearerFormat", Str("JWT"))
                         .Add("description", Str("Token listener (PORTA+1, API_HTTP=S): a token from GET "
                                                 "/api/auth/token, HS512, valid 8 hours.")))
      .Add("giro", Value::Object()
                       .Add("type", Str("http"))
                       .Add("scheme", Str("bearer"))
                       .Add("bearerFormat", Str("JWT"))
                       .Add("description", Str("A Giro user token from POST /api/giro/auth/login (token "
                                               "listener); a token bound to a device also needs the same "
                                               "X-Device-Id header.")));
}

// ---- one operation ----------------------------------------------------------

Value Requirement(const char* scheme) { return Value::Object().Add(scheme, Value::Array()); }

// Each array item is one alternative requirement, and any one of them satisfies the operation. Api
// accepts basic, session or bearer, and TokenIssue leaves out bearer. GiroUser accepts only the
// Giro token. None yields an empty array, which in OpenAPI means the operation asks for no
// credentials.
Value Security(Auth auth) {
  Value s = Value::Array();
  switch (auth) {
    case Auth::Api:
      s.Push(Requirement("basic")).Push(Requirement("sessao")).Push(Requirement("bearer"));
      break;
    case Auth::TokenIssue:
      s.Push(Requirement("basic")).Push(Requirement("sessao"));
      break;
    case Auth::GiroUser:
      s.Push(Requirement("giro"));
      break;
    case Auth::None:
      break;
  }
  return s;
}

// Each text starts with a space so that it can follow "Action X." directly. Tx::None adds nothing.
std::string TransactionText(Tx tx) {
  switch (tx) {
    case Tx::None: return "";
    case Tx::ReadCommitted: return " Runs in a fresh read-committed transaction.";
    case Tx::Snapshot:
      return " Pages of one listing read one snapshot: the first page (skip 0) starts it, later pages "
             "continue it.";
    case Tx::Write: return " Writes in one unit: committed when the route succeeds, rolled back otherwise.";
  }
  return "";
}

// The error prefix of the route is quoted into the text: with errorPrefix "P", Errors::Erro gives
// {"ERRO": "P" + the message}. Framework failures add nothing here, because Operation documents
// them as a 500 answer instead.
std::string FailureText(const RouteDef& r) {
  switch (r.errors) {
    case Errors::Framework: return "";
    case Errors::Erro: return " Failures answer {\"ERRO\": \"" + r.errorPrefix + "\" + the message}.";
    case Errors::ErroSql:
      return " Failures answer {\"ERRO\": \"" + r.errorPrefix + "\" + the statement + \" Erro :\" + the message}.";
  }
  return "";
}

// Every name the route's reader knows becomes an optional query parameter, typed integer or string
// by ReaderName::integer. Giro-token routes also get the optional X-Device-Id header.
Value Parameters(const RouteDef& r) {
  Value params = Value::Array();
  if (r.reader)
    for (const ReaderName& n : NomesDoLeitor(*r.reader))
      params.Push(Value::Object()
                      .Add("name", Str(n.name))
                      .Add("in", Str("query"))
                      .Add("required", Value::Bool(false))
                      .Add("description", Str(n.description))
                      .Add("schema", Type(n.integer ? "integer" : "string")));
  if (r.auth == Auth::GiroUser)
    params.Push(Value::Object()
                    .Add("name", Str("X-Device-Id"))
                    .Add("in", Str("header"))
                    .Add("required", Value::Bool(false))
                    .Add("description", Str("The device a Giro user token is bound to (needed for such tokens)."))
                    .Add("schema", Type("string")));
  return params;
}

// The description is concatenated in a fixed order. For example, action "Lista",
// Tx::ReadCommitted, Errors::Framework and minInterval 30 give "Action Lista. Runs in a fresh
// read-committed transaction. At most one call every 30 s over all callers."
Value Operation(const RouteDef& r, const std::string& operationId, const ApiInfo& info) {
  Value op = Value::Object();
  op.Add("operationId", Str(operationId));
  op.Add("summary", Str(r.summary));
  std::string description = "Action " + r.action + "." + TransactionText(r.tx) + FailureText(r);
  if (r.minInterval > 0)
    description += " At most one call every " + std::to_string(r.minInterval) + " s over all callers.";
  op.Add("description", Str(description));
  op.Add("tags", Value::Array().Push(Str(r.controller)));
  op.Add("security", Security(r.auth));
  // The parameters key is left out entirely when the route has none.
  if (Value p = Parameters(r); p.Size() > 0) op.Add("parameters", std::move(p));
  if (r.body)
    op.Add("requestBody",
           Value::Object()
               .Add("required", Value::Bool(true))
               .Add("description", Str("A JSON document (at most 5242880 bytes); it is read only for a caller "
                                       "whose credentials the route accepts."))
               .Add("content", JsonContent(Value::Object().Add("type", Strings({"object", "array"})))));

  // A route with a body answers a status; other routes answer the envelope. When failures come
  // back as ERRO with status 200, the 200 answer becomes anyOf the normal schema and Erro.
  Value ok = r.body ? Ref("schemas/RespostaStatus") : Ref("schemas/Envelope");
  if (r.errors != Errors::Framework)
    ok = Value::Object().Add("anyOf", Value::Array().Push(std::move(ok)).Push(Ref("schemas/Erro")));
  Value responses = Value::Object();
  responses.Add("200", Answer(r.errors == Errors::Framework
                                  ? std::string("The route's answer.")
                                  : "The route's answer, or its error answer (also with status 200).",
                              JsonContent(std::move(ok))));
  // Each refusal is listed only when it can occur. 401 needs credentials, 413 a body and 429 a
  // minimum interval. 500 applies only to framework-style failures, and 503 applies when a session
  // or a transaction must be found.
  if (r.auth != Auth::None) responses.Add("401", Ref("responses/NaoAutorizado"));
  if (r.body) responses.Add("413", Ref("responses/CorpoGrande"));
  if (r.minInterval > 0) responses.Add("429", Ref("responses/Limite"));
  if (r.errors == Errors::Framework) responses.Add("500", Ref("responses/FalhaInterna"));
  if (r.auth != Auth::None || r.tx != Tx::None) responses.Add("503", Ref("responses/Ocupado"));
  // Overrides are keyed by verb, a space and the path, such as "GET /x". Set replaces an answer of
  // the same status or adds a new one, so these win over everything added above.
  if (auto it = info.answers.find(r.method + " " + r.path); it != info.answers.end())
    for (const auto& [status, answer] : it->second.Members()) responses.Set(status, answer);
  op.Add("responses", std::move(responses));
  return op;
}

// The engine's own routes: the login URL and the system information.
void EngineRoutes(Value& paths) {
  // loginOk is shared by the POST and DELETE operations, and loginRefused serves both 400 and 401,
  // so both are passed as copies.
  Value loginOk = Answer("Logged in (POST) or out (DELETE).",
                         JsonContent(Value::Object()
                                         .Add("type", Str("object"))
                                         .Add("properties", Value::Object().Add("status", Type("string")))));
  Value loginRefused = Answer("No or invalid credentials.",
                              JsonContent(Value::Object()
                                              .Add("type", Str("object"))
                                              .Add("properties", Value::Object()
                                                                     .Add("status", Type("string"))
                                                                     .Add("message", Type("string")))));
  Value login = Value::Object();
  Value credentials = Value::Object()
                          .Add("type", Str("object"))
                          .Add("properties",
                               Value::Object().Add("username", Type("string")).Add("password", Type("string")))
                          .Add("required", Strings({"username", "password"}));
  // An empty security array states that the login itself asks for no credentials.
  login.Add("post", Value::Object()
                        .Add("operationId", Str("EngineLogin"))
                        .Add("summary", Str("Logs in with the listener's user and password in a JSON body; the "
                                            "answer sets the session cookie."))
                        .Add("tags", Value::Array().Push(Str("engine")))
                        .Add("security", Value::Array())
                        .Add("requestBody",
                             Value::Object()
                                 .Add("required", Value::Bool(true))
                                 .Add("content", JsonContent(std::move(credentials))))
                        .Add("responses", Value::Object()
                                              .Add("200", loginOk)
                                              .Add("400", loginRefused)
                                              .Add("401", loginRefused)));
  login.Add("delete", Value::Object()
                          .Add("operationId", Str("EngineLogout"))
                          .Add("summary", Str("Ends the caller's session."))
                          .Add("tags", Value::Array().Push(Str("engine")))
                          .Add("security", Value::Array())
                          .Add("responses", Value::Object().Add("200", loginOk)));
  paths.Add(kLoginUrl, std::move(login));

  // One entry per engine system route; all three share the same answers, security and 403 refusal,
  // and differ only in path, id and summary.
  struct Info {
    const char* path;
    const char* id;
    const char* summary;
  };
  for (const Info& i : {Info{"/system/describeserver.info", "EngineDescribeServer",
                             "The registered routes: controller, action, verb and path (local machine only)."},
                        Info{"/system/describeplatform.info", "EngineDescribePlatform",
                             "The operating system and the server's name (local machine only)."},
                        Info{"/system/serverconfig.info", "EngineServerConfig",
                             "Session time-out, body limit and default content type (local machine only)."}}) {
    Value get = Value::Object()
                    .Add("operationId", Str(i.id))
                    .Add("summary", Str(i.summary))
                    .Add("description", Str("Callers on other machines are answered 403."))
                    .Add("tags", Value::Array().Push(Str("engine")))
                    .Add("security", Security(Auth::Api))
                    .Add("responses", Value::Object()
                                          .Add("200", Answer("The information.", JsonContent(Type("object"))))
                                          .Add("401", Ref("responses/NaoAutorizado"))
                                          .Add("403", Answer("Not called from the local machine.",
                                                             JsonContent(Ref("schemas/ErroFramework")))));
    paths.Add(i.path, Value::Object().Add("get", std::move(get)));
  }
}

}  // namespace

// The operationId is the route's action, or verb plus path when the action is empty. On a clash,
// the id becomes action, "_", verb and a counter from 2 upward until it is unused. For example, a
// second "Lista" route on POST gets "Lista_POST2", and a third clash with the same verb gets
// "Lista_POST3".
Value DescricaoOpenApi(const std::vector<const RouteDef*>& routes, const ApiInfo& info) {
  Value paths = Value::Object();
  std::set<std::string> ids;
  for (const RouteDef* r : routes) {
    std::string id = r->action.empty() ? r->method + r->path : r->action;
    for (int n = 2; !ids.insert(id).second; ++n) id = r->action + "_" + r->method + std::to_string(n);
    // Routes sharing a path share one path item. A new item is added and then taken as the last
    // member, which relies on Add appending at the end. The pointer is used before paths changes
    // again.
    Value* item = paths.Find(r->path);
    if (!item) {
      paths.Add(r->path, Value::Object());
      item = &paths.Members().back().second;
    }
    // OpenAPI path items key operations by lower-case verb; Set replaces an earlier operation of
    // the same verb on the same path.
    item->Set(util::ToLower(r->method), Operation(*r, id, info));
  }
  // The engine's routes go in after the table's, under their own paths.
  EngineRoutes(paths);

  // The document has four top-level keys: the version, the info block, the paths, and the
  // components that the references above point into.
  return Value::Object()
      .Add("openapi", Str("3.1.0"))
      .Add("info", Value::Object()
                       .Add("title", Str(info.title))
                       .Add("version", Str(info.version))
                       .Add("description",
                            Str("The back-office REST server beside the ERP's Firebird database. The main "
                                "listener (PORTA, HTTPS unless UTILIZA_SSL=N) takes Basic credentials; the token "
                                "listener (PORTA+1, plain HTTP, API_HTTP=S) takes bearer tokens. Route failures "
                                "are answered with status 200 as the route documents. Answers over 1024 bytes "
                                "are compressed for clients that accept gzip or deflate.")))
      .Add("paths", std::move(paths))
      .Add("components", Value::Object()
                             .Add("schemas", Schemas())
                             .Add("responses", Responses())
                             .Add("securitySchemes", SecuritySchemes()));
}

}  // namespace tessaro::web
