#pragma once
// What the benchmarks' load drivers share: percentiles of the latencies, one
// timed call with its error, the Basic credentials and the session cookie
// their HTTP clients carry.
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "util/base64.h"

namespace tessaro::bench {

using Clock = std::chrono::steady_clock;

// The p-th fraction (0 to 1) of the latencies, nearest rank; 0 when none.
inline double Percentil(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  const std::size_t i = std::min(ms.size() - 1, static_cast<std::size_t>(p * (ms.size() - 1) + 0.5));
  return ms[i];
}

// One call of `work` (which returns "" on success, the error otherwise; an
// exception counts as its error) and how long it took.
struct Chamada {
  double ms = 0;
  std::string erro;
};
template <class Work>
Chamada Cronometra(Work&& work) {
  Chamada c;
  const auto t0 = Clock::now();
  try {
    c.erro = work();
  } catch (const std::exception& e) {
    c.erro = e.what();
  }
  c.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return c;
}

// "Basic " + base64 of user:password, on one line.
inline std::string BasicAuth(const std::string& user, const std::string& password) {
  return "Basic " + util::Base64Encode(user + ":" + password);
}

// The server's session cookie: sent back when there is one, and taken from
// an answer that sets it.
constexpr const char* kCookieSessao = "dtsessionid";
inline void PoeSessao(Poco::Net::HTTPRequest& req, const std::string& cookie) {
  if (cookie.empty()) return;
  Poco::Net::NameValueCollection c;
  c.add(kCookieSessao, cookie);
  req.setCookies(c);
}
inline void GuardaSessao(const Poco::Net::HTTPResponse& res, std::string& cookie) {
  std::vector<Poco::Net::HTTPCookie> cookies;
  res.getCookies(cookies);
  for (const auto& c : cookies)
    if (c.getName() == kCookieSessao) cookie = c.getValue();
}

}  // namespace tessaro::bench
