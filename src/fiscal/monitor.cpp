// The fiscal monitor relay (see monitor.h): the command "NFE.EnviarEmail(...)"
// through command files in the relay folder or over TCP, with the monitor's
// answer only logged.
#include "fiscal/monitor.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fiscal/xml_util.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/win1252.h"

namespace tessaro::fiscal {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

#ifdef _WIN32
constexpr char kSeparador = '\\';
#else
constexpr char kSeparador = '/';
#endif

constexpr char kEtx = '\x03';

// ---- the waits ---------------------------------------------------------------------

std::mutex g_esperasMutex;
EsperasMonitor g_esperas;

void Pausa(const EsperasMonitor& e, milliseconds d) {
  if (e.pausa)
    e.pausa(d);
  else
    std::this_thread::sleep_for(d);
}

// ---- texts ---------------------------------------------------------------------------

bool ComecaComOk(std::string_view s) { return s.substr(0, 2) == "OK"; }

std::string Mensagem(const std::exception& e) {
  if (const auto* p = dynamic_cast<const Poco::Exception*>(&e)) return p->displayText();
  return e.what();
}

// ---- file mode -----------------------------------------------------------------------

// One lock per relay folder text, for the life of the process.
std::mutex& TravaDaPasta(const std::string& pastaRelay) {
  static std::mutex tabela;
  static std::map<std::string, std::unique_ptr<std::mutex>> travas;
  std::lock_guard<std::mutex> lock(tabela);
  auto& m = travas[pastaRelay];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

bool Existe(const std::string& caminho) {
  std::error_code ec;
  return fs::exists(fs::path(caminho), ec);
}

// The first line of a text file (without its line end), or "" for an empty
// or unreadable file.
std::string PrimeiraLinha(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::string linha;
  if (!in) return linha;
  std::getline(in, linha);
  if (const auto cr = linha.find('\r'); cr != std::string::npos) linha.erase(cr);
  return util::Win1252ToUtf8(linha);
}

void EnviaPorArquivos(const std::string& pastaRelay, const std::string& comando, const EsperasMonitor& e) {
  const std::string entTmp = pastaRelay + "ENTNFE.tmp";
  const std::string entTxt = pastaRelay + "ENTNFE.TXT";
  const std::string saiTxt = pastaRelay + "SAINFE.TXT";

  std::lock_guard<std::mutex> trava(TravaDaPasta(pastaRelay));
  std::error_code ec;
  fs::remove(fs::path(saiTxt), ec);
  fs::remove(fs::path(entTmp), ec);
  {
    std::ofstream out(entTmp, std::ios::binary | std::ios::trunc);
    const std::string bytes = util::Utf8ToWin1252(comando) + "\r\n";
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
      // Nothing reached the monitor; the operation ends here.
      log::Info("Falha ao gravar o comando do monitor em " + entTmp);
      return;
    }
  }
  fs::rename(fs::path(entTmp), fs::path(entTxt), ec);  // the monitor takes only the complete file

  for (int contador = 1;;) {
    if (Existe(saiTxt)) {
      const std::string linha = PrimeiraLinha(saiTxt);
      const auto igual = linha.find('=');
      const std::string resposta = igual == std::string::npos ? std::string() : linha.substr(igual + 1);
      log::Info(ComecaComOk(resposta) ? "Mail enviado com sucesso !" : "Ocorreram erros no processo de envio de mail !");
      return;
    }
    Pausa(e, e.pausaArquivo);
    ++contador;
    if (contador >= e.rodadasMonitorAtivo && Existe(entTxt)) {
      log::Info("Verifique se o monitor está ativo !");
      return;
    }
    if (contador >= e.rodadasLimiteArquivo) {
      log::Info("Tempo de espera ultrapassado !");
      return;
    }
  }
}

// ---- TCP mode ------------------------------------------------------------------------

// The monitor's connection: bytes read are kept until a reader takes them.
class ConexaoMonitor {
 public:
  explicit ConexaoMonitor(Poco::Net::StreamSocket s) : socket_(std::move(s)) {}

  // The text up to the byte 03 (which is consumed), waiting at most `espera`
  // in all; "" when it did not arrive (what came stays for the next read) or
  // the monitor closed the connection first.
  std::string LeAteEtx(milliseconds espera) {
    const auto limite = std::chrono::steady_clock::now() + espera;
    for (;;) {
      if (const auto p = buffer_.find(kEtx); p != std::string::npos) {
        std::string texto = buffer_.substr(0, p);
        buffer_.erase(0, p + 1);
        return texto;
      }
      const auto resta = std::chrono::duration_cast<milliseconds>(limite - std::chrono::steady_clock::now());
      if (fechada_ || resta.count() <= 0 || !Recebe(resta)) return "";
    }
  }

  // One byte, waiting at most `espera`: its value, -1 when none came, -2
  // when the monitor closed the connection.
  int LeByte(milliseconds espera) {
    if (buffer_.empty() && (fechada_ || !Recebe(espera))) return fechada_ && buffer_.empty() ? -2 : -1;
    const unsigned char c = static_cast<unsigned char>(buffer_.front());
    buffer_.erase(0, 1);
    return c;
  }

  bool Gravavel(milliseconds espera) {
    return socket_.poll(Poco::Timespan(espera.count() * 1000), Poco::Net::Socket::SELECT_WRITE);
  }

  void Envia(const std::string& bytes) {
    for (std::size_t feito = 0; feito < bytes.size();) {
      const int n = socket_.sendBytes(bytes.data() + feito, static_cast<int>(bytes.size() - feito));
      if (n <= 0) throw Poco::IOException("conexão com o monitor interrompida");
      feito += static_cast<std::size_t>(n);
    }
  }

  void Fecha() { socket_.close(); }

 private:
  // Waits at most `espera` for bytes; true when some arrived.
  bool Recebe(milliseconds espera) {
    if (!socket_.poll(Poco::Timespan(espera.count() * 1000), Poco::Net::Socket::SELECT_READ)) return false;
    char bloco[4096];
    const int n = socket_.receiveBytes(bloco, sizeof bloco);
    if (n <= 0) {
      fechada_ = true;
      return false;
    }
    buffer_.append(bloco, static_cast<std::size_t>(n));
    return true;
  }

  Poco::Net::StreamSocket socket_;
  std::string buffer_;
  bool fechada_ = false;
};

// The answer when the first read found nothing: byte by byte up to the byte
// 03. While nothing but blanks came, each read is followed by a pause and
// counts as a round; once the answer has begun, each read that brings
// nothing counts as a round (without the pause), so a monitor that stops
// half-way is not waited for without end either.
std::string LeRespostaPorByte(ConexaoMonitor& c, int rodadas, const EsperasMonitor& e) {
  constexpr std::size_t kMaximo = 1 << 20;
  std::string lido;
  int vazias = 0, paradas = 0;
  for (;;) {
    const int b = c.LeByte(e.esperaByte);
    if (b == kEtx || b == -2) break;
    if (b >= 0) lido += static_cast<char>(b);
    if (lido.size() >= kMaximo) break;
    if (Trim(lido).empty()) {
      Pausa(e, e.pausaRodada);
      if (++vazias >= rodadas) {
        log::Info("Tempo de espera ultrapassado !");
        break;
      }
    } else if (b < 0 && ++paradas >= rodadas) {
      log::Info("Tempo de espera ultrapassado !");
      break;
    }
  }
  return lido;
}

}  // namespace

// ---- waits -----------------------------------------------------------------------------

EsperasMonitor EsperasMonitorAtuais() {
  std::lock_guard<std::mutex> lock(g_esperasMutex);
  return g_esperas;
}

void DefineEsperasMonitor(const EsperasMonitor& esperas) {
  std::lock_guard<std::mutex> lock(g_esperasMutex);
  g_esperas = esperas;
}

void RestauraEsperasMonitor() { DefineEsperasMonitor(EsperasMonitor{}); }

// ---- pieces ------------------------------------------------------------------------------

std::string PastaXmlNFe(std::string_view tcp, std::string_view mensal, const std::string& pastaXml,
                        const std::string& chave) {
  if (mensal != "1") return pastaXml;
  const std::string mensalPasta = pastaXml + kSeparador + "20" + (chave.size() > 2 ? chave.substr(2, 4) : "");
  if (tcp == "1") return mensalPasta;
  return Existe(mensalPasta + kSeparador + chave + "-nfe.xml") ? mensalPasta : pastaXml;
}

bool EmailSeguroParaMonitor(std::string_view email) {
  for (const char ch : email) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == ',' || ch == '(' || ch == ')' || ch == '"' || ch == '\'') return false;
  }
  return true;
}

std::string ComandoEnviarEmail(const std::string& destinatario, const std::string& pasta, const std::string& chave,
                               const std::string& copias) {
  // The letter after "Eletr" is U+FFFD, as the monitor has always received
  // it ("?" in Windows-1252).
  return "NFE.EnviarEmail(" + destinatario + "," + pasta + kSeparador + chave + "-nfe.xml" + ",1," +
         "Nota Fiscal Eletr\xEF\xBF\xBDnica " + "referente a chave " + chave + "," + copias + ")";
}

std::string EnviaComandoMonitor(const std::string& host, const std::string& porta, const std::string& comando,
                                int rodadas) {
  const EsperasMonitor e = EsperasMonitorAtuais();
  log::Info("Conectado ao " + host + " na porta " + porta);
  Poco::Net::StreamSocket socket;
  try {
    const auto numero = util::ParseInteger(Trim(porta), 1, 65535);
    if (!numero) throw Poco::InvalidArgumentException("porta inválida", porta);
    socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(*numero)),
                   Poco::Timespan(e.tempoConexao.count() * 1000));
  } catch (const std::exception& ex) {
    log::Info("Ocorreram erros no processo de envio de mail !");
    log::Info("Falha na conexão com o monitor: " + Mensagem(ex));
    return "";
  }

  ConexaoMonitor conexao(socket);
  // The connection is closed and released on every way out.
  struct Liberacao {
    ConexaoMonitor& c;
    const std::string& host;
    const std::string& porta;
    ~Liberacao() {
      try {
        c.Fecha();
      } catch (...) {
        log::Info("Erro ao conectar no endereço [" + host + "] porta [" + porta + "]");
      }
    }
  } liberacao{conexao, host, porta};

  const std::string saudacao = Trim(util::Win1252ToUtf8(conexao.LeAteEtx(e.esperaSaudacao)));
  if (saudacao.empty()) return "";

  std::string resposta;
  if (conexao.Gravavel(e.esperaEscrita)) {
    log::Info("Conexão escrevendo!");
    conexao.Envia(util::Utf8ToWin1252(comando));
    resposta = conexao.LeAteEtx(e.esperaResposta);
    if (resposta.empty()) resposta = LeRespostaPorByte(conexao, rodadas, e);
  }
  return Trim(util::Win1252ToUtf8(resposta));
}

std::string EnviaEmailMonitor(const PedidoMonitor& p) {
  if (!EmailSeguroParaMonitor(p.destinatario) || !EmailSeguroParaMonitor(p.copias)) {
    const std::string& recusado = EmailSeguroParaMonitor(p.destinatario) ? p.copias : p.destinatario;
    log::Info("E-mail da NF-e " + p.chave + " não enviado ao monitor: o endereço \"" + recusado +
              "\" contém caracteres não permitidos no comando do monitor");
    return "";
  }
  const EsperasMonitor e = EsperasMonitorAtuais();
  const std::string comando =
      ComandoEnviarEmail(p.destinatario, PastaXmlNFe(p.tcp, p.mensal, p.pastaXml, p.chave), p.chave, p.copias);
  if (p.tcp != "1") {
    try {
      EnviaPorArquivos(p.pastaRelay, comando, e);
    } catch (const std::exception& ex) {
      log::Info("Falha na troca de arquivos com o monitor: " + Mensagem(ex));
    }
    return "";
  }
  try {
    const std::string resposta = EnviaComandoMonitor(p.host, p.porta, comando + "\n.\n", e.rodadasTcp);
    if (ComecaComOk(resposta))
      log::Info("Email enviado com sucesso !");
    else
      log::Info("Ocorreram erros no processo de envio de mail :" + resposta);
    return resposta;
  } catch (const std::exception& ex) {
    log::Info("Erro ao conectar no monitor. Verifique se o monitor está ativo!\r\n" + Mensagem(ex));
  }
  return "";
}

}  // namespace tessaro::fiscal
