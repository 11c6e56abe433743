// Tax-authority queries.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasSefaz() { return {}; }

}  // namespace tessaro::routes
