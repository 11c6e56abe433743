// Budgets from tablets and collectors, and web-shop orders.
#include "controllers/common.h"
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterOrcamentosRoutes(web::Engine& e) { (void)e; }

}  // namespace tessaro::controllers
