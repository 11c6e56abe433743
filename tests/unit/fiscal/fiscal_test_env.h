#pragma once
// Where the fiscal tests find the official schema package and a scratch folder.
#include <string>

namespace tessaro::fiscal::testing {

inline std::string SchemaFolder() { return std::string(TESSARO_SOURCE_DIR) + "/schemas/nfe/PL_010_V1.30"; }

}  // namespace tessaro::fiscal::testing
