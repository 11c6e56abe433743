#include "routes/boletos/programa.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "util/log.h"

extern char** environ;

namespace tessaro::routes::boletos {

namespace {

// Closes the spawn attributes on every path.
struct Atributos {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t acoes;
  Atributos() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&acoes);
  }
  ~Atributos() {
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&attr);
  }
};

std::string Falha(const std::string& o_que, int erro) { return o_que + ": " + std::strerror(erro); }

}  // namespace

Programa::Programa(const std::string& caminho, const std::vector<std::string>& argumentos) {
  Atributos a;
  // A group of its own, so that what it starts ends with it.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setpgroup(&a.attr, 0);
  sigset_t vazio;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&a.attr, &vazio);
  // The server ignores SIGPIPE; an ignored signal would pass to the program.
  sigset_t padrao;
  sigemptyset(&padrao);
  for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&padrao, s);
  posix_spawnattr_setsigdefault(&a.attr, &padrao);
  posix_spawnattr_setflags(&a.attr, flags);
  posix_spawn_file_actions_addopen(&a.acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&a.acoes, 3);

  std::vector<std::string> textos;
  textos.reserve(argumentos.size() + 1);
  textos.push_back(caminho);
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (std::string& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int erro = posix_spawn(&pid, caminho.c_str(), &a.acoes, &a.attr, argv.data(), environ);
  if (erro != 0) throw std::runtime_error(Falha("Falha ao iniciar " + caminho, erro));
  pid_ = pid;
  const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
  pidfd_ = fd < 0 ? -1 : static_cast<int>(fd);
}

Programa::~Programa() {
  try {
    Encerra();
  } catch (...) {
  }
}

bool Programa::Terminou() {
  if (terminou_ || colhido_) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT: the program stays a zombie (its id and group cannot be taken
  // by another process) until Encerra reaps it.
  const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if ((r == 0 && info.si_pid != 0) || (r < 0 && errno == ECHILD)) terminou_ = true;
  return terminou_;
}

bool Programa::Espera(std::chrono::milliseconds tempo) {
  using Relogio = std::chrono::steady_clock;
  const auto fim = Relogio::now() + tempo;
  while (!Terminou()) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
    if (resta.count() <= 0) return false;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(resta.count()));
    } else {
      std::this_thread::sleep_for(std::min(resta, std::chrono::milliseconds(10)));
    }
  }
  return true;
}

void Programa::Encerra() {
  if (colhido_ || pid_ <= 0) return;
  if (!Terminou()) {
    ::kill(-pid_, SIGTERM);
    Espera(std::chrono::milliseconds(200));
  }
  // Whatever is left of its group; the group exists while the program is
  // not reaped, so this never reaches another process.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  status_ = status;
  colhido_ = true;
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
}

}  // namespace tessaro::routes::boletos
