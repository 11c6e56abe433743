/*
 * Issues and checks the API's bearer tokens: JSON Web Tokens signed with HMAC SHA-512 under the
 * key from the engine settings. IssueApiToken builds the time and scope claims and hands them to
 * SignToken, which writes the token through Poco. VerifyToken takes a token apart itself and
 * checks it with OpenSSL. CheckBearer joins BearerToken and VerifyToken for one request, reads the
 * time through util::Now, and renders the 401 answer itself when it refuses.
 */
#include "web/token.h"

#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>
#include <Poco/Timestamp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

#include "util/ascii.h"
#include "util/base64.h"
#include "web/controller.h"
#include "web/engine.h"

namespace tessaro::web {

namespace {

// Seconds since the epoch, keeping the fraction, so comparisons against whole-second claims see
// sub-second differences.
double SecondsSinceEpoch(util::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A claim read as a number. It is nullopt when the claim is absent, is not a JSON number, or its
// text does not convert with std::stod; callers treat nullopt as "claim not given".
std::optional<double> NumberClaim(const json::Value& claims, const char* name) {
  const json::Value* v = claims.Find(name);
  if (!v || !v->IsNumber()) return std::nullopt;
  try {
    return std::stod(v->AsString());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Every number is rounded to a whole 64-bit integer (2.5 becomes 3), booleans stay booleans, and
// anything else is stored as its text. The header gets typ JWT and the signer allows only HS512.
std::string SignToken(const std::string& key, const json::Value& claims) {
  Poco::JWT::Token token;
  token.setType("JWT");
  for (const auto& [name, v] : claims.Members()) {
    if (v.IsNumber()) {
      token.payload().set(name, static_cast<Poco::Int64>(std::llround(std::stod(v.AsString()))));
    } else if (v.IsBool()) {
      token.payload().set(name, v.AsBool());
    } else {
      token.payload().set(name, v.AsString());
    }
  }
  Poco::JWT::Signer signer(key);
  signer.setAlgorithms({Poco::JWT::Signer::ALGO_HS512});
  return signer.sign(token, Poco::JWT::Signer::ALGO_HS512);
}

std::string IssueApiToken(const std::string& key, util::TimePoint now) {
  // Seconds are floored. An instant 1000.7 s after the epoch gives iat 1000, nbf 700 and exp
  // 29800, and with the 300-second leeway VerifyToken accepts that token up to t = 30100.
  auto secs = static_cast<long long>(std::floor(SecondsSinceEpoch(now)));
  json::Value claims = json::Value::Object();
  claims.Add("iat", json::Value::Int(secs));
  claims.Add("nbf", json::Value::Int(secs - 5 * 60));
  claims.Add("exp", json::Value::Int(secs + 8 * 3600));
  claims.Add("escopo", json::Value::Str("api"));
  return SignToken(key, claims);
}

// Verification is done here rather than by Poco::JWT::Signer::verify: that
// call promises neither a constant-time comparison of the signature nor a
// look at the header's algorithm before the signature is checked, and it does
// not tell why a token failed. Signing does go through Poco (SignToken).
// Order of the checks: shape, algorithm (only HS512; "none" and every other
// algorithm are refused before the key is used), signature compared in
// constant time, then the times with the leeway.
std::optional<json::Value> VerifyToken(const std::string& key, const std::string& token, util::TimePoint now,
                                       std::string* reason) {
  // Every refusal leaves through here; the reason is written only when the caller passed somewhere
  // to put it.
  auto fail = [&](const char* why) -> std::optional<json::Value> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (token.empty()) return fail("Token is empty");
  const std::string_view text = token;
  const std::size_t d1 = text.find('.');
  // d2 is searched for only when a first dot exists. The test below then demands exactly two dots,
  // so "a.b" and "a.b.c.d" are both malformed.
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos)
    return fail("Malformed token");

  const auto header = util::Base64Decode(text.substr(0, d1), util::Base64Form::Url);
  const auto h = header ? json::Parse(*header) : std::nullopt;
  if (!h || !h->IsObject()) return fail("Malformed token");
  const json::Value* alg = h->Find("alg");
  // The algorithm is refused before the key is touched, so a header naming any other algorithm, or
  // none, never reaches the HMAC.
  if (!alg || !alg->IsString() || alg->AsString() != "HS512") return fail("Unsupported algorithm");

  const auto signature = util::Base64Decode(text.substr(d2 + 1), util::Base64Form::Url);
  if (!signature) return fail("Malformed token");
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  // The MAC covers the header and payload text exactly as received, including the dot between
  // them.
  const std::string_view signingInput = text.substr(0, d2);
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &macLen);
  // The decoded signature must be as long as the MAC (64 bytes for SHA-512) before CRYPTO_memcmp
  // compares all of it, in a time that does not depend on where the bytes differ.
  if (signature->size() != macLen || CRYPTO_memcmp(mac, signature->data(), macLen) != 0)
    return fail("Signature verification failed");

  // The payload is decoded only after the signature has matched.
  const auto payload = util::Base64Decode(text.substr(d1 + 1, d2 - d1 - 1), util::Base64Form::Url);
  auto claims = payload ? json::Parse(*payload) : std::nullopt;
  if (!claims || !claims->IsObject()) return fail("Malformed token");
  const double t = SecondsSinceEpoch(now);
  const auto exp = NumberClaim(*claims, "exp");
  // exp is required; nbf and iat are checked only when they are present.
  if (!exp) return fail("Token has no expiry");
  // With exp 29800 a token passes at t = 30100 and fails at t = 30100.5.
  if (t > *exp + kTokenLeewaySeconds) return fail("Token expired");
  // A token with nbf 1301 is refused while t is below 1001.
  if (auto nbf = NumberClaim(*claims, "nbf"); nbf && t + kTokenLeewaySeconds < *nbf)
    return fail("Token not yet valid");
  if (auto iat = NumberClaim(*claims, "iat"); iat && t + kTokenLeewaySeconds < *iat)
    return fail("Token issued in the future");
  return claims;
}

// "Bearer " is seven characters, and whatever follows it is trimmed. Any other scheme gives "",
// which VerifyToken refuses as an empty token.
std::string BearerToken(const std::string& authorization) {
  if (!util::StartsWithNoCase(authorization, "Bearer ")) return {};
  return util::Trim(std::string_view(authorization).substr(7));
}

// False lets the request go on. True means a 401 JSON answer with ok false and erro has already
// been rendered.
bool CheckBearer(Context& ctx) {
  std::string reason;
  auto claims = VerifyToken(ctx.Settings().signingKey, BearerToken(ctx.req.Header("Authorization")), util::Now(),
                            &reason);
  auto refuse = [&](const std::string& text) {
    json::Value o = json::Value::Object();
    o.Add("ok", json::Value::Bool(false));
    o.Add("erro", json::Value::Str(text));
    Render(ctx, o, 401);
    return true;
  };
  if (!claims) return refuse("Token invalido ou expirado: " + reason);
  std::string device;
  if (const json::Value* d = claims->Find("device_id"); d && d->IsString()) device = d->AsString();
  // A non-empty device_id binds the token: the X-Device-Id header must equal it exactly, so "a"
  // does not match "A" and a missing header fails. An empty device_id claim binds nothing.
  if (!device.empty() && device != ctx.req.Header("X-Device-Id"))
    return refuse("Token nao pertence a este dispositivo.");
  return false;
}

}  // namespace tessaro::web
