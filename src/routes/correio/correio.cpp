// POST /mail: a client hands over an SMTP account and a ready message; the
// server sends it at once and answers with the outcome. SMTP failures are
// collected into the -1 answer; a body that is not an object, lacks a member
// or would inject a header or a command (CR, LF or NUL in the sender, the
// recipient or the subject) ends in the route's failure answer.
//
// The password goes only to the SMTP server: it is never logged (the body
// capture masks it as a secret field).
#include <stdexcept>

#include "routes/common.h"
#include "routes/correio/smtp.h"
#include "routes/routes.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "web/controller.h"

namespace tessaro::routes {

namespace correio {

namespace {

using web::Context;

// A value that goes into an SMTP command line or a header line.
std::string Linha(const Corpo& c, const std::string& chave) {
  std::string v = c.MustTexto(chave);
  if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ErroCorpo("Quebra de linha não permitida em " + chave);
  return v;
}

void PostMail(Context& ctx) {
  auto corpo = Corpo::Parse(ctx.req.body);
  if (!corpo) throw ErroCorpo("O corpo da requisição não é um objeto JSON");
  Mensagem m;
  m.usuario = Linha(*corpo, "UserName");
  m.senha = corpo->MustTexto("Password");
  m.host = corpo->MustTexto("TargetHost");
  const std::string porta = corpo->MustTexto("TargetPort");
  m.remetente = Linha(*corpo, "MailFrom");
  m.destinatario = Linha(*corpo, "MailTo");
  m.assunto = Linha(*corpo, "Subject");
  m.dados = corpo->MustTexto("MailData");
  const auto numero = util::ParseInteger(porta, 1, 65535);
  if (!numero) throw ErroCorpo("TargetPort inválida: " + porta);
  m.porta = static_cast<int>(*numero);

  const std::string falhas = EnviaMensagem(m);
  if (!falhas.empty()) {
    log::Info(falhas);
    StatusAnswer(ctx, -1, falhas, Envelope::Full);
    return;
  }
  log::Info("Mail enviado com sucesso");
  StatusAnswer(ctx, 1, "Mail enviado com sucesso", Envelope::Full);
}

}  // namespace

}  // namespace correio

web::RouteTable RotasCorreio() {
  return {
      {.method = "POST", .path = "/mail", .action = "PostMail", .handler = correio::PostMail, .body = true,
       .summary = "Envia por SMTP uma mensagem pronta com a conta informada no corpo"},
  };
}

}  // namespace tessaro::routes
