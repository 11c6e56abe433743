#pragma once
// In-memory web sessions keyed by the "dtsessionid" cookie. Each session owns
// one database connection; the actions of one session run one at a time.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/firebird.h"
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

class Session {
 public:
  // Opens the connection, starts a transaction and runs the open hook.
  // Throws when the database cannot be opened.
  Session(std::string id, const db::ConnectParams& params, const SessionOpenHook& onOpen = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string SessaoID;
  db::Connection& DM() { return *dm_; }

  // Held by a request for the whole of its action.
  std::mutex& ActionMutex() { return actionMutex_; }

  LoggedUser user;
  // The isolation that the session's current transaction was started for.
  db::Isolation requestedIsolation = db::Isolation::ReadCommitted;
  std::map<std::string, std::string> data;

 private:
  std::unique_ptr<db::Connection> dm_;
  std::mutex actionMutex_;
};

class SessionStore {
 public:
  using Factory = std::function<std::shared_ptr<Session>(const std::string& id)>;
  SessionStore(Factory factory, std::chrono::seconds timeout);

  // The live session with this id (its last use is refreshed), or null.
  std::shared_ptr<Session> Find(const std::string& id);
  // A new session with a fresh random id; throws when the factory does.
  std::shared_ptr<Session> Create();
  // Ends a session (expiry, logout, refused login). The object dies when the
  // last request holding it lets go.
  void Stop(const std::string& id);
  size_t Count();

 private:
  void SweepLocked(util::TimePoint now, std::vector<std::shared_ptr<Session>>& expired);
  struct Entry {
    std::shared_ptr<Session> session;
    util::TimePoint lastUse;
  };
  Factory factory_;
  std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
  util::TimePoint lastSweep_{};
};

}  // namespace tessaro::web
