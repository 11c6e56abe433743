// The request capture: authenticated POST bodies appended to
// fixtures_capturados.jsonl when CAPTURA_FIXTURES is "S", secrets masked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/ascii.h"
#include "util/clock.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro::web {

namespace {

std::mutex g_captureMutex;

bool IsSecretKey(const std::string& key) {
  const std::string k = util::ToLower(key);
  for (const char* w : {"senha", "pass", "pwd", "token", "secret", "segredo", "chave", "key", "pin",
                        "authorization", "jwt", "credencial", "cvv"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

// A copy of a body with the values of secret fields masked, at any depth.
json::Value MaskSecrets(const json::Value& v) {
  if (v.IsObject()) {
    json::Value o = json::Value::Object();
    for (const auto& [k, item] : v.Members())
      o.Add(k, IsSecretKey(k) && !item.IsNull() ? json::Value::Str("***") : MaskSecrets(item));
    return o;
  }
  if (v.IsArray()) {
    json::Value a = json::Value::Array();
    for (size_t i = 0; i < v.Size(); ++i) a.Push(MaskSecrets(v[i]));
    return a;
  }
  return v;
}

// Appends a record to the capture file, readable by its owner only: the
// bodies hold customers' personal data even with the secrets masked.
void AppendPrivate(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);  // a file made before (or by hand) is narrowed too
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a capture failure is ignored
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void CapturaRequisicao(Context& ctx) {
  if (ctx.Settings().capturaFixtures != "S" || ctx.req.method != "POST") return;
  if (util::Trim(ctx.req.body).empty()) return;
  auto body = json::Parse(ctx.req.body);
  if (!body || !body->IsObject()) return;
  json::Value rec = json::Value::Object();
  rec.Add("action", json::Value::Str(ctx.ActionName()));
  rec.Add("capturedAt", json::Value::Str(TimestampText(util::Now())));
  rec.Add("body", MaskSecrets(*body));
  std::string line = json::Write(rec) + "\r\n";
  std::lock_guard<std::mutex> lock(g_captureMutex);
  AppendPrivate(ctx.Config().exeDir + "/fixtures_capturados.jsonl", line);
}

}  // namespace tessaro::web
