/*
 * Startup helpers that run before the server starts. VerificaCaminho builds a Portuguese warning
 * for the first rule the executable path breaks, naming the offending character as its whole UTF-8
 * sequence. The remaining functions pick the run mode, format the version and find the executable
 * and its folder.
 */
#include "host/entry.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "tessaro_version.h"

namespace tessaro::host {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string Breaks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kCrLf;
  return s;
}

const std::string kAviso = "ATENÇÃO!";
const std::string kContato =
    "Se este aviso não fizer sentido para você, contate o representante do seu sistema.";

// Compares single bytes, so every byte of a multi-byte UTF-8 letter falls outside the set, and the
// first such byte stops the scan.
bool Permitido(unsigned char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= '9') || c == ':' || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == '\\' || c == '_' || c == '~';
}

// The whole UTF-8 sequence that starts at `pos`, so an accented letter is
// reported as the letter and not as half of it.
std::string CaractereEm(const std::string& s, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = 1;
  // The lead byte sets the sequence length: F0–F4 four bytes, E0 and above three, C2–DF two.
  if (lead >= 0xF0 && lead <= 0xF4) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  // ASCII, continuation bytes and C0/C1 stay a single byte.
  if (lead < 0xC2) len = 1;
  // A sequence cut off by the end of the path, or one whose following byte is not of the form
  // 10xxxxxx, falls back to the lone lead byte.
  if (pos + len > s.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return s.substr(pos, 1);
  }
  return s.substr(pos, len);
}

}  // namespace

std::optional<std::string> VerificaCaminho(const std::string& exePath) {
  std::size_t slash = exePath.find_last_of('/');
  std::string nome = slash == std::string::npos ? exePath : exePath.substr(slash + 1);

  // The file-name check runs first so that a space there gets its own advice rather than the
  // general path message.
  if (nome.find(' ') != std::string::npos) {
    return kAviso + Breaks(3) + "O nome do programa não pode conter espaços!" + Breaks(1) +
           "Renomeie-o para que o nome do executável fique sem espaços no nome." + Breaks(3) +
           kContato;
  }
  if (exePath.find(' ') != std::string::npos) {
    return kAviso + Breaks(3) + "Coloque este programa em um caminho que não possua espaços!" +
           Breaks(1) +
           "Renomeie a pasta/diretório ou mude para outro diretório sem espaços no caminho nem no "
           "nome do programa." +
           Breaks(3) + kContato;
  }
  for (std::size_t i = 0; i < exePath.size(); ++i) {
    if (Permitido(static_cast<unsigned char>(exePath[i]))) continue;
    return kAviso + Breaks(3) +
           "Não é permitido haver caracteres especiais/acentuados nem no nome nem no caminho do "
           "programa!" +
           Breaks(2) + "Caractere inválido detectado: [" + CaractereEm(exePath, i) + "]" + Breaks(2) +
           "Renomeie a pasta/diretório/nome do programa sem caracteres especiais/acentuados no "
           "caminho nem no nome do programa." +
           Breaks(3) + kContato;
  }
  return std::nullopt;
}

bool ModoDesktop(int argc, const char* const argv[]) {
  return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "DEBUG") == 0;
}

std::string FormataVersao(int major, int minor, int release, int build) {
  // Adding 100 keeps a leading zero. 7 gives "107" and then "07"; 123 gives "223" and then "22".
  auto dois = [](int n) { return std::to_string(n + 100).substr(1, 2); };
  return dois(major) + "." + dois(minor) + "." + dois(release) + "." + dois(build);
}

std::string VersaoPrograma() {
  return FormataVersao(TESSARO_VERSION_MAJOR, TESSARO_VERSION_MINOR, TESSARO_VERSION_PATCH,
                       TESSARO_VERSION_TWEAK);
}

std::string CaminhoExecutavel(const char* argv0) {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argv0 ? std::string(argv0) : std::string();
}

std::string PastaDe(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  // Examples: "app" gives ".", "/app" gives "/", and "/opt/t/app" gives "/opt/t".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tessaro::host
