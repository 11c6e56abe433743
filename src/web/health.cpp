/*
 * Serves GET /health: HealthProbe runs a check callable on a worker thread and Run waits for it
 * with a timeout, and CheckHealth combines that result with whether the engine's listeners are up.
 * The counters started_ and finished_, guarded by mutex_, let a caller that arrives while a check
 * is running wait for that check instead of starting a thread. Changed keeps the last state so
 * that only transitions are logged.
 */
#include "web/health.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "db/firebird.h"
#include "db/pool.h"
#include "util/log.h"
#include "web/engine.h"
#include "web/listener.h"

namespace tessaro::web {

HealthProbe::HealthProbe(Check check) : check_(std::move(check)) {}

// Joins even a hung check, so destruction blocks until check_ returns.
HealthProbe::~HealthProbe() {
  if (thread_.joinable()) thread_.join();
}

// One check, on the probe's thread; its result is reported under the lock.
void HealthProbe::Work() {
  bool ok = false;
  std::string why;
  try {
    check_();
    ok = true;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "falha desconhecida";
  }
  // The result is stored under the lock before notify_all, so a waiter woken by finished_ reads
  // this check's lastOk_ and lastFailure_.
  std::lock_guard<std::mutex> lock(mutex_);
  lastOk_ = ok;
  lastFailure_ = std::move(why);
  ++finished_;
  running_ = false;
  done_.notify_all();
}

bool HealthProbe::Run(std::chrono::milliseconds wait, std::string* failure) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) {
    // The thread of the previous check has finished its work (it cleared
    // running_ under the lock): joining it does not wait.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread(&HealthProbe::Work, this);  // it reports only once this call waits
    } catch (const std::system_error& e) {
      if (failure) *failure = std::string("verificação não iniciada: ") + e.what();
      return false;
    }
    running_ = true;
    ++started_;
  }
  // This caller waits for the latest check started; with started_ 3 and finished_ 2 it waits until
  // finished_ reaches 3.
  const std::uint64_t mine = started_;
  // On timeout the thread keeps running, and the next Run finds running_ still true and waits on
  // that same check.
  if (!done_.wait_for(lock, wait, [&] { return finished_ >= mine; })) {
    if (failure) *failure = "sem resposta em " + std::to_string(wait.count()) + " ms";
    return false;
  }
  if (!lastOk_ && failure) *failure = lastFailure_;
  return lastOk_;
}

// The atomic exchange reads and stores in one step, so two concurrent polls with the same new
// state report the change only once.
bool HealthProbe::Changed(bool healthy) { return seen_.exchange(healthy ? 1 : 0) != (healthy ? 1 : 0); }

void CheckDatabase(db::Pool& pool) {
  db::PooledConnection c = pool.Acquire();
  // The loop runs at most twice: a lost connection on the first attempt reconnects and retries,
  // and any other error, or any error on the second attempt, propagates.
  for (int attempt = 0;; ++attempt) {
    try {
      db::Query q(*c, "select 1 from rdb$database");
      q.Open();
      if (!q.Next()) throw std::runtime_error("select 1 from rdb$database sem linha");
      return;
    } catch (const db::Error& e) {
      if (attempt > 0 || !e.IsConnectionLost()) throw;
    }
    c->Reconnect();  // throws when the database is still gone
  }
}

Health CheckHealth(Engine& engine) {
  Health h;
  const std::vector<int> ports = ListeningPorts(engine);
  const int tokenPort = engine.Config().tokenPort;
  // main holds when some port other than the token port is listening; token holds when no token
  // port is set (0) or that port is listening.
  const bool main = std::any_of(ports.begin(), ports.end(), [&](int p) { return p != tokenPort; });
  const bool token = tokenPort == 0 || std::find(ports.begin(), ports.end(), tokenPort) != ports.end();
  h.listeners = main && token;
  std::string why;
  h.database = engine.Health().Run(engine.Config().healthTimeout, &why);
  if (engine.Health().Changed(h.Ok())) {
    if (h.Ok())
      log::Info("Saúde: servidor normalizado");
    else
      log::Warning(std::string("Saúde: servidor degradado;") + (h.listeners ? "" : " listeners parados;") +
                   (h.database ? "" : " banco de dados: " + why));
  }
  return h;
}

}  // namespace tessaro::web
