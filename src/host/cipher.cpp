/*
 * Turns a UTF-8 text into Windows-1252 bytes and chains them. Each output byte is the previous
 * output byte plus the clear byte, modulo 255, XORed with the next key byte, with the key cycling.
 * The first hex pair is the start value that seeds the chain. Cifra picks the direction and
 * returns the empty text for an empty text or key before either side indexes the key.
 */
#include "host/cipher.h"

#include <random>

#include "util/ascii.h"
#include "util/win1252.h"

namespace tessaro::host {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned v) {
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// The byte written as the two hex digits at `pos`, or -1.
int HexPair(std::string_view s, std::size_t pos) {
  if (pos + 1 >= s.size()) return -1;
  int hi = util::HexDigitValue(s[pos]), lo = util::HexDigitValue(s[pos + 1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

std::uint8_t StartValue() {
  // A fresh seed per call: the start value only varies the output.
  std::random_device rd;
  std::mt19937 gen(rd());
  return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(gen));
}

// Worked example with start 16, clear byte 65 and key byte 3: (16 + 65) % 255 = 81 and 81 ^ 3 =
// 82. The output begins "10" then "52", and 82 seeds the next byte.
std::string Encipher(std::string_view clearUtf8, std::string_view key, std::uint8_t start) {
  std::string bytes = util::Utf8ToWin1252(clearUtf8);
  std::string out;
  out.reserve(2 * bytes.size() + 2);
  unsigned s = start;
  AppendHex(out, s);
  std::size_t i = 0;
  for (unsigned char c : bytes) {
    unsigned k = static_cast<unsigned char>(key[i]);
    i = (i + 1) % key.size();
    unsigned v = ((s + c) % 255) ^ k;
    AppendHex(out, v);
    s = v;
  }
  return out;
}

std::string Decipher(std::string_view hex, std::string_view key) {
  if (hex.size() < 4 || hex.size() % 2 != 0) return "";
  int a = HexPair(hex, 0);
  if (a < 0) return "";
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  std::size_t i = 0;
  for (std::size_t p = 2; p < hex.size(); p += 2) {
    int b = HexPair(hex, p);
    if (b < 0) return "";
    int c = b ^ static_cast<unsigned char>(key[i]);
    i = (i + 1) % key.size();
    // Undoes the modulo-255 sum. Without wrap, 81 > 16 gives 81 - 16 = 65. With previous byte 250
    // and clear byte 10, the sum was 260 % 255 = 5, and 5 <= 250 gives 5 + 255 - 250 = 10.
    int code = c <= a ? c + 255 - a : c - a;
    bytes += static_cast<char>(static_cast<unsigned char>(code));
    // The chain runs on the enciphered byte b, the same value Encipher kept in s.
    a = b;
  }
  return util::Win1252ToUtf8(bytes);
}

}  // namespace

std::string Cifra(std::string_view modo, std::string_view texto, std::string_view chave,
                  std::optional<std::uint8_t> inicio) {
  // Both guards come before any key[i] or % key.size(), which an empty key could not serve.
  if (texto.empty() || chave.empty()) return "";
  if (modo == "C") return Encipher(texto, chave, inicio ? *inicio : StartValue());
  if (modo == "D") return Decipher(texto, chave);
  return "";
}

}  // namespace tessaro::host
