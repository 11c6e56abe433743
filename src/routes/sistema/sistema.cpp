// System routes: version, a background self-test, the database clock, the
// ad-hoc query route, API tokens and logout.
#include <random>

#include "routes/common.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "routes/routes.h"
#include "db/firebird.h"
#include "host/entry.h"
#include "util/background.h"
#include "util/brformat.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/token.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

void GetVersao(Context& ctx) {
  Value o = Value::Object();
  o.Add("Versao", Value::Str(host::VersaoPrograma()));
  web::Render(ctx, o);
}

void GetTeste(Context& ctx) {
  Value o = Value::Object();
  o.Add("Inicio", Value::Str(host::VersaoPrograma()));
  web::Render(ctx, o);
  static std::mutex m;
  static std::mt19937 rng{std::random_device{}()};
  int numero;
  {
    std::lock_guard<std::mutex> lock(m);
    numero = std::uniform_int_distribution<int>(0, 9999)(rng);
  }
  log::Info("Sessaion" + std::to_string(numero));
  util::background::Start([numero] {
    for (int pass = 1; pass <= 10; ++pass) {
      log::Info("Teste " + std::to_string(numero) + " loop:" + std::to_string(pass) + " " +
                util::DataHoraIso(util::Now()));
      if (!util::background::SleepFor(std::chrono::seconds(10))) return;
    }
  });
}

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

void GetHoraBD(Context& ctx) {
  auto& dm = ctx.SessaoAtual().DM();
  try {
    db::Query q(dm, "select current_timestamp data_hora_bd from rdb$database ");
    q.Open();
    log::Info("Consulta data e hora");
    q.Next();
    util::DateTime t = q.Field("DATA_HORA_BD").AsDateTime();
    Value o = Value::Object();
    o.Add("DATA_HORA_BD", Value::Str(util::DateText(t.date) + " " + util::TimeText(t.time)));
    web::Render(ctx, o);
    q.Close();
    dm.Commit();
  } catch (...) {
    dm.Commit();
    throw;
  }
}

// A column of the ad-hoc query as a typed JSON value.
Value TypedValue(const db::Field& f) {
  using T = db::Field::Type;
  if (f.IsNull()) return Value::Null();
  switch (f.GetType()) {
    case T::Integer: return Value::Int(f.AsInteger());
    case T::Decimal: return Value::Number(f.AsDecimalText());
    case T::Double: return Value::Double(f.AsDouble());
    case T::Boolean: return Value::Bool(f.AsBool());
    case T::Date: {
      auto d = f.AsDate();
      return Value::Str(std::to_string(d.year) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day));
    }
    case T::Time: {
      auto t = f.AsTime();
      return Value::Str(TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second));
    }
    case T::Timestamp: {
      auto dt = f.AsDateTime();
      return Value::Str(std::to_string(dt.date.year) + "-" + TwoDigits(dt.date.month) + "-" +
                        TwoDigits(dt.date.day) + "T" + TwoDigits(dt.time.hour) + ":" + TwoDigits(dt.time.minute) +
                        ":" + TwoDigits(dt.time.second));
    }
    default: return Value::Str(f.AsString());
  }
}

// Ad-hoc queries. Off unless END_POINT_SQL is "S"; when on, the statement runs
// in a read-only transaction of its own that is never committed, and only
// selects are run.
void SetSQL(Context& ctx) {
  if (ctx.Settings().endPointSql != "S") {
    StatusAnswer(ctx, -1, "Endpoint não liberado na configuração!", Envelope::EndsOnly);
    return;
  }
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    auto& session = ctx.SessaoAtual();
    auto body = json::Parse(ctx.req.body);
    if (!body || !body->IsObject()) {
      StatusAnswer(ctx, -1, "Erro Json PDV não localizado JSON !", Envelope::EndsOnly);
      return;
    }
    std::string sql;
    if (const Value* v = body->Find("SQL"); v && v->IsString()) sql = v->AsString();
    log::Warning("Consulta livre (/sql) executada pela sessão " + web::SessionTag(session.SessaoID));

    auto& dm = session.DM();
    dm.Commit();
    db::TxOptions readOnly;
    readOnly.readOnly = true;
    dm.Start(readOnly);
    try {
      if (util::Trim(sql).empty()) throw std::runtime_error("SQL vazio");
      db::Query q(dm, sql);
      if (!q.IsSelect()) throw std::runtime_error("somente consultas (SELECT) são permitidas");
      q.Open();
      Value rows = Value::Array();
      while (q.Next()) {
        Value row = Value::Object();
        for (int i = 0; i < q.FieldCount(); ++i) row.Add(util::ToLower(q[i].Name()), TypedValue(q[i]));
        rows.Push(std::move(row));
      }
      q.Close();
      web::Render(ctx, rows);
    } catch (...) {
      dm.Rollback();
      dm.Start();
      throw;
    }
    dm.Rollback();
    dm.Start();
  } catch (const std::exception& e) {
    ctx.Fail();
    StatusAnswer(ctx, -2, std::string("Erro post SQL :") + e.what(), Envelope::None);
  }
}

void GetApiToken(Context& ctx) {
  try {
    Value o = web::CreateJson(ctx);
    o.Add("ok", Value::Bool(true));
    o.Add("token", Value::Str(web::IssueApiToken(ctx.Settings().signingKey, util::Now())));
    web::EndsJson(ctx, o);
  } catch (const std::exception& e) {
    log::Error(std::string("GetApiToken: ") + e.what());
    Value o = Value::Object();
    o.Add("ok", Value::Bool(false));
    o.Add("erro", Value::Str(std::string("GetApiToken: ") + e.what()));
    web::Render(ctx, o);
  }
}

void DoLogout(Context& ctx) {
  std::string id = ctx.SessionId().empty() ? ctx.req.Cookie(web::kSessionCookie) : ctx.SessionId();
  ctx.StopSession();
  web::RenderText(ctx, "Logged out ID:" + id, 200, "text/plain");
}

}  // namespace

web::RouteTable RotasSistema() {
  using web::Auth;
  using web::Errors;
  using web::Tx;
  return {
      {.method = "GET", .path = "/api", .action = "GetVersao", .handler = GetVersao},
      {.method = "GET", .path = "/teste", .action = "GetTeste", .handler = GetTeste},
      {.method = "GET", .path = "/hora", .action = "GetHoraBD", .handler = GetHoraBD, .tx = Tx::ReadCommitted,
       .errors = Errors::Erro, .errorPrefix = " Erro :"},
      // Runs in a read-only transaction of its own (see SetSQL).
      {.method = "POST", .path = "/sql", .action = "SetSQL", .handler = SetSQL, .body = true},
      {.method = "GET", .path = "/api/auth/token", .action = "GetApiToken", .handler = GetApiToken,
       .auth = Auth::TokenIssue},
      {.method = "GET", .path = "/logout", .action = "DoLogout", .handler = DoLogout},
  };
}

}  // namespace tessaro::routes
