// NF-e emission from a budget.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasNfe() { return {}; }

}  // namespace tessaro::routes
