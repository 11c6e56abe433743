/*
 * Tests IniFile, which parses INI text into sections and keys and reads them with a
 * caller-supplied default, together with FindFile, which locates a file in a folder. Parse takes
 * raw bytes and picks the text encoding from a byte-order mark, while Load reads a file from disk.
 * ReadString, ReadInteger and KeyExists query the parsed result, and lookups ignore the case of
 * section and key names.
 */
#include "host/ini.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tessaro::host {
namespace {

// One sample exercises every rule at once: mixed CRLF and LF endings, a comment line, a line with
// no "=", a padded section header, duplicate keys differing in case, and a second [api] section
// that differs from the first only in case.
const char kSample[] =
    "; settings written by the suite's tools\r\n"
    "[API]\r\n"
    "USUARIO = admin \r\n"
    "senha=\"  com espa\xE7os \"\r\n"
    "ASPAS_SIMPLES='x'\r\n"
    "ASPAS_DESIGUAIS=\"x'\r\n"
    "VAZIO=\r\n"
    "DUPLA=primeira\r\n"
    "dupla=segunda\r\n"
    "COMENTARIO=valor ; fica no valor\r\n"
    "IGUAL=a=b\r\n"
    "NOME=Jos\xE9 Concei\xE7\xE3o\r\n"  // Windows-1252 bytes
    "sem sinal de igual\r\n"
    "  [ Outra ]  \n"
    "PORTA=9000\n"
    "[api]\n"
    "PORTA=1\n";

TEST(IniFile, WindowsRules) {
  IniFile ini = IniFile::Parse(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Every lookup uses the default "padrao", so getting "padrao" back means the section or key was
  // not found, while an empty result means the key exists with no value.
  const Case cases[] = {
      {"API", "USUARIO", "admin"},                // trimmed
      {"api", "usuario", "admin"},                // names ignore case
      {"API", "SENHA", "  com espaços "},         // quotes removed, inside kept
      {"API", "ASPAS_SIMPLES", "x"},
      {"API", "ASPAS_DESIGUAIS", "\"x'"},         // only a matching pair is removed
      {"API", "VAZIO", ""},                       // present and empty: not the default
      {"API", "DUPLA", "primeira"},               // the first key wins
      {"API", "COMENTARIO", "valor ; fica no valor"},
      {"API", "IGUAL", "a=b"},
      {"API", "NOME", "José Conceição"},          // converted to UTF-8
      {"API", "PORTA", "padrao"},                 // only the first [API] section is searched
      {"OUTRA", "porta", "9000"},
      {"API", "AUSENTE", "padrao"},
      {"NENHUMA", "USUARIO", "padrao"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "padrao"), c.expected) << c.section << "." << c.key;
  }
  // KeyExists separates a key that is present but empty from an absent one, and a line without "="
  // is not stored as a key at all.
  EXPECT_TRUE(ini.KeyExists("API", "vazio"));
  EXPECT_FALSE(ini.KeyExists("API", "AUSENTE"));
  EXPECT_FALSE(ini.KeyExists("API", "sem sinal de igual"));
}

TEST(IniFile, Integers) {
  // A value counts only if the whole text is a decimal int with an optional sign; anything else
  // returns the default passed in.
  IniFile ini = IniFile::Parse(
      "[A]\nA=12\nB=-3\nC=abc\nD=\nE=12x\nF=99999999999\nG=+7\nH=0x10\nI=-\nJ=+-1\n"
      "K=-2147483648\nL=2147483648\n");
  EXPECT_EQ(ini.ReadInteger("A", "A", 1), 12);
  EXPECT_EQ(ini.ReadInteger("A", "B", 1), -3);
  EXPECT_EQ(ini.ReadInteger("A", "C", 1), 1);
  EXPECT_EQ(ini.ReadInteger("A", "D", 1), 1);
  EXPECT_EQ(ini.ReadInteger("A", "E", 1), 1);
  // 99999999999 does not fit in int, so the default is returned rather than a wrapped or clamped
  // value.
  EXPECT_EQ(ini.ReadInteger("A", "F", 1), 1);  // out of range
  EXPECT_EQ(ini.ReadInteger("A", "G", 1), 7);
  // Hex notation is not accepted, so "0x10" falls back to the default.
  EXPECT_EQ(ini.ReadInteger("A", "H", 1), 1);
  EXPECT_EQ(ini.ReadInteger("A", "Z", 5), 5);
  EXPECT_EQ(ini.ReadInteger("A", "I", 1), 1);
  EXPECT_EQ(ini.ReadInteger("A", "J", 1), 1);
  // INT_MIN itself is accepted; it is written as -2147483647 - 1 because the literal 2147483648
  // does not fit in int.
  EXPECT_EQ(ini.ReadInteger("A", "K", 1), -2147483647 - 1);
  EXPECT_EQ(ini.ReadInteger("A", "L", 1), 1);  // just above the range of int
}

TEST(IniFile, EncodingsAndMissingFile) {
  // A byte-order mark switches from Windows-1252 to UTF-8 or UTF-16LE.
  EXPECT_EQ(IniFile::Parse("\xEF\xBB\xBF[A]\nK=ação\n").ReadString("a", "k", ""), "ação");
  // The data contains zero bytes, so it is passed as a string_view with an explicit length. sizeof
  // - 1 drops the array's terminating zero. The expected value shows that the surrogate pair
  // becomes a single four-byte UTF-8 sequence.
  const char utf16[] = "\xFF\xFE[\0A\0]\0\r\0\n\0K\0=\0\xE7\0\x3D\xD8\x00\xDE";  // "ç😀"
  EXPECT_EQ(IniFile::Parse(std::string_view(utf16, sizeof utf16 - 1)).ReadString("A", "K", ""),
            "ç\xF0\x9F\x98\x80");

  testing::TempDir dir;
  // Loading a file that does not exist gives an empty IniFile rather than an error, so every read
  // falls back to its default.
  IniFile missing = IniFile::Load(dir / "nao_existe.ini");
  EXPECT_EQ(missing.ReadString("API", "PORTA", "8080"), "8080");
  EXPECT_FALSE(missing.KeyExists("API", "PORTA"));
}

TEST(FindFile, ExactNameFirstThenAnyCase) {
  testing::TempDir dir;
  dir.Write("api_tessaro.ini", "x");
  dir.Write("Config.ini", "x");
  dir.Write("config.INI", "y");
  // When the exact name is absent, a case-insensitive match is used, so API_TESSARO.INI finds
  // api_tessaro.ini.
  EXPECT_EQ(FindFile(dir.path(), "API_TESSARO.INI"), dir / "api_tessaro.ini");
  // With two files differing only in case, the exact match is returned, so the result does not
  // depend on directory listing order.
  EXPECT_EQ(FindFile(dir.path(), "Config.ini"), dir / "Config.ini");
  EXPECT_EQ(FindFile(dir.path(), "path.ini"), std::nullopt);
  // A folder that does not exist yields nullopt, the same as a missing file.
  EXPECT_EQ(FindFile(dir / "nao_existe", "path.ini"), std::nullopt);
}

}  // namespace
}  // namespace tessaro::host
