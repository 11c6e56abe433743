// Receivables and the seller flex account.
#include "routes/routes.h"

namespace tessaro::routes {

web::RouteTable RotasFinanceiro() { return {}; }

}  // namespace tessaro::routes
