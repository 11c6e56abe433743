#pragma once
// Declarations shared by the files of the Firebird layer: the connection's and
// the statement's Firebird state, message layouts and value conversions.
// Private to src/db; callers use db/firebird.h.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "db/fb_handles.h"
#include "db/firebird.h"

namespace tessaro::db {
namespace fb {

// Character set ids of the system table RDB$CHARACTER_SETS.
constexpr unsigned kCsNone = 0;
constexpr unsigned kCsOctets = 1;
constexpr unsigned kCsUnicodeFss = 3;
constexpr unsigned kCsUtf8 = 4;
constexpr unsigned kCsWin1252 = 53;

constexpr unsigned kDialect = 3;

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Codec { Win1252, Utf8 };

struct CharsetInfo {
  Codec codec;
  unsigned id;
};

// The codec and id of a connection character set; throws for the ones this
// layer does not convert.
CharsetInfo CharsetOf(const std::string& name);

// ------------------------------------------------------------ messages

template <class T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Layout of one output column in the message buffer.
struct Column {
  std::string name;  // alias, or the column name when there is none
  unsigned type = 0;  // SQL_xxx without the nullable bit
  int subType = 0;
  int scale = 0;
  unsigned length = 0;
  unsigned charset = 0;
  unsigned offset = 0;
  unsigned nullOffset = 0;
};

// A prepared statement with what its executions need from its metadata.
struct PreparedStatement {
  std::string text;  // as sent to the server
  Owned<IStatement> stmt;
  Owned<IMessageMetadata> inMeta;
  Owned<IMessageMetadata> outMeta;
  unsigned type = 0;  // isc_info_sql_stmt_xxx
  std::vector<Column> columns;
  unsigned outLength = 0;  // bytes of the output message
  std::uint64_t generation = 0;  // of the statement cache when prepared
};

// Prepares `text` (already in the connection's character set) and reads its
// metadata. Throws Error; nothing is left behind on failure.
PreparedStatement PrepareStatement(IAttachment* att, ITransaction* tra, std::string text);

// Prepared statements of one attachment kept for reuse, by text; the least
// recently used goes first. A statement is taken out while a query uses it,
// so two queries never share one.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  // The kept statement for `text`, taken out of the cache; none when no
  // statement of that text is kept.
  std::optional<PreparedStatement> Take(const std::string& text);
  // Keeps a statement a query is done with (its cursor closed). It is freed
  // instead when one of the same text is kept already, when nothing is kept,
  // or when it was prepared before the last Clear().
  void Put(PreparedStatement p);
  // Frees every kept statement; statements in use now are not kept later.
  void Clear();
  std::uint64_t Generation() const { return generation_; }
  void SetCapacity(std::size_t capacity);
  std::size_t Size() const { return lru_.size(); }

  std::uint64_t prepared = 0;  // counted by the queries
  std::uint64_t reused = 0;

 private:
  void Trim();
  std::size_t capacity_;
  std::uint64_t generation_ = 0;
  std::list<PreparedStatement> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<PreparedStatement>::iterator> index_;
};

// ------------------------------------------------------------ values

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

// Decides the wire form of one value for a parameter of the given type
// (SQL_xxx without the nullable bit). Texts bound to dates, times and
// numbers are read in the Brazilian forms here. Throws Error for values that
// cannot be sent.
Slot MakeSlot(const Param* p, unsigned target, int targetSubType, const CharsetInfo& cs);

Field::Type FieldTypeOf(const Column& c);

util::Date DecodeDate(ISC_DATE d);
util::Time DecodeTime(ISC_TIME t);
ISC_DATE EncodeDate(const util::Date& d);
ISC_TIME EncodeTime(const util::Time& t);

}  // namespace fb

struct Connection::Impl {
  fb::Owned<Firebird::IAttachment> att;
  fb::Owned<Firebird::ITransaction> tra;
  fb::CharsetInfo charset{fb::Codec::Win1252, fb::kCsWin1252};
  // Declared after the attachment: freed before it detaches.
  fb::StatementCache cache;

  explicit Impl(std::size_t cacheSize) : cache(cacheSize) {}
};

struct Query::Impl {
  ParsedSql parsed;
  std::map<std::string, Param> values;  // by upper-case name
  fb::PreparedStatement prep;
  bool reused = false;  // prep came from the connection's cache
  fb::Owned<Firebird::IResultSet> rs;  // after prep: ends before its statement
  std::vector<unsigned char> outBuf;
  bool cursorLost = false;
};

}  // namespace tessaro::db
