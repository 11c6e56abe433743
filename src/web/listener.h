#pragma once
// An HTTP or HTTPS listener that hands every request to the engine.
#include <memory>
#include <string>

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::web
