#pragma once
// In-memory web sessions keyed by the "dtsessionid" cookie. Each session owns
// one database connection once it needs one; the actions of one session run
// one at a time.
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "db/pool.h"
#include "util/clock.h"

namespace tessaro::web {

inline constexpr const char* kSessionCookie = "dtsessionid";

// A short, stable tag that names a session in the log without revealing its id.
std::string SessionTag(const std::string& id);

struct LoggedUser {
  bool valid = false;
  std::string name;
  std::vector<std::string> roles;
  util::TimePoint loginTime{};
  std::string realm;
};

// Called with a session's connection once it is open, inside its first
// transaction (the routes load what they keep from the database there).
// Answers true when it used the connection: the session then commits and
// closes it until first use.
using SessionOpenHook = std::function<bool(db::Connection&)>;

// A web session: the caller's login, its data, and (from the first request
// that touches the database on) one attachment of the engine's pool, kept
// until the session ends and then given back rolled back.
class Session {
 public:
  // Takes its attachment from `pool` when first used.
  Session(std::string id, db::Pool& pool, SessionOpenHook onOpen = {});
  // Opens its own attachment with `params` when first used (tests, tools).
  Session(std::string id, const db::ConnectParams& params, SessionOpenHook onOpen = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string SessaoID;
  // The session's connection, attached (and the open hook run) on first use.
  // Throws when the database cannot be opened or the pool is exhausted.
  db::Connection& DM();
  bool HasConnection() const { return conn_ != nullptr; }
  // After a lost attachment: the connection is attached again (or, when
  // that fails, dropped and attached on next use). Never throws.
  void ReplaceConnection() noexcept;

  // Held by a request for the whole of its action.
  std::mutex& ActionMutex() { return actionMutex_; }

  LoggedUser user;
  // The isolation that the session's current transaction was started for.
  db::Isolation requestedIsolation = db::Isolation::ReadCommitted;
  std::map<std::string, std::string> data;
  // The listener (its port) that created the session: a cookie is honoured
  // only there.
  int listenerPort = 0;
  // The client address that created the session (for the per-address cap).
  std::string clientAddress;

 private:
  void Attach();
  void Drop() noexcept;  // lets the connection go without attaching again
  db::Pool* pool_ = nullptr;
  db::ConnectParams params_;
  SessionOpenHook onOpen_;
  db::PooledConnection pooled_;
  std::unique_ptr<db::Connection> own_;
  db::Connection* conn_ = nullptr;
  std::mutex actionMutex_;
};

// Too many live sessions, and none idle that could make room.
class SessionLimit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SessionLimits {
  std::size_t maxSessions = 0;    // 0: no limit
  std::size_t maxPerAddress = 0;  // 0: no limit
};

class SessionStore {
 public:
  using Factory = std::function<std::shared_ptr<Session>(const std::string& id)>;
  SessionStore(Factory factory, std::chrono::seconds timeout, SessionLimits limits = {});
  ~SessionStore();

  // The live session with this id (its last use is refreshed), or null.
  std::shared_ptr<Session> Find(const std::string& id);
  // A new session with a fresh random id for a caller at `clientAddress`.
  // At a cap, the least recently used idle session (of that address for the
  // per-address cap) is closed to make room; SessionLimit when none is idle.
  // Throws when the factory does.
  std::shared_ptr<Session> Create(const std::string& clientAddress = {});
  // Ends a session (expiry, logout, refused login). The object dies when the
  // last request holding it lets go.
  void Stop(const std::string& id);
  size_t Count();
  // Closes the expired sessions now.
  void Sweep();
  // Sweeps every `interval` on a thread of its own until the store ends.
  void StartSweeper(std::chrono::milliseconds interval);

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    util::TimePoint lastUse;
  };
  using Map = std::map<std::string, Entry>;
  void ExpireLocked(util::TimePoint now, std::vector<std::shared_ptr<Session>>& expired);
  // The least recently used session nobody is using (of `address` when not
  // empty), removed from the map; null when every one is busy.
  std::shared_ptr<Session> EvictIdleLocked(const std::string& address);

  Factory factory_;
  std::chrono::seconds timeout_;
  SessionLimits limits_;
  std::mutex mutex_;
  Map sessions_;
  std::size_t creating_ = 0;  // sessions being made (counted against the cap)
  std::thread sweeper_;
  std::condition_variable stopSweeper_;
  bool stopping_ = false;
};

}  // namespace tessaro::web
