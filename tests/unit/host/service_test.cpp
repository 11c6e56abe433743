/*
 * Tests the Linux service host. ParseServiceSwitches turns argv into a ServiceSwitches value, and
 * RunServiceSwitches acts on it: it writes a systemd unit into a chosen folder and runs systemctl
 * through an injected CommandRunner. It returns an exit code, or nullopt when the server should
 * simply run. SaveBatFilesService, InstallScriptText and UninstallScriptText produce shell scripts
 * beside the executable, and ServiceCreate picks the service name for a normal run. FakeSystemctl
 * and Host replace the system with a temporary unit folder, recorded commands and string streams.
 */
#include "host/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "temp_dir.h"
#include "util/log.h"

namespace tessaro::host {
namespace {

using testing::TempDir;

TEST(ReplaceAll, Table) {
  struct Case {
    std::string subject;
    std::vector<std::string> olds, news;
    bool ignoreCase;
    std::string expected;
  };
  // olds and news pair up by index, and a missing or empty entry in news deletes the match. At
  // each position the patterns are tried in list order: "aab" with {ab, a} gives "a" to Y at 0,
  // then "ab" to X at 1, so "YX". After a replacement the scan resumes past it, so "aaa" with aa
  // gives "b" plus the untouched "a".
  const Case cases[] = {
      {"a_b_c", {"_"}, {" "}, false, "a b c"},
      {"a_b_c", {"_"}, {}, false, "abc"},                  // no new pattern: removed
      {"servidor_api", {"_"}, {" "}, false, "servidor api"},
      {"aXbxc", {"x"}, {"-"}, false, "aXb-c"},
      {"aXbxc", {"x"}, {"-"}, true, "a-b-c"},
      {"abab", {"ab", "a"}, {"1", "2"}, false, "11"},       // list order decides at a position
      {"aab", {"ab", "a"}, {"X", "Y"}, false, "YX"},
      {"ab", {"a", "b"}, {"", "B"}, false, "B"},            // an empty new pattern removes
      {"aaa", {"aa"}, {"b"}, false, "ba"},                 // scanning resumes after a match
      {"ab", {"abc"}, {"x"}, false, "ab"},                 // longer than what remains
      {"", {"_"}, {" "}, false, ""},
      {"ação_x", {"_"}, {"."}, false, "ação.x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.subject, c.olds, c.news, c.ignoreCase), c.expected) << c.subject;
  }
}

TEST(ParseServiceSwitches, Table) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool install, uninstall, silent;
    std::optional<std::string> name, display;
  };
  // A switch starts with "/" or "-" and its name ignores case. A value may follow as the next
  // argument, after a colon, or glued on as in /nameloja2, but a next argument that starts with
  // "/" or "-" is never taken as a value. The first /name wins, and bare words such as DEBUG are
  // skipped.
  const Case cases[] = {
      {{}, false, false, false, {}, {}},
      {{"/install"}, true, false, false, {}, {}},
      {{"/INSTALL", "/NAME", "loja2"}, true, false, false, "loja2", {}},
      {{"-name:loja2"}, false, false, false, "loja2", {}},
      {{"-Name", "loja2"}, false, false, false, "loja2", {}},
      {{"/nameloja2"}, false, false, false, "loja2", {}},
      {{"/uninstall", "-Silent", "/name", "x", "/display", "Minha Loja"}, false, true, true, "x",
       "Minha Loja"},
      {{"/display:Minha Loja"}, false, false, false, {}, "Minha Loja"},
      {{"/name", "/silent"}, false, false, true, {}, {}},   // the next switch is no value
      {{"/name", "-x"}, false, false, false, {}, {}},
      {{"/name"}, false, false, false, {}, {}},
      {{"/name", "a", "/name", "b"}, false, false, false, "a", {}},  // the first one wins
      {{"install", "name", "x"}, false, false, false, {}, {}},       // no switch character
      {{"/installx", "/silentio"}, false, false, false, {}, {}},
      {{"DEBUG", "/name", "x"}, false, false, false, "x", {}},
  };
  for (const Case& c : cases) {
    // ParseServiceSwitches treats argv[0] as the program name, so it is prepended to every row.
    std::vector<const char*> argv = {"MVC_TESSARO"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ServiceSwitches sw = ParseServiceSwitches(static_cast<int>(argv.size()), argv.data());
    std::string trace;
    // The arguments are joined into the trace so a failing row can be identified in the output.
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(sw.install, c.install);
    EXPECT_EQ(sw.uninstall, c.uninstall);
    EXPECT_EQ(sw.silent, c.silent);
    EXPECT_EQ(sw.name, c.name);
    EXPECT_EQ(sw.display, c.display);
  }
}

TEST(ValidServiceName, Identifiers) {
  for (const char* ok : {"Tessaro_API", "loja2", "_x", "A"}) EXPECT_TRUE(ValidServiceName(ok)) << ok;
  for (const char* bad : {"", "2loja", "../etc/x", "a b", "a-b", "a.service", "x;rm"}) {
    EXPECT_FALSE(ValidServiceName(bad)) << bad;
  }
}

// Stands in for systemctl: records every command and fails the ones asked to.
struct FakeSystemctl {
  std::vector<std::string> calls;
  // Prefix of the command lines that should fail; empty means every command succeeds.
  std::string failing;  // e.g. "systemctl enable"
  CommandRunner Runner() {
    // The lambda captures this, so the FakeSystemctl must outlive the runner; Host keeps both in
    // one object.
    return [this](const std::vector<std::string>& argv) {
      std::string line;
      for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
      calls.push_back(line);
      // rfind(failing, 0) == 0 is a prefix test: only commands starting with failing return exit
      // code 1, and an empty failing returns 0 for all.
      return !failing.empty() && line.rfind(failing, 0) == 0 ? 1 : 0;
    };
  }
};

struct Host {
  TempDir units;
  FakeSystemctl systemctl;
  std::ostringstream out, err;
  // Each call builds fresh options, so unit files land in this host's temporary folder, commands
  // go to the fake runner, and messages go to the captured streams.
  ServiceHostOptions Options() {
    ServiceHostOptions o;
    o.unitDir = units.path();
    o.run = systemctl.Runner();
    o.out = &out;
    o.err = &err;
    return o;
  }
  // args is taken by value so the program name can be inserted. The result is nullopt when neither
  // /install nor /uninstall was given, and an exit code otherwise.
  std::optional<int> Run(std::vector<const char*> args) {
    args.insert(args.begin(), "MVC_TESSARO");
    // The fixed executable path feeds ExecStart and, through its folder, WorkingDirectory in the
    // unit.
    return RunServiceSwitches(ParseServiceSwitches(static_cast<int>(args.size()), args.data()),
                              "/opt/loja/MVC_TESSARO", Options());
  }
};

TEST(ServiceHost, InstallWritesTheUnitAndEnablesIt) {
  Host h;
  EXPECT_EQ(h.Run({"/install", "/name", "loja2", "/display", "Loja 2"}), 0);
  // The unit is named after /name and starts with a comment holding the /display text. ExecStart
  // passes /name back to the executable, so the started process gets the same name the service was
  // installed under.
  EXPECT_EQ(h.units.Read("loja2.service"),
            "# Loja 2\n"
            "[Unit]\n"
            "Description=Servidor Tessaro API: loja2\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=/opt/loja/MVC_TESSARO /name loja2\n"
            "WorkingDirectory=/opt/loja\n"
            "Restart=on-failure\n"
            "LimitNOFILE=65536\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // daemon-reload comes before enable so systemd sees the newly written unit file.
  EXPECT_EQ(h.systemctl.calls,
            (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable loja2.service"}));
  EXPECT_EQ(h.out.str(), "Serviço loja2 instalado com sucesso\n");

  // A second installation under the same name is refused and changes nothing.
  h.systemctl.calls.clear();
  // An existing unit file means the service is already installed: exit 1 and an error, before any
  // command runs.
  EXPECT_EQ(h.Run({"/install", "/name", "loja2"}), 1);
  EXPECT_TRUE(h.systemctl.calls.empty());
  EXPECT_NE(h.err.str().find("já está instalado"), std::string::npos) << h.err.str();

  // Uninstall stops, disables and removes it.
  h.systemctl.calls.clear();
  h.out.str("");
  // The dash forms and the colon-joined value parse the same as the slash forms used for the
  // installation.
  EXPECT_EQ(h.Run({"-uninstall", "-silent", "-name:loja2"}), 0);
  EXPECT_FALSE(h.units.Exists("loja2.service"));
  // The service is stopped before it is disabled, and daemon-reload runs last, after the unit file
  // has been removed.
  EXPECT_EQ(h.systemctl.calls,
            (std::vector<std::string>{"systemctl stop loja2.service",
                                      "systemctl disable loja2.service", "systemctl daemon-reload"}));
  EXPECT_EQ(h.out.str(), "");  // /silent
}

TEST(ServiceHost, DefaultsAndFailures) {
  {
    SCOPED_TRACE("no name: Tessaro_API, display Tessaro_API");
    Host h;
    // Without /name, Tessaro_API is used both as the name and as the display text on the unit's
    // first line.
    EXPECT_EQ(h.Run({"/install", "/silent"}), 0);
    std::string unit = h.units.Read("Tessaro_API.service");
    EXPECT_EQ(unit.substr(0, unit.find('\n')), "# Tessaro_API");
    EXPECT_NE(unit.find("ExecStart=/opt/loja/MVC_TESSARO /name Tessaro_API\n"), std::string::npos);
    EXPECT_EQ(h.out.str(), "");
  }
  {
    SCOPED_TRACE("neither /install nor /uninstall: the server runs");
    Host h;
    // nullopt tells the caller to go on and start the server; no systemctl command is issued.
    EXPECT_EQ(h.Run({"/name", "loja2"}), std::nullopt);
    EXPECT_TRUE(h.systemctl.calls.empty());
  }
  {
    SCOPED_TRACE("a name that is no identifier never reaches a path or a command");
    Host h;
    // ValidServiceName rejects the path-like name first, so no file is written outside the unit
    // folder, no command runs, and the exit code is 1.
    EXPECT_EQ(h.Run({"/install", "/name", "../../tmp/x"}), 1);
    EXPECT_TRUE(h.systemctl.calls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(h.units.path()));
  }
  {
    SCOPED_TRACE("enable fails: no unit is left behind");
    Host h;
    // Only enable fails. daemon-reload has already run, yet the unit file is deleted again,
    // nothing is printed to out, and the failure goes to err.
    h.systemctl.failing = "systemctl enable";
    EXPECT_EQ(h.Run({"/install", "/name", "loja2"}), 1);
    EXPECT_FALSE(h.units.Exists("loja2.service"));
    EXPECT_EQ(h.out.str(), "");
    EXPECT_NE(h.err.str().find("Falha ao instalar o serviço loja2"), std::string::npos);
  }
  {
    SCOPED_TRACE("uninstall of a service that is not installed");
    Host h;
    // With no unit file there is nothing to uninstall, so the exit code is 1 and systemctl is not
    // called.
    EXPECT_EQ(h.Run({"/uninstall", "/name", "loja2"}), 1);
    EXPECT_TRUE(h.systemctl.calls.empty());
  }
  {
    SCOPED_TRACE("unit folder not writable");
    Host h;
    ServiceHostOptions o = h.Options();
    // A unit folder that does not exist makes writing the unit fail before any command runs. The
    // switches are built directly here, with install set and no name.
    o.unitDir = h.units / "nao_existe";
    ServiceSwitches sw;
    sw.install = true;
    EXPECT_EQ(RunServiceSwitches(sw, "/opt/loja/MVC_TESSARO", o), 1);
    EXPECT_TRUE(h.systemctl.calls.empty());
  }
}

// The executable path decides everything here. The script prefix is its name without extension,
// the service name is that stem, and the title replaces underscores with spaces, so
// servidor_api.exe gives servidor_api and "servidor api".
TEST(SaveBatFilesService, WritesBothScriptsWithKeepAndRegenerateRule) {
  TempDir dir;
  const std::string exe = dir / "servidor_api.exe";
  SaveBatFilesService(exe);
  ASSERT_TRUE(dir.Exists("servidor_api-ServiceInstall.sh"));
  ASSERT_TRUE(dir.Exists("servidor_api-ServiceUninstall.sh"));
  std::string install = dir.Read("servidor_api-ServiceInstall.sh");
  std::string uninstall = dir.Read("servidor_api-ServiceUninstall.sh");
  // The files must equal the output of the text builders, so the checks made on the builders below
  // also hold for the saved scripts.
  EXPECT_EQ(install, InstallScriptText("servidor_api.exe", "servidor_api", "servidor api"));
  EXPECT_EQ(uninstall, UninstallScriptText("servidor_api.exe", "servidor_api", "servidor api"));

  // Every value is single-quoted for the shell. The install script re-runs itself under sudo with
  // its own arguments, starts the service after installing it, and sets the terminal title with an
  // escape sequence.
  for (const std::string line :
       {"'./servidor_api.exe' /install /silent /name 'servidor_api' /display 'servidor api'\n",
        "systemctl start 'servidor_api'\n", "exec sudo sh \"$0\" \"$@\"\n",
        "printf '\\033]0;%s\\007' 'servidor api'\n"}) {
    EXPECT_NE(install.find(line), std::string::npos) << line;
  }
  for (const std::string line : {"systemctl stop 'servidor_api'\n",
                                  "'./servidor_api.exe' /uninstall /silent /name 'servidor_api'\n"}) {
    EXPECT_NE(uninstall.find(line), std::string::npos) << line;
  }
  // The script must start with the shebang, and must contain no CR, because a CR would become part
  // of each command when sh runs it.
  EXPECT_EQ(install.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_EQ(install.find('\r'), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "servidor_api-ServiceInstall.sh").c_str(), &st), 0);
  // The owner execute bit lets the saved script be run directly.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  for (const char* f : {"servidor_api-ServiceInstall.sh", "servidor_api-ServiceUninstall.sh"}) {
    // sh -n parses the script without running it, so a quoting mistake in the generated text fails
    // here.
    EXPECT_EQ(std::system(("sh -n " + (dir / f)).c_str()), 0) << f;  // valid shell syntax
  }

  // The user's edits to the install script survive; the uninstall script is regenerated.
  dir.Write("servidor_api-ServiceInstall.sh", "editado\n");
  dir.Write("servidor_api-ServiceUninstall.sh", "editado\n");
  // An install script that already exists is left as it is, while the uninstall script is always
  // rewritten from the executable path.
  SaveBatFilesService(exe);
  EXPECT_EQ(dir.Read("servidor_api-ServiceInstall.sh"), "editado\n");
  EXPECT_EQ(dir.Read("servidor_api-ServiceUninstall.sh"), uninstall);
}

TEST(SaveBatFilesService, NameWithoutExtensionAndQuoting) {
  // An executable without an extension keeps its whole name as the service name, and the uninstall
  // line carries no /display.
  EXPECT_EQ(UninstallScriptText("MVC_TESSARO", "MVC_TESSARO", "MVC TESSARO")
                .find("'./MVC_TESSARO' /uninstall /silent /name 'MVC_TESSARO'\n") != std::string::npos,
            true);
  // A quote in the title cannot end the shell word early.
  std::string text = InstallScriptText("a", "a", "it's");
  // A single quote inside a quoted word is written as '\'' (close the quote, an escaped quote,
  // reopen), so "it's" stays one shell word.
  EXPECT_NE(text.find("/display 'it'\\''s'\n"), std::string::npos) << text;
}

TEST(SaveBatFilesService, FailureIsLoggedOnly) {
  TempDir dir;
  log::Capture cap;
  // Writing into a missing folder fails. The failure is caught and reported as exactly one log
  // line, and nothing is thrown to the caller.
  SaveBatFilesService(dir / "nao_existe/MVC_TESSARO");
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The error is logged at Info level, not Warning or Error.
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].message.rfind("Erro em SaveBatFilesService: ", 0), 0u) << lines[0].message;
}

TEST(ServiceCreate, NameFromTheCommandLineUnlessInstalling) {
  struct Case {
    std::vector<const char*> args;
    std::string name;
  };
  // The /name value is used only for a plain run. With /install or /uninstall, or with a name that
  // fails validation such as "a b", the default Tessaro_API is returned.
  const Case cases[] = {
      {{"/name", "loja2"}, "loja2"},
      {{}, "Tessaro_API"},
      {{"/install", "/name", "loja2"}, "Tessaro_API"},
      {{"/uninstall", "/name", "loja2"}, "Tessaro_API"},
      {{"/name", "a b"}, "Tessaro_API"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<const char*> argv = {"MVC_TESSARO"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ServiceSwitches sw = ParseServiceSwitches(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(ServiceCreate(sw, dir / "MVC_TESSARO"), c.name);
    // ServiceCreate also saves the scripts beside the executable, whatever the switches are.
    EXPECT_TRUE(dir.Exists("MVC_TESSARO-ServiceUninstall.sh"));
  }
}

}  // namespace
}  // namespace tessaro::host
