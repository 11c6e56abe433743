// Dashboards and reports.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasDashboard() { return {}; }

}  // namespace tessaro::routes
