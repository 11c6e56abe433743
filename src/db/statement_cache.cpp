// The per-attachment cache of prepared statements.
#include "db/fb_internal.h"

namespace tessaro::db::fb {

// Moving the statement out leaves the caller as its only owner; it is no longer cached until it is
// handed back through Put.
std::optional<PreparedStatement> StatementCache::Take(const std::string& text) {
  auto it = index_.find(text);
  if (it == index_.end()) return std::nullopt;
  PreparedStatement p = std::move(*it->second);
  lru_.erase(it->second);
  index_.erase(it);
  return p;
}

void StatementCache::Put(PreparedStatement p) {
  // A statement prepared before the last Clear carries an older generation and is dropped instead
  // of cached. A text already in the cache is dropped too, so each text has at most one entry.
  if (!p.stmt || capacity_ == 0 || p.generation != generation_ || index_.count(p.text)) return;  // `p` is freed
  lru_.push_front(std::move(p));
  index_.emplace(lru_.front().text, lru_.begin());
  Trim();
}

void StatementCache::Clear() {
  ++generation_;
  index_.clear();
  lru_.clear();
}

void StatementCache::SetCapacity(std::size_t capacity) {
  capacity_ = capacity;
  Trim();
}

void StatementCache::Trim() {
  // Evicts from the back, which holds the least recently put entry. A capacity of 0 empties the
  // cache.
  while (lru_.size() > capacity_) {
    index_.erase(lru_.back().text);
    lru_.pop_back();
  }
}

}  // namespace tessaro::db::fb
