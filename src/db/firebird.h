#pragma once
// The Firebird layer: one attachment with one current transaction
// (`Connection`), statements with :name parameters and typed row values
// (`Query`, `Field`). Built on the Firebird 3 object API of libfbclient.
//
// Texts are UTF-8 on our side. When the connection character set is WIN1252
// (the ERP's) or NONE, text parameters are converted to Windows-1252 before
// they are sent and text columns and text BLOBs are converted back; binary
// BLOBs are bytes and are never converted. With UTF8 nothing is converted.
//
// None of these classes is thread-safe: one session uses its connection and
// the queries on it from one thread at a time. Attachments shared between
// sessions come from a db::Pool (db/pool.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/param.h"
#include "util/brformat.h"

namespace tessaro::db {

// A database failure. what() is the whole Firebird status vector formatted as
// one message, e.g. "lock conflict on no wait transaction\n-deadlock\n...".
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int sqlCode = 0, std::vector<std::intptr_t> gds = {});
  int sqlCode() const { return sqlCode_; }
  // The gds codes (isc_xxx) of the status vector, in order.
  const std::vector<std::intptr_t>& gdsCodes() const { return gds_; }
  // The first gds code, 0 when none.
  std::intptr_t gdsCode() const { return gds_.empty() ? 0 : gds_.front(); }
  bool Has(std::intptr_t gds) const;
  // A lock conflict or update conflict with another transaction.
  bool IsLockConflict() const;
  // The attachment is gone (network failure, server shutdown).
  bool IsConnectionLost() const;

 private:
  int sqlCode_;
  std::vector<std::intptr_t> gds_;
};

struct ConnectParams {
  // "host/port:/path/db.fdb", "inet://host:port//path" (TCP, through a server)
  // or a plain file path (embedded engine, in process).
  std::string database;
  std::string user;
  std::string password;
  std::string charset = "WIN1252";
  // Default lock timeout for transactions started with wait = true and no
  // timeout of their own. No-wait transactions fail at once.
  int lockTimeoutSeconds = 5;
  std::string role;
  // Prepared statements kept per attachment for reuse by later queries with
  // the same text (least recently used dropped first); 0 keeps none.
  std::size_t statementCacheSize = 64;
};

enum class Isolation { ReadCommitted, Snapshot };

struct TxOptions {
  Isolation isolation = Isolation::ReadCommitted;  // read committed is record-version
  bool readOnly = false;
  bool wait = false;            // false = nowait: a lock conflict fails at once
  int lockTimeoutSeconds = 0;   // when wait; 0 = the connection's default
};

class Query;

// One attachment and its current transaction.
class Connection {
 public:
  explicit Connection(ConnectParams p);
  ~Connection();  // rolls back an active transaction, detaches
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Open();         // attach (no-op when open); throws Error
  void Close();        // rollback if active, detach (no-op when closed)
  bool IsOpen() const;

  // For an attachment that is gone (Error::IsConnectionLost()): drops it and
  // its transaction without reporting their failures, then attaches again.
  // Live queries lose their cursor and statement as on Close() and prepare
  // again when next opened. Throws Error when the new attachment fails (the
  // connection is then closed). On a closed connection it just opens.
  void Reconnect();

  // Starts the current transaction; opens the connection when closed.
  // Throws when a transaction is already active.
  void Start(const TxOptions& o = {});
  void Commit();    // no-op without an active transaction
  void Rollback();  // no-op without an active transaction
  bool InTransaction() const;
  // The options of the running transaction (or of the last one started).
  const TxOptions& CurrentTxOptions() const;

  // Runs "select gen_id(<name>, 1) from RDB$DATABASE" inside the current
  // transaction (starting the default one when none is active). The name must
  // be a plain identifier; anything else throws without touching the database.
  std::int64_t NextGenerator(const std::string& name);

  // Runs a statement without parameters or results (DDL, DML) in the current
  // transaction. Convenience for setup code.
  void ExecuteImmediate(const std::string& sql);

  const ConnectParams& Params() const { return params_; }

  // The prepared statements kept for reuse (ConnectParams::statementCacheSize).
  // A query takes the statement of its text when one is kept and no other
  // query is using it, and gives it back when it is done with it (new SQL,
  // destruction). The cache is emptied on Close()/Reconnect() and before a
  // DDL statement runs on this connection; DDL statements are never kept.
  // DDL run by other attachments does not reach kept statements: a "select *"
  // kept from before another attachment added a column keeps the old columns
  // until ClearStatementCache(), Close() or eviction lets it go.
  struct StatementCacheStats {
    std::size_t cached = 0;    // statements kept now
    std::uint64_t prepared = 0;  // statements prepared on the server
    std::uint64_t reused = 0;    // preparations saved by the cache
  };
  StatementCacheStats StatementCache() const;
  // Changes the number of statements kept; the least recently used beyond it
  // are freed at once.
  void SetStatementCacheSize(std::size_t entries);
  void ClearStatementCache();  // frees every kept statement

  // A tag the session keeps with its connection: the isolation its last
  // transaction restart asked for. It does not change how transactions start.
  Isolation RequestedIsolation() const { return requested_; }
  void SetRequestedIsolation(Isolation i) { requested_ = i; }

  struct Impl;  // Firebird handles

 private:
  friend class Query;
  friend class PooledConnection;
  void Attach(Query* q);
  void Detach(Query* q);
  void EnsureTransaction();
  // Frees the statements of the live queries and cuts them off this
  // connection (their next use throws): the connection goes to another owner.
  void ForgetQueries();

  ConnectParams params_;
  TxOptions tx_;
  Isolation requested_ = Isolation::ReadCommitted;
  std::unique_ptr<Impl> impl_;
  std::set<Query*> queries_;  // live queries, told when their cursor or statement dies
};

// The current row's value of one column.
class Field {
 public:
  enum class Type { Integer, Decimal, Double, Text, Date, Time, Timestamp, Blob, TextBlob, Boolean };

  const std::string& Name() const { return name_; }  // alias or column name, as Firebird gives it
  Type GetType() const { return type_; }
  int Scale() const { return scale_; }  // digits after the point of NUMERIC/DECIMAL (positive)
  bool IsNull() const { return null_; }

  // The Brazilian text form: integers in decimal; NUMERIC/DECIMAL exact with
  // ',' and trailing zeros dropped ("12,5"); DOUBLE/FLOAT in the general form;
  // DATE "DD/MM/YYYY"; TIME "hh:nn:ss"; TIMESTAMP "DD/MM/YYYY hh:nn:ss"
  // (date only at midnight); CHAR right-trimmed; VARCHAR as is; BLOBs their
  // text / bytes; BOOLEAN "True"/"False"; NULL "".
  std::string AsString() const;
  // NULL -> 0; decimals and doubles truncated toward zero; text that is an
  // integer is converted, any other text throws; BOOLEAN 1/0.
  std::int64_t AsInteger() const;
  // NULL -> 0; text that is a number (',' or '.' as separator) is converted.
  double AsDouble() const;
  // Exact decimal with '.' ("12.5") for numbers; NULL -> "".
  std::string AsDecimalText() const;
  // The raw scaled integer of NUMERIC/DECIMAL and integers (value * 10^Scale()).
  std::int64_t ScaledValue() const;
  util::Date AsDate() const;          // DATE, TIMESTAMP (its date); NULL -> {}
  util::Time AsTime() const;          // TIME, TIMESTAMP (its time); NULL -> {}
  util::DateTime AsDateTime() const;  // DATE, TIME, TIMESTAMP; NULL -> {}
  // BLOB of any sub_type: its raw bytes. Text types: their UTF-8 text.
  const std::string& AsBytes() const;
  bool AsBool() const;  // BOOLEAN; numbers != 0; NULL -> false

 private:
  friend class Query;
  std::string name_;
  Type type_ = Type::Text;
  int scale_ = 0;
  bool null_ = true;
  std::int64_t int_ = 0;  // integers, decimals (scaled), booleans
  double dbl_ = 0;
  std::string text_;      // text (UTF-8) or blob bytes
  util::DateTime dt_;
  mutable std::string cache_;  // AsBytes of the other types
};

// One statement for one action. The statement and its cursor are freed on
// every path (destructor), and also when the connection ends the transaction
// (the cursor) or detaches (the statement).
class Query {
 public:
  explicit Query(Connection& c, std::string sql = {});
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // New SQL text; frees the prepared statement and forgets bound values.
  void SetSql(std::string sql);
  const std::string& Sql() const { return sql_; }

  // Binds a value by name (case-insensitive); every occurrence of the name in
  // the SQL gets it. A name that is not in the SQL throws. Values stay bound
  // until SetSql; unbound parameters are sent as NULL.
  void Set(const std::string& name, Param v);

  // Prepares (if needed) and opens a cursor in the connection's current
  // transaction, starting the default one (read committed, nowait) when none
  // is active. Rows are then read with Next(). A statement that is not a
  // select is refused before it runs (see Execute).
  void Open();
  bool Next();      // moves to the next row; false at end (the fields become NULL)
  bool Eof() const; // true once Next() has returned false, or when not open

  // Runs a statement that is not a select. EXECUTE PROCEDURE with outputs
  // leaves its single row in the fields. On a select it behaves as Open().
  void Execute();
  std::int64_t RowsAffected() const;

  // Statement type after prepare (prepares when needed). Selects and
  // SELECT ... FOR UPDATE are selects; EXECUTE PROCEDURE is not.
  bool IsSelect();
  unsigned StatementType();  // isc_info_sql_stmt_xxx

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const db::Field& operator[](int i) const;
  // Case-insensitive; throws Error "Field 'X' not found".
  const db::Field& Field(const std::string& name) const;
  bool HasField(const std::string& name) const;

  void Close();  // closes the cursor (the statement stays prepared)

  struct Impl;

 private:
  friend class Connection;
  Connection& Conn() const;  // throws when the connection was destroyed first
  void Prepare();
  void FreeCursor();     // the transaction ended
  void FreeStatement();  // the connection detached or the SQL changed
  void BuildInput(void* message);
  void ReadRow();
  void ClearRow();

  Connection* conn_;
  std::string sql_;
  std::unique_ptr<Impl> impl_;
  std::vector<db::Field> fields_;
  bool eof_ = true;
  std::int64_t rowsAffected_ = 0;
};

// Rewrites ":name" parameters to "?" positions. String literals ('...' with ''
// escapes), double-quoted identifiers, "--" line comments and "/* */" comments
// are left untouched. Returns the new text and the upper-cased name of each
// position (a name may repeat).
struct ParsedSql {
  std::string sql;
  std::vector<std::string> names;
};
ParsedSql ParseNamedParameters(const std::string& sql);

}  // namespace tessaro::db
