#include "web/access_log.h"

#include <array>
#include <string_view>

#include "util/log.h"
#include "web/engine.h"
#include "web/metrics.h"
#include "web/session.h"

namespace tessaro::web {

namespace {

constexpr std::size_t kMaxPath = 200;

// The query names whose values are logged: paging and synchronisation
// watermarks, never a secret nor a filter.
constexpr std::array<std::string_view, 7> kLoggedNames = {"limit", "skip",   "id", "data", "changecode",
                                                          "status", "filtro_produto_internet"};

bool Logged(std::string_view name) {
  for (std::string_view n : kLoggedNames)
    if (n == name) return true;
  return false;
}

// Percent-encodes everything but the unreserved characters and the signs that
// keep a path or a date readable; in a query name or value also "&", "=" and
// "+", so that a value cannot pass for another pair.
void AppendEncoded(std::string& out, std::string_view text, bool path) {
  static const char* hex = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '\'' || c == '(' ||
                       c == ')' || c == '*' || c == ',' || c == ';' || c == '/' || c == ':' || c == '@' ||
                       (path && (c == '+' || c == '=' || c == '&'));
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

std::string CaminhoDeAcesso(const Request& req) {
  std::string out;
  AppendEncoded(out, req.path.size() > kMaxPath ? std::string_view(req.path).substr(0, kMaxPath) : req.path, true);
  if (req.path.size() > kMaxPath) out += "...";
  char sep = '?';
  for (const auto& [name, value] : req.query) {
    if (!Logged(name)) continue;
    out += sep;
    sep = '&';
    AppendEncoded(out, name, false);
    out += '=';
    AppendEncoded(out, value.size() > 40 ? std::string_view(value).substr(0, 40) : std::string_view(value), false);
  }
  return out;
}

std::string LinhaDeAcesso(const Request& req, bool tokenListener, int status, std::chrono::milliseconds elapsed,
                          const std::string& sessionId) {
  std::string method;
  AppendEncoded(method, req.method.substr(0, 16), false);
  return "Acesso " + method + " " + CaminhoDeAcesso(req) + " listener=" + (tokenListener ? "token" : "principal") +
         " status=" + std::to_string(status) + " ms=" + std::to_string(elapsed.count()) +
         " sessao=" + (sessionId.empty() ? std::string("-") : SessionTag(sessionId));
}

RequestRecord::RequestRecord(const Engine& engine, const Request& req, const Response& res)
    : engine_(engine), req_(req), res_(res), start_(std::chrono::steady_clock::now()) {}

void RequestRecord::Note(const Context& ctx) {
  sessionId_ = ctx.SessionId();
  if (ctx.route)
    route_ = ctx.route->path;
  else if (req_.path == kLoginUrl)
    route_ = kLoginUrl;
  else if (req_.path.rfind("/system/", 0) == 0)
    route_ = "/system/*";
}

RequestRecord::~RequestRecord() {
  try {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const bool known = req_.method == "GET" || req_.method == "POST" || req_.method == "PUT" ||
                       req_.method == "DELETE" || req_.method == "PATCH" || req_.method == "OPTIONS" ||
                       req_.method == "HEAD";
    metrics::ContaRequisicao(known ? req_.method : "outro", route_.empty() ? metrics::kSemRota : route_,
                             res_.status, elapsed);
    log::Info(LinhaDeAcesso(req_, engine_.OnTokenListener(req_), res_.status,
                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed), sessionId_));
  } catch (...) {
  }
}

}  // namespace tessaro::web
