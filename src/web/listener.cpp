#include "web/listener.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/ThreadPool.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <istream>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "util/log.h"
#include "web/access_log.h"
#include "web/engine.h"

namespace tessaro::web {

namespace {

using SteadyClock = std::chrono::steady_clock;

void InitSslOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

// Bodies being read at once, over every listener of the process.
std::atomic<std::size_t> g_bodyBytes{0};
std::atomic<std::size_t> g_bodies{0};

// The listeners serving each engine (for its health check).
std::mutex g_listeningMutex;
std::multimap<const Engine*, int> g_listening;

// Closes the connections whose request head did not arrive in time. Each
// connection registers a deadline; a thread of its own shuts down the socket
// of an expired one (the blocked read then fails and the connection ends).
class Watchdog {
 public:
  struct Entry {
    int fd;
    SteadyClock::time_point deadline;
    bool armed;
  };
  using Handle = std::list<Entry>::iterator;

  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  Handle Add(int fd, SteadyClock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_front(Entry{fd, deadline, true});
    WakeFor(deadline);
    return entries_.begin();
  }
  void Arm(Handle h, SteadyClock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    h->deadline = deadline;
    h->armed = true;
    WakeFor(deadline);
  }
  void Disarm(Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    h->armed = false;
  }
  void Remove(Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(h);
  }
  // Ends every connection now (the listener stops).
  void ShutdownAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : entries_) ::shutdown(e.fd, SHUT_RDWR);
  }

 private:
  // The thread sleeps until the earliest deadline it knows of; it is woken
  // only for a deadline before that (each request re-arms its connection,
  // and waking the thread for every request would scan every connection).
  void WakeFor(SteadyClock::time_point deadline) {
    if (deadline < nextWake_) {
      nextWake_ = deadline;
      wake_.notify_all();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      auto next = SteadyClock::now() + std::chrono::seconds(1);
      const auto now = SteadyClock::now();
      for (auto& e : entries_) {
        if (!e.armed) continue;
        if (e.deadline <= now) {
          e.armed = false;
          ::shutdown(e.fd, SHUT_RDWR);
        } else if (e.deadline < next) {
          next = e.deadline;
        }
      }
      nextWake_ = next;
      wake_.wait_until(lock, next);
      nextWake_ = SteadyClock::time_point::min();  // awake: scanning now
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;
  SteadyClock::time_point nextWake_ = SteadyClock::time_point::min();
  bool stop_ = false;
  std::thread thread_;
};

// The connection being served on this thread, so its handler can tell the
// watchdog that the head arrived and re-arm it for the next request.
struct Current {
  Watchdog* watchdog = nullptr;
  Watchdog::Handle handle;
  std::chrono::milliseconds rearm{0};
};
thread_local Current* t_current = nullptr;

// Open connections per client address and in all, for the caps.
class Connections {
 public:
  bool Enter(const std::string& address, int perAddress, int total) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total > 0 && all_ >= total) return false;
    int& mine = byAddress_[address];  // at least 1 here when the cap refuses
    if (perAddress > 0 && mine >= perAddress) return false;
    ++mine;
    ++all_;
    return true;
  }
  void Leave(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    --all_;
    if (--byAddress_[address] <= 0) byAddress_.erase(address);
  }
  // Connections that run now, counted from before the caps were checked.
  void Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) none_.notify_all();
  }
  int Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }
  void WaitForNone() {
    std::unique_lock<std::mutex> lock(mutex_);
    none_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  std::map<std::string, int> byAddress_;
  int all_ = 0;
  int running_ = 0;
};

// The answer of a request the server has no room for: the body inside the
// HTTP session, the whole answer before it starts.
const std::string kBusyBody = "{\"ERRO\":\"Servidor ocupado, tente novamente.\"}";
const std::string kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
    std::to_string(kBusyBody.size()) + "\r\nConnection: close\r\n\r\n" + kBusyBody;

class EngineHandler : public Poco::Net::HTTPRequestHandler {
 public:
  EngineHandler(Engine& engine, const ListenerOptions& o) : engine_(engine), o_(o) {}

  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    // The head is in: the watchdog leaves the request alone while it is served.
    if (t_current) t_current->watchdog->Disarm(t_current->handle);
    Serve(in, out);
    if (t_current)
      t_current->watchdog->Arm(t_current->handle, SteadyClock::now() + t_current->rearm);
  }

 private:
  void Serve(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) {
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
    req.tls = o_.tls;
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
    // Only a body announced by Content-Length or chunked encoding is read
    // (without either there is none), and only for a caller whose
    // credentials a route that takes a body accepts: anybody else is
    // answered from the head, and the connection closed with the body unread.
    const bool hasBody =
        (in.hasContentLength() && in.getContentLength64() > 0) || in.getChunkedTransferEncoding();
    if (hasBody && !engine_.AcceptsBody(req)) {
      out.setKeepAlive(false);
      engine_.Handle(req, res);
      Send(res, out);
      return;
    }
    // Bodies being read at once are bounded in bytes: a chunked body is
    // counted at the limit, since its size is known only at its end.
    const std::size_t reserve =
        !hasBody ? 0 : in.hasContentLength() ? static_cast<std::size_t>(in.getContentLength64()) : limit;
    if (reserve > 0 && g_bodyBytes.fetch_add(reserve) + reserve > o_.maxBodyBytesInFlight) {
      g_bodyBytes.fetch_sub(reserve);
      {
        // Answered here, without the engine: logged and counted all the same.
        RequestRecord record(engine_, req, res);
        record.Note(engine_.FindRoute(req.method, req.path));
        res.status = 503;
        res.body = kBusyBody;
      }
      out.setKeepAlive(false);
      Send(res, out);
      return;
    }
    struct Release {
      std::size_t n;
      ~Release() {
        g_bodyBytes.fetch_sub(n);
        if (n > 0) g_bodies.fetch_sub(1);
      }
    } release{reserve};
    if (reserve > 0) g_bodies.fetch_add(1);
    std::istream& body = in.stream();
    char buf[16384];
    while (hasBody && body && req.body.size() <= limit) {
      body.read(buf, sizeof buf);
      req.body.append(buf, static_cast<size_t>(body.gcount()));
    }
    if (req.body.size() > limit) out.setKeepAlive(false);
    engine_.Handle(req, res);
    Send(res, out);
  }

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
  const ListenerOptions& o_;
};

class EngineHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  EngineHandlerFactory(Engine& engine, const ListenerOptions& o) : engine_(engine), o_(o) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new EngineHandler(engine_, o_);
  }

 private:
  Engine& engine_;
  const ListenerOptions& o_;
};

// One connection: the caps, the head deadline, then Poco's HTTP session loop.
class GuardedConnection : public Poco::Net::TCPServerConnection {
 public:
  GuardedConnection(const Poco::Net::StreamSocket& s, const ListenerOptions& o, Connections& conns,
                    Watchdog& watchdog, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr factory)
      : TCPServerConnection(s), o_(o), conns_(conns), watchdog_(watchdog), params_(params), factory_(factory) {}

  void run() override {
    conns_.Started();
    struct Done {
      Connections& c;
      ~Done() { c.Finished(); }
    } done{conns_};
    std::string address;
    try {
      address = socket().peerAddress().host().toString();
    } catch (const std::exception&) {
      return;
    }
    const int fd = socket().impl()->sockfd();
    if (!conns_.Enter(address, o_.maxConnectionsPerAddress, o_.maxConnections)) {
      // Answered at once and closed (over TLS after the handshake, bounded
      // by a short time-out).
      if (o_.tls) {
        try {
          socket().setSendTimeout(Poco::Timespan(2, 0));
          socket().setReceiveTimeout(Poco::Timespan(2, 0));
          socket().sendBytes(kBusyAnswer.data(), static_cast<int>(kBusyAnswer.size()));
          socket().shutdown();
        } catch (const std::exception&) {
        }
      } else {
        ::send(fd, kBusyAnswer.data(), kBusyAnswer.size(), MSG_NOSIGNAL);
        // Half-close and take what the peer already sent, so that closing
        // does not reset the connection before the answer is read.
        ::shutdown(fd, SHUT_WR);
        timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char sink[4096];
        for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, 0) > 0; ++i) {
        }
      }
      return;
    }
    Current current{&watchdog_, watchdog_.Add(fd, SteadyClock::now() + o_.headTimeout),
                    o_.keepAliveTimeout + o_.headTimeout};
    t_current = &current;
    try {
      Poco::Net::HTTPServerConnection http(socket(), params_, factory_);
      http.run();
    } catch (const std::exception& e) {
      log::Warning(std::string("Conexão encerrada: ") + e.what());
    }
    t_current = nullptr;
    watchdog_.Remove(current.handle);
    conns_.Leave(address);
  }

 private:
  const ListenerOptions& o_;
  Connections& conns_;
  Watchdog& watchdog_;
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
};

class GuardedFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  GuardedFactory(const ListenerOptions& o, Connections& conns, Watchdog& watchdog,
                 Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory)
      : o_(o), conns_(conns), watchdog_(watchdog), params_(params), factory_(factory) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
    return new GuardedConnection(socket, o_, conns_, watchdog_, params_, factory_);
  }

 private:
  const ListenerOptions& o_;
  Connections& conns_;
  Watchdog& watchdog_;
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
};

}  // namespace

struct Listener::Impl {
  const Engine* engine = nullptr;
  ListenerOptions options;
  Connections connections;
  Watchdog watchdog;
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::TCPServer> server;
  int port = 0;
};

Listener::Listener(Engine& engine, const ListenerOptions& o) : impl_(std::make_unique<Impl>()) {
  impl_->options = o;
  const ListenerOptions& opts = impl_->options;
  Poco::Net::SocketAddress addr(o.bindAddress.empty() ? "0.0.0.0" : o.bindAddress,
                                static_cast<Poco::UInt16>(o.port));
  Poco::Net::ServerSocket socket;  // plain unless replaced by a TLS socket
  if (o.tls) {
    InitSslOnce();
    // TLS 1.2 or newer; TLS 1.2 offers only ECDHE key exchange with AEAD
    // ciphers (TLS 1.3 suites are all AEAD with ephemeral keys); no client
    // certificate.
    Poco::Net::Context::Ptr ctx = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, o.keyFile, o.certFile, "", Poco::Net::Context::VERIFY_NONE, 9, false,
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
        "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256");
    ctx->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                          Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    Poco::Net::SecureServerSocket secure(ctx);
    socket = secure;
  }
  // SO_REUSEADDR for quick restarts, but never SO_REUSEPORT: a second server
  // on a port in use must fail instead of sharing its connections.
  socket.bind(addr, true, false);
  socket.listen(o.backlog);
  impl_->port = socket.address().port();
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  // Connections beyond the caps are answered by GuardedConnection, so every
  // accepted connection gets a thread: a few more threads than connections.
  const int threads = o.maxConnections > 0 ? std::min(o.maxConcurrent, o.maxConnections + 16) : o.maxConcurrent;
  params->setMaxThreads(threads);
  params->setMaxQueued(o.maxConcurrent);
  params->setKeepAlive(true);
  params->setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(o.keepAliveTimeout.count()) * 1000));
  params->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(o.headTimeout.count()) * 1000));
  params->setServerName("MVC_TESSARO");
  Poco::ThreadPool* pool = o.pool;
  if (!pool) {
    impl_->pool = std::make_unique<Poco::ThreadPool>(2, threads, 60);
    pool = impl_->pool.get();
  }
  Poco::Net::HTTPRequestHandlerFactory::Ptr handlers = new EngineHandlerFactory(engine, opts);
  impl_->server = std::make_unique<Poco::Net::TCPServer>(
      new GuardedFactory(opts, impl_->connections, impl_->watchdog, params, handlers), *pool, socket, params);
  impl_->server->start();
  impl_->engine = &engine;
  std::lock_guard<std::mutex> lock(g_listeningMutex);
  g_listening.emplace(&engine, impl_->port);
}

Listener::~Listener() {
  {
    std::lock_guard<std::mutex> lock(g_listeningMutex);
    for (auto [it, end] = g_listening.equal_range(impl_->engine); it != end; ++it)
      if (it->second == impl_->port) {
        g_listening.erase(it);
        break;
      }
  }
  if (impl_->server) impl_->server->stop();  // accepts no more
  // Ends the connections being served and waits for them: they use this
  // listener's state.
  impl_->watchdog.ShutdownAll();
  impl_->connections.WaitForNone();
  impl_->server.reset();
  if (impl_->pool) impl_->pool->joinAll();
}

int Listener::Port() const { return impl_->port; }

int Listener::OpenConnections() const { return impl_->connections.Open(); }

BodiesInFlight ReadingBodies() { return {g_bodies.load(), g_bodyBytes.load()}; }

std::vector<int> ListeningPorts(const Engine& engine) {
  std::lock_guard<std::mutex> lock(g_listeningMutex);
  std::vector<int> ports;
  for (auto [it, end] = g_listening.equal_range(&engine); it != end; ++it) ports.push_back(it->second);
  return ports;
}

}  // namespace tessaro::web
