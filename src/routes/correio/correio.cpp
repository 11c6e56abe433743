// Mail of fiscal documents.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasCorreio() { return {}; }

}  // namespace tessaro::routes
