/*
 * Hands the engine to the Sistema routes, the only group registered here.
 */
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterRoutes(web::Engine& engine) { RegisterSistemaRoutes(engine); }

}  // namespace tessaro::controllers
