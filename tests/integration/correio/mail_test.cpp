// POST /mail against a local SMTP server (plain, STARTTLS and implicit TLS
// on the test PKI): the message as the server receives it, the failure text
// of every step, the refusal of header and command injection, and the
// password kept out of the log and the capture file.
#include <filesystem>

#include "integration/correio/fake_smtp.h"
#include "integration/server_fixture.h"
#include "routes/correio/smtp.h"
#include "support/pki.h"
#include "util/base64.h"
#include "util/log.h"

namespace tessaro {
namespace {

using json::Value;
using test::FakeSmtp;
using test::SmtpCenario;
using test::SmtpSessao;

// The password differs from the SmtpCenario default, so a passing login shows that the request
// body's password reached the server.
const std::string kSenha = "S3nha-SMTP!#c0rreio";

// The account the local server accepts: the one of the bodies below.
SmtpCenario Cenario() {
  // Credentials that match Corpo's UserName and default password.
  SmtpCenario c;
  c.usuario = "conta@loja.com.br";
  c.senha = kSenha;
  return c;
}

class MailTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() {
    // The log file opened below and the capture file under ExeDir() are read back by
    // SenhaNuncaVaiAoLogNemAoArquivoDeCaptura.
    StartServer({}, {}, [](Settings& s) { s.capturaFixtures = "S"; });
    std::filesystem::create_directories(ExeDir() + "/logs");
    log::Start(log::FileSink(ExeDir() + "/logs/MVC_TESSARO.log"));
  }
  static void TearDownTestSuite() {
    log::Shutdown();
    // Puts the SMTP options back to their defaults so the test CA and short timeouts set by this
    // suite do not carry over.
    routes::correio::DefineOpcoesSmtp({});
    StopServer();
  }
  // Trust is restored before each test because CertificadoNaoConfiavelNaoRecebeASenha calls
  // Confia(false), and that setting would otherwise stay for the next test.
  void SetUp() override { Confia(); }

  // The SMTP client trusts the test CA (or, without it, the system store).
  static void Confia(bool testeCa = true, int portaTlsImplicito = 465) {
    routes::correio::OpcoesSmtp o;
    if (testeCa) o.caArquivo = testsupport::SharedPki().caCertFile;
    o.tempoConexao = std::chrono::milliseconds(5000);
    o.tempoResposta = std::chrono::milliseconds(5000);
    // The implicit-TLS case passes the fake server's own port here. The other cases keep 465, so
    // their random port is served over plain SMTP or STARTTLS.
    o.portaTlsImplicito = portaTlsImplicito;
    routes::correio::DefineOpcoesSmtp(o);
  }

  static Value Corpo(int porta, const std::string& senha = kSenha) {
    // MailData has a line that begins with "." to exercise dot-stuffing, and a bare LF between
    // "segue a nota" and "LF sozinho", which the server sees as a line break.
    return Value::Object()
        .Add("UserName", Value::Str("conta@loja.com.br"))
        .Add("Password", Value::Str(senha))
        .Add("TargetHost", Value::Str("localhost"))
        .Add("TargetPort", Value::Str(std::to_string(porta)))
        .Add("MailFrom", Value::Str("nfe@loja.com.br"))
        .Add("MailTo", Value::Str("cliente@exemplo.com.br"))
        .Add("Subject", Value::Str("NF-e 123 da Loja"))
        .Add("MailData", Value::Str("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
                                    "Ol\xC3\xA1,\r\n.linha que come\xC3\xA7\x61 com ponto\r\nsegue a nota\nLF sozinho\r\n"));
  }

  static test::HttpResult Posta(const std::string& corpo) {
    test::HttpCall c;
    c.method = "POST";
    c.path = "/mail";
    c.body = corpo;
    return Main(c);
  }
  static Value Envia(const Value& corpo) { return test::Json(Posta(json::Write(corpo))); }

  // A failure has CodStatus -1, and DescricaoStatus must match the text joined from every step
  // exactly.
  static void EsperaFalha(const Value& r, const std::string& texto) {
    EXPECT_EQ(r["CodStatus"].AsInt64(), -1);
    EXPECT_EQ(r["DescricaoStatus"].AsString(), texto);
  }
};

// The route puts To, From and Subject lines before MailData. From carries the UserName, not
// MailFrom. MailData's final CRLF adds no empty line after "LF sozinho", and index 7 is the line
// that begins with a dot.
const std::vector<std::string> kLinhasEsperadas = {
    "To:cliente@exemplo.com.br",
    "From:conta@loja.com.br",
    "Subject: NF-e 123 da Loja",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=UTF-8",
    "",
    "Ol\xC3\xA1,",
    ".linha que come\xC3\xA7\x61 com ponto",
    "segue a nota",
    "LF sozinho",
};

TEST_F(MailTest, MensagemChegaIntactaEmCadaTransporte) {
  enum class Transporte { Simples, StartTls, TlsImplicito };
  struct Caso {
    Transporte t;
    std::string mecanismos;
  };
  // Five pairs of transport and offered mechanisms. The expectation below wants PLAIN only when
  // PLAIN is listed first, so "PLAIN CRAM-MD5" gives PLAIN and "LOGIN PLAIN" gives LOGIN.
  for (const Caso& c : {Caso{Transporte::Simples, "LOGIN PLAIN"}, Caso{Transporte::Simples, "PLAIN"},
                        Caso{Transporte::StartTls, "LOGIN"}, Caso{Transporte::StartTls, "PLAIN CRAM-MD5"},
                        Caso{Transporte::TlsImplicito, "LOGIN"}}) {
    SCOPED_TRACE(static_cast<int>(c.t));
    SCOPED_TRACE(c.mecanismos);
    SmtpCenario cen = Cenario();
    cen.auth = c.mecanismos;
    cen.startTls = c.t == Transporte::StartTls;
    cen.tlsImplicito = c.t == Transporte::TlsImplicito;
    FakeSmtp smtp(cen);
    Confia(true, c.t == Transporte::TlsImplicito ? smtp.Porta() : 465);

    const Value r = Envia(Corpo(smtp.Porta()));
    // The test checks both the set of keys in the reply and their order.
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    EXPECT_EQ(r["CodStatus"].AsInt64(), 1);
    EXPECT_EQ(r["DescricaoStatus"].AsString(), "Mail enviado com sucesso");

    const auto sessoes = smtp.Sessoes();
    ASSERT_EQ(sessoes.size(), 1u);
    const SmtpSessao& s = sessoes[0];
    EXPECT_TRUE(s.autenticado);
    EXPECT_EQ(s.mecanismo, c.mecanismos.substr(0, c.mecanismos.find(' ')) == "PLAIN" ? "PLAIN" : "LOGIN");
    EXPECT_EQ(s.usuario, "conta@loja.com.br");
    EXPECT_EQ(s.senha, kSenha);
    EXPECT_EQ(s.mailFrom, "nfe@loja.com.br");
    EXPECT_EQ(s.rcptTo, "cliente@exemplo.com.br");
    EXPECT_EQ(s.linhas, kLinhasEsperadas);
    // A line that begins with "." travels doubled.
    ASSERT_EQ(s.linhasBrutas.size(), kLinhasEsperadas.size());
    EXPECT_EQ(s.linhasBrutas[7], "..linha que come\xC3\xA7\x61 com ponto");
    EXPECT_TRUE(s.mensagemAceita);
    EXPECT_TRUE(s.quit);
    const bool tls = c.t != Transporte::Simples;
    // With STARTTLS or implicit TLS, both AUTH and MAIL must arrive over TLS.
    EXPECT_EQ(s.tlsNoAuth, tls);
    EXPECT_EQ(s.tlsNaMensagem, tls);
    EXPECT_EQ(s.ehlos, c.t == Transporte::StartTls ? 2 : 1);  // asked again over TLS
  }
}

// Each failed step adds "Email não enviando", its label and the extended code from the reply, and
// later steps are still tried. For example, "550 Usuario desconhecido" has no extended code, so
// the MailTo part ends right after "MailTo ".
TEST_F(MailTest, FalhasDeCadaPassoSaoJuntadasNaOrdemEOsPassosSeguintesSaoTentados) {
  struct Caso {
    const char* nome;
    std::function<void(SmtpCenario&)> ajusta;
    std::string senha;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"login e destinatário falham; o servidor aceita DATA assim mesmo",
       [](SmtpCenario& c) {
         c.exigeAuth = false;
         c.dataSemDestinatario = true;
         c.falhas["RCPT"] = "550 5.1.1 Mailbox unavailable";
       },
       "errada", "Email não enviando5.7.8Email não enviando MailTo 5.1.1"},
      {"login e destinatário falham; DATA recusado sem destinatário",
       [](SmtpCenario& c) {
         c.exigeAuth = false;
         c.falhas["RCPT"] = "550 5.1.1 Mailbox unavailable";
       },
       "errada", "Email não enviando5.7.8Email não enviando MailTo 5.1.1Email não enviando MailData 5.5.1"},
      {"login recusado num servidor que o exige", [](SmtpCenario&) {}, "errada",
       "Email não enviando5.7.8Email não enviando MailFrom5.7.0Email não enviando MailTo 5.5.1"
       "Email não enviando MailData 5.5.1"},
      {"remetente recusado", [](SmtpCenario& c) { c.falhas["MAIL"] = "553 5.1.8 Sender address rejected"; }, kSenha,
       "Email não enviando MailFrom5.1.8Email não enviando MailTo 5.5.1Email não enviando MailData 5.5.1"},
      {"mensagem recusada no ponto final", [](SmtpCenario& c) { c.falhas["FIM"] = "554 5.6.0 Message rejected"; },
       kSenha, "Email não enviando MailData 5.6.0"},
      {"comando DATA recusado", [](SmtpCenario& c) { c.falhas["DATA"] = "451 4.3.0 Try again later"; }, kSenha,
       "Email não enviando MailData 4.3.0"},
      {"resposta sem código estendido",
       [](SmtpCenario& c) { c.falhas["RCPT"] = "550 Usuario desconhecido"; }, kSenha,
       "Email não enviando MailTo Email não enviando MailData 5.5.1"},
      {"STARTTLS oferecido e recusado: a senha não vai em claro",
       [](SmtpCenario& c) {
         c.startTls = true;
         c.falhas["STARTTLS"] = "454 4.7.0 TLS not available due to temporary reason";
       },
       kSenha,
       "Email não enviando4.7.0Email não enviando MailFrom5.7.0Email não enviando MailTo 5.5.1"
       "Email não enviando MailData 5.5.1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    SmtpCenario cen = Cenario();
    c.ajusta(cen);
    FakeSmtp smtp(cen);
    const Value r = Envia(Corpo(smtp.Porta(), c.senha));
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    EsperaFalha(r, c.esperado);
    const auto sessoes = smtp.Sessoes();
    ASSERT_EQ(sessoes.size(), 1u);
    // Even after earlier steps fail, the client still sends DATA and ends with QUIT.
    EXPECT_TRUE(sessoes[0].dataTentado);  // every step is tried
    EXPECT_TRUE(sessoes[0].quit);
    if (cen.startTls) {
      int startTls = 0, auth = 0;
      for (const auto& cmd : sessoes[0].comandos) {
        startTls += cmd == "STARTTLS";
        // Counts every command that begins with AUTH; zero means the password never crossed the
        // plain connection.
        auth += cmd.rfind("AUTH", 0) == 0;
      }
      EXPECT_EQ(startTls, 2);  // asked once more after the login
      EXPECT_EQ(auth, 0);
    }
  }
}

TEST_F(MailTest, ServidorInalcancavelFalhaEmTodosOsPassos) {
  int porta = 0;
  {
    // The socket is bound to get a free port and closed at the end of the block, so the connection
    // attempt finds nothing listening there. Every step then fails with no code.
    Poco::Net::ServerSocket fechado(Poco::Net::SocketAddress("127.0.0.1", 0));
    porta = fechado.address().port();
  }
  EsperaFalha(Envia(Corpo(porta)),
              "Email não enviandoEmail não enviando MailFromEmail não enviando MailTo Email não enviando MailData ");
}

TEST_F(MailTest, CertificadoNaoConfiavelNaoRecebeASenha) {
  Confia(false);  // the system store does not know the test CA
  SmtpCenario cen = Cenario();
  cen.startTls = true;
  FakeSmtp smtp(cen);
  EsperaFalha(Envia(Corpo(smtp.Porta())),
              "Email não enviandoEmail não enviando MailFromEmail não enviando MailTo Email não enviando MailData ");
  const auto sessoes = smtp.Sessoes();
  ASSERT_EQ(sessoes.size(), 1u);
  // The failed handshake stops the client before AUTH, so the server never receives a password.
  EXPECT_EQ(sessoes[0].senha, "");
  EXPECT_EQ(sessoes[0].comandos.back(), "STARTTLS");  // nothing after the failed handshake
}

TEST_F(MailTest, QuebraDeLinhaNoRemetenteDestinatarioOuAssuntoEhRecusada) {
  SmtpCenario cen = Cenario();
  FakeSmtp smtp(cen);
  for (const char* campo : {"UserName", "MailFrom", "MailTo", "Subject"}) {
    // CRLF, LF, CR and NUL are each appended to every field, followed by an injected command. Each
    // attempt must be rejected with a 500 reply that names the field.
    for (const std::string& quebra : {std::string("\r\n"), std::string("\n"), std::string("\r"), std::string(1, '\0')}) {
      Value corpo = Corpo(smtp.Porta());
      corpo[campo] = Value::Str(corpo[campo].AsString() + quebra + "RCPT TO:<outro@exemplo.com>");
      const test::HttpResult r = Posta(json::Write(corpo));
      EXPECT_EQ(r.status, 500) << campo;
      const Value v = test::Json(r);
      EXPECT_EQ(v["classname"].AsString(), "EMVCException") << campo;
      EXPECT_NE(v["message"].AsString().find(campo), std::string::npos) << v["message"].AsString();
    }
  }
  // MailData is the message itself: its line breaks are the message's.
  EXPECT_EQ(Envia(Corpo(smtp.Porta()))["CodStatus"].AsInt64(), 1);
  // A refused request that had connected would still have recorded a session, so a count of one
  // shows that none of the sixteen connected.
  EXPECT_EQ(smtp.Sessoes().size(), 1u);  // only the last request reached the server
}

TEST_F(MailTest, CorpoQueNaoEhObjetoOuSemMembroRecebeARespostaDeErroDoFramework) {
  SmtpCenario cen = Cenario();
  FakeSmtp smtp(cen);
  // The body without one member.
  auto sem = [&](const std::string& membro) {
    const Value completo = Corpo(smtp.Porta());
    Value v = Value::Object();
    for (const auto& [k, valor] : completo.Members())
      if (k != membro) v.Add(k, valor);
    return json::Write(v);
  };
  Value portaInvalida = Corpo(smtp.Porta());
  portaInvalida["TargetPort"] = Value::Str("smtp");
  struct Caso {
    std::string corpo, mensagem;
  };
  // An array, text that is not JSON, a missing member and a non-numeric port. An empty expected
  // message matches any text, so the first two cases check only the status and the class name.
  for (const Caso& c : {Caso{"[1,2]", ""}, Caso{"nada", ""}, Caso{sem("MailData"), "MailData"},
                        Caso{sem("Password"), "Password"}, Caso{json::Write(portaInvalida), "TargetPort"}}) {
    const test::HttpResult r = Posta(c.corpo);
    EXPECT_EQ(r.status, 500) << c.corpo;
    const Value v = test::Json(r);
    EXPECT_EQ(v["classname"].AsString(), "EMVCException");
    EXPECT_NE(v["message"].AsString().find(c.mensagem), std::string::npos) << v["message"].AsString();
  }
  // SessoesAgora is used because no session is expected; Sessoes would wait the full 5 s.
  EXPECT_TRUE(smtp.SessoesAgora().empty());
}

TEST_F(MailTest, SenhaNuncaVaiAoLogNemAoArquivoDeCaptura) {
  SmtpCenario cen = Cenario();
  cen.startTls = true;
  FakeSmtp smtp(cen);
  EXPECT_EQ(Envia(Corpo(smtp.Porta()))["CodStatus"].AsInt64(), 1);
  const std::string errada = kSenha + "-errada";
  EsperaFalha(Envia(Corpo(smtp.Porta(), errada)),
              "Email não enviando5.7.8Email não enviando MailFrom5.7.0Email não enviando MailTo 5.5.1"
              "Email não enviando MailData 5.5.1");
  // Waits until both sessions have been recorded, so both requests are finished before the log is
  // flushed and read.
  smtp.Sessoes(2);
  ASSERT_TRUE(log::Flush());

  const std::string logTexto = testsupport::ReadFile(ExeDir() + "/logs/MVC_TESSARO.log");
  EXPECT_NE(logTexto.find("Mail enviado com sucesso"), std::string::npos);
  EXPECT_NE(logTexto.find("Email não enviando5.7.8"), std::string::npos);
  EXPECT_EQ(logTexto.find(kSenha), std::string::npos);
  // AUTH LOGIN sends the password base64-encoded, so the log is also searched for that form.
  EXPECT_EQ(logTexto.find(util::Base64Encode(kSenha)), std::string::npos);  // as AUTH LOGIN sends it

  const std::string captura = testsupport::ReadFile(ExeDir() + "/fixtures_capturados.jsonl");
  EXPECT_NE(captura.find("\"action\":\"PostMail\""), std::string::npos);
  // The capture keeps the request, with the password masked as "***" and the other fields, such as
  // the recipient, intact.
  EXPECT_NE(captura.find("\"Password\":\"***\""), std::string::npos);
  EXPECT_EQ(captura.find(kSenha), std::string::npos);
  EXPECT_NE(captura.find("cliente@exemplo.com.br"), std::string::npos);
}

}  // namespace
}  // namespace tessaro
