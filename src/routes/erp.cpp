/*
 * Reads single values from CONFIG and SRQCLI: each function opens one query, keeps only its first
 * row and falls back to a default or to nothing when that row is missing.
 */
#include "routes/erp.h"

namespace tessaro::routes {

std::int64_t EmpresaConfig(db::Connection& dm) {
  db::Query q(dm, "SELECT EMPRESA FROM CONFIG");
  q.Open();
  if (!q.Next() || q.Field("EMPRESA").IsNull()) return 1;
  // A value that cannot be read as an integer also falls back to 1.
  try {
    return q.Field("EMPRESA").AsInteger();
  } catch (const db::Error&) {
    return 1;
  }
}

namespace {
// Appends the fixed condition to the customer select and binds its one named parameter.
std::optional<ClienteEncontrado> Procura(db::Connection& dm, const char* where, const char* nome, db::Param valor) {
  db::Query q(dm, std::string(" select srqcli.cod_cli, srqcli.empresa, srqcli.ID_VEND  from srqcli  where ") + where);
  q.Set(nome, std::move(valor));
  q.Open();
  if (!q.Next()) return std::nullopt;
  ClienteEncontrado c{q.Field("COD_CLI").AsInteger(), q.Field("EMPRESA").AsInteger(), q.Field("ID_VEND").AsInteger()};
  if (c.codigo == 0) return std::nullopt;
  return c;
}
}  // namespace

std::optional<ClienteEncontrado> ClientePorCodigo(db::Connection& dm, std::int64_t codigo) {
  return Procura(dm, "srqcli.cod_cli = :cod_cli", "cod_cli", db::Param::Int(codigo));
}

std::optional<ClienteEncontrado> ClientePorDocumento(db::Connection& dm, const std::string& documento) {
  return Procura(dm, "srqcli.cgc_cli = :cnpj", "cnpj", db::Param::Text(documento));
}

}  // namespace tessaro::routes
