#pragma once
// What the customer routes share with the customer feed: the columns of the
// tablets' customer listings, the condition of their switches, and the
// customer object.
#include <string>

#include "db/firebird.h"
#include "web/engine.h"
#include "web/json/json.h"

namespace tessaro::routes::clientes {

// The columns every customer listing of the tablets reads, after SELECT and
// the page clause.
extern const char* const kColunasCliente;
// The extra condition of the tablets' customer lists (settings and tablet switches).
std::string CondicaoLista(const web::Context& ctx);
// Adds the tablets' customer keys of the current row to `o`.
void AdicionaCliente(const db::Query& q, json::Value& o);

}  // namespace tessaro::routes::clientes
