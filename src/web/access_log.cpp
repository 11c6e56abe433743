#include "web/access_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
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

// The path and the logged pairs of the query.
void AppendPath(std::string& out, const Request& req) {
  const std::string_view path(req.path);
  AppendEncoded(out, path.substr(0, kMaxPath), true);
  if (path.size() > kMaxPath) out += "...";
  char sep = '?';
  for (const auto& [name, value] : req.query) {
    if (!Logged(name)) continue;
    out += sep;
    sep = '&';
    AppendEncoded(out, name, false);
    out += '=';
    AppendEncoded(out, std::string_view(value).substr(0, 40), false);
  }
}

void AppendNumber(std::string& out, long long n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void AppendLine(std::string& out, const Request& req, bool tokenListener, int status, long long ms,
                std::string_view sessionTag) {
  out += "Acesso ";
  AppendEncoded(out, std::string_view(req.method).substr(0, 16), false);
  out += ' ';
  AppendPath(out, req);
  out += tokenListener ? " listener=token status=" : " listener=principal status=";
  AppendNumber(out, status);
  out += " ms=";
  AppendNumber(out, ms);
  out += " sessao=";
  out += sessionTag.empty() ? std::string_view("-") : sessionTag;
}

// The tag of a session id. A thread serves the requests of one connection in
// turn, so the tag it made last is most often the one asked for again.
const std::string& TagOf(const std::string& id) {
  thread_local std::string lastId;
  thread_local std::string lastTag;
  if (id != lastId) {
    lastTag = SessionTag(id);
    lastId = id;
  }
  return lastTag;
}

// The route label of the system information routes.
constexpr const char* kSystemLabel = "/system/*";

// The verbs that keep their name in the labels of requests without a route
// row; any other counts as "outro".
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"};

// The series of a request without a route row, by verb and label (null:
// kSemRota), asked of the metrics once each.
metrics::RouteSeries& Unrouted(std::string_view method, const char* label) {
  static std::array<std::atomic<metrics::RouteSeries*>, (kMethods.size() + 1) * 3> cache{};
  const std::size_t m = static_cast<std::size_t>(std::find(kMethods.begin(), kMethods.end(), method) - kMethods.begin());
  const std::size_t kind = label == nullptr ? 0 : label == kLoginUrl ? 1 : 2;
  std::atomic<metrics::RouteSeries*>& slot = cache[m * 3 + kind];
  if (metrics::RouteSeries* s = slot.load(std::memory_order_acquire)) return *s;
  metrics::RouteSeries& s = metrics::SeriesFor(m < kMethods.size() ? kMethods[m] : std::string_view("outro"),
                                               label ? label : metrics::kSemRota);
  slot.store(&s, std::memory_order_release);
  return s;
}

}  // namespace

std::string CaminhoDeAcesso(const Request& req) {
  std::string out;
  AppendPath(out, req);
  return out;
}

std::string LinhaDeAcesso(const Request& req, bool tokenListener, int status, std::chrono::milliseconds elapsed,
                          const std::string& sessionId) {
  std::string line;
  AppendLine(line, req, tokenListener, status, elapsed.count(), sessionId.empty() ? "" : SessionTag(sessionId));
  return line;
}

RequestRecord::RequestRecord(const Engine& engine, const Request& req, const Response& res)
    : engine_(engine), req_(req), res_(res), start_(std::chrono::steady_clock::now()) {}

void RequestRecord::Note(const Context& ctx) {
  if (!ctx.SessionId().empty()) sessionTag_ = TagOf(ctx.SessionId());
  route_ = ctx.route;
  if (route_) return;
  if (req_.path == kLoginUrl)
    label_ = kLoginUrl;
  else if (req_.path.rfind("/system/", 0) == 0)
    label_ = kSystemLabel;
}

RequestRecord::~RequestRecord() {
  try {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    metrics::ContaRequisicao(route_ ? engine_.Series(*route_) : Unrouted(req_.method, label_), res_.status,
                             elapsed);
    std::string line;
    line.reserve(160);  // most lines fit
    AppendLine(line, req_, engine_.OnTokenListener(req_), res_.status,
               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), sessionTag_);
    log::Info(line);
  } catch (...) {
  }
}

}  // namespace tessaro::web
