#pragma once
// A whole file's bytes.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessaro::util {

// The file's bytes, or nothing when it cannot be opened or read.
inline std::optional<std::string> LeArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace tessaro::util
