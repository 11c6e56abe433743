#pragma once
// An outside program that a request starts and watches: started directly
// (no shell, so nothing in its arguments is ever interpreted), in a process
// group of its own, and never left behind: Encerra (also run by the
// destructor) ends it and whatever it started in its group, and reaps it,
// so no zombie stays.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessaro::routes::boletos {

class Programa {
 public:
  // Starts the file `caminho` with `argumentos` after argv[0] (the path
  // itself), the server's environment and working folder, standard input
  // from /dev/null, standard output and error shared with the server, no
  // other descriptor of the server, and the default handling of every
  // signal. Throws std::runtime_error when it cannot be started.
  Programa(const std::string& caminho, const std::vector<std::string>& argumentos);
  ~Programa();
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  // Waits until the program ends or `tempo` has passed; true when it has ended.
  bool Espera(std::chrono::milliseconds tempo);
  // Whether the program has ended (it is not reaped until Encerra).
  bool Terminou();
  // Ends the program when it still runs (TERM to its group, KILL after a
  // short grace), kills anything left in its group, and reaps it. Once.
  void Encerra();

  pid_t Pid() const { return pid_; }
  // The wait status once reaped (see waitpid); -1 before.
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the program ends; -1 when the system has none
  bool terminou_ = false;
  bool colhido_ = false;
  int status_ = -1;
};

}  // namespace tessaro::routes::boletos
