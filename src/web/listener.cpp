#include "web/listener.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <istream>
#include <mutex>

#include "util/log.h"
#include "web/engine.h"

namespace tessaro::web {

namespace {

void InitSslOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

class EngineHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit EngineHandler(Engine& engine) : engine_(engine) {}

  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    Request req;
    Response res;
    req.method = in.getMethod();
    std::string uri = in.getURI();
    size_t q = uri.find('?');
    req.path = UrlDecode(uri.substr(0, q), false);
    if (q != std::string::npos) {
      req.rawQuery = uri.substr(q + 1);
      req.query = ParseQuery(req.rawQuery);
    }
    for (const auto& [k, v] : in) req.headers.emplace_back(k, v);
    req.serverPort = in.serverAddress().port();
    req.clientAddress = in.clientAddress().host().toString();
    req.clientIsLocal = in.clientAddress().host().isLoopback();

    const std::size_t limit = engine_.Config().maxBodyBytes;
    // A body over the limit is refused before it is read.
    if (in.hasContentLength() && in.getContentLength64() > static_cast<Poco::Int64>(limit)) {
      req.body.assign(limit + 1, ' ');  // only its size matters to the engine
      engine_.Handle(req, res);
      out.setKeepAlive(false);
      Send(res, out);
      return;
    }
    // Only a body announced by Content-Length or chunked encoding is read:
    // without either there is none (reading would wait for the peer to close).
    std::istream& body = in.stream();
    const bool hasBody = in.hasContentLength() || in.getChunkedTransferEncoding();
    char buf[16384];
    while (hasBody && body && req.body.size() <= limit) {
      body.read(buf, sizeof buf);
      req.body.append(buf, static_cast<size_t>(body.gcount()));
    }
    if (req.body.size() > limit) out.setKeepAlive(false);
    engine_.Handle(req, res);
    Send(res, out);
  }

 private:
  static void Send(const Response& res, Poco::Net::HTTPServerResponse& out) {
    out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(res.status));
    for (const auto& [k, v] : res.headers) out.add(k, v);
    std::string type = res.contentType.empty() ? "application/json" : res.contentType;
    if (type.find("charset") == std::string::npos) type += "; charset=UTF-8";
    out.setContentType(type);
    out.setContentLength64(static_cast<Poco::Int64>(res.body.size()));
    out.sendBuffer(res.body.data(), res.body.size());
  }

  Engine& engine_;
};

class EngineHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit EngineHandlerFactory(Engine& engine) : engine_(engine) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new EngineHandler(engine_);
  }

 private:
  Engine& engine_;
};

}  // namespace

struct Listener::Impl {
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::HTTPServer> server;
  int port = 0;
};

Listener::Listener(Engine& engine, const ListenerOptions& o) : impl_(std::make_unique<Impl>()) {
  Poco::Net::SocketAddress addr(o.bindAddress.empty() ? "0.0.0.0" : o.bindAddress,
                                static_cast<Poco::UInt16>(o.port));
  Poco::Net::ServerSocket socket;  // plain unless replaced by a TLS socket
  if (o.tls) {
    InitSslOnce();
    // TLS 1.2 or newer with OpenSSL's default ciphers; no client certificate.
    Poco::Net::Context::Ptr ctx = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, o.keyFile,
                                                         o.certFile, "", Poco::Net::Context::VERIFY_NONE, 9,
                                                         false, "DEFAULT");
    ctx->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                          Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    Poco::Net::SecureServerSocket secure(ctx);
    socket = secure;
  }
  // SO_REUSEADDR for quick restarts, but never SO_REUSEPORT: a second server
  // on a port in use must fail instead of sharing its connections.
  socket.bind(addr, true, false);
  socket.listen(64);
  impl_->port = socket.address().port();
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(o.maxConcurrent);
  params->setMaxQueued(o.maxConcurrent);
  params->setKeepAlive(true);
  params->setServerName("MVC_TESSARO");
  Poco::ThreadPool* pool = o.pool;
  if (!pool) {
    impl_->pool = std::make_unique<Poco::ThreadPool>(2, o.maxConcurrent, 60);
    pool = impl_->pool.get();
  }
  impl_->server =
      std::make_unique<Poco::Net::HTTPServer>(new EngineHandlerFactory(engine), *pool, socket, params);
  impl_->server->start();
}

Listener::~Listener() {
  if (impl_->server) impl_->server->stopAll(true);
  impl_->server.reset();
  if (impl_->pool) impl_->pool->joinAll();
}

int Listener::Port() const { return impl_->port; }

}  // namespace tessaro::web
