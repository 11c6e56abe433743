/*
 * Stateless helpers over byte strings: filters built on KeepIf, separator swaps, document masks,
 * padding and cuts by code point through Utf8Length and Utf8Substr, decimal parsing through
 * std::from_chars, and rounding that re-reads the printed digits of a double. Nothing is shared
 * between calls except the constant state tables, which CodigoIbgeUf consults through UfValida
 * first and kUfs second.
 */
#include "util/texto.h"

#include <array>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <stdexcept>

#include "util/utf8.h"
#include "util/win1252.h"

namespace tessaro::util {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// A byte counts as blank when it is at most 0x20 (space and control characters); the unsigned cast
// keeps the bytes of multi-byte UTF-8 characters, negative as char, from counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Copies the accepted bytes in order; the result is never longer than the input, so the reserve
// avoids any regrowth.
template <typename Keep>
std::string KeepIf(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (keep(c)) out += c;
  }
  return out;
}

// Byte-wise work on ASCII characters is safe on UTF-8: bytes below 0x80
// never occur inside a multi-byte sequence.
std::string Without(std::string_view text, char drop) {
  return KeepIf(text, [drop](char c) { return c != drop; });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Like std::string_view::substr but empty instead of throwing past the end.
std::string_view Slice(std::string_view text, std::size_t pos, std::size_t count) {
  return pos >= text.size() ? std::string_view{} : text.substr(pos, count);
}

// Reads a whole text of digits, "." and "E" as a double; false when it is not one.
bool ParseDouble(std::string_view text, double& value) {
  // from_chars ignores the locale and rejects a leading "+" or blanks; comparing ptr with the end
  // rejects trailing bytes, so "1.5x" fails instead of giving 1.5.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

void RequireFinite(double x, const char* routine) {
  if (!std::isfinite(x)) {
    throw std::domain_error(std::string(routine) + ": valor não numérico");
  }
}

struct Uf {
  std::string_view abbreviation;
  int code;
};
// The states in the order the program keeps them.
constexpr std::array<Uf, 27> kUfs = {{
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
    {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
    {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
    {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17},
}};
// Each abbreviation sits between dots, so a search for "." + uf + "." cannot match half of one;
// "EX" is listed here but has no row in kUfs.
constexpr std::string_view kUfList =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.EX.";

}  // namespace

std::string VirgulaParaPonto(std::string_view text) {
  std::string out(text);
  if (const auto p = out.find(','); p != std::string::npos) out[p] = '.';
  return out;
}

std::string TrocaPontoVirgula(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '.') {
      c = ',';
    } else if (c == ',') {
      c = '.';
    }
  }
  return out;
}

std::string RemovePontos(std::string_view text) { return Without(text, '.'); }
std::string RemoveVirgulas(std::string_view text) { return Without(text, ','); }
std::string RemoveEspacos(std::string_view text) { return Without(text, ' '); }

std::string RemoveCaractere(std::string_view text, std::string_view character) {
  const std::string_view trimmed = Trim(text);
  // An empty `character` would match at every position without advancing pos, so the trimmed text
  // is returned as is.
  if (character.empty()) return std::string(trimmed);
  std::string out;
  out.reserve(trimmed.size());
  // Occurrences are removed left to right without overlap: "aaa" without "aa" finds a hit at 0,
  // moves pos to 2 and keeps the last "a".
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t hit = trimmed.find(character, pos);
    if (hit == std::string_view::npos) {
      out += trimmed.substr(pos);
      break;
    }
    out += trimmed.substr(pos, hit - pos);
    pos = hit + character.size();
  }
  return out;
}

std::string FiltraDigitos(std::string_view text, int mode) {
  if (mode == 0) return KeepIf(text, IsDigit);
  if (mode == 1) return KeepIf(text, [](char c) { return IsDigit(c) || c == ','; });
  return {};
}

std::string SomenteNumeros(std::string_view text) { return KeepIf(text, IsDigit); }

std::string DigitosDocumento(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c) && c != ' ' && c != '-' && c != '.' && c != '/' && c != ':') return {};
  }
  return SomenteNumeros(text);
}

std::string SomenteAlfanumericos(std::string_view text) {
  // Every byte of a multi-byte character is >= 0x80, so the whole character goes.
  return KeepIf(text, [](char c) {
    return c == ' ' || IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

void FormataCnpj(std::string_view text, std::string& out) {
  for (const char c : text) {
    if (!IsDigit(c) && c != ' ' && c != '-' && c != '.' && c != '/') return;
  }
  const std::string d = SomenteNumeros(text);
  if (d.empty()) {
    out.clear();  // a mask of separators alone ("../-") would be stored as a document
    return;
  }
  const std::string_view v(d);
  // Slice gives "" past the end, so a short number keeps every separator: "123" becomes
  // "12.3../-".
  out = std::string(Slice(v, 0, 2)) + "." + std::string(Slice(v, 2, 3)) + "." +
        std::string(Slice(v, 5, 3)) + "/" + std::string(Slice(v, 8, 4)) + "-" +
        std::string(Slice(v, 12, 2));
}

// Utf8Substr gives "" past the end, so a short text still gets each separator: "1234" becomes
// "123.4.-".
std::string FormataCpf(std::string_view text) {
  return Utf8Substr(text, 0, 3) + "." + Utf8Substr(text, 3, 3) + "." + Utf8Substr(text, 6, 3) +
         "-" + Utf8Substr(text, 9, 2);
}

std::string TrocaDiaMes(std::string_view text) {
  return Utf8Substr(text, 3, 2) + "/" + Utf8Substr(text, 0, 2) + "/" + Utf8Substr(text, 6);
}

std::string Alinha(std::string_view text, int width, std::string_view alignment,
                   std::string_view fill) {
  // A zero or negative width cuts the text to nothing, and missing is then at most 0, so "" is
  // returned; the cut counts code points and never splits a character.
  const std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string s = Utf8Length(text) > limit ? Utf8Substr(text, 0, limit) : std::string(text);
  const int length = static_cast<int>(Utf8Length(s));

  std::string align = RemoveEspacos(alignment);
  for (char& c : align) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const int missing = width - length;
  if (missing <= 0) return s;

  auto repeat = [&fill](int times) {
    std::string r;
    for (int i = 0; i < times; ++i) r += fill;
    return r;
  };
  if (align == "RIGHT") return repeat(missing) + s;
  if (align == "LEFT") return s + repeat(missing);
  if (align == "CENTER") {
    // CENTER with 5 missing: half is 2, so 2 fills go on the left and 3 on the right.
    const int half = missing / 2;
    return repeat(half) + s + repeat(missing % 2 == 0 ? half : half + 1);
  }
  return s;
}

// Trace: " -12,5 " trims to "-12,5", the sign and digits are copied and the comma becomes ".", so
// "-12.5" parses to -12.5. In "1.234,56" the "," is a second separator and gives 0; "+" or ","
// alone set no digit and also give 0.
double TextoParaNumero(std::string_view text) {
  text = Trim(text);
  std::string plain;  // the same number with "." as the decimal separator
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') plain += '-';
    ++pos;
  }
  bool separator = false, digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      plain += c;
      digit = true;
    } else if ((c == '.' || c == ',') && !separator) {
      plain += '.';
      separator = true;
    } else {
      return 0;  // a second separator, grouping, exponent or any other character
    }
  }
  double value = 0;
  if (!digit || !ParseDouble(plain, value)) return 0;
  return value == 0 ? 0.0 : value;  // no -0
}

// The rounding is the text FixedText makes with 2 decimals, "." and the given significant digits;
// reading it back gives the double nearest to those printed digits.
double ArredondaFormatado(double x, int significantDigits) {
  RequireFinite(x, "ArredondaFormatado");
  double value = 0;
  ParseDouble(FixedText(x, 2, '.', significantDigits), value);
  return value;
}

double Arredonda2(double x) {
  RequireFinite(x, "Arredonda2");
  const double integer = std::trunc(x);
  // The fraction as printed, so that 1.005 (held as 1.00499999...) counts
  // as ,005. The exponent form ("1,5E-10") carries no such digits; there the
  // fraction of the value itself is used.
  const std::string printed = FloatText(x, ',');
  double fraction = std::fabs(x - integer);
  const std::size_t comma = printed.find(',');
  if (comma != std::string::npos && printed.find('E') == std::string::npos) {
    ParseDouble("0." + printed.substr(comma + 1), fraction);
  }
  double g = 0;
  // fraction * 100 is read through its printed text, so the half test works on the printed digits.
  // Trace for 1.005: printed "1,005", fraction 0.005, g 0.5, whole 0, cents 1, result (100 + 1) /
  // 100 = 1.01.
  ParseDouble(FloatText(fraction * 100, '.'), g);
  const double whole = std::floor(g);
  // Half rounds up on the magnitude; putting the sign back at the end makes it half away from
  // zero.
  const double cents = whole + (g - whole >= 0.5 ? 1 : 0);

  const double magnitude = std::fabs(integer);
  // (|i| * 100 + r) / 100 is the double nearest to the decimal result while
  // the cents count stays exact; beyond that the cents no longer matter.
  const double result = magnitude < 1e13 ? (magnitude * 100 + cents) / 100 : magnitude + cents / 100;
  // -0.001 gives cents 0 and magnitude 0; returning 0.0 here keeps the sign step from producing
  // -0.
  if (result == 0) return 0.0;
  return x < 0 ? -result : result;
}

std::string ZerosEsquerda(std::int64_t value, int width) {
  if (width <= 0) return {};
  char buf[32];
  // An int64 takes at most 20 characters, so the 32-byte buffer always holds it.
  const std::string digits(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  const std::string padded = std::string(static_cast<std::size_t>(width), '0') + digits;
  // Trace (7, 4): digits "7", padded "00007", and the last 4 are "0007".
  return padded.substr(padded.size() - static_cast<std::size_t>(width));
}

std::string DataHoraIso(const DateTime& dt) {
  // Each field is cut to its width by ZerosEsquerda, so a year of 5 digits keeps only its last 4.
  return ZerosEsquerda(dt.date.year, 4) + "-" + ZerosEsquerda(dt.date.month, 2) + "-" +
         ZerosEsquerda(dt.date.day, 2) + "T" + ZerosEsquerda(dt.time.hour, 2) + ":" +
         ZerosEsquerda(dt.time.minute, 2) + ":" + ZerosEsquerda(dt.time.second, 2);
}

std::string DataHoraIso(TimePoint t) { return DataHoraIso(LocalDateTime(t)); }

std::string StreamParaTexto(std::istream* stream) {
  if (stream == nullptr) return {};
  const std::string bytes{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
  return Win1252ToUtf8(bytes);
}

std::string StreamParaTexto(std::string_view bytes) { return Win1252ToUtf8(bytes); }

int CodigoIbgeUf(std::string_view uf) {
  if (!UfValida(uf)) return 0;
  for (const Uf& entry : kUfs) {
    if (entry.abbreviation == uf) return entry.code;
  }
  return 0;  // "EX" (abroad) and substrings such as "SP.RJ"
}

bool UfValida(std::string_view uf) {
  // Dots on both sides stop a partial match: "S" becomes ".S.", which is absent, and an empty uf
  // becomes "..", also absent.
  const std::string needle = "." + std::string(uf) + ".";
  return kUfList.find(needle) != std::string_view::npos;
}

}  // namespace tessaro::util
