// The Giro stock-turnover API: what its routes share (the user-token check,
// the query-string reading, the sort-key map, the generic row rendering, the
// failure answer) and its small routes: the user login, the overview of the
// turnover curves, the branches and the suppliers.
//
// The turnover tables (CONS_GIRO_ATUAL: one row per product and branch, branch
// 0 holding the consolidated figures of the whole chain) are filled by the
// ERP; these routes only read them.
#include "routes/giro/giro.h"

#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "db/pool.h"
#include "routes/routes.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/brformat.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/segredo.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/engine.h"
#include "web/token.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace giro {

// ---- the frame ------------------------------------------------------------------

namespace {

constexpr const char* kTokenAusente = "Token de acesso ausente. Header: Authentication: bearer <token>";
constexpr const char* kTokenInvalido = "Token invalido ou expirado: ";

// A refusal of the token check: 401 {"ok": false, "erro": text}.
bool Recusa(Context& ctx, const std::string& texto) {
  Value o = Value::Object();
  o.Add("ok", Value::Bool(false));
  o.Add("erro", Value::Str(texto));
  web::Render(ctx, o, 401);
  return false;
}

}  // namespace

bool VerificaTokenGiro(Context& ctx) {
  const std::string token = web::BearerToken(ctx.req.Header("Authorization"));
  if (token.empty()) return Recusa(ctx, kTokenAusente);
  std::string motivo;
  const auto claims = web::VerifyToken(ctx.Settings().signingKey, token, util::Now(), &motivo);
  if (!claims) return Recusa(ctx, kTokenInvalido + motivo);
  // Only the token of a Giro user login opens the Giro data: an API token
  // (or any other token signed with the same key) does not.
  const Value* escopo = claims->Find("escopo");
  if (!escopo || !escopo->IsString() || escopo->Text() != "usuario")
    return Recusa(ctx, std::string(kTokenInvalido) + "Not a user token");
  // On the token listener the server's own bearer check applies too (the
  // token bound to a device is honoured only with that device's header).
  if (ctx.OnTokenListener() && web::CheckBearer(ctx)) return false;
  return true;
}

void RegistraGiro(web::Engine& engine) { engine.SetGiroCheck(VerificaTokenGiro); }

void Protegido(Context& ctx, const std::string& acao, const std::function<void()>& corpo) {
  try {
    corpo();
  } catch (const std::exception& e) {
    const std::string texto = acao + ": " + e.what();
    log::Error(texto);
    web::ErrorAnswer(ctx, texto);
  }
}

std::string Consulta::Texto(const std::string& nome) const {
  for (const auto& [n, v] : ctx_.req.query)
    if (util::EqualsNoCase(n, nome)) return util::Trim(v);
  return "";
}

std::int64_t Consulta::Inteiro(const std::string& nome, std::int64_t padrao) const {
  // Integer parameters are 32-bit: a text beyond that range counts as "not a
  // number" and takes the default, like any other text that is no integer.
  const auto v = util::ParseInteger(Texto(nome), std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
  return v ? *v : padrao;
}

std::int64_t LimitePagina(std::int64_t pedido, std::int64_t padrao) {
  if (pedido < 1) return padrao;
  return pedido > kLimiteMaximo ? kLimiteMaximo : pedido;
}

const char* const kSentencaOverview =
    "SELECT CURVA_GIRO, COUNT(*) AS QTDE FROM CONS_GIRO_ATUAL WHERE FILIAL = :fil GROUP BY CURVA_GIRO";

// ---- renderings ------------------------------------------------------------------

std::string ColunaOrdenacao(const std::string& chave, const std::string& padrao) {
  static const std::array<std::pair<const char*, const char*>, 25> kMapa = {{
      {"cod_pro", "COD_PRO"},
      {"produto", "PRODUTO"},
      {"secao", "SECAO"},
      {"grupo", "GRUPO"},
      {"curva", "CURVA"},
      {"giro_30d", "GIRO_30D"},
      {"giro_12m", "GIRO_12M"},
      {"venda_7d", "VENDA_7D"},
      {"venda_30d", "VENDA_30D"},
      {"venda_60d", "VENDA_60D"},
      {"venda_90d", "VENDA_90D"},
      {"venda_12m", "VENDA_12M"},
      {"estoque", "ESTOQUE"},
      {"custo", "CUSTO"},
      {"valor_estoque", "VALOR_ESTOQUE"},
      {"cobertura_dias", "COBERTURA_DIAS"},
      {"delta_minimo", "DELTA_MIN"},
      {"perda_30d", "PERDA_30D"},
      {"perda_12m", "PERDA_12M"},
      {"valor_perda_30d", "VALOR_PERDA_30D"},
      {"valor_perda_12m", "VALOR_PERDA_12M"},
      {"perc_perda", "PERC_PERDA"},
      {"perda_un", "PERDA_UN"},
      {"valor_perda", "VALOR_PERDA"},
      {"ocorrencias", "OCORRENCIAS"},
  }};
  for (const auto& [k, coluna] : kMapa)
    if (chave == k) return coluna;
  return padrao;
}

json::Value Numero(const db::Field& f) {
  if (f.IsNull()) return Value::Int(0);
  switch (f.GetType()) {
    case db::Field::Type::Integer:
    case db::Field::Type::Boolean: return Value::Int(f.AsInteger());
    case db::Field::Type::Decimal: return Value::Number(f.AsDecimalText());
    case db::Field::Type::Double: return Value::Double(f.AsDouble());
    default: return Value::Double(util::TextoParaNumero(f.AsString()));
  }
}

json::Value TextoAparado(const db::Field& f) { return Value::Str(util::Trim(f.AsString())); }

void LinhaParaJson(const db::Query& q, json::Value& obj) {
  for (int i = 0; i < q.FieldCount(); ++i) {
    const db::Field& f = q[i];
    const std::string chave = util::ToLower(f.Name());
    if (f.IsNull()) {
      obj.Add(chave, Value::Null());
      continue;
    }
    switch (f.GetType()) {
      case db::Field::Type::Integer: obj.Add(chave, Value::Int(f.AsInteger())); break;
      case db::Field::Type::Boolean: obj.Add(chave, Value::Bool(f.AsBool())); break;
      case db::Field::Type::Decimal:
      case db::Field::Type::Double: obj.Add(chave, Numero(f)); break;
      case db::Field::Type::Date: obj.Add(chave, Value::Str(util::DateText(f.AsDate()))); break;
      case db::Field::Type::Timestamp: obj.Add(chave, Value::Str(util::DateTimeText(f.AsDateTime()))); break;
      case db::Field::Type::Time: obj.Add(chave, Value::Str(util::TimeText(f.AsTime()))); break;
      case db::Field::Type::Blob: obj.Add(chave, Value::Str(util::Base64Encode(f.AsBytes()))); break;
      default: obj.Add(chave, TextoAparado(f)); break;
    }
  }
}

// ---- the routes ------------------------------------------------------------------

namespace {

// A body value as text: a string as it is, a number as its token, true or
// false, "" for null or a missing key.
std::string TextoDoCorpo(const Value& corpo, const char* chave) {
  const Value* v = corpo.Find(chave);
  return v ? v->AsString() : std::string();
}

// The user token of a login: HS512, iat now, nbf 5 minutes before, exp 8 hours
// after, the user number as subject and the user's name and type.
std::string TokenUsuario(const Context& ctx, const std::string& codigo, const std::string& nome,
                         const std::string& tipo, const std::string& dispositivo) {
  const auto agora = std::chrono::duration_cast<std::chrono::seconds>(util::Now().time_since_epoch()).count();
  Value claims = Value::Object();
  claims.Add("iat", Value::Int(agora));
  claims.Add("nbf", Value::Int(agora - 5 * 60));
  claims.Add("exp", Value::Int(agora + 8 * 3600));
  claims.Add("sub", Value::Str(codigo));
  claims.Add("escopo", Value::Str("usuario"));
  claims.Add("nome", Value::Str(nome));
  claims.Add("tipo", Value::Str(tipo));
  if (!dispositivo.empty()) claims.Add("device_id", Value::Str(dispositivo));
  return web::SignToken(ctx.Settings().signingKey, claims);
}

// An active ERP user (STATUS_ATIVO 0 or null), by number.
struct Usuario {
  bool achado = false;
  std::int64_t numero = 0, empresa = 0;
  std::string nome, tipo, senha;
};

Usuario BuscaUsuario(db::Connection& c, std::int64_t cod) {
  db::TxOptions t;
  t.isolation = db::Isolation::Snapshot;
  t.readOnly = true;
  c.Start(t);
  Usuario u;
  {
    db::Query q(c,
                "SELECT S.NUMERO, TRIM(S.NOME) AS NOME,       TRIM(CAST(S.SENHA AS VARCHAR(50))) AS SENHA,       "
                "TRIM(S.TIPO) AS TIPO, S.EMPRESA FROM SENHA S WHERE S.NUMERO = :cod   AND ((S.STATUS_ATIVO = 0) OR "
                "(S.STATUS_ATIVO IS NULL))");
    q.Set("cod", db::Param::Int(cod));
    q.Open();
    if (q.Next()) {
      u.achado = true;
      u.numero = q.Field("NUMERO").AsInteger();
      u.empresa = q.Field("EMPRESA").AsInteger();
      u.nome = q.Field("NOME").AsString();
      u.tipo = q.Field("TIPO").AsString();
      u.senha = util::Trim(q.Field("SENHA").AsString());
    }
  }
  c.Commit();
  return u;
}

// POST /api/giro/auth/login {"codigo", "senha", "device_id"?}: the ERP user
// (SENHA, active only) and a user token. A refused login answers "ok": false
// and the reason inside the envelope, with status 200.
void PostGiroLogin(Context& ctx) {
  try {
    Value o = web::CreateJson(ctx);
    auto recusa = [&](const char* texto) {
      o.Add("ok", Value::Bool(false));
      o.Add("erro", Value::Str(texto));
      web::EndsJson(ctx, o);
    };
    const auto corpo = json::Parse(ctx.req.body);
    if (!corpo || !corpo->IsObject()) return recusa("JSON invalido no corpo da requisicao.");
    const std::string codigo = util::Trim(TextoDoCorpo(*corpo, "codigo"));
    const std::string senha = util::Trim(TextoDoCorpo(*corpo, "senha"));
    const std::string dispositivo = util::Trim(TextoDoCorpo(*corpo, "device_id"));
    if (codigo.empty() || senha.empty()) return recusa("Codigo e senha sao obrigatorios.");

    // A code that is no number looks for user -1 (and finds nobody).
    const auto numero = util::ParseInteger(codigo, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max());
    const std::int64_t cod = numero ? *numero : -1;
    // The caller has proved nothing yet: no web session (nor its attachment)
    // is opened for it; the lookup borrows an attachment of the pool.
    db::PooledConnection conexao = ctx.engine.Pool().Acquire();
    Usuario u;
    try {
      u = BuscaUsuario(*conexao, cod);
    } catch (const db::Error& e) {
      if (!e.IsConnectionLost()) throw;
      conexao->Reconnect();
      u = BuscaUsuario(*conexao, cod);
    }
    conexao.Return();
    if (!u.achado) {
      log::Warning("PostGiroLogin: login recusado (usuario " + std::to_string(cod) + ")");
      return recusa("Codigo de usuario nao encontrado ou inativo.");
    }
    if (!util::IguaisEmTempoConstante(senha, u.senha)) {
      log::Warning("PostGiroLogin: login recusado (usuario " + std::to_string(cod) + ")");
      return recusa("Senha incorreta.");
    }
    const std::string& nome = u.nome;
    const std::string& tipo = u.tipo;
    o.Add("ok", Value::Bool(true));
    o.Add("token", Value::Str(TokenUsuario(ctx, codigo, nome, tipo, dispositivo)));
    o.Add("codigo", Value::Int(u.numero));
    o.Add("nome", Value::Str(nome));
    o.Add("tipo", Value::Str(tipo));
    o.Add("empresa", Value::Int(u.empresa));
    web::EndsJson(ctx, o);
  } catch (const db::PoolExhausted&) {
    throw;  // no room: the engine's busy answer
  } catch (const std::exception& e) {
    const std::string texto = std::string("PostGiroLogin: ") + e.what();
    log::Error(texto);
    ctx.Fail();
    Value o = Value::Object();
    o.Add("ok", Value::Bool(false));
    o.Add("erro", Value::Str(texto));
    web::Render(ctx, o);
  }
}

// GET /api/giro/overview?filial=: the number of products per turnover curve
// (A to E) and in all, of one branch or of the consolidated rows (filial 0).
void GetGiroOverview(Context& ctx) {
  Protegido(ctx, "GetGiroOverview", [&] {
    Value o = web::CreateJson(ctx);
    const std::int64_t filial = Consulta(ctx).Inteiro("filial", -1);
    if (filial < 0) {
      o.Add("ERRO", Value::Str("filial obrigatorio (0 = consolidado)"));
      web::EndsJson(ctx, o);
      return;
    }
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
    // The consolidated figures are the rows of branch 0 (the branch rows are
    // not added to them again).
    db::Query q(ctx.SessaoAtual().DM(), kSentencaOverview);
    q.Set("fil", db::Param::Int(filial));
    q.Open();
    std::int64_t total = 0;
    std::array<std::int64_t, 5> curvas{};
    while (q.Next()) {
      const std::int64_t qtde = q.Field("QTDE").AsInteger();
      total += qtde;
      const std::string curva = util::Trim(q.Field("CURVA_GIRO").AsString());
      if (curva.size() == 1 && curva[0] >= 'A' && curva[0] <= 'E') curvas[curva[0] - 'A'] = qtde;
    }
    o.Add("filial", Value::Int(filial));
    o.Add("total_produtos", Value::Int(total));
    o.Add("curva_a", Value::Int(curvas[0]));
    o.Add("curva_b", Value::Int(curvas[1]));
    o.Add("curva_c", Value::Int(curvas[2]));
    o.Add("curva_d", Value::Int(curvas[3]));
    o.Add("curva_e", Value::Int(curvas[4]));
    web::EndsJson(ctx, o);
  });
}

// GET /api/giro/filiais: every branch.
void GetGiroFiliais(Context& ctx) {
  Protegido(ctx, "GetGiroFiliais", [&] {
    Value o = web::CreateJson(ctx);
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
    db::Query q(ctx.SessaoAtual().DM(),
                "SELECT F.CODIGO, F.EMPRESA, F.FANTASIA, F.EMAIL  FROM TBLCAPFILIAIS F ORDER BY F.CODIGO");
    q.Open();
    Value filiais = Value::Array();
    while (q.Next()) {
      Value f = Value::Object();
      f.Add("codigo", Inteiro(q.Field("CODIGO")));
      f.Add("empresa", TextoAparado(q.Field("EMPRESA")));
      f.Add("fantasia", TextoAparado(q.Field("FANTASIA")));
      f.Add("email", TextoAparado(q.Field("EMAIL")));
      filiais.Push(std::move(f));
    }
    const auto n = static_cast<std::int64_t>(filiais.Size());
    o.Add("filiais", std::move(filiais));
    o.Add("Count", Value::Int(n));
    web::EndsJson(ctx, o);
  });
}

// GET /api/giro/fornecedores?busca=&limit=: active suppliers by trade name,
// optionally those whose name or trade name contains the search text.
void GetGiroFornecedores(Context& ctx) {
  Protegido(ctx, "GetGiroFornecedores", [&] {
    Value o = web::CreateJson(ctx);
    const Consulta c(ctx);
    const std::string busca = c.Texto("busca");
    const std::int64_t limit = LimitePagina(c.Inteiro("limit", 50), 50);
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, true);
    std::string sql = "SELECT FIRST " + std::to_string(limit) + " F.COD_FOR, F.EMPRESA, F.NOME_FOR, F.FANTAS_FOR" +
                      " FROM SRQFOR F" + " WHERE COALESCE(F.STATUS_ATIVO, 0) <> 1";
    if (!busca.empty()) sql += " AND (F.NOME_FOR CONTAINING :busca OR F.FANTAS_FOR CONTAINING :busca)";
    sql += " ORDER BY F.FANTAS_FOR, F.NOME_FOR";
    db::Query q(ctx.SessaoAtual().DM(), sql);
    if (!busca.empty()) q.Set("busca", db::Param::Text(busca));
    q.Open();
    Value lista = Value::Array();
    while (q.Next()) {
      Value f = Value::Object();
      f.Add("cod_for", Inteiro(q.Field("COD_FOR")));
      f.Add("for_filial", Inteiro(q.Field("EMPRESA")));
      f.Add("nome_for", TextoAparado(q.Field("NOME_FOR")));
      f.Add("fantas_for", TextoAparado(q.Field("FANTAS_FOR")));
      lista.Push(std::move(f));
    }
    const auto n = static_cast<std::int64_t>(lista.Size());
    o.Add("fornecedores", std::move(lista));
    o.Add("Count", Value::Int(n));
    web::EndsJson(ctx, o);
  });
}

}  // namespace

web::RouteDef RotaGiro(std::string path, std::string action, web::Handler handler, std::string summary) {
  std::string prefix = action + ": ";
  return web::RouteDef{.method = "GET", .path = std::move(path), .action = std::move(action),
                       .handler = std::move(handler), .auth = web::Auth::GiroUser, .tx = web::Tx::None,
                       .errors = web::Errors::Erro, .errorPrefix = std::move(prefix),
                       .controller = "TGiroController", .summary = std::move(summary)};
}

}  // namespace giro

web::RouteTable RotasGiro() {
  using web::Auth;
  using web::Errors;
  using web::Tx;
  web::RouteTable t = {
      // The login is the way in for a Giro user: it takes the user's own
      // credentials and needs no server credentials before them.
      {.method = "POST", .path = "/api/giro/auth/login", .action = "PostGiroLogin", .handler = giro::PostGiroLogin,
       .auth = Auth::None, .tx = Tx::None, .errors = Errors::Erro, .errorPrefix = "PostGiroLogin: ", .body = true,
       .controller = "TGiroController",
       .summary = "Giro user login with the ERP user number and password; answers a user token"},
      giro::RotaGiro("/api/giro/overview", "GetGiroOverview", giro::GetGiroOverview,
                     "Number of products per turnover curve (A to E) of a branch or of the whole chain"),
      giro::RotaGiro("/api/giro/filiais", "GetGiroFiliais", giro::GetGiroFiliais, "Branches of the company"),
      giro::RotaGiro("/api/giro/fornecedores", "GetGiroFornecedores", giro::GetGiroFornecedores,
                     "Active suppliers by trade name, optionally searched by name"),
  };
  for (auto tabela : {giro::RotasGiroAnalises, giro::RotasGiroProduto, giro::RotasGiroPagina})
    for (web::RouteDef& r : tabela()) t.push_back(std::move(r));
  return t;
}

}  // namespace tessaro::routes
