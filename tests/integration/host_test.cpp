// The service module in process: settings loaded from the INI files of its
// folder, a listener that cannot start, and the system routes' background task.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include <fstream>

#include "routes/routes.h"
#include "host/server.h"
#include "server_fixture.h"
#include "util/background.h"
#include "util/log.h"

namespace tessaro {
namespace {

bool LogHasPrefix(const log::Capture& c, const std::string& prefix) {
  for (const auto& m : c.Messages())
    if (m.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(HostTest, ListenerThatCannotStartIsLoggedAndTheProcessGoesOn) {
  test::TempDir dir("tessaro-host");
  Poco::Net::ServerSocket busy;  // the port is taken (by a socket without SO_REUSEPORT)
  busy.bind(Poco::Net::SocketAddress("0.0.0.0", 0), false, false);
  busy.listen();
  int port = busy.address().port();
  std::ofstream(dir.File("path.ini")) << "[PASTA]\r\nPASTATRABALHO2=/nao/existe.fdb\r\n";
  std::ofstream(dir.File("API_TESSARO.INI")) << "[API]\r\nUSUARIO=u\r\nSENHA=p\r\nUTILIZA_SSL=N\r\nPORTA="
                                             << port << "\r\n";
  log::Capture capture;
  host::TessaroApi api(dir.Path(), routes::RegisterRoutes);
  api.ServiceMain();
  EXPECT_TRUE(LogHasPrefix(capture, "Falha em TTessaro_API.RunServer, motivo: ")) << capture.Messages().size();
  EXPECT_TRUE(capture.Contains("utiliza_ssl: NÃO"));
  EXPECT_EQ(api.MainPort(), 0);
  api.ServiceMainStop();
  EXPECT_TRUE(api.CanStop);
}

class TesteRouteTest : public test::ServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(TesteRouteTest, AnswersAtOnceAndRunsItsTaskInTheBackground) {
  log::Capture capture;
  test::HttpResult r = MainGet("/teste");
  EXPECT_EQ(r.body, "{\"Inicio\":\"01.00.00.01\"}");
  std::string numero;
  for (const auto& m : capture.Messages())
    if (m.rfind("Sessaion", 0) == 0) numero = m.substr(8);
  ASSERT_FALSE(numero.empty());
  // The task's first pass runs while the answer is already out; stopping the
  // process ends the task without waiting for its ten passes.
  auto start = std::chrono::steady_clock::now();
  util::background::StopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  bool firstPass = false;
  for (const auto& m : capture.Messages()) firstPass |= m.rfind("Teste " + numero + " loop:1 ", 0) == 0;
  EXPECT_TRUE(firstPass);
}

}  // namespace
}  // namespace tessaro
