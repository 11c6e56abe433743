// Verification of bearer tokens: the algorithm pin, the signature and the
// times with their leeway, on tokens written by hand as another issuer would.
#include "web/token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>

#include "util/base64.h"

namespace tessaro::web {
namespace {

// The shared key is the default in Signed and is always passed by Reason, so hand-made tokens
// verify unless another key is given.
const std::string kKey = "chave-de-teste";
// kClaims is set relative to this moment: iat equals it, nbf is 300 s before, and exp is 28800 s
// (8 h) after.
constexpr long long kNow = 1'750'000'000;  // a fixed moment, in Unix seconds

// Converts a count of seconds into a TimePoint that many seconds after its clock's epoch.
util::TimePoint At(long long seconds) {
  return util::TimePoint(std::chrono::duration_cast<util::TimePoint::duration>(std::chrono::seconds(seconds)));
}

std::string Url(std::string_view bytes) { return util::Base64Encode(bytes, util::Base64Form::Url); }

// Computes the raw HMAC of input under key with the given digest. Its length comes from HMAC, for
// example 64 bytes for SHA-512.
std::string Mac(const EVP_MD* md, const std::string& key, const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// header and payload are JSON texts, taken byte for byte.
std::string Signed(const std::string& header, const std::string& payload, const EVP_MD* md = EVP_sha512(),
                   const std::string& key = kKey) {
  // The signing input is the encoded header, a dot, then the encoded payload. The MAC is taken
  // over that text, not over the raw JSON.
  const std::string input = Url(header) + "." + Url(payload);
  return input + "." + Url(Mac(md, key, input));
}

const std::string kHs512 = R"({"alg":"HS512","typ":"JWT"})";
const std::string kClaims = R"({"iat":1750000000,"nbf":1749999700,"exp":1750028800,"escopo":"api"})";

// Verifies at the given moment and folds the outcome into one string, "ok" or VerifyToken's
// reason, so each case is a single comparison.
std::string Reason(const std::string& token, long long now = kNow) {
  std::string reason;
  const auto claims = VerifyToken(kKey, token, At(now), &reason);
  return claims ? "ok" : reason;
}

TEST(VerifyToken, AcceptsHs512FromAnyIssuerAndGivesTheClaims) {
  std::string reason;
  const auto claims = VerifyToken(kKey, Signed(kHs512, kClaims), At(kNow), &reason);
  ASSERT_TRUE(claims) << reason;
  EXPECT_EQ(claims->Find("escopo")->AsString(), "api");
  // The signature covers the bytes as sent: blanks and key order are the issuer's.
  EXPECT_EQ(Reason(Signed("{ \"typ\" : \"JWT\", \"alg\" : \"HS512\" }", kClaims)), "ok");
  // Our own tokens verify too.
  EXPECT_EQ(Reason(IssueApiToken(kKey, At(kNow))), "ok");
}

// Each header must carry alg exactly as the text "HS512". Anything else gets the same reason:
// "none" even with a valid HMAC, HS256 or HS384 correctly signed with the right key, lower case, a
// missing alg, or a number.
TEST(VerifyToken, OnlyHs512IsAccepted) {
  const std::string payload = Url(kClaims);
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"none, unsigned", Url(R"({"alg":"none","typ":"JWT"})") + "." + payload + "."},
      {"none, with our signature", Url(R"({"alg":"none"})") + "." + payload + "." +
                                       Url(Mac(EVP_sha512(), kKey, Url(R"({"alg":"none"})") + "." + payload))},
      {"HS256 with the right key", Signed(R"({"alg":"HS256"})", kClaims, EVP_sha256())},
      {"HS384 with the right key", Signed(R"({"alg":"HS384"})", kClaims, EVP_sha384())},
      {"lower case", Signed(R"({"alg":"hs512"})", kClaims)},
      {"no alg", Signed(R"({"typ":"JWT"})", kClaims)},
      {"alg not a text", Signed(R"({"alg":512})", kClaims)},
      {"RS512", Signed(R"({"alg":"RS512"})", kClaims)},
  };
  for (const auto& c : cases) EXPECT_EQ(Reason(c.token), "Unsupported algorithm") << c.what;
}

TEST(VerifyToken, TheSignatureMustBeExactlyOurs) {
  const std::string good = Signed(kHs512, kClaims);
  const std::size_t dot = good.rfind('.');
  std::string flipped = good;
  // Position dot+20 falls inside the encoded signature. Swapping between 'A' and 'B' guarantees
  // the character really changes.
  char& middle = flipped[dot + 20];
  middle = middle == 'A' ? 'B' : 'A';
  // "payload changed" keeps the good header and signature but swaps in other claims, so the MAC no
  // longer matches its input.
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"other key", Signed(kHs512, kClaims, EVP_sha512(), "outra-chave")},
      {"one character changed", flipped},
      {"empty signature", good.substr(0, dot + 1)},
      {"truncated", good.substr(0, good.size() - 4)},
      {"HS256 digest under an HS512 header", Signed(kHs512, kClaims, EVP_sha256())},
      {"payload changed", Url(kHs512) + "." + Url(R"({"exp":9999999999})") + good.substr(dot)},
  };
  for (const auto& c : cases) EXPECT_EQ(Reason(c.token), "Signature verification failed") << c.what;
}

// Each of the three dot-separated parts must decode in the URL alphabet without padding. The
// header must be JSON and the claims a JSON object, and a token without exp is refused even when
// its signature is valid.
TEST(VerifyToken, MalformedTokensAreRefused) {
  const std::string good = Signed(kHs512, kClaims);
  const std::string h = Url(kHs512);
  const struct {
    const char* what;
    std::string token;
    const char* reason;
  } cases[] = {
      {"empty", "", "Token is empty"},
      {"one part", h, "Malformed token"},
      {"two parts", h + "." + Url(kClaims), "Malformed token"},
      {"four parts", good + ".x", "Malformed token"},
      {"padded parts", good + "==", "Malformed token"},
      {"standard alphabet", h + "+/" + good.substr(h.size()), "Malformed token"},
      {"header not JSON", Url("HS512") + good.substr(h.size()), "Malformed token"},
      {"claims not an object", Signed(kHs512, "[1,2]"), "Malformed token"},
      {"no expiry", Signed(kHs512, R"({"iat":1750000000})"), "Token has no expiry"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reason(c.token), c.reason) << c.what;
}

// The 300 s leeway widens each bound by exactly that much. For example, exp+300 passes and exp+301
// fails, and nbf-300 passes and nbf-301 fails. With iat at kNow+400, time kNow+100 puts iat 300 s
// ahead and passes, while kNow+99 puts it 301 s ahead and is refused.
TEST(VerifyToken, TimesAreCheckedWithTheLeeway) {
  static_assert(kTokenLeewaySeconds == 300);
  const std::string token = Signed(kHs512, kClaims);  // exp = now + 8 h
  const long long exp = kNow + 8 * 3600;
  EXPECT_EQ(Reason(token, exp + 300), "ok");
  EXPECT_EQ(Reason(token, exp + 301), "Token expired");
  const std::string later = Signed(kHs512, R"({"nbf":1750000000,"exp":1750028800})");
  EXPECT_EQ(Reason(later, kNow - 300), "ok");
  EXPECT_EQ(Reason(later, kNow - 301), "Token not yet valid");
  const std::string future = Signed(kHs512, R"({"iat":1750000400,"exp":1750028800})");
  EXPECT_EQ(Reason(future, kNow + 100), "ok");
  EXPECT_EQ(Reason(future, kNow + 99), "Token issued in the future");
}

}  // namespace
}  // namespace tessaro::web
