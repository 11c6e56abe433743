// Row values (Field) and the conversion of bound values to their wire form:
// Brazilian texts for dates and numbers, decimals, dates and times.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "db/fb_internal.h"
#include "util/win1252.h"

namespace tessaro::db {

using namespace fb;

namespace {

// An integer text (blanks around allowed), or Error.
std::int64_t ParseInteger(const std::string& text) {
  // The text is trimmed before parsing, and the error quotes the original untrimmed text; a blank
  // text fails like any other non-integer.
  if (auto v = util::ParseInteger(util::TrimView(text))) return *v;
  throw Error("'" + text + "' is not a valid integer value");
}

// Reads a number in either notation: when the trimmed text has no '.', every ',' becomes '.', so
// "1,5" gives 1.5, while "1.234,5" keeps its comma, from_chars stops there and the text is
// refused. A blank text never reaches the parse and throws.
double ParseDouble(const std::string& text) {
  std::string t = text;
  std::size_t b = t.find_first_not_of(' ');
  std::size_t e = t.find_last_not_of(' ');
  if (b != std::string::npos) {
    t = t.substr(b, e - b + 1);
    if (t.find('.') == std::string::npos) std::replace(t.begin(), t.end(), ',', '.');
    // from_chars does not accept a leading '+', so it is dropped here; a '-' stays and is parsed.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole trimmed text must be consumed: "12abc" stops after "12" and is refused.
    if (r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty()) return v;
  }
  throw Error("'" + text + "' is not a valid floating point value");
}

// 10 to the power n, or 1 for zero or negative n; the scales used here go up to 18, and 10^18
// still fits in an int64.
std::int64_t Pow10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Millisecond precision; a second of 60 is refused.
bool ValidTime(const util::Time& t) {
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
         t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

// A text in the server's date form (util::ParseDataHoraBr): false for any
// other text.
bool ParseBrazilianDateTime(const std::string& text, util::DateTime& out) {
  // util::ParseDataHoraBr decides which shapes are accepted; for any other text `out` is left
  // untouched.
  auto v = util::ParseDataHoraBr(text);
  if (!v) return false;
  out = *v;
  return true;
}

// Parameter types whose text values get a decimal comma turned into a point in MakeSlot.
bool IsNumericType(unsigned t) {
  return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64 || t == SQL_FLOAT || t == SQL_DOUBLE ||
         t == SQL_D_FLOAT;
}
// Parameter types for which MakeSlot reads a slashed text day first.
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
    // The optional sign is read first; digits build the magnitude and it is negated at the end, so
    // the magnitude is limited to the int64 maximum.
    if (t[i] == '-' || t[i] == '+') negative = t[i++] == '-';
    bool point = false;
    int digits = 0;
    for (; i < t.size() && ok; ++i) {
      char c = t[i];
      // Either '.' or ',' is the decimal point, but only once: a second separator falls to the
      // last branch and fails the text, so "1.234,5" is refused.
      if ((c == '.' || c == ',') && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        // Checks before multiplying that value*10+digit stays within int64; on overflow the loop
        // stops and the text is refused instead of wrapping.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
          ok = false;
          break;
        }
        value = value * 10 + (c - '0');
        ++digits;
        // Scale counts the digits after the point: "-12.50" reaches 1250 with scale 2, then
        // becomes -1250.
        if (point) ++scale;
      } else {
        ok = false;
      }
    }
    // At least one digit is required, so "-" and "." fail; more than 18 decimals are refused too.
    ok = ok && digits > 0 && scale <= 18;
    if (negative) value = -value;
  }
  if (!ok) throw Error("'" + text + "' is not a valid decimal value");
  return {value, scale};
}

}  // namespace

namespace fb {

// Integer columns with a negative scale hold NUMERIC/DECIMAL values as scaled integers; blob sub
// type 1 is text; any other type, CHAR and VARCHAR included, is read as text.
Field::Type FieldTypeOf(const Column& c) {
  switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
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

// The utility interface splits the stored day number into year, month and day.
util::Date DecodeDate(ISC_DATE d) {
  unsigned y = 0, m = 0, day = 0;
  Util()->decodeDate(d, &y, &m, &day);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}
util::Time DecodeTime(ISC_TIME t) {
  unsigned h = 0, m = 0, s = 0, frac = 0;
  Util()->decodeTime(t, &h, &m, &s, &frac);
  // The decoded fraction is in 1/10000 s, so dividing by 10 gives milliseconds and drops the last
  // digit.
  return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(frac / 10)};
}
ISC_DATE EncodeDate(const util::Date& d) {
  return Util()->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                            static_cast<unsigned>(d.day));
}
// Milliseconds go back to 1/10000 s units, the reverse of DecodeTime up to that dropped digit.
ISC_TIME EncodeTime(const util::Time& t) {
  return Util()->encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                            static_cast<unsigned>(t.second),
                            static_cast<unsigned>(t.millisecond) * 10);
}


// Decides the wire form of one value for a parameter of the given type.
Slot MakeSlot(const Param* p, unsigned target, int targetSubType, const CharsetInfo& cs) {
  Slot s;
  // A missing value and an explicit null both give the default Slot (kind Keep, null), so the
  // parameter keeps the server's type and goes as NULL.
  if (!p || p->kind == Param::Kind::Null) return s;  // Keep, null
  s.null = false;
  // Plain text is sent in the connection's character set and tagged with its id, so the server
  // converts it to the parameter's own set.
  auto text = [&](const std::string& utf8) {
    s.kind = Slot::Kind::Text;
    s.bytes = cs.codec == Codec::Win1252 ? util::Utf8ToWin1252(utf8) : utf8;
    s.charset = cs.id;
  };
  // Blob contents are re-encoded only for text blobs (sub type 1) on a Win1252 connection; binary
  // blobs keep their bytes.
  auto blobText = [&](const std::string& utf8) {
    s.kind = Slot::Kind::Blob;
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
        // Any nonzero integer bound to a BOOLEAN parameter is true.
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
      // The decimal text becomes an unscaled integer and a scale: "-12.50" gives i = -1250 with
      // scale 2, described later as INT64 with scale -2.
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
        // A DATE target gets a Date slot; TIME and TIMESTAMP targets get a Timestamp slot, which
        // the server converts to the parameter's type.
        s.kind = target == SQL_TYPE_DATE ? Slot::Kind::Date : Slot::Kind::Timestamp;
      } else if (IsNumericType(target) && p->s.find('.') == std::string::npos &&
                 p->s.find(',') != std::string::npos) {
        // Only a text with a comma and no point changes: "12,5" is sent as "12.5", while "1.234,5"
        // and "12.5" go unchanged.
        std::string t = p->s;
        std::replace(t.begin(), t.end(), ',', '.');
        text(t);
      } else {
        text(p->s);
      }
      break;
    case Param::Kind::Date:
      // Date and time values are checked here, so an impossible one fails with this message before
      // anything reaches the server.
      if (!util::DataValida(p->dt.date)) throw Error("Invalid date parameter");
      s.kind = Slot::Kind::Date;
      s.dt = p->dt;
      break;
    case Param::Kind::Time:
      if (!ValidTime(p->dt.time)) throw Error("Invalid time parameter");
      s.kind = Slot::Kind::Time;
      s.dt = p->dt;
      break;
    case Param::Kind::Timestamp:
      if (!util::DataValida(p->dt.date) || !ValidTime(p->dt.time)) throw Error("Invalid timestamp parameter");
      s.kind = Slot::Kind::Timestamp;
      s.dt = p->dt;
      break;
    case Param::Kind::Blob:
      if (blob) {
        s.kind = Slot::Kind::Blob;
        s.bytes = p->s;
      } else {
        // Binary data bound to a non-blob parameter goes as OCTETS text, so the server does not
        // transcode its bytes.
        s.kind = Slot::Kind::Text;
        s.bytes = p->s;
        s.charset = kCsOctets;
      }
      break;
  }
  return s;
}

}  // namespace fb

// ---------------------------------------------------------------- Field


std::string Field::AsString() const {
  // A null field reads as the empty string whatever its type.
  if (null_) return {};
  switch (type_) {
    case Type::Integer: return std::to_string(int_);
    // Display form with ',' as separator; AsDecimalText gives the '.' form.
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
    // Integer division truncates toward zero: 1250 with scale 2 gives 12, and -1250 gives -12.
    case Type::Decimal: return int_ / Pow10(scale_);
    case Type::Double: {
      // 9.2e18 lies just under the int64 maximum, so the cast cannot overflow; NaN fails the
      // comparison and throws as well.
      if (!(std::fabs(dbl_) < 9.2e18)) throw Error("Value of field '" + name_ + "' is out of range");
      return static_cast<std::int64_t>(std::trunc(dbl_));
    }
    case Type::Text:
    // Text is parsed strictly: "12,5" throws instead of being cut to 12.
    case Type::TextBlob: return ParseInteger(text_);
    default: throw Error("Field '" + name_ + "' cannot be read as an integer");
  }
}

double Field::AsDouble() const {
  if (null_) return 0;
  switch (type_) {
    case Type::Integer:
    case Type::Boolean: return static_cast<double>(int_);
    // int_ 1250 with scale 2 gives 1250 / 100 = 12.5.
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
      // Other types use their display form with the first comma turned into a point, so a text
      // "3,14" gives "3.14".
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
    // For Decimal this is the unscaled value: 12.50 stored with scale 2 returns 1250. Other types
    // go through AsInteger and carry no scale.
    case Type::Boolean: return int_;
    default: return AsInteger();
  }
}

util::Date Field::AsDate() const { return AsDateTime().date; }

util::Time Field::AsTime() const {
  if (null_) return {};
  // Date and Text fields go through AsDateTime; a Date yields the time the row reset it to.
  if (type_ == Type::Time || type_ == Type::Timestamp) return dt_.time;
  return AsDateTime().time;
}

util::DateTime Field::AsDateTime() const {
  if (null_) return {};
  switch (type_) {
    case Type::Date:
    case Type::Time:
    case Type::Timestamp: return dt_;
    // Only plain text is parsed as a date; a text blob throws like the other types.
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
      // Case is ignored and "S"/"N" are accepted beside T/F; an empty text is false; any other
      // text throws.
      if (t == "TRUE" || t == "T" || t == "1" || t == "S") return true;
      if (t == "FALSE" || t == "F" || t == "0" || t == "N" || t.empty()) return false;
      throw Error("'" + text_ + "' is not a valid boolean value");
    }
  }
}

}  // namespace tessaro::db
