// The executable as an operator runs it: path checks, DEBUG mode in a folder
// with its INI files, both listeners, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/cipher.h"
#include "support/fbtest.h"
#include "support/http_client.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
// The built executable; each test runs a copy, so the copy's own folder and file name are what the
// program checks.
const std::string kBinary = std::string(TESSARO_BINARY_DIR) + "/src/MVC_TESSARO";

// A folder whose path the executable accepts (mkdtemp adds letters and digits).
std::string SafeTempDir() {
  // mkdtemp rewrites the XXXXXX in place; the return copies the array into a string before the
  // array goes out of scope.
  char tmpl[] = "/tmp/tessaroexeXXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// Binding to port 0 lets the system pick a free port; the socket closes on return, leaving the
// number free for the executable, which also uses the next port up.
int FreePort() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream writes and closes at the end of the statement, before the executable
  // reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
  int status = -1;
  std::string err;
};

// Runs the executable to its end with standard error captured.
RunResult RunToEnd(const std::string& exe, const std::vector<std::string>& args) {
  // Each piece is single-quoted so a space in the path stays one shell word; standard output is
  // dropped, and WEXITSTATUS takes the exit code out of the system() status.
  std::string cmd = "'" + exe + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  std::string errFile = SafeTempDir() + "/err.txt";
  int rc = std::system((cmd + " 2>'" + errFile + "' >/dev/null").c_str());
  return {WEXITSTATUS(rc), ReadFile(errFile)};
}

TEST(ExecutableTest, RefusesPathsItCannotHandle) {
  struct Case {
    std::string folder, file;
    std::string expected;
  };
  // The first three cases put a refused character or a space in the folder, the last a space in
  // the file name; each DEBUG run must exit 0 and print a warning that starts with ATENÇÃO! and
  // three CRLFs.
  const std::vector<Case> cases = {
      {"API-REST", "servidor", "Caractere inválido detectado: [-]"},
      {"Relatórios", "servidor", "Caractere inválido detectado: [ó]"},
      {"com espaco", "servidor", "Coloque este programa em um caminho que não possua espaços!"},
      {"pasta", "meu servidor", "O nome do programa não pode conter espaços!"},
  };
  std::string base = SafeTempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.file);
    fs::create_directories(base + "/" + c.folder);
    std::string exe = base + "/" + c.folder + "/" + c.file;
    fs::copy_file(kBinary, exe, fs::copy_options::overwrite_existing);
    RunResult r = RunToEnd(exe, {"DEBUG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("ATENÇÃO!\r\n\r\n\r\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  fs::remove_all(base);
}

TEST(ExecutableTest, ServesBothListenersAndStopsOnSigterm) {
  test::UseSharedEmbeddedEngine();
  std::string dir = SafeTempDir();
  std::string exe = dir + "/MVC_TESSARO";
  fs::copy_file(kBinary, exe);
  // The database and certificate sit next to the copy, where path.ini and the INI files point the
  // program.
  test::CreateTestDatabase(dir + "/demo.fdb", {"schema", "seed"});
  test::MakeSelfSignedCertificate(dir);
  int port = FreePort();
  // User and password go through host::Cifra with "C", the form the program reads back from
  // path.ini; sections and lines end in CRLF.
  WriteFile(dir + "/path.ini", "[PASTA]\r\nPASTATRABALHO2=" + dir + "/demo.fdb\r\n[user_name]\r\nuser_name=" +
                                   host::Cifra("C", "SYSDBA") + "\r\n[password]\r\npassword=" +
                                   host::Cifra("C", "masterkey") + "\r\n");
  // PORTA is the TLS main listener; the token listener is expected on PORTA + 1.
  WriteFile(dir + "/API_TESSARO.INI",
            "[API]\r\nUSUARIO=u\r\nSENHA=p\r\nPORTA=" + std::to_string(port) + "\r\nLOG_COMPLETO=1\r\n");
  WriteFile(dir + "/API_TESSARO_HTTP.INI", "[API_HTTP]\r\nAPI_HTTP=s\r\n");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child moves to the folder, silences standard error and replaces itself with the
  // executable; _exit keeps it from running the parent's test cleanup if chdir or execl fails.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stderr);
    execl(exe.c_str(), exe.c_str(), "DEBUG", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait (bounded) until the main listener answers.
  test::HttpCall call;
  call.path = "/api";
  call.tls = true;
  call.headers = {{"Authorization", test::BasicAuth("u", "p")}};
  test::HttpResult main;
  // Retries every 20 ms for up to 20 s while Send throws because the listener is not up yet; if it
  // never answers, main keeps its defaults and the checks below fail.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < end;) {
    try {
      main = test::Send(port, call);
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(main.status, 200);
  EXPECT_EQ(main.body, "{\"Versao\":\"01.00.00.01\"}");

  // The token port speaks plain HTTP and wants a bearer token.
  test::HttpResult token = test::Get(port + 1, "/api");
  EXPECT_EQ(token.status, 401);
  EXPECT_NE(token.body.find("Token invalido ou expirado"), std::string::npos);

  // Plain HTTP on the TLS port gets no HTTP answer.
  std::string plain;
  try {
    // Either a thrown exchange or a reply without an HTTP status line passes.
    plain = test::RawExchange(port, false, "GET /api HTTP/1.1\r\nHost: x\r\n\r\n");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(plain.find("HTTP/1."), std::string::npos);

  // SIGTERM must end the process with exit code 0, and only then are the stop lines expected in
  // the log.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The log lives in logs/ under the working folder; each expected line may appear anywhere in it.
  std::string log = ReadFile(dir + "/logs/MVC_TESSARO.log");
  for (const std::string& line :
       {std::string("Versão: 01.00.00.01"), std::string("OPENSSL library ok"),
        std::string("path.ini encontrado no mesmo nível do executável"),
        "HTTP interno ativo na porta " + std::to_string(port + 1), std::string("TTessaro_API.RunServer end"),
        std::string("TTessaro_API.ServiceMainStop begin"), std::string("Servidor finalizado"),
        std::string("TTessaro_API.ServiceMainStop end")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The uninstall script is rewritten at every start; the install script too when missing.
  EXPECT_TRUE(fs::exists(dir + "/MVC_TESSARO-ServiceInstall.sh"));
  EXPECT_TRUE(fs::exists(dir + "/MVC_TESSARO-ServiceUninstall.sh"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaro
