#pragma once
// API bearer tokens: JSON Web Tokens signed with HMAC SHA-512.
#include <optional>
#include <string>

#include "util/clock.h"
#include "web/json/json.h"

namespace tessaro::web {

class Context;

inline constexpr int kTokenLeewaySeconds = 300;

// A new API token: iat = now, nbf = now - 5 min, exp = now + 8 h, "escopo" = "api".
std::string IssueApiToken(const std::string& key, util::TimePoint now);

// Signs a token with the given claims (an object; iat/nbf/exp as numbers).
std::string SignToken(const std::string& key, const json::Value& claims);

// Verifies signature (HS512 only), then exp, nbf and iat with the leeway.
// Returns the claims, or nullopt with a short English reason.
std::optional<json::Value> VerifyToken(const std::string& key, const std::string& token, util::TimePoint now,
                                       std::string* reason);

// The token of an "Authorization: Bearer <token>" header (scheme in any
// case, blanks around the token ignored); "" for anything else.
std::string BearerToken(const std::string& authorization);

// The bearer check of the token listener; true when it refused the request
// (a 401 answer is rendered).
bool CheckBearer(Context& ctx);

}  // namespace tessaro::web
