/*
 * Checks ProcessorIdFromTables and IdProcessador against SMBIOS bytes built by hand: an entry
 * point of either form carrying a version, followed by a table of BIOS, processor and end-of-table
 * structures. The table cases fix which processor structure is reported, how its id becomes text,
 * which versions are accepted and where the walk over the structures stops.
 */
#include "host/smbios.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tessaro::host {
namespace {

// A 0x1F-byte entry point with the "_SM_" anchor and the major and minor version at offsets 6 and
// 7; every other byte stays zero.
std::string EntryPoint32(int major, int minor) {
  std::string ep = "_SM_";
  ep.resize(0x1F, '\0');
  ep[6] = static_cast<char>(major);
  ep[7] = static_cast<char>(minor);
  return ep;
}

// The 64-bit form has the "_SM3_" anchor, 0x18 bytes, and the version at offsets 7 and 8.
std::string EntryPoint64(int major, int minor) {
  std::string ep = "_SM3_";
  ep.resize(0x18, '\0');
  ep[7] = static_cast<char>(major);
  ep[8] = static_cast<char>(minor);
  return ep;
}

// One structure: header (type, length, handle), the rest of its formatted area,
// then its strings and the closing double NUL.
std::string Structure(int type, const std::string& rest, const std::vector<std::string>& strings,
                      int handle = 0x0400) {
  std::string s;
  s += static_cast<char>(type);
  // The length byte counts the 4-byte header, so Structure(127, "", {}) has length 4 and is six
  // bytes long in all.
  s += static_cast<char>(4 + rest.size());
  s += static_cast<char>(handle & 0xFF);
  s += static_cast<char>(handle >> 8);
  s += rest;
  // With no strings the set is just two NULs; otherwise each string ends in a NUL and one more NUL
  // closes the set.
  if (strings.empty()) s += std::string(2, '\0');
  for (const std::string& str : strings) s += str + std::string(1, '\0');
  if (!strings.empty()) s += '\0';
  return s;
}

// A processor structure of SMBIOS 2.3 size (0x1A bytes) with the given id.
std::string Processor(std::uint64_t id) {
  std::string rest(0x1A - 4, '\0');
  rest[0] = 1;     // socket designation: string 1
  rest[1] = 3;     // processor type: central
  rest[3] = 2;     // manufacturer: string 2
  // The id goes little-endian into structure offsets 8 through 15, lowest byte first.
  for (int b = 0; b < 8; ++b) rest[4 + b] = static_cast<char>((id >> (8 * b)) & 0xFF);
  rest[0x10 - 4] = static_cast<char>(0x92);  // a byte after the id, never part of it
  return Structure(4, rest, {"CPU0", "GenuineIntel"});
}

std::string Bios() { return Structure(0, std::string(0x14, '\x01'), {"Vendor", "1.0", "01/01/2020"}); }
std::string EndOfTable() { return Structure(127, "", {}); }

TEST(ProcessorIdFromTables, Table) {
  struct Case {
    const char* name;
    std::string entryPoint;
    std::string table;
    std::string expected;
  };
  const Case cases[] = {
      {"two processors: the last wins, no leading zeros", EntryPoint32(2, 8),
       Bios() + Processor(0xBFEBFBFF000306A9ull) + Processor(0x00000000178BFBFFull) + EndOfTable(),
       "178BFBFF"},
      {"little-endian field, all 64 bits", EntryPoint64(3, 2), Processor(0x0123456789ABCDEFull),
       "123456789ABCDEF"},
      {"version 2.3 is enough", EntryPoint32(2, 3), Processor(0xA5ull), "A5"},
      {"an id of zero", EntryPoint32(2, 6), Processor(0), "0"},
      {"version 2.2 is too old", EntryPoint32(2, 2), Processor(0x178BFBFFull), ""},
      {"version 1.9 is too old", EntryPoint32(1, 9), Processor(0x178BFBFFull), ""},
      {"version 2.10 is newer than 2.3", EntryPoint32(2, 10), Processor(0x42ull), "42"},
      {"no processor structure", EntryPoint32(2, 8), Bios() + EndOfTable(), ""},
      {"nothing after the end-of-table structure counts", EntryPoint64(3, 0),
       Processor(0x11ull) + EndOfTable() + Processor(0x22ull), "11"},
      {"a truncated structure ends the walk", EntryPoint32(2, 8),
       Processor(0x11ull) + Processor(0x22ull).substr(0, 10), "11"},
      {"empty table", EntryPoint32(2, 8), "", ""},
  };
  for (const Case& c : cases) {
    // Ids come out in uppercase hex without leading zeros, so 0x00000000178BFBFF gives "178BFBFF";
    // versions below 2.3 and tables without a processor structure give "".
    EXPECT_EQ(ProcessorIdFromTables(c.entryPoint, c.table), c.expected) << c.name;
  }
}

TEST(ProcessorIdFromTables, UnknownEntryPointThrows) {
  // An entry point with neither known anchor, or an empty one, is an error rather than an empty
  // id.
  EXPECT_THROW(ProcessorIdFromTables("_DMI_xxxxxxxxxx", Processor(1)), std::runtime_error);
  EXPECT_THROW(ProcessorIdFromTables("", Processor(1)), std::runtime_error);
}

TEST(IdProcessador, ReadsTheKernelFiles) {
  testing::TempDir dir;
  dir.Write("smbios_entry_point", EntryPoint64(3, 3));
  dir.Write("DMI", Bios() + Processor(0x000306A9BFEBFBFFull) + EndOfTable());
  EXPECT_EQ(IdProcessador(dir / "smbios_entry_point", dir / "DMI"), "306A9BFEBFBFF");

  // An unreadable table is a failure of the query, reported to the caller.
  try {
    IdProcessador(dir / "smbios_entry_point", dir / "missing");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message must name the path that could not be read.
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tessaro::host
