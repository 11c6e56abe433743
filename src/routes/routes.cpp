#include "controllers/routes.h"

namespace tessaro::controllers {

void RegisterRoutes(web::Engine& engine) {
  RegisterSistemaRoutes(engine);
  RegisterProdutosRoutes(engine);
  RegisterCadastrosRoutes(engine);
  RegisterClientesRoutes(engine);
  RegisterSincronizacaoRoutes(engine);
  RegisterOrcamentosRoutes(engine);
}

}  // namespace tessaro::controllers
