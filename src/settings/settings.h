#pragma once
// The settings record: every value of path.ini, API_TESSARO.INI,
// API_TESSARO_HTTP.INI and Config.ini, read once at start (host/settings.h
// loads it) and only read afterwards. Texts are UTF-8 (the files are
// Windows-1252). Depends on nothing of ours, so every layer may take it.
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// A setting's whole decimal integer (optional sign), or nothing.
std::optional<int> SettingsInteger(std::string_view text);

// The built-in secrets, kept as the defaults of their settings (see README).
inline constexpr const char* kDefaultCipherKey = "TESSARODEFAULTCIPHERKEY";            // 23 letters
inline constexpr const char* kDefaultSigningKey = "TESSARO_API_BEARER_TOKEN_DEFAULT";  // 32 characters

struct Settings {
  // path.ini
  std::string databaseName;  // PASTA/PASTATRABALHO2
  std::string dbUser;        // user_name, deciphered
  std::string dbPassword;    // password, deciphered
  std::string dbCharset = "WIN1252";  // connection character set

  // API_TESSARO.INI [API]
  std::string usuario;             // USUARIO
  std::string senha;               // SENHA
  std::string porta;               // PORTA (text; "8080" when not an integer)
  std::string logCompletoText;     // LOG_COMPLETO as read
  bool logCompleto = false;        // LOG_COMPLETO == "1"
  std::string clienteSemCpfCnpj;   // CLIENTE_SEM_CPF_CNPJ ("0" when not an integer)
  std::string ipApiDashboard;      // IP_API_DASHBOARD
  std::string senhaApiDashboard;   // SENHA_API_DASHBOARD, deciphered
  std::string limitPadrao;         // LIMIT_PADRAO ("100" when not an integer)
  std::string endPointSql;         // END_POINT_SQL
  std::string capturaFixtures;     // CAPTURA_FIXTURES (default "N")
  bool utilizaSsl = false;         // TLS flag (true once loading starts)
  std::string sqlUsuario;          // SQL_USUARIO: database user of /sql (empty: the session's)
  std::string sqlSenha;            // SQL_SENHA, deciphered

  // API_TESSARO_HTTP.INI [API_HTTP]
  bool apiHttp = false;            // token listener on
  std::string usuarioApi;          // USUARIO_API (default USUARIO)
  std::string senhaApiHttp;        // SENHA_API_HTTP deciphered (default SENHA)
  std::string signingKey;          // bearer-token signing key
  bool defaultSigningKey = false;  // the built-in key is in use
  std::string portaToken;          // token port text; empty: no token listener

  // Config.ini [AGILIZAR_ORCA]
  int clientePadrao = 0;
  int clienteFilial = 0;
  int planoPadrao = 0;
  int vendedorPadrao = 0;

  // API_TESSARO.INI [LIMITES]: the bounds of what callers may hold at once.
  int maxSessoes = 200;              // MAX_SESSOES: live sessions (each may hold one attachment)
  int maxSessoesPorIp = 50;          // MAX_SESSOES_POR_IP
  int maxConexoes = 1000;            // MAX_CONEXOES: open connections over both listeners
  int maxConexoesPorIp = 64;         // MAX_CONEXOES_POR_IP
  int tempoCabecalhoMs = 10000;      // TEMPO_CABECALHO_MS: the whole request head must arrive in it
  int keepAliveMs = 5000;            // KEEPALIVE_MS: idle keep-alive connections are closed after it
  int backlog = 1024;                // BACKLOG: connections queued by the kernel before accept
  int corposEmLeituraMb = 64;        // CORPOS_EM_LEITURA_MB: request bodies being read at once
  int maxItensDocumento = 10000;     // MAX_ITENS_DOCUMENTO: items of one budget or order
  int tarefasFundo = 4;              // TAREFAS_FUNDO: background tasks running at once
  int filaTarefasFundo = 16;         // FILA_TAREFAS_FUNDO: background tasks waiting

  // API_TESSARO.INI [NFE]: the NF-e layer's peers and the fixed groups of the documents.
  std::string urlSefaz;            // URL_SEFAZ: base URL replacing every authority address (empty: the official table)
  std::string caSefaz;             // CA_SEFAZ: PEM file of the CAs trusted for the authority (empty: the system store)
  int indPres = 9;                 // IND_PRES: ide.indPres of the invoices issued from budgets
  std::string respTecCnpj = "11222333000181";      // RESP_TEC_CNPJ: infRespTec.CNPJ (the software house)
  std::string respTecContato = "Suporte Tessaro";  // RESP_TEC_CONTATO: infRespTec.xContato
  std::string respTecEmail = "suporte@tessaro.com.br";  // RESP_TEC_EMAIL: infRespTec.email
  std::string respTecFone = "1133334444";          // RESP_TEC_FONE: infRespTec.fone
  int esperaManifestacaoMs = 10000;  // ESPERA_MANIFESTACAO_MS: wait after the confirmation event before asking again
  int tempoConexaoSefazMs = 15000;   // TEMPO_CONEXAO_SEFAZ_MS: connecting to the authority
  int tempoRespostaSefazMs = 60000;  // TEMPO_RESPOSTA_SEFAZ_MS: waiting for the authority's answer

  // API_TESSARO.INI [BOLETOS]: the slip program's exchange.
  int esperaBoletoMs = 30000;        // ESPERA_BOLETO_MS: waiting for the slip program's answer file
  int pausaBoletoMs = 500;           // PAUSA_BOLETO_MS: between two looks for the answer file

  // API_TESSARO.INI [API] (dashboard server push)
  std::string emailApiDashboard = "api@tessaro.com.br";  // EMAIL_API_DASHBOARD: the dashboard account

  // From the machine
  std::string processadorId;

  // The key of the settings cipher: API_TESSARO.INI [SEGURANCA] CHAVE_CIFRA,
  // default kDefaultCipherKey (shared with the suite's other tools).
  std::string cipherKey = kDefaultCipherKey;

  // LIMIT_PADRAO as an integer (the default page size); 100 when it was never
  // loaded or does not convert.
  int LimitPadrao() const {
    const auto v = SettingsInteger(limitPadrao);
    return v ? *v : 100;
  }

  // Main port as an integer: PORTA, or 8081 when it does not convert.
  int MainPort() const;
  // Token port as an integer, or 8082 when it does not convert; 0 when there is none.
  int TokenPort() const;
};

}  // namespace tessaro
