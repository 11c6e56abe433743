/*
 * Keeps the process's Prometheus metrics. Request counts and latencies go per verb and route into
 * RouteSeries objects, which are made on first use and kept in a table keyed by verb and route.
 * ContaRequisicao records one answer, and ContaEnvioNfe counts NF-e outcomes under a bounded set
 * of labels. Texto collects the long-lived families, adds gauges read from the engine, pool,
 * listeners and log into a registry made for that call, and serializes everything as Prometheus
 * text.
 */
#include "web/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "util/ascii.h"
#include "util/log.h"
#include "web/engine.h"
#include "web/listener.h"

namespace tessaro::web::metrics {

namespace {

// The families that live for the whole process.
struct Families {
  // Declared before the families, because their initializers register in it and members are built
  // in declaration order.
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
  // Guarded by outcomesMutex; it only grows, up to kMaxOutcomes labels.
  std::set<std::string> outcomes;  // the outcome labels in use
};

// Built on first call, so every metric shares one registry for the whole process.
Families& F() {
  static Families f;
  return f;
}

const prometheus::Histogram::BucketBoundaries& Buckets() {
  // Upper bounds in seconds, from 5 ms to 30 s; a slower request lands only in the +Inf bucket.
  static const prometheus::Histogram::BucketBoundaries b = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1,    2.5,   5,    10,  30};
  return b;
}

constexpr std::size_t kMaxOutcomes = 32;
constexpr std::size_t kMaxOutcomeLength = 32;

// A label value the caller cannot turn into an unbounded set of series.
std::string OutcomeLabel(std::string_view resultado) {
  std::string label;
  // Only the first 32 bytes count. After lowering, any byte other than a-z, 0-9 or '_' becomes
  // '_', so "rejeitada-204" gives "rejeitada_204".
  for (char c : resultado.substr(0, kMaxOutcomeLength)) {
    const char l = util::AsciiLower(c);
    label += (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' ? l : '_';
  }
  if (label.empty()) label = "outro";
  Families& f = F();
  std::lock_guard<std::mutex> lock(f.outcomesMutex);
  if (f.outcomes.count(label)) return label;
  // Once 32 distinct labels exist, a new one is counted as "outro", which is not inserted and so
  // takes no place in the set.
  if (f.outcomes.size() >= kMaxOutcomes) return "outro";
  f.outcomes.insert(label);
  return label;
}

}  // namespace

// The series are made on first use (a route nobody called writes no lines)
// and published through atomic pointers: counting reads them without a lock.
class RouteSeries {
 public:
  RouteSeries(std::string method, std::string route) : method_(std::move(method)), route_(std::move(route)) {}

  void Count(int status, double seconds) {
    CounterFor(status).Increment();
    Latency().Observe(seconds);
  }

 private:
  // The statuses a route answers are few (200, 401, 429, 503, ...); one
  // beyond the slots is counted through the family's own lookup.
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::atomic<int> status{0};
    // Status is stored before the counter pointer is released. A reader that sees the pointer
    // therefore also sees the status that goes with it.
    std::atomic<prometheus::Counter*> counter{nullptr};
  };

  prometheus::Counter& CounterFor(int status) {
    // Slots are filled in order and never emptied: the first empty one ends the search.
    for (const Slot& slot : slots_) {
      prometheus::Counter* c = slot.counter.load(std::memory_order_acquire);
      // A null counter means this slot and every one after it are empty, so the lock-free search
      // stops and the locked path below takes over.
      if (!c) break;
      if (slot.status.load(std::memory_order_relaxed) == status) return *c;
    }
    // Rechecked under the lock, since another thread may have filled a slot for the same status
    // between the two loops.
    std::lock_guard<std::mutex> lock(addMutex_);
    for (Slot& slot : slots_) {
      prometheus::Counter* c = slot.counter.load(std::memory_order_relaxed);
      if (c && slot.status.load(std::memory_order_relaxed) == status) return *c;
      if (c) continue;
      prometheus::Counter& made = Counter(status);
      slot.status.store(status, std::memory_order_relaxed);
      slot.counter.store(&made, std::memory_order_release);
      return made;
    }
    // All eight slots hold other statuses. The family's Add is called on every count, which hands
    // back the series for these labels.
    return Counter(status);
  }

  prometheus::Counter& Counter(int status) const {
    return F().requests.Add({{"method", method_}, {"route", route_}, {"status", std::to_string(status)}});
  }

  prometheus::Histogram& Latency() {
    // Fast path without the lock. The acquire load pairs with the release store below, so a
    // pointer seen here is fully published.
    if (prometheus::Histogram* h = latency_.load(std::memory_order_acquire)) return *h;
    std::lock_guard<std::mutex> lock(addMutex_);
    prometheus::Histogram* h = latency_.load(std::memory_order_relaxed);
    if (!h) {
      h = &F().latency.Add({{"method", method_}, {"route", route_}}, Buckets());
      latency_.store(h, std::memory_order_release);
    }
    return *h;
  }

  const std::string method_;
  const std::string route_;
  std::mutex addMutex_;  // only while a series is made
  std::array<Slot, kSlots> slots_;
  std::atomic<prometheus::Histogram*> latency_{nullptr};
};

namespace {

// The request series by verb and route label; never removed, so the engine
// may keep references to them.
struct SeriesTable {
  std::mutex mutex;
  // A key looks like "GET /x". Entries are never erased, so references returned by SeriesFor stay
  // valid for the life of the process.
  std::map<std::string, std::unique_ptr<RouteSeries>> byKey;  // verb + " " + route
};

SeriesTable& Series() {
  static SeriesTable t;
  return t;
}

}  // namespace

RouteSeries& SeriesFor(std::string_view method, std::string_view route) {
  SeriesTable& t = Series();
  std::string key;
  key.append(method).append(" ").append(route);
  std::lock_guard<std::mutex> lock(t.mutex);
  // A missing key is inserted with a null pointer first and filled on the next line, all under the
  // table mutex.
  std::unique_ptr<RouteSeries>& s = t.byKey[key];
  if (!s) s = std::make_unique<RouteSeries>(std::string(method), std::string(route));
  return *s;
}

void ContaRequisicao(RouteSeries& series, int status, std::chrono::nanoseconds elapsed) {
  // Nanoseconds become seconds as a double: 1,500,000 ns is observed as 0.0015.
  series.Count(status, std::chrono::duration<double>(elapsed).count());
}

// This overload takes the table mutex on every call; the RouteSeries overload avoids that lookup.
void ContaRequisicao(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds elapsed) {
  ContaRequisicao(SeriesFor(method, route), status, elapsed);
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
  // Made fresh on each call and raised once from zero, so this counter shows the pool's own
  // running total of timeouts.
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
  // The families of both registries go into one list, so the answer is a single text.
  for (auto& family : now.Collect()) families.push_back(std::move(family));

  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace tessaro::web::metrics
