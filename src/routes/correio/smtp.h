#pragma once
// The SMTP exchange of POST /mail, step by step, each step tried even after
// an earlier one failed and each failure adding its text:
//   connect (implicit TLS on port 465, SMTPS), greeting, EHLO, STARTTLS when the
//   server offers it (then EHLO again), AUTH LOGIN or PLAIN with the account;
//   STARTTLS asked once more (result ignored); MAIL FROM; RCPT TO; DATA with
//   the message lines (dot-stuffed); QUIT.
// TLS peers are verified (chain and host name) against the system's CA store,
// or against the CA file set with DefineOpcoesSmtp. Credentials are never
// sent in the clear to a server that offered STARTTLS but could not start it.
#include <chrono>
#include <string>
#include <vector>

namespace tessaro::routes::correio {

struct Mensagem {
  std::string usuario;  // login name, also the "From:" header text
  std::string senha;
  std::string host;
  int porta = 25;
  std::string remetente;     // MAIL FROM
  std::string destinatario;  // RCPT TO and the "To:" header text
  std::string assunto;       // "Subject: " header text
  std::string dados;         // appended directly after the header lines
};

// The failure texts of the steps that failed, in step order; "" when the
// message was sent.
std::string EnviaMensagem(const Mensagem& m);

// The message's lines as DATA sends them (before dot-stuffing): "To:" +
// destinatario, "From:" + usuario, "Subject: " + assunto, then `dados`
// appended directly and the whole split again at CR LF, CR or LF.
std::vector<std::string> LinhasDaMensagem(const Mensagem& m);

// The RFC 3463 code (class.subject.detail) of the last line of a reply, or "".
std::string CodigoEstendido(const std::string& resposta);

struct OpcoesSmtp {
  std::string caArquivo;  // PEM file of the trusted CAs; empty: the system store
  std::chrono::milliseconds tempoConexao{30000};
  std::chrono::milliseconds tempoResposta{60000};
  int portaTlsImplicito = 465;  // the port spoken over TLS from the first byte
};
// Process-wide; tests point the trust at their own CA.
void DefineOpcoesSmtp(const OpcoesSmtp& opcoes);
OpcoesSmtp OpcoesSmtpAtuais();

}  // namespace tessaro::routes::correio
