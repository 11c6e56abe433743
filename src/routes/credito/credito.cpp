// Customer credit lookups.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasCredito() { return {}; }

}  // namespace tessaro::routes
