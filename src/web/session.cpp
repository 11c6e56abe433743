#include "web/session.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <random>

#include "util/log.h"

namespace tessaro::web {

std::string SessionTag(const std::string& id) {
  Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
  sha.update(id);
  return Poco::DigestEngine::digestToHex(sha.digest()).substr(0, 12);
}

namespace {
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

Session::Session(std::string id, const db::ConnectParams& params, const SessionOpenHook& onOpen)
    : SessaoID(std::move(id)), dm_(std::make_unique<db::Connection>(params)) {
  log::Info("Sessão_ID : " + SessionTag(SessaoID));
  try {
    dm_->Open();
    dm_->Start();
    if (onOpen && onOpen(*dm_)) {
      dm_->Commit();
      dm_->Close();
    }
  } catch (const std::exception&) {
    log::Info("Erro na abertura do banco de dados! Caminho :" + params.database);
    throw;
  }
}

Session::~Session() {
  log::Info("Sessão finalizada :" + SessionTag(SessaoID));
  try {
    if (dm_) dm_->Close();  // rolls back an active transaction first
  } catch (const std::exception& e) {
    log::Error(std::string("Erro ao fechar a conexão da sessão: ") + e.what());
  }
}

SessionStore::SessionStore(Factory factory, std::chrono::seconds timeout)
    : factory_(std::move(factory)), timeout_(timeout) {}

void SessionStore::SweepLocked(util::TimePoint now, std::vector<std::shared_ptr<Session>>& expired) {
  if (now - lastSweep_ < std::chrono::minutes(1)) return;
  lastSweep_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.lastUse >= timeout_) {
      expired.push_back(std::move(it->second.session));
      it = sessions_.erase(it);
    } else
      ++it;
  }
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

std::shared_ptr<Session> SessionStore::Create() {
  std::string id = RandomId();
  auto session = factory_(id);  // may throw: nothing is registered then
  std::vector<std::shared_ptr<Session>> expired;  // closed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = util::Now();
  SweepLocked(now, expired);
  sessions_[id] = Entry{session, now};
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

size_t SessionStore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

}  // namespace tessaro::web
