#pragma once
// The 44-character access key of an NF-e / NFC-e: cUF(2) AAMM(4) CNPJ(14)
// mod(2) serie(3) nNF(9) tpEmis(1) cNF(8) and the modulus-11 check digit.
// The CNPJ may be alphanumeric (twelve characters 0-9/A-Z and two check
// digits, issued from July 2026); every other part is digits.
#include <optional>
#include <string>
#include <string_view>

#include "fiscal/nfe_document.h"

namespace tessaro::fiscal {

// Modulus 11 with weights 2..9 from the right; a remainder of 0 or 1 gives 0.
// Each character counts as its code minus 48 ('0'..'9' -> 0..9, 'A' -> 17),
// the published rule for the alphanumeric CNPJ, which the key inherits.
int Mod11CheckDigit(std::string_view chars);
int KeyCheckDigit(std::string_view first43);

// A CNPJ of 14 characters: twelve of 0-9/A-Z and two check digits by the
// rule above. Masks are not accepted ("11.222.333/0001-81" is not valid).
bool IsValidCnpj(std::string_view cnpj);
// The two check digits of the first twelve characters.
std::string CnpjCheckDigits(std::string_view first12);

// The key of the document's ide/emit (the issuer's CPF is left-padded to 14).
// Throws std::invalid_argument when a part does not fit its width.
std::string ComputeKey(const NfeDocument& doc);

// Sets doc.key and doc.ide.cDV from the document's fields; returns the key.
std::string AssignKey(NfeDocument& doc);

// The key's form: 44 characters, digits but for the CNPJ part (0-9/A-Z).
bool IsWellFormedKey(std::string_view key);
// Well formed, and the last digit is the check digit of the first 43.
bool IsValidKey(std::string_view key);

// The parts of a well-formed key; empty otherwise.
struct KeyParts {
  int cUF = 0, year = 0, month = 0;  // year: two digits
  std::string cnpj;                   // the issuer's 14 characters (a CPF left-padded with zeros)
  int mod = 0, serie = 0;
  long long nNF = 0;
  int tpEmis = 0, cNF = 0, cDV = 0;
};
std::optional<KeyParts> SplitKey(std::string_view key);

// IBGE code of a state ("SP" -> 35); 0 when unknown.
int IbgeStateCode(std::string_view uf);
// The state of an IBGE code (35 -> "SP"); empty when unknown.
std::string StateOfIbgeCode(int code);

}  // namespace tessaro::fiscal
