#pragma once
// Binds the controllers' routes to an engine (called by the host at start).
namespace tessaro::web {
class Engine;
}

namespace tessaro::controllers {

// Every route of the ERP controller and of the Giro controller.
void RegisterRoutes(web::Engine& engine);

// By business area (one file each under articles/).
void RegisterSistemaRoutes(web::Engine& engine);
void RegisterProdutosRoutes(web::Engine& engine);
void RegisterCadastrosRoutes(web::Engine& engine);
void RegisterClientesRoutes(web::Engine& engine);
void RegisterSincronizacaoRoutes(web::Engine& engine);
void RegisterOrcamentosRoutes(web::Engine& engine);

}  // namespace tessaro::controllers
