#pragma once
// The settings record: every value of path.ini, API_TESSARO.INI,
// API_TESSARO_HTTP.INI and Config.ini, read once at start by PegaPath and only
// read afterwards. Texts are UTF-8 (the files are Windows-1252).
#include <functional>
#include <string>

#include "settings/settings.h"

namespace tessaro::host {

using tessaro::Settings;
using tessaro::kDefaultCipherKey;
using tessaro::kDefaultSigningKey;

// Where PegaPath takes the processor identifier from (IdProcessador by
// default); a failure is thrown and logged by PegaPath.
using ProcessorIdSource = std::function<std::string()>;

// Fills `s` from the settings files of the executable's folder `exeDir`
// (path.ini and Config.ini also one folder up), logging every step. A missing
// file never stops it. Also reads API_TESSARO.INI [SEGURANCA] CHAVE_CIFRA
// first, since the other files' enciphered values depend on it.
void PegaPath(const std::string& exeDir, Settings& s, const ProcessorIdSource& idProcessador = {});

}  // namespace tessaro::host
