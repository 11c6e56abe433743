// What the dashboards share: exact sums, branch choice, period, day labels,
// and the published answer with its "Hash" and push.
#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <cmath>
#include <stdexcept>

#include "fiscal/money.h"
#include "routes/dashboard/dashboard.h"
#include "routes/dashboard/envio.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"
#include "web/session.h"

namespace tessaro::routes::painel {

// ---- exact sums ---------------------------------------------------------------

namespace {

// Gives 1 for n of zero or less.
std::int64_t Potencia10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// a / b rounded half away from zero (b > 0).
std::int64_t DivideArredondando(std::int64_t a, std::int64_t b) {
  // C++ division truncates, so the remainder decides the rounding. 7/2: q 3, r 1, 2·1 ≥ 2 gives 4.
  // −7/2: q −3, r −1 gives −4. 5/3: r 2, 4 ≥ 3 gives 2.
  const std::int64_t q = a / b, r = a % b;
  if (2 * (r < 0 ? -r : r) >= b) return a < 0 ? q - 1 : q + 1;
  return q;
}

}  // namespace

Soma Soma::De(const db::Field& f) {
  // NULL gives the default Soma.
  if (f.IsNull()) return {};
  switch (f.GetType()) {
    case db::Field::Type::Integer:
    case db::Field::Type::Decimal: {
      const int escala = f.Scale();
      // Exact columns are rescaled to eight decimals. With scale 2, 1234 (12.34) becomes
      // 1234·10^6. With scale 10, 12345678901 is divided by 100 with rounding, giving 123456789.
      if (escala <= 8) return Bruto(f.ScaledValue() * Potencia10(8 - escala));
      return Bruto(DivideArredondando(f.ScaledValue(), Potencia10(escala - 8)));
    }
    case db::Field::Type::Double:
      // Floating and other columns are multiplied by kEscala and rounded to the nearest integer.
      return Bruto(std::llround(f.AsDouble() * static_cast<double>(kEscala)));
    default:
      return Bruto(std::llround(f.AsDouble() * static_cast<double>(kEscala)));
  }
}

// Dividing by 10^6 turns the eight-decimal value into cents, rounded half away from zero:
// 1234567000 gives 1235 cents, written with two decimals.
std::string Soma::Fixo2() const { return fiscal::Money::Cents(DivideArredondando(v_, 1000000)).Text(2); }

// ---- branches -------------------------------------------------------------------

std::vector<Filial> FiliaisDoPainel(db::Connection& dm, const std::string& cnpj, Participa p) {
  std::string sql;
  std::string mascara;
  if (util::Utf8Length(cnpj) == 14) {
    util::FormataCnpj(cnpj, mascara);
    sql =
        " select tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , tblcapfiliais.cnpj from "
        "tblcapfiliais  where tblcapfiliais.cnpj = :cnpj ";
  } else {
    sql = std::string(
              " select tblcapfiliais.codigo , tblcapfiliais.empresa , tblcapfiliais.fantasia , tblcapfiliais.cnpj "
              "from tblcapfiliais  where ") +
          (p == Participa::Vendas ? "INTEGRA_DASHBOARWEB" : "INTEGRA_DASHBOARD_FIN_WEB") +
          " = 1 order by tblcapfiliais.codigo ";
  }
  db::Query q(dm, sql);
  if (util::Utf8Length(cnpj) == 14) q.Set("cnpj", db::Param::Text(mascara));
  q.Open();
  std::vector<Filial> out;
  while (q.Next()) {
    Filial f;
    f.codigo = q.Field("CODIGO").AsInteger();
    f.empresa = q.Field("EMPRESA").AsString();
    f.fantasia = q.Field("FANTASIA").AsString();
    f.cnpj = q.Field("CNPJ").AsString();
    out.push_back(std::move(f));
  }
  return out;
}

void FilialNaoLocalizada(web::Context& ctx, const std::string& prefixo, const std::string& cnpj) {
  // The error answer's text is the prefix followed directly by the CNPJ as received.
  web::ErrorAnswer(ctx, prefixo + cnpj);
}

// ---- period -----------------------------------------------------------------------

namespace {

std::string DoisDigitos(int n) { return util::ZerosEsquerda(n, 2); }

util::Date LeData(const std::string& texto) {
  const auto d = DataCurta(texto);
  // invalid_argument is the exception ValidaPeriodo catches to answer with its format message.
  if (!d) throw std::invalid_argument("'" + texto + "' não é uma data válida");
  return *d;
}

}  // namespace

std::optional<util::Date> DataCurta(const std::string& texto) {
  const std::string t = util::Trim(texto);
  const auto d = util::ParseDataHoraBr(t);
  // Only the bare 10-character date is accepted once trimmed; a text that also carries a time
  // parses but is refused.
  if (!d || t.size() != 10) return std::nullopt;
  return d->date;
}

void Recusa(web::Context& ctx, const std::string& texto) {
  json::Value o = json::Value::Object();
  o.Add("ok", json::Value::Bool(false));
  o.Add("erro", json::Value::Str(texto));
  // A 400 answer, unlike the 200 status answers.
  web::Render(ctx, o, 400);
}

// Month, then year, e.g. month 3 gives "03/" followed by the year.
std::string Periodo::Mes() const { return DoisDigitos(inicial.month) + "/" + std::to_string(inicial.year); }

util::Date Hoje() { return util::LocalDateTime(util::Now()).date; }

Periodo MesCorrente(const util::Date& hoje) {
  Periodo p;
  // From day 1 of the current month through today.
  p.inicial = {hoje.year, hoje.month, 1};
  p.final = hoje;
  p.textoInicial = util::DateText(p.inicial);
  p.textoFinal = util::DateText(p.final);
  return p;
}

Periodo LePeriodo(const std::string& inicial, const std::string& final, const util::Date& hoje) {
  // An empty initial date ignores the final one and gives the current month. Otherwise both texts
  // are kept as received and both must parse.
  if (inicial.empty()) return MesCorrente(hoje);
  Periodo p;
  p.textoInicial = inicial;
  p.textoFinal = final;
  p.inicial = LeData(inicial);
  p.final = LeData(final);
  return p;
}

std::optional<std::string> ValidaPeriodo(const std::string& inicial, const std::string& final,
                                         const util::Date& hoje, Periodo& out) {
  try {
    out = LePeriodo(inicial, final, hoje);
  } catch (const std::invalid_argument&) {
    return std::string("data_inicial/data_final invalidas. Utilize o formato ddMMyyyy.");
  }
  const std::int64_t dias = DiasEntre(out.inicial, out.final);
  if (dias < 0) return std::string("data_final nao pode ser anterior a data_inicial.");
  // The day difference may be 0 to 60, so at most 61 calendar days inclusive; a difference of 61
  // is refused.
  if (dias >= 61) return std::string("Intervalo maximo permitido entre data_inicial e data_final e de 60 dias.");
  return std::nullopt;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DiaCivil(const util::Date& d) {
  std::int64_t y = d.year;
  const unsigned m = static_cast<unsigned>(d.month), dd = static_cast<unsigned>(d.day);
  // January and February count as the end of the previous year, so leap days fall last. An era is
  // 400 years, or 146097 days, and 719468 moves the origin to 1970-01-01. Tracing 1970-01-01: y
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 − 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t DiasEntre(const util::Date& a, const util::Date& b) { return DiaCivil(b) - DiaCivil(a); }

std::string RotuloDia(const util::Date& d) {
  static const char* const kDias[] = {"DOMINGO", "SEGUNDA", "TERÇA", "QUARTA", "QUINTA", "SEXTA", "SÁBADO"};
  // 1970-01-01 was a Thursday (4).
  const std::int64_t n = DiaCivil(d);
  // The +7 keeps a negative remainder from pre-1970 dates in range. Day 0 gives (0+7+4)%7 = 4,
  // QUINTA. The label reads "DD.MM-" followed by the weekday name.
  const int semana = static_cast<int>(((n % 7) + 7 + 4) % 7);
  return DoisDigitos(d.day) + "." + DoisDigitos(d.month) + "-" + kDias[semana];
}

// ---- publication --------------------------------------------------------------------

std::string Sha256Hex(const std::string& text) {
  Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
  sha.update(text);
  // The 32-byte digest as 64 lowercase hex characters.
  return Poco::DigestEngine::digestToHex(sha.digest());
}

std::string Publica(web::Context& ctx, const std::string& chave, json::Value conteudo, Destino destino) {
  // The content is written once: the hashed text is the very text the answer
  // carries.
  const std::string texto = json::Write(conteudo);
  const std::string hash = Sha256Hex(texto);
  std::string out = "{\"StartsAt\":";
  json::AppendQuoted(out, web::TimestampText(util::Now()));
  out += ',';
  json::AppendQuoted(out, chave);
  // The answer is assembled by hand so that the hashed text is spliced in byte for byte. "Count"
  // is always 0, and the two timestamps are read separately.
  out += ':' + texto + ",\"Count\":0,\"Hash\":\"" + hash + "\",\"EndsAt\":";
  json::AppendQuoted(out, web::TimestampText(util::Now()));
  out += '}';
  web::RenderText(ctx, std::move(out), 200, "application/json");
  // The rendered body and its hash are pushed to the destination after the answer is written, and
  // the hash is also returned to the caller.
  Envia(ContaDasConfiguracoes(ctx.Settings()), destino, ctx.res.body, hash);
  return hash;
}

}  // namespace tessaro::routes::painel
