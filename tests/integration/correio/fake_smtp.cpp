#include "fake_smtp.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>

#include "support/pki.h"
#include "util/ascii.h"
#include "util/base64.h"

namespace tessaro::test {

namespace {

Poco::Net::Context::Ptr ContextoServidor() {
  // The static local is initialised once, on the first call, with thread-safe initialisation
  // guaranteed by C++11. SSL setup and the context are built only then, and every later STARTTLS
  // or implicit-TLS connection reuses the same context.
  static Poco::Net::Context::Ptr ctx = [] {
    Poco::Net::initializeSSL();
    const auto& pki = testsupport::SharedPki();
    Poco::Net::Context::Params p;
    p.privateKeyFile = pki.serverKeyFile;
    p.certificateFile = pki.serverCertFile;
    // VERIFY_NONE means the server asks the client for no certificate; only the client checks the
    // server's certificate against the test CA.
    p.verificationMode = Poco::Net::Context::VERIFY_NONE;
    p.loadDefaultCAs = false;
    return Poco::Net::Context::Ptr(new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, p));
  }();
  return ctx;
}

// The dialogue of one connection: lines in, replies out.
class Conexao {
 public:
  // The 5 s receive timeout bounds how long a silent client can hold the serving thread, which
  // handles only one connection at a time.
  explicit Conexao(Poco::Net::StreamSocket s) : s_(std::move(s)) { s_.setReceiveTimeout(Poco::Timespan(5, 0)); }

  void Envia(const std::string& linha) {
    const std::string l = linha + "\r\n";
    // sendBytes may write only part of the buffer, so the loop resends the rest. A result of zero
    // or less throws, and the catch in Atende ends the session.
    for (std::size_t feito = 0; feito < l.size();) {
      const int n = s_.sendBytes(l.data() + feito, static_cast<int>(l.size() - feito));
      if (n <= 0) throw Poco::IOException("envio");
      feito += static_cast<std::size_t>(n);
    }
  }

  // One line without its CR LF; false when the client closed.
  bool Le(std::string& linha) {
    // Lines already in buffer_ are served before the socket is read again. A single receive can
    // carry several pipelined commands, for example "MAIL ...\r\nRCPT ...\r\n", which then yields
    // two calls that do not block.
    for (;;) {
      if (const auto p = buffer_.find('\n'); p != std::string::npos) {
        linha = buffer_.substr(0, p);
        buffer_.erase(0, p + 1);
        // A bare LF also ends a line. Only a CR right before the LF is dropped, so "a\r\n" and
        // "a\n" both give "a".
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        return true;
      }
      char b[4096];
      const int n = s_.receiveBytes(b, sizeof b);
      // A zero-byte receive is the client's orderly close, which the callers treat as the end of
      // the dialogue.
      if (n <= 0) return false;
      buffer_.append(b, static_cast<std::size_t>(n));
    }
  }

  void Tls() {
    // The plain connection is wrapped in a server-side TLS layer that uses the shared context. The
    // timeout is set again on the new socket object.
    s_ = Poco::Net::SecureStreamSocket::attach(s_, ContextoServidor());
    s_.setReceiveTimeout(Poco::Timespan(5, 0));
    // Plain bytes buffered past the STARTTLS line are dropped, so they are never read as commands
    // that arrived over TLS.
    buffer_.clear();
  }

 private:
  Poco::Net::StreamSocket s_;
  std::string buffer_;
};

// A payload that is not valid base64 becomes the placeholder text. It then never matches the
// scenario's credentials, so the login is refused.
std::string Decodifica(const std::string& b64) { return util::Base64Decode(b64).value_or("<base64 inválido>"); }

// The address between "<" and ">" of "FROM:<a>" / "TO:<a>".
std::string Endereco(const std::string& linha) {
  // The first "<" and the last ">" are used, so "FROM:<a@b> SIZE=10" gives "a@b". A line without
  // both brackets, or with them in the wrong order, is returned whole.
  const auto a = linha.find('<');
  const auto f = linha.rfind('>');
  if (a == std::string::npos || f == std::string::npos || f < a) return linha;
  return linha.substr(a + 1, f - a - 1);
}

}  // namespace

FakeSmtp::FakeSmtp(SmtpCenario cenario)
    : c_(std::move(cenario)), servidor_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
  // The TLS context is built here on the test's thread, before any connection, and only when the
  // scenario uses TLS.
  if (c_.startTls || c_.tlsImplicito) ContextoServidor();
  // thread_ is the last member declared, so c_, servidor_ and the lock are already initialised
  // when Serve starts.
  thread_ = std::thread([this] { Serve(); });
}

FakeSmtp::~FakeSmtp() {
  {
    std::lock_guard<std::mutex> lock(m_);
    // Serve checks this flag only between 50 ms polls and after each served connection, so join
    // can wait for a connection that is still in progress.
    parar_ = true;
  }
  thread_.join();
}

int FakeSmtp::Porta() const { return servidor_.address().port(); }

bool FakeSmtp::Parar() {
  std::lock_guard<std::mutex> lock(m_);
  return parar_;
}

std::vector<SmtpSessao> FakeSmtp::Sessoes(std::size_t n) {
  std::unique_lock<std::mutex> lock(m_);
  // After 5 s the sessions are returned even if fewer than n have finished, and the caller checks
  // the count.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sessoes_.size() >= n; });
  return sessoes_;
}

std::vector<SmtpSessao> FakeSmtp::SessoesAgora() {
  std::lock_guard<std::mutex> lock(m_);
  return sessoes_;
}

void FakeSmtp::Serve() {
  while (!Parar()) {
    // The short poll keeps the idle loop checking the stop flag about every 50 ms, instead of
    // blocking in accept.
    if (!servidor_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
    try {
      // A connection is served to its end before the next one is accepted, so sessions are
      // recorded in connection order.
      Atende(servidor_.acceptConnection());
    } catch (const std::exception&) {
      // a broken connection ends only its own session
    }
  }
}

void FakeSmtp::Atende(Poco::Net::StreamSocket socket) {
  SmtpSessao ss;
  bool tls = false, mailOk = false, rcptOk = false;
  // Returns a pointer into the scenario's map, or null when the scenario names no reply for that
  // step. It is called twice for each use: once to test and once to read.
  auto falha = [&](const char* passo) -> const std::string* {
    auto it = c_.falhas.find(passo);
    return it == c_.falhas.end() ? nullptr : &it->second;
  };
  // Copies the session into the shared list and wakes any Sessoes call that is waiting for the
  // count to grow.
  auto registra = [&] {
    std::lock_guard<std::mutex> lock(m_);
    sessoes_.push_back(ss);
    cv_.notify_all();
  };
  try {
    Conexao con(socket);
    if (c_.tlsImplicito) {
      con.Tls();
      tls = true;
    }
    con.Envia(falha("GREETING") ? *falha("GREETING") : "220 localhost ESMTP teste");
    std::string linha;
    while (con.Le(linha)) {
      ss.comandos.push_back(linha);
      // The verb is the text up to the first space, uppercased; resto is what follows. "mail
      // FROM:<a>" gives "MAIL" and "FROM:<a>", and a line with no space gives the whole line and
      // "".
      const std::string verbo = util::ToUpper(linha.substr(0, linha.find(' ')));
      const std::string resto = linha.find(' ') == std::string::npos ? "" : linha.substr(linha.find(' ') + 1);
      if (verbo == "EHLO" || verbo == "HELO") {
        // Every EHLO or HELO is counted, even a refused one. HELO gets a single-line reply that
        // lists no extensions.
        ++ss.ehlos;
        if (falha("EHLO")) {
          con.Envia(*falha("EHLO"));
          continue;
        }
        if (verbo == "HELO") {
          con.Envia("250 localhost");
          continue;
        }
        // The lines with "250-" continue the reply and the last "250 " line ends it. STARTTLS is
        // listed only before the upgrade, so the EHLO sent again over TLS does not see it.
        con.Envia("250-localhost ola " + resto);
        if (c_.startTls && !tls) con.Envia("250-STARTTLS");
        if (!c_.auth.empty()) con.Envia("250-AUTH " + c_.auth);
        con.Envia("250-ENHANCEDSTATUSCODES");
        con.Envia("250 8BITMIME");
      } else if (verbo == "STARTTLS") {
        // A configured failure comes before the other checks. A second STARTTLS, or one the
        // scenario does not offer, gets 503.
        if (falha("STARTTLS")) {
          con.Envia(*falha("STARTTLS"));
        } else if (tls || !c_.startTls) {
          con.Envia("503 5.5.1 Error: TLS not available");
        } else {
          con.Envia("220 2.0.0 Ready to start TLS");
          con.Tls();
          tls = true;
          mailOk = rcptOk = false;  // everything learnt before TLS is forgotten
        }
      } else if (verbo == "AUTH") {
        // Records the TLS state at the latest AUTH, whatever its outcome.
        ss.tlsNoAuth = tls;
        const std::string mecanismo = util::ToUpper(resto.substr(0, resto.find(' ')));
        const std::string inicial = resto.find(' ') == std::string::npos ? "" : resto.substr(resto.find(' ') + 1);
        ss.mecanismo = mecanismo;
        // An empty mechanism is refused explicitly because searching for "" always succeeds. Other
        // names are accepted when they appear anywhere in the offered list.
        if (c_.auth.find(mecanismo) == std::string::npos || mecanismo.empty()) {
          con.Envia("504 5.5.4 Unrecognized authentication type");
          continue;
        }
        // LOGIN takes the user name and the password in two challenge rounds. If the client closes
        // during them, the loop breaks and the partial session is recorded at the end.
        if (mecanismo == "LOGIN") {
          std::string u, s;
          con.Envia("334 VXNlcm5hbWU6");
          if (!con.Le(u)) break;
          con.Envia("334 UGFzc3dvcmQ6");
          if (!con.Le(s)) break;
          ss.usuario = Decodifica(u);
          ss.senha = Decodifica(s);
        } else {
          // PLAIN takes its credentials from the text after the mechanism name, or after an empty
          // "334 " challenge when that text is absent.
          std::string b64 = inicial;
          if (b64.empty()) {
            con.Envia("334 ");
            if (!con.Le(b64)) break;
          }
          const std::string plano = Decodifica(b64);
          // The payload is authzid NUL user NUL password. For "\0conta@x\0pw", z1 is 0 and z2 is
          // 8, which gives the user "conta@x" and the password "pw". Without two NULs, nothing is
          // stored.
          const auto z1 = plano.find('\0');
          const auto z2 = z1 == std::string::npos ? z1 : plano.find('\0', z1 + 1);
          if (z2 != std::string::npos) {
            ss.usuario = plano.substr(z1 + 1, z2 - z1 - 1);
            ss.senha = plano.substr(z2 + 1);
          }
        }
        // A configured failure replaces the verdict, but the credentials have already been
        // recorded in the session.
        if (falha("AUTH")) {
          con.Envia(*falha("AUTH"));
        } else if (ss.usuario == c_.usuario && ss.senha == c_.senha) {
          ss.autenticado = true;
          con.Envia("235 2.7.0 Authentication successful");
        } else {
          con.Envia("535 5.7.8 Error: authentication failed");
        }
      } else if (verbo == "MAIL") {
        // Set before any refusal, so the session records the TLS state even for a rejected MAIL.
        ss.tlsNaMensagem = tls;
        if (falha("MAIL")) {
          con.Envia(*falha("MAIL"));
        } else if (c_.exigeAuth && !ss.autenticado) {
          con.Envia("530 5.7.0 Authentication required");
        } else {
          ss.mailFrom = Endereco(resto);
          mailOk = true;
          con.Envia("250 2.1.0 Ok");
        }
      } else if (verbo == "RCPT") {
        // The MAIL check comes before the configured failure, so a RCPT failure applies only after
        // MAIL was accepted. rcptTo keeps only the last accepted recipient.
        if (!mailOk) {
          con.Envia("503 5.5.1 Error: need MAIL command");
        } else if (falha("RCPT")) {
          con.Envia(*falha("RCPT"));
        } else {
          ss.rcptTo = Endereco(resto);
          rcptOk = true;
          con.Envia("250 2.1.5 Ok");
        }
      } else if (verbo == "DATA") {
        // Set before any refusal, so tests can tell that the client reached DATA even when the
        // command is refused.
        ss.dataTentado = true;
        if (falha("DATA")) {
          con.Envia(*falha("DATA"));
          continue;
        }
        // With dataSemDestinatario set, both sequence checks are skipped and the message is taken
        // with no MAIL or RCPT at all.
        if (!c_.dataSemDestinatario && !mailOk) {
          con.Envia("503 5.5.1 Error: need MAIL command");
          continue;
        }
        if (!c_.dataSemDestinatario && !rcptOk) {
          con.Envia("554 5.5.1 Error: no valid recipients");
          continue;
        }
        con.Envia("354 End data with <CR><LF>.<CR><LF>");
        std::string l;
        // Reads up to a line holding only ".". One leading dot is removed, so "..x" is stored as
        // ".x". If the client closes first, the loop ends and the reply below is still attempted.
        while (con.Le(l) && l != ".") {
          ss.linhasBrutas.push_back(l);
          ss.linhas.push_back(!l.empty() && l.front() == '.' ? l.substr(1) : l);
        }
        if (falha("FIM")) {
          con.Envia(*falha("FIM"));
        } else {
          ss.mensagemAceita = true;
          con.Envia("250 2.0.0 Ok: queued as TESTE1");
        }
        // The transaction is reset after DATA whether the message was accepted or not, so a new
        // message needs a new MAIL and RCPT.
        mailOk = rcptOk = false;
      } else if (verbo == "RSET" || verbo == "NOOP") {
        con.Envia("250 2.0.0 Ok");
      } else if (verbo == "QUIT") {
        ss.quit = true;
        // The session is recorded before the goodbye is sent, so a failed send cannot lose it. The
        // return skips the registra at the end, so the session is recorded once.
        registra();
        try {
          con.Envia("221 2.0.0 Bye");
        } catch (const std::exception&) {
        }
        return;
      } else {
        con.Envia("502 5.5.2 Error: command not recognized");
      }
    }
  } catch (const std::exception&) {
  }
  // Reached when the client closes, when an AUTH exchange breaks off, or after any exception. The
  // session is recorded with whatever it gathered by then.
  registra();
}

}  // namespace tessaro::test
