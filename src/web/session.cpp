/*
 * Keeps the database sessions of clients, each under a random id, and expires the ones left unused
 * past a timeout. A Session takes its connection from a pool or opens its own, but only on the
 * first DM() call, and starts a read-committed transaction on it. SessionStore maps ids to
 * sessions with their last-use time under one mutex; Find, Create, Stop, Sweep and the optional
 * sweeper thread all take that mutex. Sessions removed from the map are moved into a local that is
 * destroyed after the lock is released, so closing connections never blocks other callers.
 */
#include "web/session.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <random>

#include "util/log.h"

namespace tessaro::web {

// Logs show these first 12 hex digits of the id's SHA-256 rather than the id itself.
std::string SessionTag(const std::string& id) {
  Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
  sha.update(id);
  return Poco::DigestEngine::digestToHex(sha.digest()).substr(0, 12);
}

namespace {
// The mutex serialises the shared random_device. The result is 32 hex characters: each of four
// 32-bit draws gives 8 digits, lowest nibble first.
std::string RandomId() {
  static std::mutex m;
  static std::random_device rd;
  std::lock_guard<std::mutex> lock(m);
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 8; ++j) {
      id.push_back(hex[v & 0xF]);
      v >>= 4;
    }
  }
  return id;
}

}  // namespace

Session::Session(std::string id, db::Pool& pool, SessionOpenHook onOpen)
    : SessaoID(std::move(id)), pool_(&pool), onOpen_(std::move(onOpen)) {
  log::Info("Sessão_ID : " + SessionTag(SessaoID));
}

Session::Session(std::string id, const db::ConnectParams& params, SessionOpenHook onOpen)
    : SessaoID(std::move(id)), params_(params), onOpen_(std::move(onOpen)) {
  log::Info("Sessão_ID : " + SessionTag(SessaoID));
}

// On any failure the half-built connection is dropped before rethrowing, so the next DM() starts
// again from nothing. When the open hook returns true, its work is committed.
void Session::Attach() {
  try {
    if (pool_) {
      pooled_ = pool_->Acquire();
      conn_ = pooled_.get();
    } else {
      own_ = std::make_unique<db::Connection>(params_);
      own_->Open();
      conn_ = own_.get();
    }
    conn_->Start();
    requestedIsolation = db::Isolation::ReadCommitted;
    if (onOpen_ && onOpen_(*conn_)) conn_->Commit();
  } catch (const std::exception&) {
    log::Info("Erro na abertura do banco de dados! Caminho :" +
              (pool_ ? pool_->Options().params.database : params_.database));
    Drop();
    throw;
  }
}

// Attaches lazily on first use. Later calls only reopen a connection that was closed.
db::Connection& Session::DM() {
  if (!conn_) Attach();
  else if (!conn_->IsOpen()) conn_->Open();
  return *conn_;
}

// If reconnecting fails, Drop leaves conn_ null, so the next DM() attaches a new connection.
void Session::ReplaceConnection() noexcept {
  // The same connection attaches again: an idle attachment of the pool may
  // have been cut by the same event.
  if (conn_) {
    try {
      conn_->Reconnect();
      conn_->Start();
      requestedIsolation = db::Isolation::ReadCommitted;
      return;
    } catch (const std::exception& e) {
      log::Error(std::string("Erro ao reconectar ao banco de dados: ") + e.what());
    }
  }
  Drop();
}

// Errors from closing are swallowed to keep the noexcept. The pooled handle is returned whether or
// not an owned connection existed.
void Session::Drop() noexcept {
  conn_ = nullptr;
  try {
    if (own_) own_->Close();
  } catch (const std::exception&) {
  }
  own_.reset();
  pooled_.Return();
}

Session::~Session() {
  log::Info("Sessão finalizada :" + SessionTag(SessaoID));
  try {
    if (own_) own_->Close();  // rolls back an active transaction first
  } catch (const std::exception& e) {
    log::Error(std::string("Erro ao fechar a conexão da sessão: ") + e.what());
  }
  // A pooled connection goes back rolled back.
}

SessionStore::SessionStore(Factory factory, std::chrono::seconds timeout, SessionLimits limits)
    : factory_(std::move(factory)), timeout_(timeout), limits_(limits) {}

SessionStore::~SessionStore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopSweeper_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

// A second call is a no-op while the thread runs. The wait ends early when the destructor notifies
// after setting stopping_.
void SessionStore::StartSweeper(std::chrono::milliseconds interval) {
  if (sweeper_.joinable()) return;
  sweeper_ = std::thread([this, interval] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      stopSweeper_.wait_for(lock, interval);
      if (stopping_) break;
      std::vector<std::shared_ptr<Session>> expired;
      ExpireLocked(util::Now(), expired);
      lock.unlock();
      expired.clear();  // closed outside the lock
      lock.lock();
    }
  });
}

// Expiry is inclusive. With a 30 s timeout, a session last used exactly 30 s ago is expired.
void SessionStore::ExpireLocked(util::TimePoint now, std::vector<std::shared_ptr<Session>>& expired) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.lastUse >= timeout_) {
      expired.push_back(std::move(it->second.session));
      it = sessions_.erase(it);
    } else
      ++it;
  }
}

void SessionStore::Sweep() {
  std::vector<std::shared_ptr<Session>> expired;
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(util::Now(), expired);
}

// An empty address means any address. The oldest idle session wins: of idle sessions last used at
// 10:00 and 10:05, the 10:00 one is evicted.
std::shared_ptr<Session> SessionStore::EvictIdleLocked(const std::string& address) {
  Map::iterator victim = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (!address.empty() && it->second.session->clientAddress != address) continue;
    // A session some request holds (or is about to) is not idle.
    if (it->second.session.use_count() > 1) continue;
    if (victim == sessions_.end() || it->second.lastUse < victim->second.lastUse) victim = it;
  }
  if (victim == sessions_.end()) return nullptr;
  auto s = std::move(victim->second.session);
  sessions_.erase(victim);
  return s;
}

std::shared_ptr<Session> SessionStore::Find(const std::string& id) {
  if (id.empty()) return nullptr;
  std::shared_ptr<Session> expired;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = util::Now();
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  if (now - it->second.lastUse >= timeout_) {
    expired = std::move(it->second.session);
    sessions_.erase(it);
    return nullptr;
  }
  it->second.lastUse = now;
  return it->second.session;
}

// Expired sessions are purged before the caps are checked, so they never take up room. When a cap
// is reached, only an idle session can be evicted; otherwise SessionLimit is thrown.
std::shared_ptr<Session> SessionStore::Create(const std::string& clientAddress) {
  std::vector<std::shared_ptr<Session>> gone;  // closed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ExpireLocked(util::Now(), gone);
    if (limits_.maxPerAddress > 0) {
      std::size_t mine = 0;
      for (const auto& [id, e] : sessions_) mine += e.session->clientAddress == clientAddress ? 1 : 0;
      if (mine >= limits_.maxPerAddress) {
        auto victim = EvictIdleLocked(clientAddress);
        if (!victim) throw SessionLimit("Limite de sessões por endereço atingido");
        gone.push_back(std::move(victim));
      }
    }
    // Sessions being made count against the cap too, so that callers
    // arriving together cannot overshoot it.
    if (limits_.maxSessions > 0 && sessions_.size() + creating_ >= limits_.maxSessions) {
      auto victim = EvictIdleLocked({});
      if (!victim) throw SessionLimit("Limite de sessões atingido");
      gone.push_back(std::move(victim));
    }
    ++creating_;
  }
  gone.clear();
  std::shared_ptr<Session> session;
  try {
    // The factory runs without the lock, because opening a session may be slow.
    session = factory_(RandomId());
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    --creating_;
    throw;  // nothing is registered
  }
  session->clientAddress = clientAddress;
  std::lock_guard<std::mutex> lock(mutex_);
  --creating_;
  sessions_[session->SessaoID] = Entry{session, util::Now()};
  return session;
}
void SessionStore::Stop(const std::string& id) {
  std::shared_ptr<Session> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  gone = std::move(it->second.session);
  sessions_.erase(it);
}

// Counts only registered sessions; sessions still being created are not included.
size_t SessionStore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

}  // namespace tessaro::web
