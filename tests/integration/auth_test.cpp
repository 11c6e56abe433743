// Who may call the server: Basic credentials on the main listener, bearer
// tokens on the token listener, the login URL and logout.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <Poco/Base64Decoder.h>

#include <sstream>

#include "server_fixture.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/json/json.h"
#include "web/token.h"

namespace tessaro {
namespace {

using namespace test;

// Decodes base64url with Poco rather than the server's util decoder, so the signature check below
// does not rest on the code under test. '-' and '_' become '+' and '/', and padding is added up to
// a multiple of four: an 86-character HMAC-SHA512 signature becomes 88 characters ending in "==".
std::string Base64UrlToStd(std::string s) {
  for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s.push_back('=');
  std::istringstream in(s);
  Poco::Base64Decoder dec(in);
  std::string out;
  char c;
  while (dec.get(c)) out.push_back(c);
  return out;
}

// Returns "" when the body is not JSON or has no "token" key; the callers then assert against
// that.
std::string TokenFrom(const HttpResult& r) {
  auto v = json::Parse(r.body);
  if (!v || !v->Find("token")) return {};
  return v->Find("token")->AsString();
}

std::string Bearer(const std::string& t) { return "Bearer " + t; }

// One server for the whole suite, started before the first test and stopped after the last.
class AuthTest : public ServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
};

// Each header is sent to /api on the main listener. Only the right pair gets 200, with the scheme
// written in any case.
TEST_F(AuthTest, BasicOnTheMainListener) {
  struct Case {
    const char* what;
    std::string authorization;  // "" = no header
    int status;
  };
  // "no colon" sends only the first four base64 characters of the encoded pair. "password with a
  // colon" appends ":x" to the right password and must still be refused. The token listener's pair
  // is not accepted here.
  const std::vector<Case> cases = {
      {"no header", "", 401},
      {"not base64", "Basic !!!!", 401},
      {"no colon", "Basic " + BasicAuth(kUser, kPass).substr(6, 4), 401},
      {"lower-case scheme", "basic " + BasicAuth(kUser, kPass).substr(6), 200},
      {"wrong password", BasicAuth(kUser, "errada"), 401},
      {"wrong user", BasicAuth("outro", kPass), 401},
      {"token-listener pair", BasicAuth(kApiUser, kApiPass), 401},
      {"password with a colon", BasicAuth(kUser, kPass + ":x"), 401},
      {"right pair", BasicAuth(kUser, kPass), 200},
      {"bearer scheme", "Bearer abc", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpCall call;
    call.path = "/api";
    if (!c.authorization.empty()) call.headers = {{"Authorization", c.authorization}};
    HttpResult r = Main(call, false);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Every refusal must ask for credentials through WWW-Authenticate and must not hand out a
    // session cookie.
    if (c.status == 401) {
      EXPECT_FALSE(r.Header("WWW-Authenticate").empty());
      EXPECT_TRUE(r.Cookie("dtsessionid").empty()) << "no session for a refused caller";
    }
  }
  HttpCall bearer;
  bearer.path = "/api";
  bearer.headers = {{"Authorization", "Bearer abc"}};
  // A Bearer header on the main listener is refused with a message of its own, not with the plain
  // credential failure.
  EXPECT_EQ(Main(bearer, false).body, "Unsupported authorization scheme.");
}

TEST_F(AuthTest, LoginFailureIsLoggedWithoutThePassword) {
  // Collects the log lines written while it is alive; Clear empties it between the two halves of
  // the test.
  log::Capture capture;
  HttpCall call;
  call.path = "/api";
  call.headers = {{"Authorization", BasicAuth(kUser, "senha-errada")}};
  Main(call, false);
  // The failed login is logged with the user and a password_match flag, and no message may contain
  // the password that was sent.
  EXPECT_TRUE(capture.Contains("Login error — user_login:" + kUser + " Username:" + kUser + " password_match:False"));
  for (const auto& m : capture.Messages()) EXPECT_EQ(m.find("senha-errada"), std::string::npos) << m;

  capture.Clear();
  // A request through MainGet must log a line that starts with "Login ok Session_ID:".
  MainGet("/api");
  bool loggedIn = false;
  for (const auto& m : capture.Messages()) loggedIn |= m.rfind("Login ok Session_ID:", 0) == 0;
  EXPECT_TRUE(loggedIn);
}

// A separate engine whose settings hold only the signing key, so the configured user and password
// are empty.
TEST_F(AuthTest, EmptyConfiguredCredentialsNeverLogIn) {
  web::EngineConfig cfg;
  cfg.settings.signingKey = kKey;  // USUARIO and SENHA missing from the settings
  // No session is expected: the factory throws if the engine ever asks for one.
  cfg.sessionFactory = [](const std::string&) -> std::shared_ptr<web::Session> {
    throw std::runtime_error("no session expected");
  };
  web::Engine engine(cfg);
  routes::RegisterRoutes(engine);
  // An empty pair, and a user with an empty password, must both be refused against the empty
  // configuration.
  for (const std::string& header : {std::string("Basic Og=="), BasicAuth("", ""), BasicAuth("x", "")}) {
    SCOPED_TRACE(header);
    web::Request req;
    req.method = "GET";
    req.path = "/api";
    req.headers = {{"Authorization", header}};
    web::Response res;
    engine.Handle(req, res);
    EXPECT_EQ(res.status, 401);
  }
}

TEST_F(AuthTest, TokensOnTheTokenListener) {
  // Issued for the token-listener pair only.
  EXPECT_EQ(Token("/api/auth/token", {{"Authorization", BasicAuth(kUser, kPass)}}).status, 401);
  HttpResult issued = Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  // The answer opens with the StartsAt key and carries ok true before the token.
  EXPECT_EQ(issued.body.rfind("{\"StartsAt\":\"", 0), 0u);
  EXPECT_NE(issued.body.find("\"ok\":true,\"token\":\""), std::string::npos);
  std::string token = TokenFrom(issued);
  ASSERT_FALSE(token.empty());

  // Checked independently: HMAC-SHA512 over the first two parts.
  size_t dot = token.rfind('.');
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha512(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(token.data()), dot, mac, &len);
  // The signature must equal an HMAC-SHA512 computed here with OpenSSL and the suite's key.
  EXPECT_EQ(Base64UrlToStd(token.substr(dot + 1)), std::string(reinterpret_cast<char*>(mac), len));
  auto header = json::Parse(Base64UrlToStd(token.substr(0, token.find('.'))));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Find("alg")->AsString(), "HS512");

  std::string payload = token.substr(token.find('.') + 1, dot - token.find('.') - 1);
  std::string altered = payload;
  // The middle character is switched between 'A' and 'B', so the payload always changes while the
  // signature stays the issued one.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  // A fixed header joined to the real payload with an empty signature; this is the "alg none" case
  // below.
  std::string noneToken = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";

  json::Value claims = json::Value::Object();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(util::Now().time_since_epoch()).count();
  claims.Add("iat", json::Value::Int(now)).Add("exp", json::Value::Int(now + 3600));
  // Valid claims signed with a different key, so only the signature check can refuse this token.
  std::string otherKey = web::SignToken("outra-chave", claims);
  json::Value future = json::Value::Object();
  // nbf is 301 seconds ahead, one past the leeway. VerifyToken refuses while t + 300 < now + 301,
  // which holds as long as the verifying clock is still within the second read here.
  future.Add("nbf", json::Value::Int(now + 301)).Add("exp", json::Value::Int(now + 7200));
  std::string notYet = web::SignToken(kKey, future);
  json::Value bound = json::Value::Object();
  bound.Add("iat", json::Value::Int(now)).Add("exp", json::Value::Int(now + 3600));
  bound.Add("device_id", json::Value::Str("A"));
  // Carries device_id "A", so the X-Device-Id header decides each case.
  std::string device = web::SignToken(kKey, bound);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;  // start of "erro" when refused
  };
  // "scheme in any case" also puts two blanks before the token and one after it; BearerToken trims
  // them.
  const std::vector<Case> cases = {
      {"valid token", {{"Authorization", Bearer(token)}}, 200, ""},
      {"scheme in any case", {{"Authorization", "bEaReR  " + token + " "}}, 200, ""},
      {"no header", {}, 401, "Token invalido ou expirado: "},
      {"basic instead", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}, 401, "Token invalido ou expirado: "},
      {"other key", {{"Authorization", Bearer(otherKey)}}, 401, "Token invalido ou expirado: "},
      {"altered payload",
       {{"Authorization", Bearer(token.substr(0, token.find('.') + 1) + altered + token.substr(dot))}},
       401,
       "Token invalido ou expirado: "},
      {"alg none", {{"Authorization", Bearer(noneToken)}}, 401, "Token invalido ou expirado: "},
      {"not yet valid", {{"Authorization", Bearer(notYet)}}, 401, "Token invalido ou expirado: Token not yet"},
      {"device matches", {{"Authorization", Bearer(device)}, {"X-Device-Id", "A"}}, 200, ""},
      {"device differs", {{"Authorization", Bearer(device)}, {"X-Device-Id", "a"}}, 401,
       "Token nao pertence a este dispositivo."},
      {"device header missing", {{"Authorization", Bearer(device)}}, 401, "Token nao pertence a este dispositivo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = Token("/api", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      // An accepted call answers the fixed version object.
      EXPECT_EQ(r.body, "{\"Versao\":\"01.00.00.01\"}");
    } else {
      auto v = json::Parse(r.body);
      ASSERT_TRUE(v) << r.body;
      EXPECT_EQ(json::Write(*v->Find("ok")), "false");
      // Refusals are JSON with ok false and an erro that starts with the case's text. For a
      // VerifyToken refusal, its reason follows "Token invalido ou expirado: ".
      EXPECT_EQ(v->Find("erro")->AsString().rfind(c.error, 0), 0u) << r.body;
    }
  }
  // A token is also issued on the main listener for the legacy pair.
  EXPECT_FALSE(TokenFrom(MainGet("/api/auth/token")).empty());
}

TEST_F(AuthTest, TokenExpiryHonoursTheLeeway) {
  auto start = std::chrono::system_clock::now();
  // Issues the token at `start` on the fake clock, then moves the clock to either side of the
  // token's expiry.
  util::FakeClock clock(start);
  std::string token = TokenFrom(Token("/api/auth/token", {{"Authorization", BasicAuth(kApiUser, kApiPass)}}));
  ASSERT_FALSE(token.empty());
  // exp is the issue time plus 8 h and the leeway is 300 s. So 4 minutes past exp still passes,
  // and 6 minutes past is refused with "Token expired".
  clock.Set(start + std::chrono::hours(8) + std::chrono::minutes(4));
  EXPECT_EQ(Token("/api", {{"Authorization", Bearer(token)}}).status, 200);
  clock.Set(start + std::chrono::hours(8) + std::chrono::minutes(6));
  HttpResult late = Token("/api", {{"Authorization", Bearer(token)}});
  EXPECT_EQ(late.status, 401);
  EXPECT_NE(late.body.find("Token invalido ou expirado: Token expired"), std::string::npos) << late.body;
}

// Login is a POST of JSON credentials to /system/users/logged, and logout is a DELETE on the same
// path. No call here sends an Authorization header.
TEST_F(AuthTest, LoginUrl) {
  struct Case {
    const char* what;
    std::string method, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"valid", "POST", "{\"username\":\"" + kUser + "\",\"password\":\"" + kPass + "\"}", 200,
       "{\"status\":\"OK\"}"},
      {"wrong password", "POST", "{\"username\":\"" + kUser + "\",\"password\":\"x\"}", 401, ""},
      {"no body", "POST", "", 400, ""},
      {"not an object", "POST", "[1]", 400, ""},
      {"logout", "DELETE", "", 200, "{\"status\":\"OK\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpCall call;
    call.method = c.method;
    call.path = "/system/users/logged";
    call.body = c.body;
    HttpResult r = Main(call, false);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    // A successful login answers the logout URL and method in headers, and its session cookie
    // alone then opens /api. Every other case answers the login URL and method instead.
    if (c.what == std::string("valid")) {
      EXPECT_EQ(r.Header("X-LOGOUT-URL"), "/system/users/logged");
      EXPECT_EQ(r.Header("X-LOGOUT-METHOD"), "DELETE");
      // The session it opened carries the login.
      HttpCall next;
      next.path = "/api";
      next.headers = {{"Cookie", "dtsessionid=" + r.Cookie("dtsessionid")}};
      EXPECT_EQ(Main(next, false).status, 200);
    } else {
      EXPECT_EQ(r.Header("X-LOGIN-URL"), "/system/users/logged");
      EXPECT_EQ(r.Header("X-LOGIN-METHOD"), "POST");
    }
  }
}

// The same route answers 200 through MainGet but 403 when the request is marked as not coming from
// the local machine, even with the right credentials.
TEST_F(AuthTest, SystemRoutesOnlyForTheLocalMachine) {
  EXPECT_EQ(MainGet("/system/describeserver.info").status, 200);
  web::Request req;
  req.method = "GET";
  req.path = "/system/describeserver.info";
  req.headers = {{"Authorization", BasicAuth(kUser, kPass)}};
  req.clientIsLocal = false;
  web::Response res;
  Engine().Handle(req, res);
  EXPECT_EQ(res.status, 403);
}

// Sends a plain HTTP request to the main port, and the answer must hold no HTTP status line. If
// the exchange throws, the answer stays empty, which also passes.
TEST_F(AuthTest, TlsPortRefusesPlainHttp) {
  std::string answer;
  try {
    answer = RawExchange(MainPort(), false, "GET /api HTTP/1.1\r\nHost: x\r\n\r\n");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(answer.find("HTTP/1."), std::string::npos) << answer;
}

}  // namespace
}  // namespace tessaro
