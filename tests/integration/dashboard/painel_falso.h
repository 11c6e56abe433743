#pragma once
// A local dashboard server for the tests of the dashboard push: plain HTTP on
// 127.0.0.1, the sign-in that hands out a token and a session cookie, the
// data paths and the sign-out. It records every request (with the cookie and
// authorization it carried) and answers as the scenario says: normally, 401
// at sign-in, a sign-in without token, 500 to the data, or slowly (each
// sign-in is held until the test releases it). It can also be down (its port
// closed) and come back on the same port.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace tessaro::test {

class PainelFalso {
 public:
  enum class Cenario { Normal, Login401, LoginSemToken, Dados500, Lento };

  struct Pedido {
    std::string metodo, caminho, cookie, autorizacao, contentType, accept, corpo;
  };

  static constexpr const char* kToken = "tok-secreto-123";
  static constexpr const char* kCookie = "sessao=abc123";

  PainelFalso();
  ~PainelFalso();
  PainelFalso(const PainelFalso&) = delete;
  PainelFalso& operator=(const PainelFalso&) = delete;

  int Porta() const { return porta_; }
  void Define(Cenario c);
  // Closes the port (the server is down) / listens again on the same port.
  void Desliga();
  void Liga();

  std::vector<Pedido> Pedidos() const;
  void Limpa();

  // Slow scenario: true once a sign-in is being held (waits at most `ate`).
  bool EsperaRetido(std::chrono::milliseconds ate);
  // Lets every held sign-in (and the later ones) go on.
  void Libera();

  // Called by the request handler.
  void Atende(const Pedido& p, int& status, std::string& razao, std::string& corpo, bool& cookie);

 private:
  int porta_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> servidor_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  Cenario cenario_ = Cenario::Normal;
  std::vector<Pedido> pedidos_;
  int retidos_ = 0;
  bool liberado_ = false;
};

}  // namespace tessaro::test
