/*
 * Maps an access key to file paths under one XML folder and writes XML files there. Every path
 * goes through FolderOf, which rejects malformed keys and, in monthly mode, adds a sub-folder
 * built from key characters 2 to 5. SaveNfe and SaveDenied replace their file by writing a
 * temporary name and renaming it. SaveExchange creates a new file each time, using an exclusive
 * open and a counter. MapFolder stands apart: it rewrites a stored Windows-style folder onto a
 * local root.
 */
#include "fiscal/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fiscal/nfe_key.h"
#include "util/clock.h"

namespace tessaro::fiscal {

namespace fs = std::filesystem;

namespace {
// Only a well-formed key names a file (digits, and letters in the CNPJ part).
void CheckKey(const std::string& key) {
  if (!IsWellFormedKey(key)) throw std::invalid_argument("Chave de acesso invalida para nome de arquivo");
}

void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A return of 0 is treated as failure as well, so the loop cannot spin without making
    // progress.
    if (n <= 0) throw std::runtime_error("Falha ao gravar arquivo XML");
    done += static_cast<std::size_t>(n);
  }
}
}  // namespace

FileStore::FileStore(std::string xmlFolder, bool monthly) : folder_(std::move(xmlFolder)), monthly_(monthly) {}

std::string FileStore::FolderOf(const std::string& key) const {
  CheckKey(key);
  fs::path p(folder_);
  // With "2503" at characters 2 to 5 of the key, the sub-folder is "202503".
  if (monthly_) p /= "20" + key.substr(2, 4);
  return p.string();
}

std::string FileStore::NfePath(const std::string& key) const {
  return (fs::path(FolderOf(key)) / (key + "-nfe.xml")).string();
}

std::string FileStore::DeniedPath(const std::string& key) const {
  return (fs::path(FolderOf(key)) / (key + "-den.xml")).string();
}

std::string FileStore::SaveNfe(const std::string& key, const std::string& xml) const {
  return SaveAs(key, key + "-nfe.xml", xml);
}

std::string FileStore::SaveDenied(const std::string& key, const std::string& xml) const {
  return SaveAs(key, key + "-den.xml", xml);
}

std::string FileStore::SaveAs(const std::string& key, const std::string& name, const std::string& xml) const {
  fs::path dir = FolderOf(key);
  fs::create_directories(dir);
  fs::path final = dir / name;
  // The process id in the temporary name keeps two processes saving the same key from writing the
  // same temporary file.
  fs::path tmp = dir / (name + ".tmp" + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << xml;
    // The stream is flushed and checked here, and closed at the end of this block, before the
    // rename.
    if (!out.flush()) throw std::runtime_error("Falha ao gravar " + final.string());
  }
  // Renaming over an existing file replaces it in one step on POSIX, so a reader sees either the
  // old content or the new. A failed rename throws filesystem_error.
  fs::rename(tmp, final);
  return final.string();
}

std::string FileStore::SaveExchange(const std::string& key, const std::string& kind, const std::string& xml) const {
  // Kind may hold only letters, digits and '-', so it cannot add a separator to the name. An empty
  // kind passes.
  for (char c : kind)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') throw std::invalid_argument("tipo de arquivo invalido");
  fs::path dir = FolderOf(key);
  fs::create_directories(dir);
  std::time_t t = std::chrono::system_clock::to_time_t(util::Now());
  std::tm tm{};
  // The stamp is local time at one-second resolution, so the counter n separates files saved
  // within the same second.
  localtime_r(&t, &tm);
  char stamp[20];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  for (int n = 1; n < 10000; ++n) {
    fs::path p = dir / (key + "-" + stamp + "-" + std::to_string(n) + "-" + kind + ".xml");
    // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is never
    // reopened; the loop then tries the next n.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error("Falha ao criar " + p.string());
    }
    // On a write failure the descriptor is closed before the error propagates. The partly written
    // file stays on disk.
    try {
      WriteAll(fd, xml);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return p.string();
  }
  // Reached only when every n from 1 to 9999 already exists for this stamp.
  throw std::runtime_error("Falha ao criar arquivo de troca unico");
}

std::string MapFolder(const std::string& stored, const std::vector<std::pair<std::string, std::string>>& roots) {
  auto norm = [](std::string s) {
    // Lowercases the text and turns backslashes into slashes, so "C:\NFe\" and "c:/nfe" compare
    // equal. Trailing slashes are stripped, but a lone "/" is kept.
    for (char& c : s) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  std::string lower = norm(stored);
  std::string out = stored;
  for (const auto& [prefix, local] : roots) {
    std::string p = norm(prefix);
    if (p.empty() || lower.compare(0, p.size(), p) != 0) continue;
    // The prefix must end at a separator: "c:/nfe" matches "c:/nfe/mon" but not "c:/nfebkp".
    if (lower.size() > p.size() && lower[p.size()] != '/') continue;
    // The local root replaces the matched prefix, and the rest keeps its original case.
    out = local + stored.substr(p.size());
    break;
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace tessaro::fiscal
