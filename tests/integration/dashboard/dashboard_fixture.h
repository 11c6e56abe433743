#pragma once
// The server over the seeded March 2024 of the shop's two branches, with a
// local dashboard server behind IP_API_DASHBOARD, for the tests of the
// dashboards, the reports and the push.
#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "integration/dashboard/painel_falso.h"
#include "integration/server_fixture.h"
#include "routes/dashboard/envio.h"
#include "util/background.h"
#include "util/clock.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro::test {

// The password of the dashboard account: a quote and a backslash, which the
// sign-in body must carry as JSON.
inline const std::string kSenhaPainel = "s3nh\"a\\x";
inline const std::string kProcessador = "BFEBFBFF000906EA";

class DashboardTest : public ServerTest {
 public:
  static void SetUpTestSuite() {
    falso_ = std::make_unique<PainelFalso>();
    static std::string endereco;
    endereco = "127.0.0.1:" + std::to_string(falso_->Porta());
    StartServer({}, {}, [](tessaro::Settings& s) {
      s.ipApiDashboard = endereco;
      s.senhaApiDashboard = kSenhaPainel;
      s.logCompleto = true;
      s.processadorId = kProcessador;
    });
  }
  static void TearDownTestSuite() {
    falso_->Libera();
    util::background::StopAll();
    StopServer();
    falso_.reset();
  }

 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Pushes of earlier tests end before this one looks at the server.
    ASSERT_TRUE(routes::painel::AguardaEnvios(std::chrono::seconds(60)));
    falso_->Define(PainelFalso::Cenario::Normal);
    falso_->Limpa();
    web::ResetRateLimitForTests();
  }

  // A local wall-clock moment.
  static util::TimePoint Local(int y, int mo, int d, int h = 10, int mi = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  }

  // GET on the main listener; the rate limits start afresh.
  static HttpResult Pede(const std::string& path) {
    web::ResetRateLimitForTests();
    return MainGet(path);
  }
  static json::Value PedeJson(const std::string& path) { return Json(Pede(path)); }

  // Waits for every push the requests so far queued.
  static void AguardaEnvios() { ASSERT_TRUE(routes::painel::AguardaEnvios(std::chrono::seconds(60))); }

  static std::string Sha256(const std::string& text) {
    Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
    sha.update(text);
    return Poco::DigestEngine::digestToHex(sha.digest());
  }

  // The text of `chave`'s value in an answer body, as the body carries it.
  static std::string Trecho(const std::string& body, const std::string& chave) {
    const std::string abre = "\"" + chave + "\":";
    const auto a = body.find(abre);
    const auto b = body.rfind(",\"Count\":");
    if (a == std::string::npos || b == std::string::npos || b < a) return {};
    return body.substr(a + abre.size(), b - a - abre.size());
  }

  // Checks that an answer's "Hash" is the SHA-256 of its `chave` text.
  static void ConfereHash(const std::string& body, const std::string& chave = "dashboard") {
    const auto v = json::Parse(body);
    ASSERT_TRUE(v && v->Find("Hash")) << body.substr(0, 300);
    const std::string hash = (*v)["Hash"].AsString();
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, Sha256(Trecho(body, chave)));
    // The same text the parsed value writes back.
    EXPECT_EQ(Trecho(body, chave), json::Write((*v)[chave]));
  }

  static inline std::unique_ptr<PainelFalso> falso_;
};

}  // namespace tessaro::test
