#pragma once
// A bounded set of attachments to one database, shared by the sessions.
//
//   db::Pool pool({params, /*maxAttachments*/ 20, /*maxIdle*/ 4, 5s});
//   db::PooledConnection c = pool.Acquire();  // waits, or throws PoolExhausted
//   c->Start(); db::Query q(*c, "..."); ...   // a Connection like any other
//   // c ends (or c.Return()): rolled back, then kept idle or detached
//
// At most maxAttachments attachments are open at once, in use and idle
// together. Acquire() hands out an idle attachment (the most recently
// returned first) or opens a new one; when every attachment is in use it
// waits up to acquireTimeout for one to come back and then throws
// PoolExhausted. A returned connection is rolled back; it is kept idle when it
// is still attached and fewer than maxIdle are idle, and detached otherwise.
// Queries still alive on a returned connection are cut off from it (their
// next use throws) so that they cannot run on its next owner.
//
// An idle attachment is not checked when handed out: when the server has
// dropped it, the owner sees Error::IsConnectionLost() on its first call and
// calls Connection::Reconnect().
//
// Acquire(), Counts() and the return of a PooledConnection may run on any
// thread; one PooledConnection is used from one thread at a time, as any
// Connection. The pool may be destroyed while connections are out: they are
// detached when they come back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "db/firebird.h"

namespace tessaro::db {

struct PoolOptions {
  ConnectParams params;
  std::size_t maxAttachments = 20;  // open at once, in use and idle
  std::size_t maxIdle = 4;          // kept open while nobody uses them
  std::chrono::milliseconds acquireTimeout{5000};  // the longest wait for a free attachment
};

// Every attachment stayed in use for the whole wait.
class PoolExhausted : public Error {
 public:
  using Error::Error;
};

class PooledConnection;

class Pool {
 public:
  explicit Pool(PoolOptions o);
  ~Pool();  // detaches the idle attachments
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An attached connection for one owner. Throws PoolExhausted after the
  // time-out, Error when a new attachment fails.
  PooledConnection Acquire();

  struct Counts {
    std::size_t inUse = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;     // callers blocked in Acquire() now
    std::uint64_t timeouts = 0;  // PoolExhausted thrown so far
  };
  Counts GetCounts() const;
  const PoolOptions& Options() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The one owner of a connection taken from a Pool; gives it back when it ends.
class PooledConnection {
 public:
  PooledConnection() = default;  // owns nothing
  PooledConnection(PooledConnection&& o) noexcept = default;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection() { Return(); }

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection* get() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

  // Rolls back and gives the connection back now (nothing when empty).
  void Return() noexcept;

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool::State> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  std::shared_ptr<Pool::State> pool_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace tessaro::db
