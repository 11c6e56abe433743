#include "fiscal/nfe_key.h"

#include <stdexcept>

namespace tessaro::fiscal {

namespace {
struct StateCode {
  const char* uf;
  int code;
};
constexpr StateCode kStates[] = {
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};

std::string Padded(long long value, std::size_t width, const char* what) {
  std::string s = std::to_string(value);
  if (value < 0 || s.size() > width) throw std::invalid_argument(std::string("chave: ") + what);
  return std::string(width - s.size(), '0') + s;
}
}  // namespace

int KeyCheckDigit(std::string_view digits) {
  int weight = 2, sum = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

std::string ComputeKey(const NfeDocument& doc) {
  const Ide& ide = doc.ide;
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
  // The alphanumeric CNPJ counts each character by its code minus 48.
  int weight = 2, sum = 0;
  for (auto it = k.rbegin(); it != k.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int r = sum % 11;
  return k + std::to_string(r < 2 ? 0 : 11 - r);
}

std::string AssignKey(NfeDocument& doc) {
  doc.key = ComputeKey(doc);
  doc.ide.cDV = doc.key.back() - '0';
  return doc.key;
}

bool IsValidKey(std::string_view key) {
  if (key.size() != 44) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return KeyCheckDigit(key.substr(0, 43)) == key[43] - '0';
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
