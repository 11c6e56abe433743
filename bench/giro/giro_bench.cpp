// Load driver of the Giro benchmark.
//
// Runs the server in this process (the engine with every route behind a
// plain-HTTP token listener on 127.0.0.1), its sessions opening the database
// through a real Firebird server on loopback, logs a Giro user in, and
// measures, one after the other, p50 and p99 latency of:
//   - GET /api/giro/overview (the chain), GET /api/giro/parados and
//     /api/giro/ruptura (a branch and the chain, first page of 100; parados
//     also a deep page), GET /api/giro/correlacao (30 bases of 5 products);
//   - beside each, its raw statements: the very texts the route runs (taken
//     from the route's own statement builders), with the same parameters,
//     straight through the Firebird client in one connection, in a fresh
//     snapshot per call (as a first page starts one), every column of every
//     row read as text.
// The route and its raw statements run alternately in one cell (so that both
// see the same load of the machine), which stops after --seconds or
// --requests rounds, whichever comes first.
//
// The database must hold the benchmark data (scripts/bench-giro builds it).
//
//   giro_bench --db localhost/3050:/tmp/x/giro.fdb [--seconds 6] [--requests 300] [--conc 1,4]
//              [--only TEXT]
// The SYSDBA password is read from TESSARO_FB_PASSWORD (default masterkey).
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_support.h"
#include "db/firebird.h"
#include "routes/giro/giro.h"
#include "routes/routes.h"
#include "util/log.h"
#include "web/engine.h"
#include "web/json/json.h"
#include "web/listener.h"

namespace {

using namespace tessaro;
using bench::Clock;

struct Options {
  std::string db;
  std::string password = "masterkey";
  double seconds = 6;
  int requests = 300;
  std::vector<int> conc = {1};
  std::string only;
};

// ---- results -----------------------------------------------------------------

struct Cell {
  std::string name;
  int concurrency = 0;
  std::vector<double> ms;
  long errors = 0;
  double elapsed = 0;
  std::string firstError;

  double Pct(double p) const { return bench::Percentil(ms, p); }
};

void PrintHeader() {
  std::printf("%-62s %5s %8s %6s %9s %9s\n", "measure", "conc", "requests", "errors", "p50 ms", "p99 ms");
  std::printf("%s\n", std::string(104, '-').c_str());
}

void Print(const Cell& c) {
  if (c.elapsed == 0) return;
  std::printf("%-62s %5d %8zu %6ld %9.2f %9.2f\n", c.name.c_str(), c.concurrency, c.ms.size() + c.errors, c.errors,
              c.Pct(0.5), c.Pct(0.99));
  if (!c.firstError.empty()) std::printf("    first error: %.300s\n", c.firstError.c_str());
  std::fflush(stdout);
}

// Runs the route and its raw statements alternately on each of n threads
// (the order swapped on every round), so that both see the same load of the
// machine; stops after the time or the budget of rounds.
std::pair<Cell, Cell> RunPar(const std::string& name, int n, const Options& o,
                             const std::function<std::string(int)>& rota,
                             const std::function<std::string(int)>& bruto) {
  std::pair<Cell, Cell> cells;
  cells.first.name = "GET " + name;
  cells.second.name = "  raw statements, fresh snapshot";
  cells.first.concurrency = cells.second.concurrency = n;
  std::atomic<int> budget{o.requests};
  std::vector<std::vector<double>> lat[2] = {std::vector<std::vector<double>>(n), std::vector<std::vector<double>>(n)};
  std::vector<long> errs[2] = {std::vector<long>(n, 0), std::vector<long>(n, 0)};
  std::vector<std::string> firstErr[2] = {std::vector<std::string>(n), std::vector<std::string>(n)};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (int w = 0; w < n; ++w)
    threads.emplace_back([&, w] {
      for (int round = 0; Clock::now() < deadline && budget.fetch_sub(1) > 0; ++round)
        for (int k = 0; k < 2; ++k) {
          const int which = (round + k) % 2;  // 0: the route, 1: the raw statements
          const bench::Chamada c = bench::Cronometra([&] { return which == 0 ? rota(w) : bruto(w); });
          if (c.erro.empty())
            lat[which][w].push_back(c.ms);
          else {
            if (firstErr[which][w].empty()) firstErr[which][w] = c.erro;
            ++errs[which][w];
          }
        }
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (int which = 0; which < 2; ++which) {
    Cell& c = which == 0 ? cells.first : cells.second;
    c.elapsed = elapsed;
    for (int w = 0; w < n; ++w) {
      c.ms.insert(c.ms.end(), lat[which][w].begin(), lat[which][w].end());
      c.errors += errs[which][w];
      if (c.firstError.empty()) c.firstError = firstErr[which][w];
    }
  }
  return cells;
}

// ---- the HTTP client -----------------------------------------------------------

// A browser of the Giro page: one keep-alive connection, its session cookie
// and the user token.
class Client {
 public:
  explicit Client(int port) : port_(port) {}
  void SetToken(std::string token) { token_ = std::move(token); }

  // "" on success (status 200, no "ERRO"); the body in `body`. A connection
  // the server closed (idle keep-alive) is opened again once.
  std::string Call(const std::string& method, const std::string& path, const std::string& send = "",
                   std::string* body = nullptr) {
    for (int attempt = 0;; ++attempt) {
      try {
        return Exchange(method, path, send, body);
      } catch (const Poco::Exception& e) {
        session_.reset();
        if (attempt > 0) return e.displayText();
      }
    }
  }

 private:
  std::string Exchange(const std::string& method, const std::string& path, const std::string& send,
                       std::string* body) {
    if (!session_) {
      session_ = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", port_);
      session_->setKeepAlive(true);
    }
    Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    req.setKeepAlive(true);
    if (!token_.empty()) req.set("Authorization", "Bearer " + token_);
    bench::PoeSessao(req, cookie_);
    if (!send.empty()) {
      req.setContentType("application/json");
      req.setContentLength(static_cast<std::streamsize>(send.size()));
    }
    session_->sendRequest(req) << send;
    Poco::Net::HTTPResponse res;
    std::istream& in = session_->receiveResponse(res);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    bench::GuardaSessao(res, cookie_);
    if (res.getStatus() != 200) return "HTTP " + std::to_string(res.getStatus()) + " " + text.substr(0, 300);
    if (text.find("\"ERRO\"") != std::string::npos) return text.substr(0, 300);
    if (body) *body = std::move(text);
    return "";
  }

  int port_;
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
  std::string token_, cookie_;
};

// ---- the raw statements ------------------------------------------------------------

// A statement with its parameters.
struct Sql {
  std::string text;
  std::vector<std::pair<std::string, db::Param>> params;
};

// Reads every column of every row as text; the number of bytes read.
std::size_t Drain(db::Query& q) {
  std::size_t bytes = 0;
  while (q.Next())
    for (int i = 0; i < q.FieldCount(); ++i) bytes += q[i].AsString().size();
  return bytes;
}

// The statements of one route run straight through the client library, each
// prepared once, in a fresh snapshot per call. `after` runs more statements
// on the rows of the last one (the correlated products of each base).
class Direct {
 public:
  using Depois = std::function<std::size_t(db::Query& last, db::Connection& c)>;
  Direct(const db::ConnectParams& p, std::vector<Sql> sqls, Depois after = {})
      : c_(p), sqls_(std::move(sqls)), after_(std::move(after)) {
    c_.Open();
    for (const Sql& s : sqls_) {
      queries_.push_back(std::make_unique<db::Query>(c_, s.text));
      for (const auto& [name, value] : s.params) queries_.back()->Set(name, value);
    }
  }
  std::string Fetch() {
    c_.Commit();
    db::TxOptions t;
    t.isolation = db::Isolation::Snapshot;
    c_.Start(t);
    std::size_t bytes = 0;
    for (auto& q : queries_) {
      q->Open();
      bytes += q.get() == queries_.back().get() && after_ ? after_(*q, c_) : Drain(*q);
      q->Close();
    }
    return bytes ? "" : "no rows";
  }

 private:
  db::Connection c_;
  std::vector<Sql> sqls_;
  Depois after_;
  std::vector<std::unique_ptr<db::Query>> queries_;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--db") o.db = next();
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--requests") o.requests = std::atoi(next().c_str());
    else if (a == "--only") o.only = next();
    else if (a == "--conc") {
      o.conc.clear();
      std::stringstream s(next());
      for (std::string n; std::getline(s, n, ',');)
        if (std::atoi(n.c_str()) > 0) o.conc.push_back(std::atoi(n.c_str()));
    } else
      return false;
  }
  if (const char* p = std::getenv("TESSARO_FB_PASSWORD"); p && *p) o.password = p;
  return !o.db.empty() && o.seconds > 0 && o.requests > 0 && !o.conc.empty();
}

// A route and its raw statements.
struct Medida {
  std::string name;
  std::string path;
  std::function<std::unique_ptr<Direct>()> direct;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: giro_bench --db host/port:/path.fdb [--seconds S] [--requests N] [--conc 1,4] "
                 "[--only TEXT]\n");
    return 2;
  }
  // The server's log lines go to a folder of the run, removed at the end.
  char dirTemplate[] = "/tmp/tessaro-giro-bench-logs-XXXXXX";
  const char* logDir = mkdtemp(dirTemplate);
  auto fim = [&](int codigo) {
    log::Shutdown();
    if (logDir) std::filesystem::remove_all(logDir);
    return codigo;
  };
  try {
    if (logDir) log::Init(logDir, false);

    web::EngineConfig cfg;
    cfg.exeDir = logDir ? logDir : "/tmp";
    auto& s = cfg.settings;
    s.databaseName = o.db;
    s.dbUser = "SYSDBA";
    s.dbPassword = o.password;
    s.apiHttp = true;
    s.signingKey = "chave-do-benchmark-do-giro-com-32-bytes";
    s.limitPadrao = "100";
    cfg.sessionLimits = {128, 0};
    web::Engine engine(cfg);
    routes::RegisterRoutes(engine);
    web::ListenerOptions lo;
    lo.bindAddress = "127.0.0.1";
    lo.maxConnectionsPerAddress = 0;
    web::Listener listener(engine, lo);
    const int port = listener.Port();
    engine.SetTokenPort(port);  // the Giro routes live on the token listener

    const int maxConc = *std::max_element(o.conc.begin(), o.conc.end());
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < maxConc; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      std::string body;
      if (std::string err = clients.back()->Call("POST", "/api/giro/auth/login",
                                                 R"({"codigo":"1","senha":"bench"})", &body);
          !err.empty())
        throw std::runtime_error("login: " + err);
      const auto v = json::Parse(body);
      if (!v || !v->Find("token")) throw std::runtime_error("login: " + body.substr(0, 300));
      clients.back()->SetToken((*v)["token"].AsString());
    }
    std::string body;
    if (std::string err = clients[0]->Call("GET", "/api/giro/overview?filial=0", "", &body); !err.empty())
      throw std::runtime_error("overview: " + err);
    std::printf("database: %s\nchain overview: %s\n", o.db.c_str(), body.c_str());
    std::printf("cells stop after %.1f s or %d requests\n\n", o.seconds, o.requests);

    db::ConnectParams p;
    p.database = o.db;
    p.user = "SYSDBA";
    p.password = o.password;

    auto analise = [](std::int64_t filial, std::int64_t offset) {
      routes::giro::PedidoAnalise a;
      a.filial = filial;
      a.offset = offset;
      return a;
    };
    auto doisSql = [](const routes::giro::Sentencas& s) {
      return std::vector<Sql>{{s.totais, s.parametros}, {s.lista, s.parametros}};
    };
    auto medidaAnalise = [&](std::string nome, std::string path, routes::giro::Sentencas sentencas) {
      return Medida{std::move(nome), std::move(path),
                    [&p, doisSql, sentencas] { return std::make_unique<Direct>(p, doisSql(sentencas)); }};
    };
    std::vector<Medida> medidas;
    medidas.push_back({"overview (chain)", "/api/giro/overview?filial=0", [&p] {
                         return std::make_unique<Direct>(
                             p, std::vector<Sql>{{routes::giro::kSentencaOverview, {{"fil", db::Param::Int(0)}}}});
                       }});
    medidas.push_back({"overview (branch 2)", "/api/giro/overview?filial=2", [&p] {
                         return std::make_unique<Direct>(
                             p, std::vector<Sql>{{routes::giro::kSentencaOverview, {{"fil", db::Param::Int(2)}}}});
                       }});
    medidas.push_back(medidaAnalise("parados (branch 1, first page)", "/api/giro/parados?filial=1",
                                    routes::giro::SentencasParados(analise(1, 0), 60)));
    medidas.push_back(medidaAnalise("parados (chain, first page)", "/api/giro/parados?filial=0",
                                    routes::giro::SentencasParados(analise(0, 0), 60)));
    medidas.push_back(medidaAnalise("parados (branch 1, offset 2000)", "/api/giro/parados?filial=1&offset=2000",
                                    routes::giro::SentencasParados(analise(1, 2000), 60)));
    medidas.push_back(medidaAnalise("ruptura (branch 1, first page)", "/api/giro/ruptura?filial=1",
                                    routes::giro::SentencasRuptura(analise(1, 0), nullptr, false)));
    medidas.push_back(medidaAnalise("ruptura (chain, first page)", "/api/giro/ruptura?filial=0",
                                    routes::giro::SentencasRuptura(analise(0, 0), nullptr, false)));
    for (std::int64_t filial : {1, 0}) {
      const auto c = routes::giro::MontaCorrelacao(filial, 30, 0, 5, false);
      medidas.push_back(
          {"correlacao (" + std::string(filial ? "branch 1" : "chain") + ", 30 bases x 5)",
           "/api/giro/correlacao?filial=" + std::to_string(filial), [&p, c, filial] {
             // The count, the page of bases, and the correlated products of each base.
             auto correlatos = std::make_shared<std::unique_ptr<db::Query>>();
             return std::make_unique<Direct>(
                 p,
                 std::vector<Sql>{{c.total, {{"fil", db::Param::Int(filial)}}},
                                  {c.bases, {{"fil", db::Param::Int(filial)}}}},
                 [c, filial, correlatos](db::Query& bases, db::Connection& conn) {
                   if (!*correlatos) *correlatos = std::make_unique<db::Query>(conn, c.correlatos);
                   db::Query& q = **correlatos;
                   std::size_t bytes = 0;
                   while (bases.Next()) {
                     for (int i = 0; i < bases.FieldCount(); ++i) bytes += bases[i].AsString().size();
                     q.Set("fil", db::Param::Int(filial));
                     q.Set("base", db::Param::Int(bases.Field("ID_PRODUTO_BASE").AsInteger()));
                     q.Open();
                     bytes += Drain(q);
                     q.Close();
                   }
                   return bytes;
                 });
           }});
    }

    PrintHeader();
    struct Par {
      std::string name;
      int conc;
      Cell server, raw;
    };
    std::vector<Par> pares;
    for (const Medida& m : medidas) {
      if (!o.only.empty() && m.name.find(o.only) == std::string::npos) continue;
      for (int n : o.conc) {
        std::vector<std::unique_ptr<Direct>> direct;
        for (int i = 0; i < n; ++i) direct.push_back(m.direct());
        // A few untimed calls first (statement preparation, the database's page cache).
        for (int i = 0; i < 3; ++i) {
          clients[0]->Call("GET", m.path);
          direct[0]->Fetch();
        }
        auto [srv, raw] = RunPar(
            m.name, n, o, [&](int w) { return clients[w]->Call("GET", m.path); },
            [&](int w) { return direct[w]->Fetch(); });
        Print(srv);
        Print(raw);
        pares.push_back({m.name, n, std::move(srv), std::move(raw)});
      }
    }
    std::printf("\nratio route/raw statements:\n");
    for (const Par& x : pares) {
      const double r50 = x.raw.Pct(0.5) > 0 ? x.server.Pct(0.5) / x.raw.Pct(0.5) : 0;
      const double r99 = x.raw.Pct(0.99) > 0 ? x.server.Pct(0.99) / x.raw.Pct(0.99) : 0;
      std::printf("  %-44s conc %2d: p50 %.2fx  p99 %.2fx\n", x.name.c_str(), x.conc, r50, r99);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "giro_bench: %s\n", e.what());
    return fim(1);
  }
  return fim(0);
}
