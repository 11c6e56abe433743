#pragma once
// The reader of request bodies.
//
// Strict JSON (RFC 8259): one value, optional surrounding whitespace, nothing
// after it; no byte-order mark, comments, NaN or trailing commas. Numbers keep
// their exact token text; duplicate keys are kept in order. Strings decode
// \u escapes with surrogate pairs; a lone surrogate escape becomes U+FFFD, and
// so does every ill-formed UTF-8 sequence, so the model holds valid UTF-8.
// Nesting deeper than kMaxDepth arrays/objects is refused, so a hostile body
// cannot exhaust the stack.
#include <optional>
#include <string>
#include <string_view>

#include "web/json/value.h"

namespace tessaro::json {

inline constexpr int kMaxDepth = 512;

// The value of the text, or nullopt with a short English description and the
// byte offset of the fault in *error (when error is given).
std::optional<Value> Parse(std::string_view text, std::string* error = nullptr);

}  // namespace tessaro::json
