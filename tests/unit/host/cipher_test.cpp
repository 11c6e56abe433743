#include "host/cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::host {
namespace {

constexpr const char* kOtherKey = "ABCDEFGHIJKLMNOPQRSTUVW";

// Vectors worked out by hand from the cipher's definition (start value s,
// then v := ((s + c) mod 255) xor key[i], s := v), not produced by this code.
struct Known {
  const char* clear;  // UTF-8
  const char* key;
  std::uint8_t start;
  const char* hex;
};
const Known kKnown[] = {
    {"SYSDBA", kDefaultCipherKey, 0x10, "1037D57AED71E0"},
    {"masterkey", kDefaultCipherKey, 0xFF, "FF39DF0027CD1232D308"},
    {"Ação", kDefaultCipherKey, 0x00, "0015B9CE6D"},  // Windows-1252 bytes C3 E7 E3
    {"ÿÿÿ", kOtherKey, 200, "C889CB88"},             // (s + 255) mod 255 wraps
    // 25 characters: the key index starts over after the 23rd.
    {"xxxxxxxxxxxxxxxxxxxxxxxxx", kOtherKey, 7,
     "073EF42EE21ED00ECE0ECC0ECA0EC80ED61EC46EB27EA04E8742"},
};

TEST(Cifra, KnownVectorsBothWays) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.clear);
    EXPECT_EQ(Cifra("C", k.clear, k.key, k.start), k.hex);
    EXPECT_EQ(Cifra("D", k.hex, k.key), k.clear);
  }
  // Lower-case hex written by hand still deciphers.
  EXPECT_EQ(Cifra("D", "1037d57aed71e0"), "SYSDBA");
}

TEST(Cifra, RoundTripForEveryStartValue) {
  const std::string texts[] = {"a", "SYSDBA", "senha com espaços e ç", "~!@#$%^&*()_+{}|:<>?",
                               std::string("\x01\x7F", 2), "€ŠŽ", "0123456789012345678901234567890"};
  for (const std::string& t : texts) {
    for (int s = 0; s <= 255; ++s) {
      std::string hex = Cifra("C", t, kDefaultCipherKey, static_cast<std::uint8_t>(s));
      ASSERT_EQ(Cifra("D", hex), t) << "start " << s;
    }
  }
}

TEST(Cifra, OutputShape) {
  // n Windows-1252 characters give 2n + 2 upper-case hex digits; the start
  // value is the first pair.
  std::string hex = Cifra("C", "Ação!", kDefaultCipherKey, 0xAB);
  EXPECT_EQ(hex.size(), 2u * 5 + 2);
  EXPECT_EQ(hex.substr(0, 2), "AB");
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Without a fixed start value the output still deciphers.
  EXPECT_EQ(Cifra("D", Cifra("C", "masterkey")), "masterkey");
}

TEST(Cifra, FailuresGiveEmptyText) {
  struct Case {
    const char* modo;
    const char* texto;
  };
  const Case cases[] = {
      {"C", ""},                     // empty input
      {"D", ""},                     //
      {"c", "SYSDBA"},               // mode is case-sensitive
      {"d", "1037D57AED71E0"},       //
      {"X", "SYSDBA"},               // unknown mode
      {"", "SYSDBA"},                //
      {"CC", "SYSDBA"},              //
      {"D", "10"},                   // only the start value
      {"D", "1"},                    // truncated
      {"D", "1037D"},                // odd length
      {"D", "1037D57AED71E"},        //
      {"D", "1037D57GED71E0"},       // a pair that is not hex
      {"D", "ZZ37D57AED71E0"},       // start value not hex
      {"D", "10 7D57AED71E0"},       //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cifra(c.modo, c.texto), "") << c.modo << " " << c.texto;
  }
  EXPECT_EQ(Cifra("C", "SYSDBA", ""), "");  // no key
}

TEST(Cifra, KeyMatters) {
  std::string hex = Cifra("C", "SYSDBA", kOtherKey, 0x10);
  EXPECT_NE(hex, "1037D57AED71E0");
  EXPECT_NE(Cifra("D", hex), "SYSDBA");
  EXPECT_EQ(Cifra("D", hex, kOtherKey), "SYSDBA");
}

}  // namespace
}  // namespace tessaro::host
