#include "web/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <mutex>
#include <set>
#include <vector>

#include "util/log.h"
#include "web/engine.h"
#include "web/listener.h"

namespace tessaro::web::metrics {

namespace {

// The families that live for the whole process.
struct Families {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("tessaro_http_requests_total")
          .Help("Requests answered, by verb, route and HTTP status.")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& latency =
      prometheus::BuildHistogram()
          .Name("tessaro_http_request_duration_seconds")
          .Help("Time from the arrival of a request at the engine to its answer, by verb and route.")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& nfe =
      prometheus::BuildCounter()
          .Name("tessaro_nfe_envios_total")
          .Help("NF-e transmissions to the tax authority, by outcome.")
          .Register(registry);

  std::mutex outcomesMutex;
  std::set<std::string> outcomes;  // the outcome labels in use
};

Families& F() {
  static Families f;
  return f;
}

const prometheus::Histogram::BucketBoundaries& Buckets() {
  static const prometheus::Histogram::BucketBoundaries b = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1,    2.5,   5,    10,  30};
  return b;
}

constexpr std::size_t kMaxOutcomes = 32;
constexpr std::size_t kMaxOutcomeLength = 32;

// A label value the caller cannot turn into an unbounded set of series.
std::string OutcomeLabel(std::string_view resultado) {
  std::string label;
  for (char c : resultado.substr(0, kMaxOutcomeLength)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    const bool upper = c >= 'A' && c <= 'Z';
    label += keep ? c : upper ? static_cast<char>(c - 'A' + 'a') : '_';
  }
  if (label.empty()) label = "outro";
  Families& f = F();
  std::lock_guard<std::mutex> lock(f.outcomesMutex);
  if (f.outcomes.count(label)) return label;
  if (f.outcomes.size() >= kMaxOutcomes) return "outro";
  f.outcomes.insert(label);
  return label;
}

}  // namespace

void ContaRequisicao(const std::string& method, const std::string& route, int status,
                     std::chrono::nanoseconds elapsed) {
  Families& f = F();
  f.requests.Add({{"method", method}, {"route", route}, {"status", std::to_string(status)}}).Increment();
  f.latency.Add({{"method", method}, {"route", route}}, Buckets())
      .Observe(std::chrono::duration<double>(elapsed).count());
}

void ContaEnvioNfe(std::string_view resultado) {
  F().nfe.Add({{"resultado", OutcomeLabel(resultado)}}).Increment();
}

std::string Texto(Engine& engine) {
  std::vector<prometheus::MetricFamily> families = F().registry.Collect();

  // The engine's state now, in a registry of this call.
  prometheus::Registry now;
  prometheus::BuildGauge()
      .Name("tessaro_sessions_live")
      .Help("Web sessions alive (each may hold one database attachment).")
      .Register(now)
      .Add({})
      .Set(static_cast<double>(engine.Sessions().Count()));
  const db::Pool::Counts pool = engine.Pool().GetCounts();
  auto& attachments = prometheus::BuildGauge()
                          .Name("tessaro_db_attachments")
                          .Help("Firebird attachments of the pool, in use by sessions and idle.")
                          .Register(now);
  attachments.Add({{"state", "in_use"}}).Set(static_cast<double>(pool.inUse));
  attachments.Add({{"state", "idle"}}).Set(static_cast<double>(pool.idle));
  prometheus::BuildGauge()
      .Name("tessaro_db_pool_waiting")
      .Help("Callers waiting for a free attachment of the pool.")
      .Register(now)
      .Add({})
      .Set(static_cast<double>(pool.waiting));
  prometheus::BuildCounter()
      .Name("tessaro_db_pool_timeouts_total")
      .Help("Waits for a free attachment that ran out of time.")
      .Register(now)
      .Add({})
      .Increment(static_cast<double>(pool.timeouts));
  const BodiesInFlight bodies = ReadingBodies();
  prometheus::BuildGauge()
      .Name("tessaro_http_bodies_reading")
      .Help("Request bodies being read now, over every listener.")
      .Register(now)
      .Add({})
      .Set(static_cast<double>(bodies.count));
  prometheus::BuildGauge()
      .Name("tessaro_http_body_bytes_reading")
      .Help("Bytes reserved for the request bodies being read now.")
      .Register(now)
      .Add({})
      .Set(static_cast<double>(bodies.bytes));
  prometheus::BuildGauge()
      .Name("tessaro_log_lines_dropped")
      .Help("Log lines dropped (queue full or write failure) and not yet reported in the log.")
      .Register(now)
      .Add({})
      .Set(static_cast<double>(log::DroppedLines()));
  for (auto& family : now.Collect()) families.push_back(std::move(family));

  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace tessaro::web::metrics
