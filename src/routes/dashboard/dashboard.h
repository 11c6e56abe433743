#pragma once
// The managers' dashboards and reports: what their routes share (branch
// choice, period, exact sums, the published answer with its "Hash") and the
// statements they run, exposed so that the benchmark times the very same
// text the routes send.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "util/brformat.h"
#include "web/engine.h"
#include "web/json/json.h"

namespace tessaro::routes::painel {

// The routes, by kind: sales dashboards, reports, financial dashboard and
// cash-flow listing.
web::RouteTable RotasPainel();
web::RouteTable RotasRelatorios();
web::RouteTable RotasFinanceiroWeb();

// ---- exact sums -------------------------------------------------------------

// An amount read from a statement's exact decimals and summed without
// rounding: an integer count of 10^-8 (NUMERIC columns of scale up to 8 are
// held exactly; products of two NUMERIC(15,4) are of scale 8). Rounded only
// when written.
class Soma {
 public:
  static constexpr std::int64_t kEscala = 100000000;
  Soma() = default;
  // NULL is 0; NUMERIC/DECIMAL and integers exactly (a larger scale rounded
  // half away from zero); floating columns to the nearest 10^-8.
  static Soma De(const db::Field& f);
  static Soma Bruto(std::int64_t v) {
    Soma s;
    s.v_ = v;
    return s;
  }
  std::int64_t Valor() const { return v_; }
  Soma operator+(Soma o) const { return Bruto(v_ + o.v_); }
  Soma operator-(Soma o) const { return Bruto(v_ - o.v_); }
  Soma& operator+=(Soma o) {
    v_ += o.v_;
    return *this;
  }
  // Two decimals, rounded half away from zero once, decimal point, no
  // grouping ("109.45", "-20.30", "0.00").
  std::string Fixo2() const;
  json::Value Json() const { return json::Value::Str(Fixo2()); }

 private:
  std::int64_t v_ = 0;
};

// ---- branches -----------------------------------------------------------------

struct Filial {
  std::int64_t codigo = 0;
  std::string empresa, fantasia, cnpj, contato, email;
};

// Which dashboard a branch takes part in (its flag in TBLCAPFILIAIS).
enum class Participa { Vendas, Financeiro };

// The branches of a web dashboard: a CNPJ of exactly 14 characters selects
// the branches whose stored (masked) CNPJ equals it; any other text selects
// every branch flagged for the dashboard, in code order.
std::vector<Filial> FiliaisDoPainel(db::Connection& dm, const std::string& cnpj, Participa p);

// The answer to a web dashboard whose CNPJ matched no branch (or that has no
// branch flagged): {"ERRO": "Filial nao localizada no Dashboard Cnpj: " + cnpj}.
void FilialNaoLocalizada(web::Context& ctx, const std::string& prefixo, const std::string& cnpj);

// ---- period ---------------------------------------------------------------------

struct Periodo {
  std::string textoInicial, textoFinal;  // as used ("01/03/2024")
  util::Date inicial, final;
  std::string Mes() const;  // "MM/YYYY" of the start
};

// A short date (DD/MM/YYYY, blanks around ignored) and nothing else: no
// time, no other form. Nothing when the text is not one.
std::optional<util::Date> DataCurta(const std::string& texto);

// The first day of today's month to today.
Periodo MesCorrente(const util::Date& hoje);
// An empty start gives the current month (the end given is then ignored);
// otherwise both texts must be short dates (DD/MM/YYYY): std::invalid_argument
// names the text that is not.
Periodo LePeriodo(const std::string& inicial, const std::string& final, const util::Date& hoje);
// The same, checked for the validated routes: nothing when valid, otherwise
// the message of the 400 answer (bad date, end before start, 61 days or more).
std::optional<std::string> ValidaPeriodo(const std::string& inicial, const std::string& final,
                                         const util::Date& hoje, Periodo& out);
// The 400 answer of a validated route: {"ok": false, "erro": texto}.
void Recusa(web::Context& ctx, const std::string& texto);
// Whole days from a to b (negative when b is before a).
std::int64_t DiasEntre(const util::Date& a, const util::Date& b);
// The local date of the process clock.
util::Date Hoje();

// "05.03-QUARTA": day and month, then the weekday's name in capitals.
std::string RotuloDia(const util::Date& d);

// ---- publication ------------------------------------------------------------------

// Lowercase hexadecimal SHA-256 of a text's bytes.
std::string Sha256Hex(const std::string& text);

// Where a published answer is pushed (the dashboard server's data path).
enum class Destino { Dashboard, DashboardV2, Financeiro, Usuarios };

// Answers {"StartsAt", chave: conteudo, "Count": 0, "Hash": SHA-256 of
// conteudo's compact JSON text, "EndsAt"} (replacing any earlier answer of
// the request) and queues its push; returns the hash.
std::string Publica(web::Context& ctx, const std::string& chave, json::Value conteudo, Destino destino);

// ---- statements ---------------------------------------------------------------------

// How invoice sales count: the mobile dashboard takes printed invoices of the
// sales CFOPs at their accounting value; the web dashboards take every valid
// invoice at the item's share of the invoice value.
enum class FormaNota { Movel, Web };
// What the sales statement sums per: section, day, day and section.
enum class Agrupamento { Secao, Dia, DiaSecao };

// The sales statement of the dashboards: returns received, returns invoiced,
// invoice sales and both coupon tables, summed into vendas, custo, devolucao
// and custodevolucao per group. Parameters :DATA1, :DATA2 and, when
// `porFilial`, :cod_filial.
std::string SqlVendas(Agrupamento a, FormaNota f, bool porFilial);

// The financial dashboard's daily forecast (:data1, :data2, and :codfilial
// when `porFilial`) and account balances (:codfilial).
std::string SqlPrevisao(bool porFilial);
std::string SqlSaldos();

// The reports' statements, without paging and order: /vendas binds FILIAL,
// DT_INI, DT_FIM; /compras FILIAL_PESQUISA, DATAINI, DATAFIM.
std::string SqlRelatorioVendas();
std::string SqlRelatorioCompras();
// The whole statement a report runs: the comment line, the report as X, the
// page clause and the order clause.
std::string SqlRelatorio(bool vendas, const std::string& paginacao, const std::string& ordem);

}  // namespace tessaro::routes::painel
