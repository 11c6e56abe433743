#pragma once
// Temporary Firebird databases for the tests: created with the embedded engine
// from the scripts in tests/fixtures, through isql-fb.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/firebird.h"

namespace tessaro::test {

// tests/fixtures/<name>; an absolute path is returned unchanged.
std::string FixturePath(const std::string& name);

// Creates a fresh database file at `path` (embedded engine, SYSDBA, default
// character set WIN1252, dialect 3) and runs each script through isql-fb
// (connection character set UTF8, so the scripts are UTF-8 text), stopping at
// the first failing statement. Script names are resolved by FixturePath.
// An existing file at `path` is replaced. Throws std::runtime_error with
// isql-fb's output when anything fails.
void CreateTestDatabase(const std::string& path, const std::vector<std::string>& scripts);

// Selects, for this process and its children, the embedded engine in
// SuperClassic mode (scripts/firebird-embedded-env, root build/fbroot) so
// that several processes may open the same database file at once. Must run
// before the process's first Firebird call; later calls do nothing. Returns
// the root folder.
std::string UseSharedEmbeddedEngine();

// Connection parameters of a database opened embedded as SYSDBA.
db::ConnectParams EmbeddedParams(const std::string& path, const std::string& charset = "WIN1252");

// A Firebird server to test through TCP: TESSARO_FB_SERVER ("localhost/3050")
// and TESSARO_FB_PASSWORD (SYSDBA's password, default "masterkey").
// Empty when TESSARO_FB_SERVER is not set.
struct ServerTarget {
  std::string server;    // "host/port"
  std::string password;
  // "host/port:<path>" with the server's SYSDBA credentials.
  db::ConnectParams Params(const std::string& path, const std::string& charset = "WIN1252") const;
};
std::optional<ServerTarget> ServerFromEnvironment();

// A new empty folder /tmp/<tag>-XXXXXX (or under $TMPDIR).
std::string MakeTempDir(const std::string& tag);

// A temporary folder removed with everything in it when the object dies.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tessaro");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives each test suite one database built from the ERP schema and its seed
// data (the .sql files of tests/fixtures/schema and tests/fixtures/seed)
// (once per suite, not per test). A suite that needs more objects declares
//   static void SetUpTestSuite() { SetUpDatabase({"test_types.sql"}); }
// Every test of the suite shares the database: tests must not depend on rows
// written by other tests.
class FirebirdTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { SetUpDatabase({}); }
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  // The schema and seed folders, then the extra scripts.
  static void SetUpDatabase(const std::vector<std::string>& extraScripts);
  static const std::string& DatabasePath() { return path_; }
  static db::ConnectParams Params(const std::string& charset = "WIN1252") {
    return EmbeddedParams(path_, charset);
  }

 private:
  static std::string dir_;
  static std::string path_;
  static std::string error_;
};

}  // namespace tessaro::test
