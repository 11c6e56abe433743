#pragma once
// The web engine: CORS, routing by path and verb, authentication, the
// controller's before-action hook, the action, and compression of the answer.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unordered_map>

#include "settings/settings.h"
#include "web/http.h"
#include "web/params.h"
#include "web/route.h"
#include "db/pool.h"
#include "web/session.h"

namespace tessaro::web {

class HealthProbe;
namespace metrics {
class RouteSeries;
}

// The engine's login URL: POST logs in with a JSON body, DELETE logs out.
inline constexpr const char* kLoginUrl = "/system/users/logged";

struct EngineConfig {
  std::string exeDir;        // folder of the executable (capture file, ...)
  Settings settings;         // the settings record, as loaded at start
  int tokenPort = 0;         // 0: no token listener
  std::chrono::seconds sessionTimeout{10 * 60};
  std::size_t maxBodyBytes = 5242880;
  std::size_t compressionThreshold = 1024;
  std::string serverName = "MVC_TESSARO";
  std::string realm = "Tessaro API";
  // Creates a session object for a new id; by default a Session on the
  // engine's attachment pool for the database of the settings.
  SessionStore::Factory sessionFactory;
  // Live sessions at most (all and per client address); the pool holds at
  // most one attachment per live session.
  SessionLimits sessionLimits{200, 50};
  std::size_t poolIdle = 8;  // attachments kept open while unused
  std::chrono::milliseconds poolAcquireTimeout{5000};
  // How often expired sessions are closed (off the request path); 0: never
  // (tests call Sessions().Sweep()).
  std::chrono::milliseconds sweepInterval{60000};
  // How long GET /health waits for the database to answer.
  std::chrono::milliseconds healthTimeout{1000};
};

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();

  // Adds a route; a second route with the same verb and path replaces the first.
  void AddRoute(RouteDef route);
  void AddRoutes(const RouteTable& routes);
  // Runs one request through the chain and fills the response.
  void Handle(Request& req, Response& res);
  // Whether the body of this request (its head only: method, path, headers)
  // is worth reading: a route that takes a body, and credentials that the
  // route accepts (a valid Basic pair, a logged-in session of this listener,
  // a valid bearer token). Anything else is answered without reading it.
  bool AcceptsBody(const Request& req);

  // Runs when a session has opened its connection (see SessionOpenHook).
  void SetSessionOpenHook(SessionOpenHook hook) { sessionOpenHook_ = std::move(hook); }
  // Checks the caller of a Giro-user route; true when the request may go on
  // (otherwise the hook has answered). Without a hook such routes answer 401.
  void SetGiroCheck(std::function<bool(Context&)> check) { giroCheck_ = std::move(check); }

  const EngineConfig& Config() const { return config_; }
  // Whether a request came in on the token listener.
  bool OnTokenListener(const Request& req) const { return config_.tokenPort != 0 && req.serverPort == config_.tokenPort; }
  // The token listener's port, once it is bound (before it serves).
  void SetTokenPort(int port) { config_.tokenPort = port; }
  SessionStore& Sessions() { return sessions_; }
  db::Pool& Pool() { return *pool_; }
  const RouteDef* FindRoute(const std::string& method, const std::string& path) const;
  // Every route, in the order it was added.
  std::vector<const RouteDef*> Routes() const;
  // The database check of GET /health (web/health.h).
  HealthProbe& Health() { return *health_; }
  // The request metrics of a route row of this engine (web/metrics.h).
  metrics::RouteSeries& Series(const RouteDef& route) const;

 private:
  bool BasicAuthentication(Context& ctx);
  bool Authenticate(Context& ctx, const RouteDef& route);
  void RunRoute(Context& ctx, const RouteDef& route);
  void LoginUrl(Context& ctx);
  void SystemInfo(Context& ctx);
  void Compress(const Request& req, Response& res) const;

  EngineConfig config_;
  std::unique_ptr<db::Pool> pool_;
  SessionStore sessions_;
  std::vector<std::unique_ptr<RouteDef>> routes_;
  std::unordered_map<std::string, const RouteDef*> byKey_;  // verb + " " + path
  // The request metrics of each route row, found once when it is added.
  std::unordered_map<const RouteDef*, metrics::RouteSeries*> series_;
  SessionOpenHook sessionOpenHook_;
  std::function<bool(Context&)> giroCheck_;
  // Last, so that it ends first: a check still running uses the pool.
  std::unique_ptr<HealthProbe> health_;
};

// The engine's own error answer {"classname","statuscode","reasonstring","message"}.
void FrameworkError(Response& res, int status, const std::string& reason, const std::string& message);

// What an action works with: the request, the answer, the engine and the
// caller's session (locked for the whole action once it is taken).
class Context {
 public:
  Context(Engine& engine, Request& req, Response& res);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Request& req;
  Response& res;
  Engine& engine;
  const RouteDef* route = nullptr;

  const EngineConfig& Config() const { return engine.Config(); }
  const tessaro::Settings& Settings() const { return engine.Config().settings; }
  // What the route's reader made of the query string (empty without a reader).
  const QueryParams& Params() const { return params_; }
  QueryParams& MutableParams() { return params_; }
  const std::string& ActionName() const;
  bool OnTokenListener() const;

  // The caller's session, created (with its connection) when there is none.
  Session& SessaoAtual();
  // The caller's live session without creating one, or null.
  Session* ExistingSession();
  // Ends the caller's session (it is closed once this request lets go of it).
  void StopSession();
  const std::string& SessionId() const { return sessionId_; }

  // Marks the action as failed: its uncommitted work is rolled back.
  void Fail();
  bool Failed() const { return failed_; }
  // Forgets the answer and the failure so far (the action runs again).
  void Restart();

 private:
  void Adopt(std::shared_ptr<Session> s);
  std::shared_ptr<Session> CookieSession();
  std::shared_ptr<Session> session_;
  std::unique_lock<std::mutex> sessionLock_;  // released before session_
  std::string sessionId_;
  bool failed_ = false;
  QueryParams params_;
};

}  // namespace tessaro::web
