#pragma once
// Reading of the settings INI files with the rules of the Windows profile
// functions the suite's tools use: section and key names compare without regard
// to case, names and values are trimmed, a value wrapped in matching single or
// double quotes loses them, the first of duplicated sections or keys wins, a
// line starting with ";" is a comment, and a missing file reads as if every
// key were missing. The files are Windows-1252 text; values come out as UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::host {

class IniFile {
 public:
  IniFile() = default;  // no file: every key is missing

  // Reads the file at `path`; a missing or unreadable file gives an empty IniFile.
  static IniFile Load(const std::string& path);
  // Parses raw file bytes (Windows-1252; a UTF-8 or UTF-16LE byte-order mark
  // switches to that encoding).
  static IniFile Parse(std::string_view bytes);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // The value as a decimal integer (optional sign), or `def` when the key is
  // missing or the value does not convert.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  bool KeyExists(std::string_view section, std::string_view key) const;
  // Whether the file has a section of that name (with or without keys).
  bool SectionExists(std::string_view section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::string* Find(std::string_view section, std::string_view key) const;
  std::vector<Section> sections_;
};

// The path of `name` inside `folder`: the exact name when it exists, else the
// first entry whose name matches without regard to case (files copied from
// Windows keep their original capitals). Nothing when neither exists.
std::optional<std::string> FindFile(const std::string& folder, const std::string& name);

}  // namespace tessaro::host
