#pragma once
// The route table of the ERP controller, by business area, and its binding
// to an engine (called by the host at start).
#include "web/route.h"

namespace tessaro::web {
class Engine;
}

namespace tessaro::routes {

// Every route, and the routes' session-open hook (the tablet settings).
void RegisterRoutes(web::Engine& engine);
// Every route of every area, in registration order.
web::RouteTable TodasAsRotas();

// By business area (one folder each under src/routes).
web::RouteTable RotasSistema();
web::RouteTable RotasProdutos();
web::RouteTable RotasCadastros();
web::RouteTable RotasClientes();
web::RouteTable RotasSincronizacao();
web::RouteTable RotasOrcamentos();
web::RouteTable RotasLoja();
web::RouteTable RotasNfce();
web::RouteTable RotasNfe();
web::RouteTable RotasCorreio();
web::RouteTable RotasSefaz();
web::RouteTable RotasBoletos();
web::RouteTable RotasVendas();
web::RouteTable RotasPdv();
web::RouteTable RotasCredito();
web::RouteTable RotasEstoque();
web::RouteTable RotasFinanceiro();
web::RouteTable RotasDashboard();
web::RouteTable RotasGiro();
web::RouteTable RotasOperacao();

}  // namespace tessaro::routes
