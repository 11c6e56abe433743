#pragma once
// The engine's view of one HTTP exchange, independent of the HTTP server library.
#include <string>
#include <utility>
#include <vector>

#include "util/ascii.h"

namespace tessaro::web {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;    // upper case: GET, POST, ...
  std::string path;      // without the query string, percent-decoded
  std::string rawQuery;  // as received, without '?'
  // Query-string pairs, URL-decoded, in URL order; each as (name, value).
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
  int serverPort = 0;
  bool tls = false;  // arrived on a TLS listener
  std::string clientAddress;
  bool clientIsLocal = false;

  // First header with this name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Value of a cookie of the Cookie header, or "".
  std::string Cookie(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType;  // empty: the engine's default ("application/json")
  Headers headers;
  std::string body;
  bool rendered = false;

  void SetHeader(std::string name, std::string value);  // replaces a header of that name
  void AddHeader(std::string name, std::string value);
  std::string Header(std::string_view name) const;
};

// Splits and decodes a query string ("a=1&b=x%20y" -> {a,1},{b,"x y"}); '+' is a space.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);
// Percent-decoding of a URL component ('+' kept unless plusIsSpace).
std::string UrlDecode(std::string_view s, bool plusIsSpace);

}  // namespace tessaro::web
