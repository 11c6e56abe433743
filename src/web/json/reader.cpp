#include "web/json/reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <vector>

#include "util/ascii.h"
#include "util/utf8.h"

namespace tessaro::json {

namespace {


// The code unit of the "\uXXXX" escape at text[i], or -1 when there is none.
int EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = util::HexDigitValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// RapidJSON refuses a high surrogate escape without its low half and lets a
// lone low half through as an invalid UTF-8 form; both must read as U+FFFD.
// This pass rewrites such escapes in place to "\uFFFD" (same length, so error
// offsets stay true). Returns nullopt when the text needs no change.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> fixed;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = EscapedUnit(text, i);
    if (unit < 0) {
      ++i;  // a one-character escape (or an invalid one, refused by the parser)
      continue;
    }
    if (IsHigh(unit) && IsLow(EscapedUnit(text, i + 6))) {
      i += 11;  // a well-formed pair
      continue;
    }
    if (IsHigh(unit) || IsLow(unit)) {
      if (!fixed) fixed.emplace(text);
      fixed->replace(i, 6, "\\uFFFD");
    }
    i += 5;
  }
  return fixed;
}

// Builds the Value tree from the reader's events.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return Put(Value::Null()); }
  bool Bool(bool b) { return Put(Value::Bool(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return Put(Value::NumberUnchecked(std::string(s, n)));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Put(Value::Str(util::SanitizeUtf8(std::string_view(s, n))));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    keys_.push_back(util::SanitizeUtf8(std::string_view(s, n)));
    return true;
  }
  bool StartObject() { return Open(Value::Object()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Value::Array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return tooDeep_; }
  std::optional<Value>& root() { return root_; }

 private:
  bool Open(Value container) {
    if (static_cast<int>(open_.size()) >= kMaxDepth) {
      tooDeep_ = true;
      return false;  // stops the reader
    }
    open_.push_back(std::move(container));
    return true;
  }

  bool Close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return Put(std::move(done));
  }

  bool Put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().IsArray()) {
      open_.back().Push(std::move(v));
    } else {
      open_.back().Add(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }

  std::vector<Value> open_;        // the arrays and objects being filled
  std::vector<std::string> keys_;  // the pending key of each open object
  std::optional<Value> root_;
  bool tooDeep_ = false;
};

std::optional<Value> Fail(std::string* error, const std::string& what, std::size_t offset) {
  if (error) *error = what + " (offset " + std::to_string(offset) + ")";
  return std::nullopt;
}

}  // namespace

std::optional<Value> Parse(std::string_view text, std::string* error) {
  // A NUL byte is never valid JSON, but the reader would take it for the end
  // of the input and accept what came before.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail(error, "Invalid character NUL.", nul);
  }
  const std::optional<std::string> fixed = ReplaceLoneSurrogates(text);
  const std::string_view source = fixed ? std::string_view(*fixed) : text;

  rapidjson::MemoryStream stream(source.data(), source.size());
  rapidjson::Reader reader;
  Builder builder;
  // Iterative parsing keeps the native stack flat whatever the nesting.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    if (builder.too_deep()) {
      return Fail(error, "Nesting deeper than " + std::to_string(kMaxDepth) + " levels.",
                  result.Offset());
    }
    return Fail(error, rapidjson::GetParseError_En(result.Code()), result.Offset());
  }
  if (error) error->clear();
  return std::move(builder.root());
}

}  // namespace tessaro::json
