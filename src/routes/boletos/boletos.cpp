// Bank slips.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasBoletos() { return {}; }

}  // namespace tessaro::routes
