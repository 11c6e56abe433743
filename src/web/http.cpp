/*
 * Implements the lookup and parsing helpers of Request and Response: headers are an ordered list
 * of pairs searched linearly by case-insensitive name, and query strings are split on '&' and '='
 * and then percent-decoded.
 */
#include "web/http.h"

#include "util/ascii.h"

namespace tessaro::web {

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (util::EqualsNoCase(k, name)) return v;
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (util::EqualsNoCase(k, name)) return true;
  return false;
}

// Scans every Cookie header, splitting items on ';' and then on the first '='; names are trimmed
// and compared case-sensitively, the first match wins, and items without '=' are skipped. For
// "a=1; b = 2", Cookie("b") gives "2".
std::string Request::Cookie(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!util::EqualsNoCase(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      if (util::TrimView(item.substr(0, eq)) == name) return util::Trim(item.substr(eq + 1));
    }
  }
  return {};
}

// Only the first header whose name matches is replaced, keeping its original spelling; later
// duplicates added by AddHeader stay.
void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (util::EqualsNoCase(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::AddHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (util::EqualsNoCase(k, name)) return v;
  return {};
}

std::string UrlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A '%' decodes only with two hex digits after it, so "%41" becomes 'A' while "%2" at the end
    // or "%zz" is copied literally.
    if (c == '%' && i + 2 < s.size()) {
      int h = util::HexDigitValue(s[i + 1]), l = util::HexDigitValue(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view item = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Empty items from "&&" or a trailing '&' are dropped, and an item without '=' gets an empty
    // value. The split happens before decoding, so "%26" does not split, and only the first '='
    // counts, so "a=b=c" gives value "b=c".
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(UrlDecode(item, true), std::string{});
    else
      out.emplace_back(UrlDecode(item.substr(0, eq), true), UrlDecode(item.substr(eq + 1), true));
  }
  return out;
}

}  // namespace tessaro::web
