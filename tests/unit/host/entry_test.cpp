/*
 * Tests the host's start-up helpers. VerificaCaminho returns no value for an acceptable executable
 * path and otherwise one of three warning texts. ModoDesktop decides desktop mode from argc/argv,
 * FormataVersao and VersaoPrograma build a dotted four-part version, and PastaDe gives the folder
 * of a path.
 */
#include "host/entry.h"

#include <gtest/gtest.h>

#include <regex>

namespace tessaro::host {
namespace {

// The expected warnings are rebuilt here word for word, CRLF breaks included, so any change to the
// wording returned by VerificaCaminho has to be repeated here or every comparison fails.
const std::string kNomeComEspaco =
    "ATENÇÃO!\r\n\r\n\r\nO nome do programa não pode conter espaços!\r\n"
    "Renomeie-o para que o nome do executável fique sem espaços no nome.\r\n\r\n\r\n"
    "Se este aviso não fizer sentido para você, contate o representante do seu sistema.";
const std::string kCaminhoComEspaco =
    "ATENÇÃO!\r\n\r\n\r\nColoque este programa em um caminho que não possua espaços!\r\n"
    "Renomeie a pasta/diretório ou mude para outro diretório sem espaços no caminho nem no nome "
    "do programa.\r\n\r\n\r\n"
    "Se este aviso não fizer sentido para você, contate o representante do seu sistema.";
// The offending character goes between the brackets. The cases pass a whole UTF-8 letter such as
// "ó", a punctuation mark, or a control character such as a tab.
std::string CaractereInvalido(const std::string& c) {
  return "ATENÇÃO!\r\n\r\n\r\nNão é permitido haver caracteres especiais/acentuados nem no nome "
         "nem no caminho do programa!\r\n\r\nCaractere inválido detectado: [" +
         c +
         "]\r\n\r\nRenomeie a pasta/diretório/nome do programa sem caracteres "
         "especiais/acentuados no caminho nem no nome do programa.\r\n\r\n\r\n"
         "Se este aviso não fizer sentido para você, contate o representante do seu sistema.";
}

TEST(VerificaCaminho, ChecksInOrder) {
  struct Case {
    const char* path;
    std::optional<std::string> message;
  };
  // Checks run in a fixed order: a space in the file name comes first, then a space in the folder,
  // then characters that are not allowed. The passing rows show that dots, tildes, underscores,
  // digits, backslashes and a drive colon are accepted, and a trailing space counts as part of the
  // name.
  const Case cases[] = {
      {"/opt/tessaro/MVC_TESSARO", std::nullopt},
      {"/opt/tessaro.v2/bin~1/MVC_TESSARO.exe", std::nullopt},
      {"C:\\Sistema\\API\\server.exe", std::nullopt},  // drive letter and colon pass
      {"/opt/tessaro/MVC TESSARO", kNomeComEspaco},
      {"/opt/meu sistema/MVC TESSARO", kNomeComEspaco},  // the file name is checked first
      {"/opt/meu sistema/MVC_TESSARO", kCaminhoComEspaco},
      {"/opt/tessaro/MVC_TESSARO ", kNomeComEspaco},
      {"C:\\Sistema\\API-REST\\server.exe", CaractereInvalido("-")},
      {"/opt/Relatórios/server", CaractereInvalido("ó")},  // the whole letter, not a byte
      {"/opt/a(1)/server", CaractereInvalido("(")},         // the first bad character
      {"/opt/tessaro/server@2", CaractereInvalido("@")},
      {"/opt/tessaro\t/server", CaractereInvalido("\t")},
  };
  for (const Case& c : cases) {
    // Comparing optionals means an accepted path must give nullopt, and a rejected one must give
    // exactly the expected message.
    EXPECT_EQ(VerificaCaminho(c.path), c.message) << c.path;
  }
}

TEST(ModoDesktop, OnlyExactDebug) {
  struct Case {
    std::vector<const char*> args;
    bool desktop;
  };
  // Only argv[1] equal to "DEBUG" byte for byte turns desktop mode on. Other case, a trailing
  // space or DEBUG in a later position all give false, while extra arguments after it do not
  // matter.
  const Case cases[] = {
      {{"MVC_TESSARO", "DEBUG"}, true},
      {{"MVC_TESSARO", "DEBUG", "/name", "x"}, true},
      {{"MVC_TESSARO", "debug"}, false},
      {{"MVC_TESSARO", "Debug"}, false},
      {{"MVC_TESSARO", "DEBUG "}, false},
      {{"MVC_TESSARO"}, false},
      {{"MVC_TESSARO", "/name", "DEBUG"}, false},
  };
  for (const Case& c : cases) {
    // argc comes from the vector size, so the one-element row checks that a missing argv[1] is
    // treated as false.
    EXPECT_EQ(ModoDesktop(static_cast<int>(c.args.size()), c.args.data()), c.desktop)
        << c.args.size();
  }
}

TEST(VersaoPrograma, TwoDigitsPerNumber) {
  EXPECT_EQ(FormataVersao(1, 2, 3, 11), "01.02.03.11");
  EXPECT_EQ(FormataVersao(0, 0, 0, 0), "00.00.00.00");
  // Worked: 10 and 99 pass through, while 100 becomes 00 and 123 becomes 23, so the hundreds are
  // lost.
  EXPECT_EQ(FormataVersao(10, 99, 100, 123), "10.99.00.23");  // last two digits of n + 100
  // Only the shape of the running program's version is checked, because this test does not fix its
  // numbers.
  EXPECT_TRUE(std::regex_match(VersaoPrograma(), std::regex(R"(\d\d\.\d\d\.\d\d\.\d\d)")));
}

TEST(PastaDe, FolderOfAPath) {
  // The last component is dropped; a file at the root keeps "/" and a bare file name yields ".".
  EXPECT_EQ(PastaDe("/opt/tessaro/MVC_TESSARO"), "/opt/tessaro");
  EXPECT_EQ(PastaDe("/MVC_TESSARO"), "/");
  EXPECT_EQ(PastaDe("MVC_TESSARO"), ".");
}

}  // namespace
}  // namespace tessaro::host
