/*
 * Implements the JSON Value: numbers and strings are stored as text in text_, booleans in bool_,
 * arrays in items_ and objects as an ordered members_ list, with kind_ choosing which is in use.
 * Numbers keep their exact token, checked by IsNumberToken unless built through NumberUnchecked,
 * and are converted to int64 or double only on request. Indexing throws on a wrong kind or a
 * missing element, Find returns null instead, and the non-const overloads reuse the const ones
 * through const_cast.
 */
#include "web/json/value.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "util/brformat.h"
#include "web/json/writer.h"

namespace tessaro::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks the token once and accepts only when every character is consumed: "-0.5e+3" passes, "01"
// stops after the 0 and fails the final check, and "1." or "1e" fail on the missing digit.
bool IsNumberToken(std::string_view t) {
  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (IsDigit(t[i])) {
    while (i < n && IsDigit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  return i == n;
}

Value Value::Bool(bool b) {
  Value v(Kind::Bool);
  v.bool_ = b;
  return v;
}

Value Value::Int(std::int64_t n) {
  char buf[32];
  // to_chars returns the end of the digits written; the longest int64 text is 20 characters, which
  // fits in 32 bytes.
  return NumberUnchecked(std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr));
}

Value Value::Number(std::string token) {
  if (!IsNumberToken(token)) {
    throw std::invalid_argument("JSON: número inválido \"" + token + "\"");
  }
  return NumberUnchecked(std::move(token));
}

Value Value::NumberUnchecked(std::string token) {
  Value v(Kind::Number);
  v.text_ = std::move(token);
  return v;
}

Value Value::Double(double d) {
  // FloatText writes NAN/INF for them, which JSON cannot carry.
  if (!std::isfinite(d)) return Null();
  return NumberUnchecked(util::FloatText(d, '.'));
}

Value Value::Str(std::string text) {
  Value v(Kind::String);
  v.text_ = std::move(text);
  return v;
}

Value Value::Object() { return Value(Kind::Object); }
Value Value::Array() { return Value(Kind::Array); }

std::string Value::AsString() const {
  switch (kind_) {
    case Kind::String:
    case Kind::Number:
      return text_;
    case Kind::Bool:
      return bool_ ? "true" : "false";
    case Kind::Null:
      return {};
    case Kind::Array:
    case Kind::Object:
      break;
  }
  // Arrays and objects leave the switch and are serialized by Write, so AsString of an array gives
  // its JSON text.
  return Write(*this);
}

std::optional<std::int64_t> Value::AsInt64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  std::int64_t n = 0;
  const char* end = text_.data() + text_.size();
  // The whole text must be consumed, so "1.5" or "1e3" (parsed only up to the 1) and values beyond
  // the int64 range give nullopt.
  const auto res = std::from_chars(text_.data(), end, n);
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return n;
}

std::optional<double> Value::AsDouble() const {
  if (kind_ != Kind::Number) return std::nullopt;
  double d = 0;
  const char* end = text_.data() + text_.size();
  const auto res = std::from_chars(text_.data(), end, d);
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return d;
}

std::size_t Value::Size() const {
  if (kind_ == Kind::Array) return items_.size();
  if (kind_ == Kind::Object) return members_.size();
  return 0;
}

Value& Value::Push(Value v) {
  if (kind_ != Kind::Array) throw std::logic_error("JSON: Push on a value that is not an array");
  items_.push_back(std::move(v));
  return *this;
}

const Value& Value::operator[](std::size_t i) const {
  if (kind_ != Kind::Array || i >= items_.size()) {
    throw std::out_of_range("JSON: no element " + std::to_string(i));
  }
  return items_[i];
}

Value& Value::operator[](std::size_t i) {
  return const_cast<Value&>(static_cast<const Value&>(*this)[i]);
}

Value& Value::Add(std::string key, Value v) {
  if (kind_ != Kind::Object) throw std::logic_error("JSON: Add on a value that is not an object");
  members_.emplace_back(std::move(key), std::move(v));
  return *this;
}

// Replaces the first member with this key, leaving later duplicates in place, and appends when
// there is none.
Value& Value::Set(std::string_view key, Value v) {
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return *this;
  }
  return Add(std::string(key), std::move(v));
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).Find(key));
}

const Value& Value::operator[](std::string_view key) const {
  if (const Value* v = Find(key)) return *v;
  throw std::out_of_range("JSON: no member \"" + std::string(key) + "\"");
}

Value& Value::operator[](std::string_view key) {
  return const_cast<Value&>(static_cast<const Value&>(*this)[key]);
}

// Objects compare member by member in order, so the same members in a different order are unequal,
// and numbers compare by text, so 1 and 1.0 differ.
bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == other.bool_;
    case Kind::Number:
    case Kind::String:
      return text_ == other.text_;
    case Kind::Array:
      return items_ == other.items_;
    case Kind::Object:
      return members_ == other.members_;
  }
  return false;
}

}  // namespace tessaro::json
