/*
 * The request engine: Handle takes each request, sets CORS headers, answers preflights and refuses
 * oversized bodies. Inside a Context it then dispatches to the login URL, the local system routes,
 * or a row of the route table. RunRoute runs a row through authentication, rate limit, capture,
 * parameter reader, transaction and handler, retrying once when the database connection is lost. A
 * Context binds the request to a session, either adopted from its cookie or created on demand. It
 * holds that session's action mutex for its lifetime and rolls back a failed action when it ends.
 * Routes are owned by the engine, indexed by "METHOD path" and given a metrics series each. After
 * the context ends, Handle fills a default content type and may compress the body.
 */
#include "web/engine.h"

#include <optional>
#include <sstream>
#include <zlib.h>

#include "util/ascii.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/segredo.h"
#include "web/access_log.h"
#include "web/controller.h"
#include "web/health.h"
#include "web/json/json.h"
#include "web/metrics.h"
#include "web/token.h"

namespace tessaro::web {

namespace {

constexpr const char* kLoginPath = kLoginUrl;

void SetCors(Response& res) {
  res.SetHeader("Access-Control-Allow-Origin", "*");
  res.SetHeader("Access-Control-Allow-Methods", "POST,GET,OPTIONS,PUT,DELETE,PATCH");
  res.SetHeader("Access-Control-Allow-Headers",
                "Content-Type, Accept, jwtusername, jwtpassword, authentication, authorization, X-Device-Id");
  res.SetHeader("Access-Control-Allow-Credentials", "true");
  res.SetHeader("Access-Control-Expose-Headers", "");
}

// Empty parts are kept: "a:b:" gives "a", "b" and "", and an empty string gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace

// The engine's own error answers (no route, body too large, a failure that
// escaped an action).
void FrameworkError(Response& res, int status, const std::string& reason, const std::string& message) {
  json::Value o = json::Value::Object();
  o.Add("classname", json::Value::Str("EMVCException"));
  o.Add("statuscode", json::Value::Int(status));
  o.Add("reasonstring", json::Value::Str(reason));
  o.Add("message", json::Value::Str(message));
  res.status = status;
  res.contentType = "application/json";
  res.body = json::Write(o);
  res.rendered = true;
}

// No room for another session or attachment: the error answer with 503.
static void Busy(Context& ctx, const std::string& why) {
  ctx.Fail();
  log::Warning("Servidor ocupado: " + why);
  Render(ctx, json::Value::Object().Add("ERRO", json::Value::Str(why)), 503);
}

// ---- credentials ------------------------------------------------------------

namespace {

// The user and password of an "Authorization: Basic ..." header, or nothing
// when it is not one (another scheme, no Base64, not two ":"-separated parts).
std::optional<std::pair<std::string, std::string>> BasicPair(const std::string& authorization) {
  if (!util::StartsWithNoCase(authorization, "Basic ")) return std::nullopt;
  const auto decoded = util::Base64Decode(util::TrimView(std::string_view(authorization).substr(6)));
  if (!decoded) return std::nullopt;
  std::vector<std::string> parts = Split(*decoded, ':');
  // "user:pass" gives two parts and is accepted. A password that itself holds a colon, as in
  // "user:pa:ss", gives three parts and is refused.
  if (parts.size() != 2) return std::nullopt;
  return std::pair{std::move(parts[0]), std::move(parts[1])};
}

// The pair a listener expects: the token listener's own when it is on,
// the legacy pair otherwise. Compared in constant time; a pair missing from
// the settings never lets anybody in.
struct PairCheck {
  bool valid;
  bool passwordMatch;
  const std::string& expectedUser;
};
PairCheck CheckPair(const Settings& s, bool tokenListener, const std::string& user, const std::string& password) {
  // The token listener's pair is used only when apiHttp is on and the request came in on that
  // listener.
  const bool tokenPair = s.apiHttp && tokenListener;
  const std::string& expectedUser = tokenPair ? s.usuarioApi : s.usuario;
  const std::string& expectedPassword = tokenPair ? s.senhaApiHttp : s.senha;
  // Both comparisons always run, so the timing does not tell which one failed. An empty expected
  // value never matches, even against an empty submitted one.
  const bool passwordMatch = util::IguaisEmTempoConstante(password, expectedPassword) && !expectedPassword.empty();
  const bool userMatch = util::IguaisEmTempoConstante(user, expectedUser) && !expectedUser.empty();
  return {passwordMatch && userMatch, passwordMatch, expectedUser};
}

}  // namespace

// The credential hook: is this pair the one expected on the listener the
// request arrived on? Logs a refusal; the caller logs the success once the
// session exists.
static bool ValidateCredentials(Context& ctx, const std::string& user, const std::string& password) {
  const PairCheck c = CheckPair(ctx.Settings(), ctx.OnTokenListener(), user, password);
  if (!c.valid) {
    // The refusal line records the expected and submitted user names and whether the password
    // alone matched, never the password.
    log::Error("Login error — user_login:" + c.expectedUser + " Username:" + user +
               " password_match:" + (c.passwordMatch ? "True" : "False"));
  }
  return c.valid;
}

// ---- context ----------------------------------------------------------------

Context::Context(Engine& e, Request& rq, Response& rs) : req(rq), res(rs), engine(e) {}

Context::~Context() {
  // Only a failed action of a session with a connection is rolled back.
  if (failed_ && session_ && session_->HasConnection()) {
    try {
      auto& dm = session_->DM();
      if (dm.InTransaction()) {
        // The options are read before the rollback, so the replacement transaction has the same
        // isolation and flags and the session keeps an open transaction.
        db::TxOptions opts = dm.CurrentTxOptions();
        dm.Rollback();
        dm.Start(opts);
      }
    } catch (const db::Error& ex) {
      // A lost attachment is replaced so the session's next request gets a working one. Errors are
      // logged and never leave the destructor.
      if (ex.IsConnectionLost()) session_->ReplaceConnection();
      log::Error(std::string("Falha ao desfazer a transação: ") + ex.what());
    } catch (const std::exception& ex) {
      log::Error(std::string("Falha ao desfazer a transação: ") + ex.what());
    }
  }
}

const std::string& Context::ActionName() const {
  // A static empty string keeps the returned reference valid when there is no route.
  static const std::string empty;
  return route ? route->action : empty;
}

bool Context::OnTokenListener() const { return engine.OnTokenListener(req); }

void Context::Adopt(std::shared_ptr<Session> s) {
  session_ = std::move(s);
  sessionId_ = session_->SessaoID;
  // The lock is held for the context's lifetime, so two requests of one session run one after the
  // other. The second waits here.
  sessionLock_ = std::unique_lock<std::mutex>(session_->ActionMutex());
}

// The session of the request's cookie, when it was created on the listener
// the request came in on (a cookie of one listener opens nothing on the other).
std::shared_ptr<Session> Context::CookieSession() {
  auto s = engine.Sessions().Find(req.Cookie(kSessionCookie));
  // A cookie naming a session of another listener port yields nothing, and that session is left
  // running.
  if (s && s->listenerPort != req.serverPort) return nullptr;
  return s;
}

Session* Context::ExistingSession() {
  if (session_) return session_.get();
  auto s = CookieSession();
  if (!s) return nullptr;
  Adopt(std::move(s));
  return session_.get();
}

Session& Context::SessaoAtual() {
  if (ExistingSession()) return *session_;
  // The new session is bound to the port the request arrived on, which CookieSession checks on
  // later requests.
  auto s = engine.Sessions().Create(req.clientAddress);
  s->listenerPort = req.serverPort;
  Adopt(std::move(s));
  // The cookie is HttpOnly and SameSite=Strict, and Secure only when the request came over TLS.
  std::string cookie = std::string(kSessionCookie) + "=" + sessionId_ + "; path=/; HttpOnly; SameSite=Strict";
  if (req.tls) cookie += "; Secure";
  res.AddHeader("Set-Cookie", cookie);
  return *session_;
}

void Context::StopSession() {
  // Stops the adopted session by id. Otherwise it stops the cookie's session of this listener
  // without adopting it, so no lock is taken.
  if (!sessionId_.empty()) engine.Sessions().Stop(sessionId_);
  else if (auto s = CookieSession()) engine.Sessions().Stop(s->SessaoID);
}

void Context::Fail() { failed_ = true; }

// Clears the failure and the rendered answer so a retry starts clean. Headers already set, such as
// Set-Cookie and CORS, stay.
void Context::Restart() {
  failed_ = false;
  res.status = 200;
  res.body.clear();
  res.contentType.clear();
  res.rendered = false;
}

// ---- engine -----------------------------------------------------------------

namespace {
db::PoolOptions PoolFor(const EngineConfig& c) {
  db::PoolOptions o;
  o.params.database = c.settings.databaseName;
  o.params.user = c.settings.dbUser;
  o.params.password = c.settings.dbPassword;
  o.params.charset = c.settings.dbCharset;
  o.params.lockTimeoutSeconds = 5;
  // Every live session may hold one attachment.
  o.maxAttachments = c.sessionLimits.maxSessions > 0 ? c.sessionLimits.maxSessions : 1024;
  o.maxIdle = c.poolIdle;
  o.acquireTimeout = c.poolAcquireTimeout;
  return o;
}
}  // namespace

Engine::Engine(EngineConfig config)
    : config_(std::move(config)),
      pool_(std::make_unique<db::Pool>(PoolFor(config_))),
      sessions_(config_.sessionFactory ? config_.sessionFactory
                                       : SessionStore::Factory([this](const std::string& id) {
                                           // The default factory builds each session on the
                                           // engine's pool with the session open hook.
                                           return std::make_shared<Session>(id, *pool_, sessionOpenHook_);
                                         }),
                config_.sessionTimeout, config_.sessionLimits) {
  // The sweeper starts only for a positive interval.
  if (config_.sweepInterval.count() > 0) sessions_.StartSweeper(config_.sweepInterval);
  health_ = std::make_unique<HealthProbe>([this] { CheckDatabase(*pool_); });
}

Engine::~Engine() = default;

void Engine::AddRoute(RouteDef route) {
  // Keys look like "GET /produtos". FindRoute uses the same form for exact lookups.
  const std::string key = route.method + " " + route.path;
  auto owned = std::make_unique<RouteDef>(std::move(route));
  // On a duplicate key the new row takes the old row's place in routes_, so the listing order is
  // unchanged. The old row's series entry is dropped.
  series_[owned.get()] = &metrics::SeriesFor(owned->method, owned->path);
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    for (auto& r : routes_)
      if (r.get() == it->second) {
        series_.erase(r.get());
        r = std::move(owned);
        it->second = r.get();
        break;
      }
    return;
  }
  byKey_[key] = owned.get();
  routes_.push_back(std::move(owned));
}

void Engine::AddRoutes(const RouteTable& routes) {
  for (const RouteDef& r : routes) AddRoute(r);
}

const RouteDef* Engine::FindRoute(const std::string& method, const std::string& path) const {
  auto it = byKey_.find(method + " " + path);
  return it == byKey_.end() ? nullptr : it->second;
}

metrics::RouteSeries& Engine::Series(const RouteDef& route) const {
  auto it = series_.find(&route);
  // A row not registered through AddRoute still gets its series by method and path.
  return it != series_.end() ? *it->second : metrics::SeriesFor(route.method, route.path);
}

std::vector<const RouteDef*> Engine::Routes() const {
  std::vector<const RouteDef*> all;
  all.reserve(routes_.size());
  for (const auto& r : routes_) all.push_back(r.get());
  return all;
}

// Decides before the body is read, mirroring Authenticate's checks without creating a session or
// logging a refusal.
bool Engine::AcceptsBody(const Request& req) {
  if (req.path == kLoginPath) return req.method == "POST";  // the login's own credentials
  const RouteDef* route = FindRoute(req.method, req.path);
  if (!route || !route->body) return false;
  const bool tokenListener = OnTokenListener(req);
  switch (route->auth) {
    case Auth::None: return true;
    case Auth::GiroUser: return true;  // checked by its hook, which reads no body
    case Auth::Api:
      if (tokenListener)
        return VerifyToken(config_.settings.signingKey, BearerToken(req.Header("Authorization")), util::Now(),
                           nullptr)
            .has_value();
      // On the main listener an Api route takes the same cookie-or-Basic check as TokenIssue.
      [[fallthrough]];
    case Auth::TokenIssue: {
      // Only a logged-in session created on this same listener port counts.
      if (auto s = sessions_.Find(req.Cookie(kSessionCookie)); s && s->listenerPort == req.serverPort && s->user.valid)
        return true;
      const auto pair = BasicPair(req.Header("Authorization"));
      return pair && CheckPair(config_.settings, tokenListener, pair->first, pair->second).valid;
    }
  }
  return false;
}

// The caller as the route's table row asks for it; false when refused (the
// refusal is answered).
bool Engine::Authenticate(Context& ctx, const RouteDef& route) {
  switch (route.auth) {
    case Auth::None: return true;
    case Auth::TokenIssue: return BasicAuthentication(ctx);
    // CheckBearer's result is negated here, so a true from it means the request was refused.
    case Auth::Api: return ctx.OnTokenListener() ? !CheckBearer(ctx) : BasicAuthentication(ctx);
    case Auth::GiroUser:
      if (giroCheck_) return giroCheck_(ctx);
      // Without a registered giro hook, every GiroUser route is refused with 401.
      FrameworkError(ctx.res, 401, "Unauthorized", "Unauthorized");
      return false;
  }
  return false;
}

// The chain after routing: credentials (and so the session), rate limit,
// capture, reader, transaction, handler; a write unit is committed when the
// handler succeeded.
void Engine::RunRoute(Context& ctx, const RouteDef& route) {
  ctx.route = &route;
  // A refusal has already been answered by Authenticate.
  if (!Authenticate(ctx, route)) return;
  if (route.minInterval > 0 && LimitaRequisicao(ctx, route.action, route.minInterval)) return;
  // Bodies are recorded only once the caller has proved itself.
  try {
    // Any capture failure is swallowed so it never changes the answer.
    CapturaRequisicao(ctx);
  } catch (...) {
  }
  try {
    if (route.reader) {
      LeParametros(*route.reader, ctx.req.query, ctx.Settings().LimitPadrao(), ctx.MutableParams(), route.filterUse);
      if (!ctx.Params().ok()) {
        RouteFailure(ctx, "", ctx.Params().error);
        return;
      }
    }
  } catch (const std::exception& e) {
    RouteFailure(ctx, "", e.what());
    return;
  }
  // A lost attachment (the database restarted, the network dropped) is
  // replaced once and the request run again from its start: nothing of it
  // reached the database. A later page of a listing cannot go on in a new
  // snapshot: it answers the failure, and its next first page starts afresh.
  const bool mayRetry = route.tx != Tx::None && !(route.tx == Tx::Snapshot && ctx.Params().skip != 0);
  for (int attempt = 0;; ++attempt) {
    try {
      IniciaTransacao(ctx, route.tx);
      route.handler(ctx);
      // Only a write that did not fail is committed. A failed one is rolled back by the Context
      // destructor.
      if (route.tx == Tx::Write && !ctx.Failed()) TerminaEscrita(ctx);
      return;
    } catch (const SessionLimit&) {
      // Rethrown so Handle answers 503.
      throw;
    } catch (const db::PoolExhausted&) {
      throw;
    } catch (const db::Error& e) {
      if (!e.IsConnectionLost()) {
        RouteFailure(ctx, "", e.what());
        return;
      }
      // The connection is replaced before the retry decision, so even an unretried failure leaves
      // the session a fresh attachment.
      if (Session* s = ctx.ExistingSession()) s->ReplaceConnection();
      if (attempt > 0 || !mayRetry) {
        RouteFailure(ctx, "", e.what());
        return;
      }
      log::Warning("Conexão com o banco perdida; reconectando: " + std::string(e.what()));
      // Restart clears the answer. The next pass runs IniciaTransacao again, which opens a
      // transaction on the new connection.
      ctx.Restart();
    } catch (const std::exception& e) {
      RouteFailure(ctx, "", e.what());
      return;
    }
  }
}

bool Engine::BasicAuthentication(Context& ctx) {
  // A remembered login of this session lets the request through.
  if (Session* s = ctx.ExistingSession(); s && s->user.valid) return true;

  auto refuse = [&]() {
    ctx.res.status = 401;
    ctx.res.SetHeader("WWW-Authenticate", "Basic realm=\"" + config_.realm + "\"");
    ctx.res.contentType = "text/plain";
    ctx.res.body = "401: Not authorized\r\n" + config_.serverName;
    ctx.res.rendered = true;
    // A refusal also stops any session the cookie named on this listener.
    ctx.StopSession();
    return false;
  };

  const auto pair = BasicPair(ctx.req.Header("Authorization"));
  // A missing or malformed header refuses without a log line; wrong credentials are logged by
  // ValidateCredentials.
  if (!pair || !ValidateCredentials(ctx, pair->first, pair->second)) return refuse();

  // Only a caller that proved itself gets a session (and a database connection).
  Session& s = ctx.SessaoAtual();
  s.user.valid = true;
  s.user.name = pair->first;
  s.user.roles = {"role1"};
  s.user.loginTime = util::Now();
  s.user.realm = config_.realm;
  // The log shows the session's tag, not its id.
  log::Info("Login ok Session_ID:" + SessionTag(s.SessaoID));
  return true;
}

void Engine::LoginUrl(Context& ctx) {
  // Failures and logouts carry the login headers; a successful login carries the logout headers.
  auto answer = [&](int status, const char* st, const std::string& message, bool loginHeaders) {
    json::Value o = json::Value::Object();
    o.Add("status", json::Value::Str(st));
    if (!message.empty()) o.Add("message", json::Value::Str(message));
    ctx.res.status = status;
    ctx.res.contentType = "application/json";
    ctx.res.body = json::Write(o);
    ctx.res.rendered = true;
    if (loginHeaders) {
      ctx.res.SetHeader("X-LOGIN-URL", kLoginPath);
      ctx.res.SetHeader("X-LOGIN-METHOD", "POST");
    } else {
      ctx.res.SetHeader("X-LOGOUT-URL", kLoginPath);
      ctx.res.SetHeader("X-LOGOUT-METHOD", "DELETE");
    }
  };
  if (ctx.req.method == "DELETE") {
    ctx.StopSession();
    answer(200, "OK", "", true);
    return;
  }
  if (ctx.req.method != "POST") {
    FrameworkError(ctx.res, 404, "Not Found", "Not Found");
    return;
  }
  // Every POST ends the current session first, so a failed login also logs the caller out.
  ctx.StopSession();
  if (util::Trim(ctx.req.body).empty()) {
    // An empty body answers "error" and an unparsable or non-object body answers "KO", both with
    // 400.
    answer(400, "error", "username and password are mandatory in the body request as json object", true);
    return;
  }
  auto body = json::Parse(ctx.req.body);
  if (!body || !body->IsObject()) {
    answer(400, "KO", "username and password are mandatory in the body request as json object", true);
    return;
  }
  const json::Value* u = body->Find("username");
  const json::Value* p = body->Find("password");
  // Missing or non-string fields get the same 401 as wrong credentials.
  if (!u || !p || !u->IsString() || !p->IsString()) {
    answer(401, "KO", "Invalid credentials", true);
    return;
  }
  if (!ValidateCredentials(ctx, u->AsString(), p->AsString())) {
    answer(401, "KO", "Invalid credentials", true);
    return;
  }
  Session& s = ctx.SessaoAtual();
  s.user.valid = true;
  s.user.name = u->AsString();
  s.user.roles = {"role1"};
  s.user.loginTime = util::Now();
  s.user.realm = "custom";
  log::Info("Login ok Session_ID:" + SessionTag(s.SessaoID));
  answer(200, "OK", "", false);
}

// The informational routes of the system controller, for the local machine only.
void Engine::SystemInfo(Context& ctx) {
  json::Value o = json::Value::Object();
  // Handle sends only GET /system/ paths here, after the local-client and credential checks.
  if (ctx.req.path == "/system/describeserver.info") {
    json::Value routes = json::Value::Array();
    for (const auto& r : routes_)
      routes.Push(json::Value::Object()
                      .Add("controller", json::Value::Str(r->controller))
                      .Add("action", json::Value::Str(r->action))
                      .Add("method", json::Value::Str(r->method))
                      .Add("path", json::Value::Str(r->path)));
    o.Add("routes", std::move(routes));
  } else if (ctx.req.path == "/system/describeplatform.info") {
    o.Add("os", json::Value::Str("Linux"));
    o.Add("server", json::Value::Str(config_.serverName));
  } else if (ctx.req.path == "/system/serverconfig.info") {
    o.Add("session_timeout", json::Value::Int(config_.sessionTimeout.count() / 60));
    o.Add("max_request_size", json::Value::Int(static_cast<long long>(config_.maxBodyBytes)));
    o.Add("default_content_type", json::Value::Str("application/json"));
  } else {
    FrameworkError(ctx.res, 404, "Not Found", "Not Found");
    return;
  }
  ctx.res.status = 200;
  ctx.res.contentType = "application/json";
  ctx.res.body = json::Write(o);
}

void Engine::Compress(const Request& req, Response& res) const {
  // Bodies at or below the threshold are sent as they are.
  if (res.body.size() <= config_.compressionThreshold) return;
  std::string method;
  // The first of gzip or deflate in header order wins. An entry with parameters, such as
  // "gzip;q=1", does not match after trimming.
  for (const auto& token : Split(util::ToLower(req.Header("Accept-Encoding")), ',')) {
    std::string t = util::Trim(token);
    if (t == "gzip" || t == "deflate") {
      method = t;
      break;
    }
  }
  if (method.empty()) return;
  z_stream zs{};
  // gzip framing for "gzip", zlib framing for "deflate" (RFC 9110).
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, method == "gzip" ? 31 : 15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return;
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can end the
  // stream. If it does not, the body is left untouched.
  std::string out(deflateBound(&zs, res.body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(res.body.data());
  zs.avail_in = static_cast<uInt>(res.body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return;
  res.body = std::move(out);
  res.SetHeader("Content-Encoding", method);
}

void Engine::Handle(Request& req, Response& res) {
  // The access line and the request metrics, once the answer is final.
  RequestRecord record(*this, req, res);
  SetCors(res);
  // A preflight gets the CORS headers and an empty 200, with no session or routing.
  if (req.method == "OPTIONS") {
    res.status = 200;
    res.body.clear();
    return;
  }
  if (req.body.size() > config_.maxBodyBytes) {
    FrameworkError(res, 413, "Payload Too Large",
                   "Request size exceeded the max allowed size [" + std::to_string(config_.maxBodyBytes / 1024) +
                       " KiB] (1)");
    return;
  }
  {
    Context ctx(*this, req, res);
    try {
      const std::string authorization = req.Header("Authorization");
      // The scheme is the text before the first space, lowercased: "Bearer abc" gives "bearer",
      // and a header with no space is taken whole.
      const std::string scheme = util::ToLower(authorization.substr(0, authorization.find(' ')));
      // The main listener refuses any scheme other than Basic before routing. The token listener
      // lets every scheme through to the route's own check.
      if (!ctx.OnTokenListener() && !authorization.empty() && scheme != "basic") {
        // The main listener speaks only Basic.
        res.status = 401;
        res.SetHeader("WWW-Authenticate", "Basic realm=\"" + config_.realm + "\"");
        res.contentType = "text/plain";
        res.body = "Unsupported authorization scheme.";
      } else if (req.path == kLoginPath) {
        LoginUrl(ctx);
      } else if (req.path.rfind("/system/", 0) == 0 && req.method == "GET") {
        // System routes answer only local clients, then need a bearer token on the token listener
        // or Basic on the main one.
        if (!req.clientIsLocal)
          FrameworkError(res, 403, "Forbidden", "Forbidden");
        else if (ctx.OnTokenListener() ? !CheckBearer(ctx) : BasicAuthentication(ctx))
          SystemInfo(ctx);
      } else if (const RouteDef* route = FindRoute(req.method, req.path); !route) {
        FrameworkError(res, 404, "Not Found", "Not Found");
      } else {
        RunRoute(ctx, *route);
      }
    } catch (const SessionLimit& e) {
      // Running out of sessions or pooled attachments answers 503 and rolls back.
      Busy(ctx, e.what());
    } catch (const db::PoolExhausted& e) {
      Busy(ctx, e.what());
    } catch (const std::exception& e) {
      // Any other escaped failure rolls back, is logged with the action name and answers 500.
      ctx.Fail();
      log::Error(std::string("Erro não tratado em ") + ctx.ActionName() + ": " + e.what());
      FrameworkError(res, 500, "Internal Server Error", e.what());
    }
    // Noted while the context still lives, so the route and session tag are taken before its
    // destructor rolls back and releases the session lock.
    record.Note(ctx);
  }
  // Answers that set no content type, such as the preflight, default to JSON.
  if (res.contentType.empty()) res.contentType = "application/json";
  Compress(req, res);
}

}  // namespace tessaro::web
