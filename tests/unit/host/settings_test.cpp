/*
 * Tests PegaPath, which fills a Settings object from path.ini, API_TESSARO.INI,
 * API_TESSARO_HTTP.INI, Config.ini and a processor-id source. Enciphered credentials are
 * deciphered with Cifra using the current cipher key. path.ini and Config.ini are looked for
 * beside the executable and then one folder up. Each step is logged, and the tests compare whole
 * log sequences. Load writes the files under a temporary root, runs PegaPath on root/bin/app, and
 * rewrites the root path in log lines so the expected text does not depend on the temporary
 * folder.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "temp_dir.h"
#include "util/log.h"

namespace tessaro::host {
namespace {

using testing::TempDir;
using Files = std::map<std::string, std::string>;

// Enciphered with the default key (worked out by hand): SYSDBA, masterkey.
constexpr const char* kSysdbaCifrado = "1037D57AED71E0";
// The same ciphertext is reused for the database password, the dashboard password and the signing
// key, so every one of them deciphers to masterkey.
constexpr const char* kMasterkeyCifrado = "FF3869958FAFB2D8ED3D";
// "ÿÿÿ" under the key ABCDEFGHIJKLMNOPQRSTUVW.
constexpr const char* kOutraChaveCifrado = "C889CB88";

// The database path goes under [PASTA] as PASTATRABALHO2. The enciphered user and password each
// sit in a section named like its key.
const std::string kPathIni = std::string("[PASTA]\r\nPASTATRABALHO2=localhost:/dados/ERP.FDB\r\n") +
                             "[user_name]\r\nuser_name=" + kSysdbaCifrado + "\r\n" +
                             "[password]\r\npassword=" + kMasterkeyCifrado + "\r\n";

// Every API_TESSARO.INI built here has USUARIO and SENHA, so the HTTP user and password, which
// fall back to them, have values to use.
std::string Api(const std::string& extra) { return "[API]\r\nUSUARIO=tablet\r\nSENHA=s3nha\r\n" + extra; }

// One log line as "I|W|E:message", so whole sequences compare at once.
std::vector<std::string> Lines(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& l : cap.Lines()) {
    // Anything that is neither Info nor Warning is shown as E.
    char c = l.level == log::Level::Info ? 'I' : l.level == log::Level::Warning ? 'W' : 'E';
    out.push_back(std::string(1, c) + ":" + l.message);
  }
  return out;
}

struct Loaded {
  Settings s;
  std::vector<std::string> log;
};

// Writes the files under a temporary root and runs PegaPath with the
// executable folder root/bin/app. Paths in the log read "<root>/...".
Loaded Load(const Files& files, ProcessorIdSource id = [] { return std::string("BFEBFBFF000306A9"); }) {
  TempDir root;
  for (const auto& [rel, text] : files) root.Write(rel, text);
  // bin/app is created even when no file lies in it, so the executable folder exists and "one
  // level up" is root/bin.
  root.Write("bin/app/.keep", "");
  log::Capture cap;
  Loaded r;
  // The processor-id source is injected, so a test can fix its value or make it throw.
  PegaPath(root / "bin/app", r.s, id);
  r.log = Lines(cap);
  for (std::string& line : r.log) {
    // Only the first occurrence in each line is replaced; each log line checked here names at most
    // one path.
    std::size_t at = line.find(root.path());
    if (at != std::string::npos) line.replace(at, root.path().size(), "<root>");
  }
  return r;
}

bool Has(const Loaded& r, const std::string& line) {
  return std::find(r.log.begin(), r.log.end(), line) != r.log.end();
}
bool HasPrefix(const Loaded& r, const std::string& prefix) {
  for (const std::string& l : r.log) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(PegaPath, EverythingBesideTheExecutable) {
  Loaded r = Load({
      {"bin/app/path.ini", kPathIni},
      {"bin/app/API_TESSARO.INI",
       Api("PORTA=9000\r\nLOG_COMPLETO=1\r\nCLIENTE_SEM_CPF_CNPJ=2\r\nIP_API_DASHBOARD=10.0.0.5\r\n"
           "SENHA_API_DASHBOARD=" + std::string(kMasterkeyCifrado) +
           "\r\nLIMIT_PADRAO=50\r\nEND_POINT_SQL=S\r\nCAPTURA_FIXTURES=S\r\nUTILIZA_SSL=N\r\n")},
      {"bin/app/API_TESSARO_HTTP.INI",
       std::string("[API_HTTP]\r\nAPI_HTTP=S\r\nUSUARIO_API=integra\r\nSENHA_API_HTTP=") +
           kSysdbaCifrado + "\r\nGIRO_JWT_SECRET_ENC=" + kMasterkeyCifrado + "\r\n"},
      {"bin/app/Config.ini",
       "[AGILIZAR_ORCA]\r\nCLIENTE_PADRAO=10\r\nCLIENTE_FILIAL=2\r\nPLANO_PADRAO=3\r\n"
       "VENDEDOR_PADRAO=abc\r\n"},
  });
  const Settings& s = r.s;
  // databaseName is the PASTATRABALHO2 value copied verbatim.
  EXPECT_EQ(s.databaseName, "localhost:/dados/ERP.FDB");
  EXPECT_EQ(s.dbUser, "SYSDBA");
  EXPECT_EQ(s.dbPassword, "masterkey");
  EXPECT_EQ(s.usuario, "tablet");
  EXPECT_EQ(s.senha, "s3nha");
  EXPECT_EQ(s.porta, "9000");
  // MainPort parses porta, so 9000 here, and TokenPort gives portaToken as a number.
  EXPECT_EQ(s.MainPort(), 9000);
  EXPECT_TRUE(s.logCompleto);
  EXPECT_EQ(s.logCompletoText, "1");
  EXPECT_EQ(s.clienteSemCpfCnpj, "2");
  EXPECT_EQ(s.ipApiDashboard, "10.0.0.5");
  EXPECT_EQ(s.senhaApiDashboard, "masterkey");
  EXPECT_EQ(s.limitPadrao, "50");
  EXPECT_EQ(s.endPointSql, "S");
  EXPECT_EQ(s.capturaFixtures, "S");
  EXPECT_FALSE(s.utilizaSsl);
  EXPECT_TRUE(s.apiHttp);
  EXPECT_EQ(s.usuarioApi, "integra");
  EXPECT_EQ(s.senhaApiHttp, "SYSDBA");
  EXPECT_EQ(s.signingKey, "masterkey");
  // Once GIRO_JWT_SECRET_ENC deciphers to a non-empty key, the default-key flag is cleared.
  EXPECT_FALSE(s.defaultSigningKey);
  // With API_HTTP=S the token port is porta plus one: 9000 gives 9001.
  EXPECT_EQ(s.portaToken, "9001");
  EXPECT_EQ(s.TokenPort(), 9001);
  EXPECT_EQ(s.clientePadrao, 10);
  EXPECT_EQ(s.clienteFilial, 2);
  EXPECT_EQ(s.planoPadrao, 3);
  // VENDEDOR_PADRAO=abc is not an integer and becomes 1, while a key missing with the whole
  // Config.ini absent stays 0.
  EXPECT_EQ(s.vendedorPadrao, 1);
  EXPECT_EQ(s.processadorId, "BFEBFBFF000306A9");
  // No [SEGURANCA] section, so the default cipher key stays in use.
  EXPECT_EQ(s.cipherKey, kDefaultCipherKey);

  // The full log is off when loading starts, so only the end line appears.
  const std::vector<std::string> expected = {
      "I:path.ini encontrado no mesmo nível do executável",
      "I:Path.ini: <root>/bin/app/path.ini",
      "I:Credenciais carregadas — legado(8081): usuario=tablet | http(8082): usuario=integra",
      "W:CAPTURA_FIXTURES=S -- corpo de requisicoes POST sendo gravado em "
      "fixtures_capturados.jsonl. Desative em producao.",
      "W:utiliza_ssl: NÃO",
      "I:Caminho do Banco :localhost:/dados/ERP.FDB",
      "I:Config.ini encontrado no mesmo nível do executável",
      "I:Config.ini: <root>/bin/app/Config.ini",
      "I:Caminho do Banco :localhost:/dados/ERP.FDB",
      "I:Processador ID : BFEBFBFF000306A9",
      "I:TTessaro_API.PegaPath end",
  };
  // The order is: path.ini lookup, credentials summary, fixture-capture warning, SSL warning,
  // database path, Config.ini lookup, the database path again, processor id, end. The credentials
  // line prints 8081 and 8082 whatever PORTA holds.
  EXPECT_EQ(r.log, expected);
}

TEST(PegaPath, FilesOneLevelUp) {
  Loaded r = Load({{"bin/path.ini", kPathIni},
                {"bin/Config.ini", "[AGILIZAR_ORCA]\r\nCLIENTE_PADRAO=7\r\n"},
                {"bin/app/API_TESSARO.INI", Api("")}});
  // Credentials still come from path.ini found in bin, while API_TESSARO.INI is read from bin/app.
  EXPECT_EQ(r.s.dbUser, "SYSDBA");
  EXPECT_EQ(r.s.usuario, "tablet");
  EXPECT_EQ(r.s.clientePadrao, 7);
  // CLIENTE_FILIAL is absent from this Config.ini and becomes 1.
  EXPECT_EQ(r.s.clienteFilial, 1);
  // Absent keys take the defaults PORTA 8080, LIMIT_PADRAO 100, CAPTURA_FIXTURES N, LOG_COMPLETO
  // 0, SSL on and API_HTTP off. The never-loaded MainPort fallback is 8081, not 8080.
  EXPECT_EQ(r.s.porta, "8080");
  EXPECT_EQ(r.s.limitPadrao, "100");
  EXPECT_EQ(r.s.capturaFixtures, "N");
  EXPECT_EQ(r.s.logCompletoText, "0");
  EXPECT_TRUE(r.s.utilizaSsl);
  EXPECT_FALSE(r.s.apiHttp);
  EXPECT_EQ(r.s.TokenPort(), 0);
  // Finding a file one level up logs a warning after the search line. There is no credentials line
  // because API_HTTP is off, and no SSL line because UTILIZA_SSL is absent.
  const std::vector<std::string> expected = {
      "I:procurando path.ini um nível acima da pasta do executável",
      "W:path.ini encontrado um nível acima da pasta do executável",
      "I:Path.ini: <root>/bin/path.ini",
      "I:Caminho do Banco :localhost:/dados/ERP.FDB",
      "I:procurando Config.ini um nível acima da pasta do executável",
      "W:Config.ini encontrado um nível acima da pasta do executável",
      "I:Config.ini: <root>/bin/Config.ini",
      "I:Caminho do Banco :localhost:/dados/ERP.FDB",
      "I:Processador ID : BFEBFBFF000306A9",
  };
  EXPECT_EQ(r.log, expected);
}

TEST(PegaPath, NoPathIni) {
  Loaded r = Load({{"bin/app/API_TESSARO.INI", Api("PORTA=9000\r\nUTILIZA_SSL=N\r\n")},
                {"bin/app/API_TESSARO_HTTP.INI", "[API_HTTP]\r\nAPI_HTTP=S\r\n"},
                {"bin/app/Config.ini", "[AGILIZAR_ORCA]\r\nCLIENTE_PADRAO=7\r\n"}});
  // Nothing else is read: main port 8081 with TLS, no token listener.
  EXPECT_EQ(r.s.MainPort(), 8081);
  EXPECT_TRUE(r.s.utilizaSsl);
  EXPECT_FALSE(r.s.apiHttp);
  EXPECT_EQ(r.s.TokenPort(), 0);
  EXPECT_EQ(r.s.usuario, "");
  EXPECT_EQ(r.s.databaseName, "");
  EXPECT_EQ(r.s.clientePadrao, 0);
  EXPECT_EQ(r.s.signingKey, kDefaultSigningKey);
  EXPECT_TRUE(r.s.defaultSigningKey);
  // The error names the last path searched, the one a level up.
  const std::vector<std::string> expected = {
      "I:procurando path.ini um nível acima da pasta do executável",
      "E:path.ini não encontrado, verifique para continuar. Operação abortada",
      "E:Error path: <root>/bin/path.ini",
      "I:Processador ID : BFEBFBFF000306A9",
  };
  EXPECT_EQ(r.log, expected);
}

// One API_TESSARO.INI / API_TESSARO_HTTP.INI variation per row, path.ini and
// Config.ini always present.
TEST(PegaPath, ValueRules) {
  struct Case {
    const char* name;
    std::string api;   // extra lines of [API]
    std::string http;  // whole API_TESSARO_HTTP.INI ("" = no file)
    // Each row checks different fields, so the check is a callable given the loaded settings and
    // log.
    std::function<void(const Loaded&)> check;
  };
  const Case cases[] = {
      {"PORTA=abc gives 8080", "PORTA=abc\r\n", "[API_HTTP]\r\nAPI_HTTP=S\r\n",
       [](const Loaded& r) {
         EXPECT_EQ(r.s.porta, "8080");
         EXPECT_EQ(r.s.MainPort(), 8080);
         // An invalid PORTA falls back to 8080 before the token port is derived, so portaToken is
         // 8081.
         EXPECT_EQ(r.s.portaToken, "8081");
       }},
      {"PORTA missing gives 8080", "", "",
       [](const Loaded& r) { EXPECT_EQ(r.s.MainPort(), 8080); }},
      {"API_HTTP=s turns the token listener on; passwords default to SENHA", "PORTA=9100\r\n",
       "[api_http]\r\napi_http=s\r\n",
       [](const Loaded& r) {
         EXPECT_TRUE(r.s.apiHttp);
         // Section and key names ignore case, but the value "s" still turns the listener on, so
         // the token port is 9100 + 1.
         EXPECT_EQ(r.s.TokenPort(), 9101);
         // Without USUARIO_API and SENHA_API_HTTP, the HTTP user and password fall back to USUARIO
         // and SENHA from [API].
         EXPECT_EQ(r.s.usuarioApi, "tablet");
         EXPECT_EQ(r.s.senhaApiHttp, "s3nha");
         EXPECT_EQ(r.s.signingKey, kDefaultSigningKey);
         EXPECT_TRUE(r.s.defaultSigningKey);
         // The summary shows the fallback user on the http side.
         EXPECT_TRUE(Has(r, "I:Credenciais carregadas — legado(8081): usuario=tablet | "
                            "http(8082): usuario=tablet"));
       }},
      {"SENHA_API_HTTP empty uses SENHA", "", "[API_HTTP]\r\nAPI_HTTP=S\r\nSENHA_API_HTTP=\r\n",
       [](const Loaded& r) { EXPECT_EQ(r.s.senhaApiHttp, "s3nha"); }},
      {"API_HTTP=N reads nothing else of the file", "",
       std::string("[API_HTTP]\r\nAPI_HTTP=N\r\nUSUARIO_API=x\r\nGIRO_JWT_SECRET_ENC=") +
           kMasterkeyCifrado + "\r\n",
       [](const Loaded& r) {
         EXPECT_FALSE(r.s.apiHttp);
         // With API_HTTP not equal to S or s, the remaining keys are skipped, so portaToken stays
         // empty and TokenPort is 0.
         EXPECT_EQ(r.s.usuarioApi, "");
         EXPECT_EQ(r.s.portaToken, "");
         EXPECT_EQ(r.s.signingKey, kDefaultSigningKey);
         EXPECT_FALSE(HasPrefix(r, "I:Credenciais"));
       }},
      {"a signing key that does not decipher keeps the default", "",
       "[API_HTTP]\r\nAPI_HTTP=S\r\nGIRO_JWT_SECRET_ENC=XYZ\r\n",
       [](const Loaded& r) {
         // "XYZ" is not valid hex text, so deciphering gives empty text, a warning is logged, and
         // the default signing key is kept.
         EXPECT_EQ(r.s.signingKey, kDefaultSigningKey);
         EXPECT_TRUE(r.s.defaultSigningKey);
         EXPECT_TRUE(HasPrefix(r, "W:GIRO_JWT_SECRET_ENC"));
       }},
      {"SQL_USUARIO gives /sql its own user; SQL_SENHA is deciphered",
       "SQL_USUARIO=LEITOR_SQL\r\nSQL_SENHA=" + std::string(kMasterkeyCifrado) + "\r\n", "",
       [](const Loaded& r) {
         // SQL_SENHA is deciphered like the other stored passwords.
         EXPECT_EQ(r.s.sqlUsuario, "LEITOR_SQL");
         EXPECT_EQ(r.s.sqlSenha, "masterkey");
       }},
      {"without SQL_USUARIO /sql keeps the session's user", "SQL_SENHA=" + std::string(kMasterkeyCifrado) + "\r\n",
       "",
       [](const Loaded& r) {
         // Without SQL_USUARIO, SQL_SENHA is not kept either, so both fields stay empty.
         EXPECT_EQ(r.s.sqlUsuario, "");
         EXPECT_EQ(r.s.sqlSenha, "");
       }},
      {"CAPTURA_FIXTURES=s leaves capture off", "CAPTURA_FIXTURES=s\r\n", "",
       [](const Loaded& r) {
         // The raw value is stored, but only upper-case S turns capture on and logs its warning.
         EXPECT_EQ(r.s.capturaFixtures, "s");
         EXPECT_FALSE(HasPrefix(r, "W:CAPTURA_FIXTURES"));
       }},
      {"UTILIZA_SSL=n", "UTILIZA_SSL=n\r\n", "",
       [](const Loaded& r) {
         EXPECT_FALSE(r.s.utilizaSsl);
         EXPECT_TRUE(Has(r, "W:utiliza_ssl: NÃO"));
       }},
      {"UTILIZA_SSL=qualquer", "UTILIZA_SSL=qualquer\r\n", "",
       [](const Loaded& r) {
         // Only N or n turn SSL off. Any other value, even an empty one, leaves it on, and the SIM
         // or NÃO warning appears whenever the key exists.
         EXPECT_TRUE(r.s.utilizaSsl);
         EXPECT_TRUE(Has(r, "W:utiliza_ssl: SIM"));
       }},
      {"UTILIZA_SSL empty", "UTILIZA_SSL=\r\n", "",
       [](const Loaded& r) {
         EXPECT_TRUE(r.s.utilizaSsl);
         EXPECT_TRUE(Has(r, "W:utiliza_ssl: SIM"));
       }},
      {"UTILIZA_SSL absent", "", "",
       [](const Loaded& r) {
         EXPECT_TRUE(r.s.utilizaSsl);
         EXPECT_FALSE(HasPrefix(r, "W:utiliza_ssl"));
       }},
      {"integer rules", "LIMIT_PADRAO=0\r\nCLIENTE_SEM_CPF_CNPJ=sim\r\n", "",
       [](const Loaded& r) {
         // LIMIT_PADRAO keeps 0 and negative integers, and only a non-integer falls back to 100. A
         // non-integer CLIENTE_SEM_CPF_CNPJ becomes 0.
         EXPECT_EQ(r.s.limitPadrao, "0");
         EXPECT_EQ(r.s.clienteSemCpfCnpj, "0");
       }},
      {"negative page size is kept", "LIMIT_PADRAO=-5\r\n", "",
       [](const Loaded& r) { EXPECT_EQ(r.s.limitPadrao, "-5"); }},
      {"page size that is not an integer", "LIMIT_PADRAO=cem\r\n", "",
       [](const Loaded& r) { EXPECT_EQ(r.s.limitPadrao, "100"); }},
      {"LOG_COMPLETO other than 1", "LOG_COMPLETO=S\r\n", "",
       [](const Loaded& r) {
         // Only the value 1 turns the full log on; the raw text is still stored, and the end line
         // is not logged.
         EXPECT_FALSE(r.s.logCompleto);
         EXPECT_EQ(r.s.logCompletoText, "S");
         EXPECT_FALSE(Has(r, "I:TTessaro_API.PegaPath end"));
       }},
      {"a valid CHAVE_CIFRA replaces the default key",
       "SENHA_API_DASHBOARD=" + std::string(kOutraChaveCifrado) +
           "\r\n[SEGURANCA]\r\nCHAVE_CIFRA=ABCDEFGHIJKLMNOPQRSTUVW\r\n",
       "",
       [](const Loaded& r) {
         // The key from [SEGURANCA] is already in force when SENHA_API_DASHBOARD and the path.ini
         // credentials are deciphered.
         EXPECT_EQ(r.s.cipherKey, "ABCDEFGHIJKLMNOPQRSTUVW");
         EXPECT_EQ(r.s.senhaApiDashboard, "ÿÿÿ");
         EXPECT_NE(r.s.dbUser, "SYSDBA");  // path.ini was written with the default key
       }},
      {"an invalid CHAVE_CIFRA is ignored with a warning",
       "[SEGURANCA]\r\nCHAVE_CIFRA=abcdefghijklmnopqrstuvw\r\n", "",
       [](const Loaded& r) {
         // Lower-case letters make the key invalid, so a warning is logged, the default key stays,
         // and path.ini still deciphers to SYSDBA.
         EXPECT_EQ(r.s.cipherKey, kDefaultCipherKey);
         EXPECT_EQ(r.s.dbUser, "SYSDBA");
         EXPECT_TRUE(HasPrefix(r, "W:CHAVE_CIFRA"));
       }},
      {"a CHAVE_CIFRA of the wrong length is ignored",
       "[SEGURANCA]\r\nCHAVE_CIFRA=ABCDEFGHIJKLMNOPQRSTUVWX\r\n", "",
       [](const Loaded& r) {
         // 24 letters, one more than the default key's 23, is rejected the same way.
         EXPECT_EQ(r.s.cipherKey, kDefaultCipherKey);
         EXPECT_TRUE(HasPrefix(r, "W:CHAVE_CIFRA"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A Config.ini with only its section header leaves its values at their defaults.
    Files files = {{"bin/app/path.ini", kPathIni},
                   {"bin/app/Config.ini", "[AGILIZAR_ORCA]\r\n"},
                   {"bin/app/API_TESSARO.INI", Api(c.api)}};
    // An empty http text means no API_TESSARO_HTTP.INI is written for that row.
    if (!c.http.empty()) files["bin/app/API_TESSARO_HTTP.INI"] = c.http;
    c.check(Load(files));
  }
}

TEST(PegaPath, MissingConfigAndProcessorFailure) {
  Loaded r = Load({{"bin/app/path.ini", kPathIni}, {"bin/app/api_tessaro.ini", Api("PORTA=7000\r\n")}},
               []() -> std::string { throw std::runtime_error("sem acesso"); });
  EXPECT_EQ(r.s.MainPort(), 7000);  // the file name's case does not matter
  // With Config.ini missing, its integers stay 0, unlike the 1 given to a value that is present
  // but not an integer.
  EXPECT_EQ(r.s.clientePadrao, 0);
  EXPECT_EQ(r.s.vendedorPadrao, 0);
  EXPECT_EQ(r.s.processadorId, "");
  const std::vector<std::string> tail = {
      "I:procurando Config.ini um nível acima da pasta do executável",
      "E:Config.ini não encontrado, verifique para continuar. Operação abortada",
      "E:Error Config: <root>/bin/Config.ini",
      "E:Erro Processador ID :sem acesso",
  };
  ASSERT_GE(r.log.size(), tail.size());
  // Only the tail is compared, because the earlier lines come from the path.ini and API steps
  // checked elsewhere.
  EXPECT_EQ(std::vector<std::string>(r.log.end() - tail.size(), r.log.end()), tail);
}

TEST(PegaPath, BeginLineOnlyWhenTheFullLogWasAlreadyOn) {
  TempDir root;
  root.Write("path.ini", kPathIni);
  root.Write("API_TESSARO.INI", Api("LOG_COMPLETO=1\r\n"));
  Settings s;
  // Setting logCompleto before the call makes the begin line appear, because the flag is checked
  // before any file is read.
  s.logCompleto = true;  // a second load in the same process
  log::Capture cap;
  // The executable folder is given with a trailing slash and path.ini lies directly in it.
  PegaPath(root.path() + "/", s, [] { return std::string("1"); });
  std::vector<std::string> log = Lines(cap);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "I:TTessaro_API.PegaPath begin");
  EXPECT_EQ(log[1], "I:path.ini encontrado no mesmo nível do executável");
  // LOG_COMPLETO=1 keeps the full log on, so the run also ends with the end line.
  EXPECT_EQ(log.back(), "I:TTessaro_API.PegaPath end");
}

TEST(Settings, Ports) {
  Settings s;
  // Without any load, MainPort falls back to 8081 and TokenPort to 0.
  EXPECT_EQ(s.MainPort(), 8081);  // never loaded
  EXPECT_EQ(s.TokenPort(), 0);
  s.porta = "9000";
  s.portaToken = "9001";
  EXPECT_EQ(s.MainPort(), 9000);
  EXPECT_EQ(s.TokenPort(), 9001);
  // For text that is not an integer, MainPort gives 8081 and TokenPort gives 8082, while an empty
  // portaToken gives 0.
  s.porta = "x";
  s.portaToken = "y";
  EXPECT_EQ(s.MainPort(), 8081);
  EXPECT_EQ(s.TokenPort(), 8082);
}

}  // namespace
}  // namespace tessaro::host

namespace tessaro::host {
namespace {

// A [LIMITES] value replaces its default only when it is a positive integer; zero, text and absent
// keys keep the defaults.
TEST(PegaPath, LimitsKeepTheirDefaultsUnlessPositive) {
  Loaded r = Load({{"bin/app/path.ini", kPathIni},
                   {"bin/app/API_TESSARO.INI", Api("") + "[LIMITES]\r\nMAX_SESSOES=30\r\nMAX_SESSOES_POR_IP=0\r\n"
                                                         "MAX_CONEXOES=abc\r\nTEMPO_CABECALHO_MS=2500\r\n"
                                                         "MAX_ITENS_DOCUMENTO=500\r\nTAREFAS_FUNDO=2\r\n"}});
  EXPECT_EQ(r.s.maxSessoes, 30);
  EXPECT_EQ(r.s.maxSessoesPorIp, 50);  // 0 is no value: the default stays
  // Defaults seen here: 50 sessions per IP, 1000 connections, 5000 ms keep-alive and a
  // background-task queue of 16.
  EXPECT_EQ(r.s.maxConexoes, 1000);    // not an integer
  EXPECT_EQ(r.s.tempoCabecalhoMs, 2500);
  EXPECT_EQ(r.s.keepAliveMs, 5000);    // absent
  EXPECT_EQ(r.s.maxItensDocumento, 500);
  EXPECT_EQ(r.s.tarefasFundo, 2);
  EXPECT_EQ(r.s.filaTarefasFundo, 16);
}

}  // namespace
}  // namespace tessaro::host
