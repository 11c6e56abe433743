#pragma once
// The service host on Linux: the installation switches (/install, /uninstall,
// /silent, /name, /display) install or remove a systemd unit that starts the
// executable with " /name " and the service name, and every start writes
// beside the executable the two helper scripts that install and remove the
// service with elevation.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::host {

inline constexpr const char* kDefaultServiceName = "Tessaro_API";
inline constexpr const char* kSystemdUnitDir = "/etc/systemd/system";

// The switches of the command line. A switch starts with "/" or "-" and its
// name compares without regard to case; the value of /name and /display is
// the next argument (unless it starts with "/" or "-") or the rest of the
// same argument after the name and an optional ":". The first occurrence wins.
struct ServiceSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  std::optional<std::string> name;
  std::optional<std::string> display;
};
ServiceSwitches ParseServiceSwitches(int argc, const char* const argv[]);

// A service name must be a plain identifier (letter or "_", then letters,
// digits or "_"): it becomes a file name and a word of command lines.
bool ValidServiceName(std::string_view name);

// Runs a program (argv[0] looked up in PATH, no shell) and answers its exit
// status (-1 when it could not be started).
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunCommand(const std::vector<std::string>& argv);

struct ServiceHostOptions {
  std::string unitDir = kSystemdUnitDir;
  CommandRunner run = RunCommand;
  std::ostream* out = nullptr;  // final message; standard output when null
  std::ostream* err = nullptr;  // failures; standard error when null
};

// Text of the systemd unit of service `name` for the executable `exePath`.
std::string UnitFileText(const std::string& exePath, const std::string& name,
                         const std::string& display);

// When /install or /uninstall was given: performs it and answers the exit code
// of the process (0 on success). Otherwise nothing: the caller runs the server.
std::optional<int> RunServiceSwitches(const ServiceSwitches& sw, const std::string& exePath,
                                      const ServiceHostOptions& options = {});

// The start of the service module: the service name (from /name unless
// installing or removing; "Tessaro_API" otherwise), after writing the helper
// scripts beside the executable (failures are only logged).
std::string ServiceCreate(const ServiceSwitches& sw, const std::string& exePath);

// Writes BASE-ServiceInstall.sh (only when missing: a user's edits are kept)
// and BASE-ServiceUninstall.sh (regenerated every time) beside the executable.
// A failure is logged at info level as "Erro em SaveBatFilesService: " + message.
void SaveBatFilesService(const std::string& exePath);

// The texts of the two scripts for an executable file name `exe` (with its
// extension, if any), its base name `base` and the window title `title`.
std::string InstallScriptText(const std::string& exe, const std::string& base,
                              const std::string& title);
std::string UninstallScriptText(const std::string& exe, const std::string& base,
                                const std::string& title);

// Scans `subject` once; at each position the first of `oldPatterns` that
// matches (exactly, or without regard to ASCII case) is replaced by the new
// pattern of the same index, or removed when there is none or it is empty.
std::string ReplaceAll(const std::string& subject, const std::vector<std::string>& oldPatterns,
                       const std::vector<std::string>& newPatterns, bool ignoreCase);

}  // namespace tessaro::host
