// The operation routes against the real server: the API description (every
// registered route in it, valid for an OpenAPI validator), the health check
// following the database and the listeners, the metrics moving with the
// requests, and the access-log line of each request (without secrets).
#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "integration/server_fixture.h"
#include "util/ascii.h"
#include "util/log.h"
#include "web/metrics.h"
#include "web/session.h"

namespace tessaro {
namespace {

using namespace test;
using json::Value;
namespace fs = std::filesystem;

// Runs a program; its exit code, and its standard output and error in *output.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
        std::string* output) {
  // One pipe takes both standard output and standard error, so the text holds them interleaved as
  // the child wrote them. The stream is read to its end before waiting, so a child that writes
  // more than the pipe holds does not block while the test waits for it.
  Poco::Pipe out;
  Poco::ProcessHandle ph = Poco::Process::launch(program, args, dir, nullptr, &out, &out);
  Poco::PipeInputStream in(out);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ph.wait();
}

// The value of the sample written exactly `series` in a Prometheus text, 0 when absent.
double Sample(const std::string& text, const std::string& series) {
  // Only a line that starts with the exact series followed by a space is taken, so a name that is
  // a prefix of a longer series or of a labelled one does not match. The first matching line wins.
  // For example, with the series tessaro_sessions_live, the line "tessaro_sessions_live 3" gives
  // 3. Returning 0 for an absent series lets a counter that has not yet appeared count as zero in
  // before/after differences.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  return 0;
}

// Gives an empty string when the body is not JSON or has no "token" member. Callers assert that
// the result is not empty before they use it.
std::string TokenFrom(const HttpResult& r) {
  auto v = json::Parse(r.body);
  return v && v->Find("token") ? v->Find("token")->AsString() : std::string();
}

// The server is started once for the whole suite and shared by its tests. Counters and the pool
// therefore carry what earlier tests did, which is why the metric checks compare values before and
// after instead of absolute values.
class OperacaoTest : public ServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }

 protected:
  // Shuts the test database down (every attachment is cut off, none may
  // open) or brings it back, as an administrator does with gfix.
  static void Gfix(const std::vector<std::string>& what) {
    // gfix takes the credentials first, then the requested action, then the database path as its
    // last argument.
    std::vector<std::string> args = {"-user", "SYSDBA"};
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(DatabasePath());
    std::string output;
    // An assertion inside this helper only returns from the helper, not from the calling test. The
    // gfix output is printed when the exit code is not 0.
    ASSERT_EQ(RunProgram("gfix", args, ".", &output), 0) << output;
  }
  // Uses EXPECT rather than ASSERT, so a failed fetch still returns its body. Sample then reads
  // every series in that body as 0.
  static std::string Metrics() {
    HttpResult r = MainGet("/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
};

// ---- the API description -------------------------------------------------------

TEST_F(OperacaoTest, DescriptionListsEveryRegisteredRouteAndValidates) {
  HttpResult r = MainGet("/openapi.json");
  ASSERT_EQ(r.status, 200) << r.body;
  const Value doc = Json(r);
  const Value* paths = doc.Find("paths");
  ASSERT_NE(paths, nullptr);
  // The routes come from the running engine's own registration, so a route added to the code is
  // checked without editing this test. Requiring more than 30 routes keeps an empty or truncated
  // list from passing the loop trivially.
  const auto routes = Engine().Routes();
  ASSERT_GT(routes.size(), 30u);
  for (const web::RouteDef* route : routes) {
    // Every failure inside the loop is labelled with the route it concerns.
    SCOPED_TRACE(route->method + " " + route->path + " (" + route->action + ")");
    // A route added without its one line of documentation fails here.
    EXPECT_FALSE(util::Trim(route->summary).empty()) << "route without .summary";
    const Value* item = paths->Find(route->path);
    ASSERT_NE(item, nullptr) << "not in the description";
    // OpenAPI keys the operations of a path by lowercase verb, so the method "GET" is looked up as
    // "get".
    const Value* op = item->Find(util::ToLower(route->method));
    ASSERT_NE(op, nullptr) << "verb not in the description";
    EXPECT_EQ((*op)["summary"].AsString(), route->summary);
    // Comparing the two booleans checks both directions: a public route must have an empty
    // security list, and a protected route must have a non-empty one.
    EXPECT_EQ((*op)["security"].Size() == 0, route->auth == web::Auth::None);
  }

  // The npm validator (installed by scripts/test from tests/openapi).
  const fs::path check = fs::path(TESSARO_BINARY_DIR) / "openapi-check";
  // When the validator is missing, the failure message prints the commands that install it into
  // the check directory.
  ASSERT_TRUE(fs::exists(check / "node_modules" / "@seriousme" / "openapi-schema-validator"))
      << "the OpenAPI validator is not installed: mkdir -p " << check << " && cp "
      << TESSARO_SOURCE_DIR << "/tests/openapi/package*.json " << check << " && (cd " << check << " && npm ci)";
  // The script is copied next to the validator's node_modules and run from that directory, so Node
  // resolves the package from there. The overwrite option makes every run pick up edits to the
  // script.
  fs::copy_file(fs::path(TESSARO_SOURCE_DIR) / "tests/openapi/validate.mjs", check / "validate.mjs",
                fs::copy_options::overwrite_existing);
  TempDir dir("tessaro-openapi");
  std::ofstream(dir.File("openapi.json"), std::ios::binary) << r.body;
  std::string output;
  // Both the exit code and the validator's message are required, so a script that exits 0 without
  // validating does not pass.
  EXPECT_EQ(RunProgram("node", {"validate.mjs", dir.File("openapi.json")}, check.string(), &output), 0) << output;
  EXPECT_NE(output.find("valid OpenAPI 3.1"), std::string::npos) << output;

  // The same check catches a broken document: a reference to nothing, an
  // answer under a status that is none.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"#/components/schemas/Erro\"", "#/components/schemas/Inexistente\""},
           {"\"responses\":{\"200\"", "\"responses\":{\"2000\""}}) {
    // Each mutation starts from a fresh copy of the served document and replaces only the first
    // occurrence of its pattern.
    std::string broken = r.body;
    const std::size_t at = broken.find(from);
    // If a pattern is not found, the test stops here instead of "breaking" an unchanged document
    // that would validate.
    ASSERT_NE(at, std::string::npos) << from;
    broken.replace(at, from.size(), to);
    // trunc rewrites the same file for each case, so no bytes left over from the previous mutation
    // remain.
    std::ofstream(dir.File("broken.json"), std::ios::binary | std::ios::trunc) << broken;
    EXPECT_NE(RunProgram("node", {"validate.mjs", dir.File("broken.json")}, check.string(), &output), 0) << to;
  }
}

TEST_F(OperacaoTest, DescriptionAndMetricsNeedCredentialsHealthDoesNot) {
  // A fresh bearer token is fetched for each path. Each path is checked with no credentials on the
  // main listener, with no credentials on the token listener, and with a valid bearer token.
  for (const char* path : {"/openapi.json", "/metrics"}) {
    HttpCall c;
    c.path = path;
    EXPECT_EQ(Main(c, false).status, 401) << path;
    EXPECT_EQ(Token(path).status, 401) << path;
    // The token comes from /api/auth/token with the API user's basic credentials.
    const std::string token = TokenFrom(Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}));
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Token(path, {{"Authorization", "Bearer " + token}}).status, 200) << path;
  }
  HttpCall c;
  c.path = "/health";
  HttpResult h = Main(c, false);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, R"({"status":"ok"})");
  // No session cookie is expected, so a health probe must not create a session.
  EXPECT_TRUE(h.Cookie("dtsessionid").empty()) << "a health check opened a session";
  // The token listener answers health with the same body and also without any credentials.
  EXPECT_EQ(Token("/health").body, R"({"status":"ok"})");
}

// ---- health ----------------------------------------------------------------------

TEST_F(OperacaoTest, HealthFollowsTheDatabase) {
  // The pool holds an attachment that the shutdown will cut off.
  ASSERT_EQ(MainGet("/hora").status, 200);
  // Requires at least one pooled attachment (in use or idle), so the shutdown below has a live
  // attachment to cut.
  ASSERT_GE(Engine().Pool().GetCounts().inUse + Engine().Pool().GetCounts().idle, 1u);

  // The capture starts before the shutdown so the state-change warning is caught.
  log::Capture cap;
  // A full shutdown with -force 0 disconnects the attachments at once instead of waiting for them
  // to close.
  Gfix({"-shut", "full", "-force", "0"});
  // The guard's destructor runs even when an ASSERT below returns early, so the later tests of the
  // shared suite find the database online.
  struct Online {  // brings the database back even when a check below fails
    bool pending = true;
    ~Online() {
      if (pending) Gfix({"-online"});
    }
  } online;
  HttpResult down = Token("/health");
  EXPECT_EQ(down.status, 503);
  // Which part failed, and nothing of the failure itself.
  EXPECT_EQ(down.body, R"({"status":"degraded","listeners":"ok","database":"down"})");
  // A second probe still sees the database down. Together with the count below, this shows the
  // warning is logged when the state changes, not on every probe.
  EXPECT_EQ(Token("/health").status, 503);
  int warnings = 0;
  for (const auto& l : cap.Lines())
    if (l.message.rfind("Saúde: servidor degradado; banco de dados: ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 1) << "the change is logged once";

  // Disarmed before bringing the database back by hand, so the destructor does not run gfix a
  // second time.
  online.pending = false;
  Gfix({"-online"});
  HttpResult up = Token("/health");
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.body, R"({"status":"ok"})");
  // The recovery is logged as well as the degradation.
  EXPECT_TRUE(cap.Contains("Saúde: servidor normalizado"));
}

TEST_F(OperacaoTest, HealthSeesAStoppedListener) {
  ASSERT_EQ(Token("/health").status, 200);
  // Destroying the fixture's token listener makes the main listener's health probe report the
  // listeners as down.
  token_.reset();
  HttpCall c;
  c.path = "/health";
  HttpResult r = Main(c, false);
  // A new token listener before anything else can fail.
  web::ListenerOptions o;
  o.bindAddress = "127.0.0.1";
  // The replacement listener is created and announced to the engine before any EXPECT. This leaves
  // the shared fixture with a working token listener for the other tests whatever the checks below
  // find.
  token_ = std::make_unique<web::Listener>(Engine(), o);
  Engine().SetTokenPort(token_->Port());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"status":"degraded","listeners":"down","database":"ok"})");
  // The new listener serves health, and the answer is 200 again.
  EXPECT_EQ(Token("/health").status, 200);
}

// ---- metrics ---------------------------------------------------------------------

TEST_F(OperacaoTest, MetricsMoveWithTheRequests) {
  const std::string api200 = R"(tessaro_http_requests_total{method="GET",route="/api",status="200"})";
  const std::string api401 = R"(tessaro_http_requests_total{method="GET",route="/api",status="401"})";
  const std::string apiTime = R"(tessaro_http_request_duration_seconds_count{method="GET",route="/api"})";
  // The delimiter x is needed because the label value "(sem rota)" followed by a quote contains
  // the sequence )" that would end a plain raw string early.
  const std::string none404 = R"x(tessaro_http_requests_total{method="GET",route="(sem rota)",status="404"})x";
  const std::string nfe = R"(tessaro_nfe_envios_total{resultado="autorizada"})";
  // Taken before the requests, because the shared server already carries counts from earlier
  // tests.
  const std::string before = Metrics();

  for (int i = 0; i < 3; ++i) ASSERT_EQ(MainGet("/api").status, 200);
  ASSERT_EQ(Token("/api").status, 401);
  ASSERT_EQ(MainGet("/nao_existe/segredo").status, 404);
  ASSERT_EQ(MainGet("/hora").status, 200);
  // Called in-process: the test and the server share one metrics registry, so the NF-e counter
  // moves without a real submission.
  web::metrics::ContaEnvioNfe("autorizada");

  HttpResult r = MainGet("/metrics");
  ASSERT_EQ(r.status, 200);
  // This is the content type of the Prometheus text exposition format, version 0.0.4.
  EXPECT_EQ(r.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u) << r.Header("Content-Type");
  const std::string after = r.body;
  EXPECT_EQ(Sample(after, api200) - Sample(before, api200), 3);
  EXPECT_EQ(Sample(after, api401) - Sample(before, api401), 1);
  // The duration count for GET /api rises by 4: the three 200 answers plus the 401 on the token
  // listener. Timing therefore covers every answer, whatever its status or listener.
  EXPECT_EQ(Sample(after, apiTime) - Sample(before, apiTime), 4);
  // An unknown path is counted under the fixed route label "(sem rota)", and the next check shows
  // that none of its text becomes a label value.
  EXPECT_EQ(Sample(after, none404) - Sample(before, none404), 1);
  EXPECT_EQ(after.find("segredo"), std::string::npos) << "an unknown path became a label";
  EXPECT_EQ(Sample(after, nfe) - Sample(before, nfe), 1);
  // The /metrics request is itself counted, and the earlier fetch for the before snapshot makes at
  // least 1.
  EXPECT_GE(Sample(after, R"(tessaro_http_requests_total{method="GET",route="/metrics",status="200"})"), 1);
  // The engine's state now.
  EXPECT_GE(Sample(after, "tessaro_sessions_live"), 1);
  EXPECT_EQ(Sample(after, "tessaro_sessions_live"), static_cast<double>(Engine().Sessions().Count()));
  EXPECT_GE(Sample(after, R"(tessaro_db_attachments{state="in_use"})") +
                Sample(after, R"(tessaro_db_attachments{state="idle"})"),
            1);
  // Each of these gauges must appear as an unlabelled sample starting a line, even when it reads
  // zero.
  for (const char* gauge : {"tessaro_db_pool_waiting", "tessaro_http_bodies_reading",
                            "tessaro_http_body_bytes_reading", "tessaro_log_lines_dropped"})
    EXPECT_NE(after.find(std::string("\n") + gauge + " "), std::string::npos) << gauge;
}

TEST_F(OperacaoTest, MetricsSeeABodyBeingRead) {
  const std::string token = TokenFrom(Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}));
  ASSERT_FALSE(token.empty());
  // A client that announced 1000 bytes and sent 10 so far.
  Poco::Net::StreamSocket slow(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(token_->Port())));
  // The header announces 1000 bytes, and the head ends with the first 10 bytes of the body:
  // {"COD_CLI".
  const std::string head = "POST /cliente HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"COD_CLI\"";
  slow.sendBytes(head.data(), static_cast<int>(head.size()));
  const std::string reading = "tessaro_http_bodies_reading";
  double bodies = 0, bytes = 0;
  // The server takes the body once it has read the head, on a thread of its
  // own: asked until it shows, for at most the time-out below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polled until the gauge becomes non-zero or the shared 20-second deadline passes.
  while (bodies == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string m = Metrics();
    bodies = Sample(m, reading);
    bytes = Sample(m, "tessaro_http_body_bytes_reading");
  }
  EXPECT_EQ(bodies, 1);
  // The byte gauge counts the announced length (1000), not the 10 bytes received so far.
  EXPECT_EQ(bytes, 1000);
  // The rest of the body: the request is answered and the count falls back
  // (once the answer has gone out).
  const std::string rest(1000 - 10, ' ');
  slow.sendBytes(rest.data(), static_cast<int>(rest.size()));
  // The buffer is zeroed and at most 63 bytes are received, so it stays NUL-terminated for the
  // string comparison.
  char answer[64] = {};
  EXPECT_GT(slow.receiveBytes(answer, sizeof answer - 1), 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;
  while (bodies != 0 && std::chrono::steady_clock::now() < deadline) bodies = Sample(Metrics(), reading);
  EXPECT_EQ(bodies, 0);
}

// A body refused by the listener itself (too many bytes of bodies being read
// at once) is logged and counted like any other answer.
TEST_F(OperacaoTest, ABodyRefusedByTheListenerIsLoggedAndCounted) {
  web::ListenerOptions o;
  o.bindAddress = "127.0.0.1";
  // With a limit of one byte in flight, the 2-byte body below is already over the limit, so this
  // listener refuses it.
  o.maxBodyBytesInFlight = 1;
  // A listener separate from the fixture's is used, so the limit does not affect other tests. It
  // is destroyed when the test ends.
  web::Listener tight(Engine(), o);
  const std::string series = R"(tessaro_http_requests_total{method="POST",route="/cliente",status="503"})";
  const double before = Sample(Metrics(), series);

  log::Capture cap;
  Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(tight.Port())));
  // The query string carries filter1=segredo. The expected access line shows the path without it.
  const std::string request = "POST /cliente?filter1=segredo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                              BasicAuth(kUser, kPass) +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  s.sendBytes(request.data(), static_cast<int>(request.size()));
  char answer[64] = {};
  EXPECT_GT(s.receiveBytes(answer, sizeof answer - 1), 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 503", 0), 0u) << answer;

  std::vector<std::string> lines;
  for (const std::string& m : cap.Messages())
    if (m.rfind("Acesso ", 0) == 0) lines.push_back(m);
  // The refusal produces exactly one access line.
  ASSERT_EQ(lines.size(), 1u);
  // No session exists for a refused body, so the line ends in sessao=-.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Acesso POST /cliente listener=principal status=503 ms=[0-9]+ "
                                                    "sessao=-")))
      << lines[0];
  // The refusal is counted under its route and status 503 like an ordinary answer.
  EXPECT_EQ(Sample(Metrics(), series) - before, 1);
}

// ---- the access log ----------------------------------------------------------------

TEST_F(OperacaoTest, OneAccessLinePerRequestWithoutSecrets) {
  const std::string filtro = "upper(DESC_PRO) like '%PARAFUSO_SECRETO%'";
  const std::string token = TokenFrom(Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}));
  ASSERT_FALSE(token.empty());

  log::Capture cap;
  // Of the query, only limit=2 is expected in the access line. Both the filter with its column
  // name and the senha parameter with the password must be left out.
  HttpResult produtos = MainGet("/produtos?limit=2&filter1=" + Enc(filtro) + "&senha=" + Enc(kPass));
  ASSERT_EQ(produtos.status, 200) << produtos.body;
  // The token goes both in the query and in the header. The line must show /api with no query and
  // no token.
  ASSERT_EQ(Token("/api?token=" + token, {{"Authorization", "Bearer " + token}}).status, 200);
  HttpCall refused;
  refused.path = "/hora";
  // A wrong password produces the 401 line whose credentials must not appear.
  refused.headers = {{"Authorization", BasicAuth(kUser, "senha-errada-123")}};
  ASSERT_EQ(Main(refused, false).status, 401);

  std::vector<std::string> lines;
  for (const auto& l : cap.Lines())
    if (l.message.rfind("Acesso ", 0) == 0) {
      // Every access line is logged at Info level.
      EXPECT_EQ(l.level, log::Level::Info);
      lines.push_back(l.message);
    }
  // The three lines come in the order the requests were made.
  ASSERT_EQ(lines.size(), 3u) << "one line per request";
  // The line identifies the session by its tag derived from the cookie, never by the cookie
  // itself.
  const std::string tag = web::SessionTag(produtos.Cookie("dtsessionid"));
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Acesso GET /produtos\\?limit=2 listener=principal status=200 "
                                                    "ms=[0-9]+ sessao=" + tag)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Acesso GET /api listener=token status=200 ms=[0-9]+ "
                                                    "sessao=(-|[0-9a-f]{12})")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("Acesso GET /hora listener=principal status=401 ms=[0-9]+ "
                                                    "sessao=-")))
      << lines[2];
  // Every line is searched for both passwords, the token, the filter's content and column name,
  // and the senha= parameter name.
  for (const std::string& line : lines)
    for (const std::string& secret : {kPass, kApiPass, token, std::string("PARAFUSO_SECRETO"),
                                      std::string("senha-errada"), std::string("DESC_PRO"), std::string("senha=")})
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
}

}  // namespace
}  // namespace tessaro
