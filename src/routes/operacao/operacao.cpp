// Operation: health, metrics, the API description.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasOperacao() { return {}; }

}  // namespace tessaro::routes
