// The SMTP exchange of POST /mail (see smtp.h), on Poco's SMTP client session.
#include "routes/correio/smtp.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "util/ascii.h"
#include "util/base64.h"
#include "util/log.h"

namespace tessaro::routes::correio {

namespace {

using std::chrono::milliseconds;

// Guards g_opcoes, which DefineOpcoesSmtp writes and OpcoesSmtpAtuais copies out; each send takes
// its own copy when it starts, so a change made mid-send doesn't reach that send.
std::mutex g_opcoesMutex;
OpcoesSmtp g_opcoes;

// Poco's Timespan counts microseconds, so the milliseconds are multiplied by 1000: the default
// 30000 ms connect time becomes 30,000,000 µs.
Poco::Timespan Tempo(milliseconds m) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m.count()) * 1000); }

// Poco exceptions give their displayText, which carries the exception's name as well as its
// message; other exceptions give what().
std::string TextoDoErro(const std::exception& e) {
  if (const auto* p = dynamic_cast<const Poco::Exception*>(&e)) return p->displayText();
  return e.what();
}

// A reply that is not the one the step expects; the connection goes on.
class FalhaSmtp : public std::runtime_error {
 public:
  // what() is only "SMTP"; the server's reply travels in Resposta, from which Passo extracts the
  // enhanced status code.
  explicit FalhaSmtp(std::string resposta) : std::runtime_error("SMTP"), resposta_(std::move(resposta)) {}
  const std::string& Resposta() const { return resposta_; }

 private:
  std::string resposta_;
};

// Poco's session with its dialogue socket reachable (for the STARTTLS upgrade
// and the message data).
class Sessao : public Poco::Net::SMTPClientSession {
 public:
  explicit Sessao(const Poco::Net::StreamSocket& s) : SMTPClientSession(s) {}
  Poco::Net::DialogSocket& Socket() { return socket(); }
};

// The lines of a multi-line reply ("250-A\n250 B").
std::vector<std::string> Linhas(const std::string& resposta) {
  // Splits at LF and drops one trailing CR per line, so "250-A\r\n250 B" gives {"250-A", "250 B"}.
  // A text without LF gives one line, and a text ending in LF gives a final empty line.
  std::vector<std::string> out;
  std::size_t inicio = 0;
  for (;;) {
    const auto p = resposta.find('\n', inicio);
    std::string l = resposta.substr(inicio, p == std::string::npos ? std::string::npos : p - inicio);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(std::move(l));
    if (p == std::string::npos) break;
    inicio = p + 1;
  }
  return out;
}

// The keywords of an EHLO reply's extension lines, upper case, each with its
// parameters ("AUTH LOGIN PLAIN" -> {"AUTH", "LOGIN", "PLAIN"}).
std::vector<std::vector<std::string>> Extensoes(const std::string& ehlo) {
  std::vector<std::vector<std::string>> out;
  const auto linhas = Linhas(ehlo);
  for (std::size_t i = 1; i < linhas.size(); ++i) {  // the first line greets
    const std::string& l = linhas[i];
    // Lines shorter than the "NNN-" prefix have no keyword. The rest are split at spaces and at
    // '=', so "250-AUTH=LOGIN PLAIN" also yields {"AUTH", "LOGIN", "PLAIN"}.
    if (l.size() < 4) continue;
    std::vector<std::string> palavras;
    std::string atual;
    for (const char c : l.substr(4)) {
      if (c == ' ' || c == '=') {
        if (!atual.empty()) palavras.push_back(util::ToUpper(atual));
        atual.clear();
      } else {
        atual += c;
      }
    }
    if (!atual.empty()) palavras.push_back(util::ToUpper(atual));
    if (!palavras.empty()) out.push_back(std::move(palavras));
  }
  return out;
}

class Cliente {
 public:
  // m_ keeps a reference, so the Mensagem must outlive the Cliente. The options are copied.
  Cliente(const Mensagem& m, const OpcoesSmtp& o) : m_(m), o_(o) {}

  ~Cliente() {
    try {
      // The socket is closed here only when Sai did not already release the session.
      if (sessao_) sessao_->Socket().close();
    } catch (...) {
    }
  }

  // Runs one step: nullopt when it succeeded, else the enhanced code text of
  // the reply that failed it ("" when there was none).
  template <class F>
  std::optional<std::string> Passo(const char* nome, F&& f) {
    // Once the connection is lost, each later step counts as failed with an empty code and never
    // touches the socket.
    if (perdida_) return std::string();
    try {
      f();
      return std::nullopt;
    } catch (const FalhaSmtp& e) {
      return CodigoEstendido(e.Resposta());
    } catch (const std::exception& e) {
      // The connection is unusable (refused, timed out, TLS failed): the
      // later steps fail at once instead of talking to a broken stream.
      log::Info("Mail: falha de conexão com " + m_.host + ":" + std::to_string(m_.porta) + " em " + nome + ": " +
                TextoDoErro(e));
      perdida_ = true;
      return std::string();
    }
  }

  // The greeting must be 2xx before EHLO. If the server offers STARTTLS but refuses it, the step
  // fails before Autentica, so the credentials are never sent over the plain link.
  void Entra() {
    Conecta();
    std::string r;
    const int st = sessao_->Socket().receiveStatusMessage(r);
    if (st / 100 != 2) throw FalhaSmtp(r);
    Ehlo();
    if (!tls_ && Oferece("STARTTLS") && !IniciaTls()) throw FalhaSmtp(ultima_);
    Autentica();
  }

  // STARTTLS once more when the connection is still plain and the server
  // offers it; a refusal changes nothing.
  void TlsNovamente() {
    if (!tls_ && Oferece("STARTTLS")) IniciaTls();
  }

  void MailFrom() { Espera2xx(Comando("MAIL FROM:<" + m_.remetente + ">")); }
  void RcptTo() { Espera2xx(Comando("RCPT TO:<" + m_.destinatario + ">")); }

  void Data() {
    // DATA must be answered with 354. Each message line that starts with '.' gets an extra '.',
    // and a lone ".\r\n" ends the data.
    if (Comando("DATA") != 354) throw FalhaSmtp(ultima_);
    std::string carga;
    for (const std::string& l : LinhasDaMensagem(m_)) {
      if (!l.empty() && l.front() == '.') carga += '.';
      carga += l;
      carga += "\r\n";
    }
    carga += ".\r\n";
    Poco::Net::DialogSocket& s = sessao_->Socket();
    // sendBytes may write only part of the buffer, so the loop resends the rest. A zero or
    // negative result raises an IOException, which Passo treats as a lost connection.
    for (std::size_t feito = 0; feito < carga.size();) {
      const int n = s.sendBytes(carga.data() + feito, static_cast<int>(carga.size() - feito));
      if (n <= 0) throw Poco::IOException("conexão SMTP interrompida durante o envio dos dados");
      feito += static_cast<std::size_t>(n);
    }
    // The final reply goes into ultima_ so that a non-2xx answer carries its text in FalhaSmtp.
    const int st = s.receiveStatusMessage(ultima_);
    Espera2xx(st);
  }

  void Sai() {
    // After a lost connection nothing more is sent. Failures of QUIT and of close are ignored
    // because the message's outcome is already known. The reset keeps the destructor from closing
    // the socket a second time.
    if (perdida_ || !sessao_) return;
    try {
      Comando("QUIT");
    } catch (...) {
    }
    try {
      sessao_->Socket().close();
    } catch (...) {
    }
    sessao_.reset();
  }

 private:
  Poco::Net::Context::Ptr Contexto() {
    static std::once_flag once;
    // The SSL library is initialized once per process. The context is built once per Cliente and
    // shared by implicit TLS and STARTTLS.
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
    if (!contexto_) {
      Poco::Net::Context::Params p;
      p.verificationMode = Poco::Net::Context::VERIFY_STRICT;
      // The system's default CAs are loaded only when no CA file is configured; otherwise only
      // caLocation is trusted. Peers below TLS 1.2 are refused.
      p.loadDefaultCAs = o_.caArquivo.empty();
      p.caLocation = o_.caArquivo;
      contexto_ = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, p);
      contexto_->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    }
    return contexto_;
  }

  void Conecta() {
    const Poco::Net::SocketAddress endereco(m_.host, static_cast<Poco::UInt16>(m_.porta));
    // Only the configured implicit-TLS port (465 by default) speaks TLS from the first byte.
    // Setting the peer host name lets the strict verification check the certificate against the
    // host.
    if (m_.porta == o_.portaTlsImplicito) {
      Poco::Net::SecureStreamSocket s(Contexto());
      s.setPeerHostName(m_.host);
      s.connect(endereco, Tempo(o_.tempoConexao));
      sessao_ = std::make_unique<Sessao>(s);
      tls_ = true;
    } else {
      Poco::Net::StreamSocket s;
      s.connect(endereco, Tempo(o_.tempoConexao));
      sessao_ = std::make_unique<Sessao>(s);
    }
    // The reply timeout replaces the connect timeout for the rest of the dialogue.
    sessao_->setTimeout(Tempo(o_.tempoResposta));
  }

  // Every reply text lands in ultima_, which the failure checks that follow read.
  int Comando(const std::string& linha) { return sessao_->sendCommand(linha, ultima_); }

  void Espera2xx(int status) {
    if (status / 100 != 2) throw FalhaSmtp(ultima_);
  }

  void Ehlo() {
    std::string nome;
    try {
      nome = Poco::Net::DNS::hostName();
    } catch (...) {
    }
    if (nome.empty()) nome = "localhost";
    // EHLO falls back to HELO only on a 5xx. The reply is kept for Extensao; a single-line HELO
    // reply has no extension lines, so no STARTTLS or AUTH is found.
    int st = Comando("EHLO " + nome);
    if (st / 100 == 5) st = Comando("HELO " + nome);
    Espera2xx(st);
    ehlo_ = ultima_;
  }

  // The extension's line (keyword and parameters) of the last EHLO reply.
  std::optional<std::vector<std::string>> Extensao(const std::string& nome) const {
    // Each call parses the stored EHLO reply again. The first line whose keyword matches wins.
    for (auto& e : Extensoes(ehlo_))
      if (e.front() == nome) return std::move(e);
    return std::nullopt;
  }
  bool Oferece(const std::string& nome) const { return Extensao(nome).has_value(); }

  // STARTTLS: false when the server refused it; the TLS handshake (chain and
  // host name checked) raises on failure. The extensions are asked again
  // over the protected connection.
  bool IniciaTls() {
    // attach wraps the already-connected plain socket, and the handshake checks it against
    // m_.host. The secured socket then replaces the session's dialogue socket, its timeout is set
    // again, and EHLO is repeated because the extensions may differ over TLS.
    if (Comando("STARTTLS") / 100 != 2) return false;
    Poco::Net::SecureStreamSocket seguro =
        Poco::Net::SecureStreamSocket::attach(sessao_->Socket(), m_.host, Contexto());
    sessao_->Socket() = seguro;
    sessao_->setTimeout(Tempo(o_.tempoResposta));
    tls_ = true;
    Ehlo();
    return true;
  }

  void Autentica() {
    // Without a user name, or without an AUTH extension, the message is sent with no login.
    if (m_.usuario.empty()) return;
    const auto auth = Extensao("AUTH");
    if (!auth) return;  // the server takes mail without a login
    auto tem = [&](const char* mecanismo) {
      for (std::size_t i = 1; i < auth->size(); ++i)
        if ((*auth)[i] == mecanismo) return true;
      return false;
    };
    // LOGIN is preferred to PLAIN when both are offered. LOGIN expects 334 after the command and
    // after the user name, then 2xx after the password. The PLAIN credential is "\0user\0password"
    // in base64, with an empty authorization identity.
    if (tem("LOGIN")) {
      if (Comando("AUTH LOGIN") != 334) throw FalhaSmtp(ultima_);
      if (Comando(util::Base64Encode(m_.usuario)) != 334) throw FalhaSmtp(ultima_);
      Espera2xx(Comando(util::Base64Encode(m_.senha)));
    } else if (tem("PLAIN")) {
      std::string credencial;
      credencial += '\0';
      credencial += m_.usuario;
      credencial += '\0';
      credencial += m_.senha;
      Espera2xx(Comando("AUTH PLAIN " + util::Base64Encode(credencial)));
    } else {
      log::Info("Mail: o servidor " + m_.host + " não oferece AUTH LOGIN nem AUTH PLAIN");
      // An empty reply text makes the step's code "".
      throw FalhaSmtp("");
    }
  }

  const Mensagem& m_;
  const OpcoesSmtp o_;
  Poco::Net::Context::Ptr contexto_;
  std::unique_ptr<Sessao> sessao_;
  std::string ultima_;  // the last reply
  std::string ehlo_;
  // Set by implicit TLS or a successful STARTTLS, so STARTTLS is never attempted twice.
  bool tls_ = false;
  // Set by Passo on any exception other than FalhaSmtp.
  bool perdida_ = false;
};

}  // namespace

std::vector<std::string> LinhasDaMensagem(const Mensagem& m) {
  const std::string texto =
      "To:" + m.destinatario + "\r\n" + "From:" + m.usuario + "\r\n" + "Subject: " + m.assunto + "\r\n" + m.dados;
  std::vector<std::string> linhas;
  std::string atual;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      linhas.push_back(std::move(atual));
      atual.clear();
      // CR LF counts as one break and a lone CR or LF as one break each, so empty lines inside the
      // text are kept. A trailing piece without a break is kept, but the empty piece after a final
      // break is not.
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      atual += c;
    }
  }
  if (!atual.empty()) linhas.push_back(std::move(atual));
  return linhas;
}

std::string CodigoEstendido(const std::string& resposta) {
  const auto linhas = Linhas(resposta);
  const std::string& l = linhas.back();
  // The enhanced code follows the 3-digit code and separator at offset 4. For "550 5.1.1 User
  // unknown", l[4] is '5', then ".1" and ".1" are read, l[9] is a space, and "5.1.1" is returned.
  if (l.size() < 5 || !std::isdigit(static_cast<unsigned char>(l[0]))) return "";
  std::size_t i = 4;  // after "NNN " or "NNN-"
  const std::size_t inicio = i;
  if (i >= l.size() || (l[i] != '2' && l[i] != '4' && l[i] != '5')) return "";
  ++i;
  for (int parte = 0; parte < 2; ++parte) {
    if (i >= l.size() || l[i] != '.') return "";
    ++i;
    const std::size_t digitos = i;
    while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i;
    // Each of the two numeric parts needs one to three digits; anything else gives "".
    if (i == digitos || i - digitos > 3) return "";
  }
  if (i < l.size() && l[i] != ' ') return "";
  return l.substr(inicio, i - inicio);
}

std::string EnviaMensagem(const Mensagem& m) {
  Cliente c(m, OpcoesSmtpAtuais());
  std::string falhas;
  // Every step runs even after an earlier one failed, and each failure appends its text with the
  // step's code. The second STARTTLS step never adds text, and Sai always runs last.
  if (auto f = c.Passo("login", [&] { c.Entra(); })) falhas += "Email não enviando" + *f;
  c.Passo("STARTTLS", [&] { c.TlsNovamente(); });
  if (auto f = c.Passo("MAIL FROM", [&] { c.MailFrom(); })) falhas += "Email não enviando MailFrom" + *f;
  if (auto f = c.Passo("RCPT TO", [&] { c.RcptTo(); })) falhas += "Email não enviando MailTo " + *f;
  if (auto f = c.Passo("DATA", [&] { c.Data(); })) falhas += "Email não enviando MailData " + *f;
  c.Sai();
  return falhas;
}

void DefineOpcoesSmtp(const OpcoesSmtp& opcoes) {
  std::lock_guard<std::mutex> lock(g_opcoesMutex);
  g_opcoes = opcoes;
}

OpcoesSmtp OpcoesSmtpAtuais() {
  std::lock_guard<std::mutex> lock(g_opcoesMutex);
  return g_opcoes;
}

}  // namespace tessaro::routes::correio
