#pragma once
// A server as it runs in production, for the integration tests: the engine
// with every route, an HTTPS main listener and a plain-HTTP token listener on
// loopback, sessions on a real Firebird database built from the fixtures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/server.h"
#include "routes/routes.h"
#include "support/fbtest.h"
#include "support/http_client.h"
#include "web/engine.h"
#include "web/json/json.h"
#include "web/listener.h"

namespace tessaro::test {

// Percent-encodes a query-string value.
inline std::string Enc(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// The JSON of an answer; a test failure (and an empty object) when it is none.
inline json::Value Json(const HttpResult& r) {
  auto v = json::Parse(r.body);
  EXPECT_TRUE(v.has_value()) << r.status << " " << r.body.substr(0, 300);
  return v ? *v : json::Value::Object();
}

// The keys of an object, in order.
inline std::vector<std::string> Keys(const json::Value& o) {
  std::vector<std::string> k;
  for (const auto& [name, v] : o.Members()) k.push_back(name);
  return k;
}

// A path as the ERP stores it (Windows separators).
inline std::string CaminhoWindows(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

inline const std::string kUser = "tablet";
inline const std::string kPass = "s3nh@";
inline const std::string kApiUser = "api";
inline const std::string kApiPass = "segredo";
inline const std::string kKey = "chave-de-teste-com-32-caracteres!";

class ServerTest : public FirebirdTest {
 protected:
  // Builds the database (schema, seed, extra scripts), the engine with every
  // route plus `extraRoutes`, and both listeners. `adjust` may change the
  // settings first.
  static void StartServer(const std::vector<std::string>& extraScripts,
                          const std::function<void(web::Engine&)>& extraRoutes = {},
                          const std::function<void(tessaro::Settings&)>& adjust = {}) {
    SetUpDatabase(extraScripts);
    dir_ = std::make_unique<TempDir>("tessaro-server");
    MakeSelfSignedCertificate(dir_->Path());
    web::EngineConfig cfg;
    cfg.exeDir = dir_->Path();
    auto& s = cfg.settings;
    s.databaseName = DatabasePath();
    s.dbUser = "SYSDBA";
    s.dbPassword = "masterkey";
    s.usuario = kUser;
    s.senha = kPass;
    s.apiHttp = true;
    s.usuarioApi = kApiUser;
    s.senhaApiHttp = kApiPass;
    s.signingKey = kKey;
    s.limitPadrao = "100";
    if (adjust) adjust(s);
    // The bounds as the host sets them from the settings.
    host::AplicaLimites(s, cfg);
    cfg.sweepInterval = std::chrono::milliseconds(0);  // tests sweep when they want
    engine_ = std::make_unique<web::Engine>(cfg);
    routes::RegisterRoutes(*engine_);
    if (extraRoutes) extraRoutes(*engine_);
    web::ListenerOptions main;
    host::AplicaLimites(s, main);
    main.tls = true;
    main.certFile = dir_->File("cacert.pem");
    main.keyFile = dir_->File("privkey.pem");
    main.bindAddress = "127.0.0.1";
    main_ = std::make_unique<web::Listener>(*engine_, main);
    web::ListenerOptions token;
    host::AplicaLimites(s, token);
    token.bindAddress = "127.0.0.1";
    token_ = std::make_unique<web::Listener>(*engine_, token);
    engine_->SetTokenPort(token_->Port());
  }

  static void StopServer() {
    token_.reset();
    main_.reset();
    engine_.reset();
    dir_.reset();
    FirebirdTest::TearDownTestSuite();
  }

  // A call on the main listener (TLS), with the legacy Basic pair unless auth is false.
  static HttpResult Main(HttpCall c, bool auth = true) {
    c.tls = true;
    if (auth) c.headers.emplace_back("Authorization", BasicAuth(kUser, kPass));
    return Send(main_->Port(), c);
  }
  static HttpResult MainGet(const std::string& path,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.path = path;
    c.headers = std::move(headers);
    return Main(c);
  }
  // A call on the token listener (plain HTTP), with exactly the given headers.
  static HttpResult Token(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.path = path;
    c.headers = std::move(headers);
    return Send(token_->Port(), c);
  }
  static int MainPort() { return main_->Port(); }
  static web::Engine& Engine() { return *engine_; }
  static const std::string& ExeDir() { return dir_->Path(); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<web::Engine> engine_;
  static inline std::unique_ptr<web::Listener> main_;
  static inline std::unique_ptr<web::Listener> token_;
};

}  // namespace tessaro::test
