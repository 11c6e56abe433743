// Budget listing, cancellation and conversion; the sales-force return note.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasVendas() { return {}; }

}  // namespace tessaro::routes
