// Warehouse operations.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasEstoque() { return {}; }

}  // namespace tessaro::routes
