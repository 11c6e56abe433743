/*
 * Builds, checks and splits the 44-character access key and computes CNPJ check digits, all
 * through one modulus-11 routine that weighs each character by its code minus '0'. ComputeKey
 * joins the zero-padded ide and emit fields and appends the check digit, AssignKey stores that key
 * in the document, and SplitKey reads the same positions back. A small table maps state
 * abbreviations to IBGE codes in both directions.
 */
#include "fiscal/nfe_key.h"

#include <stdexcept>

namespace tessaro::fiscal {

namespace {
struct StateCode {
  const char* uf;
  int code;
};
// Searched linearly in both directions; each abbreviation and each code appears once, so the first
// match is the only one.
constexpr StateCode kStates[] = {
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Throws rather than truncating when the value is negative or longer than its slot: an nNF of
// 1234567890 does not fit 9.
std::string Padded(long long value, std::size_t width, const char* what) {
  std::string s = std::to_string(value);
  if (value < 0 || s.size() > width) throw std::invalid_argument(std::string("chave: ") + what);
  return std::string(width - s.size(), '0') + s;
}
}  // namespace

int Mod11CheckDigit(std::string_view chars) {
  int weight = 2, sum = 0;
  // Weights cycle 2..9 from the rightmost character. For "12345": 5*2+4*3+3*4+2*5+1*6 = 50, 50 %
  // 11 = 6, digit 11-6 = 5.
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int r = sum % 11;
  // Remainders 0 and 1 would give 11 or 10, which do not fit one digit, so both give 0.
  return r < 2 ? 0 : 11 - r;
}

int KeyCheckDigit(std::string_view first43) { return Mod11CheckDigit(first43); }

std::string CnpjCheckDigits(std::string_view first12) {
  std::string s(first12);
  int d1 = Mod11CheckDigit(s);
  // The second digit is computed over thirteen characters, the first check digit included.
  s += static_cast<char>('0' + d1);
  int d2 = Mod11CheckDigit(s);
  return {static_cast<char>('0' + d1), static_cast<char>('0' + d2)};
}

bool IsValidCnpj(std::string_view cnpj) {
  if (cnpj.size() != 14) return false;
  for (std::size_t i = 0; i < 14; ++i)
    if (!(IsDigit(cnpj[i]) || (i < 12 && cnpj[i] >= 'A' && cnpj[i] <= 'Z'))) return false;
  // All zeros would pass the check (a sum of 0 gives digits 0 and 0), so it is refused on its own.
  if (cnpj == std::string(14, '0')) return false;
  return CnpjCheckDigits(cnpj.substr(0, 12)) == cnpj.substr(12);
}

bool IsWellFormedKey(std::string_view key) {
  if (key.size() != 44) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Key positions 6 to 17; positions 18 and 19 hold the CNPJ's check digits and must be digits.
    bool cnpjPart = i >= 6 && i < 18;  // the twelve characters before the CNPJ's check digits
    if (!(IsDigit(key[i]) || (cnpjPart && key[i] >= 'A' && key[i] <= 'Z'))) return false;
  }
  return true;
}

std::optional<KeyParts> SplitKey(std::string_view key) {
  if (!IsWellFormedKey(key)) return std::nullopt;
  // Only the all-digit parts are read through num; the CNPJ part, which may hold letters, is
  // copied as text.
  auto num = [&](std::size_t pos, std::size_t n) {
    long long v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (key[i] - '0');
    return v;
  };
  KeyParts p;
  p.cUF = static_cast<int>(num(0, 2));
  p.year = static_cast<int>(num(2, 2));
  p.month = static_cast<int>(num(4, 2));
  p.cnpj = std::string(key.substr(6, 14));
  p.mod = static_cast<int>(num(20, 2));
  p.serie = static_cast<int>(num(22, 3));
  p.nNF = num(25, 9);
  p.tpEmis = static_cast<int>(num(34, 1));
  p.cNF = static_cast<int>(num(35, 8));
  p.cDV = static_cast<int>(num(43, 1));
  return p;
}

std::string ComputeKey(const NfeDocument& doc) {
  const Ide& ide = doc.ide;
  // A CNPJ takes precedence over a CPF; either one is left-padded with zeros to 14 below.
  std::string issuer = !doc.emit.CNPJ.empty() ? doc.emit.CNPJ : doc.emit.CPF;
  if (issuer.empty() || issuer.size() > 14) throw std::invalid_argument("chave: CNPJ do emitente");
  for (char c : issuer)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
      throw std::invalid_argument("chave: CNPJ do emitente");
  std::string k = Padded(ide.cUF, 2, "cUF") +
                  Padded(ide.dhEmi.local.date.year % 100, 2, "ano") +
                  Padded(ide.dhEmi.local.date.month, 2, "mes") +
                  std::string(14 - issuer.size(), '0') + issuer + Padded(ide.mod, 2, "mod") +
                  Padded(ide.serie, 3, "serie") + Padded(ide.nNF, 9, "nNF") +
                  Padded(ide.tpEmis, 1, "tpEmis") + Padded(ide.cNF, 8, "cNF");
  return k + std::to_string(KeyCheckDigit(k));
}

std::string AssignKey(NfeDocument& doc) {
  doc.key = ComputeKey(doc);
  // The check digit is always 0..9 and is appended by to_string as one character, so the last
  // character gives cDV.
  doc.ide.cDV = doc.key.back() - '0';
  return doc.key;
}

bool IsValidKey(std::string_view key) {
  // Well-formedness is checked first, so the size is 44 and key[43] is a digit before it is
  // compared.
  return IsWellFormedKey(key) && KeyCheckDigit(key.substr(0, 43)) == key[43] - '0';
}

int IbgeStateCode(std::string_view uf) {
  for (const auto& s : kStates)
    if (uf == s.uf) return s.code;
  return 0;
}

std::string StateOfIbgeCode(int code) {
  for (const auto& s : kStates)
    if (code == s.code) return s.uf;
  return {};
}

}  // namespace tessaro::fiscal
