#pragma once
// A small HTTP(S) client for tests that drive real listeners on loopback.
#include <string>
#include <utility>
#include <vector>

namespace tessaro::test {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
  // The value of the Set-Cookie for `name`, or "".
  std::string Cookie(const std::string& name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  bool tls = false;
};

// Sends one request to 127.0.0.1:port (TLS without certificate checks when
// tls is set). Throws on a transport failure.
HttpResult Send(int port, const HttpCall& call);
inline HttpResult Get(int port, const std::string& path,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpCall c;
  c.path = path;
  c.headers = std::move(headers);
  return Send(port, c);
}

// Writes `request` as it is and reads the answer until the server closes
// the connection or `maxBytes` arrived (tests of what the server does before
// it reads a body).
std::string RawExchange(int port, bool tls, const std::string& request, size_t maxBytes = 65536);

// "Basic " + base64(user:password)
std::string BasicAuth(const std::string& user, const std::string& password);

// A self-signed certificate and its key (PEM, no pass phrase) written into
// `dir` as cacert.pem and privkey.pem.
void MakeSelfSignedCertificate(const std::string& dir);

}  // namespace tessaro::test
