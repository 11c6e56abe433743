/*
 * Handles the service side of the command line. ParseServiceSwitches collects /install,
 * /uninstall, /silent, /name and /display from argv. RunServiceSwitches then either returns
 * nothing, letting the server start, or installs or removes the systemd unit and returns the exit
 * code. It runs systemctl through the options' run callback and writes messages to the given
 * streams. In a normal run, ServiceCreate settles the service name and SaveBatFilesService writes
 * the install and uninstall shell scripts next to the executable.
 */
#include "host/service.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "host/entry.h"
#include "util/ascii.h"
#include "util/log.h"

extern char** environ;

namespace tessaro::host {
namespace {

bool SameText(std::string_view a, std::string_view b) { return util::EqualsNoCase(a, b); }

// Both '/' and '-' start a switch, so "-name" and "/name" are the same.
bool IsSwitch(const char* arg) { return arg != nullptr && (arg[0] == '/' || arg[0] == '-'); }

// The value of switch `name` at argv[i] (whose text after the switch character
// is `body`), if that argument is this switch.
std::optional<std::string> SwitchValue(std::string_view body, std::string_view name, int i, int argc,
                                       const char* const argv[]) {
  if (SameText(body, name)) {
    if (i + 1 < argc && argv[i + 1] != nullptr && !IsSwitch(argv[i + 1])) return argv[i + 1];
    return std::string();
  }
  if (body.size() > name.size() && SameText(body.substr(0, name.size()), name)) {
    std::string_view rest = body.substr(name.size());
    // front() exists because the size test above leaves at least one character.
    if (rest.front() == ':') rest.remove_prefix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

// The first non-empty value wins; a later repeat of the switch is ignored.
void SetOnce(std::optional<std::string>& target, std::optional<std::string> value) {
  // A switch without a value leaves the setting as it was.
  if (!target && value && !value->empty()) target = std::move(value);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The stream is closed at the end of the block before chmod sets the final mode.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Não foi possível criar " + path + ": " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("Não foi possível gravar " + path + ": " + std::strerror(errno));
  }
  ::chmod(path.c_str(), mode);
}

// Single-quoted for the shell, whatever the text holds.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string FileName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& file) {
  std::size_t dot = file.find_last_of('.');
  // A dot at position 0 keeps the whole name; "MVC_TESSARO.bin" gives "MVC_TESSARO".
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The opening lines shared by both scripts: terminal title, elevation through
// sudo when not root, then the executable's folder as the working folder.
std::string ScriptHeader(const std::string& title, const std::string& what) {
  // [ -t 1 ] sets the terminal title only when output is a terminal. exec sudo reruns the same
  // script with its arguments as root. cd makes ./exe in the scripts resolve beside the
  // executable.
  return "#!/bin/sh\n"
         "# " + what + "\n"
         "[ -t 1 ] && printf '\\033]0;%s\\007' " + ShellQuote(title) + "\n"
         "if [ \"$(id -u)\" -ne 0 ]; then\n"
         "  exec sudo sh \"$0\" \"$@\"\n"
         "fi\n"
         "cd \"$(dirname \"$0\")\" || exit 1\n";
}

// On failure keep an interactive terminal open long enough to read the error.
const char* kScriptTail =
    "status=$?\n"
    "if [ \"$status\" -ne 0 ] && [ -t 0 ]; then\n"
    "  printf 'Pressione Enter para continuar...'\n"
    "  read -r _\n"
    "fi\n"
    "exit \"$status\"\n";

// Always returns 1, the exit code of every failed install, uninstall or name check.
int Fail(const ServiceHostOptions& o, const std::string& message) {
  (o.err ? *o.err : std::cerr) << message << "\n";
  return 1;
}

void Done(const ServiceSwitches& sw, const ServiceHostOptions& o, const std::string& message) {
  if (!sw.silent) (o.out ? *o.out : std::cout) << message << "\n";
}

int Install(const ServiceSwitches& sw, const std::string& exePath, const std::string& name,
            const ServiceHostOptions& o) {
  const std::string fail = "Falha ao instalar o serviço " + name + ": ";
  std::string display = sw.display.value_or(kDefaultServiceName);
  std::string unit = JoinPath(o.unitDir, name + ".service");
  // An existing unit file is never overwritten; it has to be uninstalled first.
  if (FileExists(unit)) return Fail(o, fail + "o serviço já está instalado (" + unit + ")");
  try {
    WriteFile(unit, UnitFileText(exePath, name, display), 0644);
  } catch (const std::exception& e) {
    return Fail(o, fail + e.what());
  }
  // daemon-reload runs before enable so systemd knows the new unit. If either fails, the unit file
  // is removed and the message names the failed command.
  for (const std::vector<std::string>& cmd :
       {std::vector<std::string>{"systemctl", "daemon-reload"},
        std::vector<std::string>{"systemctl", "enable", name + ".service"}}) {
    if (o.run(cmd) != 0) {
      ::unlink(unit.c_str());
      return Fail(o, fail + "\"" + cmd[0] + " " + cmd[1] + "\" falhou");
    }
  }
  Done(sw, o, "Serviço " + name + " instalado com sucesso");
  return 0;
}

int Uninstall(const ServiceSwitches& sw, const std::string& name, const ServiceHostOptions& o) {
  const std::string fail = "Falha ao remover o serviço " + name + ": ";
  std::string unit = JoinPath(o.unitDir, name + ".service");
  if (!FileExists(unit)) return Fail(o, fail + "o serviço não está instalado (" + unit + ")");
  o.run({"systemctl", "stop", name + ".service"});  // a service already stopped is fine
  // disable must succeed before the file is deleted; otherwise the unit stays in place and 1 is
  // returned.
  if (o.run({"systemctl", "disable", name + ".service"}) != 0) {
    return Fail(o, fail + "\"systemctl disable\" falhou");
  }
  if (::unlink(unit.c_str()) != 0) return Fail(o, fail + unit + ": " + std::strerror(errno));
  // The reload after removal is best effort; its result does not change the outcome.
  o.run({"systemctl", "daemon-reload"});
  Done(sw, o, "Serviço " + name + " removido com sucesso");
  return 0;
}

}  // namespace

ServiceSwitches ParseServiceSwitches(int argc, const char* const argv[]) {
  ServiceSwitches sw;
  // Arguments not starting with / or - are skipped, including the value that follows /name or
  // /display.
  for (int i = 1; i < argc; ++i) {
    if (!IsSwitch(argv[i])) continue;
    std::string_view body(argv[i] + 1);
    if (SameText(body, "install")) sw.install = true;
    else if (SameText(body, "uninstall")) sw.uninstall = true;
    else if (SameText(body, "silent")) sw.silent = true;
    else {
      // Any other switch is offered to both name and display; one that is neither gives nullopt to
      // both and is ignored.
      SetOnce(sw.name, SwitchValue(body, "name", i, argc, argv));
      SetOnce(sw.display, SwitchValue(body, "display", i, argc, argv));
    }
  }
  return sw;
}

// Allowed: a letter or _ first, then letters, digits and _. "tessaro_api2" passes; "2api" and
// "tessaro-api" do not.
bool ValidServiceName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// posix_spawnp searches PATH for argv[0], and waitpid is retried on EINTR. Returns the exit
// status, or -1 when spawning or waiting fails or the child ends by a signal.
int RunCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitFileText(const std::string& exePath, const std::string& name,
                         const std::string& display) {
  // Description and the command line are the texts the service manager shows
  // and runs; the display name has no place of its own in a unit, so it is
  // kept as a comment (line breaks removed).
  std::string shown;
  // Replacing line breaks keeps the display text on its comment line, where a break would start a
  // new unit line.
  for (char c : display) shown += (c == '\n' || c == '\r') ? ' ' : c;
  return "# " + shown + "\n"
         "[Unit]\n"
         "Description=Servidor Tessaro API: " + name + "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + exePath + " /name " + name + "\n"
         "WorkingDirectory=" + PastaDe(exePath) + "\n"
         "Restart=on-failure\n"
         // Sessions, attachments and connections are bounded by the settings;
         // the descriptors they need stay well below this.
         "LimitNOFILE=65536\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::optional<int> RunServiceSwitches(const ServiceSwitches& sw, const std::string& exePath,
                                      const ServiceHostOptions& options) {
  // nullopt tells main to go on and run the server; when both switches are given, install wins.
  if (!sw.install && !sw.uninstall) return std::nullopt;
  std::string name = sw.name.value_or(kDefaultServiceName);
  if (!ValidServiceName(name)) return Fail(options, "Nome de serviço inválido: " + name);
  if (sw.install) return Install(sw, exePath, name, options);
  return Uninstall(sw, name, options);
}

std::string ServiceCreate(const ServiceSwitches& sw, const std::string& exePath) {
  std::string name = kDefaultServiceName;
  // Only a plain run uses /name; an invalid name is logged and the default kept.
  if (!sw.install && !sw.uninstall && sw.name) {
    if (ValidServiceName(*sw.name)) name = *sw.name;
    else log::Warning("Nome de serviço inválido ignorado: " + *sw.name);
  }
  // The scripts are refreshed on every start, not only when installing.
  SaveBatFilesService(exePath);
  return name;
}

std::string InstallScriptText(const std::string& exe, const std::string& base,
                              const std::string& title) {
  // The script installs silently under the same name and title, then starts the unit.
  return ScriptHeader(title, "Instala e inicia o serviço " + base + " (" + title + ")") +
         ShellQuote("./" + exe) + " /install /silent /name " + ShellQuote(base) + " /display " +
         ShellQuote(title) + "\n" +
         "systemctl start " + ShellQuote(base) + "\n" + kScriptTail;
}

std::string UninstallScriptText(const std::string& exe, const std::string& base,
                                const std::string& title) {
  return ScriptHeader(title, "Para e remove o serviço " + base + " (" + title + ")") +
         "systemctl stop " + ShellQuote(base) + "\n" +
         ShellQuote("./" + exe) + " /uninstall /silent /name " + ShellQuote(base) + "\n" +
         kScriptTail;
}

void SaveBatFilesService(const std::string& exePath) {
  try {
    std::string folder = PastaDe(exePath);
    std::string exe = FileName(exePath);
    std::string base = WithoutExtension(exe);
    // Underscores become spaces for the title: "MVC_TESSARO" gives "MVC TESSARO".
    std::string title = ReplaceAll(base, {"_"}, {" "}, false);

    std::string install = JoinPath(folder, base + "-ServiceInstall.sh");
    // An existing install script is left as it is, while the uninstall script is removed and
    // rewritten every time.
    if (!FileExists(install)) WriteFile(install, InstallScriptText(exe, base, title), 0755);

    std::string uninstall = JoinPath(folder, base + "-ServiceUninstall.sh");
    ::unlink(uninstall.c_str());
    if (!FileExists(uninstall)) WriteFile(uninstall, UninstallScriptText(exe, base, title), 0755);
  } catch (const std::exception& e) {
    // Failures here are logged and never stop the server.
    log::Info(std::string("Erro em SaveBatFilesService: ") + e.what());
  }
}

// Scans left to right. At each position the first pattern in list order that matches is replaced,
// and scanning resumes after it, so replaced text is never rescanned. A pattern with no
// counterpart in newPatterns is deleted, and empty patterns never match. Example: "a_b_c" with
// {"_"} and {" "} gives "a b c".
std::string ReplaceAll(const std::string& subject, const std::vector<std::string>& oldPatterns,
                       const std::vector<std::string>& newPatterns, bool ignoreCase) {
  auto matchesAt = [&](std::size_t pos, const std::string& pat) {
    // pos is below subject.size() here, so the subtraction cannot wrap.
    if (pat.empty() || subject.size() - pos < pat.size()) return false;
    std::string_view here(subject.data() + pos, pat.size());
    return ignoreCase ? SameText(here, pat) : here == pat;
  };
  std::string out;
  std::size_t copied = 0, pos = 0;
  while (pos < subject.size()) {
    bool matched = false;
    for (std::size_t k = 0; k < oldPatterns.size(); ++k) {
      if (!matchesAt(pos, oldPatterns[k])) continue;
      // Unmatched text since the last replacement is copied in one piece.
      out.append(subject, copied, pos - copied);
      if (k < newPatterns.size()) out += newPatterns[k];
      pos += oldPatterns[k].size();
      copied = pos;
      matched = true;
      break;
    }
    if (!matched) ++pos;
  }
  out.append(subject, copied, std::string::npos);
  return out;
}

}  // namespace tessaro::host
