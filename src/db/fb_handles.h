#pragma once
// Status objects and owning holders for the objects of the Firebird 3 object
// API. Private to the Firebird layer (src/db); callers use db/firebird.h.
#include <firebird/Interface.h>

#include <optional>
#include <utility>

#include "db/firebird.h"

namespace tessaro::db::fb {

using namespace Firebird;

IMaster* Master();
IUtil* Util();
IProvider* Dispatcher();  // the process's y-valve; lives as long as the process

// The whole status vector as one Error.
Error ErrorFrom(IStatus* status);

// A status whose every failing call throws Error at once (the object API's
// methods call checkException after each call).
class ThrowingStatus : public BaseStatusWrapper<ThrowingStatus> {
 public:
  explicit ThrowingStatus(IStatus* s) : BaseStatusWrapper<ThrowingStatus>(s) {}
  static void checkException(ThrowingStatus* s) {
    if (s->dirty && (s->getState() & IStatus::STATE_ERRORS)) throw ErrorFrom(s);
  }
};

// Status objects owned for one sequence of calls. `Status` throws on the
// first failure; `QuietStatus` lets cleanup code look at the outcome itself.
template <class Wrapper>
class OwnedStatus {
 public:
  OwnedStatus() : raw_(Master()->getStatus()), wrapper_(raw_) {}
  ~OwnedStatus() { raw_->dispose(); }
  OwnedStatus(const OwnedStatus&) = delete;
  OwnedStatus& operator=(const OwnedStatus&) = delete;
  Wrapper* get() { return &wrapper_; }
  bool Failed() { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }

 private:
  IStatus* raw_;
  Wrapper wrapper_;
};
using Status = OwnedStatus<ThrowingStatus>;
using QuietStatus = OwnedStatus<CheckStatusWrapper>;

// How an owner lets go of each kind of object. End() is the call that ends
// the object on the server side and releases the interface when it succeeds;
// when it fails, the owner releases the interface itself (the object is then
// unusable anyway, usually because the attachment is gone).
template <class T>
struct Ending;

template <>
struct Ending<IAttachment> {
  template <class S>
  static void End(IAttachment* p, S* s) { p->detach(s); }
};
// An active transaction that nobody committed is rolled back.
template <>
struct Ending<ITransaction> {
  template <class S>
  static void End(ITransaction* p, S* s) { p->rollback(s); }
};
template <>
struct Ending<IStatement> {
  template <class S>
  static void End(IStatement* p, S* s) { p->free(s); }
};
template <>
struct Ending<IResultSet> {
  template <class S>
  static void End(IResultSet* p, S* s) { p->close(s); }
};
// A blob that was not closed is cancelled (a new one is discarded).
template <>
struct Ending<IBlob> {
  template <class S>
  static void End(IBlob* p, S* s) { p->cancel(s); }
};
// Reference-counted objects without a server-side end.
template <>
struct Ending<IMessageMetadata> {
  template <class S>
  static void End(IMessageMetadata* p, S*) { p->release(); }
};
template <>
struct Ending<IMetadataBuilder> {
  template <class S>
  static void End(IMetadataBuilder* p, S*) { p->release(); }
};
template <>
struct Ending<IXpbBuilder> {
  template <class S>
  static void End(IXpbBuilder* p, S*) { p->dispose(); }
};

// The one owner of a Firebird object: ends it when it goes (see Ending), and
// can be moved but not copied. A raw pointer from get() is for calls only;
// nobody else releases it.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* p) noexcept : p_(p) {}
  Owned(Owned&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Ends the object and lets it go; never throws. Returns the failure of the
  // ending call (rollback, detach...) for callers that report it.
  std::optional<Error> Reset() noexcept {
    if (!p_) return std::nullopt;
    T* p = std::exchange(p_, nullptr);
    std::optional<Error> failure;
    try {
      QuietStatus st;
      Ending<T>::End(p, st.get());
      if (st.Failed()) {
        if constexpr (requires { p->release(); }) p->release();
        failure = ErrorFrom(st.get());
      }
    } catch (...) {
      // Out of memory while building the status or the message: nothing
      // more can be done for this object.
    }
    return failure;
  }

  // Runs `end` on the object: a call that releases it when it succeeds and
  // throws when it fails (commit, close). The holder lets go only on
  // success; on failure it still owns the object.
  template <class F>
  void EndWith(F&& end) {
    if (!p_) return;
    end(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace tessaro::db::fb
