#pragma once
// The JSON value model of the answers and request bodies.
//
// Objects keep their members in the order they were added and allow the same
// key more than once (answers are built key by key and clients rely on the
// order). Numbers are kept as their token text, so "12.50" read from a body
// is written back as "12.50" and a decimal column can be sent as its exact
// digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::json {

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  // A whole number, written in decimal.
  static Value Int(std::int64_t n);
  // A number given as its JSON token text ("12.50", "-0", "1e5"). Throws
  // std::invalid_argument when the text is not a JSON number (an empty text,
  // "12,5", "NaN"...), so an answer can never carry an invalid token.
  static Value Number(std::string token);
  // A floating value, written with at most 15 significant digits in general
  // form with "." ("0.1", "1E20"). Not-a-number and infinities become null.
  static Value Double(double d);
  // A UTF-8 text.
  static Value Str(std::string text);
  static Value Str(std::string_view text) { return Str(std::string(text)); }
  static Value Str(const char* text) { return Str(std::string(text)); }
  static Value Object();
  static Value Array();

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  // Bool: its value; anything else: false.
  bool AsBool() const { return kind_ == Kind::Bool && bool_; }
  // String: the text; Number: the token; Bool: "true"/"false"; Null: "";
  // Array and Object: their compact JSON text.
  std::string AsString() const;
  // The stored text of a String or the token of a Number ("" otherwise).
  const std::string& Text() const { return text_; }
  // A Number whose token is a whole number within int64 ("12", "-3"; not
  // "12.0" or "1e3"); nullopt otherwise.
  std::optional<std::int64_t> AsInt64() const;
  // A Number's value as a double (nullopt for other kinds or out of range).
  std::optional<double> AsDouble() const;

  // Arrays and objects: the number of elements or members; others: 0.
  std::size_t Size() const;

  // Arrays. Push appends and returns *this, for chaining.
  Value& Push(Value v);
  const std::vector<Value>& Items() const { return items_; }
  std::vector<Value>& Items() { return items_; }
  // Element i of an array (std::out_of_range when absent or not an array).
  const Value& operator[](std::size_t i) const;
  Value& operator[](std::size_t i);
  // A plain int index (v[0]) would otherwise be ambiguous with a key.
  const Value& operator[](int i) const { return (*this)[static_cast<std::size_t>(i)]; }
  Value& operator[](int i) { return (*this)[static_cast<std::size_t>(i)]; }

  // Objects. Add appends even when the key already exists; Set replaces the
  // value of the first member with the key, or appends. Both return *this.
  Value& Add(std::string key, Value v);
  Value& Set(std::string_view key, Value v);
  // The first member with the key, or nullptr (also for non-objects).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // The first member with the key (std::out_of_range when absent).
  const Value& operator[](std::string_view key) const;
  Value& operator[](std::string_view key);
  // Needed so that a literal key does not pick the index overloads.
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  const std::vector<Member>& Members() const { return members_; }
  std::vector<Member>& Members() { return members_; }

  // Same kind and same content; number tokens compare as text, members in order.
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // For the body reader, which has validated the token already.
  static Value NumberUnchecked(std::string token);

 private:
  explicit Value(Kind k) : kind_(k) {}

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;             // String text or Number token
  std::vector<Value> items_;     // Array
  std::vector<Member> members_;  // Object
};

// True when the whole text is one JSON number token (RFC 8259 grammar).
bool IsNumberToken(std::string_view text);

}  // namespace tessaro::json
