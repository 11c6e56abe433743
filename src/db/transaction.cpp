// The connection's current transaction: start, commit, rollback.
#include "db/fb_internal.h"

namespace tessaro::db {

using namespace fb;

bool Connection::InTransaction() const { return static_cast<bool>(impl_->tra); }
const TxOptions& Connection::CurrentTxOptions() const { return tx_; }

void Connection::Start(const TxOptions& o) {
  if (impl_->tra) throw Error("A transaction is already active");
  Open();
  Status st;
  Owned<IXpbBuilder> tpb(Util()->getXpbBuilder(st.get(), IXpbBuilder::TPB, nullptr, 0));
  tpb->insertTag(st.get(), o.readOnly ? isc_tpb_read : isc_tpb_write);
  if (o.isolation == Isolation::Snapshot) {
    tpb->insertTag(st.get(), isc_tpb_concurrency);
  } else {
    tpb->insertTag(st.get(), isc_tpb_read_committed);
    tpb->insertTag(st.get(), isc_tpb_rec_version);
  }
  if (o.wait) {
    tpb->insertTag(st.get(), isc_tpb_wait);
    int timeout = o.lockTimeoutSeconds > 0 ? o.lockTimeoutSeconds : params_.lockTimeoutSeconds;
    if (timeout > 0) tpb->insertInt(st.get(), isc_tpb_lock_timeout, timeout);
  } else {
    tpb->insertTag(st.get(), isc_tpb_nowait);
  }
  impl_->tra = Owned<ITransaction>(impl_->att->startTransaction(
      st.get(), tpb->getBufferLength(st.get()), tpb->getBuffer(st.get())));
  tx_ = o;
}

void Connection::EnsureTransaction() {
  if (!impl_->tra) Start(TxOptions{});
}

void Connection::Commit() {
  if (!impl_->tra) return;
  for (Query* q : queries_) q->FreeCursor();
  Status st;
  // Throws: a failed commit leaves the transaction running (and owned).
  impl_->tra.EndWith([&](ITransaction* t) { t->commit(st.get()); });
}

void Connection::Rollback() {
  if (!impl_->tra) return;
  for (Query* q : queries_) q->FreeCursor();
  // A transaction whose rollback fails cannot be used any more (usually a
  // lost attachment): it is let go either way.
  if (auto e = impl_->tra.Reset()) throw *e;
}

}  // namespace tessaro::db
