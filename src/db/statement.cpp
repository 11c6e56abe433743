// Statements: prepare, parameters and messages, cursors, blobs.
#include <algorithm>
#include <cstring>

#include "db/fb_internal.h"
#include "util/ascii.h"
#include "util/win1252.h"

namespace tessaro::db {

using namespace fb;

namespace {

// Each blob is written in segments of this size, and read through a buffer of this size. A
// 100000-byte value is written as three 32768-byte segments and one of 1696 bytes.
constexpr unsigned kBlobChunk = 32 * 1024;

// An input message built for one execution: our own layout, which the server
// converts to the statement's parameter types.
struct InputMessage {
  // Built by BuildInput from the statement's own input metadata, with each parameter's type
  // replaced by the type of the value being sent. The server reads the data at the offsets this
  // metadata reports.
  Owned<IMessageMetadata> meta;
  // Zero-filled to the metadata's message length. It stays empty when the statement has no
  // parameters, and Open and Execute then pass a null pointer.
  std::vector<unsigned char> buf;
};

// Describes parameter i so that it matches how BuildInput stores its slot. The builder starts from
// the statement's input types, so a Keep slot leaves the statement's own description in place.
void DescribeSlot(IMetadataBuilder* b, Status& st, unsigned i, const Slot& s, int targetSubType) {
  auto set = [&](unsigned type, unsigned length, int scale, int subType, unsigned charset) {
    // The low bit marks the field nullable, so the server honours the null indicator that
    // BuildInput writes.
    b->setType(st.get(), i, type | 1u);
    b->setLength(st.get(), i, length);
    b->setScale(st.get(), i, scale);
    b->setSubType(st.get(), i, subType);
    b->setCharSet(st.get(), i, charset);
  };
  switch (s.kind) {
    case Slot::Kind::Keep: break;
    // The slot's scale is negated: s.scale 2 gives scale -2, so a stored 1250 means 12.50.
    case Slot::Kind::Int64: set(SQL_INT64, sizeof(ISC_INT64), -s.scale, 0, 0); break;
    case Slot::Kind::Double: set(SQL_DOUBLE, sizeof(double), 0, 0, 0); break;
    case Slot::Kind::Text:
      set(SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(s.bytes.size(), 1)), 0, 0, s.charset);
      break;
    case Slot::Kind::Date: set(SQL_TYPE_DATE, sizeof(ISC_DATE), 0, 0, 0); break;
    case Slot::Kind::Time: set(SQL_TYPE_TIME, sizeof(ISC_TIME), 0, 0, 0); break;
    case Slot::Kind::Timestamp: set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP), 0, 0, 0); break;
    case Slot::Kind::Boolean: set(SQL_BOOLEAN, 1, 0, 0, 0); break;
    // The blob takes the target column's subtype, so text and binary blobs keep their kind.
    case Slot::Kind::Blob: set(SQL_BLOB, sizeof(ISC_QUAD), 0, targetSubType, 0); break;
  }
}

// Creates a blob in the given transaction and writes the bytes in kBlobChunk pieces. The returned
// id is what goes into the input message. An empty string creates a blob with no segments.
ISC_QUAD WriteBlob(IAttachment* att, ITransaction* tra, const std::string& bytes) {
  Status st;
  ISC_QUAD id{};
  Owned<IBlob> blob(att->createBlob(st.get(), tra, &id, 0, nullptr));
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBlobChunk) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(kBlobChunk, bytes.size() - pos));
    blob->putSegment(st.get(), n, bytes.data() + pos);
  }
  blob.EndWith([&](IBlob* b) { b->close(st.get()); });  // on failure the holder cancels it
  return id;
}

// Reads the whole blob into a string. RESULT_SEGMENT means the segment was longer than the buffer
// and its rest comes on the next call, so both results append. Any other result ends the loop.
std::string ReadBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id) {
  Status st;
  Owned<IBlob> blob(att->openBlob(st.get(), tra, &id, 0, nullptr));
  std::string out;
  std::vector<char> chunk(kBlobChunk);
  for (;;) {
    unsigned got = 0;
    int r = blob->getSegment(st.get(), static_cast<unsigned>(chunk.size()), chunk.data(), &got);
    if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) break;
    out.append(chunk.data(), got);
  }
  blob.EndWith([&](IBlob* b) { b->close(st.get()); });
  return out;
}

// The remote client sends the close of a cursor with the next call of its
// statement. When the attachment was lost in between, a statement taken from
// the cache reports a cursor still open instead of the lost attachment: a
// ping tells which, and the lost attachment is what is reported.
void ThrowIfLost(bool reused, IAttachment* att, const Error& e) {
  // A ping that succeeds returns, and the caller rethrows the original cursor error. Only a failed
  // ping replaces that error. QuietStatus lets the code check the failure itself.
  if (!reused || !e.Has(isc_dsql_cursor_open_err) || !att) return;
  QuietStatus st;
  att->ping(st.get());
  if (st.Failed()) throw ErrorFrom(st.get());
}

// Runs a call of the query's statement (open, execute, fetch), reporting a lost
// attachment as such (see ThrowIfLost).
template <class F>
void CallReportingLoss(bool reused, IAttachment* att, F run) {
  try {
    run();
  } catch (const Error& e) {
    // This may throw the lost-attachment error in place of e. Otherwise the original exception
    // continues.
    ThrowIfLost(reused, att, e);
    throw;
  }
}

}  // namespace

// Prepares the text with its metadata prefetched and records each output column's layout for
// ReadRow. The caller stamps the cache generation.
PreparedStatement fb::PrepareStatement(IAttachment* att, ITransaction* tra, std::string text) {
  Status st;
  PreparedStatement p;
  p.text = std::move(text);
  // The pointer passed to prepare comes from p.text, which stays with the returned statement.
  p.stmt = Owned<IStatement>(att->prepare(st.get(), tra, static_cast<unsigned>(p.text.size()),
                                          p.text.c_str(), kDialect,
                                          IStatement::PREPARE_PREFETCH_METADATA));
  p.type = p.stmt->getType(st.get());
  p.inMeta = Owned<IMessageMetadata>(p.stmt->getInputMetadata(st.get()));
  p.outMeta = Owned<IMessageMetadata>(p.stmt->getOutputMetadata(st.get()));
  IMessageMetadata* m = p.outMeta.get();
  unsigned n = m->getCount(st.get());
  p.columns.assign(n, Column{});
  for (unsigned i = 0; i < n; ++i) {
    Column& col = p.columns[i];
    // The nullable bit is stripped, so ReadRow's switch sees only base types.
    col.type = m->getType(st.get(), i) & ~1u;
    col.subType = m->getSubType(st.get(), i);
    col.scale = m->getScale(st.get(), i);
    col.length = m->getLength(st.get(), i);
    col.charset = m->getCharSet(st.get(), i);
    col.offset = m->getOffset(st.get(), i);
    col.nullOffset = m->getNullOffset(st.get(), i);
    const char* alias = m->getAlias(st.get(), i);
    // An empty alias falls back to the field name.
    col.name = alias && *alias ? alias : m->getField(st.get(), i);
  }
  p.outLength = m->getMessageLength(st.get());
  return p;
}

// ---------------------------------------------------------------- Query

Query::Query(Connection& c, std::string sql) : conn_(&c), impl_(std::make_unique<Impl>()) {
  // Registers this query with the connection. conn_ is null-checked elsewhere because the
  // connection can drop it.
  conn_->Attach(this);
  SetSql(std::move(sql));
}

Query::~Query() {
  // The statement goes back to the cache first, which needs conn_ still set. Only then is the
  // query detached.
  FreeStatement();
  if (conn_) conn_->Detach(this);
}

Connection& Query::Conn() const {
  if (!conn_) throw Error("The connection of this query no longer exists");
  return *conn_;
}

// A new text drops the previous statement into the cache and forgets every value set so far.
// Values must therefore be set after SetSql.
void Query::SetSql(std::string sql) {
  FreeStatement();
  sql_ = std::move(sql);
  impl_->parsed = ParseNamedParameters(sql_);
  impl_->values.clear();
  fields_.clear();
  eof_ = true;
  rowsAffected_ = 0;
}

// Keys are uppercased, as ParseNamedParameters uppercases names, and a leading colon is dropped.
// Set(":id", v) and Set("Id", v) therefore both store under "ID". Setting the same name again
// overwrites the earlier value.
void Query::Set(const std::string& name, Param v) {
  std::string key = Upper(name);
  if (!key.empty() && key[0] == ':') key.erase(0, 1);
  const auto& names = impl_->parsed.names;
  if (std::find(names.begin(), names.end(), key) == names.end())
    throw Error("Parameter '" + name + "' not found");
  impl_->values[key] = std::move(v);
}

void Query::FreeCursor() {
  if (!impl_->rs) return;
  impl_->rs.Reset();
  // A cursor released before its end is remembered, so Next throws instead of quietly reporting
  // the end of the rows.
  if (!eof_) impl_->cursorLost = true;
}

void Query::FreeStatement() {
  FreeCursor();
  if (!impl_->prep.stmt) return;
  // Kept for the next query of the same text on this attachment (a live
  // query's statement always belongs to its connection's attachment: the
  // connection frees them before it detaches).
  if (conn_ && impl_->prep.type != isc_info_sql_stmt_ddl)
    conn_->impl_->cache.Put(std::move(impl_->prep));
  impl_->prep = PreparedStatement{};
}

void Query::Prepare() {
  if (impl_->prep.stmt) return;
  Connection& c = Conn();
  // The transaction must exist before prepare, which is given it.
  c.EnsureTransaction();
  // The statement text travels in the connection's character set too (its
  // literals would otherwise reach the database double-encoded).
  std::string text = c.impl_->charset.codec == Codec::Win1252 ? util::Utf8ToWin1252(impl_->parsed.sql)
                                                               : impl_->parsed.sql;
  StatementCache& cache = c.impl_->cache;
  // The cache is keyed by the converted text. A reused statement sets reused, which lets
  // CallReportingLoss tell a cursor-open error from a lost attachment.
  if (auto kept = cache.Take(text)) {
    impl_->prep = std::move(*kept);
    impl_->reused = true;
    ++cache.reused;
  } else {
    impl_->prep = PrepareStatement(c.impl_->att.get(), c.impl_->tra.get(), std::move(text));
    impl_->prep.generation = cache.Generation();
    impl_->reused = false;
    ++cache.prepared;
  }
  const std::vector<Column>& columns = impl_->prep.columns;
  fields_.assign(columns.size(), db::Field{});
  for (std::size_t i = 0; i < columns.size(); ++i) {
    db::Field& f = fields_[i];
    f.name_ = columns[i].name;
    f.type_ = FieldTypeOf(columns[i]);
    // Field scale is the positive number of decimal digits: a column scale of -2 gives 2.
    f.scale_ = columns[i].scale < 0 ? -columns[i].scale : 0;
  }
  // Every fetched or returned row is written into this buffer, sized from the output metadata.
  impl_->outBuf.assign(impl_->prep.outLength, 0);
}

unsigned Query::StatementType() {
  Prepare();
  return impl_->prep.type;
}

bool Query::IsSelect() {
  unsigned t = StatementType();
  return t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd;
}

// Parameters are matched by position: the i-th '?' takes the value of names[i]. A name used twice,
// as in ":a ... :a", appears twice in names, and both positions get its one value.
void Query::BuildInput(void* message) {
  auto& in = *static_cast<InputMessage*>(message);
  Connection& c = Conn();
  Status st;
  IMessageMetadata* meta = impl_->prep.inMeta.get();
  unsigned n = meta->getCount(st.get());
  if (n == 0) return;
  const auto& names = impl_->parsed.names;
  if (n != names.size())
    throw Error("The statement has " + std::to_string(n) + " parameters but " +
                std::to_string(names.size()) + " :name markers");

  std::vector<Slot> slots(n);
  std::vector<int> subTypes(n);
  {
    Owned<IMetadataBuilder> b(meta->getBuilder(st.get()));
    for (unsigned i = 0; i < n; ++i) {
      unsigned target = meta->getType(st.get(), i) & ~1u;
      subTypes[i] = meta->getSubType(st.get(), i);
      auto it = impl_->values.find(names[i]);
      slots[i] = MakeSlot(it == impl_->values.end() ? nullptr : &it->second, target, subTypes[i],
                          c.impl_->charset);
      DescribeSlot(b.get(), st, i, slots[i], subTypes[i]);
    }
    // The metadata is taken only after every type is set, because it computes the offsets used
    // below.
    in.meta = Owned<IMessageMetadata>(b->getMetadata(st.get()));
  }

  // The buffer is zeroed, so a Keep slot sends zero bytes.
  in.buf.assign(in.meta->getMessageLength(st.get()), 0);
  for (unsigned i = 0; i < n; ++i) {
    unsigned char* data = in.buf.data() + in.meta->getOffset(st.get(), i);
    unsigned char* nul = in.buf.data() + in.meta->getNullOffset(st.get(), i);
    const Slot& s = slots[i];
    // An indicator of -1 means null and 0 means a value.
    Store<ISC_SHORT>(nul, s.null ? -1 : 0);
    switch (s.kind) {
      case Slot::Kind::Keep: break;
      case Slot::Kind::Int64: Store<ISC_INT64>(data, s.i); break;
      case Slot::Kind::Double: Store<double>(data, s.d); break;
      case Slot::Kind::Text:
        // A VARYING value is a two-byte length followed by its bytes.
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
        // The blob is created in the current transaction when the message is built, and only its
        // id goes into the message.
        Store<ISC_QUAD>(data, WriteBlob(c.impl_->att.get(), c.impl_->tra.get(), s.bytes));
        break;
    }
  }
}

void Query::Open() {
  Prepare();
  if (!IsSelect())
    throw Error("The statement does not return rows; it is run with Execute");
  // Any earlier cursor is released before the new one opens.
  FreeCursor();
  Connection& c = Conn();
  c.EnsureTransaction();
  InputMessage in;
  BuildInput(&in);
  Status st;
  CallReportingLoss(impl_->reused, c.impl_->att.get(), [&] {
    impl_->rs = Owned<IResultSet>(impl_->prep.stmt->openCursor(
        st.get(), c.impl_->tra.get(), in.meta.get(), in.buf.empty() ? nullptr : in.buf.data(),
        impl_->prep.outMeta.get(), 0));
  });
  // A fresh cursor clears any earlier loss, and the row starts empty until Next fetches one.
  impl_->cursorLost = false;
  eof_ = false;
  ClearRow();
}

// Without a cursor, Next either throws for a cursor cut off before its end or reports the end of
// the rows.
bool Query::Next() {
  if (!impl_->rs) {
    if (impl_->cursorLost) throw Error("The cursor was closed when its transaction ended");
    eof_ = true;
    return false;
  }
  Status st;
  int r = 0;
  CallReportingLoss(impl_->reused, conn_ ? conn_->impl_->att.get() : nullptr,
                    [&] { r = impl_->rs->fetchNext(st.get(), impl_->outBuf.data()); });
  if (r == IStatus::RESULT_OK) {
    ReadRow();
    return true;
  }
  // eof_ is set before FreeCursor, so a cursor that reached its end is not marked lost.
  eof_ = true;
  ClearRow();
  FreeCursor();
  return false;
}

bool Query::Eof() const { return eof_; }

// SELECT statements are passed to Open. Transaction statements are refused. Every other statement
// runs once, and any output values it returns become the current row.
void Query::Execute() {
  Prepare();
  unsigned t = impl_->prep.type;
  if (t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd) {
    Open();
    return;
  }
  if (t == isc_info_sql_stmt_start_trans || t == isc_info_sql_stmt_commit ||
      t == isc_info_sql_stmt_rollback)
    throw Error("Transaction statements are not run through a query; the connection controls "
                "its transaction");
  FreeCursor();
  Connection& c = Conn();
  // Kept statements may depend on the objects this changes (and hold them
  // in use on the server).
  if (t == isc_info_sql_stmt_ddl) c.impl_->cache.Clear();
  c.EnsureTransaction();
  InputMessage in;
  BuildInput(&in);
  Status st;
  bool outputs = !impl_->prep.columns.empty();
  CallReportingLoss(impl_->reused, c.impl_->att.get(), [&] {
    impl_->prep.stmt->execute(st.get(), c.impl_->tra.get(), in.meta.get(),
                              in.buf.empty() ? nullptr : in.buf.data(),
                              outputs ? impl_->prep.outMeta.get() : nullptr,
                              outputs ? impl_->outBuf.data() : nullptr);
  });
  // rowsAffected_ is read from the statement after the run.
  rowsAffected_ = static_cast<std::int64_t>(impl_->prep.stmt->getAffectedRecords(st.get()));
  if (outputs) {
    ReadRow();
    eof_ = false;
  } else {
    eof_ = true;
  }
}

std::int64_t Query::RowsAffected() const { return rowsAffected_; }

// After Close, Next returns false rather than throwing, because cursorLost is cleared.
void Query::Close() {
  FreeCursor();
  impl_->cursorLost = false;
  eof_ = true;
}

void Query::ClearRow() {
  for (db::Field& f : fields_) {
    f.null_ = true;
    f.int_ = 0;
    f.dbl_ = 0;
    f.text_.clear();
    f.dt_ = {};
  }
}

// Decodes the row in outBuf into fields_, using the offsets recorded at prepare. Blob columns are
// read in full within the current transaction.
void Query::ReadRow() {
  Connection& c = Conn();
  const bool cp1252 = c.impl_->charset.codec == Codec::Win1252;
  auto decodeText = [&](const char* p, std::size_t n, unsigned charset) {
    // Bytes are converted from Win1252 only on a Win1252 connection, and never for OCTETS, UTF8 or
    // UNICODE_FSS columns.
    if (charset == kCsOctets || !cp1252 || charset == kCsUtf8 || charset == kCsUnicodeFss)
      return std::string(p, n);
    return util::Win1252ToUtf8(std::string_view(p, n));
  };
  const unsigned char* buf = impl_->outBuf.data();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Column& col = impl_->prep.columns[i];
    db::Field& f = fields_[i];
    f.int_ = 0;
    f.dbl_ = 0;
    f.text_.clear();
    f.dt_ = {};
    // A nonzero null indicator means null, and the field keeps the cleared values.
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
        std::size_t n = Load<ISC_USHORT>(p);
        f.text_ = decodeText(reinterpret_cast<const char*>(p + 2), n, col.charset);
        break;
      }
      case SQL_BLOB: {
        std::string bytes = ReadBlob(c.impl_->att.get(), c.impl_->tra.get(), Load<ISC_QUAD>(p));
        // Subtype 1 is a text blob and is decoded. Other subtypes keep the raw bytes.
        f.text_ = col.subType == 1 ? decodeText(bytes.data(), bytes.size(), col.charset)
                                   : std::move(bytes);
        break;
      }
      case SQL_NULL: f.null_ = true; break;
      default: throw Error("Column '" + f.name_ + "' has a type this layer does not read");
    }
  }
}

const db::Field& Query::operator[](int i) const {
  // Indexes run from 0 to FieldCount() - 1, and any other index throws.
  if (i < 0 || i >= FieldCount())
    throw Error("Field index " + std::to_string(i) + " out of range");
  return fields_[static_cast<std::size_t>(i)];
}

// Column names compare without regard to ASCII case, without allocating:
// this runs for every value of every row.
bool Query::HasField(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const db::Field& f) { return util::EqualsNoCase(f.name_, name); });
}

const db::Field& Query::Field(const std::string& name) const {
  // When two columns share a name, the first one is returned.
  for (const db::Field& f : fields_)
    if (util::EqualsNoCase(f.name_, name)) return f;
  throw Error("Field '" + name + "' not found");
}

}  // namespace tessaro::db
