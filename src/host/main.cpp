// MVC_TESSARO: the back-office REST server.
//   MVC_TESSARO DEBUG        runs in the foreground, log lines also on the console
//   MVC_TESSARO [/name N]    service mode (under systemd); runs until SIGTERM/SIGINT
//   MVC_TESSARO /install [/name N] [/display "D"] [/silent]   installs the systemd unit
//   MVC_TESSARO /uninstall [/name N] [/silent]                 removes it
#include <malloc.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "routes/routes.h"
#include "host/entry.h"
#include "host/server.h"
#include "host/service.h"
#include "util/log.h"

namespace {

// Blocks until SIGTERM or SIGINT arrives (the signals are blocked in every
// thread, so they are taken here and nowhere else).
void WaitForStopSignal(const sigset_t& set) {
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaro;
  // Keep freed memory in the process between requests: handing it back to
  // the kernel after every answer and faulting it in again costs a fifth of
  // the CPU of a catalogue page.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  const std::string exePath = host::CaminhoExecutavel(argc > 0 ? argv[0] : "");
  if (auto message = host::VerificaCaminho(exePath)) {
    std::cerr << *message << std::endl;
    return 0;
  }
  const bool desktop = host::ModoDesktop(argc, argv);
  const std::string exeDir = host::PastaDe(exePath);

  host::ServiceSwitches sw;
  if (!desktop) {
    sw = host::ParseServiceSwitches(argc, argv);
    if (auto code = host::RunServiceSwitches(sw, exePath)) return *code;
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only WaitForStopSignal receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  log::Init(exeDir, desktop);
  host::ServiceCreate(sw, exePath);
  {
    host::TessaroApi api(exeDir, routes::RegisterRoutes);
    if (desktop)
      api.ServiceMain();
    else
      api.ServiceStart();
    WaitForStopSignal(stopSignals);
    if (desktop)
      api.ServiceMainStop();
    else
      api.ServiceStop();
  }
  log::Shutdown();
  return 0;
}
