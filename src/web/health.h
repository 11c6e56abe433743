#pragma once
// The server's health (GET /health): the listeners of the engine serve and a
// pooled attachment answers "select 1 from rdb$database" within a bounded time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessaro::db {
class Pool;
}

namespace tessaro::web {

class Engine;

// Runs a check on a thread of its own and waits for it a bounded time, so a
// database that hangs cannot hold the caller. One check runs at a time: a
// caller that finds one running waits for that one instead of starting
// another, so callers never pile up threads behind a hung database.
class HealthProbe {
 public:
  // Throws when the checked thing does not answer.
  using Check = std::function<void()>;
  explicit HealthProbe(Check check);
  ~HealthProbe();  // waits for a check still running
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;

  // True when the check answered within `wait`; otherwise false, with the
  // reason (for the log, never for the client) in *failure.
  bool Run(std::chrono::milliseconds wait, std::string* failure = nullptr);

  // Whether `healthy` differs from the state seen at the previous call (the
  // first call counts as a change only when unhealthy): for logging changes
  // once instead of every poll.
  bool Changed(bool healthy);

 private:
  void Work();

  Check check_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::thread thread_;
  bool running_ = false;
  std::uint64_t started_ = 0;   // checks started so far
  std::uint64_t finished_ = 0;  // checks finished so far
  bool lastOk_ = false;
  std::string lastFailure_;
  std::atomic<int> seen_{1};  // 1 healthy, 0 not
};

// The database check: an attachment of the pool runs
// "select 1 from rdb$database"; an attachment the server dropped is attached
// again once. Throws when the database does not answer.
void CheckDatabase(db::Pool& pool);

struct Health {
  bool listeners = false;  // the engine's listeners serve
  bool database = false;   // the database answered in time
  bool Ok() const { return listeners && database; }
};

// The engine's health now. Logs a warning when it turns degraded (with the
// reason) and an info line when it is back.
Health CheckHealth(Engine& engine);

}  // namespace tessaro::web
