#pragma once
// The service module: loads the settings, starts the listeners and stops them.
#include <functional>
#include <memory>
#include <string>

#include "host/settings.h"

namespace Poco {
class ThreadPool;
}

namespace tessaro::web {
class Engine;
class Listener;
struct EngineConfig;
struct ListenerOptions;
}  // namespace tessaro::web

namespace tessaro::host {

// The bounds of [LIMITES] applied to the engine (sessions) and to a listener
// (connections, heads, keep-alive, bodies being read).
void AplicaLimites(const Settings& s, web::EngineConfig& cfg);
void AplicaLimites(const Settings& s, web::ListenerOptions& o);

class TessaroApi {
 public:
  using RouteBinder = std::function<void(web::Engine&)>;
  // exeDir: the executable's folder (settings, certificates, logs).
  TessaroApi(std::string exeDir, RouteBinder binder);
  ~TessaroApi();  // ServiceMainStop

  // The service start and stop events (service mode).
  void ServiceStart();
  void ServiceStop();
  void ServiceMain();
  void ServiceMainStop();
  void RunServer(int port);

  bool CanStop = true;
  const Settings& GetSettings() const { return settings_; }
  // The ports actually bound (0 when the listener is absent).
  int MainPort() const;
  int TokenPort() const;
  web::Engine* GetEngine() { return engine_.get(); }

 private:
  std::string exeDir_;
  RouteBinder binder_;
  Settings settings_;
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<Poco::ThreadPool> pool_;  // the listeners' request threads (1024 at most)
  std::unique_ptr<web::Listener> main_;
  std::unique_ptr<web::Listener> token_;
};

// Logs "OPENSSL library ok" once for each OpenSSL library in use (libcrypto,
// libssl), or the error line when one cannot be found.
void VerificaBibliotecasTls();

}  // namespace tessaro::host
