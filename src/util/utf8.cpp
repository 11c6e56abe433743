/*
 * Decodes UTF-8 one code point at a time in Decode, which DecodeUtf8 and IsValidUtf8 both drive;
 * SanitizeUtf8, Utf8Length and Utf8Substr loop over DecodeUtf8, so each of them counts or replaces
 * an ill-formed sequence exactly as Decode delimits it.
 */
#include "util/utf8.h"

namespace tessaro::util {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// DecodeUtf8 that also tells whether the sequence was well formed.
char32_t Decode(std::string_view text, std::size_t& pos, bool& ok) {
  ok = false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    ok = true;
    return lead;
  }
  // The lead byte fixes the length and the allowed range of the second byte;
  // the narrowed ranges exclude overlong forms, surrogates and > U+10FFFF.
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // E0 80 80 would be an overlong U+0000, so after E0 the second byte must be at least A0; after
    // ED, a second byte above 9F would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;  // stray continuation byte, C0/C1 or F5..FF
    return kReplacementChar;
  }
  // Example: E2 82 AC starts from 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
  // 0x20AC.
  std::size_t p = pos + 1;
  for (int i = 1; i < length; ++i, ++p) {
    if (p >= text.size()) {
      // A sequence cut off by the end of the text consumes what remains and yields one U+FFFD.
      pos = p;
      return kReplacementChar;
    }
    const auto b = static_cast<unsigned char>(text[p]);
    // Only the second byte carries the narrowed range; the later bytes need only be continuation
    // bytes.
    const bool fits = i == 1 ? (b >= low && b <= high) : IsContinuation(b);
    if (!fits) {
      pos = p;  // the offending byte starts the next sequence
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = p;
  ok = true;
  return cp;
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  bool ok;
  return Decode(text, pos, ok);
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Invalid values are replaced before the length branches, so each branch only sees a value it
  // can encode.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  bool ok = true;
  while (pos < text.size() && ok) Decode(text, pos, ok);
  return ok;
}

std::string SanitizeUtf8(std::string_view text) {
  // Valid text is copied unchanged, skipping the rebuild by code point.
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) AppendUtf8(out, DecodeUtf8(text, pos));
  return out;
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    DecodeUtf8(text, pos);
    ++n;
  }
  return n;
}

std::string Utf8Substr(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t pos = 0, index = 0;
  // Skips `start` code points, then takes up to `count` more; both loops stop at the end, so a
  // start past the end gives "".
  while (pos < text.size() && index < start) {
    DecodeUtf8(text, pos);
    ++index;
  }
  const std::size_t from = pos;
  std::size_t taken = 0;
  while (pos < text.size() && taken < count) {
    DecodeUtf8(text, pos);
    ++taken;
  }
  return std::string(text.substr(from, pos - from));
}

}  // namespace tessaro::util
