#pragma once
// The API description (GET /openapi.json): an OpenAPI 3.1 document made from
// the route table. Each route gives its verb, path, summary, the credentials
// it asks for, the query parameters of its reader, its body, and its answers:
// the envelope (or the status answer of a route that takes a body), the error
// answer of its failure style, and the refusals the engine may answer
// (401 credentials, 413 body, 429 rate limit, 503 no room).
#include <map>
#include <string>
#include <vector>

#include "web/json/json.h"
#include "web/route.h"

namespace tessaro::web {

struct ApiInfo {
  std::string title = "MVC_TESSARO";
  std::string version;  // the executable's version text
  // Answers of a route that are not the generic ones (a route that answers
  // text, or other statuses), keyed "VERB /path": each member (status ->
  // OpenAPI response object) replaces or adds to the route's answers.
  std::map<std::string, json::Value> answers;
};

// The document of these routes, plus the engine's own login URL.
json::Value DescricaoOpenApi(const std::vector<const RouteDef*>& routes, const ApiInfo& info);

}  // namespace tessaro::web
