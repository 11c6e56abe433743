#include "routes/dashboard/envio.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "util/background.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro::routes::painel {

namespace {

// The texts of one destination's log lines.
struct Textos {
  const char* caminho;
  const char* abertura;      // debug
  const char* login;         // debug
  const char* token;         // debug
  const char* post;          // info
  const char* aceito;        // info
  bool aceitoComCorpo;       // the accepted line carries the server's answer
  const char* recusado;      // error, + status + " msg" + reason
  const char* semResposta;   // error
  const char* fechamento;    // debug
};

const Textos& TextosDe(Destino d) {
  static const Textos dashboard{"/dashboard",
                                " INICIO login ",
                                "Faz o siginAPI",
                                "Recebe o token :",
                                "Faz o Post dashbord /dashboard",
                                "Post no nodes dashboard ok :",
                                true,
                                "Erro post no nodes dashboard :",
                                "Erro post no nodes dashboard sem resposta :",
                                "Dashboard Async FIM"};
  static const Textos v2{"/dashboard_v2",
                         " INICIO login ",
                         "Faz o siginAPI",
                         "Recebe o token :",
                         "Faz o Post dashbord /dashboard_v2",
                         "Post no nodes dashboard ok :",
                         true,
                         "Erro post no nodes dashboard :",
                         "Erro post no nodes dashboard sem resposta :",
                         "Dashboard Async FIM"};
  static const Textos financeiro{"/dashboard/financeiro",
                                 " INICIO login api externa ",
                                 "Faz o siginAPI",
                                 "Recebe o token :",
                                 "Faz o Post dashbord /dashboard_financeiro",
                                 "Post no nodes dashboard ok :",
                                 true,
                                 "Erro post no nodes dashboard :",
                                 "Erro post no nodes dashboard financeiro sem resposta :",
                                 "Dashboard Async FIM"};
  static const Textos usuarios{"/dashboard_empresa",
                               " INICIO login ",
                               "Faz o siginAPI Usuario",
                               "Recebe o token usuario",
                               "Faz o Post /dashboard_empresa",
                               "Post no nodes dashboard dados da empresa ok",
                               false,
                               "Erro post no nodes dashboard dados da empresa :",
                               "Erro post no nodes dashboard da empresa empresa : sem resultado",
                               "Dashboard Usuário Async FIM"};
  switch (d) {
    case Destino::Dashboard: return dashboard;
    case Destino::DashboardV2: return v2;
    case Destino::Financeiro: return financeiro;
    case Destino::Usuarios: return usuarios;
  }
  return dashboard;
}

// A failure of the exchange that is not a missing answer: an answer that is
// not what the server promises, or a connection that broke while an answer
// was being read. Its name goes into the log line.
class ErroPainel : public std::runtime_error {
 public:
  ErroPainel(std::string classe, const std::string& message)
      : std::runtime_error(message), classe_(std::move(classe)) {}
  const std::string& Classe() const { return classe_; }

 private:
  std::string classe_;
};

struct Resposta {
  int status = 0;
  std::string razao;
  std::string corpo;
};

// One HTTP client for the whole task, with the cookies the server set. Its
// exchange runs on one thread; Aborta, from another, cuts it short.
class Cliente {
 public:
  explicit Cliente(const Conta& conta) : conta_(conta) {}

  // Sends one request. Nothing when it got no answer (no address, the
  // server unreachable, a time-out before the answer's head, the exchange
  // aborted); `erro` then tells why. Throws ErroPainel when the answer's body
  // could not be read.
  std::optional<Resposta> Pede(const std::string& metodo, const std::string& caminho,
                               const std::vector<std::pair<std::string, std::string>>& cabecalhos,
                               const std::string* corpo, std::string& erro) {
    Poco::Net::HTTPResponse res;
    std::istream* in = nullptr;
    try {
      {
        std::lock_guard<std::mutex> l(m_);
        if (abortado_) {
          erro = "envio interrompido: o servidor está parando";
          return std::nullopt;
        }
        if (!sessao_) Abre();
      }
      Poco::Net::HTTPRequest req(metodo, caminho, Poco::Net::HTTPMessage::HTTP_1_1);
      req.setKeepAlive(true);
      for (const auto& [nome, valor] : cabecalhos) req.set(nome, valor);
      if (!cookies_.empty()) {
        Poco::Net::NameValueCollection c;
        for (const auto& [nome, valor] : cookies_) c.add(nome, valor);
        req.setCookies(c);
      }
      if (corpo) {
        req.setContentType("application/json");
        req.setContentLength(static_cast<std::streamsize>(corpo->size()));
      }
      std::ostream& out = sessao_->sendRequest(req);
      if (corpo) out << *corpo;
      in = &sessao_->receiveResponse(res);
    } catch (const Poco::Exception& e) {
      erro = e.displayText();
      Fecha();
      return std::nullopt;
    } catch (const std::exception& e) {
      erro = e.what();
      Fecha();
      return std::nullopt;
    }
    Resposta r;
    r.status = static_cast<int>(res.getStatus());
    r.razao = res.getReason();
    try {
      Poco::StreamCopier::copyToString(*in, r.corpo);
    } catch (const Poco::Exception& e) {
      Fecha();
      throw ErroPainel(e.className(), e.displayText());
    }
    GuardaCookies(res);
    return r;
  }

  // Ends the exchange from another thread: the next request is not sent and
  // a request waiting on the connection fails at once (its socket is shut
  // down). A connection still being opened ends at its own time-out.
  void Aborta() {
    std::lock_guard<std::mutex> l(m_);
    abortado_ = true;
    if (sessao_) {
      try {
        sessao_->socket().shutdown();
      } catch (...) {
      }
    }
  }

 private:
  // "host" or "host:port" (port 80 by default); a text without a host or
  // with a bad port gives no connection at all.
  void Abre() {
    std::string host = conta_.endereco;
    std::int64_t porta = 80;
    const auto dois = host.rfind(':');
    if (dois != std::string::npos) {
      const auto p = util::ParseInteger(host.substr(dois + 1), 1, 65535);
      if (!p) throw std::invalid_argument("endereço do dashboard inválido: " + conta_.endereco);
      porta = *p;
      host = host.substr(0, dois);
    }
    if (host.empty()) throw std::invalid_argument("endereço do dashboard vazio");
    sessao_ = std::make_unique<Poco::Net::HTTPClientSession>(host, static_cast<Poco::UInt16>(porta));
    sessao_->setKeepAlive(true);
    const Poco::Timespan t(static_cast<long>(conta_.tempo.count()), 0);
    sessao_->setTimeout(t, t, t);
  }

  void Fecha() {
    std::lock_guard<std::mutex> l(m_);
    sessao_.reset();
  }

  void GuardaCookies(const Poco::Net::HTTPResponse& res) {
    std::vector<Poco::Net::HTTPCookie> novos;
    res.getCookies(novos);
    for (const auto& c : novos) {
      if (c.getMaxAge() == 0)
        cookies_.erase(c.getName());
      else
        cookies_[c.getName()] = c.getValue();
    }
  }

  const Conta& conta_;
  std::mutex m_;  // guards sessao_ (its creation and end) and abortado_
  bool abortado_ = false;
  std::unique_ptr<Poco::Net::HTTPClientSession> sessao_;
  std::map<std::string, std::string> cookies_;
};

bool Aceito(int status) { return status >= 200 && status <= 204; }

// The sign-in body: a real JSON object, whatever the password holds.
std::string CorpoLogin(const Conta& conta) {
  json::Value o = json::Value::Object();
  o.Add("email", json::Value::Str(conta.email));
  o.Add("password", json::Value::Str(conta.senha));
  return json::Write(o);
}

std::string TokenDe(const std::string& corpo) {
  const auto v = json::Parse(corpo);
  if (!v || !v->IsObject()) throw ErroPainel("EJSONException", "a resposta do login não é um objeto JSON");
  const json::Value* t = v->Find("token");
  if (!t) throw ErroPainel("EJSONException", "a resposta do login não tem o membro token");
  if (!t->IsString()) throw ErroPainel("EJSONException", "o membro token da resposta do login não é um texto");
  return t->Text();
}

}  // namespace

const char* Caminho(Destino d) { return TextosDe(d).caminho; }

Conta ContaDasConfiguracoes(const Settings& s) {
  Conta c;
  c.endereco = s.ipApiDashboard;
  c.email = s.emailApiDashboard;
  c.senha = s.senhaApiDashboard;
  c.logCompleto = s.logCompleto;
  return c;
}

namespace {

std::mutex g_contagem;
std::condition_variable g_concluiu;
std::uint64_t g_iniciados = 0;
std::uint64_t g_concluidos = 0;

// Sign-in, data and sign-out with their log lines.
void Troca(Cliente& cliente, const Conta& conta, Destino destino, const std::string& texto,
           const std::string& hash) {
  const Textos& t = TextosDe(destino);
  auto debug = [&](const std::string& linha) {
    if (conta.logCompleto) log::Info(linha);
  };
  debug(t.abertura);
  log::Info(std::string("Envio ao dashboard ") + t.caminho + ": " + std::to_string(texto.size()) +
            " bytes, Hash " + hash);
  try {
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"},
                                                                   {"Accept", "application/json"}};
    std::string erro;
    debug(t.login);
    const std::string login = CorpoLogin(conta);
    const auto entrada = cliente.Pede("POST", "/signinApi", {{"Content-Type", "application/json"}}, &login, erro);
    if (!entrada) {
      debug(t.fechamento);
      return;
    }
    if (!Aceito(entrada->status) || entrada->corpo.empty()) {
      log::Info("SigninApi falhou codigo:" + std::to_string(entrada->status));
      debug(t.fechamento);
      return;
    }
    const std::string token = TokenDe(entrada->corpo);
    debug(std::string(t.token) + " (" + std::to_string(token.size()) + " caracteres)");

    auto dados = json;
    dados.emplace_back("Authorization", "Bearer " + token);
    log::Info(t.post);
    const auto post = cliente.Pede("POST", t.caminho, dados, &texto, erro);
    if (!post)
      log::Error(std::string(t.semResposta) + " " + erro);
    else if (!Aceito(post->status))
      log::Error(std::string(t.recusado) + std::to_string(post->status) + " msg" + post->razao);
    else
      log::Info(t.aceitoComCorpo ? std::string(t.aceito) + post->corpo : std::string(t.aceito));

    log::Info("Faz o logout");
    if (cliente.Pede("GET", "/logout", json, nullptr, erro)) log::Info("Envio Logout ok");
  } catch (const ErroPainel& e) {
    log::Error("Falha na função Dashboard, motivo: " + e.Classe() + " - " + e.what());
  } catch (const std::exception& e) {
    log::Error(std::string("Falha na função Dashboard, motivo: std::exception - ") + e.what());
  }
  debug(t.fechamento);
}

}  // namespace

void ExecutaEnvio(const Conta& conta, Destino destino, const std::string& texto, const std::string& hash) {
  // The exchange runs beside this task, which waits for it; once the process
  // begins stopping the exchange is cut, so that a dashboard server that
  // does not answer never holds the stop (running pushes are abandoned).
  Cliente cliente(conta);
  std::mutex m;
  std::condition_variable cv;
  bool fim = false;
  std::thread troca([&] {
    try {
      Troca(cliente, conta, destino, texto, hash);
    } catch (...) {
    }
    std::lock_guard<std::mutex> l(m);
    fim = true;
    cv.notify_all();
  });
  for (;;) {
    {
      std::unique_lock<std::mutex> l(m);
      if (cv.wait_for(l, std::chrono::milliseconds(100), [&] { return fim; })) break;
    }
    if (!util::background::SleepFor(std::chrono::milliseconds(0))) {
      cliente.Aborta();
      break;
    }
  }
  troca.join();
  {
    std::lock_guard<std::mutex> l(g_contagem);
    ++g_concluidos;
  }
  g_concluiu.notify_all();
}

std::uint64_t EnviosIniciados() {
  std::lock_guard<std::mutex> l(g_contagem);
  return g_iniciados;
}

bool AguardaEnvios(std::chrono::milliseconds ate) {
  std::unique_lock<std::mutex> l(g_contagem);
  const std::uint64_t alvo = g_iniciados;
  return g_concluiu.wait_for(l, ate, [&] { return g_concluidos >= alvo; });
}

bool Envia(const Conta& conta, Destino destino, std::string texto, std::string hash) {
  const bool aceito = util::background::Start(
      [conta, destino, texto = std::move(texto), hash]() { ExecutaEnvio(conta, destino, texto, hash); });
  if (aceito) {
    std::lock_guard<std::mutex> l(g_contagem);
    ++g_iniciados;
  } else {
    log::Warning(std::string("Envio ao dashboard descartado (tarefas de fundo ocupadas): ") + Caminho(destino) +
                 ", Hash " + hash);
  }
  return aceito;
}

}  // namespace tessaro::routes::painel
