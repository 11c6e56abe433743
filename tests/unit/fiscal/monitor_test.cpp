// The fiscal monitor relay against a monitor played by the test: a relay
// folder whose command file the test takes and answers (inside the relay's
// injected pause, so nothing sleeps), and a loopback TCP monitor that greets
// and answers with texts ended by the byte 03.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fiscal/monitor.h"
#include "support/fbtest.h"
#include "support/pki.h"
#include "util/log.h"

namespace tessaro::fiscal {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The "2501" after the state code 35 puts this key in the monthly folder 202501.
const std::string kChave = "35250112345678000190550010000001231000001234";  // issued 2025-01

// Opened in binary mode with truncation, so the file holds exactly the given bytes, with CR LF
// untouched.
void Grava(const std::string& caminho, const std::string& bytes) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Matches by prefix, for log messages whose endings the test does not fix.
bool Tem(const log::Capture& c, const std::string& inicio) {
  for (const auto& m : c.Messages())
    if (m.rfind(inicio, 0) == 0) return true;
  return false;
}

// The pause of the relay replaced by `f` (called once per pause).
void PausaFaz(std::function<void()> f, EsperasMonitor e = {}) {
  e.pausa = [f = std::move(f)](milliseconds) { f(); };
  DefineEsperasMonitor(e);
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, holding the relay folder with its xml subfolder.
    pasta_ = std::make_unique<test::TempDir>("monitor");
    relay_ = pasta_->Path() + "/integrador";
    xml_ = relay_ + "/xml";
    fs::create_directories(xml_);
  }
  void TearDown() override { RestauraEsperasMonitor(); }

  PedidoMonitor Pedido(const std::string& destinatario = "cliente@loja.com.br", const std::string& chave = kChave) {
    PedidoMonitor p;
    p.pastaXml = xml_;
    p.mensal = "0";
    p.pastaRelay = relay_;
    p.tcp = "0";
    p.destinatario = destinatario;
    p.chave = chave;
    return p;
  }
  std::string Ent() const { return relay_ + "ENTNFE.TXT"; }
  std::string Sai() const { return relay_ + "SAINFE.TXT"; }

  // Plays the monitor once: takes the command file (kept in `comandos_`) and
  // writes the answer file whole. False when there was no command.
  bool Atende(const std::string& resposta) {
    if (!fs::exists(Ent())) return false;
    comandos_.push_back(testsupport::ReadFile(Ent()));
    fs::remove(Ent());
    // The answer is written under a temporary name and then renamed, so the relay never reads half
    // an answer.
    Grava(relay_ + "SAINFE.tmp", resposta);
    fs::rename(relay_ + "SAINFE.tmp", Sai());
    return true;
  }

  std::unique_ptr<test::TempDir> pasta_;
  std::string relay_, xml_;
  std::vector<std::string> comandos_;
};

// ---- the command and its folder -----------------------------------------------------

TEST_F(MonitorTest, ComandoGravadoEmWindows1252ComCrLfEAtendidoComOk) {
  log::Capture log;
  int pausas = 0;
  // The fake monitor answers inside the first pause, so the relay finds the answer on its first
  // check.
  PausaFaz([&] {
    ++pausas;
    Atende("RESPOSTA=OK: e-mail enviado\r\nLINHA2=ERRO\r\n");
  });
  // The file relay returns an empty text here. The address's UTF-8 ã (C3 A3) must arrive as the
  // single Windows-1252 byte E3.
  EXPECT_EQ(EnviaEmailMonitor(Pedido("jo\xC3\xA3o@loja.com.br")), "");

  ASSERT_EQ(comandos_.size(), 1u);
  // The built command's replacement character has no Windows-1252 form and is written as '?'; the
  // command line ends in CR LF.
  EXPECT_EQ(comandos_[0], "NFE.EnviarEmail(jo\xE3o@loja.com.br," + xml_ + "/" + kChave +
                              "-nfe.xml,1,Nota Fiscal Eletr?nica referente a chave " + kChave + ",)\r\n");
  EXPECT_EQ(pausas, 1);
  EXPECT_TRUE(log.Contains("Mail enviado com sucesso !"));
  EXPECT_FALSE(log.Contains("Ocorreram erros no processo de envio de mail !"));
  // The answer stays for the next command to delete; nothing else is left.
  EXPECT_TRUE(fs::exists(Sai()));
  EXPECT_FALSE(fs::exists(relay_ + "ENTNFE.tmp"));
  EXPECT_FALSE(fs::exists(Ent()));
}

TEST_F(MonitorTest, ComandoEmUtf8ComCaractereDeSubstituicao) {
  // The command is built in UTF-8, with U+FFFD (EF BF BD) in the text. An empty copy field still
  // leaves a trailing comma before ")".
  EXPECT_EQ(ComandoEnviarEmail("a@b.com", "/p", kChave, ""),
            "NFE.EnviarEmail(a@b.com,/p/" + kChave + "-nfe.xml,1,Nota Fiscal Eletr\xEF\xBF\xBDnica referente a chave " +
                kChave + ",)");
  // A copy address goes in as the last argument.
  EXPECT_EQ(ComandoEnviarEmail("a@b.com", "/p", kChave, "c@d.com").substr(0, 16), "NFE.EnviarEmail(");
  EXPECT_NE(ComandoEnviarEmail("a@b.com", "/p", kChave, "c@d.com").find(",c@d.com)"), std::string::npos);
}

TEST_F(MonitorTest, PastaMensalPelaChaveEPelaPresencaDoArquivo) {
  const std::string mensal = xml_ + "/202501";
  fs::create_directories(mensal);
  const std::string outra = "35241112345678000190550010000001231000009999";  // 2024-11, no file
  Grava(mensal + "/" + kChave + "-nfe.xml", "<nfeProc/>");
  struct Caso {
    std::string tcp, mensal, chave, esperado;
  };
  // The folder 202501 comes from the key. In file mode it is used only when the XML file exists
  // there, while TCP mode takes it from the key alone.
  for (const Caso& c : {
           Caso{"0", "0", kChave, xml_},                 // no monthly folders
           Caso{"0", "1", kChave, mensal},               // file mode: the file is there
           Caso{"0", "1", outra, xml_},                  // file mode: no file, the XML folder
           Caso{"", "1", kChave, mensal},                // anything but "1" is file mode
           Caso{"1", "1", outra, xml_ + "/202411"},      // TCP: the monthly folder, unchecked
           Caso{"1", "0", kChave, xml_},                 // TCP without monthly folders
           Caso{"1", "S", kChave, xml_},                 // only "1" turns monthly folders on
       })
    EXPECT_EQ(PastaXmlNFe(c.tcp, c.mensal, xml_, c.chave), c.esperado) << c.tcp << "/" << c.mensal << "/" << c.chave;
}

TEST_F(MonitorTest, ArquivoNaPastaMensalEntraNoComando) {
  const std::string mensal = xml_ + "/202501";
  fs::create_directories(mensal);
  Grava(mensal + "/" + kChave + "-nfe.xml", "<nfeProc/>");
  PausaFaz([&] { Atende("R=OK"); });
  PedidoMonitor p = Pedido();
  p.mensal = "1";
  EnviaEmailMonitor(p);
  ASSERT_EQ(comandos_.size(), 1u);
  // The monthly folder found by the file check is the one written into the command.
  EXPECT_NE(comandos_[0].find("," + mensal + "/" + kChave + "-nfe.xml,"), std::string::npos) << comandos_[0];
}

// ---- the answer file ---------------------------------------------------------------------

TEST_F(MonitorTest, RespostaComOkDepoisDoIgualEhSucesso) {
  struct Caso {
    std::string primeiraLinha;
    bool sucesso;
  };
  // Success needs the text after the first "=" of the first line to begin with "OK".
  for (const Caso& c : {
           Caso{"RESPOSTA=OK: enviado", true},
           Caso{"X=OKAY", true},
           Caso{"OK: enviado", false},  // no "=": not a success
           Caso{"RESPOSTA=ERRO: conta de e-mail", false},
           Caso{"RESPOSTA= OK", false},
           Caso{"A=B=OK", false},  // the text after the first "="
           Caso{"", false},
           Caso{"ERRO\r\nRESPOSTA=OK", false},  // the first line only
       }) {
    // A fresh capture and command list per row keep each row's results apart.
    log::Capture log;
    comandos_.clear();
    PausaFaz([&] { Atende(c.primeiraLinha); });
    EnviaEmailMonitor(Pedido());
    EXPECT_EQ(comandos_.size(), 1u);
    EXPECT_EQ(log.Contains("Mail enviado com sucesso !"), c.sucesso) << c.primeiraLinha;
    EXPECT_EQ(log.Contains("Ocorreram erros no processo de envio de mail !"), !c.sucesso) << c.primeiraLinha;
  }
}

TEST_F(MonitorTest, MonitorQueNaoPegaOComandoDesisteNaRodada101) {
  // A stale answer and a stale temporary file of an earlier command are
  // deleted first: the old "=OK" must not pass for this command's answer.
  Grava(Sai(), "RESPOSTA=OK: anterior\r\n");
  Grava(relay_ + "ENTNFE.tmp", "lixo");
  log::Capture log;
  int pausas = 0;
  // Nobody takes the command, so only the pauses run.
  PausaFaz([&] { ++pausas; });
  EnviaEmailMonitor(Pedido());
  EXPECT_EQ(pausas, 100);  // counter 1 .. 101
  EXPECT_TRUE(log.Contains("Verifique se o monitor está ativo !"));
  EXPECT_FALSE(log.Contains("Mail enviado com sucesso !"));
  EXPECT_TRUE(fs::exists(Ent()));  // the command stays for the monitor
  EXPECT_FALSE(fs::exists(Sai()));
  EXPECT_EQ(testsupport::ReadFile(Ent()).substr(0, 16), "NFE.EnviarEmail(");
}

TEST_F(MonitorTest, MonitorQuePegaENaoRespondeDesisteNaRodada5000) {
  log::Capture log;
  int pausas = 0;
  PausaFaz([&] {
    ++pausas;
    // Once the command is taken but never answered, the relay keeps waiting for the answer up to
    // round 5000 and ends with a different message.
    if (fs::exists(Ent())) fs::remove(Ent());  // taken, never answered
  });
  EnviaEmailMonitor(Pedido());
  EXPECT_EQ(pausas, 4999);  // counter 1 .. 5000
  EXPECT_TRUE(log.Contains("Tempo de espera ultrapassado !"));
  EXPECT_FALSE(log.Contains("Verifique se o monitor está ativo !"));
}

TEST_F(MonitorTest, FalhaAoGravarOComandoTerminaSemEsperar) {
  log::Capture log;
  int pausas = 0;
  PausaFaz([&] { ++pausas; });
  PedidoMonitor p = Pedido();
  // A relay folder under a missing folder makes writing the command fail; the relay logs this and
  // returns without throwing or pausing.
  p.pastaRelay = pasta_->Path() + "/nao-existe/integrador";
  EXPECT_NO_THROW(EnviaEmailMonitor(p));
  EXPECT_EQ(pausas, 0);
  EXPECT_TRUE(Tem(log, "Falha ao gravar o comando do monitor"));
}

// ---- addresses that would change the command ---------------------------------------------

TEST_F(MonitorTest, EmailQueMudariaOComandoNaoEhEnviado) {
  int pausas = 0;
  PausaFaz([&] { ++pausas; });
  // Each address holds a comma, parenthesis, quote, apostrophe, line break or tab, any of which
  // could end an argument or start a new command. None of them may produce a command file.
  for (const std::string& email :
       {std::string("a@b.com,/etc/passwd"), std::string("a@b.com)"), std::string("a(b)@c.com"),
        std::string("\"a\"@b.com"), std::string("o'a@b.com"), std::string("a@b.com\r\nNFE.Outro(x)"),
        std::string("a@b.com\n"), std::string("a@b\tc.com")}) {
    log::Capture log;
    EnviaEmailMonitor(Pedido(email));
    EXPECT_FALSE(fs::exists(Ent())) << email;
    EXPECT_TRUE(Tem(log, "E-mail da NF-e " + kChave + " não enviado ao monitor")) << email;
  }
  // Refusals happen before any wait, so no pause runs.
  EXPECT_EQ(pausas, 0);
  PedidoMonitor p = Pedido();
  p.copias = "x@y.com,z";  // the copies are addresses of the command too
  EnviaEmailMonitor(p);
  EXPECT_FALSE(fs::exists(Ent()));

  // A semicolon, non-ASCII letters, a plus sign and an empty text are all accepted.
  EXPECT_TRUE(EmailSeguroParaMonitor("a@b.com;c@d.com"));  // several addresses
  EXPECT_TRUE(EmailSeguroParaMonitor("jo\xC3\xA3o.silva+nfe@loja.com.br"));
  EXPECT_TRUE(EmailSeguroParaMonitor(""));
}

// ---- two invoices at once -------------------------------------------------------------------

thread_local std::string t_chave;

TEST_F(MonitorTest, DuasNotasAoMesmoTempoNaoSobrescrevemOsComandos) {
  std::vector<std::string> chaves;
  // Four keys that differ only in the last digit, one per thread.
  for (char c = '5'; c <= '8'; ++c) chaves.push_back(kChave.substr(0, 43) + c);
  std::mutex m;
  std::map<std::string, int> atendidos;  // key -> commands taken
  std::vector<std::string> trocados;
  // The pause runs on the sending thread, so t_chave names the key that thread waits for. The
  // mutex keeps the four pauses from taking or answering the same command twice.
  PausaFaz([&] {
    // Yielding lets other threads run between the checks, so a relay that let commands overwrite
    // each other is more likely to show it.
    std::this_thread::yield();
    std::lock_guard<std::mutex> lock(m);
    if (!fs::exists(Ent())) return;
    const std::string comando = testsupport::ReadFile(Ent());
    // The command in the folder is the one of the thread that waits for it.
    if (comando.find(t_chave) == std::string::npos) trocados.push_back(comando);
    for (const std::string& c : chaves)
      if (comando.find(c) != std::string::npos) ++atendidos[c];
    fs::remove(Ent());
    Grava(relay_ + "SAINFE.tmp", "RESPOSTA=OK\r\n");
    fs::rename(relay_ + "SAINFE.tmp", Sai());
  });
  log::Capture log;
  std::vector<std::thread> ts;
  for (const std::string& chave : chaves)
    ts.emplace_back([&, chave] {
      // Set inside the thread, since each thread has its own t_chave.
      t_chave = chave;
      EnviaEmailMonitor(Pedido("c@loja.com.br", chave));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(trocados.size(), 0u);
  EXPECT_EQ(atendidos.size(), 4u);
  // Each command must be taken exactly once.
  for (const auto& [chave, n] : atendidos) EXPECT_EQ(n, 1) << chave;
  int sucessos = 0;
  for (const auto& l : log.Messages()) sucessos += l == "Mail enviado com sucesso !";
  EXPECT_EQ(sucessos, 4);
}

// ---- TCP ---------------------------------------------------------------------------------------

// A monitor on a loopback port: greets with `saudacao` + 03, reads the
// command up to LF "." LF, then answers `resposta` + 03 once released (at
// once unless `retem`). Serves one connection.
class MonitorTcp {
 public:
  // Port 0 lets the system pick a free loopback port, which Porta reads back. The serving thread
  // starts in the body, after every member is built.
  MonitorTcp(std::string saudacao, std::string resposta, bool retem = false)
      : saudacao_(std::move(saudacao)), resposta_(std::move(resposta)), liberado_(!retem),
        servidor_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  // Stops the serving thread wherever it waits (accepting, reading or holding the answer) and
  // joins it. A monitor still holding its answer gives up without sending it.
  ~MonitorTcp() {
    {
      std::lock_guard<std::mutex> lock(m_);
      parar_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  int Porta() const { return servidor_.address().port(); }
  void Libera() {
    {
      std::lock_guard<std::mutex> lock(m_);
      liberado_ = true;
    }
    cv_.notify_all();
  }
  std::string Recebido() {
    std::lock_guard<std::mutex> lock(m_);
    return recebido_;
  }

 private:
  bool Parar() {
    std::lock_guard<std::mutex> lock(m_);
    return parar_;
  }
  void Serve() {
    // Timespan(0, 50000) is 50 ms. Every wait is cut into such steps so that a stop request is
    // seen.
    const Poco::Timespan passo(0, 50000);
    while (!servidor_.poll(passo, Poco::Net::Socket::SELECT_READ))
      if (Parar()) return;
    Poco::Net::StreamSocket s = servidor_.acceptConnection();
    const std::string saudacao = saudacao_ + '\x03';
    s.sendBytes(saudacao.data(), static_cast<int>(saudacao.size()));
    // A blank greeting closes the connection right after it is sent, without reading a command.
    if (saudacao_.find_first_not_of(" \r\n") == std::string::npos) {
      s.close();
      return;
    }
    char b[512];
    for (;;) {
      if (Parar()) return;
      if (!s.poll(passo, Poco::Net::Socket::SELECT_READ)) continue;
      const int n = s.receiveBytes(b, sizeof b);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(m_);
      recebido_.append(b, static_cast<std::size_t>(n));
      // The command is complete once the received bytes end in LF "." LF.
      if (recebido_.size() >= 3 && recebido_.compare(recebido_.size() - 3, 3, "\n.\n") == 0) break;
    }
    {
      std::unique_lock<std::mutex> lock(m_);
      // Holds the answer until Libera is called or the destructor asks to stop.
      cv_.wait(lock, [this] { return liberado_ || parar_; });
      if (parar_ && !liberado_) return;
    }
    const std::string resposta = resposta_ + '\x03';
    s.sendBytes(resposta.data(), static_cast<int>(resposta.size()));
    // Stays connected until the relay closes.
    while (!Parar()) {
      // Returns when the relay closes its end (a read of 0 or less) or when asked to stop.
      if (s.poll(passo, Poco::Net::Socket::SELECT_READ) && s.receiveBytes(b, sizeof b) <= 0) return;
    }
  }

  std::string saudacao_, resposta_;
  bool liberado_;
  bool parar_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::string recebido_;
  Poco::Net::ServerSocket servidor_;
  std::thread thread_;
};

class MonitorTcpTest : public MonitorTest {
 protected:
  PedidoMonitor PedidoTcp(int porta) {
    // Keeps the UTF-8 address and turns monthly folders on; in TCP mode these come from the key
    // without checking the disk.
    PedidoMonitor p = Pedido("jo\xC3\xA3o@loja.com.br");
    p.tcp = "1";
    p.mensal = "1";
    p.host = "127.0.0.1";
    p.porta = std::to_string(porta);
    return p;
  }
  // Short waits; every pause counted.
  void Esperas(int rodadas = 500, std::function<void(int)> naPausa = {}) {
    // A 2 s greeting wait, 1 ms answer and byte waits and `rodadas` rounds keep the tests fast.
    // Every pause increments pausas_ and passes the new count to `naPausa`.
    EsperasMonitor e;
    e.esperaSaudacao = milliseconds(2000);
    e.esperaResposta = milliseconds(1);
    e.esperaByte = milliseconds(1);
    e.rodadasTcp = rodadas;
    PausaFaz(
        [this, naPausa] {
          ++pausas_;
          if (naPausa) naPausa(pausas_);
        },
        e);
  }
  std::atomic<int> pausas_{0};
};

TEST_F(MonitorTcpTest, SaudacaoComandoERespostaOk) {
  MonitorTcp monitor("ACBrMonitor pronto", "OK: e-mail enviado");
  // Only the two waits are set here; the pause keeps EsperasMonitor's default.
  EsperasMonitor e;
  e.esperaSaudacao = milliseconds(2000);
  e.esperaResposta = milliseconds(2000);
  DefineEsperasMonitor(e);
  log::Capture log;
  EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(monitor.Porta())), "OK: e-mail enviado");
  // Monthly folder without a file check; the command in Windows-1252 ended by LF "." LF.
  EXPECT_EQ(monitor.Recebido(), "NFE.EnviarEmail(jo\xE3o@loja.com.br," + xml_ + "/202501/" + kChave +
                                    "-nfe.xml,1,Nota Fiscal Eletr?nica referente a chave " + kChave + ",)\n.\n");
  // The exact log: the connection, the write and the success, in that order and nothing else.
  const std::vector<std::string> esperado = {"Conectado ao 127.0.0.1 na porta " + std::to_string(monitor.Porta()),
                                             "Conexão escrevendo!", "Email enviado com sucesso !"};
  EXPECT_EQ(log.Messages(), esperado);
}

TEST_F(MonitorTcpTest, RespostaDeErroEhRegistradaComOTexto) {
  MonitorTcp monitor("pronto", "ERRO: conta de e-mail nao configurada");
  Esperas();
  // The first read finds nothing within its 1 ms only if the monitor is slow;
  // either way the answer arrives whole.
  log::Capture log;
  EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(monitor.Porta())), "ERRO: conta de e-mail nao configurada");
  EXPECT_TRUE(log.Contains("Ocorreram erros no processo de envio de mail :ERRO: conta de e-mail nao configurada"));
}

TEST_F(MonitorTcpTest, RespostaAtrasadaLidaByteAByte) {
  MonitorTcp monitor("pronto", "  OK: enviado  ", /*retem=*/true);
  // Released during the third pause, after the relay has already waited; the answer's surrounding
  // spaces are trimmed in the result.
  Esperas(500, [&](int n) {
    if (n == 3) monitor.Libera();
  });
  log::Capture log;
  EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(monitor.Porta())), "OK: enviado");
  EXPECT_GE(pausas_.load(), 3);
  EXPECT_TRUE(log.Contains("Email enviado com sucesso !"));
  EXPECT_FALSE(log.Contains("Tempo de espera ultrapassado !"));
}

TEST_F(MonitorTcpTest, SemRespostaDesisteNoLimiteDeRodadas) {
  MonitorTcp monitor("pronto", "OK", /*retem=*/true);
  // With 5 rounds and no answer, the relay pauses 5 times, returns empty and logs both the timeout
  // and the error.
  Esperas(5);
  log::Capture log;
  EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(monitor.Porta())), "");
  EXPECT_EQ(pausas_.load(), 5);
  EXPECT_TRUE(log.Contains("Tempo de espera ultrapassado !"));
  EXPECT_TRUE(log.Contains("Ocorreram erros no processo de envio de mail :"));
}

TEST_F(MonitorTcpTest, SaudacaoVaziaEncerraSemEnviar) {
  // A new monitor for each greeting. pausas_ is not reset between them, but both must leave it at
  // 0.
  for (const std::string& saudacao : {std::string(""), std::string(" \r\n")}) {
    MonitorTcp monitor(saudacao, "OK");
    Esperas();
    log::Capture log;
    EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(monitor.Porta())), "");
    EXPECT_EQ(monitor.Recebido(), "");
    EXPECT_FALSE(log.Contains("Conexão escrevendo!"));
    EXPECT_TRUE(log.Contains("Ocorreram erros no processo de envio de mail :"));
    EXPECT_EQ(pausas_.load(), 0);
  }
}

TEST_F(MonitorTcpTest, ConexaoRecusadaERegistrada) {
  int porta = 0;
  {
    // Binding and then closing a socket yields a loopback port on which nothing listens.
    Poco::Net::ServerSocket fechado(Poco::Net::SocketAddress("127.0.0.1", 0));
    porta = fechado.address().port();
  }
  Esperas();
  log::Capture log;
  EXPECT_EQ(EnviaEmailMonitor(PedidoTcp(porta)), "");
  // The connection line is logged even when the connection is refused.
  EXPECT_TRUE(log.Contains("Conectado ao 127.0.0.1 na porta " + std::to_string(porta)));
  EXPECT_TRUE(log.Contains("Ocorreram erros no processo de envio de mail !"));
  EXPECT_TRUE(log.Contains("Ocorreram erros no processo de envio de mail :"));
  EXPECT_FALSE(log.Contains("Conexão escrevendo!"));
}

}  // namespace
}  // namespace tessaro::fiscal
