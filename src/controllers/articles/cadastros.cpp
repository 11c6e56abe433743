// Company, configuration, users, sellers and payment methods.
#include "controllers/common.h"
#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterCadastrosRoutes(web::Engine& e) { (void)e; }

}  // namespace tessaro::controllers
