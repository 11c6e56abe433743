// Dashboards and reports.
#include "routes/dashboard/dashboard.h"
#include "routes/routes.h"

namespace tessaro::routes {

// Builds the whole dashboard route table: the sales dashboard routes first, then the reports and
// the financial routes appended.
web::RouteTable RotasDashboard() {
  web::RouteTable t = painel::RotasPainel();
  // Each area function returns a fresh table, so its entries can be moved into t.
  for (auto* area : {painel::RotasRelatorios, painel::RotasFinanceiroWeb})
    for (web::RouteDef& r : area()) t.push_back(std::move(r));
  return t;
}

}  // namespace tessaro::routes
