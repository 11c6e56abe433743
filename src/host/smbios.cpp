/*
 * Takes the machine's processor identifier from raw SMBIOS data. The entry point gives the
 * version, then the structure table is walked one structure at a time, and the ID bytes of each
 * processor structure become hex text. IdProcessador reads both files whole and hands their bytes
 * to ProcessorIdFromTables, which works on data in memory.
 */
#include "host/smbios.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaro::host {
namespace {

constexpr std::uint8_t kProcessorType = 4;
constexpr std::uint8_t kEndOfTable = 127;
constexpr std::size_t kProcessorIdOffset = 8;

struct Version {
  int major = 0;
  int minor = 0;
};

Version EntryPointVersion(std::string_view ep) {
  // Bytes are read as unsigned so that values above 127 do not turn negative.
  auto byteAt = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(ep[i])); };
  // 64-bit entry point (SMBIOS 3.x): "_SM3_", major/minor at 7/8.
  if (ep.size() >= 9 && ep.substr(0, 5) == "_SM3_") return {byteAt(7), byteAt(8)};
  // 32-bit entry point (SMBIOS 2.x): "_SM_", major/minor at 6/7.
  if (ep.size() >= 8 && ep.substr(0, 4) == "_SM_") return {byteAt(6), byteAt(7)};
  // Any other anchor, or one too short to hold its version bytes, throws.
  throw std::runtime_error("ponto de entrada SMBIOS não reconhecido");
}

std::string Hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The do-while turns zero into "0" rather than empty text; 0x1F gives "1F".
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno here is the one left by the failed open.
  if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error(path + ": falha de leitura");
  return ss.str();
}

}  // namespace

std::string ProcessorIdFromTables(std::string_view entryPoint, std::string_view table) {
  Version v = EntryPointVersion(entryPoint);
  // For versions before 2.3, such as 2.1, the table is not scanned and the answer is empty.
  if (v.major < 2 || (v.major == 2 && v.minor < 3)) return "";

  std::string result;
  std::size_t pos = 0;
  // Each structure: type, length of the formatted area, handle, the rest of
  // the formatted area, then its strings, ended by a double NUL.
  while (pos + 4 <= table.size()) {
    auto type = static_cast<std::uint8_t>(table[pos]);
    std::size_t length = static_cast<unsigned char>(table[pos + 1]);
    // The length must cover the 4-byte header and fit in the table; otherwise the walk stops,
    // keeping any ID already found.
    if (length < 4 || pos + length > table.size()) break;  // damaged table: stop here
    if (type == kProcessorType && length >= kProcessorIdOffset + 8) {
      std::uint64_t id = 0;
      // The walk runs from the highest byte down, so byte 15 lands in the top bits: bytes 8..15 of
      // 01 02 00 00 00 00 00 00 give 0x0201, then "201".
      for (int b = 7; b >= 0; --b) {
        id = (id << 8) | static_cast<unsigned char>(table[pos + kProcessorIdOffset + b]);
      }
      result = Hex(id);
    }
    // Type 127 ends the walk after its own formatted area.
    if (type == kEndOfTable) break;
    std::size_t strings = pos + length;
    // The string area ends at the first double NUL at or after the formatted area; a structure
    // without strings has two NULs right there. If no double NUL follows, the walk stops.
    std::size_t end = table.find(std::string_view("\0\0", 2), strings);
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return result;
}

std::string IdProcessador(const std::string& entryPointPath, const std::string& tablePath) {
  std::string entryPoint = ReadFile(entryPointPath);
  std::string table = ReadFile(tablePath);
  return ProcessorIdFromTables(entryPoint, table);
}

}  // namespace tessaro::host
