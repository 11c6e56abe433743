/*
 * The helpers every action shares: answers are written into the context's response, a timestamped
 * envelope is opened and closed around an action's output, failures are mapped to the route's
 * error style, the session's transaction is chosen per route rule, and a per-action rate limit
 * runs across the whole process. Render and RenderText set status, content type, body and the
 * rendered flag together. ErrorAnswer and RouteFailure call ctx.Fail before rendering, so the
 * context rolls back the action's uncommitted work. The rate limit keeps a mutex-guarded map from
 * action name to its last admitted time.
 */
#include "web/controller.h"

#include <fstream>
#include <map>
#include <mutex>

#include "util/ascii.h"
#include "util/brformat.h"
#include "util/log.h"
#include "web/token.h"

namespace tessaro::web {

std::string TimestampText(util::TimePoint t) { return util::FormatTimestampIso(t); }

json::Value CreateJson(Context& ctx) {
  ctx.res.contentType = "application/json";
  json::Value o = json::Value::Object();
  o.Add("StartsAt", json::Value::Str(TimestampText(util::Now())));
  return o;
}

void EndsJson(Context& ctx, json::Value& obj) {
  obj.Add("EndsAt", json::Value::Str(TimestampText(util::Now())));
  Render(ctx, obj);
}

void Render(Context& ctx, const json::Value& v, int status) {
  ctx.res.status = status;
  ctx.res.contentType = "application/json";
  ctx.res.body = json::Write(v);
  ctx.res.rendered = true;
}

void RenderText(Context& ctx, std::string text, int status, std::string contentType) {
  ctx.res.status = status;
  ctx.res.contentType = std::move(contentType);
  ctx.res.body = std::move(text);
  ctx.res.rendered = true;
}

void ErrorAnswer(Context& ctx, const std::string& text) {
  ctx.Fail();
  json::Value o = json::Value::Object();
  o.Add("ERRO", json::Value::Str(text));
  Render(ctx, o);
}

void VerificaTransacao(Context& ctx, db::Isolation tipo, bool inicializa) {
  Session& s = ctx.SessaoAtual();
  auto& dm = s.DM();
  // Keeps the running transaction only when the same isolation is asked for, no restart is
  // requested, and one is already open. Any other case commits and starts again.
  if (tipo == s.requestedIsolation && !inicializa && dm.IsOpen() && dm.InTransaction()) return;
  s.requestedIsolation = tipo;
  dm.Open();
  // Commits the open work before starting the new transaction, so a change of isolation keeps what
  // the earlier transaction did.
  dm.Commit();
  db::TxOptions opts;
  opts.isolation = tipo;  // a snapshot request gets a real snapshot
  opts.readOnly = false;
  opts.wait = false;
  dm.Start(opts);
}

// ---- rate limit ---------------------------------------------------------------

void RouteFailure(Context& ctx, const std::string& statement, const std::string& message) {
  const RouteDef* r = ctx.route;
  // Without a route the framework style is always used, so the Erro and ErroSql cases below only
  // run when r is non-null.
  const Errors style = r ? r->errors : Errors::Framework;
  switch (style) {
    case Errors::Erro: ErrorAnswer(ctx, r->errorPrefix + message); return;
    case Errors::ErroSql: ErrorAnswer(ctx, r->errorPrefix + statement + " Erro :" + message); return;
    case Errors::Framework:
      ctx.Fail();
      log::Error(std::string("Erro não tratado em ") + ctx.ActionName() + ": " + message);
      FrameworkError(ctx.res, 500, "Internal Server Error", message);
      return;
  }
}

void IniciaTransacao(Context& ctx, Tx rule) {
  switch (rule) {
    case Tx::None: return;
    case Tx::ReadCommitted:
    case Tx::Write: VerificaTransacao(ctx, db::Isolation::ReadCommitted, true); return;
    // A snapshot restarts only on the first page. With skip=0 a new snapshot begins. With skip=50
    // an already running Snapshot transaction goes on, so later pages read the same view.
    case Tx::Snapshot: VerificaTransacao(ctx, db::Isolation::Snapshot, ctx.Params().skip == 0); return;
  }
}

void TerminaEscrita(Context& ctx) {
  Session* s = ctx.ExistingSession();
  if (s && s->DM().InTransaction()) s->DM().Commit();
}

namespace {
std::mutex g_rateMutex;
std::map<std::string, util::TimePoint> g_lastAdmitted;
}  // namespace

bool LimitaRequisicao(Context& ctx, const std::string& action, int interval) {
  std::lock_guard<std::mutex> lock(g_rateMutex);
  auto now = util::Now();
  auto it = g_lastAdmitted.find(action);
  if (it != g_lastAdmitted.end()) {
    // Whole seconds, truncated, and clamped at zero if the clock steps back. With interval 10 and
    // the last call admitted 3.7 s ago, elapsed is 3 and the answer says to wait 7 seconds.
    long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
    if (elapsed < 0) elapsed = 0;
    if (elapsed < interval) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Limite de 1 requisicao a cada %d segundo(s) excedido. Aguarde %d segundo(s) e tente "
                    "novamente.",
                    interval, static_cast<int>(interval - elapsed));
      json::Value o = json::Value::Object();
      o.Add("ok", json::Value::Bool(false));
      o.Add("erro", json::Value::Str(text));
      Render(ctx, o, 429);
      return true;
    }
  }
  // Only an admitted call moves the time forward, so refused calls do not extend the wait.
  g_lastAdmitted[action] = now;
  return false;
}

void ResetRateLimitForTests() {
  std::lock_guard<std::mutex> lock(g_rateMutex);
  g_lastAdmitted.clear();
}

}  // namespace tessaro::web
