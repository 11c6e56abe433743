// System routes: version, a background self-test, the database clock, the
// ad-hoc query route, API tokens and logout.
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The background self-test. Its task runs on the process's small pool of
// background workers; when every worker is busy and the queue is full the
// call answers the error answer instead of starting anything.
void GetTeste(Context& ctx) {
  static std::mutex m;
  static std::mt19937 rng{std::random_device{}()};
  int numero;
  {
    std::lock_guard<std::mutex> lock(m);
    numero = std::uniform_int_distribution<int>(0, 9999)(rng);
  }
  const bool started = util::background::Start([numero] {
    for (int pass = 1; pass <= 10; ++pass) {
      log::Info("Teste " + std::to_string(numero) + " loop:" + std::to_string(pass) + " " +
                util::DataHoraIso(util::Now()));
      if (!util::background::SleepFor(std::chrono::seconds(10))) return;
    }
  });
  if (!started) {
    log::Warning("Teste não iniciado: tarefas em segundo plano esgotadas");
    web::ErrorAnswer(ctx, "Erro teste: limite de tarefas em segundo plano atingido, tente novamente mais tarde");
    return;
  }
  log::Info("Sessaion" + std::to_string(numero));
  Value o = Value::Object();
  o.Add("Inicio", Value::Str(host::VersaoPrograma()));
  web::Render(ctx, o);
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

// The tokens of a statement as the database reads them, for the checks of
// the ad-hoc query route: words upper case, quoted names as their text upper
// case, every other sign on its own; string literals (also q'{...}') and
// comments left out.
std::vector<std::string> SqlTokens(std::string_view sql) {
  auto isWordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  std::vector<std::string> out;
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'') {
      // q'<d>text<d>': the text ends at the closing delimiter followed by a quote.
      const char open = sql[i + 2];
      const char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
      std::size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      i = j + 1 < n ? j + 2 : n;
    } else if (c == '\'' || c == '"') {
      // A literal or a quoted name; a doubled quote stays inside.
      std::string text;
      std::size_t j = i + 1;
      for (; j < n; ++j) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            text += c;
            ++j;
            continue;
          }
          break;
        }
        text += sql[j];
      }
      if (c == '"') out.push_back(util::ToUpper(text));
      i = j < n ? j + 1 : n;
    } else if (isWordChar(c)) {
      std::size_t j = i;
      while (j < n && isWordChar(sql[j])) ++j;
      out.push_back(util::ToUpper(std::string(sql.substr(i, j - i))));
      i = j;
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

// A statement that moves a generator: GEN_ID(...) or NEXT VALUE FOR, which
// change the generator even in a read-only transaction.
bool UsesGenerator(std::string_view sql) {
  const std::vector<std::string> t = SqlTokens(sql);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == "GEN_ID") return true;
    if (t[i] == "NEXT" && i + 2 < t.size() && t[i + 1] == "VALUE" && t[i + 2] == "FOR") return true;
  }
  return false;
}

// The statement's rows as a JSON array (lower-case column names, typed values).
Value RunAdHoc(db::Connection& c, const std::string& sql) {
  if (util::Trim(sql).empty()) throw std::runtime_error("SQL vazio");
  if (UsesGenerator(sql)) throw std::runtime_error("geradores (GEN_ID, NEXT VALUE FOR) não são permitidos");
  db::Query q(c, sql);
  if (!q.IsSelect()) throw std::runtime_error("somente consultas (SELECT) são permitidas");
  q.Open();
  Value rows = Value::Array();
  while (q.Next()) {
    Value row = Value::Object();
    for (int i = 0; i < q.FieldCount(); ++i) row.Add(util::ToLower(q[i].Name()), TypedValue(q[i]));
    rows.Push(std::move(row));
  }
  q.Close();
  return rows;
}

// Ad-hoc queries. Off unless END_POINT_SQL is "S"; when on, the statement runs
// in a read-only transaction of its own that is never committed, only selects
// are run, and generators may not be touched. With SQL_USUARIO set the
// statement runs on an attachment of its own as that (read-only) user, so the
// database's grants bound what it can read; otherwise on the session's.
void SetSQL(Context& ctx) {
  const tessaro::Settings& settings = ctx.Settings();
  if (settings.endPointSql != "S") {
    StatusAnswer(ctx, -1, "Endpoint não liberado na configuração!", Envelope::EndsOnly);
    return;
  }
  const bool ownUser = !settings.sqlUsuario.empty();
  try {
    if (!ownUser) web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    auto& session = ctx.SessaoAtual();
    auto body = json::Parse(ctx.req.body);
    if (!body || !body->IsObject()) {
      StatusAnswer(ctx, -1, "Erro Json PDV não localizado JSON !", Envelope::EndsOnly);
      return;
    }
    std::string sql;
    if (const Value* v = body->Find("SQL"); v && v->IsString()) sql = v->AsString();
    log::Warning("Consulta livre (/sql) executada pela sessão " + web::SessionTag(session.SessaoID));

    db::TxOptions readOnly;
    readOnly.readOnly = true;
    if (ownUser) {
      db::ConnectParams p;
      p.database = settings.databaseName;
      p.user = settings.sqlUsuario;
      p.password = settings.sqlSenha;
      p.charset = settings.dbCharset;
      p.statementCacheSize = 0;
      db::Connection own(p);  // rolled back and detached on every path
      own.Start(readOnly);
      Value rows = RunAdHoc(own, sql);
      own.Rollback();
      web::Render(ctx, rows);
      return;
    }
    auto& dm = session.DM();
    dm.Commit();
    dm.Start(readOnly);
    try {
      Value rows = RunAdHoc(dm, sql);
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
      {.method = "GET", .path = "/api", .action = "GetVersao", .handler = GetVersao,
       .summary = "The server's version text."},
      {.method = "GET", .path = "/teste", .action = "GetTeste", .handler = GetTeste,
       .summary = "Starts a background self-test that logs ten passes ten seconds apart; answers the version at once."},
      {.method = "GET", .path = "/hora", .action = "GetHoraBD", .handler = GetHoraBD, .tx = Tx::ReadCommitted,
       .errors = Errors::Erro, .errorPrefix = " Erro :", .summary = "The database server's current date and time."},
      // Runs in a read-only transaction of its own (see SetSQL).
      {.method = "POST", .path = "/sql", .action = "SetSQL", .handler = SetSQL, .body = true,
       .summary = "Runs one SELECT sent in the body, read-only, and answers its rows (off unless END_POINT_SQL=S)."},
      {.method = "GET", .path = "/api/auth/token", .action = "GetApiToken", .handler = GetApiToken,
       .auth = Auth::TokenIssue,
       .summary = "Issues a bearer token for the token listener (HS512, valid 8 hours) against Basic credentials."},
      {.method = "GET", .path = "/logout", .action = "DoLogout", .handler = DoLogout,
       .summary = "Ends the caller's session and gives back its database connection."},
  };
}

}  // namespace tessaro::routes
