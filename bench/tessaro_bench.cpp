// Load driver of the catalogue benchmark.
//
// Runs the server in this process (the engine with every route behind the
// production listener, on 127.0.0.1), its sessions opening the database
// through a real Firebird server on loopback, and measures:
//   - GET /produtos?limit=100 (first page), the same with a deep skip,
//     /produtos/count and /hora, at 1, 8 and 32 concurrent sessions (each
//     client keeps its own keep-alive connection and session cookie):
//     throughput, p50 and p99 latency, errors;
//   - the baseline: the very statement the first and the deep page run
//     (taken from the server's own log line), fetched directly through the
//     Firebird client with one snapshot per call, at the same concurrencies;
//   - the process's resident memory before and after 200 idle sessions.
// Each cell stops after --seconds or --requests, whichever comes first.
//
// The database must exist and hold the benchmark data (scripts/bench builds
// it: schema scripts, then bench/seed.sql.in at the chosen scale).
//
//   tessaro_bench --db localhost/3050:/tmp/x/bench.fdb [--cert c.pem --key k.pem]
//                 [--seconds 4] [--requests 3000] [--idle 200] [--gzip] [--only TEXT]
//                 [--tune-malloc]
// The SYSDBA password is read from TESSARO_FB_PASSWORD (default masterkey).
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "routes/routes.h"
#include "db/firebird.h"
#include "util/log.h"
#include "web/engine.h"
#include "web/listener.h"

namespace {

using namespace tessaro;
using bench::Clock;

const std::string kUser = "bench";
const std::string kPass = "bench-senha";

struct Options {
  std::string db;
  std::string password = "masterkey";
  std::string cert, key;
  double seconds = 4;
  int requests = 3000;
  int idle = 200;
  bool gzip = false;
  std::string only;  // run only the measures whose name contains this text
  bool tuneMalloc = true;  // as MVC_TESSARO's main sets the allocator
};

// ---- results -----------------------------------------------------------------

struct Cell {
  std::string name;
  int concurrency = 0;
  std::vector<double> ms;  // latencies of the successful calls
  long errors = 0;
  double elapsed = 0;      // seconds
  std::string firstError;

  double Pct(double p) const { return bench::Percentil(ms, p); }
  double Rate() const { return elapsed > 0 ? (ms.size() + errors) / elapsed : 0; }
};

void PrintHeader() {
  std::printf("%-48s %5s %9s %7s %10s %9s %9s\n", "measure", "conc", "requests", "errors", "req/s", "p50 ms",
              "p99 ms");
  std::printf("%s\n", std::string(102, '-').c_str());
}

void Print(const Cell& c) {
  if (c.elapsed == 0) return;  // skipped
  std::printf("%-48s %5d %9zu %7ld %10.1f %9.2f %9.2f\n", c.name.c_str(), c.concurrency, c.ms.size() + c.errors,
              c.errors, c.Rate(), c.Pct(0.5), c.Pct(0.99));
  if (!c.firstError.empty()) std::printf("    first error: %.300s\n", c.firstError.c_str());
  std::fflush(stdout);
}

// Runs `work(worker, kind)` on n threads until the time or the request budget
// (per kind) ends; each worker takes the kinds in turn, so every kind meets
// the same background load of the machine. A call returns an empty string on
// success, the error otherwise. One cell per kind.
template <class Work>
std::vector<Cell> RunKinds(const std::vector<std::string>& names, int n, const Options& o, Work work) {
  const int kinds = static_cast<int>(names.size());
  std::vector<Cell> cells(kinds);
  for (int k = 0; k < kinds; ++k) {
    cells[k].name = names[k];
    cells[k].concurrency = n;
  }
  if (!o.only.empty() && names[0].find(o.only) == std::string::npos) return cells;
  std::atomic<int> budget{o.requests * kinds};
  std::vector<std::vector<std::vector<double>>> lat(kinds, std::vector<std::vector<double>>(n));
  std::vector<std::vector<long>> errs(kinds, std::vector<long>(n, 0));
  std::vector<std::vector<std::string>> firstErr(kinds, std::vector<std::string>(n));
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (int w = 0; w < n; ++w)
    threads.emplace_back([&, w] {
      for (int i = w; Clock::now() < deadline && budget.fetch_sub(1) > 0; ++i) {
        const int k = i % kinds;
        const bench::Chamada c = bench::Cronometra([&] { return work(w, k); });
        if (c.erro.empty()) {
          lat[k][w].push_back(c.ms);
        } else {
          if (firstErr[k][w].empty()) firstErr[k][w] = c.erro;
          ++errs[k][w];
        }
      }
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (int k = 0; k < kinds; ++k) {
    Cell& cell = cells[k];
    cell.elapsed = elapsed;
    for (int w = 0; w < n; ++w) {
      cell.ms.insert(cell.ms.end(), lat[k][w].begin(), lat[k][w].end());
      cell.errors += errs[k][w];
      if (cell.firstError.empty()) cell.firstError = firstErr[k][w];
    }
  }
  return cells;
}

// Runs `work(worker)` on n threads until the time or the request budget ends.
template <class Work>
Cell Run(const std::string& name, int n, const Options& o, Work work) {
  return RunKinds({name}, n, o, [&](int w, int) { return work(w); })[0];
}

// ---- HTTP clients ------------------------------------------------------------

// One satellite client: one keep-alive connection and one session cookie.
class Client {
 public:
  Client(int port, bool tls, bool gzip) : port_(port), tls_(tls), gzip_(gzip) {}
  // Sends no cookie back (curl, an integration, a browser with cookies off).
  void ForgetCookies() { keepCookies_ = false; }

  // GET path; returns "" on success (status 200, no {"ERRO" answer).
  std::string Get(const std::string& path, std::string* body = nullptr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (!session_) Connect();
        Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        req.setKeepAlive(true);
        req.set("Authorization", auth_);
        if (gzip_) req.set("Accept-Encoding", "gzip");
        bench::PoeSessao(req, cookie_);
        session_->sendRequest(req);
        Poco::Net::HTTPResponse res;
        std::istream& in = session_->receiveResponse(res);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        if (keepCookies_) bench::GuardaSessao(res, cookie_);
        if (res.getStatus() != 200) return "HTTP " + std::to_string(res.getStatus()) + " " + text;
        if (text.rfind("{\"ERRO\"", 0) == 0) return text;
        if (body) *body = std::move(text);
        return "";
      } catch (const Poco::Exception& e) {
        session_.reset();  // the server closed the connection: reconnect once
        if (attempt == 1) return e.displayText();
      }
    }
    return "unreachable";
  }

 private:
  void Connect() {
    if (tls_) {
      Poco::Net::Context::Ptr ctx =
          new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
      session_ = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", static_cast<Poco::UInt16>(port_), ctx);
    } else {
      session_ = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", static_cast<Poco::UInt16>(port_));
    }
    session_->setKeepAlive(true);
    session_->setTimeout(Poco::Timespan(60, 0));
  }

  int port_;
  bool tls_;
  bool gzip_;
  std::string auth_ = bench::BasicAuth(kUser, kPass);
  std::string cookie_;
  bool keepCookies_ = true;
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
};

// ---- baseline ----------------------------------------------------------------

// The statement as the server runs it, fetched with one fresh snapshot per
// call (as a first page does) and every column read as the server reads it.
// The statement straight through the client library, prepared once: with a
// fresh snapshot per call (the listing's first-page rule) or inside one
// snapshot for every call.
class Direct {
 public:
  Direct(const db::ConnectParams& p, std::string sql, bool freshSnapshot)
      : c_(p), q_(c_, std::move(sql)), fresh_(freshSnapshot) {
    c_.Open();
    Begin();
  }
  std::string Fetch() {
    q_.Close();
    if (fresh_) {
      c_.Commit();
      Begin();
    }
    q_.Open();
    std::size_t bytes = 0;
    while (q_.Next())
      for (int i = 0; i < q_.FieldCount(); ++i) bytes += q_[i].AsString().size();
    return bytes ? "" : "no rows";
  }

 private:
  void Begin() {
    db::TxOptions t;
    t.isolation = db::Isolation::Snapshot;
    c_.Start(t);
  }
  db::Connection c_;
  db::Query q_;
  bool fresh_;
};

// ---- memory --------------------------------------------------------------------

long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The statement the last GET /produtos logged ("SQL get produtos :" + text).
std::string LoggedStatement(Client& c, const std::string& path) {
  log::Capture capture;
  if (std::string err = c.Get(path); !err.empty()) throw std::runtime_error(path + ": " + err);
  const std::string prefix = "SQL get produtos :";
  for (const auto& m : capture.Messages())
    if (m.rfind(prefix, 0) == 0) return m.substr(prefix.size());
  throw std::runtime_error("the server did not log its statement");
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--db") o.db = next();
    else if (a == "--cert") o.cert = next();
    else if (a == "--key") o.key = next();
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--requests") o.requests = std::atoi(next().c_str());
    else if (a == "--idle") o.idle = std::atoi(next().c_str());
    else if (a == "--gzip") o.gzip = true;
    else if (a == "--only") o.only = next();
    else if (a == "--tune-malloc") o.tuneMalloc = true;
    else if (a == "--glibc-malloc") o.tuneMalloc = false;
    else return false;
  }
  if (const char* p = std::getenv("TESSARO_FB_PASSWORD"); p && *p) o.password = p;
  return !o.db.empty() && o.seconds > 0 && o.requests > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tessaro_bench --db host/port:/path.fdb [--cert c.pem --key k.pem] [--seconds S] "
                 "[--requests N] [--idle N] [--gzip] [--only TEXT] [--glibc-malloc]\n");
    return 2;
  }
  if (o.tuneMalloc) {
    // Keep freed memory in the process instead of handing it back to the
    // kernel after every answer (each page of 100 products allocates and
    // frees a few hundred KB; returning it costs page faults on the next).
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }
  try {
    char dirTemplate[] = "/tmp/tessaro-bench-logs-XXXXXX";
    const char* logDir = mkdtemp(dirTemplate);
    if (logDir) log::Init(logDir, false);  // the server logs as in production

    web::EngineConfig cfg;
    cfg.exeDir = logDir ? logDir : "/tmp";
    auto& s = cfg.settings;
    s.databaseName = o.db;
    s.dbUser = "SYSDBA";
    s.dbPassword = o.password;
    s.usuario = kUser;
    s.senha = kPass;
    s.limitPadrao = "100";
    // Every client of the benchmark comes from 127.0.0.1: the per-address
    // caps are lifted, the total ones sized for the idle sessions measured.
    cfg.sessionLimits = {static_cast<std::size_t>(o.idle) + 64, 0};
    web::Engine engine(cfg);
    routes::RegisterRoutes(engine);
    web::ListenerOptions lo;
    lo.bindAddress = "127.0.0.1";
    lo.tls = !o.cert.empty();
    lo.certFile = o.cert;
    lo.keyFile = o.key;
    lo.maxConnectionsPerAddress = 0;
    web::Listener listener(engine, lo);
    const int port = listener.Port();

    const int maxConc = 32;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < maxConc; ++i) clients.push_back(std::make_unique<Client>(port, lo.tls, o.gzip));

    // Warm up every client's session and learn the catalogue's size.
    std::string countBody;
    if (std::string err = clients[0]->Get("/produtos/count", &countBody); !err.empty())
      throw std::runtime_error("/produtos/count: " + err);
    const auto at = countBody.find("\"Count\":");
    const long total = at == std::string::npos ? 0 : std::atol(countBody.c_str() + at + 8);
    const long deepSkip = std::max(0L, total * 8 / 10 / 100 * 100);
    for (auto& c : clients)
      if (std::string err = c->Get("/hora"); !err.empty()) throw std::runtime_error("/hora: " + err);

    const std::string first = "/produtos?limit=100";
    const std::string deep = "/produtos?limit=100&skip=" + std::to_string(deepSkip);
    const std::string sqlFirst = LoggedStatement(*clients[0], first);
    const std::string sqlDeep = LoggedStatement(*clients[0], deep);

    std::printf("catalogue: %ld products in the sales-force branch; deep page skip=%ld; listener %s; %s\n", total,
                deepSkip, lo.tls ? "HTTPS" : "HTTP", o.gzip ? "gzip answers" : "uncompressed answers");
    std::printf("cells stop after %.1f s or %d requests; allocator %s\n\n", o.seconds, o.requests,
                o.tuneMalloc ? "as MVC_TESSARO runs (freed memory kept)" : "glibc defaults (--glibc-malloc)");
    PrintHeader();

    db::ConnectParams p;
    p.database = o.db;
    p.user = "SYSDBA";
    p.password = o.password;
    const int levels[] = {1, 8, 32};

    // Each page through the server and the same statement direct, in turn,
    // so both see the same background load of the machine.
    struct Page {
      std::string name, path, sql;
      std::vector<Cell> server, base, once;
    };
    std::vector<Page> pages = {{"GET " + first + " (first page)", first, sqlFirst, {}, {}, {}},
                               {"GET " + deep + " (deep page)", deep, sqlDeep, {}, {}, {}}};
    for (auto& pg : pages)
      for (int n : levels) {
        // The page through the server and its two baselines, taken in turn
        // by every worker.
        std::vector<std::unique_ptr<Direct>> fresh, once;
        for (int i = 0; i < n; ++i) {
          fresh.push_back(std::make_unique<Direct>(p, pg.sql, true));
          once.push_back(std::make_unique<Direct>(p, pg.sql, false));
        }
        std::vector<Cell> c = RunKinds(
            {pg.name, "  baseline: prepared once, fresh snapshot", "  baseline: prepared once, one snapshot"}, n, o,
            [&](int w, int k) {
              return k == 0 ? clients[w]->Get(pg.path) : k == 1 ? fresh[w]->Fetch() : once[w]->Fetch();
            });
        for (const Cell& x : c) Print(x);
        pg.server.push_back(std::move(c[0]));
        pg.base.push_back(std::move(c[1]));
        pg.once.push_back(std::move(c[2]));
      }
    for (const std::string path : {"/produtos/count", "/hora"})
      for (int n : levels) Print(Run("GET " + path, n, o, [&](int w) { return clients[w]->Get(path); }));

    std::printf("\nratio server/baseline (p50), against prepared once with a fresh snapshot [and in one snapshot]:\n");
    auto ratio = [](const Cell& a, const Cell& b) {
      return a.ms.empty() || b.ms.empty() ? 0.0 : a.Pct(0.5) / b.Pct(0.5);
    };
    for (int k = 0; k < 3; ++k)
      std::printf("  %2d sessions: first page %.2fx [%.2fx]    deep page %.2fx [%.2fx]\n", levels[k],
                  ratio(pages[0].server[k], pages[0].base[k]), ratio(pages[0].server[k], pages[0].once[k]),
                  ratio(pages[1].server[k], pages[1].base[k]), ratio(pages[1].server[k], pages[1].once[k]));

    // Measures that are not cells: run unless --only names another one.
    auto wanted = [&o](const std::string& name) { return o.only.empty() || name.find(o.only) != std::string::npos; };

    // Slow clients beside normal sessions: 200 connections that send part of
    // a request head and then nothing, while 32 sessions read the first page.
    if (wanted("GET " + first + " beside 200 slow clients")) {
      std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
      for (int i = 0; i < 200; ++i) {
        try {
          slow.push_back(std::make_unique<Poco::Net::StreamSocket>(
              Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))));
          slow.back()->sendBytes("GET /api HTTP/1.1\r\nHo", 21);
        } catch (const std::exception&) {
        }
      }
      Cell c = Run("GET " + first + " beside 200 slow clients", 32, o,
                   [&](int w) { return clients[w]->Get(first); });
      Print(c);
      std::printf("  p99 beside slow clients %.2f ms against %.2f ms without (32 sessions)\n", c.Pct(0.99),
                  pages[0].server[2].Pct(0.99));
    }

    // Cookie-less callers: every request a new session; /api never attaches,
    // /hora attaches until the session cap makes idle sessions give way.
    for (const std::string path : {"/api", "/hora"}) {
      if (!wanted("GET " + path + " without cookies")) continue;
      std::vector<std::unique_ptr<Client>> anon;
      for (int i = 0; i < 8; ++i) {
        anon.push_back(std::make_unique<Client>(port, lo.tls, o.gzip));
        anon.back()->ForgetCookies();
      }
      Print(Run("GET " + path + " without cookies", 8, o, [&](int w) { return anon[w]->Get(path); }));
      const auto counts = engine.Pool().GetCounts();
      std::printf("  afterwards: %zu sessions, %zu attachments in use, %zu idle\n", engine.Sessions().Count(),
                  counts.inUse, counts.idle);
    }

    // Many keep-alive connections: each opens its connection, asks once and
    // keeps it open; every one must get an answer (200, or 503 beyond the
    // connection cap), none silence.
    if (wanted("keep-alive connections")) {
      const int many = 2000;
      std::vector<std::unique_ptr<Client>> conns(many);
      std::atomic<int> ok{0}, busy{0}, silent{0};
      std::vector<std::thread> openers;
      const auto t0 = Clock::now();
      for (int t = 0; t < 16; ++t)
        openers.emplace_back([&, t] {
          for (int i = t; i < many; i += 16) {
            conns[i] = std::make_unique<Client>(port, lo.tls, o.gzip);
            conns[i]->ForgetCookies();
            const std::string err = conns[i]->Get("/api");
            if (err.empty()) ++ok;
            else if (err.rfind("HTTP 503", 0) == 0) ++busy;
            else ++silent;
          }
        });
      for (auto& t : openers) t.join();
      std::printf("\n%d keep-alive connections in %.1f s: %d answered 200, %d answered 503 (connection cap), %d "
                  "without an answer\n",
                  many, std::chrono::duration<double>(Clock::now() - t0).count(), ok.load(), busy.load(),
                  silent.load());
    }

    // Resident memory with idle sessions: each new client logs in once and
    // then keeps quiet (its session and database attachment stay open).
    clients.clear();
    if (!wanted("idle sessions")) o.idle = 0;
    const long before = RssKb();
    std::vector<std::unique_ptr<Client>> idle;
    long idleErrors = 0;
    for (int i = 0; i < o.idle; ++i) {
      idle.push_back(std::make_unique<Client>(port, lo.tls, o.gzip));
      if (!idle.back()->Get("/hora").empty()) ++idleErrors;
    }
    const long after = RssKb();
    std::printf("\nresident memory: %.1f MB before, %.1f MB with %d more idle sessions (%ld failed), %.0f KB each\n",
                before / 1024.0, after / 1024.0, o.idle, idleErrors,
                o.idle ? static_cast<double>(after - before) / o.idle : 0.0);
    std::printf("sessions alive: %zu\n", engine.Sessions().Count());
    idle.clear();
    log::Shutdown();
    if (logDir) std::filesystem::remove_all(logDir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaro_bench: %s\n", e.what());
    return 1;
  }
}
