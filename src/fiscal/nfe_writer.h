#pragma once
// Writes the NF-e XML (layout 4.00) of a document: elements in the order of
// the layout's sequences, decimals with "." and the layout's digits, texts
// trimmed and escaped, and no whitespace between tags.
#include <string>

#include "fiscal/nfe_document.h"

namespace tessaro::fiscal {

// The unsigned `NFe` element (with its namespace declaration, without an XML
// declaration). The key, `Id` and `cDV` are computed from the document's
// fields. Throws std::invalid_argument when the key cannot be formed.
std::string WriteNfe(const NfeDocument& doc);

// The `protNFe` element of a protocol (namespace declared on it).
std::string WriteProtNfe(const Protocol& prot);

// `nfeProc` around a signed `NFe` text and its protocol.
std::string WriteNfeProc(const std::string& signedNfe, const Protocol& prot);

// Decimal text of a rate: two to four decimals, trailing zeros beyond the
// second dropped ("18.00", "0.05", "12.3456").
std::string RateText(Money m);

}  // namespace tessaro::fiscal
