// Points of sale.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasPdv() { return {}; }

}  // namespace tessaro::routes
