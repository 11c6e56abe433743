/*
 * Resolves the parent of the executable's folder, taken from a process-wide override when one is
 * set and from the engine's configuration otherwise; the override is read and written under a
 * mutex.
 */
#include "routes/sefaz/pasta_programa.h"

#include <filesystem>
#include <mutex>

#include "web/engine.h"

namespace tessaro::routes {

namespace {
std::mutex g_mutex;
std::string g_pastaDoPrograma;
}  // namespace

std::string PastaAcimaDe(const std::string& exeDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path pasta = fs::weakly_canonical(fs::path(exeDir.empty() ? "." : exeDir), ec);
  // If canonicalising fails, falls back to an absolute, lexically normalised path, so an
  // unresolvable folder still yields a parent.
  if (ec) pasta = fs::absolute(fs::path(exeDir), ec).lexically_normal();
  // A final separator leaves an empty last element: drop it first.
  if (!pasta.has_filename() && pasta.has_parent_path() && pasta != pasta.root_path()) pasta = pasta.parent_path();
  fs::path acima = pasta.parent_path();
  return acima.empty() ? std::string("/") : acima.string();
}

std::string PastaAcimaDoPrograma(const web::Context& ctx) {
  std::string pasta;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    pasta = g_pastaDoPrograma;
  }
  return PastaAcimaDe(pasta.empty() ? ctx.Config().exeDir : pasta);
}

void DefinePastaDoPrograma(std::string exeDir) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_pastaDoPrograma = std::move(exeDir);
}

}  // namespace tessaro::routes
