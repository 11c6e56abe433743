// The folder above the program's own, and the outside program a request
// starts: its arguments taken literally, nothing of the server's passed on
// (ignored signals, open descriptors), ended with what it started, reaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "routes/boletos/programa.h"
#include "routes/sefaz/pasta_programa.h"
#include "support/fbtest.h"
#include "support/pki.h"

namespace tessaro::routes {
namespace {

namespace fs = std::filesystem;
using boletos::Programa;
using std::chrono::milliseconds;

// The real parent folder, whatever the length of the program folder's name.
TEST(PastaDoPrograma, RealParentOfTheExecutablesFolder) {
  test::TempDir t("tessaro-pasta");
  const std::string raiz = fs::canonical(t.Path()).string();
  fs::create_directories(raiz + "/bin");
  fs::create_directories(raiz + "/MVC_TESSARO_SERVIDOR");
  fs::create_directory_symlink(raiz + "/bin", raiz + "/atalho");
  const std::pair<std::string, std::string> casos[] = {
      {raiz + "/bin", raiz},
      {raiz + "/bin/", raiz},
      {raiz + "/MVC_TESSARO_SERVIDOR", raiz},
      {raiz + "/bin/../bin/./", raiz},
      {raiz + "/atalho", raiz},  // the link's target's parent
      {raiz + "/ainda-nao-existe/", raiz},
      {"/", "/"},
  };
  for (const auto& [pasta, esperado] : casos) EXPECT_EQ(PastaAcimaDe(pasta), esperado) << pasta;
}

class ProgramaTest : public ::testing::Test {
 protected:
  test::TempDir t_{"tessaro-programa"};
};

// Arguments reach the program as they are: no shell reads them.
TEST_F(ProgramaTest, ArgumentsAreTakenLiterally) {
  const std::string saida = t_.File("saida");
  Programa p("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", saida, "a b", "$(id)", ";echo x", "*"});
  ASSERT_TRUE(p.Espera(milliseconds(20000)));
  p.Encerra();
  EXPECT_TRUE(WIFEXITED(p.Status()) && WEXITSTATUS(p.Status()) == 0);
  EXPECT_EQ(testsupport::ReadFile(saida), "a b|$(id)|;echo x|*|");
}

// A missing or non-executable file is an error of the start.
TEST_F(ProgramaTest, StartFailures) {
  EXPECT_THROW(Programa(t_.File("nao-existe"), {}), std::runtime_error);
  std::ofstream(t_.File("texto")) << "#!/bin/sh\n";
  EXPECT_THROW(Programa(t_.File("texto"), {}), std::runtime_error);
}

// The server ignores SIGPIPE and keeps descriptors open: neither reaches the
// program.
TEST_F(ProgramaTest, NothingOfTheServerPassesOn) {
  struct sigaction antes {};
  struct sigaction ignora {};
  ignora.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignora, &antes);
  const int arquivo = ::open(t_.File("aberto").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(arquivo, 0);
  const int aberto = ::fcntl(arquivo, F_DUPFD, 50);  // no close-on-exec
  ::close(arquivo);
  ASSERT_GE(aberto, 50);
  const std::string saida = t_.File("saida");
  {
    Programa p("/bin/sh", {"-c", "grep SigIgn /proc/self/status > \"$0\"; ls /proc/self/fd >> \"$0\"", saida});
    ASSERT_TRUE(p.Espera(milliseconds(20000)));
  }
  sigaction(SIGPIPE, &antes, nullptr);
  ::close(aberto);
  std::istringstream linhas(testsupport::ReadFile(saida));
  std::string ignorados, fd;
  linhas >> ignorados >> ignorados;  // "SigIgn:" and the mask
  ASSERT_FALSE(ignorados.empty());
  const unsigned long long mascara = std::stoull(ignorados, nullptr, 16);
  EXPECT_EQ(mascara & (1ULL << (SIGPIPE - 1)), 0u) << ignorados;
  while (linhas >> fd) EXPECT_NE(fd, std::to_string(aberto));
}

// Ending a program that still runs ends what it started too, and reaps it.
TEST_F(ProgramaTest, EndingKillsTheGroupAndReaps) {
  // The program tells its child's id through a pipe once it has started it.
  const std::string sinal = t_.File("sinal");
  ASSERT_EQ(::mkfifo(sinal.c_str(), 0600), 0);
  const int fd = ::open(sinal.c_str(), O_RDONLY | O_NONBLOCK);
  Programa p("/bin/sh", {"-c", "sleep 600 & echo $! > \"$0\"; exec sleep 600", sinal});
  pollfd pronto{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&pronto, 1, 20000), 1);
  char texto[32] = {};
  ASSERT_GT(::read(fd, texto, sizeof texto - 1), 0);
  ::close(fd);
  EXPECT_FALSE(p.Terminou());
  const pid_t filho = p.Pid();
  // Readable once the grandchild has ended (it is not our child to wait for).
  const int netoFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(std::stol(texto)), 0));
  ASSERT_GE(netoFd, 0);
  p.Encerra();
  EXPECT_TRUE(WIFSIGNALED(p.Status()));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(filho)));
  pollfd fim{netoFd, POLLIN, 0};
  EXPECT_EQ(::poll(&fim, 1, 20000), 1);
  ::close(netoFd);
  p.Encerra();  // once only
}

}  // namespace
}  // namespace tessaro::routes
