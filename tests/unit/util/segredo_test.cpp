// Secrets compared without an early exit: equal only when every byte and the
// length agree.
#include "util/segredo.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::util {
namespace {

TEST(Segredo, IguaisSoComTodosOsBytesEOComprimento) {
  using namespace std::string_literals;
  struct Caso {
    std::string oferecido, esperado;
    bool iguais;
  } casos[] = {
      {"adm#2025", "adm#2025", true},
      {"", "", true},
      {"adm#2025", "adm#2026", false},   // the last byte
      {"Adm#2025", "adm#2025", false},   // the first byte; case counts
      {"adm#202", "adm#2025", false},    // a prefix of the secret
      {"adm#20255", "adm#2025", false},  // the secret and more
      {"", "adm#2025", false},
      {"adm#2025", "", false},
      {"a\0b"s, "a\0c"s, false},         // bytes after a NUL still count
      {"a\0b"s, "a"s, false},
      {"senha\xC3\xA7", "senha\xC3\xA7", true},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(IguaisEmTempoConstante(c.oferecido, c.esperado), c.iguais)
        << "'" << c.oferecido << "' / '" << c.esperado << "'";
  }
}

}  // namespace
}  // namespace tessaro::util
