#pragma once
// Windows-1252, the ANSI code page of the ERP's Windows machines: INI files,
// the database's text and the files exchanged with outside programs use it.
#include <string>
#include <string_view>

namespace tessaro::util {

// UTF-8 text to Windows-1252 bytes. A character with no Windows-1252 form
// (and an ill-formed UTF-8 sequence) becomes '?', as the Windows converter does.
// U+0081, U+008D, U+008F, U+0090 and U+009D map back to their own bytes so that
// every byte survives a round trip.
std::string Utf8ToWin1252(std::string_view utf8);

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 etc., like Windows does.
std::string Win1252ToUtf8(std::string_view bytes);

}  // namespace tessaro::util
