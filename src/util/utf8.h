#pragma once
// UTF-8 helpers. Texts inside the server are UTF-8 std::string; these helpers
// walk them by code point and repair invalid byte sequences.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::util {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the code point that starts at text[pos] and moves pos past it.
// An ill-formed sequence yields U+FFFD and pos moves past its longest valid
// prefix (at least one byte), so each bad sequence gives exactly one U+FFFD
// (the "maximal subpart" practice of the Unicode standard). Overlong forms,
// UTF-16 surrogates and values above U+10FFFF are ill-formed.
// Precondition: pos < text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point; surrogates and values above
// U+10FFFF are appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

bool IsValidUtf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Number of code points (an ill-formed sequence counts as one).
std::size_t Utf8Length(std::string_view text);

// Up to `count` code points starting at code point `start` (0-based); empty
// when start is past the end. Works like Copy on a text of characters.
std::string Utf8Substr(std::string_view text, std::size_t start,
                       std::size_t count = std::string_view::npos);

}  // namespace tessaro::util
