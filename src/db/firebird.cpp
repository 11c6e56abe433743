// The Firebird layer over the Firebird 3 object API (firebird/Interface.h).
#include "db/firebird.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "util/ascii.h"
#include "util/log.h"
#include "util/win1252.h"

namespace tessaro::db {

using namespace Firebird;

namespace {

// Character set ids of the system table RDB$CHARACTER_SETS.
constexpr unsigned kCsNone = 0;
constexpr unsigned kCsOctets = 1;
constexpr unsigned kCsUnicodeFss = 3;
constexpr unsigned kCsUtf8 = 4;
constexpr unsigned kCsWin1252 = 53;

constexpr unsigned kDialect = 3;
// Blobs are written and read in pieces of this size: 70000 bytes are written as 32768, 32768 and
// 4464.
constexpr unsigned kBlobChunk = 32 * 1024;

// The master interface is fetched once, on first use; a function-local static runs its initializer
// once even with several threads.
IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}
// Each call asks the master for the utility interface again; nothing is kept here.
IUtil* Util() { return Master()->getUtilInterface(); }
IProvider* Dispatcher() {
  // One y-valve for the whole process; it lives as long as the process.
  static IProvider* provider = Master()->getDispatcher();
  return provider;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Collects only the isc_arg_gds codes of a status vector and skips every other entry by its size:
// {isc_arg_gds, isc_lock_conflict, isc_arg_string, text, isc_arg_end} gives {isc_lock_conflict}. A
// null vector gives an empty list.
std::vector<std::intptr_t> GdsCodes(const intptr_t* v) {
  std::vector<std::intptr_t> codes;
  if (!v) return codes;
  while (*v != isc_arg_end) {
    intptr_t tag = *v++;
    if (tag == isc_arg_gds) {
      codes.push_back(*v++);
    } else if (tag == isc_arg_cstring) {
      // A counted string takes two words, its length and its pointer, so both are skipped.
      v += 2;  // length, pointer
    } else {
      ++v;  // one argument
    }
  }
  return codes;
}

// The Error carries the formatted text, the SQLCODE derived from the whole vector, and the gds
// codes that Error::Has searches.
Error ErrorFrom(IStatus* status) {
  char buffer[8192];
  unsigned n = Util()->formatStatus(buffer, sizeof buffer, status);
  // formatStatus may report more than fits; clipping to the buffer size minus one keeps the copy
  // inside the buffer.
  std::string message(buffer, std::min<unsigned>(n, sizeof buffer - 1));
  // The text is cut at its first NUL and trailing newlines, returns and spaces are dropped, so the
  // message ends at its last word.
  message = message.substr(0, message.find('\0'));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  const intptr_t* errors = status->getErrors();
  int sqlCode = static_cast<int>(isc_sqlcode(const_cast<ISC_STATUS*>(errors)));
  return Error(message, sqlCode, GdsCodes(errors));
}

// A status whose every failing call throws Error at once (the object API's
// methods call checkException after each call).
class ThrowingStatus : public BaseStatusWrapper<ThrowingStatus> {
 public:
  explicit ThrowingStatus(IStatus* s) : BaseStatusWrapper<ThrowingStatus>(s) {}
  // dirty is set once a call has written to the status; only then are its error bits meaningful,
  // so an untouched status never throws.
  static void checkException(ThrowingStatus* s) {
    if (s->dirty && (s->getState() & IStatus::STATE_ERRORS)) throw ErrorFrom(s);
  }
};

// Status objects owned for one sequence of calls. `Status` throws on the
// first failure; `QuietStatus` lets cleanup code look at the outcome itself.
template <class Wrapper>
class OwnedStatus {
 public:
  // The raw status comes from the master and is disposed with this object; copying is deleted so
  // it is never disposed twice.
  OwnedStatus() : raw_(Master()->getStatus()), wrapper_(raw_) {}
  ~OwnedStatus() { raw_->dispose(); }
  OwnedStatus(const OwnedStatus&) = delete;
  OwnedStatus& operator=(const OwnedStatus&) = delete;
  Wrapper* get() { return &wrapper_; }
  // Used with QuietStatus, where failures do not throw and cleanup code checks the outcome itself.
  bool Failed() { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }

 private:
  IStatus* raw_;
  Wrapper wrapper_;
};
using Status = OwnedStatus<ThrowingStatus>;
using QuietStatus = OwnedStatus<CheckStatusWrapper>;

// Drops one reference and nulls the pointer, so a second call on the same pointer does nothing.
template <class T>
void ReleaseRef(T*& object) {
  if (object) {
    object->release();
    object = nullptr;
  }
}

enum class Codec { Win1252, Utf8 };

struct CharsetInfo {
  Codec codec;
  unsigned id;
};

// NONE keeps the Win1252 codec, so texts are still converted to Win1252 but tagged with id 0; an
// empty name means WIN1252, the same default Open sends as lc_ctype.
CharsetInfo CharsetOf(const std::string& name) {
  std::string n = Upper(name);
  if (n.empty() || n == "WIN1252") return {Codec::Win1252, kCsWin1252};
  if (n == "NONE") return {Codec::Win1252, kCsNone};
  if (n == "UTF8") return {Codec::Utf8, kCsUtf8};
  if (n == "UNICODE_FSS") return {Codec::Utf8, kCsUnicodeFss};
  throw Error("Unsupported connection character set: " + name);
}

// Generator names are pasted into SQL text, so only a letter followed by letters, digits, '_' or
// '$', up to 63 characters, passes: "GEN_A1" passes, "1X" and "A B" do not.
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

// Searches every code of the error chain, not just the first one.
bool Error::Has(std::intptr_t gds) const {
  return std::find(gds_.begin(), gds_.end(), gds) != gds_.end();
}

// True when any of the four lock-related codes appears anywhere in the chain.
bool Error::IsLockConflict() const {
  return Has(isc_lock_conflict) || Has(isc_deadlock) || Has(isc_update_conflict) ||
         Has(isc_lock_timeout);
}

// True for network failures and for database or attachment shutdown, wherever they appear in the
// chain.
bool Error::IsConnectionLost() const {
  return Has(isc_network_error) || Has(isc_net_read_err) || Has(isc_net_write_err) ||
         Has(isc_conn_lost) || Has(isc_att_shutdown) || Has(isc_shutdown);
}

// ---------------------------------------------------------------- Connection

struct Connection::Impl {
  IAttachment* att = nullptr;
  ITransaction* tra = nullptr;
  CharsetInfo charset{Codec::Win1252, kCsWin1252};
};

// The character set is checked at construction, so an unsupported name throws here, before any
// attach.
Connection::Connection(ConnectParams p) : params_(std::move(p)), impl_(std::make_unique<Impl>()) {
  impl_->charset = CharsetOf(params_.charset);
}

// Close frees every query's statement; clearing conn_ afterwards makes those queries throw from
// Conn() and skip Detach in their destructors.
Connection::~Connection() {
  Close();
  for (Query* q : queries_) q->conn_ = nullptr;
}

bool Connection::IsOpen() const { return impl_->att != nullptr; }
bool Connection::InTransaction() const { return impl_->tra != nullptr; }
const TxOptions& Connection::CurrentTxOptions() const { return tx_; }

void Connection::Attach(Query* q) { queries_.insert(q); }
void Connection::Detach(Query* q) { queries_.erase(q); }

void Connection::Open() {
  // Already attached: nothing to do. The guard below disposes the DPB builder even when an insert
  // throws.
  if (impl_->att) return;
  Status st;
  IXpbBuilder* dpb = Util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
  struct Dispose {
    IXpbBuilder* b;
    ~Dispose() { b->dispose(); }
  } guard{dpb};
  if (!params_.user.empty()) dpb->insertString(st.get(), isc_dpb_user_name, params_.user.c_str());
  if (!params_.password.empty())
    dpb->insertString(st.get(), isc_dpb_password, params_.password.c_str());
  // An empty name is sent as WIN1252, the same default CharsetOf chose, so the codec used for
  // conversions matches the server's lc_ctype.
  std::string cs = params_.charset.empty() ? std::string("WIN1252") : Upper(params_.charset);
  dpb->insertString(st.get(), isc_dpb_lc_ctype, cs.c_str());
  if (!params_.role.empty()) dpb->insertString(st.get(), isc_dpb_sql_role_name, params_.role.c_str());
  IAttachment* att = Dispatcher()->attachDatabase(st.get(), params_.database.c_str(),
                                                  dpb->getBufferLength(st.get()),
                                                  dpb->getBuffer(st.get()));
  // Status throws on failure, so the attachment is stored only when the attach succeeded.
  impl_->att = att;
}

void Connection::Close() {
  // Statements belong to the attachment, so every query's statement is freed before the rollback
  // and detach.
  for (Query* q : queries_) q->FreeStatement();
  QuietStatus st;
  if (impl_->tra) {
    // A successful rollback releases the transaction object itself; only on failure is the
    // reference dropped here. Errors are only logged, since Close also runs from the destructor.
    impl_->tra->rollback(st.get());
    if (st.Failed()) {
      log::Warning(std::string("Rollback ao fechar a conexão falhou: ") + ErrorFrom(st.get()).what());
      ReleaseRef(impl_->tra);
    }
    impl_->tra = nullptr;
  }
  if (impl_->att) {
    // As with the rollback: a successful detach releases the attachment, a failed one has its
    // reference dropped here.
    impl_->att->detach(st.get());
    if (st.Failed()) {
      log::Warning(std::string("Desconexão do banco falhou: ") + ErrorFrom(st.get()).what());
      ReleaseRef(impl_->att);
    }
    impl_->att = nullptr;
  }
}

void Connection::Start(const TxOptions& o) {
  // Transactions do not nest; the attachment is opened on demand below.
  if (impl_->tra) throw Error("A transaction is already active");
  Open();
  Status st;
  IXpbBuilder* tpb = Util()->getXpbBuilder(st.get(), IXpbBuilder::TPB, nullptr, 0);
  struct Dispose {
    IXpbBuilder* b;
    ~Dispose() { b->dispose(); }
  } guard{tpb};
  tpb->insertTag(st.get(), o.readOnly ? isc_tpb_read : isc_tpb_write);
  // Snapshot maps to concurrency; any other isolation is read committed with record versions.
  if (o.isolation == Isolation::Snapshot) {
    tpb->insertTag(st.get(), isc_tpb_concurrency);
  } else {
    tpb->insertTag(st.get(), isc_tpb_read_committed);
    tpb->insertTag(st.get(), isc_tpb_rec_version);
  }
  if (o.wait) {
    tpb->insertTag(st.get(), isc_tpb_wait);
    // The transaction's own timeout wins over the connection's; when neither is positive no
    // timeout tag is sent and the wait has no limit.
    int timeout = o.lockTimeoutSeconds > 0 ? o.lockTimeoutSeconds : params_.lockTimeoutSeconds;
    if (timeout > 0) tpb->insertInt(st.get(), isc_tpb_lock_timeout, timeout);
  } else {
    tpb->insertTag(st.get(), isc_tpb_nowait);
  }
  ITransaction* tra = impl_->att->startTransaction(st.get(), tpb->getBufferLength(st.get()),
                                                   tpb->getBuffer(st.get()));
  // Set only after startTransaction returned, so a throw leaves no transaction and tx_ unchanged.
  impl_->tra = tra;
  tx_ = o;
}

void Connection::EnsureTransaction() {
  // Callers that need a transaction get one with default options, started on demand.
  if (!impl_->tra) Start(TxOptions{});
}

void Connection::Commit() {
  if (!impl_->tra) return;
  // Cursors cannot outlive their transaction; closing them first marks each one not at its end as
  // lost, so its Next throws.
  for (Query* q : queries_) q->FreeCursor();
  Status st;
  impl_->tra->commit(st.get());  // throws: a failed commit leaves the transaction running
  // Reached only after a successful commit, which released the transaction object.
  impl_->tra = nullptr;
}

void Connection::Rollback() {
  if (!impl_->tra) return;
  for (Query* q : queries_) q->FreeCursor();
  QuietStatus st;
  impl_->tra->rollback(st.get());
  if (st.Failed()) {
    // The transaction cannot be used any more (usually a lost attachment).
    Error e = ErrorFrom(st.get());
    // ReleaseRef also nulls the pointer, so after this throw InTransaction() is false and a new
    // Start is possible.
    ReleaseRef(impl_->tra);
    throw e;
  }
  impl_->tra = nullptr;
}

std::int64_t Connection::NextGenerator(const std::string& name) {
  if (!IsPlainIdentifier(name)) throw Error("Invalid generator name: " + name);
  // Runs as a query, so it uses, and if needed starts, the connection's transaction; the value
  // read is the generator after the increment.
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

// ---------------------------------------------------------------- Field

namespace {

// Only spaces are trimmed, and '+' is skipped because from_chars rejects it; the rest must all be
// digits, so " 12 " passes and "1 2" or "+" fail.
std::int64_t ParseInteger(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  std::size_t e = text.find_last_not_of(' ');
  std::int64_t v = 0;
  if (b != std::string::npos) {
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+') ++first;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last && first != last) return v;
  }
  throw Error("'" + text + "' is not a valid integer value");
}

// A ',' counts as the decimal point only when no '.' is present: "2,5" gives 2.5, "1.234,5"
// throws.
double ParseDouble(const std::string& text) {
  std::string t = text;
  std::size_t b = t.find_first_not_of(' ');
  std::size_t e = t.find_last_not_of(' ');
  if (b != std::string::npos) {
    t = t.substr(b, e - b + 1);
    if (t.find('.') == std::string::npos) std::replace(t.begin(), t.end(), ',', '.');
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty()) return v;
  }
  throw Error("'" + text + "' is not a valid floating point value");
}

// 1 for zero or negative n; the scales passed in stay at or below 18, so the product fits in an
// int64.
std::int64_t Pow10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Leap years are divisible by 4 except centuries not divisible by 400, so day 29 of month 2 passes
// in 2000 but not in 1900; years outside 1 to 9999 fail.
bool ValidDate(const util::Date& d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return d.day <= days[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}
bool ValidTime(const util::Time& t) {
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
         t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

// Reads 1..maxDigits digits at text[pos].
bool ReadNumber(const std::string& text, std::size_t& pos, std::size_t minDigits,
                std::size_t maxDigits, int& out) {
  // Reads at most maxDigits digits and succeeds when at least minDigits were read; a third digit
  // of a day stays unread, so the next Expect('/') fails on it.
  std::size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
    out = out * 10 + (text[pos++] - '0');
  return pos - start >= minDigits;
}
bool Expect(const std::string& text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "D/M/YYYY[ h:n[:s]]" (day first, the Brazilian form; surrounding spaces
// allowed). False when the text has another shape; throws when it has this
// shape but names no real date or time.
bool ParseBrazilianDateTime(const std::string& text, util::DateTime& out) {
  std::size_t b = text.find_first_not_of(' ');
  std::size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  std::string t = text.substr(b, e - b + 1);
  std::size_t pos = 0;
  util::DateTime v;
  // Day and month take one or two digits and the year exactly four, so "1/2/24" has another shape
  // and returns false.
  if (!ReadNumber(t, pos, 1, 2, v.date.day) || !Expect(t, pos, '/') ||
      !ReadNumber(t, pos, 1, 2, v.date.month) || !Expect(t, pos, '/') ||
      !ReadNumber(t, pos, 4, 4, v.date.year))
    return false;
  if (pos < t.size()) {
    // One or more spaces separate the date from the time.
    if (!Expect(t, pos, ' ')) return false;
    while (pos < t.size() && t[pos] == ' ') ++pos;
    // The hour takes one or two digits, minutes and optional seconds exactly two; any leftover
    // character returns false.
    if (!ReadNumber(t, pos, 1, 2, v.time.hour) || !Expect(t, pos, ':') ||
        !ReadNumber(t, pos, 2, 2, v.time.minute))
      return false;
    if (pos < t.size() && (!Expect(t, pos, ':') || !ReadNumber(t, pos, 2, 2, v.time.second)))
      return false;
    if (pos != t.size()) return false;
  }
  // The shape matched but the values are impossible, such as day 31 of month 4 or hour 25; that
  // throws instead of returning false.
  if (!ValidDate(v.date) || !ValidTime(v.time))
    throw Error("'" + text + "' is not a valid date");
  out = v;
  return true;
}

}  // namespace

std::string Field::AsString() const {
  // Null reads as the empty string for every type.
  if (null_) return {};
  switch (type_) {
    case Type::Integer: return std::to_string(int_);
    case Type::Decimal: return util::DecimalText(int_, scale_, ',');
    case Type::Double: return util::FloatText(dbl_, ',');
    case Type::Date: return util::DateText(dt_.date);
    case Type::Time: return util::TimeText(dt_.time);
    case Type::Timestamp: return util::DateTimeText(dt_);
    case Type::Boolean: return int_ ? "True" : "False";
    case Type::Text:
    case Type::Blob:
    case Type::TextBlob: return text_;
  }
  return text_;
}

std::int64_t Field::AsInteger() const {
  if (null_) return 0;
  switch (type_) {
    case Type::Integer:
    case Type::Boolean: return int_;
    // Truncates toward zero: 1250 with scale 2 gives 12.
    case Type::Decimal: return int_ / Pow10(scale_);
    case Type::Double: {
      // The bound sits just below the int64 maximum, so the cast cannot overflow; NaN also fails
      // the test.
      if (!(std::fabs(dbl_) < 9.2e18)) throw Error("Value of field '" + name_ + "' is out of range");
      return static_cast<std::int64_t>(std::trunc(dbl_));
    }
    case Type::Text:
    case Type::TextBlob: return ParseInteger(text_);
    default: throw Error("Field '" + name_ + "' cannot be read as an integer");
  }
}

double Field::AsDouble() const {
  if (null_) return 0;
  switch (type_) {
    case Type::Integer:
    case Type::Boolean: return static_cast<double>(int_);
    // Scale 2 with 1250 gives 12.5.
    case Type::Decimal: return static_cast<double>(int_) / static_cast<double>(Pow10(scale_));
    case Type::Double: return dbl_;
    case Type::Text:
    case Type::TextBlob: return ParseDouble(text_);
    default: throw Error("Field '" + name_ + "' cannot be read as a number");
  }
}

std::string Field::AsDecimalText() const {
  if (null_) return {};
  switch (type_) {
    case Type::Integer: return std::to_string(int_);
    case Type::Decimal: return util::DecimalText(int_, scale_, '.');
    case Type::Double: return util::FloatText(dbl_, '.');
    default: {
      // Other types take their display form with the first comma made a point, so the text "3,14"
      // gives "3.14".
      std::string t = AsString();
      std::size_t comma = t.find(',');
      if (comma != std::string::npos) t[comma] = '.';
      return t;
    }
  }
}

std::int64_t Field::ScaledValue() const {
  if (null_) return 0;
  switch (type_) {
    case Type::Integer:
    case Type::Decimal:
    // Decimal returns its unscaled integer: 12.50 with scale 2 gives 1250.
    case Type::Boolean: return int_;
    default: return AsInteger();
  }
}

util::Date Field::AsDate() const { return AsDateTime().date; }

util::Time Field::AsTime() const {
  if (null_) return {};
  // Date and Text fields go through AsDateTime, so a Date yields the time the row reset it to.
  if (type_ == Type::Time || type_ == Type::Timestamp) return dt_.time;
  return AsDateTime().time;
}

util::DateTime Field::AsDateTime() const {
  if (null_) return {};
  switch (type_) {
    case Type::Date:
    case Type::Time:
    case Type::Timestamp: return dt_;
    // Only plain text is parsed as a date; a text blob throws.
    case Type::Text: {
      util::DateTime v;
      if (ParseBrazilianDateTime(text_, v)) return v;
      [[fallthrough]];
    }
    default: throw Error("Field '" + name_ + "' is not a valid date");
  }
}

const std::string& Field::AsBytes() const {
  if (null_ || type_ == Type::Text || type_ == Type::Blob || type_ == Type::TextBlob) return text_;
  // Other types: their text form, kept beside the value.
  cache_ = AsString();
  return cache_;
}

bool Field::AsBool() const {
  if (null_) return false;
  switch (type_) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Decimal: return int_ != 0;
    case Type::Double: return dbl_ != 0;
    default: {
      std::string t = Upper(text_);
      // Case is ignored; "S" and "N" are accepted beside T and F, and an empty text is false.
      if (t == "TRUE" || t == "T" || t == "1" || t == "S") return true;
      if (t == "FALSE" || t == "F" || t == "0" || t == "N" || t.empty()) return false;
      throw Error("'" + text_ + "' is not a valid boolean value");
    }
  }
}

// ---------------------------------------------------------------- Query

namespace {

// Layout of one output column in the message buffer.
struct Column {
  // SQL type with the nullable bit cleared by Prepare; ReadRow switches on it.
  unsigned type = 0;
  int subType = 0;
  int scale = 0;
  unsigned length = 0;
  unsigned charset = 0;
  // Byte positions inside outBuf of the value and of its 2-byte null indicator, as reported by the
  // output metadata.
  unsigned offset = 0;
  unsigned nullOffset = 0;
};

Field::Type FieldTypeOf(const Column& c) {
  switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    // A negative scale marks NUMERIC/DECIMAL stored as a scaled integer; text blobs are sub type
    // 1; other types are read as text.
    case SQL_INT64: return c.scale < 0 ? Field::Type::Decimal : Field::Type::Integer;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Field::Type::Double;
    case SQL_TYPE_DATE: return Field::Type::Date;
    case SQL_TYPE_TIME: return Field::Type::Time;
    case SQL_TIMESTAMP: return Field::Type::Timestamp;
    case SQL_BLOB: return c.subType == 1 ? Field::Type::TextBlob : Field::Type::Blob;
    case SQL_BOOLEAN: return Field::Type::Boolean;
    default: return Field::Type::Text;
  }
}

template <class T>
T Load(const unsigned char* p) {
  // memcpy reads from the byte buffer without relying on its alignment.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

util::Date DecodeDate(ISC_DATE d) {
  unsigned y = 0, m = 0, day = 0;
  Util()->decodeDate(d, &y, &m, &day);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}
util::Time DecodeTime(ISC_TIME t) {
  unsigned h = 0, m = 0, s = 0, frac = 0;
  Util()->decodeTime(t, &h, &m, &s, &frac);
  // The fraction comes in 1/10000 s; dividing by 10 gives milliseconds.
  return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(frac / 10)};
}
ISC_DATE EncodeDate(const util::Date& d) {
  return Util()->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                            static_cast<unsigned>(d.day));
}
ISC_TIME EncodeTime(const util::Time& t) {
  return Util()->encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                            static_cast<unsigned>(t.second),
                            static_cast<unsigned>(t.millisecond) * 10);
}

bool IsNumericType(unsigned t) {
  return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64 || t == SQL_FLOAT || t == SQL_DOUBLE ||
         t == SQL_D_FLOAT;
}
bool IsDateTimeType(unsigned t) {
  return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TIMESTAMP;
}

// "-12.50" -> (-1250, 2). Throws on anything that is not a plain decimal.
std::pair<std::int64_t, int> ParseDecimal(const std::string& text) {
  std::string t = text;
  std::size_t b = t.find_first_not_of(' ');
  std::size_t e = t.find_last_not_of(' ');
  bool ok = b != std::string::npos;
  std::int64_t value = 0;
  int scale = 0;
  if (ok) {
    t = t.substr(b, e - b + 1);
    std::size_t i = 0;
    bool negative = false;
    // A leading sign is consumed first; the magnitude is built from the digits and negated at the
    // end.
    if (t[i] == '-' || t[i] == '+') negative = t[i++] == '-';
    bool point = false;
    int digits = 0;
    for (; i < t.size() && ok; ++i) {
      char c = t[i];
      if ((c == '.' || c == ',') && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        // Stops before value*10+digit would pass the int64 maximum, so an oversized number is
        // refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
          ok = false;
          break;
        }
        value = value * 10 + (c - '0');
        ++digits;
        if (point) ++scale;
      } else {
        ok = false;
      }
    }
    // At least one digit and at most 18 decimals; "." alone or "-" fail.
    ok = ok && digits > 0 && scale <= 18;
    if (negative) value = -value;
  }
  if (!ok) throw Error("'" + text + "' is not a valid decimal value");
  return {value, scale};
}

}  // namespace

struct Query::Impl {
  ParsedSql parsed;
  std::map<std::string, Param> values;  // by upper-case name
  // Prepared statement and its metadata, released together by FreeStatement.
  IStatement* stmt = nullptr;
  IMessageMetadata* inMeta = nullptr;
  IMessageMetadata* outMeta = nullptr;
  // Open cursor, or null when none is open; closed before its statement.
  IResultSet* rs = nullptr;
  unsigned type = 0;
  std::vector<Column> columns;
  std::vector<unsigned char> outBuf;
  // Set when a cursor was closed before reaching its end, so Next can report that rather than a
  // quiet end of data.
  bool cursorLost = false;
};

namespace {

// An input message built for one execution: our own layout, which the server
// converts to the statement's parameter types.
struct InputMessage {
  // Input metadata built by BuildInput; stays null when the statement has no parameters, and the
  // message then goes as null.
  IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> buf;
  InputMessage() = default;
  // Copies are deleted so the metadata is released only once.
  InputMessage(const InputMessage&) = delete;
  InputMessage& operator=(const InputMessage&) = delete;
  ~InputMessage() { ReleaseRef(meta); }
};

// How one parameter value travels.
struct Slot {
  enum class Kind { Keep, Int64, Double, Text, Date, Time, Timestamp, Boolean, Blob } kind = Kind::Keep;
  std::int64_t i = 0;
  int scale = 0;
  double d = 0;
  std::string bytes;  // Text (already in the wire character set), Blob
  unsigned charset = 0;
  util::DateTime dt;
  bool null = true;
};

}  // namespace

Query::Query(Connection& c, std::string sql) : conn_(&c), impl_(std::make_unique<Impl>()) {
  // Registered with the connection so that commits, rollbacks and Close can reach this query's
  // cursor and statement.
  conn_->Attach(this);
  SetSql(std::move(sql));
}

Query::~Query() {
  // Frees the statement while the attachment still exists; Detach is skipped when the connection
  // was destroyed first.
  FreeStatement();
  if (conn_) conn_->Detach(this);
}

Connection& Query::Conn() const {
  // conn_ is cleared by the connection's destructor.
  if (!conn_) throw Error("The connection of this query no longer exists");
  return *conn_;
}

void Query::SetSql(std::string sql) {
  // A new text discards the statement, the bound values, the field list and the row count of the
  // old one.
  FreeStatement();
  sql_ = std::move(sql);
  impl_->parsed = ParseNamedParameters(sql_);
  impl_->values.clear();
  fields_.clear();
  eof_ = true;
  rowsAffected_ = 0;
}

void Query::Set(const std::string& name, Param v) {
  // Names match without case and with or without a leading ':': "id" and ":ID" give the same key;
  // setting it again overwrites the earlier value.
  std::string key = Upper(name);
  if (!key.empty() && key[0] == ':') key.erase(0, 1);
  const auto& names = impl_->parsed.names;
  if (std::find(names.begin(), names.end(), key) == names.end())
    throw Error("Parameter '" + name + "' not found");
  impl_->values[key] = std::move(v);
}

void Query::FreeCursor() {
  // Nothing to close: no cursor is open.
  if (!impl_->rs) return;
  QuietStatus st;
  impl_->rs->close(st.get());
  // A successful close releases the cursor object; only a failed one needs its reference dropped
  // here.
  if (st.Failed()) ReleaseRef(impl_->rs);
  impl_->rs = nullptr;
  // A cursor closed before its end cannot be resumed; marking it makes the next Next throw.
  if (!eof_) impl_->cursorLost = true;
}

void Query::FreeStatement() {
  FreeCursor();
  // Metadata and cursor are released before the statement itself is freed.
  ReleaseRef(impl_->inMeta);
  ReleaseRef(impl_->outMeta);
  if (impl_->stmt) {
    QuietStatus st;
    impl_->stmt->free(st.get());
    // As with cursors, a successful free releases the statement and only a failed one is released
    // here.
    if (st.Failed()) ReleaseRef(impl_->stmt);
    impl_->stmt = nullptr;
  }
  impl_->columns.clear();
}

void Query::Prepare() {
  // Prepares once; later calls reuse the statement until SetSql or FreeStatement.
  if (impl_->stmt) return;
  Connection& c = Conn();
  // Preparing needs a transaction, so one is started on demand.
  c.EnsureTransaction();
  Status st;
  // The statement text travels in the connection's character set too (its
  // literals would otherwise reach the database double-encoded).
  const std::string text = c.impl_->charset.codec == Codec::Win1252 ? util::Utf8ToWin1252(impl_->parsed.sql)
                                                                     : impl_->parsed.sql;
  // Status throws on failure, so nothing is stored when the prepare fails.
  IStatement* stmt = c.impl_->att->prepare(st.get(), c.impl_->tra, static_cast<unsigned>(text.size()),
                                           text.c_str(), kDialect, IStatement::PREPARE_PREFETCH_METADATA);
  impl_->stmt = stmt;
  try {
    impl_->type = stmt->getType(st.get());
    impl_->inMeta = stmt->getInputMetadata(st.get());
    impl_->outMeta = stmt->getOutputMetadata(st.get());

    IMessageMetadata* m = impl_->outMeta;
    unsigned n = m->getCount(st.get());
    impl_->columns.assign(n, Column{});
    fields_.assign(n, db::Field{});
    for (unsigned i = 0; i < n; ++i) {
      Column& col = impl_->columns[i];
      // The low bit of a type is the nullable flag; clearing it lets the type be compared with the
      // SQL_xxx constants.
      col.type = m->getType(st.get(), i) & ~1u;
      col.subType = m->getSubType(st.get(), i);
      col.scale = m->getScale(st.get(), i);
      col.length = m->getLength(st.get(), i);
      col.charset = m->getCharSet(st.get(), i);
      col.offset = m->getOffset(st.get(), i);
      col.nullOffset = m->getNullOffset(st.get(), i);
      const char* alias = m->getAlias(st.get(), i);
      db::Field& f = fields_[i];
      // The alias wins when it is not empty; otherwise the column name is used.
      f.name_ = alias && *alias ? alias : m->getField(st.get(), i);
      f.type_ = FieldTypeOf(col);
      // A NUMERIC(9,2) column has scale -2, stored as 2 decimal digits.
      f.scale_ = col.scale < 0 ? -col.scale : 0;
    }
    // One buffer of the output message's length receives every fetched row.
    impl_->outBuf.assign(m->getMessageLength(st.get()), 0);
  } catch (...) {
    // A failure while reading metadata frees the statement, so a later Prepare starts over.
    FreeStatement();
    throw;
  }
}

unsigned Query::StatementType() {
  // Prepares on demand, since the type is known only after the server parsed the text.
  Prepare();
  return impl_->type;
}

bool Query::IsSelect() {
  unsigned t = StatementType();
  // SELECT ... FOR UPDATE also returns rows and is opened like a plain select.
  return t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd;
}

namespace {

// Decides the wire form of one value for a parameter of the given type.
Slot MakeSlot(const Param* p, unsigned target, int targetSubType, const CharsetInfo& cs) {
  Slot s;
  // No value bound and an explicit null both give kind Keep with null set, so the parameter keeps
  // the server's type and goes as NULL.
  if (!p || p->kind == Param::Kind::Null) return s;  // Keep, null
  s.null = false;
  auto text = [&](const std::string& utf8) {
    s.kind = Slot::Kind::Text;
    // Text is converted to the connection's character set and tagged with its id, so the server
    // converts it to the parameter's set.
    s.bytes = cs.codec == Codec::Win1252 ? util::Utf8ToWin1252(utf8) : utf8;
    s.charset = cs.id;
  };
  auto blobText = [&](const std::string& utf8) {
    s.kind = Slot::Kind::Blob;
    // Only text blobs (sub type 1) on a Win1252 connection are re-encoded; binary blob bytes
    // travel as given.
    bool convert = targetSubType == 1 && cs.codec == Codec::Win1252;
    s.bytes = convert ? util::Utf8ToWin1252(utf8) : utf8;
  };
  const bool blob = target == SQL_BLOB;
  switch (p->kind) {
    case Param::Kind::Null: break;
    case Param::Kind::Integer:
      if (blob) {
        blobText(std::to_string(p->i));
      } else if (target == SQL_BOOLEAN) {
        s.kind = Slot::Kind::Boolean;
        // Any nonzero integer is true for a BOOLEAN parameter.
        s.i = p->i != 0;
      } else {
        s.kind = Slot::Kind::Int64;
        s.i = p->i;
      }
      break;
    case Param::Kind::Double:
      if (blob) {
        blobText(util::FloatText(p->d, '.'));
      } else {
        s.kind = Slot::Kind::Double;
        s.d = p->d;
      }
      break;
    case Param::Kind::Decimal: {
      // "-12.50" gives -1250 with scale 2; as INT64 with scale -2 the server reads -12.50.
      auto [value, scale] = ParseDecimal(p->s);
      if (blob) {
        blobText(util::DecimalText(value, scale, '.'));
      } else {
        s.kind = Slot::Kind::Int64;
        s.i = value;
        s.scale = scale;
      }
      break;
    }
    case Param::Kind::Text:
      if (blob) {
        blobText(p->s);
      } else if (IsDateTimeType(target) && p->s.find('/') != std::string::npos) {
        // The server reads "a/b/c" as month/day/year; our texts are day first,
        // and a slashed text of any other shape is refused rather than guessed.
        if (!ParseBrazilianDateTime(p->s, s.dt)) throw Error("'" + p->s + "' is not a valid date");
        // DATE targets get a Date slot; TIME and TIMESTAMP targets get a Timestamp slot for the
        // server to convert.
        s.kind = target == SQL_TYPE_DATE ? Slot::Kind::Date : Slot::Kind::Timestamp;
      } else if (IsNumericType(target) && p->s.find('.') == std::string::npos &&
                 p->s.find(',') != std::string::npos) {
        // A comma with no point becomes a point: "12,5" goes as "12.5"; "1.234,5" goes unchanged.
        std::string t = p->s;
        std::replace(t.begin(), t.end(), ',', '.');
        text(t);
      } else {
        text(p->s);
      }
      break;
    case Param::Kind::Date:
      // Checked here so an impossible date fails with this message before any call to the server.
      if (!ValidDate(p->dt.date)) throw Error("Invalid date parameter");
      s.kind = Slot::Kind::Date;
      s.dt = p->dt;
      break;
    case Param::Kind::Time:
      if (!ValidTime(p->dt.time)) throw Error("Invalid time parameter");
      s.kind = Slot::Kind::Time;
      s.dt = p->dt;
      break;
    case Param::Kind::Timestamp:
      if (!ValidDate(p->dt.date) || !ValidTime(p->dt.time)) throw Error("Invalid timestamp parameter");
      s.kind = Slot::Kind::Timestamp;
      s.dt = p->dt;
      break;
    case Param::Kind::Blob:
      if (blob) {
        s.kind = Slot::Kind::Blob;
        s.bytes = p->s;
      } else {
        // Binary data for a non-blob parameter goes as OCTETS, so the server does not transcode
        // its bytes.
        s.kind = Slot::Kind::Text;
        s.bytes = p->s;
        s.charset = kCsOctets;
      }
      break;
  }
  return s;
}

void DescribeSlot(IMetadataBuilder* b, Status& st, unsigned i, const Slot& s, int targetSubType) {
  auto set = [&](unsigned type, unsigned length, int scale, int subType, unsigned charset) {
    // Every described slot is nullable, so the null indicator written by BuildInput is honoured.
    b->setType(st.get(), i, type | 1u);
    b->setLength(st.get(), i, length);
    b->setScale(st.get(), i, scale);
    b->setSubType(st.get(), i, subType);
    b->setCharSet(st.get(), i, charset);
  };
  switch (s.kind) {
    // Keep leaves the server's own type, length and scale in place.
    case Slot::Kind::Keep: break;
    // A scale of 2 becomes -2: the unscaled -1250 is read by the server as -12.50.
    case Slot::Kind::Int64: set(SQL_INT64, sizeof(ISC_INT64), -s.scale, 0, 0); break;
    case Slot::Kind::Double: set(SQL_DOUBLE, sizeof(double), 0, 0, 0); break;
    case Slot::Kind::Text:
      set(SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(s.bytes.size(), 1)), 0, 0, s.charset);
      break;
    case Slot::Kind::Date: set(SQL_TYPE_DATE, sizeof(ISC_DATE), 0, 0, 0); break;
    case Slot::Kind::Time: set(SQL_TYPE_TIME, sizeof(ISC_TIME), 0, 0, 0); break;
    case Slot::Kind::Timestamp: set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP), 0, 0, 0); break;
    case Slot::Kind::Boolean: set(SQL_BOOLEAN, 1, 0, 0, 0); break;
    // The blob parameter keeps the sub type the server expects, so a text blob stays a text blob.
    case Slot::Kind::Blob: set(SQL_BLOB, sizeof(ISC_QUAD), 0, targetSubType, 0); break;
  }
}

ISC_QUAD WriteBlob(IAttachment* att, ITransaction* tra, const std::string& bytes) {
  Status st;
  ISC_QUAD id{};
  // Status throws on failure, so blob is non-null from here on.
  IBlob* blob = att->createBlob(st.get(), tra, &id, 0, nullptr);
  try {
    // With empty bytes no segment is written and an empty blob is created.
    for (std::size_t pos = 0; pos < bytes.size(); pos += kBlobChunk) {
      unsigned n = static_cast<unsigned>(std::min<std::size_t>(kBlobChunk, bytes.size() - pos));
      blob->putSegment(st.get(), n, bytes.data() + pos);
    }
    // Both this close and cancel below release the blob object only when they succeed.
    blob->close(st.get());  // releases the blob object
  } catch (...) {
    QuietStatus quiet;
    // A failed write cancels the blob; when cancel fails as well, the reference is dropped by
    // hand.
    blob->cancel(quiet.get());  // releases it on success
    if (quiet.Failed()) blob->release();
    throw;
  }
  return id;
}

std::string ReadBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id) {
  Status st;
  // The blob is read through the same attachment and transaction as the row it came from.
  IBlob* blob = att->openBlob(st.get(), tra, &id, 0, nullptr);
  std::string out;
  try {
    std::vector<char> chunk(kBlobChunk);
    for (;;) {
      unsigned got = 0;
      int r = blob->getSegment(st.get(), static_cast<unsigned>(chunk.size()), chunk.data(), &got);
      // RESULT_SEGMENT means a segment larger than the buffer was only partly read; its bytes are
      // kept and the loop reads the rest. Any other result ends the blob.
      if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) break;
      out.append(chunk.data(), got);
    }
    blob->close(st.get());
  } catch (...) {
    // On failure the blob object is released without closing.
    blob->release();
    throw;
  }
  return out;
}

}  // namespace

void Query::BuildInput(void* message) {
  // The message is built into the caller's InputMessage so it outlives this call until the execute
  // or openCursor.
  auto& in = *static_cast<InputMessage*>(message);
  Connection& c = Conn();
  Status st;
  IMessageMetadata* meta = impl_->inMeta;
  unsigned n = meta->getCount(st.get());
  // Without parameters the metadata stays null and the buffer empty, and callers pass null to the
  // server.
  if (n == 0) return;
  const auto& names = impl_->parsed.names;
  // Parameters are positional: the i-th parameter takes the value bound to the i-th :name marker,
  // so the counts must agree.
  if (n != names.size())
    throw Error("The statement has " + std::to_string(n) + " parameters but " +
                std::to_string(names.size()) + " :name markers");

  std::vector<Slot> slots(n);
  std::vector<int> subTypes(n);
  // The builder starts as a copy of the server's input metadata; DescribeSlot overwrites each
  // slot's type with our own layout.
  IMetadataBuilder* b = meta->getBuilder(st.get());
  try {
    for (unsigned i = 0; i < n; ++i) {
      unsigned target = meta->getType(st.get(), i) & ~1u;
      subTypes[i] = meta->getSubType(st.get(), i);
      auto it = impl_->values.find(names[i]);
      // A marker with no bound value gets a null pointer and is sent as NULL.
      slots[i] = MakeSlot(it == impl_->values.end() ? nullptr : &it->second, target, subTypes[i],
                          c.impl_->charset);
      DescribeSlot(b, st, i, slots[i], subTypes[i]);
    }
    in.meta = b->getMetadata(st.get());
  } catch (...) {
    b->release();
    throw;
  }
  // The builder is released on both paths; the metadata it produced lives on in the InputMessage.
  b->release();

  // Offsets come from the built metadata, so each value lands where the server will read it.
  in.buf.assign(in.meta->getMessageLength(st.get()), 0);
  for (unsigned i = 0; i < n; ++i) {
    unsigned char* data = in.buf.data() + in.meta->getOffset(st.get(), i);
    unsigned char* nul = in.buf.data() + in.meta->getNullOffset(st.get(), i);
    const Slot& s = slots[i];
    // -1 marks NULL, 0 a present value; Keep slots stay NULL.
    Store<ISC_SHORT>(nul, s.null ? -1 : 0);
    switch (s.kind) {
      case Slot::Kind::Keep: break;
      case Slot::Kind::Int64: Store<ISC_INT64>(data, s.i); break;
      case Slot::Kind::Double: Store<double>(data, s.d); break;
      case Slot::Kind::Text:
        // VARCHAR layout: a 2-byte length, then the bytes.
        Store<ISC_USHORT>(data, static_cast<ISC_USHORT>(s.bytes.size()));
        std::memcpy(data + 2, s.bytes.data(), s.bytes.size());
        break;
      case Slot::Kind::Date: Store<ISC_DATE>(data, EncodeDate(s.dt.date)); break;
      case Slot::Kind::Time: Store<ISC_TIME>(data, EncodeTime(s.dt.time)); break;
      case Slot::Kind::Timestamp: {
        ISC_TIMESTAMP ts{EncodeDate(s.dt.date), EncodeTime(s.dt.time)};
        Store<ISC_TIMESTAMP>(data, ts);
        break;
      }
      case Slot::Kind::Boolean: *data = s.i ? 1 : 0; break;
      case Slot::Kind::Blob:
        // The blob is created in the current transaction first; the message carries only its id.
        Store<ISC_QUAD>(data, WriteBlob(c.impl_->att, c.impl_->tra, s.bytes));
        break;
    }
  }
}

void Query::Open() {
  Prepare();
  // Only row-returning statements get a cursor; the rest go through Execute.
  if (!IsSelect())
    throw Error("The statement does not return rows; it is run with Execute");
  // An earlier cursor of this query is closed before a new one opens.
  FreeCursor();
  Connection& c = Conn();
  c.EnsureTransaction();
  InputMessage in;
  BuildInput(&in);
  Status st;
  IResultSet* rs = impl_->stmt->openCursor(st.get(), c.impl_->tra, in.meta,
                                           in.buf.empty() ? nullptr : in.buf.data(),
                                           impl_->outMeta, 0);
  // Set only after openCursor succeeded, which clears the lost mark and allows Next.
  impl_->rs = rs;
  impl_->cursorLost = false;
  eof_ = false;
  // Fields read as null until the first Next.
  ClearRow();
}

bool Query::Next() {
  if (!impl_->rs) {
    // The last cursor was closed by a commit or rollback before its end; running past that
    // silently would hide the missing rows.
    if (impl_->cursorLost) throw Error("The cursor was closed when its transaction ended");
    eof_ = true;
    return false;
  }
  Status st;
  // RESULT_OK fills outBuf with the next row; any other result ends the data.
  int r = impl_->rs->fetchNext(st.get(), impl_->outBuf.data());
  if (r == IStatus::RESULT_OK) {
    ReadRow();
    return true;
  }
  eof_ = true;
  ClearRow();
  // eof_ is already true here, so closing the cursor does not mark it lost.
  FreeCursor();
  return false;
}

bool Query::Eof() const { return eof_; }

void Query::Execute() {
  Prepare();
  unsigned t = impl_->type;
  // A select run through Execute is opened as a cursor instead.
  if (t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd) {
    Open();
    return;
  }
  // These would end the connection's transaction behind its back, so they are refused.
  if (t == isc_info_sql_stmt_start_trans || t == isc_info_sql_stmt_commit ||
      t == isc_info_sql_stmt_rollback)
    throw Error("Transaction statements are not run through a query; the connection controls "
                "its transaction");
  FreeCursor();
  Connection& c = Conn();
  c.EnsureTransaction();
  InputMessage in;
  BuildInput(&in);
  Status st;
  // Statements with outputs, such as EXECUTE PROCEDURE with return values, yield one row directly
  // into outBuf.
  bool outputs = !impl_->columns.empty();
  impl_->stmt->execute(st.get(), c.impl_->tra, in.meta, in.buf.empty() ? nullptr : in.buf.data(),
                       outputs ? impl_->outMeta : nullptr,
                       outputs ? impl_->outBuf.data() : nullptr);
  // Read through the same throwing status; the count is for the execution just done.
  rowsAffected_ = static_cast<std::int64_t>(impl_->stmt->getAffectedRecords(st.get()));
  if (outputs) {
    ReadRow();
    // The single output row is readable at once and no Next is needed.
    eof_ = false;
  } else {
    eof_ = true;
  }
}

std::int64_t Query::RowsAffected() const { return rowsAffected_; }

void Query::Close() {
  FreeCursor();
  // An explicit close is not a loss: the next Next returns false instead of throwing.
  impl_->cursorLost = false;
  eof_ = true;
}

void Query::ClearRow() {
  for (db::Field& f : fields_) {
    // Every field becomes null with its values reset, so nothing of an earlier row remains.
    f.null_ = true;
    f.int_ = 0;
    f.dbl_ = 0;
    f.text_.clear();
    f.dt_ = {};
  }
}

void Query::ReadRow() {
  Connection& c = Conn();
  // Text is transcoded only on a Win1252 connection.
  const bool cp1252 = c.impl_->charset.codec == Codec::Win1252;
  auto decodeText = [&](const char* p, std::size_t n, unsigned charset) {
    // OCTETS bytes and UTF-8 or UNICODE_FSS columns are already in the form kept here; other
    // column sets on a Win1252 connection are converted from Win1252 to UTF-8.
    if (charset == kCsOctets || !cp1252 || charset == kCsUtf8 || charset == kCsUnicodeFss)
      return std::string(p, n);
    return util::Win1252ToUtf8(std::string_view(p, n));
  };
  const unsigned char* buf = impl_->outBuf.data();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Column& col = impl_->columns[i];
    db::Field& f = fields_[i];
    f.int_ = 0;
    f.dbl_ = 0;
    f.text_.clear();
    f.dt_ = {};
    // A nonzero null indicator means NULL; the reset fields above then stay empty.
    f.null_ = Load<ISC_SHORT>(buf + col.nullOffset) != 0;
    if (f.null_) continue;
    const unsigned char* p = buf + col.offset;
    switch (col.type) {
      case SQL_SHORT: f.int_ = Load<ISC_SHORT>(p); break;
      case SQL_LONG: f.int_ = Load<ISC_LONG>(p); break;
      case SQL_INT64: f.int_ = Load<ISC_INT64>(p); break;
      case SQL_FLOAT: f.dbl_ = Load<float>(p); break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT: f.dbl_ = Load<double>(p); break;
      case SQL_BOOLEAN: f.int_ = *p ? 1 : 0; break;
      case SQL_TYPE_DATE: f.dt_.date = DecodeDate(Load<ISC_DATE>(p)); break;
      case SQL_TYPE_TIME: f.dt_.time = DecodeTime(Load<ISC_TIME>(p)); break;
      case SQL_TIMESTAMP: {
        auto ts = Load<ISC_TIMESTAMP>(p);
        f.dt_.date = DecodeDate(ts.timestamp_date);
        f.dt_.time = DecodeTime(ts.timestamp_time);
        break;
      }
      case SQL_TEXT: {
        std::size_t n = col.length;
        // CHAR is padded with spaces (zero bytes for OCTETS): the value is the text before them.
        char pad = col.charset == kCsOctets ? '\0' : ' ';
        const char* s = reinterpret_cast<const char*>(p);
        while (n > 0 && s[n - 1] == pad) --n;
        f.text_ = decodeText(s, n, col.charset);
        break;
      }
      case SQL_VARYING: {
        // VARCHAR layout: a 2-byte length, then the bytes.
        std::size_t n = Load<ISC_USHORT>(p);
        f.text_ = decodeText(reinterpret_cast<const char*>(p + 2), n, col.charset);
        break;
      }
      case SQL_BLOB: {
        // The blob is read while the row is read, in the current transaction; text blobs are
        // decoded, others keep their bytes.
        std::string bytes = ReadBlob(c.impl_->att, c.impl_->tra, Load<ISC_QUAD>(p));
        f.text_ = col.subType == 1 ? decodeText(bytes.data(), bytes.size(), col.charset)
                                   : std::move(bytes);
        break;
      }
      // A column of type NULL, such as a bare NULL literal, is always null.
      case SQL_NULL: f.null_ = true; break;
      // An unknown column type stops the whole row rather than being read as something else.
      default: throw Error("Column '" + f.name_ + "' has a type this layer does not read");
    }
  }
}

const db::Field& Query::operator[](int i) const {
  // Indexes run from 0 to FieldCount() - 1; anything else throws.
  if (i < 0 || i >= FieldCount())
    throw Error("Field index " + std::to_string(i) + " out of range");
  return fields_[static_cast<std::size_t>(i)];
}

// Column names compare without regard to ASCII case, without allocating:
// this runs for every value of every row.
bool Query::HasField(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const db::Field& f) { return util::EqualsNoCaseAscii(f.name_, name); });
}

const db::Field& Query::Field(const std::string& name) const {
  // The first column with a matching name wins, so of two columns both named ID only the first is
  // found this way.
  for (const db::Field& f : fields_)
    if (util::EqualsNoCaseAscii(f.name_, name)) return f;
  throw Error("Field '" + name + "' not found");
}

}  // namespace tessaro::db
