#pragma once
// A local SMTP server for the tests of POST /mail: speaks enough ESMTP
// (EHLO/HELO, STARTTLS with the test PKI's server certificate, implicit TLS,
// AUTH LOGIN and PLAIN, MAIL, RCPT, DATA with dot-unstuffing, RSET, NOOP,
// QUIT), fails the steps a scenario names, and records every session.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace tessaro::test {

struct SmtpCenario {
  bool startTls = false;      // offers STARTTLS
  bool tlsImplicito = false;  // TLS from the first byte
  std::string auth = "LOGIN PLAIN";  // mechanisms offered; "" offers no AUTH
  std::string usuario = "conta@loja.com.br";
  std::string senha = "S3nha-SMTP!";
  bool exigeAuth = true;          // MAIL before a login is refused
  bool dataSemDestinatario = false;  // DATA accepted without an accepted RCPT
  // Replies that replace the normal one of a step: "GREETING", "EHLO",
  // "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA" (to the command) and "FIM"
  // (to the final ".").
  std::map<std::string, std::string> falhas;
};

struct SmtpSessao {
  int ehlos = 0;
  bool tlsNoAuth = false;     // TLS was up when AUTH came
  bool tlsNaMensagem = false;  // TLS was up when MAIL came
  std::string mecanismo, usuario, senha;
  bool autenticado = false;
  std::string mailFrom, rcptTo;
  bool dataTentado = false;
  std::vector<std::string> linhasBrutas;  // DATA lines as they came (dot-stuffed)
  std::vector<std::string> linhas;        // the same after dot-unstuffing
  bool mensagemAceita = false;
  bool quit = false;
  std::vector<std::string> comandos;  // every command line (AUTH payloads included)
};

class FakeSmtp {
 public:
  explicit FakeSmtp(SmtpCenario cenario);
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  int Porta() const;
  // The sessions finished so far, waiting (at most 5 s) until `n` finished.
  std::vector<SmtpSessao> Sessoes(std::size_t n = 1);
  // The sessions finished so far, without waiting.
  std::vector<SmtpSessao> SessoesAgora();

 private:
  void Serve();
  void Atende(Poco::Net::StreamSocket s);
  bool Parar();

  SmtpCenario c_;
  Poco::Net::ServerSocket servidor_;
  std::mutex m_;
  std::condition_variable cv_;
  bool parar_ = false;
  std::vector<SmtpSessao> sessoes_;
  std::thread thread_;
};

}  // namespace tessaro::test
