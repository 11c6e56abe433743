// The attachment pool.
#include "db/pool.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "util/log.h"

namespace tessaro::db {

struct Pool::State {
  explicit State(PoolOptions o) : options(std::move(o)) {}

  const PoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable freed;  // an attachment came back or a slot opened
  std::vector<std::unique_ptr<Connection>> idle;  // most recently returned last
  std::size_t inUse = 0;
  std::size_t waiting = 0;
  std::uint64_t timeouts = 0;
  bool closed = false;

  // Takes back a rolled-back connection (attached or not). The one not kept
  // is detached by the caller, outside the lock.
  std::unique_ptr<Connection> Give(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mutex);
    --inUse;
    freed.notify_one();
    if (closed || !c->IsOpen() || idle.size() >= options.maxIdle) return c;
    idle.push_back(std::move(c));
    return nullptr;
  }

  // Frees a slot reserved for an attachment that could not be opened.
  void Unreserve() {
    std::lock_guard<std::mutex> lock(mutex);
    --inUse;
    freed.notify_one();
  }
};

Pool::Pool(PoolOptions o) : state_(std::make_shared<State>(std::move(o))) {}

Pool::~Pool() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
  }
  // `idle` detaches here, outside the lock.
}

const PoolOptions& Pool::Options() const { return state_->options; }

PooledConnection Pool::Acquire() {
  State& s = *state_;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    auto available = [&] { return !s.idle.empty() || s.inUse + s.idle.size() < s.options.maxAttachments; };
    if (!available()) {
      ++s.waiting;
      bool got = s.freed.wait_for(lock, s.options.acquireTimeout, available);
      --s.waiting;
      if (!got) {
        ++s.timeouts;
        throw PoolExhausted("No free database connection: all " +
                            std::to_string(s.options.maxAttachments) + " are in use (waited " +
                            std::to_string(s.options.acquireTimeout.count()) + " ms)");
      }
    }
    ++s.inUse;
    if (!s.idle.empty()) {
      std::unique_ptr<Connection> c = std::move(s.idle.back());
      s.idle.pop_back();
      return PooledConnection(state_, std::move(c));
    }
  }
  // A new attachment, opened outside the lock in the slot reserved above.
  try {
    auto c = std::make_unique<Connection>(s.options.params);
    c->Open();
    return PooledConnection(state_, std::move(c));
  } catch (...) {
    s.Unreserve();
    throw;
  }
}

Pool::Counts Pool::GetCounts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return {state_->inUse, state_->idle.size(), state_->waiting, state_->timeouts};
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    Return();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

void PooledConnection::Return() noexcept {
  if (!conn_) return;
  std::unique_ptr<Connection> c = std::move(conn_);
  std::shared_ptr<Pool::State> pool = std::move(pool_);
  try {
    c->ForgetQueries();
    c->SetRequestedIsolation(Isolation::ReadCommitted);
    try {
      c->Rollback();
    } catch (const Error& e) {
      // The attachment is not fit for the next owner.
      log::Warning(std::string("Rollback ao devolver a conexão falhou: ") + e.what());
      c->Close();
    }
  } catch (...) {
    c->Close();  // never throws
  }
  std::unique_ptr<Connection> dropped = pool->Give(std::move(c));
  // `dropped` detaches here, outside the pool's lock.
}

}  // namespace tessaro::db
