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

// Minimum seconds between two admitted calls of an action, process-wide.
int IntervaloMinimoAcao(const std::string& action);

// The before-action hook; true when it answered and the action must not run.
bool OnBeforeAction(Context& ctx);

// Test aid: forget the admitted calls of the rate limit.
void ResetRateLimitForTests();

}  // namespace tessaro::web
