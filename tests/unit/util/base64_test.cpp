// The one Base64 of the server.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaro::util {
namespace {

using namespace std::string_literals;

// Each case holds the raw bytes, their padded standard form and their unpadded URL-safe form.
struct Base64Case {
  std::string bytes;
  std::string standard;
  std::string url;
};

class Base64Texts : public ::testing::TestWithParam<Base64Case> {};

// Each case checks both encodings and decodes each back to the bytes. The URL form decodes only
// when it has no padding.
TEST_P(Base64Texts, EncodeAndDecodeBothForms) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(Base64Encode(c.bytes), c.standard);
  EXPECT_EQ(Base64Encode(c.bytes, Base64Form::Url), c.url);
  EXPECT_EQ(Base64Decode(c.standard), c.bytes) << c.standard;
  EXPECT_EQ(Base64Decode(c.url, Base64Form::Url), c.bytes) << c.url;
}

// Lengths 0 to 5 (every padding case), the RFC 4648 test vectors, and bytes
// that the two alphabets write differently (62 and 63), NUL and 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Texts,
    ::testing::Values(Base64Case{"", "", ""}, Base64Case{"f", "Zg==", "Zg"},
                      Base64Case{"fo", "Zm8=", "Zm8"}, Base64Case{"foo", "Zm9v", "Zm9v"},
                      Base64Case{"foob", "Zm9vYg==", "Zm9vYg"},
                      Base64Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                      Base64Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                      Base64Case{"\0"s, "AA==", "AA"}, Base64Case{"\0\0\0"s, "AAAA", "AAAA"},
                      Base64Case{"\xFF", "/w==", "_w"}, Base64Case{"\xFB\xFF", "+/8=", "-_8"},
                      Base64Case{"\xFF\xFF\xFF", "////", "____"},
                      Base64Case{"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "iVBORw0KGgoAAAANSUhEUg==",
                                 "iVBORw0KGgoAAAANSUhEUg"},
                      Base64Case{"usuario:s3nh@:x", "dXN1YXJpbzpzM25oQDp4", "dXN1YXJpbzpzM25oQDp4"}));

// One string holding every byte value from 0 to 255 must round-trip in both alphabets.
TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(Base64Decode(Base64Encode(all, Base64Form::Url), Base64Form::Url), all);
}

TEST(Base64, LongInputStaysOnOneLine) {
  const std::string image(100000, '\xAB');
  const std::string text = Base64Encode(image);
  // 100000 bytes give (100002 / 3) x 4 = 133336 characters, a padded multiple of four. No line
  // breaks or blanks are inserted at any length.
  EXPECT_EQ(text.size(), (image.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
  EXPECT_EQ(Base64Decode(text), image);
}

// A text that must be refused, together with the alphabet it is decoded with.
struct InvalidCase {
  std::string text;
  Base64Form form;
};

class Base64Invalid : public ::testing::TestWithParam<InvalidCase> {};

// A refused text yields nullopt as a whole; no partial bytes are returned.
TEST_P(Base64Invalid, IsRefused) {
  EXPECT_EQ(Base64Decode(GetParam().text, GetParam().form), std::nullopt) << GetParam().text;
}

// The standard form requires padding up to a multiple of four. It refuses white space anywhere,
// the URL characters '-' and '_', non-ASCII bytes and embedded NULs.
INSTANTIATE_TEST_SUITE_P(
    Standard, Base64Invalid,
    ::testing::Values(
        // Lengths no encoding gives; missing padding.
        InvalidCase{"Z", Base64Form::Standard}, InvalidCase{"Zg", Base64Form::Standard},
        InvalidCase{"Zg=", Base64Form::Standard}, InvalidCase{"Zm9vY", Base64Form::Standard},
        // Padding that is misplaced or too long.
        InvalidCase{"=", Base64Form::Standard}, InvalidCase{"====", Base64Form::Standard},
        InvalidCase{"Z===", Base64Form::Standard}, InvalidCase{"Zg=A", Base64Form::Standard},
        InvalidCase{"Zg==Zg==", Base64Form::Standard},
        // Characters outside the alphabet, white space and the other alphabet.
        InvalidCase{"Zm9v*A==", Base64Form::Standard}, InvalidCase{"Zm9v YmFy", Base64Form::Standard},
        InvalidCase{"Zm9v\nYmFy", Base64Form::Standard}, InvalidCase{" Zm9v", Base64Form::Standard},
        InvalidCase{"-_8=", Base64Form::Standard}, InvalidCase{"Zm9v\xC3\xA7", Base64Form::Standard},
        InvalidCase{"Zm9v\0\0\0\0"s, Base64Form::Standard}));

// The URL form refuses '=' and the standard characters '+' and '/'. A length of 1 mod 4, as in "Z"
// or "Zm9vY", is refused in both forms because no byte count encodes to it.
INSTANTIATE_TEST_SUITE_P(
    Url, Base64Invalid,
    ::testing::Values(InvalidCase{"Z", Base64Form::Url}, InvalidCase{"Zm9vY", Base64Form::Url},
                      InvalidCase{"Zg==", Base64Form::Url}, InvalidCase{"Zm8=", Base64Form::Url},
                      InvalidCase{"+/8", Base64Form::Url}, InvalidCase{"Zm 9v", Base64Form::Url},
                      InvalidCase{"Zm9v.", Base64Form::Url}));

}  // namespace
}  // namespace tessaro::util
