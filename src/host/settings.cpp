/*
 * Fills the Settings record from the INI files of the executable's folder, in an order set by what
 * each value depends on. PegaPath first takes the cipher key from API_TESSARO.INI, because every
 * enciphered value read later (database user and password, HTTP password, token secret, dashboard
 * and SQL passwords) is deciphered with s.cipherKey through Cifra("D", ...). It then resets TLS,
 * the database name and the signing key. Only when path.ini is found does it read the credentials,
 * the token listener, the API section, limits, fiscal settings and Config.ini, each helper writing
 * into the same record. The processor identifier is read last, whether or not path.ini was found.
 */
#include "host/settings.h"

#include <cstdint>
#include <optional>

#include "host/cipher.h"
#include "host/entry.h"
#include "host/ini.h"
#include "host/smbios.h"
#include "util/inteiro.h"
#include "util/log.h"

namespace tessaro::host {
namespace {

constexpr const char* kPathIni = "path.ini";
constexpr const char* kConfigIni = "Config.ini";
constexpr const char* kApiIni = "API_TESSARO.INI";
constexpr const char* kApiHttpIni = "API_TESSARO_HTTP.INI";
// ValidCipherKey accepts only keys of exactly this many characters.
constexpr std::size_t kCipherKeyLength = 23;

// Upper-cases ASCII only; other bytes, UTF-8 sequences included, are kept, so comparisons with "S"
// or "N" ignore ASCII case only.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A lone "/" is kept by the size check: "/opt/app//" becomes "/opt/app" and "/" stays "/".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string Join(const std::string& folder, const std::string& name) {
  // The root folder is not doubled: Join("/", "x") gives "/x", not "//x".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A file of the executable's folder only; read as empty when it is not there.
IniFile LoadBeside(const std::string& dir, const char* name) {
  // FindFile's answer is preferred; when it finds nothing, the plainly joined path is loaded
  // instead, so every key read from it falls back to its default.
  return IniFile::Load(FindFile(dir, name).value_or(Join(dir, name)));
}

// `found` holds the path of an existing file; `lastTried` is the path named in the caller's error
// log.
struct Lookup {
  std::optional<std::string> found;
  std::string lastTried;
};

// A file sought beside the executable, then one folder up, with its messages.
Lookup LookupBesideOrAbove(const std::string& dir, const std::string& name) {
  if (auto p = FindFile(dir, name)) {
    log::Info(name + " encontrado no mesmo nível do executável");
    return {p, *p};
  }
  log::Info("procurando " + name + " um nível acima da pasta do executável");
  // One folder up is the folder PastaDe gives for `dir`.
  std::string parent = PastaDe(dir);
  if (auto p = FindFile(parent, name)) {
    log::Warning(name + " encontrado um nível acima da pasta do executável");
    return {p, *p};
  }
  log::Error(name + " não encontrado, verifique para continuar. Operação abortada");
  // On failure the parent-folder path, the last place searched, becomes `lastTried`.
  return {std::nullopt, Join(parent, name)};
}

bool ValidCipherKey(const std::string& key) {
  if (key.size() != kCipherKeyLength) return false;
  for (char c : key) {
    // Only 'A'..'Z' pass: 23 characters with one lower-case letter or digit, or 22 upper-case
    // letters, are refused.
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The cipher key is shared with the suite's other tools, so a value that
// cannot be such a key is refused rather than used to decipher garbage.
void LoadCipherKey(const IniFile& api, Settings& s) {
  std::string key = api.ReadString("SEGURANCA", "CHAVE_CIFRA", "");
  // An absent or empty CHAVE_CIFRA keeps the key the record already had; only a non-empty invalid
  // one is replaced by the default.
  if (key.empty()) return;
  if (ValidCipherKey(key)) {
    s.cipherKey = key;
  } else {
    s.cipherKey = kDefaultCipherKey;
    log::Warning("CHAVE_CIFRA inválida em " + std::string(kApiIni) +
                 " (são exigidas 23 letras maiúsculas); usando a chave padrão da cifra");
  }
}

// A text setting that must convert to an integer, else `def`.
std::string IntegerText(const IniFile& ini, const char* section, const char* key, const char* def) {
  std::string v = ini.ReadString(section, key, def);
  // Text that is not an integer or falls outside the 32-bit range, such as "80a", gives `def`; an
  // accepted value keeps its original text.
  return util::ParseInteger(v, INT32_MIN, INT32_MAX) ? v : std::string(def);
}

void LoadTokenListener(const std::string& dir, Settings& s) {
  IniFile http = LoadBeside(dir, kApiHttpIni);
  // Only "S", in either case, turns the listener on; a missing file reads "N", and then none of
  // its other settings are read.
  s.apiHttp = Upper(http.ReadString("API_HTTP", "API_HTTP", "N")) == "S";
  if (!s.apiHttp) return;

  std::string senhaCifrada = http.ReadString("API_HTTP", "SENHA_API_HTTP", "");
  // A missing user or password falls back to the legacy API's USUARIO and SENHA, which PegaPath
  // reads before this call; the SENHA fallback is used as it stands, while SENHA_API_HTTP is
  // deciphered.
  s.usuarioApi = http.ReadString("API_HTTP", "USUARIO_API", s.usuario);
  s.senhaApiHttp = senhaCifrada.empty() ? s.senha : Cifra("D", senhaCifrada, s.cipherKey);

  std::string segredo = http.ReadString("API_HTTP", "GIRO_JWT_SECRET_ENC", "");
  if (!segredo.empty()) {
    std::string chave = Cifra("D", segredo, s.cipherKey);
    // An empty signing key would let anyone sign tokens; keep the default
    // (which is flagged) instead.
    if (chave.empty()) {
      log::Warning("GIRO_JWT_SECRET_ENC não pôde ser decifrada; usando a chave padrão dos tokens");
    } else {
      s.signingKey = chave;
      s.defaultSigningKey = false;
    }
  }
  log::Info("Credenciais carregadas — legado(8081): usuario=" + s.usuario +
            " | http(8082): usuario=" + s.usuarioApi);
}

void LoadApi(const IniFile& api, Settings& s) {
  // The port stays text; LoadTokenPort derives the token port from it, so LoadApi must run first.
  s.porta = IntegerText(api, "API", "PORTA", "8080");
  s.logCompletoText = api.ReadString("API", "LOG_COMPLETO", "0");
  // Only exactly "1" turns full logging on; logCompletoText keeps the raw value.
  s.logCompleto = s.logCompletoText == "1";
  s.clienteSemCpfCnpj = IntegerText(api, "API", "CLIENTE_SEM_CPF_CNPJ", "0");
  s.ipApiDashboard = api.ReadString("API", "IP_API_DASHBOARD", "");
  s.senhaApiDashboard = Cifra("D", api.ReadString("API", "SENHA_API_DASHBOARD", ""), s.cipherKey);
  s.limitPadrao = IntegerText(api, "API", "LIMIT_PADRAO", "100");
  s.endPointSql = api.ReadString("API", "END_POINT_SQL", "");
  // /sql may run as a database user of its own, read-only by the database's
  // grants, instead of the ERP user of the sessions.
  s.sqlUsuario = api.ReadString("API", "SQL_USUARIO", "");
  // Without SQL_USUARIO the SQL password is left empty and SQL_SENHA is not read.
  s.sqlSenha = s.sqlUsuario.empty() ? "" : Cifra("D", api.ReadString("API", "SQL_SENHA", ""), s.cipherKey);
  // A missing EMAIL_API_DASHBOARD keeps the record's current value, as the RESP_TEC keys of
  // LoadFiscal also do.
  s.emailApiDashboard = api.ReadString("API", "EMAIL_API_DASHBOARD", s.emailApiDashboard);
  s.capturaFixtures = api.ReadString("API", "CAPTURA_FIXTURES", "N");
  // Only an exact upper-case "S" triggers the warning.
  if (s.capturaFixtures == "S") {
    log::Warning(
        "CAPTURA_FIXTURES=S -- corpo de requisicoes POST sendo gravado em "
        "fixtures_capturados.jsonl. Desative em producao.");
  }
}

void LoadTokenPort(Settings& s) {
  if (!s.apiHttp) {
    // An empty portaToken is what the record holds when the listener is off.
    s.portaToken.clear();
    return;
  }
  // The token port is the main port plus one, computed in 64 bits: PORTA "8080" gives "8081".
  const std::int64_t base = util::ParseInteger(s.porta, INT32_MIN, INT32_MAX).value_or(8081);
  s.portaToken = std::to_string(base + 1);
}

void LoadTls(const IniFile& api, Settings& s) {
  // Without the key, utilizaSsl keeps the true that PegaPath set. Any other value but "N", in
  // either case, an empty one included, turns TLS on.
  if (!api.KeyExists("API", "UTILIZA_SSL")) return;
  if (Upper(api.ReadString("API", "UTILIZA_SSL", "S")) != "N") {
    s.utilizaSsl = true;
    log::Warning("utiliza_ssl: SIM");
  } else {
    s.utilizaSsl = false;
    log::Warning("utiliza_ssl: NÃO");
  }
}

// [LIMITES]: what callers may hold at once. A missing value, or one that is
// not a positive integer, keeps its default.
void LoadLimits(const IniFile& api, Settings& s) {
  auto read = [&api](const char* key, int& value) {
    // The current value is the default given to ReadInteger, and only a positive result replaces
    // it: MAX_SESSOES=0 or -5 keeps the earlier limit.
    const int v = api.ReadInteger("LIMITES", key, value);
    if (v > 0) value = v;
  };
  read("MAX_SESSOES", s.maxSessoes);
  read("MAX_SESSOES_POR_IP", s.maxSessoesPorIp);
  read("MAX_CONEXOES", s.maxConexoes);
  read("MAX_CONEXOES_POR_IP", s.maxConexoesPorIp);
  read("TEMPO_CABECALHO_MS", s.tempoCabecalhoMs);
  read("KEEPALIVE_MS", s.keepAliveMs);
  read("BACKLOG", s.backlog);
  read("CORPOS_EM_LEITURA_MB", s.corposEmLeituraMb);
  read("MAX_ITENS_DOCUMENTO", s.maxItensDocumento);
  read("TAREFAS_FUNDO", s.tarefasFundo);
  read("FILA_TAREFAS_FUNDO", s.filaTarefasFundo);
}

// [NFE] and [BOLETOS]: the fiscal peers. Waits that are not positive
// integers keep their defaults.
void LoadFiscal(const IniFile& api, Settings& s) {
  s.urlSefaz = api.ReadString("NFE", "URL_SEFAZ", "");
  s.caSefaz = api.ReadString("NFE", "CA_SEFAZ", "");
  auto positive = [&api](const char* section, const char* key, int& value) {
    const int v = api.ReadInteger(section, key, value);
    if (v > 0) value = v;
  };
  const int indPres = api.ReadInteger("NFE", "IND_PRES", s.indPres);
  // Zero is allowed here, unlike the waits: 0..9 are taken, while 10 or -1 keeps the earlier
  // value.
  if (indPres >= 0 && indPres <= 9) s.indPres = indPres;
  s.respTecCnpj = api.ReadString("NFE", "RESP_TEC_CNPJ", s.respTecCnpj);
  s.respTecContato = api.ReadString("NFE", "RESP_TEC_CONTATO", s.respTecContato);
  s.respTecEmail = api.ReadString("NFE", "RESP_TEC_EMAIL", s.respTecEmail);
  s.respTecFone = api.ReadString("NFE", "RESP_TEC_FONE", s.respTecFone);
  positive("NFE", "ESPERA_MANIFESTACAO_MS", s.esperaManifestacaoMs);
  positive("NFE", "TEMPO_CONEXAO_SEFAZ_MS", s.tempoConexaoSefazMs);
  positive("NFE", "TEMPO_RESPOSTA_SEFAZ_MS", s.tempoRespostaSefazMs);
  positive("BOLETOS", "ESPERA_BOLETO_MS", s.esperaBoletoMs);
  positive("BOLETOS", "PAUSA_BOLETO_MS", s.pausaBoletoMs);
}

void LoadConfig(const std::string& dir, Settings& s) {
  Lookup config = LookupBesideOrAbove(dir, kConfigIni);
  // When Config.ini is in neither folder, the four AGILIZAR_ORCA values keep what the record held.
  if (!config.found) {
    log::Error("Error Config: " + config.lastTried);
    return;
  }
  log::Info("Config.ini: " + *config.found);
  IniFile ini = IniFile::Load(*config.found);
  s.clientePadrao = ini.ReadInteger("AGILIZAR_ORCA", "CLIENTE_PADRAO", 1);
  s.clienteFilial = ini.ReadInteger("AGILIZAR_ORCA", "CLIENTE_FILIAL", 1);
  s.planoPadrao = ini.ReadInteger("AGILIZAR_ORCA", "PLANO_PADRAO", 1);
  s.vendedorPadrao = ini.ReadInteger("AGILIZAR_ORCA", "VENDEDOR_PADRAO", 1);
  log::Info("Caminho do Banco :" + s.databaseName);
}

void LoadProcessorId(const ProcessorIdSource& source, Settings& s) {
  try {
    // An empty source means the SMBIOS reader with its default paths. A std::exception from either
    // source is logged and leaves processadorId unchanged.
    s.processadorId = source ? source() : IdProcessador();
    log::Info("Processador ID : " + s.processadorId);
  } catch (const std::exception& e) {
    log::Error(std::string("Erro Processador ID :") + e.what());
  }
}

}  // namespace

void PegaPath(const std::string& exeDir, Settings& s, const ProcessorIdSource& idProcessador) {
  // logCompleto is tested here before LoadApi sets it in this call, so the begin marker follows
  // the value the record already held.
  if (s.logCompleto) log::Info("TTessaro_API.PegaPath begin");
  const std::string dir = WithoutTrailingSlash(exeDir);
  const IniFile api = LoadBeside(dir, kApiIni);
  // Comes before anything is deciphered; the key is read only from the file beside the executable.
  LoadCipherKey(api, s);

  // Reset on every call, so a missing path.ini leaves TLS on, no database name and the default
  // signing key flagged as default, never an empty signing key.
  s.utilizaSsl = true;
  s.databaseName.clear();
  // The signing key is never left empty, even when path.ini is missing.
  s.signingKey = kDefaultSigningKey;
  s.defaultSigningKey = true;

  Lookup path = LookupBesideOrAbove(dir, kPathIni);
  // Without path.ini, every value from the credentials down to Config.ini keeps what the record
  // held before.
  if (!path.found) {
    log::Error("Error path: " + path.lastTried);
  } else {
    log::Info("Path.ini: " + *path.found);
    IniFile pathIni = IniFile::Load(*path.found);
    s.databaseName = pathIni.ReadString("PASTA", "PASTATRABALHO2", "");
    s.dbUser = Cifra("D", pathIni.ReadString("user_name", "user_name", ""), s.cipherKey);
    s.dbPassword = Cifra("D", pathIni.ReadString("password", "password", ""), s.cipherKey);

    // Order matters: usuario and senha are the fallbacks of LoadTokenListener, and LoadApi sets
    // the port that LoadTokenPort reads.
    s.usuario = api.ReadString("API", "USUARIO", "");
    s.senha = api.ReadString("API", "SENHA", "");
    LoadTokenListener(dir, s);
    LoadApi(api, s);
    LoadTokenPort(s);
    LoadTls(api, s);
    LoadLimits(api, s);
    LoadFiscal(api, s);
    log::Info("Caminho do Banco :" + s.databaseName);
    LoadConfig(dir, s);
  }

  LoadProcessorId(idProcessador, s);
  if (s.logCompleto) log::Info("TTessaro_API.PegaPath end");
}

}  // namespace tessaro::host
