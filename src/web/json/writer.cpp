#include "web/json/writer.h"

#include "util/utf8.h"

namespace tessaro::json {

namespace {

void AppendEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

void WriteValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.AsBool() ? "true" : "false";
      break;
    case Value::Kind::Number:
      out += v.Text();
      break;
    case Value::Kind::String:
      AppendQuoted(out, v.Text());
      break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, item);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.Members()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, key);
        out += ':';
        WriteValue(out, member);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view utf8) {
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // A run of characters written as they are goes in one append.
    std::size_t run = pos;
    while (run < utf8.size()) {
      const auto b = static_cast<unsigned char>(utf8[run]);
      // A control byte, any byte above 0x7F, a quote or a backslash ends the run; DEL (0x7F) stays
      // in it.
      if (b < 0x20 || b > 0x7F || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > pos) {
      out.append(utf8.data() + pos, run - pos);
      pos = run;
      continue;
    }
    const char c = utf8[pos];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++pos;
    } else {
      const char32_t cp = util::DecodeUtf8(utf8, pos);  // U+FFFD for a bad sequence
      // Beyond the BMP the code point is split into a UTF-16 surrogate pair: U+1F600 gives u =
      // 0xF600, high 0xD800 + 0x3D = 0xD83D, and low 0xDC00 + 0x200 = 0xDE00.
      if (cp > 0xFFFF) {
        const char32_t u = cp - 0x10000;
        AppendEscape(out, 0xD800 + (u >> 10));
        AppendEscape(out, 0xDC00 + (u & 0x3FF));
      } else {
        AppendEscape(out, cp);
      }
    }
  }
  out += '"';
}

std::string Write(const Value& value) {
  std::string out;
  // The reserve only saves regrowth for small answers; a longer text still grows as needed.
  out.reserve(256);
  WriteValue(out, value);
  return out;
}

}  // namespace tessaro::json
