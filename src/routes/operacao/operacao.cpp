// Operation: health, metrics, the API description.
#include "routes/routes.h"

#include "host/entry.h"
#include "web/controller.h"
#include "web/health.h"
#include "web/metrics.h"
#include "web/openapi.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

// Builds a JSON Schema object from the given properties and required names, with
// additionalProperties false so any other key is refused.
Value Objeto(Value properties, std::initializer_list<const char*> required) {
  Value r = Value::Array();
  for (const char* k : required) r.Push(Value::Str(k));
  return Value::Object()
      .Add("type", Value::Str("object"))
      .Add("properties", std::move(properties))
      .Add("required", std::move(r))
      .Add("additionalProperties", Value::Bool(false));
}

// Builds an OpenAPI response object: the description, plus content keyed by the media type with
// its schema.
Value Resposta(const char* description, const char* contentType, Value schema) {
  return Value::Object()
      .Add("description", Value::Str(description))
      .Add("content", Value::Object().Add(contentType, Value::Object().Add("schema", std::move(schema))));
}

// The answers of these routes, for the API description (they are not the
// envelope of the ERP routes).
std::map<std::string, Value> Respostas() {
  // Built once and reused for both the listeners and database properties of the 503 body.
  Value estado = Value::Object().Add("enum", Value::Array().Push(Value::Str("ok")).Push(Value::Str("down")));
  std::map<std::string, Value> r;
  // Keys are the method, a space and the path, as the description generator looks answers up. Each
  // value maps status codes to responses.
  r["GET /health"] =
      Value::Object()
          .Add("200", Resposta("The listeners serve and the database answered within a second.", "application/json",
                               Objeto(Value::Object().Add("status", Value::Object().Add("const", Value::Str("ok"))),
                                      {"status"})))
          .Add("503", Resposta("Degraded: which of the two failed, and nothing else.", "application/json",
                               Objeto(Value::Object()
                                          .Add("status", Value::Object().Add("const", Value::Str("degraded")))
                                          .Add("listeners", estado)
                                          .Add("database", estado),
                                      {"status", "listeners", "database"})));
  r["GET /metrics"] = Value::Object().Add(
      "200", Resposta("The metrics in the Prometheus text format 0.0.4.", "text/plain",
                      Value::Object().Add("type", Value::Str("string"))));
  r["GET /openapi.json"] = Value::Object().Add(
      "200", Resposta("This document (OpenAPI 3.1).", "application/json",
                      Value::Object().Add("type", Value::Str("object"))));
  // Routes of other areas whose answer is neither the envelope nor, for a
  // body, the status answer.
  r["GET /logout"] = Value::Object().Add(
      "200", Resposta("\"Logged out ID:\" and the id of the session that ended.", "text/plain",
                      Value::Object().Add("type", Value::Str("string"))));
  // The answer is either an array of row objects or the shared RespostaStatus component, given by
  // reference.
  r["POST /sql"] = Value::Object().Add(
      "200", Resposta("The rows, each an object keyed by the lower-case column names; or the status answer "
                      "(off, or a refused or failed statement).",
                      "application/json",
                      Value::Object().Add(
                          "anyOf", Value::Array()
                                       .Push(Value::Object()
                                                 .Add("type", Value::Str("array"))
                                                 .Add("items", Value::Object().Add("type", Value::Str("object"))))
                                       .Push(Value::Object().Add("$ref",
                                                                 Value::Str("#/components/schemas/RespostaStatus"))))));
  return r;
}

// no-store keeps monitors from reading a cached state. A healthy check sends only status; a
// degraded one names each part with ok or down under 503.
void GetHealth(Context& ctx) {
  const web::Health h = web::CheckHealth(ctx.engine);
  ctx.res.SetHeader("Cache-Control", "no-store");
  if (h.Ok()) {
    web::Render(ctx, Value::Object().Add("status", Value::Str("ok")));
    return;
  }
  web::Render(ctx,
              Value::Object()
                  .Add("status", Value::Str("degraded"))
                  .Add("listeners", Value::Str(h.listeners ? "ok" : "down"))
                  .Add("database", Value::Str(h.database ? "ok" : "down")),
              503);
}

// The description is rebuilt on each request from the live route table, with the program's version
// and the answers from Respostas.
void GetOpenApi(Context& ctx) {
  web::ApiInfo info;
  info.version = host::VersaoPrograma();
  info.answers = Respostas();
  web::Render(ctx, web::DescricaoOpenApi(ctx.engine.Routes(), info));
}

// The metrics text and its content type both come from the metrics module, sent with status 200
// and no caching.
void GetMetrics(Context& ctx) {
  ctx.res.SetHeader("Cache-Control", "no-store");
  web::RenderText(ctx, web::metrics::Texto(ctx.engine), 200, web::metrics::kContentType);
}

}  // namespace

// Only /health sets Auth::None; the other two leave .auth at the table's default.
web::RouteTable RotasOperacao() {
  using web::Auth;
  return {
      {.method = "GET", .path = "/health", .action = "GetHealth", .handler = GetHealth, .auth = Auth::None,
       .summary = "Health for monitors, without credentials: 200 when the listeners serve and the database "
                  "answers within a second, 503 otherwise."},
      {.method = "GET", .path = "/openapi.json", .action = "GetOpenApi", .handler = GetOpenApi,
       .summary = "This API description (OpenAPI 3.1), made from the route table."},
      {.method = "GET", .path = "/metrics", .action = "GetMetrics", .handler = GetMetrics,
       .summary = "Metrics in the Prometheus text format: requests, latency, sessions, attachments, bodies being "
                  "read, dropped log lines, NF-e sends."},
  };
}

}  // namespace tessaro::routes
