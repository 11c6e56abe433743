#pragma once
// Lookups of the ERP's registers that several routes share: the company's own
// branch and a customer by code or by document.
#include <cstdint>
#include <optional>
#include <string>

#include "db/firebird.h"

namespace tessaro::routes {

// The company's own branch: EMPRESA of the first row of "SELECT EMPRESA FROM
// CONFIG"; 1 when there is no row or the value cannot be read (branch codes
// start at 1).
std::int64_t EmpresaConfig(db::Connection& dm);

// A customer of SRQCLI: its key (COD_CLI, EMPRESA) and its seller.
struct ClienteEncontrado {
  std::int64_t codigo = 0;
  std::int64_t empresa = 0;
  std::int64_t vendedor = 0;
};

// The first customer with this code (whatever its branch), or nothing; a row
// whose code is 0 counts as not found.
std::optional<ClienteEncontrado> ClientePorCodigo(db::Connection& dm, std::int64_t codigo);
// The first customer whose CGC_CLI is exactly `documento`, or nothing.
std::optional<ClienteEncontrado> ClientePorDocumento(db::Connection& dm, const std::string& documento);

}  // namespace tessaro::routes
