// Products: catalogue for tablets, terminals and collectors.
#include "controllers/common.h"
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterProdutosRoutes(web::Engine& e) { (void)e; }

}  // namespace tessaro::controllers
