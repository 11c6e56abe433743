// Tax-authority queries: a supplier's NF-e by its access key, and the state
// taxpayer registry.
#include "routes/routes.h"
#include "routes/sefaz/sefaz.h"

namespace tessaro::routes {

web::RouteTable RotasSefaz() {
  using web::Reader;
  using web::Tx;
  // Both actions rule their own transaction and answer their own failures.
  return {
      {.method = "GET", .path = "/distribuicao_nfe_chave", .action = "GetDistribuicao_nfe_chave",
       .handler = GetDistribuicaoNfeChave, .tx = Tx::None, .reader = Reader::FilialChaveNfe,
       .summary = "Fetches a supplier's NF-e by access key from the tax authority (confirming the operation when "
                  "only its summary is held) and stores it in TBL_XML."},
      {.method = "GET", .path = "/consulta_cadastro_sefaz", .action = "GetConsultaCadastroSefaz",
       .handler = GetConsultaCadastroSefaz, .tx = Tx::None, .reader = Reader::CnpjUf,
       .summary = "Looks a CNPJ or CPF up in a state's taxpayer registry, answered under customer field names."},
  };
}

}  // namespace tessaro::routes
