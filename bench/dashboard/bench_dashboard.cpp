// Load driver of the dashboards' benchmark.
//
// Runs the server in this process (the engine with every route behind a
// plain-HTTP listener on 127.0.0.1), its sessions on a real Firebird server on
// loopback, over the data of bench/dashboard/seed.sql.in, and measures one
// client at a time, for the previous calendar month of branch 1:
//   - GET /dashboard_web, /dashboard_web_v2, /vendas (ALL=Y) and
//     /dashboard_financeiro_web: p50 and p99 of the whole request;
//   - beside each, the statements that route runs (the same text, from the
//     routes' own builders), fetched straight through the client library in
//     a fresh transaction per call, every column read as text: p50 and p99.
// scripts/bench-dashboard runs it twice: on the fixtures' schema, then after
// creating the indexes the README recommends for the ERP's schema (a new
// process, so that no statement prepared before them is reused).
//
//   tessaro_bench_dashboard --db localhost/3050:/tmp/x/bench.fdb [--requests 8] [--seconds 60]
//                           [--only TEXT] [--title TEXT] [--sql]
// --sql prints the statements of each measure (for their plans) instead.
// The SYSDBA password is read from TESSARO_FB_PASSWORD (default masterkey).
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../bench_support.h"
#include "db/firebird.h"
#include "routes/dashboard/dashboard.h"
#include "routes/routes.h"
#include "util/brformat.h"
#include "util/background.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/engine.h"
#include "web/listener.h"

namespace {

using namespace tessaro;
namespace painel = routes::painel;
using bench::Clock;

const std::string kUser = "bench";
const std::string kPass = "bench-senha";
const std::string kCnpj = "12345678000195";  // branch 1 of the seed

struct Options {
  std::string db;
  std::string password = "masterkey";
  int requests = 8;
  double seconds = 60;
  std::string only;
  std::string titulo = "ERP schema as in the fixtures";
  bool sql = false;  // print the statements and stop
};

// ---- results -----------------------------------------------------------------

struct Amostra {
  std::vector<double> ms;
  std::string erro;
  double Pct(double p) const { return bench::Percentil(ms, p); }
};

// Calls `work` until the request budget or the time ends (at least twice).
Amostra Mede(const Options& o, const std::function<std::string()>& work) {
  Amostra a;
  const auto fim = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.requests; ++i) {
    if (i >= 2 && Clock::now() > fim) break;
    const bench::Chamada c = bench::Cronometra(work);
    if (!c.erro.empty()) {
      a.erro = c.erro;
      break;
    }
    a.ms.push_back(c.ms);
  }
  return a;
}

// Times one call into `a`; its error, "" on success.
std::string Cronometra(Amostra& a, const std::function<std::string()>& work) {
  const bench::Chamada c = bench::Cronometra(work);
  if (c.erro.empty())
    a.ms.push_back(c.ms);
  else
    a.erro = c.erro;
  return c.erro;
}

// ---- the HTTP client -------------------------------------------------------------

// One manager's browser: one keep-alive connection and one session cookie.
class Cliente {
 public:
  explicit Cliente(int porta) : sessao_("127.0.0.1", static_cast<Poco::UInt16>(porta)) {
    sessao_.setKeepAlive(true);
    sessao_.setTimeout(Poco::Timespan(600, 0));
    // The server closes a connection idle for KEEPALIVE_MS (5 s): the client
    // opens a new one after 4 s.
    sessao_.setKeepAliveTimeout(Poco::Timespan(4, 0));
  }
  // "" when the answer is 200 without "ERRO"; the body's size in `bytes`. A
  // connection the server closed meanwhile is opened again once.
  std::string Get(const std::string& path, std::size_t* bytes = nullptr) {
    try {
      return Pede(path, bytes);
    } catch (const Poco::Exception&) {
      sessao_.reset();
      return Pede(path, bytes);
    }
  }

 private:
  std::string Pede(const std::string& path, std::size_t* bytes) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    req.setKeepAlive(true);
    req.set("Authorization", auth_);
    bench::PoeSessao(req, cookie_);
    sessao_.sendRequest(req);
    Poco::Net::HTTPResponse res;
    std::istream& in = sessao_.receiveResponse(res);
    // Read at once into a body of the announced size.
    std::string text;
    if (res.hasContentLength()) {
      text.resize(static_cast<std::size_t>(res.getContentLength64()));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    } else {
      Poco::StreamCopier::copyToString(in, text);
    }
    bench::GuardaSessao(res, cookie_);
    if (res.getStatus() != 200) return "HTTP " + std::to_string(res.getStatus()) + " " + text.substr(0, 300);
    if (text.rfind("{\"ERRO\"", 0) == 0) return text.substr(0, 300);
    if (bytes) *bytes = text.size();
    return "";
  }

  Poco::Net::HTTPClientSession sessao_;
  std::string auth_ = bench::BasicAuth(kUser, kPass);
  std::string cookie_;
};

// ---- the statements straight through the client library --------------------------

struct Instrucao {
  std::string sql;
  std::function<void(db::Query&)> parametros;
};

class Direto {
 public:
  Direto(const db::ConnectParams& p, std::vector<Instrucao> instrucoes, db::Isolation isolamento)
      : c_(p), isolamento_(isolamento) {
    c_.Open();
    for (auto& i : instrucoes) {
      qs_.push_back(std::make_unique<db::Query>(c_, i.sql));
      params_.push_back(std::move(i.parametros));
    }
  }
  // Runs every statement once in a new transaction; the rows read in `linhas`.
  std::string Executa(std::size_t* linhas = nullptr) {
    c_.Commit();
    db::TxOptions t;
    t.isolation = isolamento_;
    c_.Start(t);
    std::size_t n = 0;
    for (std::size_t k = 0; k < qs_.size(); ++k) {
      db::Query& q = *qs_[k];
      q.Close();
      if (params_[k]) params_[k](q);
      q.Open();
      std::size_t bytes = 0;
      while (q.Next()) {
        ++n;
        for (int i = 0; i < q.FieldCount(); ++i) bytes += q[i].AsString().size();
      }
    }
    if (linhas) *linhas = n;
    return "";
  }

 private:
  db::Connection c_;
  db::Isolation isolamento_;
  std::vector<std::unique_ptr<db::Query>> qs_;
  std::vector<std::function<void(db::Query&)>> params_;
};

// ---- the measures -------------------------------------------------------------------

struct Caso {
  std::string nome;
  std::string path;
  std::vector<Instrucao> instrucoes;
  db::Isolation isolamento = db::Isolation::ReadCommitted;
};

std::vector<Caso> Casos(const util::Date& ini, const util::Date& fim) {
  const std::string periodo = "&data_inicial=" + util::DateText(ini) + "&data_final=" + util::DateText(fim);
  auto filial = [](db::Query& q) { q.Set("cnpj", db::Param::Text("12.345.678/0001-95")); };
  const Instrucao lookup{
      " select tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , tblcapfiliais.cnpj from "
      "tblcapfiliais  where tblcapfiliais.cnpj = :cnpj ",
      filial};
  auto vendas = [ini, fim](db::Query& q) {
    q.Set("DATA1", db::Param::OfDate(ini));
    q.Set("DATA2", db::Param::OfDate(fim));
    q.Set("cod_filial", db::Param::Int(1));
  };
  auto previsao = [ini, fim](db::Query& q) {
    q.Set("data1", db::Param::OfDate(ini));
    q.Set("data2", db::Param::OfDate(fim));
    q.Set("codfilial", db::Param::Int(1));
  };
  auto saldos = [](db::Query& q) { q.Set("codfilial", db::Param::Int(1)); };
  auto relatorio = [ini, fim](db::Query& q) {
    q.Set("FILIAL", db::Param::Int(1));
    q.Set("DT_INI", db::Param::OfTimestamp({ini, {0, 0, 0, 0}}));
    q.Set("DT_FIM", db::Param::OfTimestamp({fim, {23, 59, 59, 0}}));
  };
  using painel::Agrupamento;
  using painel::FormaNota;
  const std::string filtro = "filter1=FILIAL%3D1&filter2=DT_INI%3D" + util::DateText(ini) + "&filter3=DT_FIM%3D" +
                             util::DateText(fim) + "&filter4=ALL%3DY";
  std::string filtroCodificado;
  for (char c : filtro) filtroCodificado += c == '/' ? std::string("%2F") : std::string(1, c);
  return {
      {"GET /dashboard_web (branch 1, one month)",
       "/dashboard_web?CNPJ=" + kCnpj + periodo,
       {lookup, {painel::SqlVendas(Agrupamento::Secao, FormaNota::Web, true), vendas},
        {painel::SqlVendas(Agrupamento::Dia, FormaNota::Web, true), vendas}}},
      {"GET /dashboard_web_v2 (branch 1, one month)",
       "/dashboard_web_v2?CNPJ=" + kCnpj + periodo,
       {lookup, {painel::SqlVendas(Agrupamento::DiaSecao, FormaNota::Web, true), vendas}}},
      {"GET /vendas (branch 1, one month, ALL=Y)",
       "/vendas?" + filtroCodificado,
       {{painel::SqlRelatorio(true, "", " order by 6 "), relatorio}},
       db::Isolation::Snapshot},
      {"GET /dashboard_financeiro_web (branch 1, one month)",
       "/dashboard_financeiro_web?CNPJ=" + kCnpj + periodo,
       {lookup, {painel::SqlPrevisao(true), previsao}, {painel::SqlSaldos(), saldos}}},
  };
}

void Rodada(const std::string& titulo, const Options& o, Cliente& cliente, const db::ConnectParams& p,
            const std::vector<Caso>& casos) {
  std::printf("\n%s\n", titulo.c_str());
  std::printf("%-52s %10s %10s %10s %10s %7s %10s\n", "measure", "p50 ms", "p99 ms", "raw p50", "raw p99",
              "ratio", "size");
  std::printf("%s\n", std::string(115, '-').c_str());
  for (const Caso& c : casos) {
    if (!o.only.empty() && c.nome.find(o.only) == std::string::npos) continue;
    std::size_t bytes = 0, linhas = 0;
    // Warm up both (and check that they answer), then measure.
    std::unique_ptr<Direto> d;
    try {
      web::ResetRateLimitForTests();
      if (std::string e = cliente.Get(c.path, &bytes); !e.empty()) throw std::runtime_error(e);
      d = std::make_unique<Direto>(p, c.instrucoes, c.isolamento);
      d->Executa(&linhas);
    } catch (const std::exception& e) {
      std::printf("%-52s failed: %.300s\n", c.nome.c_str(), e.what());
      continue;
    }
    Direto& direto = *d;
    // Route and statements alternate, so both meet the same load of the
    // machine.
    Amostra rota, bruto;
    Mede(o, [&] {
      std::string e = Cronometra(rota, [&] {
        web::ResetRateLimitForTests();  // the per-day dashboard admits one call a minute
        return cliente.Get(c.path);
      });
      return e.empty() ? Cronometra(bruto, [&] { return direto.Executa(); }) : e;
    });
    char tamanho[64];
    std::snprintf(tamanho, sizeof tamanho, "%.1f KB", bytes / 1024.0);
    std::printf("%-52s %10.1f %10.1f %10.1f %10.1f %6.2fx %10s  (%zu samples, %zu rows)\n", c.nome.c_str(),
                rota.Pct(0.5), rota.Pct(0.99), bruto.Pct(0.5), bruto.Pct(0.99),
                bruto.Pct(0.5) > 0 ? rota.Pct(0.5) / bruto.Pct(0.5) : 0.0, tamanho, rota.ms.size(), linhas);
    if (!rota.erro.empty()) std::printf("    route error: %.300s\n", rota.erro.c_str());
    if (!bruto.erro.empty()) std::printf("    raw error: %.300s\n", bruto.erro.c_str());
    std::fflush(stdout);
  }
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--db") o.db = next();
    else if (a == "--requests") o.requests = std::atoi(next().c_str());
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--only") o.only = next();
    else if (a == "--title") o.titulo = next();
    else if (a == "--sql") o.sql = true;
    else return false;
  }
  if (const char* p = std::getenv("TESSARO_FB_PASSWORD"); p && *p) o.password = p;
  return !o.db.empty() && o.requests > 0 && o.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tessaro_bench_dashboard --db host/port:/path.fdb [--requests N] [--seconds S] "
                 "[--only TEXT] [--title TEXT] [--sql]\n");
    return 2;
  }
  // The allocator as MVC_TESSARO's main sets it.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  try {
    char dirTemplate[] = "/tmp/tessaro-bench-dashboard-logs-XXXXXX";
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
    s.processadorId = "BENCH";
    // No dashboard server: every push ends at once without a connection.
    s.ipApiDashboard = "";
    web::Engine engine(cfg);
    routes::RegisterRoutes(engine);
    web::ListenerOptions lo;
    lo.bindAddress = "127.0.0.1";
    lo.tls = false;
    web::Listener listener(engine, lo);
    Cliente cliente(listener.Port());

    // The previous calendar month.
    const util::Date hoje = util::LocalDateTime(util::Now()).date;
    util::Date ini{hoje.year, hoje.month - 1, 1};
    if (ini.month == 0) ini = {hoje.year - 1, 12, 1};
    util::Date fim{hoje.year, hoje.month, 1};
    {
      // The day before the first of this month.
      static const int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const bool bissexto = (ini.year % 4 == 0 && ini.year % 100 != 0) || ini.year % 400 == 0;
      fim = {ini.year, ini.month, kDias[ini.month - 1] + (ini.month == 2 && bissexto ? 1 : 0)};
    }
    db::ConnectParams p;
    p.database = o.db;
    p.user = "SYSDBA";
    p.password = o.password;
    {
      db::Connection c(p);
      c.Open();
      for (const char* t : {"SRQNF", "SRQNFD", "PRODNF", "NOTAF", "TBLFLUXOCAIXA", "SRQPRO"}) {
        db::Query q(c, std::string("select count(*) from ") + t);
        q.Open();
        q.Next();
        std::printf("%-14s %10lld rows\n", t, static_cast<long long>(q[0].AsInteger()));
      }
    }
    std::printf("period %s to %s, branch 1 of 3; one client; cells stop after %d requests or %.0f s; plain HTTP\n",
                util::DateText(ini).c_str(), util::DateText(fim).c_str(), o.requests, o.seconds);

    const auto casos = Casos(ini, fim);
    if (o.sql) {
      for (const Caso& c : casos)
        for (const Instrucao& i : c.instrucoes) std::printf("-- %s\n%s;\n\n", c.nome.c_str(), i.sql.c_str());
    } else {
      Rodada(o.titulo, o, cliente, p, casos);
    }
    util::background::StopAll();
    log::Shutdown();
    if (logDir) std::filesystem::remove_all(logDir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaro_bench_dashboard: %s\n", e.what());
    util::background::StopAll();
    return 1;
  }
}
