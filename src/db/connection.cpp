// Attachments, errors and status vectors.
#include <algorithm>
#include <cctype>

#include "db/fb_internal.h"
#include "util/log.h"

namespace tessaro::db {

namespace fb {

// Built once in a function-local static, so concurrent first calls still get one initialisation
// and later calls get the cached pointer.
IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}
IUtil* Util() { return Master()->getUtilInterface(); }
// The dispatcher is cached the same way as the master, unlike Util(), which asks the master again
// on every call.
IProvider* Dispatcher() {
  static IProvider* provider = Master()->getDispatcher();
  return provider;
}

namespace {

// Walks the status vector as tag/argument pairs and keeps only the values after isc_arg_gds; for
// example {isc_arg_gds, A, isc_arg_string, p, isc_arg_end} yields {A}. A null vector gives an
// empty list.
std::vector<std::intptr_t> GdsCodes(const intptr_t* v) {
  std::vector<std::intptr_t> codes;
  if (!v) return codes;
  while (*v != isc_arg_end) {
    intptr_t tag = *v++;
    if (tag == isc_arg_gds) {
      codes.push_back(*v++);
    } else if (tag == isc_arg_cstring) {
      // A counted string occupies two slots, so skipping only one would read the pointer as the
      // next tag.
      v += 2;  // length, pointer
    } else {
      ++v;  // one argument
    }
  }
  return codes;
}

}  // namespace

// Combines the formatted text, the SQL code derived from the vector, and the list of gds codes
// into one Error.
Error ErrorFrom(IStatus* status) {
  char buffer[8192];
  unsigned n = Util()->formatStatus(buffer, sizeof buffer, status);
  // Clamps to the buffer in case the reported length exceeds it. The line below then cuts at the
  // first NUL.
  std::string message(buffer, std::min<unsigned>(n, sizeof buffer - 1));
  message = message.substr(0, message.find('\0'));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  const intptr_t* errors = status->getErrors();
  int sqlCode = static_cast<int>(isc_sqlcode(const_cast<ISC_STATUS*>(errors)));
  return Error(message, sqlCode, GdsCodes(errors));
}

// Upper-cases the name first, so an empty name means WIN1252. NONE decodes with the WIN1252 codec
// but keeps its own charset id. Any other name throws.
CharsetInfo CharsetOf(const std::string& name) {
  std::string n = Upper(name);
  if (n.empty() || n == "WIN1252") return {Codec::Win1252, kCsWin1252};
  if (n == "NONE") return {Codec::Win1252, kCsNone};
  if (n == "UTF8") return {Codec::Utf8, kCsUtf8};
  if (n == "UNICODE_FSS") return {Codec::Utf8, kCsUnicodeFss};
  throw Error("Unsupported connection character set: " + name);
}

}  // namespace fb

using namespace fb;

namespace {

// Accepts 1 to 63 characters: a letter first, then letters, digits, '_' or '$'. NextGenerator
// pastes the name straight into the statement text.
bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

}  // namespace

// ---------------------------------------------------------------- Error

Error::Error(const std::string& message, int sqlCode, std::vector<std::intptr_t> gds)
    : std::runtime_error(message), sqlCode_(sqlCode), gds_(std::move(gds)) {}

bool Error::Has(std::intptr_t gds) const {
  return std::find(gds_.begin(), gds_.end(), gds) != gds_.end();
}

bool Error::IsLockConflict() const {
  return Has(isc_lock_conflict) || Has(isc_deadlock) || Has(isc_update_conflict) ||
         Has(isc_lock_timeout);
}

bool Error::IsConnectionLost() const {
  return Has(isc_network_error) || Has(isc_net_read_err) || Has(isc_net_write_err) ||
         Has(isc_conn_lost) || Has(isc_att_shutdown) || Has(isc_shutdown);
}

// ---------------------------------------------------------------- Connection

Connection::Connection(ConnectParams p)
    : params_(std::move(p)), impl_(std::make_unique<Impl>(params_.statementCacheSize)) {
  // Resolved here, so an unsupported charset throws on construction, before any attach.
  impl_->charset = CharsetOf(params_.charset);
}

Connection::~Connection() {
  Close();
  // Queries that outlive the connection lose their back-pointer, so they no longer reach into the
  // freed object.
  for (Query* q : queries_) q->conn_ = nullptr;
}

bool Connection::IsOpen() const { return static_cast<bool>(impl_->att); }

// This registry is what Close, Reconnect and ForgetQueries walk.
void Connection::Attach(Query* q) { queries_.insert(q); }
void Connection::Detach(Query* q) { queries_.erase(q); }

void Connection::Open() {
  // Does nothing while attached. Status throws on any failed call, so att stays empty when the
  // attach fails.
  if (impl_->att) return;
  Status st;
  Owned<IXpbBuilder> dpb(Util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0));
  if (!params_.user.empty()) dpb->insertString(st.get(), isc_dpb_user_name, params_.user.c_str());
  if (!params_.password.empty())
    dpb->insertString(st.get(), isc_dpb_password, params_.password.c_str());
  std::string cs = params_.charset.empty() ? std::string("WIN1252") : Upper(params_.charset);
  dpb->insertString(st.get(), isc_dpb_lc_ctype, cs.c_str());
  if (!params_.role.empty()) dpb->insertString(st.get(), isc_dpb_sql_role_name, params_.role.c_str());
  impl_->att = Owned<IAttachment>(Dispatcher()->attachDatabase(
      st.get(), params_.database.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get())));
}

// Frees statements before the transaction, which is rolled back, and the transaction before the
// detach. Failures are logged, never thrown.
void Connection::Close() {
  for (Query* q : queries_) q->FreeStatement();
  impl_->cache.Clear();
  if (auto e = impl_->tra.Reset())
    log::Warning(std::string("Rollback ao fechar a conexão falhou: ") + e->what());
  if (auto e = impl_->att.Reset())
    log::Warning(std::string("Desconexão do banco falhou: ") + e->what());
}

void Connection::Reconnect() {
  for (Query* q : queries_) q->FreeStatement();
  impl_->cache.Clear();
  // Usually dead already: their failures say nothing new.
  impl_->tra.Reset();
  impl_->att.Reset();
  // Open can throw here and leave the connection closed.
  Open();
}

// After this, the queries neither reach this connection nor get freed by a later Close.
void Connection::ForgetQueries() {
  for (Query* q : queries_) {
    q->FreeStatement();
    q->conn_ = nullptr;
  }
  queries_.clear();
}

Connection::StatementCacheStats Connection::StatementCache() const {
  return {impl_->cache.Size(), impl_->cache.prepared, impl_->cache.reused};
}

void Connection::SetStatementCacheSize(std::size_t entries) {
  params_.statementCacheSize = entries;
  impl_->cache.SetCapacity(entries);
}

void Connection::ClearStatementCache() { impl_->cache.Clear(); }

// Advances the generator by one and returns the new value.
std::int64_t Connection::NextGenerator(const std::string& name) {
  if (!IsPlainIdentifier(name)) throw Error("Invalid generator name: " + name);
  Query q(*this, "select gen_id(" + name + ", 1) from RDB$DATABASE");
  q.Open();
  if (!q.Next()) throw Error("Generator " + name + " returned no value");
  return q[0].AsInteger();
}

void Connection::ExecuteImmediate(const std::string& sql) {
  // Through a query so that transaction statements are refused the same way.
  Query q(*this, sql);
  q.Execute();
}

}  // namespace tessaro::db
