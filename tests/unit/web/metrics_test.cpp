// The Prometheus text of the metrics: request counters and latency buckets
// as requests are counted (through a kept series, and through the record
// that also writes the access line), NF-e outcomes (labels kept to a bounded
// set), and the gauges read from an engine (sessions, pool, bodies, dropped
// log lines).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/log.h"
#include "web/access_log.h"
#include "web/engine.h"
#include "web/http.h"
#include "web/metrics.h"

namespace tessaro::web {
namespace {

using namespace std::chrono_literals;

// The value of the sample written exactly `series` ("name{labels}"), if any.
std::optional<double> Sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  return std::nullopt;
}

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    cfg.sweepInterval = 0ms;
    engine_ = std::make_unique<Engine>(cfg);
  }
  std::string Text() { return metrics::Texto(*engine_); }
  double Value(const std::string& series) {
    auto v = Sample(Text(), series);
    return v ? *v : 0;
  }
  std::unique_ptr<Engine> engine_;
};

TEST_F(MetricsTest, RequestsByRouteAndStatusAndLatencyBuckets) {
  const std::string ok = R"(tessaro_http_requests_total{method="GET",route="/metrica_teste",status="200"})";
  const std::string failed = R"(tessaro_http_requests_total{method="GET",route="/metrica_teste",status="500"})";
  const std::string count = R"(tessaro_http_request_duration_seconds_count{method="GET",route="/metrica_teste"})";
  const std::string bucket = "tessaro_http_request_duration_seconds_bucket";
  const std::string fast = bucket + R"({method="GET",route="/metrica_teste",le="0.005"})";
  const std::string second = bucket + R"({method="GET",route="/metrica_teste",le="1"})";
  metrics::ContaRequisicao("GET", "/metrica_teste", 200, 3ms);
  metrics::ContaRequisicao("GET", "/metrica_teste", 200, 700ms);
  metrics::ContaRequisicao("GET", "/metrica_teste", 500, 2s);
  const std::string text = Text();
  EXPECT_EQ(Sample(text, ok), 2);
  EXPECT_EQ(Sample(text, failed), 1);
  EXPECT_EQ(Sample(text, count), 3);
  EXPECT_EQ(Sample(text, fast), 1);
  EXPECT_EQ(Sample(text, second), 2);
  EXPECT_NEAR(*Sample(text, R"(tessaro_http_request_duration_seconds_sum{method="GET",route="/metrica_teste"})"),
              2.703, 1e-9);
  EXPECT_NE(text.find("# TYPE tessaro_http_requests_total counter"), std::string::npos);
  EXPECT_NE(text.find("# TYPE tessaro_http_request_duration_seconds histogram"), std::string::npos);
}

// The engine keeps one series per route row: the same labels give the same
// series, and a series counts every status it meets, beyond the few it keeps
// at hand too.
TEST_F(MetricsTest, ASeriesKeptByTheEngineCountsEveryStatus) {
  metrics::RouteSeries& series = metrics::SeriesFor("POST", "/serie_teste");
  EXPECT_EQ(&series, &metrics::SeriesFor("POST", "/serie_teste"));
  EXPECT_NE(&series, &metrics::SeriesFor("GET", "/serie_teste"));
  const std::vector<int> statuses = {200, 401, 404, 413, 429, 500, 503, 403, 400, 302, 201};
  for (int round = 0; round < 2; ++round)
    for (int status : statuses) metrics::ContaRequisicao(series, status, 1ms);
  metrics::ContaRequisicao("POST", "/serie_teste", 200, 1ms);  // by labels: the same series
  const std::string text = Text();
  for (int status : statuses) {
    const std::string s = R"(tessaro_http_requests_total{method="POST",route="/serie_teste",status=")" +
                          std::to_string(status) + "\"}";
    EXPECT_EQ(Sample(text, s), status == 200 ? 3 : 2) << status;
  }
  EXPECT_EQ(Sample(text, R"(tessaro_http_request_duration_seconds_count{method="POST",route="/serie_teste"})"),
            2 * statuses.size() + 1);
  // A route nobody called writes no lines.
  metrics::SeriesFor("GET", "/serie_sem_uso");
  EXPECT_EQ(Text().find("/serie_sem_uso"), std::string::npos);
}

TEST_F(MetricsTest, NfeOutcomesStayABoundedSetOfLabels) {
  auto sent = [&](const std::string& label) {
    return Value("tessaro_nfe_envios_total{resultado=\"" + label + "\"}");
  };
  const double before = sent("autorizada");
  metrics::ContaEnvioNfe("autorizada");
  metrics::ContaEnvioNfe("Autorizada");  // the same outcome
  metrics::ContaEnvioNfe("falha de rede\"} 99");
  EXPECT_EQ(sent("autorizada"), before + 2);
  EXPECT_EQ(sent("falha_de_rede___99"), 1);
  // However many outcomes a caller makes up, the series stay few.
  for (int i = 0; i < 40; ++i) metrics::ContaEnvioNfe("inventado" + std::to_string(i));
  const std::string text = Text();
  int series = 0;
  for (std::size_t at = text.find("tessaro_nfe_envios_total{"); at != std::string::npos;
       at = text.find("tessaro_nfe_envios_total{", at + 1))
    ++series;
  EXPECT_EQ(series, 32 + 1);  // 32 outcomes and "outro"
  EXPECT_GE(sent("outro"), 1);
}

TEST_F(MetricsTest, GaugesReadFromTheEngineNow) {
  const std::string text = Text();
  EXPECT_EQ(Sample(text, "tessaro_sessions_live"), 0);
  EXPECT_EQ(Sample(text, R"(tessaro_db_attachments{state="in_use"})"), 0);
  EXPECT_EQ(Sample(text, R"(tessaro_db_attachments{state="idle"})"), 0);
  EXPECT_EQ(Sample(text, "tessaro_db_pool_waiting"), 0);
  EXPECT_EQ(Sample(text, "tessaro_db_pool_timeouts_total"), 0);
  EXPECT_EQ(Sample(text, "tessaro_http_bodies_reading"), 0);
  EXPECT_EQ(Sample(text, "tessaro_http_body_bytes_reading"), 0);
  auto s = engine_->Sessions().Create("127.0.0.1");
  EXPECT_EQ(Value("tessaro_sessions_live"), 1);
}

// What a refusal answered by the listener itself records: one line, and the
// request counted under its route row, or under no route for a path or a
// verb the table does not have (never the raw path or verb as a label).
TEST_F(MetricsTest, ARecordWritesOneLineAndCountsUnderTheRouteRow) {
  Engine& engine = *engine_;
  engine.AddRoute({.method = "POST", .path = "/registro_teste", .action = "SetRegistro", .handler = [](Context&) {},
                   .body = true, .summary = "A test row."});
  const std::string routed = R"(tessaro_http_requests_total{method="POST",route="/registro_teste",status="503"})";
  const std::string unrouted = R"x(tessaro_http_requests_total{method="outro",route="(sem rota)",status="503"})x";
  const std::string before = Text();

  log::Capture cap;
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/registro_teste"}, {"BREW", "/registro_teste"}, {"BREW", "/cafe/segredo"}}) {
    Request req;
    req.method = method;
    req.path = path;
    req.rawQuery = "senha=x&limit=3";
    req.query = ParseQuery(req.rawQuery);
    Response res;
    RequestRecord record(engine, req, res);
    record.Note(engine.FindRoute(req.method, req.path));
    res.status = 503;
  }
  const std::vector<std::string> lines = cap.Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Acesso POST /registro_teste?limit=3 listener=principal status=503 ms=", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " sessao=-") << lines[0];
  const std::string after = Text();
  EXPECT_EQ(Sample(after, routed).value_or(0) - Sample(before, routed).value_or(0), 1);
  EXPECT_EQ(Sample(after, unrouted).value_or(0) - Sample(before, unrouted).value_or(0), 2);
  EXPECT_EQ(after.find("BREW"), std::string::npos);
  EXPECT_EQ(after.find("segredo"), std::string::npos);
}

// A destination that can write nothing: every line is dropped.
class DeadSink : public log::Sink {
 public:
  bool Write(const std::string&) override { return false; }
};

TEST_F(MetricsTest, DroppedLogLines) {
  log::Shutdown();
  log::Start(std::make_unique<DeadSink>());
  log::Info("uma linha que não chega ao disco");
  ASSERT_TRUE(log::Flush());
  EXPECT_GE(Value("tessaro_log_lines_dropped"), 1);
  log::Shutdown();
  EXPECT_EQ(Value("tessaro_log_lines_dropped"), 0);  // no logger: nothing pending
}

}  // namespace
}  // namespace tessaro::web
