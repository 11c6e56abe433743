/*
 * Runs a local Poco HTTP server whose handler copies each request's method, URI, cookie,
 * authorization, content type, accept header and body into a Pedido and hands it to
 * PainelFalso::Atende. Atende records the request under the mutex and fills the status, reason,
 * body and cookie flag according to the current scenario. Liga keeps the port the system chose on
 * the first bind, so Desliga followed by Liga listens on the same port again. In the slow scenario
 * a sign-in waits on the condition variable until Libera, and Define resets that release for the
 * next test.
 */
#include "integration/dashboard/painel_falso.h"

#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

namespace tessaro::test {

namespace {

// A new handler serves each request and reaches the shared PainelFalso through a reference, so the
// PainelFalso must outlive the server.
class Atendente : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Atendente(PainelFalso& p) : p_(p) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    PainelFalso::Pedido pedido;
    pedido.metodo = req.getMethod();
    pedido.caminho = req.getURI();
    pedido.cookie = req.get("Cookie", "");
    pedido.autorizacao = req.get("Authorization", "");
    pedido.contentType = req.get("Content-Type", "");
    pedido.accept = req.get("Accept", "");
    // The whole body is read before Atende runs, so the record holds it even when the answer is an
    // error.
    Poco::StreamCopier::copyToString(req.stream(), pedido.corpo);
    int status = 200;
    std::string razao, corpo;
    bool cookie = false;
    // In the slow scenario this call blocks inside Atende until Libera; the mutex is released
    // while it waits, so the test can still read the record.
    p_.Atende(pedido, status, razao, corpo, cookie);
    res.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), razao);
    // Set only on a successful sign-in; the name and value together make PainelFalso::kCookie,
    // which the tests expect the data and sign-out requests to send back.
    if (cookie) {
      Poco::Net::HTTPCookie c("sessao", "abc123");
      c.setPath("/");
      res.addCookie(c);
    }
    res.setContentType("application/json");
    res.setContentLength(static_cast<std::streamsize>(corpo.size()));
    res.send() << corpo;
  }

 private:
  PainelFalso& p_;
};

class Fabrica : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrica(PainelFalso& p) : p_(p) {}
  // Poco owns the returned handler and deletes it once the request is done.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Atendente(p_);
  }

 private:
  PainelFalso& p_;
};

}  // namespace

PainelFalso::PainelFalso() { Liga(); }

// Libera runs first so that a sign-in held by the slow scenario can return before the server
// stops.
PainelFalso::~PainelFalso() {
  Libera();
  Desliga();
}

void PainelFalso::Liga() {
  Poco::Net::ServerSocket s;
  // On the first call porta_ is 0, so the system picks a free port; later calls reuse that port,
  // which the server settings still point to.
  s.bind(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(porta_)), true);
  s.listen(64);
  porta_ = s.address().port();
  // The HTTPServer takes ownership of the params and the factory.
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(16);
  params->setKeepAlive(true);
  servidor_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrica(*this), s, params);
  servidor_->start();
}

void PainelFalso::Desliga() {
  // Returns here on a second call, for example from the destructor after a test has already taken
  // the server down.
  if (!servidor_) return;
  servidor_->stopAll(true);
  servidor_.reset();
}

// Clearing liberado_ and retidos_ means a new slow scenario holds sign-ins again, and EsperaRetido
// counts only sign-ins held under this scenario.
void PainelFalso::Define(Cenario c) {
  std::lock_guard<std::mutex> l(m_);
  cenario_ = c;
  liberado_ = false;
  retidos_ = 0;
}

std::vector<PainelFalso::Pedido> PainelFalso::Pedidos() const {
  std::lock_guard<std::mutex> l(m_);
  return pedidos_;
}

void PainelFalso::Limpa() {
  std::lock_guard<std::mutex> l(m_);
  pedidos_.clear();
}

bool PainelFalso::EsperaRetido(std::chrono::milliseconds ate) {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, ate, [&] { return retidos_ > 0; });
}

// liberado_ stays true until the next Define, so sign-ins that arrive later are not held either.
void PainelFalso::Libera() {
  std::lock_guard<std::mutex> l(m_);
  liberado_ = true;
  cv_.notify_all();
}

void PainelFalso::Atende(const Pedido& p, int& status, std::string& razao, std::string& corpo, bool& cookie) {
  std::unique_lock<std::mutex> l(m_);
  pedidos_.push_back(p);
  // The scenario in force when the request arrives decides the answer, even if Define runs while
  // the sign-in is held.
  const Cenario c = cenario_;
  if (p.caminho == "/signinApi") {
    if (c == Cenario::Lento) {
      ++retidos_;
      cv_.notify_all();
      cv_.wait(l, [&] { return liberado_; });
    }
    if (c == Cenario::Login401) {
      status = 401;
      razao = "Unauthorized";
      corpo = "{\"erro\":\"credenciais invalidas\"}";
      return;
    }
    corpo = c == Cenario::LoginSemToken ? "{\"ok\":true}" : std::string("{\"token\":\"") + kToken + "\"}";
    cookie = true;
    return;
  }
  // Sign-out gets an empty 200 in every scenario, Dados500 included.
  if (p.caminho == "/logout") return;
  if (c == Cenario::Dados500) {
    status = 500;
    razao = "Internal Server Error";
    corpo = "{\"erro\":\"falhou\"}";
    return;
  }
  corpo = "{\"recebido\":true}";
}

}  // namespace tessaro::test
