#pragma once
// What the ERP routes share: the five renderings of a column value, the
// status answer, and the reader of JSON request bodies with its collected
// " Campo não localizado :" messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/firebird.h"
#include "util/brformat.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro::routes {

// ---- renderings of a column value -------------------------------------------

// text: the column's text (NULL gives ""), as a JSON string.
json::Value Texto(const db::Field& f);
// integer: the column as an integer (NULL gives 0), as a JSON number.
json::Value Inteiro(const db::Field& f);
// bare number: the column's text written as a number token (counts, flags).
// NULL, or a text that is no number, gives 0 (an empty token would make the
// whole answer invalid JSON); a decimal comma becomes a point.
json::Value NumeroBruto(const db::Field& f);
// decimal text: the column's text with its first decimal comma turned into a
// point ("12,5" -> "12.5"), as a JSON string.
json::Value DecimalTexto(const db::Field& f);
// fixed N: the value written with N decimals after being written to 15
// significant digits and rounded half away from zero (2.675 -> "2.68"), no
// grouping, decimal point, as a JSON string.
json::Value Fixo(const db::Field& f, int decimais);
std::string FixoTexto(double valor, int decimais);

// ---- answers -----------------------------------------------------------------

// A fixed answer text the way the tablets have always received it: every
// character outside ASCII (the accented letters) as U+FFFD.
std::string ComoEnviado(std::string_view text);

enum class Envelope { None, Full, EndsOnly };

// {"CodStatus": code, "DescricaoStatus": text, ...extras} with status 200.
// Full: inside the envelope ("StartsAt" first, "EndsAt" last); EndsOnly: only
// "EndsAt" at the end; None: bare. A negative code marks the action failed
// (its uncommitted work is rolled back).
void StatusAnswer(web::Context& ctx, int code, const std::string& text, Envelope envelope = Envelope::None,
                  json::Value extras = json::Value::Object());

// The answer of a count route: the envelope with "Count" = total.
void RespondeContagem(web::Context& ctx, std::int64_t total);
// The same with the TOTAL column of the first row of an opened statement.
void RespondeContagem(web::Context& ctx, db::Query& q);

// ---- request bodies ----------------------------------------------------------

// Collects the messages of missing or invalid body keys, in order.
class Faltas {
 public:
  // Appends " Campo não localizado :" + key.
  void Falta(const std::string& key) { texto_ += " Campo não localizado :" + key; }
  void Adiciona(const std::string& text) { texto_ += text; }
  bool Vazio() const { return texto_.empty(); }
  const std::string& Texto() const { return texto_; }

 private:
  std::string texto_;
};

// A failure while reading a body value (a key read without a presence check,
// or a value of the wrong form). Its message names the key.
class ErroCorpo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON object of a request body (or an element of one of its arrays).
// Opt* reads answer nothing for an absent key (the caller collects the
// message); Must* reads throw ErroCorpo for an absent key. Integer reads
// accept a JSON integer or a text of strict signed decimal digits and throw
// otherwise; decimal reads accept a number or a text with "." or "," (see
// TextoParaNumero); date reads accept exactly "DD/MM/YYYY" with an optional
// " hh:nn" or " hh:nn:ss".
class Corpo {
 public:
  // The request body as an object, or nothing when it is not a JSON object.
  static std::optional<Corpo> Parse(const std::string& body);
  explicit Corpo(json::Value object) : obj_(std::move(object)) {}

  bool Tem(const std::string& key) const;
  const json::Value* Valor(const std::string& key) const;

  // The value as text: a string as it is, a number as its token, true/false,
  // null as "".
  std::optional<std::string> OptTexto(const std::string& key) const;
  std::string MustTexto(const std::string& key) const;
  std::optional<std::int64_t> OptInteiro(const std::string& key) const;
  std::int64_t MustInteiro(const std::string& key) const;
  std::optional<double> OptDecimal(const std::string& key) const;
  double MustDecimal(const std::string& key) const;
  std::optional<util::DateTime> OptDataHora(const std::string& key) const;
  util::DateTime MustDataHora(const std::string& key) const;
  // The elements of an array key that are objects; ErroCorpo when the key is
  // absent or not an array.
  std::vector<Corpo> MustLista(const std::string& key) const;
  std::optional<std::vector<Corpo>> OptLista(const std::string& key) const;

  const json::Value& Json() const { return obj_; }

 private:
  json::Value obj_;
};


}  // namespace tessaro::routes
