/*
 * Builds throw-away Firebird databases and connection settings for the tests. A database is made
 * in one isql-fb session that reads a generated driver script, and output is checked both by exit
 * code and for known error text. UseSharedEmbeddedEngine must run before any Firebird use: it sets
 * FIREBIRD once per process so children inherit it. FirebirdTest keeps one database per suite in
 * static fields: SetUpDatabase fills them, each test's SetUp checks them, and TearDownTestSuite
 * clears them and deletes the folder.
 */
#include "support/fbtest.h"

#include <algorithm>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace tessaro::test {
namespace {

namespace fs = std::filesystem;

// Runs a program and returns its exit code; `output` gets stdout and stderr.
int Run(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  // One pipe takes both stdout and stderr, and it is read to the end before wait(), so a child
  // with a lot of output cannot block on a full pipe.
  Poco::Pipe out;
  Poco::ProcessHandle ph = Poco::Process::launch(program, args, nullptr, &out, &out);
  Poco::PipeInputStream in(out);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ph.wait();
}

// Doubles each single quote inside the literal, e.g. O'Brien becomes 'O''Brien'.
std::string SqlQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// isql-fb prints these for a failed statement even where its exit code
// stays 0.
bool ReportsFailure(const std::string& output) {
  for (const char* mark : {"Statement failed", "SQLSTATE", "Unable to open", "Dynamic SQL Error",
                           "unsuccessful metadata update", "Use CONNECT or CREATE DATABASE"}) {
    if (output.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer. An
// unset or empty TMPDIR falls back to /tmp.
std::string MakeTempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return buf.data();
}

std::string FixturePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return std::string(TESSARO_SOURCE_DIR) + "/tests/fixtures/" + name;
}

void CreateTestDatabase(const std::string& path, const std::vector<std::string>& scripts) {
  // An existing file would make CREATE DATABASE fail, so it is removed first.
  fs::remove(path);
  fs::create_directories(fs::path(path).parent_path());
  // One isql-fb session: create the database, then read each script in it.
  std::string driver = path + ".create.sql";
  {
    std::ofstream f(driver, std::ios::trunc);
    f << "SET SQL DIALECT 3;\n"
      << "SET NAMES UTF8;\n"
      << "CREATE DATABASE " << SqlQuoted(path)
      << " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n"
      << "COMMIT;\n";
    // Each script is followed by a COMMIT, so DDL from one script is visible to the next.
    for (const auto& s : scripts) {
      std::string file = FixturePath(s);
      if (!fs::exists(file)) throw std::runtime_error("Script not found: " + file);
      // A folder stands for its .sql files, in name order.
      std::vector<std::string> files;
      if (fs::is_directory(file)) {
        // Only the top level of the folder is read. Paths are sorted as strings, so 01_tables.sql
        // runs before 10_views.sql.
        for (const auto& e : fs::directory_iterator(file))
          if (e.path().extension() == ".sql") files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
      } else {
        files.push_back(file);
      }
      for (const auto& one : files) f << "INPUT " << SqlQuoted(one) << ";\nCOMMIT;\n";
    }
    if (!f) throw std::runtime_error("Cannot write " + driver);
  }
  std::string output;
  // -bail stops at the first failing statement instead of running the rest of the driver.
  int rc = Run("isql-fb", {"-q", "-bail", "-i", driver}, output);
  fs::remove(driver);
  if (rc != 0 || ReportsFailure(output)) {
    // A half-built database is removed so that no later step opens it.
    fs::remove(path);
    throw std::runtime_error("isql-fb failed (exit code " + std::to_string(rc) +
                             ") creating " + path + ":\n" + output);
  }
}

std::string UseSharedEmbeddedEngine() {
  static std::mutex mutex;
  static std::string root;
  std::lock_guard<std::mutex> lock(mutex);
  // The first successful call caches the root. A call that throws leaves root empty, so the next
  // call runs the script again.
  if (!root.empty()) return root;
  std::string output;
  std::string script = std::string(TESSARO_SOURCE_DIR) + "/scripts/firebird-embedded-env";
  int rc = Run(script, {std::string(TESSARO_BINARY_DIR) + "/fbroot"}, output);
  const std::string marker = "export FIREBIRD=";
  auto at = output.find(marker);
  if (rc != 0 || at == std::string::npos)
    throw std::runtime_error("firebird-embedded-env failed: " + output);
  // Takes the rest of the marker's line. For example, "export FIREBIRD=/b/fbroot\n" gives
  // "/b/fbroot".
  std::string dir = output.substr(at + marker.size());
  dir = dir.substr(0, dir.find_first_of("\r\n"));
  ::setenv("FIREBIRD", dir.c_str(), 1);
  root = dir;
  return root;
}

db::ConnectParams EmbeddedParams(const std::string& path, const std::string& charset) {
  db::ConnectParams p;
  p.database = path;
  p.user = "SYSDBA";
  p.password = "masterkey";  // not checked by the embedded engine
  p.charset = charset;
  return p;
}

db::ConnectParams ServerTarget::Params(const std::string& path, const std::string& charset) const {
  db::ConnectParams p;
  // For example, "localhost/3050" and "/tmp/a.fdb" give "localhost/3050:/tmp/a.fdb".
  p.database = server + ":" + path;
  p.user = "SYSDBA";
  p.password = password;
  p.charset = charset;
  return p;
}

std::optional<ServerTarget> ServerFromEnvironment() {
  const char* server = std::getenv("TESSARO_FB_SERVER");
  if (!server || !*server) return std::nullopt;
  const char* password = std::getenv("TESSARO_FB_PASSWORD");
  ServerTarget t;
  t.server = server;
  // A prefix given with its trailing ':' (as scripts/firebird-server prints it) is accepted.
  if (!t.server.empty() && t.server.back() == ':') t.server.pop_back();
  // An unset or empty TESSARO_FB_PASSWORD both fall back to "masterkey".
  t.password = password && *password ? password : "masterkey";
  return t;
}

TempDir::TempDir(const std::string& tag) : path_(MakeTempDir(tag)) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

std::string FirebirdTest::dir_;
std::string FirebirdTest::path_;
std::string FirebirdTest::error_;

void FirebirdTest::SetUpDatabase(const std::vector<std::string>& extraScripts) {
  // Removes a previous suite's folder, because the static fields are shared by every FirebirdTest
  // suite.
  TearDownTestSuite();
  error_.clear();
  try {
    UseSharedEmbeddedEngine();
    // dir_ is set before creation can fail, so TearDownTestSuite still removes a partly built
    // folder.
    dir_ = MakeTempDir("tessaro-fb");  // removed by TearDownTestSuite
    std::string path = dir_ + "/test.fdb";
    std::vector<std::string> scripts{"schema", "seed"};
    scripts.insert(scripts.end(), extraScripts.begin(), extraScripts.end());
    CreateTestDatabase(path, scripts);
    // path_ is set only after every script has succeeded.
    path_ = path;
  } catch (const std::exception& e) {
    // The failure is stored rather than thrown, so each test of the suite fails in SetUp with this
    // message.
    error_ = e.what();
  }
}

void FirebirdTest::TearDownTestSuite() {
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  dir_.clear();
  path_.clear();
}

void FirebirdTest::SetUp() {
  // Fails every test with the stored message when the suite's database could not be built.
  ASSERT_TRUE(error_.empty()) << error_;
  ASSERT_FALSE(path_.empty()) << "the suite's database was not created";
}

}  // namespace tessaro::test
