#pragma once
// The folder above the program's own: the installation folder of the suite,
// where the branch's download certificate and the slip program live beside
// the server's folder. It is the real parent of the executable's folder,
// whatever that folder's name.
#include <string>

namespace tessaro::web {
class Context;
}

namespace tessaro::routes {

// The parent of `exeDir` (symbolic links and "." / ".." resolved), without
// a final separator; "/" for a folder at the root.
std::string PastaAcimaDe(const std::string& exeDir);

// The same for the executable's folder of a request: the engine's, or the
// one set with DefinePastaDoPrograma.
std::string PastaAcimaDoPrograma(const web::Context& ctx);

// Test aid: the executable's folder that PastaAcimaDoPrograma starts from
// instead of the engine's; "" goes back to the engine's.
void DefinePastaDoPrograma(std::string exeDir);

}  // namespace tessaro::routes
