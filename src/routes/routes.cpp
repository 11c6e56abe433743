/*
 * Collects every business area's route table into one list and binds it to an engine, after
 * setting the tablet-settings session hook and the giro registration.
 */
#include "routes/routes.h"

#include "routes/giro/giro.h"
#include "routes/tablet.h"
#include "web/engine.h"

namespace tessaro::routes {

web::RouteTable TodasAsRotas() {
  web::RouteTable all;
  // Areas are appended in this list's order, and each area function is called once.
  for (auto area : {RotasSistema, RotasProdutos, RotasCadastros, RotasClientes, RotasSincronizacao, RotasOrcamentos,
                    RotasLoja, RotasNfce, RotasNfe, RotasCorreio, RotasSefaz, RotasBoletos, RotasVendas, RotasPdv,
                    RotasCredito, RotasEstoque, RotasFinanceiro, RotasDashboard, RotasGiro, RotasOperacao})
    for (auto& r : area()) all.push_back(std::move(r));
  return all;
}

void RegisterRoutes(web::Engine& engine) {
  engine.SetSessionOpenHook(CarregaTabletSettings);
  giro::RegistraGiro(engine);
  engine.AddRoutes(TodasAsRotas());
}

}  // namespace tessaro::routes
