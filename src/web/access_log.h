#pragma once
// What the engine records of every request once its answer is final: one
// access-log line at info level and the request metrics (web/metrics.h).
//
// The line:
//   Acesso GET /produtos?limit=50&skip=0 listener=principal status=200 ms=12 sessao=1a2b3c4d5e6f
// method, path, listener ("principal" or "token"), HTTP status, milliseconds
// from the arrival at the engine to the answer, and the session's tag ("-"
// without a session; the tag names a session without revealing its id). The
// query keeps only the paging and watermark values (limit, skip, id, data,
// changecode, status, filtro_produto_internet): filters, keys, passwords,
// tokens and every other value are left out. The path is percent-encoded
// outside the URL characters (so a space cannot fake a field) and cut at 200
// characters; headers and bodies are never logged.
#include <chrono>
#include <string>

namespace tessaro::web {

class Context;
class Engine;
struct Request;
struct Response;
struct RouteDef;

// The path and query as the access line writes them.
std::string CaminhoDeAcesso(const Request& req);

// The whole access line (without the logger's time, thread and level).
std::string LinhaDeAcesso(const Request& req, bool tokenListener, int status, std::chrono::milliseconds elapsed,
                          const std::string& sessionId);

// Lives for the whole of Engine::Handle (or of a refusal the listener
// answers itself): its end writes the access line and counts the request, by
// the route's path as the table names it.
class RequestRecord {
 public:
  RequestRecord(const Engine& engine, const Request& req, const Response& res);
  ~RequestRecord();  // never throws
  RequestRecord(const RequestRecord&) = delete;
  RequestRecord& operator=(const RequestRecord&) = delete;

  // The route and the session that the request reached (before the context ends).
  void Note(const Context& ctx);
  // The route of a request refused before the engine ran it (may be null).
  void Note(const RouteDef* route) { route_ = route; }

 private:
  const Engine& engine_;
  const Request& req_;
  const Response& res_;
  std::chrono::steady_clock::time_point start_;
  const RouteDef* route_ = nullptr;
  const char* label_ = nullptr;  // the label of a request without a route row, when not kSemRota
  std::string sessionTag_;       // empty without a session
};

}  // namespace tessaro::web
