// Partial synchronisation feeds of tablets, terminals and collectors.
#include "controllers/common.h"
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterSincronizacaoRoutes(web::Engine& e) { (void)e; }

}  // namespace tessaro::controllers
