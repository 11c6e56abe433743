// Customers of the tablets and of the web shop.
#include "controllers/common.h"
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterClientesRoutes(web::Engine& e) { (void)e; }

}  // namespace tessaro::controllers
