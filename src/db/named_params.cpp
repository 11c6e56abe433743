// Rewriting of ":name" parameters to positional "?" markers.
#include <cctype>

#include "db/firebird.h"

namespace tessaro::db {
namespace {

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentPart(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Index just past a quoted run that starts at `i` (the opening quote); a
// doubled quote inside is an escaped quote. An unterminated run ends the text.
std::size_t SkipQuoted(const std::string& s, std::size_t i, char quote) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

// Alternative string literal q'<delim>...<closing delim>' (closing delim is the
// matching bracket for ( [ { <, otherwise the same character).
std::size_t SkipQLiteral(const std::string& s, std::size_t i) {
  char open = s[i + 2];
  char close = open;
  switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    default: break;
  }
  for (std::size_t j = i + 3; j + 1 < s.size(); ++j) {
    if (s[j] == close && s[j + 1] == '\'') return j + 2;
  }
  return s.size();
}

}  // namespace

ParsedSql ParseNamedParameters(const std::string& s) {
  ParsedSql out;
  out.sql.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    std::size_t end = i;
    if (c == '\'' || c == '"') {
      end = SkipQuoted(s, i, c);
    } else if ((c == 'q' || c == 'Q') && i + 2 < s.size() && s[i + 1] == '\'' &&
               (i == 0 || !IsIdentPart(s[i - 1]))) {
      end = SkipQLiteral(s, i);
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      end = s.find('\n', i);
      end = end == std::string::npos ? s.size() : end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
    } else if (c == ':' && i + 1 < s.size() && IsIdentStart(s[i + 1])) {
      std::size_t j = i + 1;
      while (j < s.size() && IsIdentPart(s[j])) ++j;
      std::string name = s.substr(i + 1, j - i - 1);
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      out.names.push_back(std::move(name));
      out.sql += '?';
      i = j;
      continue;
    } else {
      out.sql += c;
      ++i;
      continue;
    }
    out.sql.append(s, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace tessaro::db
