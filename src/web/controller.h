#pragma once
// What every action shares: the answer envelope, rendering, the error and
// status answers, the session's transaction rule and the before-action hook.
#include <string>

#include "db/firebird.h"
#include "web/engine.h"
#include "web/json/json.h"

namespace tessaro::web {

// Local wall-clock time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (the Z is part of the
// clients' format; the time is local).
std::string TimestampText(util::TimePoint t);

// Opens an answer envelope: sets the content type and adds "StartsAt".
json::Value CreateJson(Context& ctx);
// Adds "EndsAt" and renders the object as the answer.
void EndsJson(Context& ctx, json::Value& obj);
// Renders a JSON value as the answer (the last render of a request wins).
void Render(Context& ctx, const json::Value& v, int status = 200);
void RenderText(Context& ctx, std::string text, int status = 200, std::string contentType = "text/plain");

// The error answer {"ERRO": text}, outside the envelope, status 200. The
// action's uncommitted work is rolled back.
void ErrorAnswer(Context& ctx, const std::string& text);
// Marks the action as failed (rolled back) without rendering.
inline void FailAction(Context& ctx) { ctx.Fail(); }

// Commits the session's transaction and starts a new one when the requested
// isolation changes or when asked to restart; otherwise the current one goes on.
void VerificaTransacao(Context& ctx, db::Isolation tipo, bool inicializa);

// The route's failure answer (RouteDef::errors): the engine's 500 answer, or
// {"ERRO": prefix + message}, or {"ERRO": prefix + statement + " Erro :" +
// message}. The action's uncommitted work is rolled back.
void RouteFailure(Context& ctx, const std::string& statement, const std::string& message);

// The transaction rule of a route, applied before its handler.
void IniciaTransacao(Context& ctx, Tx rule);
// The end of a write unit whose handler succeeded: commits the session's transaction.
void TerminaEscrita(Context& ctx);

// The process-wide rate limit: true when the call came sooner than `interval`
// seconds after the last admitted call of `action` (answered with 429).
bool LimitaRequisicao(Context& ctx, const std::string& action, int interval);

// Records the body of an authenticated POST in fixtures_capturados.jsonl when
// CAPTURA_FIXTURES is "S" (secret values masked).
void CapturaRequisicao(Context& ctx);

// Test aid: forget the admitted calls of the rate limit.
void ResetRateLimitForTests();

}  // namespace tessaro::web
