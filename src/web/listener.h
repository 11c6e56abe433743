#pragma once
// An HTTP or HTTPS listener that hands every request to the engine.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Poco {
class ThreadPool;
}

namespace tessaro::web {

class Engine;

struct ListenerOptions {
  int port = 0;              // 0: any free port (tests)
  bool tls = false;
  std::string certFile;      // PEM certificate presented to clients
  std::string keyFile;       // PEM private key, no pass phrase
  int maxConcurrent = 1024;  // requests served at once
  std::string bindAddress;   // empty: all local addresses
  // Threads shared with other listeners (the process serves at most
  // maxConcurrent requests at once over all of them); null: a pool of its own.
  Poco::ThreadPool* pool = nullptr;

  // Slow and greedy clients.
  int backlog = 1024;  // connections the kernel queues before accept
  // The whole head of a request (and the TLS handshake) must arrive within
  // this time, however slowly its bytes trickle in.
  std::chrono::milliseconds headTimeout{10000};
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds keepAliveTimeout{5000};
  // Open connections at most, of one client address and of all; beyond them
  // a new connection is answered 503 at once and closed. 0: no cap.
  int maxConnectionsPerAddress = 64;
  int maxConnections = 1000;
  // Request bodies being read at once, in bytes over every listener; a body
  // that would go beyond is refused with 503 before it is read.
  std::size_t maxBodyBytesInFlight = 64u * 1024 * 1024;
};

class Listener {
 public:
  // Binds and starts serving; throws (Poco exceptions) when the port, the
  // certificate or the key cannot be used.
  Listener(Engine& engine, const ListenerOptions& options);
  ~Listener();  // stops and closes the socket and its connections
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const;
  // Connections being served now (admitted by the caps).
  int OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Request bodies being read now, over every listener of the process (a
// chunked body counts at the body limit until it ends).
struct BodiesInFlight {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
BodiesInFlight ReadingBodies();

// The ports of the listeners that serve `engine` now (started and not yet
// stopping).
std::vector<int> ListeningPorts(const Engine& engine);

}  // namespace tessaro::web
