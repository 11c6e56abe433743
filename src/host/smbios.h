#pragma once
// The processor identifier of the machine, from the SMBIOS tables that the
// kernel exposes under /sys/firmware/dmi/tables (readable by root only).
#include <string>
#include <string_view>

namespace tessaro::host {

inline constexpr const char* kSmbiosEntryPointPath = "/sys/firmware/dmi/tables/smbios_entry_point";
inline constexpr const char* kSmbiosTablePath = "/sys/firmware/dmi/tables/DMI";

// From the entry point (to learn the SMBIOS version) and the structure table:
// for each processor structure (type 4), in table order, its 64-bit Processor
// ID (bytes 8-15, little-endian) in upper-case hex without leading zeros; the
// last one wins. Version below 2.3 or no processor structure: the empty text.
// An entry point without a known anchor throws std::runtime_error.
std::string ProcessorIdFromTables(std::string_view entryPoint, std::string_view table);

// Reads both files and applies ProcessorIdFromTables. A file that cannot be
// read throws std::runtime_error naming it.
std::string IdProcessador(const std::string& entryPointPath = kSmbiosEntryPointPath,
                          const std::string& tablePath = kSmbiosTablePath);

}  // namespace tessaro::host
