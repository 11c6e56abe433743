/*
 * Runs the server's lifecycle for both run modes. ServiceStart wraps ServiceMain, which logs the
 * version, checks the TLS libraries and calls RunServer. RunServer loads the settings, sizes the
 * background tasks and builds the engine, letting the binder register routes on it. It then opens
 * the main listener and, when enabled, the token listener, both on one thread pool.
 * ServiceMainStop, also called by the destructor, tears these down in reverse order. Start-up
 * failures are written out rather than thrown, so the process keeps waiting for its stop signal.
 */
#include "host/server.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <iostream>
#include <typeinfo>

#include "host/entry.h"
#include "util/background.h"
#include "util/log.h"
#include "web/engine.h"
#include "web/listener.h"

namespace tessaro::host {

namespace {

// The file that a symbol of ours was resolved from, or "".
std::string LibraryOf(const void* symbol) {
  Dl_info info{};
  if (symbol && dladdr(symbol, &info) && info.dli_fname) return info.dli_fname;
  return {};
}

std::string ClassName(const std::exception& e) {
  // Poco exceptions give their own class name and full text; others fall back to typeid, whose
  // name may be compiler-mangled.
  if (auto* p = dynamic_cast<const Poco::Exception*>(&e)) return p->className();
  return typeid(e).name();
}

std::string Message(const std::exception& e) {
  if (auto* p = dynamic_cast<const Poco::Exception*>(&e)) return p->displayText();
  return e.what();
}

}  // namespace

void VerificaBibliotecasTls() {
  struct Lib {
    const char* name;
    const void* symbol;
  } libs[] = {{"libcrypto", reinterpret_cast<const void*>(&OpenSSL_version)},
              {"libssl", reinterpret_cast<const void*>(&SSL_CTX_new)}};
  for (const auto& lib : libs) {
    if (!LibraryOf(lib.symbol).empty())
      log::Info("OPENSSL library ok");
    else
      log::Error(std::string("Required OPENSSL library not found in the exe folder: ") + lib.name +
                 "\r\nDownload INDY compatible OpenSSL Libraries from https://www.openssl.org/source/");
  }
}

TessaroApi::TessaroApi(std::string exeDir, RouteBinder binder)
    : exeDir_(std::move(exeDir)), binder_(std::move(binder)) {}

TessaroApi::~TessaroApi() { ServiceMainStop(); }

void TessaroApi::ServiceStart() {
  // Until RunServer has called PegaPath, this check and the first one in ServiceMain see settings_
  // as default-constructed.
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceStart begin");
  ServiceMain();
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceStart end");
}

void TessaroApi::ServiceStop() {
  ServiceMainStop();
  CanStop = true;
}

void TessaroApi::ServiceMain() {
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceMain begin");
  CanStop = false;
  log::Info("Versão: " + VersaoPrograma());
  VerificaBibliotecasTls();
  try {
    RunServer(8080);
  } catch (const std::exception& e) {
    std::cout << ClassName(e) << ": " << Message(e) << std::endl;
  }
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceMain end");
}

void AplicaLimites(const Settings& s, web::EngineConfig& cfg) {
  // At least one session is always allowed; a negative per-address value becomes 0.
  cfg.sessionLimits.maxSessions = static_cast<std::size_t>(std::max(1, s.maxSessoes));
  cfg.sessionLimits.maxPerAddress = static_cast<std::size_t>(std::max(0, s.maxSessoesPorIp));
}

void AplicaLimites(const Settings& s, web::ListenerOptions& o) {
  o.backlog = s.backlog;
  o.headTimeout = std::chrono::milliseconds(s.tempoCabecalhoMs);
  o.keepAliveTimeout = std::chrono::milliseconds(s.keepAliveMs);
  o.maxConnections = s.maxConexoes;
  o.maxConnectionsPerAddress = s.maxConexoesPorIp;
  // Megabytes to bytes with a floor of 1: 0 gives 1048576, and 16 gives 16777216.
  o.maxBodyBytesInFlight = static_cast<std::size_t>(std::max(1, s.corposEmLeituraMb)) * 1024 * 1024;
}

void TessaroApi::RunServer(int /*port: the ports come from the settings*/) {
  if (settings_.logCompleto) log::Info("TTessaro_API.RunServer begin");
  PegaPath(exeDir_, settings_);
  if (settings_.defaultSigningKey)
    log::Warning(
        "Chave de assinatura dos tokens padrão em uso: configure GIRO_JWT_SECRET_ENC em API_TESSARO_HTTP.INI");

  util::background::Configure({static_cast<std::size_t>(std::max(1, settings_.tarefasFundo)),
                               static_cast<std::size_t>(std::max(0, settings_.filaTarefasFundo))});
  web::EngineConfig cfg;
  cfg.exeDir = exeDir_;
  cfg.settings = settings_;
  // 0 here means no token port, matching the condition that creates the token listener below.
  cfg.tokenPort = settings_.apiHttp && !settings_.portaToken.empty() ? settings_.TokenPort() : 0;
  AplicaLimites(settings_, cfg);
  engine_ = std::make_unique<web::Engine>(cfg);
  // Routes are bound before any listener exists, so no request reaches an engine without them.
  if (binder_) binder_(*engine_);

  // Poco pool of 2 to 1024 threads, with idle threads kept for 60 seconds, shared by both
  // listeners.
  pool_ = std::make_unique<Poco::ThreadPool>(2, 1024, 60);

  try {
    web::ListenerOptions main;
    main.pool = pool_.get();
    AplicaLimites(settings_, main);
    main.port = settings_.MainPort();
    // The range check throws before binding, and the exception is logged by the catch below.
    if (main.port < 0 || main.port > 65535)
      throw Poco::InvalidArgumentException("porta fora da faixa", std::to_string(main.port));
    main.tls = settings_.utilizaSsl;
    main.certFile = exeDir_ + "/cacert.pem";
    main.keyFile = exeDir_ + "/privkey.pem";
    main_ = std::make_unique<web::Listener>(*engine_, main);

    // If the token listener fails, the main listener already created stays up; the catch only
    // logs.
    if (settings_.apiHttp && !settings_.portaToken.empty()) {
      web::ListenerOptions token;
      token.pool = pool_.get();
      AplicaLimites(settings_, token);
      token.port = settings_.TokenPort();
      if (token.port < 0 || token.port > 65535)
        throw Poco::InvalidArgumentException("porta fora da faixa", std::to_string(token.port));
      token_ = std::make_unique<web::Listener>(*engine_, token);
      log::Info("HTTP interno ativo na porta " + settings_.portaToken);
    }
  } catch (const std::exception& e) {
    log::Error("Falha em TTessaro_API.RunServer, motivo: " + ClassName(e) + " - " + Message(e));
  }
  if (settings_.logCompleto) log::Info("TTessaro_API.RunServer end");
}

void TessaroApi::ServiceMainStop() {
  CanStop = true;
  // Returning early makes a second call, such as the destructor after ServiceStop, do nothing.
  if (!main_ && !token_ && !engine_) return;  // already stopped
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceMainStop begin");
  // Listeners go first so that no new request arrives. The pool is then joined so requests in
  // flight finish while the engine still exists. Background tasks stop before the engine is
  // released.
  token_.reset();
  main_.reset();
  if (pool_) pool_->joinAll();
  pool_.reset();
  util::background::StopAll();
  engine_.reset();  // closes the remaining sessions and their connections
  log::Info("Servidor finalizado");
  if (settings_.logCompleto) log::Info("TTessaro_API.ServiceMainStop end");
}

int TessaroApi::MainPort() const { return main_ ? main_->Port() : 0; }
int TessaroApi::TokenPort() const { return token_ ? token_->Port() : 0; }

}  // namespace tessaro::host
