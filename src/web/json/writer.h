#pragma once
// The compact JSON text of the answers. The output is pure ASCII:
//  - no whitespace between tokens; members in their stored order;
//  - in strings, `"` and `\` are escaped as \" and \\, and every character
//    whose UTF-16 code unit is below 32 or above 127 is written as \uXXXX with
//    four upper-case hex digits (newline -> \u000A, "é" -> \u00E9, characters
//    beyond the BMP as a surrogate pair \uD83D\uDE00); DEL and "/" are written
//    as they are;
//  - an ill-formed UTF-8 sequence inside a string is written as \uFFFD;
//  - numbers are written as their stored token.
#include <string>
#include <string_view>

#include "web/json/value.h"

namespace tessaro::json {

std::string Write(const Value& value);

// Appends one escaped string, quotes included (shared with the other writers
// of JSON text).
void AppendQuoted(std::string& out, std::string_view utf8);

}  // namespace tessaro::json
