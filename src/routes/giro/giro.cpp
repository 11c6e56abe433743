// The Giro stock-turnover API.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasGiro() { return {}; }

}  // namespace tessaro::routes
