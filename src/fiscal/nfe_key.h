#pragma once
// The 44-digit access key of an NF-e / NFC-e: cUF(2) AAMM(4) CNPJ(14) mod(2)
// serie(3) nNF(9) tpEmis(1) cNF(8) and the modulus-11 check digit.
#include <string>
#include <string_view>

#include "fiscal/nfe_document.h"

namespace tessaro::fiscal {

// Modulus 11 over the digits with weights 2..9 from the right; a remainder of
// 0 or 1 gives 0. The input must be digits only.
int KeyCheckDigit(std::string_view digits43);

// The key of the document's ide/emit (the issuer's CPF is left-padded to 14).
// Throws std::invalid_argument when a part does not fit its width.
std::string ComputeKey(const NfeDocument& doc);

// Sets doc.key and doc.ide.cDV from the document's fields; returns the key.
std::string AssignKey(NfeDocument& doc);

// 44 digits whose last one is the check digit of the first 43.
bool IsValidKey(std::string_view key);

// IBGE code of a state ("SP" -> 35); 0 when unknown.
int IbgeStateCode(std::string_view uf);
// The state of an IBGE code (35 -> "SP"); empty when unknown.
std::string StateOfIbgeCode(int code);

}  // namespace tessaro::fiscal
