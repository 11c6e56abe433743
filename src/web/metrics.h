#pragma once
// The server's metrics in the Prometheus text format (GET /metrics).
//
// Counters and histograms live for the whole process and are fed as the
// server works: every request the engine answers (by verb, route and status,
// and its latency by route) and every NF-e sent to the tax authority (by
// outcome). Gauges are read from the engine when the metrics are asked for:
// live sessions, database attachments in use and idle, callers waiting for an
// attachment, request bodies being read, log lines dropped.
#include <chrono>
#include <string>
#include <string_view>

namespace tessaro::web {
class Engine;
}

namespace tessaro::web::metrics {

// The route label of a request that reached no route (404, OPTIONS, a body
// refused before routing): the raw path is never a label.
inline constexpr const char* kSemRota = "(sem rota)";

// The request series of one verb and route label: a counter per status and
// the latency histogram, made on first use and kept for the whole process.
class RouteSeries;

// The series of `method` and `route` (the route's path as the table names
// it, or kSemRota), made the first time it is asked for. It takes a
// process-wide lock and a lookup: the engine asks once per route row and
// keeps the answer.
RouteSeries& SeriesFor(std::string_view method, std::string_view route);

// One request answered by the engine; `elapsed` runs from the arrival of the
// request at the engine to its final answer. Once the series has seen the
// status this takes no lookup, no allocation and no lock but the
// histogram's own.
void ContaRequisicao(RouteSeries& series, int status, std::chrono::nanoseconds elapsed);
// The same through SeriesFor.
void ContaRequisicao(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds elapsed);

// One NF-e transmission to the tax authority, by outcome: a short lower-case
// word such as "autorizada", "rejeitada", "denegada" or "falha" (letters,
// digits and "_" are kept, anything else becomes "_", at most 32 characters;
// beyond 32 distinct outcomes the rest count as "outro").
void ContaEnvioNfe(std::string_view resultado);

// Every metric in the Prometheus text exposition format (version 0.0.4),
// with the engine's gauges read now.
std::string Texto(Engine& engine);

// The content type of Texto's answer.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace tessaro::web::metrics
