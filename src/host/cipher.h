#pragma once
// The settings cipher shared with the suite's other tools: a chained
// additive/XOR transform of the Windows-1252 bytes of a text, keyed by a
// 23-letter text. The enciphered form is upper-case hex: a random start value,
// then one pair per clear character. It hides passwords from a casual reader;
// it is not encryption.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/settings.h"

namespace tessaro::host {

// Mode "C" enciphers the UTF-8 text `texto`; mode "D" deciphers a hex text and
// answers UTF-8. Any other mode, an empty input or any failure (a pair that is
// not hex, a text of odd length or of only the start value, an empty key) gives
// the empty text; it never throws. `inicio` fixes the start value of "C"
// (otherwise drawn at random).
std::string Cifra(std::string_view modo, std::string_view texto,
                  std::string_view chave = kDefaultCipherKey,
                  std::optional<std::uint8_t> inicio = std::nullopt);

}  // namespace tessaro::host
