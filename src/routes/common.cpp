/*
 * Turns database fields into JSON values, builds status and count answers, and reads JSON request
 * bodies through Corpo. Every typed getter of Corpo starts from OptTexto, which maps a present key
 * to text. An Opt getter returns nothing when the key is absent but throws ErroCorpo when the
 * value is malformed. Each Must getter wraps its Opt form and also throws when the key is absent,
 * with a "not found" message.
 */
#include "routes/common.h"

#include <cctype>
#include <cstdio>

#include "util/data_br.h"
#include "util/inteiro.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace tessaro::routes {

json::Value Texto(const db::Field& f) { return json::Value::Str(f.AsString()); }

json::Value Inteiro(const db::Field& f) { return json::Value::Int(f.AsInteger()); }

// Null or non-numeric text gives 0. Otherwise a decimal comma becomes a point and the text goes
// out as a raw number token, for example "12,50" becomes 12.50.
json::Value NumeroBruto(const db::Field& f) {
  if (f.IsNull()) return json::Value::Int(0);
  std::string t = util::VirgulaParaPonto(f.AsString());
  if (!json::IsNumberToken(t)) return json::Value::Int(0);
  return json::Value::Number(t);
}

// The same comma swap, but the result stays a JSON string.
json::Value DecimalTexto(const db::Field& f) { return json::Value::Str(util::VirgulaParaPonto(f.AsString())); }

std::string FixoTexto(double valor, int decimais) { return util::FixedText(valor, decimais, '.'); }

json::Value Fixo(const db::Field& f, int decimais) { return json::Value::Str(FixoTexto(f.AsDouble(), decimais)); }

// Every code point at or above 0x80 becomes the replacement character, so "é" turns into a single
// replacement character while ASCII passes unchanged.
std::string ComoEnviado(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = util::DecodeUtf8(text, pos);
    util::AppendUtf8(out, cp < 0x80 ? cp : util::kReplacementChar);
  }
  return out;
}

void StatusAnswer(web::Context& ctx, int code, const std::string& text, Envelope envelope, json::Value extras) {
  // Full starts from the context's standard envelope, while the other modes start from an empty
  // object.
  json::Value o = envelope == Envelope::Full ? web::CreateJson(ctx) : json::Value::Object();
  o.Add("CodStatus", json::Value::Int(code));
  o.Add("DescricaoStatus", json::Value::Str(text));
  // Extras are merged only when they form an object. Their keys follow CodStatus and
  // DescricaoStatus.
  if (extras.IsObject())
    for (const auto& [k, v] : extras.Members()) o.Add(k, v);
  // A negative code marks the context failed before the answer is written.
  if (code < 0) ctx.Fail();
  if (envelope == Envelope::None)
    web::Render(ctx, o);
  else
    web::EndsJson(ctx, o);
}

void RespondeContagem(web::Context& ctx, std::int64_t total) {
  json::Value o = web::CreateJson(ctx);
  o.Add("Count", json::Value::Int(total));
  web::EndsJson(ctx, o);
}

void RespondeContagem(web::Context& ctx, db::Query& q) {
  // The result of Next is not checked, so this relies on a count statement returning one row with
  // a TOTAL column.
  q.Next();
  RespondeContagem(ctx, q.Field("TOTAL").AsInteger());
}

// ---- conversions ---------------------------------------------------------------

// ---- body reader ------------------------------------------------------------------

std::optional<Corpo> Corpo::Parse(const std::string& body) {
  auto v = json::Parse(body);
  if (!v || !v->IsObject()) return std::nullopt;
  return Corpo(std::move(*v));
}

const json::Value* Corpo::Valor(const std::string& key) const { return obj_.Find(key); }

bool Corpo::Tem(const std::string& key) const { return Valor(key) != nullptr; }

std::optional<std::string> Corpo::OptTexto(const std::string& key) const {
  const json::Value* v = Valor(key);
  if (!v) return std::nullopt;
  // A JSON null reads as an empty text, not as absent. Numbers keep their text form, and arrays
  // and objects become their JSON text.
  if (v->IsNull()) return std::string();
  if (v->IsString() || v->IsNumber()) return v->Text();
  if (v->IsBool()) return std::string(v->AsBool() ? "true" : "false");
  return json::Write(*v);
}

std::string Corpo::MustTexto(const std::string& key) const {
  auto t = OptTexto(key);
  if (!t) throw ErroCorpo("Campo não localizado :" + key);
  return *t;
}

std::optional<std::int64_t> Corpo::OptInteiro(const std::string& key) const {
  auto t = OptTexto(key);
  if (!t) return std::nullopt;
  // Strings and numbers are both accepted as long as their text is an integer. For example "12"
  // and 12 pass, while 1.5 throws.
  auto n = util::ParseInteger(*t);
  if (!n) throw ErroCorpo("'" + *t + "' is not a valid integer value (" + key + ")");
  return n;
}

std::int64_t Corpo::MustInteiro(const std::string& key) const {
  auto n = OptInteiro(key);
  if (!n) throw ErroCorpo("Campo não localizado :" + key);
  return *n;
}

std::optional<double> Corpo::OptDecimal(const std::string& key) const {
  auto t = OptTexto(key);
  if (!t) return std::nullopt;
  const json::Value* v = Valor(key);
  // A JSON number is taken as a double directly when AsDouble yields one. Strings, and numbers
  // AsDouble rejects, go through TextoParaNumero.
  if (v->IsNumber()) {
    if (auto d = v->AsDouble()) return *d;
  }
  return util::TextoParaNumero(*t);
}

double Corpo::MustDecimal(const std::string& key) const {
  auto d = OptDecimal(key);
  if (!d) throw ErroCorpo("Campo não localizado :" + key);
  return *d;
}

std::optional<util::DateTime> Corpo::OptDataHora(const std::string& key) const {
  auto t = OptTexto(key);
  if (!t) return std::nullopt;
  auto dt = util::ParseDataHoraBr(*t);
  // Unlike OptDecimal, a text that does not parse as a date and time throws here instead of
  // reading as absent.
  if (!dt) throw ErroCorpo("'" + *t + "' is not a valid date and time (" + key + ")");
  return dt;
}

util::DateTime Corpo::MustDataHora(const std::string& key) const {
  auto dt = OptDataHora(key);
  if (!dt) throw ErroCorpo("Campo não localizado :" + key);
  return *dt;
}

std::optional<std::vector<Corpo>> Corpo::OptLista(const std::string& key) const {
  const json::Value* v = Valor(key);
  if (!v) return std::nullopt;
  // Present but not an array throws. Elements that are not objects are skipped without error.
  if (!v->IsArray()) throw ErroCorpo("Campo " + key + " não é uma lista");
  std::vector<Corpo> out;
  for (size_t i = 0; i < v->Size(); ++i)
    if ((*v)[i].IsObject()) out.emplace_back((*v)[i]);
  return out;
}

std::vector<Corpo> Corpo::MustLista(const std::string& key) const {
  auto l = OptLista(key);
  if (!l) throw ErroCorpo("Campo não localizado :" + key);
  return *l;
}

}  // namespace tessaro::routes
