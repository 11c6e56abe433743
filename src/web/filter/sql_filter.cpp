#include "web/filter/sql_filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "util/ascii.h"
#include "util/inteiro.h"

namespace tessaro::web {

void SqlFragment::Append(const SqlFragment& other) {
  sql += other.sql;
  params.insert(params.end(), other.params.begin(), other.params.end());
}

namespace {

// ---------------------------------------------------------------------------
// Words

// Words that Firebird treats as keywords. A client may not use one as a column
// name: outside the few that the grammar itself understands, each of them is
// the start of something we do not serve (sub-selects, context variables such
// as CURRENT_USER, aggregates, statements).
constexpr std::string_view kReserved[] = {
    "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN", "BIGINT",
    "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR", "CHAR_LENGTH",
    "CHARACTER", "CHARACTER_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMIT", "CONNECT",
    "CONSTRAINT", "CORR", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CURRENT",
    "CURRENT_CONNECTION", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEC", "DECIMAL", "DECLARE",
    "DEFAULT", "DELETE", "DELETING", "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP",
    "ELSE", "END", "ESCAPE", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILTER",
    "FLOAT", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP",
    "HAVING", "HOUR", "IN", "INDEX", "INNER", "INSENSITIVE", "INSERT", "INSERTING", "INT",
    "INTEGER", "INTO", "IS", "JOIN", "LEADING", "LEFT", "LIKE", "LOCALTIME", "LOCALTIMESTAMP",
    "LONG", "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL", "NATURAL", "NCHAR",
    "NEXT", "NO", "NOT", "NULL", "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN",
    "OR", "ORDER", "OUTER", "OVER", "PARAMETER", "PLAN", "POSITION", "POST_EVENT", "PRECISION",
    "PRIMARY", "PROCEDURE", "RDB$DB_KEY", "RDB$RECORD_VERSION", "REAL", "RECORD_VERSION",
    "RECREATE", "RECURSIVE", "REFERENCES", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT",
    "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RETURN", "RETURNING",
    "RETURNING_VALUES", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROW_COUNT", "ROWS",
    "SAVEPOINT", "SCROLL", "SECOND", "SELECT", "SENSITIVE", "SET", "SIMILAR", "SINGULAR",
    "SMALLINT", "SOME", "SQLCODE", "SQLSTATE", "START", "STDDEV_POP", "STDDEV_SAMP", "SUM", "TABLE",
    "THEN", "TIME", "TIMESTAMP", "TO", "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNION", "UNIQUE",
    "UNKNOWN", "UPDATE", "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES", "VAR_POP",
    "VAR_SAMP", "VARCHAR", "VARIABLE", "VARYING", "VIEW", "WHEN", "WHERE", "WHILE", "WITH", "YEAR",
    // Not reserved by Firebird, but meaningful where a column would stand.
    "COALESCE", "CONTAINING", "STARTING", "MATCHING", "NULLS", "FIRST", "LAST", "SKIP", "LIST",
    "GEN_ID", "IIF", "DECODE", "NEW", "OLD"};

// System tables and monitoring tables are never columns of a route's statement.
constexpr std::array<std::string_view, 3> kSystemPrefixes = {"RDB$", "MON$", "SEC$"};

bool IsReserved(std::string_view upper) {
  return std::find(std::begin(kReserved), std::end(kReserved), upper) != std::end(kReserved);
}

bool IsSystemName(std::string_view upper) {
  for (std::string_view p : kSystemPrefixes)
    if (upper.substr(0, p.size()) == p) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Tokens

enum class Tok { End, Name, Number, String, LParen, RParen, Comma, Dot, Op };

struct Token {
  Tok kind = Tok::End;
  std::string text;     // as written; for strings the value without quotes
  std::string upper;    // names: upper case
  std::size_t pos = 0;  // 1-based character position, for messages
};

// Internal failure carrying the reason for the client.
struct Refused {
  std::string reason;
};

[[noreturn]] void Refuse(std::string reason) { throw Refused{std::move(reason)}; }

std::string At(std::size_t pos) { return " (posição " + std::to_string(pos) + ")"; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }

std::vector<Token> Tokenize(std::string_view s) {
  if (s.size() > kMaxFilterLength)
    Refuse("texto longo demais (máximo " + std::to_string(kMaxFilterLength) + " caracteres)");
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const std::size_t pos = i + 1;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
        (c == '/' && i + 1 < s.size() && s[i + 1] == '*'))
      Refuse("comentário não permitido" + At(pos));
    Token t;
    t.pos = pos;
    if (IsLetter(c)) {
      std::size_t j = i;
      while (j < s.size() && IsNameChar(s[j])) ++j;
      t.kind = Tok::Name;
      t.text = std::string(s.substr(i, j - i));
      t.upper = util::ToUpper(t.text);
      i = j;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      std::size_t j = i;
      while (j < s.size() && IsDigit(s[j])) ++j;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && IsDigit(s[j])) ++j;
      }
      // "1e5", "12abc", "1.2.3": not a number we understand.
      if (j < s.size() && (IsNameChar(s[j]) || s[j] == '.')) Refuse("número inválido" + At(pos));
      t.kind = Tok::Number;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (c == '\'') {
      std::string value;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) Refuse("texto sem aspa de fechamento" + At(pos));
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            value += '\'';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += s[j++];
      }
      t.kind = Tok::String;
      t.text = std::move(value);
      i = j;
    } else {
      static constexpr std::array<std::string_view, 12> kOps = {"<>", "!=", "<=", ">=", "||", "=",
                                                                "<",  ">",  "+",  "-",  "*",  "/"};
      bool matched = false;
      for (std::string_view op : kOps) {
        if (s.substr(i, op.size()) == op) {
          t.kind = Tok::Op;
          t.text = std::string(op);
          i += op.size();
          matched = true;
          break;
        }
      }
      if (!matched) {
        switch (c) {
          case '(':
            t.kind = Tok::LParen;
            break;
          case ')':
            t.kind = Tok::RParen;
            break;
          case ',':
            t.kind = Tok::Comma;
            break;
          case '.':
            t.kind = Tok::Dot;
            break;
          default: {
            const unsigned char u = static_cast<unsigned char>(c);
            const std::string shown = (u >= 32 && u < 127) ? ": '" + std::string(1, c) + "'"
                                                           : " (código " + std::to_string(u) + ")";
            Refuse("caractere não permitido" + shown + At(pos));
          }
        }
        t.text = std::string(1, c);
        ++i;
      }
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.pos = s.size() + 1;
  out.push_back(end);
  return out;
}

// ---------------------------------------------------------------------------
// Shared pieces of both grammars

class TokenReader {
 public:
  explicit TokenReader(std::vector<Token> toks) : toks_(std::move(toks)) {}

  const Token& Peek(std::size_t ahead = 0) const {
    return toks_[std::min(i_ + ahead, toks_.size() - 1)];
  }
  const Token& Next() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  bool IsWord(std::string_view upper, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == Tok::Name && t.upper == upper;
  }
  bool AcceptWord(std::string_view upper) {
    if (!IsWord(upper)) return false;
    Next();
    return true;
  }
  void ExpectWord(std::string_view upper) {
    if (!AcceptWord(upper)) Refuse("esperado " + std::string(upper) + Found());
  }
  void Expect(Tok kind, std::string_view what) {
    if (Peek().kind != kind) Refuse("esperado " + std::string(what) + Found());
    Next();
  }
  // " (encontrado X na posição n)" for messages.
  std::string Found() const {
    const Token& t = Peek();
    if (t.kind == Tok::End) return " (fim do texto)";
    std::string shown = t.kind == Tok::String ? "um texto" : t.text;
    return " (encontrado " + shown + " na posição " + std::to_string(t.pos) + ")";
  }

  // column := name [ '.' name ]; refuses functions, keywords and system names.
  std::string Column() {
    std::string sql = ColumnPart();
    if (Peek().kind == Tok::Dot) {
      Next();
      if (Peek().kind != Tok::Name) Refuse("esperado nome de coluna após o ponto" + Found());
      sql += "." + ColumnPart();
      if (Peek().kind == Tok::Dot) Refuse("nome de coluna com mais de uma qualificação" + Found());
    }
    return sql;
  }

 private:
  std::string ColumnPart() {
    const Token& t = Next();
    if (Peek().kind == Tok::LParen) Refuse("função não permitida: " + t.upper + At(t.pos));
    if (IsReserved(t.upper)) Refuse("palavra não permitida: " + t.upper + At(t.pos));
    if (IsSystemName(t.upper)) Refuse("nome não permitido: " + t.upper + At(t.pos));
    return t.text;
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// Conditions

struct Expr {
  std::string sql;
  bool boolean = false;
  // The database can tell the type of this value (it holds a column, a cast,
  // a context variable). Parameters beside such a value take its type.
  bool typed = false;
  // Index of the parameter when the whole expression is one bare parameter.
  int param = -1;
  // Written inside its own parentheses, "( ... )".
  bool grouped = false;
};

// Binding powers, loosest first.
constexpr int kOr = 1, kAnd = 2, kNot = 3, kCompare = 4, kAdd = 5, kMul = 6;

constexpr std::size_t kMaxParams = 1000;

class ConditionParser : TokenReader {
 public:
  ConditionParser(std::vector<Token> toks, std::string_view prefix, std::size_t firstIndex)
      : TokenReader(std::move(toks)), prefix_(prefix), nextIndex_(firstIndex) {}

  SqlFragment Parse() {
    if (Peek().kind == Tok::End) Refuse("condição vazia");
    Expr e = ParseExpr(0);
    if (Peek().kind == Tok::RParen) Refuse("parêntese fechado sem abertura" + At(Peek().pos));
    if (Peek().kind != Tok::End) Refuse("texto inesperado após a condição" + Found());
    if (!e.boolean) Refuse("o filtro não é uma condição");
    return SqlFragment{std::move(e.sql), std::move(params_)};
  }

 private:
  struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) {
      if (++depth > kMaxFilterDepth) Refuse("condição aninhada demais");
    }
    ~DepthGuard() { --depth; }
    int& depth;
  };

  Expr ParseExpr(int minBp) {
    DepthGuard guard(depth_);
    Expr lhs = ParsePrefix();
    for (;;) {
      const int bp = InfixPower();
      if (bp <= minBp) break;
      lhs = ParseInfix(std::move(lhs), bp);
    }
    return lhs;
  }

  // The binding power of the operator at the cursor, 0 when none.
  int InfixPower() const {
    const Token& t = Peek();
    if (t.kind == Tok::Op) {
      if (t.text == "+" || t.text == "-" || t.text == "||") return kAdd;
      if (t.text == "*" || t.text == "/") return kMul;
      return kCompare;
    }
    if (t.kind != Tok::Name) return 0;
    if (t.upper == "OR") return kOr;
    if (t.upper == "AND") return kAnd;
    if (t.upper == "NOT") return IsNegatable(1) ? kCompare : 0;
    if (t.upper == "IS" || IsNegatable(0)) return kCompare;
    return 0;
  }

  bool IsNegatable(std::size_t ahead) const {
    return IsWord("LIKE", ahead) || IsWord("CONTAINING", ahead) || IsWord("STARTING", ahead) ||
           IsWord("BETWEEN", ahead) || IsWord("IN", ahead);
  }

  Expr ParseInfix(Expr lhs, int bp) {
    const Token op = Next();
    if (op.kind == Tok::Op) {
      RequireValue(lhs, op);
      Expr rhs = ParseExpr(bp);
      RequireValue(rhs, op);
      // The database does not type a parameter of +, -, *, / or || from the
      // other operand ("Invalid data type for multiplication", "Data type
      // unknown"); those always carry their own type.
      if (bp != kCompare) {
        CastParam(lhs);
        CastParam(rhs);
      }
      Unify({&lhs, &rhs});
      Expr out;
      out.sql = lhs.sql + " " + op.text + " " + rhs.sql;
      out.boolean = bp == kCompare;
      out.typed = true;
      return out;
    }
    if (op.upper == "OR" || op.upper == "AND") {
      RequireCondition(lhs, op);
      Expr rhs = ParseExpr(bp);
      RequireCondition(rhs, op);
      Expr out;
      out.sql = lhs.sql + " " + op.upper + " " + rhs.sql;
      out.boolean = true;
      return out;
    }
    RequireValue(lhs, op);
    if (op.upper == "IS") {
      const bool negated = AcceptWord("NOT");
      ExpectWord("NULL");
      Unify({&lhs});
      return Condition(lhs.sql + (negated ? " IS NOT NULL" : " IS NULL"));
    }
    const bool negated = op.upper == "NOT";
    const Token word = negated ? Next() : op;
    const std::string notText = negated ? " NOT" : "";
    if (word.upper == "BETWEEN") {
      Expr low = ParseValue(kCompare, word);
      ExpectWord("AND");
      Expr high = ParseValue(kCompare, word);
      Anchor(lhs, {&low, &high});
      return Condition(lhs.sql + notText + " BETWEEN " + low.sql + " AND " + high.sql);
    }
    if (word.upper == "IN") return ParseInList(std::move(lhs), notText);
    std::string keyword = word.upper;
    if (word.upper == "STARTING") {
      AcceptWord("WITH");
      keyword = "STARTING WITH";
    }
    Expr pattern = ParseValue(kCompare, word);
    if (word.upper == "LIKE" && IsWord("ESCAPE")) {
      const Token esc = Next();
      Expr escape = ParseValue(kCompare, esc);
      Anchor(lhs, {&pattern, &escape});
      return Condition(lhs.sql + notText + " LIKE " + pattern.sql + " ESCAPE " + escape.sql);
    }
    Anchor(lhs, {&pattern});
    return Condition(lhs.sql + notText + " " + keyword + " " + pattern.sql);
  }

  Expr ParseInList(Expr lhs, const std::string& notText) {
    Expect(Tok::LParen, "( após IN");
    std::vector<Expr> items;
    for (;;) {
      items.push_back(ParseLiteral());
      if (Peek().kind == Tok::Comma) {
        Next();
        continue;
      }
      Expect(Tok::RParen, ") ou , na lista de IN");
      break;
    }
    std::vector<Expr*> others;
    for (Expr& e : items) others.push_back(&e);
    Anchor(lhs, others);
    std::string sql = lhs.sql + notText + " IN (";
    for (std::size_t k = 0; k < items.size(); ++k) sql += (k ? ", " : "") + items[k].sql;
    return Condition(sql + ")");
  }

  // An element of an IN list: a text or a number, with an optional sign.
  Expr ParseLiteral() {
    const Token& t = Peek();
    if (t.kind == Tok::String) return TextParam(Next().text);
    bool negative = false;
    if (t.kind == Tok::Op && (t.text == "-" || t.text == "+")) {
      negative = Next().text == "-";
      if (Peek().kind != Tok::Number) Refuse("esperado número" + Found());
    }
    if (Peek().kind == Tok::Number) return NumberParam(Next(), negative);
    Refuse("a lista de IN aceita apenas textos e números" + Found());
  }

  Expr ParsePrefix() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::End:
        Refuse("condição incompleta (fim do texto)");
      case Tok::LParen: {
        const std::size_t openPos = Next().pos;
        Expr inner = ParseExpr(0);
        if (Peek().kind != Tok::RParen)
          Refuse("parêntese aberto na posição " + std::to_string(openPos) + " sem fechamento" +
                 Found());
        Next();
        inner.sql = "(" + inner.sql + ")";
        inner.grouped = true;
        return inner;
      }
      case Tok::Number:
        return NumberParam(Next(), false);
      case Tok::String:
        return TextParam(Next().text);
      case Tok::Op:
        if (t.text == "-" || t.text == "+") return ParseSign();
        Refuse("operador inesperado " + t.text + At(t.pos));
      case Tok::Name:
        return ParseName();
      default:
        Refuse("texto inesperado" + Found());
    }
  }

  Expr ParseSign() {
    const Token sign = Next();
    const bool negative = sign.text == "-";
    if (Peek().kind == Tok::Number) return NumberParam(Next(), negative);
    Expr operand = ParseValue(kMul, sign);
    Unify({&operand});
    // "- -x" must not become "--x", which the database reads as a comment.
    const bool gap = !operand.sql.empty() && (operand.sql[0] == '-' || operand.sql[0] == '+');
    operand.sql = sign.text + (gap ? " " : "") + operand.sql;
    operand.param = -1;
    operand.grouped = false;
    return operand;
  }

  Expr ParseName() {
    const Token& t = Peek();
    const std::string& w = t.upper;
    if (w == "NOT") {
      const Token op = Next();
      Expr operand = ParseExpr(kNot);
      RequireCondition(operand, op);
      // The operand goes inside parentheses: the database does not read
      // "NOT x NOT LIKE y" (or "NOT x = y") as the negation of the predicate
      // that was checked here.
      return Condition("NOT " + (operand.grouped ? operand.sql : "(" + operand.sql + ")"));
    }
    if (w == "NULL") {
      Next();
      Expr e;
      e.sql = "NULL";
      return e;
    }
    if (w == "CURRENT_DATE" || w == "CURRENT_TIME" || w == "CURRENT_TIMESTAMP") {
      Next();
      return Typed(w);
    }
    if ((w == "DATE" || w == "TIME" || w == "TIMESTAMP") && Peek(1).kind == Tok::String) {
      Next();
      Expr p = TextParam(Next().text);
      return Typed("CAST(" + p.sql + " AS " + w + ")");
    }
    if (w == "UPPER" || w == "LOWER" || w == "TRIM") {
      const Token fn = Next();
      Expect(Tok::LParen, "( após " + w);
      Expr arg = ParseValue(0, fn);
      Unify({&arg});
      Expect(Tok::RParen, ") de " + w);
      return Typed(w + "(" + arg.sql + ")");
    }
    if (w == "COALESCE") return ParseCoalesce();
    if (w == "CAST") return ParseCast();
    Expr col = Typed(Column());
    return col;
  }

  Expr ParseCoalesce() {
    const Token fn = Next();
    Expect(Tok::LParen, "( após COALESCE");
    std::vector<Expr> args;
    for (;;) {
      args.push_back(ParseValue(0, fn));
      if (Peek().kind == Tok::Comma) {
        Next();
        continue;
      }
      Expect(Tok::RParen, ") ou , em COALESCE");
      break;
    }
    if (args.size() < 2) Refuse("COALESCE pede ao menos dois valores" + At(fn.pos));
    std::vector<Expr*> all;
    for (Expr& e : args) all.push_back(&e);
    Unify(all);
    std::string sql = "COALESCE(";
    for (std::size_t k = 0; k < args.size(); ++k) sql += (k ? ", " : "") + args[k].sql;
    return Typed(sql + ")");
  }

  Expr ParseCast() {
    const Token fn = Next();
    Expect(Tok::LParen, "( após CAST");
    Expr arg = ParseValue(0, fn);
    ExpectWord("AS");
    std::string type = ParseType();
    Expect(Tok::RParen, ") de CAST");
    return Typed("CAST(" + arg.sql + " AS " + type + ")");
  }

  // Plain types only: domains and character sets are refused.
  std::string ParseType() {
    const Token& t = Peek();
    if (t.kind != Tok::Name) Refuse("esperado tipo em CAST" + Found());
    const std::string w = Next().upper;
    if (w == "SMALLINT" || w == "INTEGER" || w == "INT" || w == "BIGINT" || w == "FLOAT" ||
        w == "DATE" || w == "TIME" || w == "TIMESTAMP")
      return w;
    if (w == "DOUBLE") {
      ExpectWord("PRECISION");
      return "DOUBLE PRECISION";
    }
    if (w == "CHAR" || w == "CHARACTER" || w == "VARCHAR") {
      if (Peek().kind != Tok::LParen) {
        if (w == "VARCHAR") Refuse("VARCHAR pede o tamanho" + Found());
        return w;
      }
      Next();
      const int n = SmallInteger(1, 32765);
      Expect(Tok::RParen, ") do tamanho");
      return w + "(" + std::to_string(n) + ")";
    }
    if (w == "NUMERIC" || w == "DECIMAL") {
      if (Peek().kind != Tok::LParen) return w;
      Next();
      const int p = SmallInteger(1, 18);
      std::string type = w + "(" + std::to_string(p);
      if (Peek().kind == Tok::Comma) {
        Next();
        type += "," + std::to_string(SmallInteger(0, p));
      }
      Expect(Tok::RParen, ") da precisão");
      return type + ")";
    }
    Refuse("tipo não permitido em CAST: " + w);
  }

  int SmallInteger(int low, int high) {
    const Token& t = Peek();
    if (t.kind != Tok::Number || t.text.find('.') != std::string::npos || t.text.size() > 5)
      Refuse("esperado número inteiro" + Found());
    const auto n = util::ParseInteger(Next().text, low, high);
    if (!n)
      Refuse("número fora do intervalo " + std::to_string(low) + " a " + std::to_string(high));
    return static_cast<int>(*n);
  }

  Expr ParseValue(int minBp, const Token& after) {
    Expr e = ParseExpr(minBp);
    RequireValue(e, after);
    return e;
  }

  // Literals --------------------------------------------------------------

  Expr AddParam(db::Param p) {
    if (params_.size() >= kMaxParams) Refuse("valores demais no filtro");
    std::string name = prefix_ + std::to_string(nextIndex_++);
    Expr e;
    e.sql = ":" + name;
    e.param = static_cast<int>(params_.size());
    params_.emplace_back(std::move(name), std::move(p));
    return e;
  }

  Expr TextParam(std::string value) { return AddParam(db::Param::Text(std::move(value))); }

  // Integers bind as integers, numbers with a point as exact decimals, each
  // inside a CAST to its own type, as the database types a number written in
  // the statement. A bare parameter would take the column's type instead:
  // "PRECO = 1.499" would be rounded to the column's two decimals and match
  // 1.50, and "COD = 1" would compare texts. More than 18 digits do not fit
  // the database's exact types.
  Expr NumberParam(const Token& t, bool negative) {
    Expr e = NumberValue(t, negative);
    CastParam(e);
    return e;
  }

  Expr NumberValue(const Token& t, bool negative) {
    std::string text = t.text;
    const std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() + frac.size() > 18) Refuse("número grande demais" + At(t.pos));
    if (dot == std::string::npos) {
      std::int64_t v = 0;
      for (char c : whole) v = v * 10 + (c - '0');
      return AddParam(db::Param::Int(negative ? -v : v));
    }
    std::string dec = (negative ? "-" : "") + (whole.empty() ? "0" : whole);
    if (!frac.empty()) dec += "." + frac;
    return AddParam(db::Param::Dec(std::move(dec)));
  }

  // When no value of a comparison or function has a type the database can
  // see ("'a' = 'b'", "upper('x')"), it cannot prepare the statement; such
  // parameters are given their own type with a CAST.
  void Unify(std::initializer_list<Expr*> list) { Unify(std::vector<Expr*>(list)); }
  void Unify(const std::vector<Expr*>& list) {
    for (const Expr* e : list)
      if (e->typed) return;
    for (Expr* e : list) CastParam(*e);
  }

  // The values of IN, BETWEEN and LIKE are each compared with the value on
  // the left: when it has no type of its own it is given one, and they take
  // theirs from it.
  void Anchor(Expr& lhs, const std::vector<Expr*>& others) {
    CastParam(lhs);
    if (lhs.typed) return;
    for (Expr* e : others) CastParam(*e);
  }

  void CastParam(Expr& e) {
    if (e.param < 0) return;
    e.sql = "CAST(" + e.sql + " AS " + CastType(params_[e.param].second) + ")";
    e.typed = true;
    e.param = -1;
    e.grouped = false;
  }

  static std::string CastType(const db::Param& p) {
    switch (p.kind) {
      case db::Param::Kind::Integer:
        return "BIGINT";
      case db::Param::Kind::Decimal: {
        const std::size_t dot = p.s.find('.');
        const std::size_t scale = dot == std::string::npos ? 0 : p.s.size() - dot - 1;
        return "DECIMAL(18," + std::to_string(scale) + ")";
      }
      default:
        return "VARCHAR(" + std::to_string(std::max<std::size_t>(1, p.s.size())) + ")";
    }
  }

  // Shapes ----------------------------------------------------------------

  static Expr Condition(std::string sql) {
    Expr e;
    e.sql = std::move(sql);
    e.boolean = true;
    return e;
  }
  static Expr Typed(std::string sql) {
    Expr e;
    e.sql = std::move(sql);
    e.typed = true;
    return e;
  }
  static void RequireValue(const Expr& e, const Token& near) {
    if (e.boolean)
      Refuse("esperado um valor, não uma condição, junto a " + Shown(near) + At(near.pos));
  }
  static void RequireCondition(const Expr& e, const Token& near) {
    if (!e.boolean) Refuse("esperada uma condição junto a " + Shown(near) + At(near.pos));
  }
  static std::string Shown(const Token& t) { return t.kind == Tok::Name ? t.upper : t.text; }

  std::string prefix_;
  std::size_t nextIndex_;
  std::vector<std::pair<std::string, db::Param>> params_;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Order lists

class OrderParser : TokenReader {
 public:
  explicit OrderParser(std::vector<Token> toks) : TokenReader(std::move(toks)) {}

  std::string Parse() {
    if (Peek().kind == Tok::End) Refuse("ordem vazia");
    std::string out;
    for (;;) {
      if (!out.empty()) out += ", ";
      out += Item();
      if (Peek().kind == Tok::Comma) {
        Next();
        continue;
      }
      if (Peek().kind != Tok::End) Refuse("texto inesperado na ordem" + Found());
      return out;
    }
  }

 private:
  std::string Item() {
    std::string item;
    const Token& t = Peek();
    if (t.kind == Tok::Number) {
      const std::string& n = t.text;
      const auto position = n.size() > 4 ? std::nullopt : util::ParseInteger(n, 1, 9999);
      if (!position) Refuse("posição de coluna inválida: " + n + At(t.pos));
      Next();
      item = std::to_string(*position);
    } else if (t.kind == Tok::Name && !IsDirection(0) && !IsWord("NULLS")) {
      item = Column();
    } else {
      Refuse("esperado nome ou posição de coluna" + Found());
    }
    if (IsDirection(0)) {
      const std::string w = Next().upper;
      item += (w == "ASC" || w == "ASCENDING") ? " ASC" : " DESC";
    }
    if (AcceptWord("NULLS")) {
      if (AcceptWord("FIRST"))
        item += " NULLS FIRST";
      else if (AcceptWord("LAST"))
        item += " NULLS LAST";
      else
        Refuse("esperado FIRST ou LAST após NULLS" + Found());
    }
    return item;
  }

  bool IsDirection(std::size_t ahead) const {
    return IsWord("ASC", ahead) || IsWord("ASCENDING", ahead) || IsWord("DESC", ahead) ||
           IsWord("DESCENDING", ahead);
  }
};

}  // namespace

std::optional<SqlFragment> ParseCondition(std::string_view text, std::string_view paramPrefix,
                                          std::string* error, std::size_t firstIndex) {
  try {
    ConditionParser parser(Tokenize(text), paramPrefix, firstIndex);
    return parser.Parse();
  } catch (const Refused& r) {
    if (error) *error = r.reason;
    return std::nullopt;
  }
}

std::optional<std::string> ParseOrderBy(std::string_view text, std::string* error) {
  try {
    OrderParser parser(Tokenize(text));
    return parser.Parse();
  } catch (const Refused& r) {
    if (error) *error = r.reason;
    return std::nullopt;
  }
}

}  // namespace tessaro::web
