#pragma once
// The condition and order languages that clients may send in `filter1`..`filter4`
// and `orderby`.
//
// The tablets, terminals, collectors and the web shop send ready SQL
// conditions ("COD_GRUPO = 5", "upper(DESCRICAO_PRO) like '%PARAF%'"). They are
// never pasted into a statement: a condition is parsed with a small grammar and
// written again with every literal turned into a bound parameter, so the text
// that reaches the database can only compare columns of the route's own
// statement with values. Anything outside the grammar (a sub-select, UNION, a
// semicolon, a comment, an unknown function or keyword, a parameter marker) is
// refused and the route answers its error answer without running anything.
//
// Accepted condition language (keywords are case-insensitive):
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' condition ')' | predicate
//   predicate  := value ( '=' | '<>' | '!=' | '<' | '>' | '<=' | '>=' ) value
//               | value [NOT] LIKE value [ESCAPE value]
//               | value [NOT] CONTAINING value
//               | value [NOT] STARTING [WITH] value
//               | value [NOT] BETWEEN value AND value
//               | value [NOT] IN '(' literal { ',' literal } ')'
//               | value IS [NOT] NULL
//   value      := operand { ('+' | '-' | '*' | '/' | '||') operand }
//   operand    := column | literal | NULL | '-' operand | '+' operand | '(' value ')'
//               | CURRENT_DATE | CURRENT_TIME | CURRENT_TIMESTAMP
//               | DATE 'text' | TIME 'text' | TIMESTAMP 'text'
//               | UPPER '(' value ')' | LOWER '(' value ')' | TRIM '(' value ')'
//               | COALESCE '(' value ',' value { ',' value } ')'
//               | CAST '(' value AS type ')'
//   column     := name [ '.' name ]      (a column, optionally qualified with a
//                                          table or alias of the statement)
//   literal    := 'text' (quotes doubled inside) | [sign] digits [ '.' digits ]
//   type       := SMALLINT | INTEGER | INT | BIGINT | FLOAT | DOUBLE PRECISION
//               | DATE | TIME | TIMESTAMP | CHAR [(n)] | CHARACTER [(n)]
//               | VARCHAR (n) | NUMERIC [(p[,s])] | DECIMAL [(p[,s])]
//
// Order language: item { ',' item } where item := column | position, followed
// by an optional ASC | ASCENDING | DESC | DESCENDING and an optional
// NULLS FIRST | NULLS LAST.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/param.h"

namespace tessaro::web {

// A piece of SQL with the values it needs bound by name. The names are written
// in `sql` as ":name"; `params` holds them without the colon, in order of
// appearance, ready for Query::Set.
struct SqlFragment {
  std::string sql;
  std::vector<std::pair<std::string, db::Param>> params;

  bool empty() const { return sql.empty(); }
  // Appends another fragment's text and parameters.
  void Append(const SqlFragment& other);
  // Binds every parameter on a statement (db::Query or anything with
  // Set(name, db::Param)).
  template <class Statement>
  void BindTo(Statement& q) const {
    for (const auto& [name, value] : params) q.Set(name, value);
  }
};

// Limits that keep a hostile text from costing much: the text length (bytes)
// and the nesting depth of parentheses and operators.
inline constexpr std::size_t kMaxFilterLength = 8000;
inline constexpr int kMaxFilterDepth = 48;

// Parses a condition and writes it again with its literals bound. The
// parameters are named paramPrefix + n, n counting from firstIndex, so
// fragments parsed with different prefixes (or index ranges) can be joined in
// one statement. Keywords come out upper case, columns as written.
//   "upper(DESCRICAO_PRO) like '%PARAF%'"  ->  "UPPER(DESCRICAO_PRO) LIKE :f1_0"
//   "COD_GRUPO = 5"                         ->  "COD_GRUPO = CAST(:f1_0 AS BIGINT)"
// Numbers keep their own type (BIGINT, DECIMAL(18,s)) as they would written
// in the statement. A text takes the type of the column it meets (so a
// DD/MM/YYYY text compared with a date column is read as a date); where no
// column is beside it ("'a' = 'b'", "upper('x')", "x || 'y'") it is written
// inside a CAST to VARCHAR.
// On refusal returns nullopt and, when `error` is given, a short reason in
// Portuguese meant for the client ("função não permitida: RDB$GET_CONTEXT").
std::optional<SqlFragment> ParseCondition(std::string_view text, std::string_view paramPrefix,
                                          std::string* error = nullptr, std::size_t firstIndex = 0);

// Parses an order list and writes it again ("descricao desc, 2" ->
// "descricao DESC, 2"), without the words "order by". nullopt and a reason
// when refused.
std::optional<std::string> ParseOrderBy(std::string_view text, std::string* error = nullptr);

}  // namespace tessaro::web
