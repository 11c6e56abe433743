#include "support/http_client.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tessaro::test {

namespace {
// The unsigned char cast keeps std::tolower defined for bytes above 127.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

// When a header is repeated, the first value in response order is returned.
std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return {};
}

std::string HttpResult::Cookie(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (!SameName(k, "Set-Cookie")) continue;
    // Matching on "name=" keeps "sid" from matching "sid2=...". For example, "sid=abc; Path=/"
    // gives "abc", and a cookie with no ';' gives the whole rest.
    if (v.rfind(name + "=", 0) == 0) {
      std::string rest = v.substr(name.size() + 1);
      return rest.substr(0, rest.find(';'));
    }
  }
  return {};
}

HttpResult Send(int port, const HttpCall& call) {
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (call.tls) {
    static std::once_flag once;
    // std::call_once keeps concurrent tests from setting up SSL twice.
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Ptr ctx =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
    session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", static_cast<Poco::UInt16>(port), ctx);
  } else {
    session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", static_cast<Poco::UInt16>(port));
  }
  session->setTimeout(Poco::Timespan(20, 0));
  Poco::Net::HTTPRequest req(call.method, call.path, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [k, v] : call.headers) req.add(k, v);
  // Any POST gets a Content-Type and a length, so an empty POST sends Content-Length: 0.
  if (!call.body.empty() || call.method == "POST") {
    req.setContentType(call.contentType);
    req.setContentLength64(static_cast<Poco::Int64>(call.body.size()));
  }
  std::ostream& os = session->sendRequest(req);
  os << call.body;
  Poco::Net::HTTPResponse res;
  std::istream& is = session->receiveResponse(res);
  HttpResult out;
  out.status = res.getStatus();
  for (const auto& [k, v] : res) out.headers.emplace_back(k, v);
  std::ostringstream body;
  Poco::StreamCopier::copyStream(is, body);
  out.body = body.str();
  return out;
}

std::string RawExchange(int port, bool tls, const std::string& request, size_t maxBytes) {
  Poco::Net::SocketAddress addr("127.0.0.1", static_cast<Poco::UInt16>(port));
  Poco::Net::StreamSocket socket;
  if (tls) {
    static std::once_flag once;
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Ptr ctx =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
    socket = Poco::Net::SecureStreamSocket(addr, ctx);
  } else {
    socket = Poco::Net::StreamSocket(addr);
  }
  socket.setReceiveTimeout(Poco::Timespan(20, 0));
  socket.sendBytes(request.data(), static_cast<int>(request.size()));
  std::string out;
  char buf[4096];
  // The limit is checked before each read, so the result can pass maxBytes by up to 4095 bytes.
  // For example, maxBytes 5000 can yield 8192 bytes.
  while (out.size() < maxBytes) {
    int n = socket.receiveBytes(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string BasicAuth(const std::string& user, const std::string& password) {
  std::ostringstream s;
  Poco::Base64Encoder enc(s);
  // A line length of 0 stops the encoder from breaking long credentials across lines.
  enc.rdbuf()->setLineLength(0);
  enc << user << ":" << password;
  // close() writes the final padding. For example, "user" and "pass" give "Basic dXNlcjpwYXNz".
  enc.close();
  return "Basic " + s.str();
}

void MakeSelfSignedCertificate(const std::string& dir) {
  // -nodes leaves the key without a pass phrase, and the certificate is valid for 2 days.
  // openssl's output is discarded, so a failure shows only as a non-zero exit.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir +
                    "/privkey.pem' -out '" + dir + "/cacert.pem' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

}  // namespace tessaro::test
