#pragma once
// The one Base64 of the server (RFC 4648), on one line, never broken.
//   Standard: alphabet A-Z a-z 0-9 "+" "/", padded with "=" to a multiple of
//             four characters (Basic credentials, product images).
//   Url:      alphabet A-Z a-z 0-9 "-" "_", without padding (the three parts
//             of a JSON Web Token).
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::util {

enum class Base64Form { Standard, Url };

std::string Base64Encode(std::string_view bytes, Base64Form form = Base64Form::Standard);

// The bytes of a Base64 text of the given form, or nullopt when the text is
// not one: a character outside the alphabet (white space included), a length
// that no encoding gives, or padding that is missing, misplaced or (in the
// Url form) present at all.
std::optional<std::string> Base64Decode(std::string_view text,
                                        Base64Form form = Base64Form::Standard);

}  // namespace tessaro::util
