/*
 * Decodes the raw settings bytes to UTF-8 by their byte-order mark, then splits them into lines.
 * It keeps every section in file order, each with its key/value pairs in file order. Lookups walk
 * that list comparing without regard to case and stop at the first match, which makes the first of
 * any duplicates win. FindFile supplies the path to load when the capitals on disk differ from the
 * name asked for.
 */
#include "host/ini.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/utf8.h"
#include "util/win1252.h"
#include "util/arquivo.h"

namespace tessaro::host {
namespace {

bool SameText(std::string_view a, std::string_view b) { return util::EqualsNoCase(a, b); }

// A file saved as "Unicode" by Windows tools (UTF-16LE after its mark).
std::string Utf16LeToUtf8(std::string_view b) {
  std::string out;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                 (static_cast<unsigned char>(b[i + 1]) << 8));
  };
  // Reads 16-bit little-endian units; an odd trailing byte is dropped.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t cp = unit(i);
    // A high surrogate followed by a low one combines: D83D, DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < b.size()) {
      char16_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // lone surrogate
    util::AppendUtf8(out, cp);
  }
  return out;
}

std::string ToUtf8(std::string_view bytes) {
  // Text after a UTF-8 mark is returned as it stands.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16LeToUtf8(bytes.substr(2));
  return util::Win1252ToUtf8(bytes);
}

std::string Unquote(std::string_view v) {
  // Only a matching pair is removed: 'a' gives a, while 'a" stays as written.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return std::string(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  const std::optional<std::string> bytes = util::LeArquivo(path);
  return bytes ? Parse(*bytes) : IniFile();
}

IniFile IniFile::Parse(std::string_view bytes) {
  IniFile ini;
  std::string text = ToUtf8(bytes);
  std::string_view rest = text;
  Section* current = nullptr;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = util::TrimView(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A ';' counts as a comment only at the start of the trimmed line; one later in a value stays
    // part of it.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // A header without ']' is skipped and leaves current unchanged, so the lines after it still
      // go to the previous section.
      if (close == std::string_view::npos) continue;
      // A repeated section name adds a second Section, which Find never reaches.
      ini.sections_.push_back({std::string(util::TrimView(line.substr(1, close - 1))), {}});
      current = &ini.sections_.back();
      continue;
    }
    std::size_t eq = line.find('=');
    // Pairs before any section and lines without '=' are dropped.
    if (current == nullptr || eq == std::string_view::npos) continue;
    // The split is at the first '=', so a value may itself hold '='.
    current->entries.emplace_back(std::string(util::TrimView(line.substr(0, eq))),
                                  Unquote(util::TrimView(line.substr(eq + 1))));
  }
  return ini;
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!SameText(s.name, section)) continue;
    // Only the first section of that name is searched, as Windows does.
    for (const auto& [k, v] : s.entries) {
      if (SameText(k, key)) return &v;
    }
    return nullptr;
  }
  return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const std::string* v = Find(section, key);
  return v ? *v : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string* v = Find(section, key);
  if (!v) return def;
  return static_cast<int>(util::ParseInteger(*v, INT32_MIN, INT32_MAX).value_or(def));
}

bool IniFile::KeyExists(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
  for (const Section& s : sections_) {
    if (SameText(s.name, section)) return true;
  }
  return false;
}

// The exact name is tried first, so the folder is only listed when that fails.
std::optional<std::string> FindFile(const std::string& folder, const std::string& name) {
  std::string exact = Join(folder, name);
  if (Exists(exact)) return exact;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  // Exists accepts only regular files, so "." and ".." and subfolders are passed over. The first
  // case-insensitive match in readdir order wins.
  while (dirent* e = ::readdir(dir)) {
    std::string candidate = Join(folder, e->d_name);
    if (SameText(e->d_name, name) && Exists(candidate)) {
      found = candidate;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace tessaro::host
