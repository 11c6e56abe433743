#include "util/base64.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <sstream>

namespace tessaro::util {

namespace {

int PocoOptions(Base64Form form) {
  return form == Base64Form::Url ? Poco::BASE64_URL_ENCODING | Poco::BASE64_NO_PADDING : 0;
}

bool InAlphabet(char c, Base64Form form) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return form == Base64Form::Url ? c == '-' || c == '_' : c == '+' || c == '/';
}

// Poco's decoder skips white space and reads some malformed endings without
// complaint, so the shape is checked here first.
bool WellFormed(std::string_view text, Base64Form form) {
  std::size_t data = text.size();
  if (form == Base64Form::Standard) {
    if (text.size() % 4 != 0) return false;
    // At most two "=", only at the end.
    while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
  } else if (text.size() % 4 == 1) {
    return false;  // one character alone holds only six bits: not a byte
  }
  for (std::size_t i = 0; i < data; ++i)
    if (!InAlphabet(text[i], form)) return false;
  return true;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Form form) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out, PocoOptions(form));
  encoder.rdbuf()->setLineLength(0);
  encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  encoder.close();
  return out.str();
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Form form) {
  if (!WellFormed(text, form)) return std::nullopt;
  std::istringstream in{std::string(text)};
  Poco::Base64Decoder decoder(in, PocoOptions(form));
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  try {
    char c;
    while (decoder.get(c)) bytes.push_back(c);
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
  if (decoder.bad()) return std::nullopt;
  return bytes;
}

}  // namespace tessaro::util
