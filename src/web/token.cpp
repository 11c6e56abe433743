#include "web/token.h"

#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>
#include <Poco/Timestamp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

#include "web/controller.h"
#include "web/engine.h"

namespace tessaro::web {

namespace {

std::optional<std::string> Base64UrlDecode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a dangling character is not base64url
  return out;
}

double SecondsSinceEpoch(util::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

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
  auto secs = static_cast<long long>(std::floor(SecondsSinceEpoch(now)));
  json::Value claims = json::Value::Object();
  claims.Add("iat", json::Value::Int(secs));
  claims.Add("nbf", json::Value::Int(secs - 5 * 60));
  claims.Add("exp", json::Value::Int(secs + 8 * 3600));
  claims.Add("escopo", json::Value::Str("api"));
  return SignToken(key, claims);
}

std::optional<json::Value> VerifyToken(const std::string& key, const std::string& token, util::TimePoint now,
                                       std::string* reason) {
  auto fail = [&](const char* why) -> std::optional<json::Value> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (token.empty()) return fail("Token is empty");
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (d1 == std::string::npos || d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos)
    return fail("Malformed token");
  auto header = Base64UrlDecode(token.substr(0, d1));
  auto payload = Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto signature = Base64UrlDecode(token.substr(d2 + 1));
  if (!header || !payload || !signature) return fail("Malformed token");
  auto h = json::Parse(*header);
  if (!h || !h->IsObject()) return fail("Malformed token");
  const json::Value* alg = h->Find("alg");
  // Only HS512 is accepted: "none" and every other algorithm are refused.
  if (!alg || !alg->IsString() || alg->AsString() != "HS512") return fail("Unsupported algorithm");

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  std::string signingInput = token.substr(0, d2);
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &macLen);
  if (signature->size() != macLen || CRYPTO_memcmp(mac, signature->data(), macLen) != 0)
    return fail("Signature verification failed");

  auto claims = json::Parse(*payload);
  if (!claims || !claims->IsObject()) return fail("Malformed token");
  double t = SecondsSinceEpoch(now);
  auto exp = NumberClaim(*claims, "exp");
  if (!exp) return fail("Token has no expiry");
  if (t > *exp + kTokenLeewaySeconds) return fail("Token expired");
  if (auto nbf = NumberClaim(*claims, "nbf"); nbf && t + kTokenLeewaySeconds < *nbf)
    return fail("Token not yet valid");
  if (auto iat = NumberClaim(*claims, "iat"); iat && t + kTokenLeewaySeconds < *iat)
    return fail("Token issued in the future");
  return claims;
}

bool CheckBearer(Context& ctx) {
  std::string header = ctx.req.Header("Authorization");
  std::string token;
  if (header.size() >= 7 && EqualsNoCase(header.substr(0, 7), "Bearer ")) token = Trim(header.substr(7));
  std::string reason;
  auto claims = VerifyToken(ctx.Settings().signingKey, token, util::Now(), &reason);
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
  if (!device.empty() && device != ctx.req.Header("X-Device-Id"))
    return refuse("Token nao pertence a este dispositivo.");
  return false;
}

}  // namespace tessaro::web
