#pragma once
// The tax-authority query routes (their handlers, for the area's table).
namespace tessaro::web {
class Context;
}

namespace tessaro::routes {

// GET /distribuicao_nfe_chave: COD_FILIAL and CHAVE_NFE.
void GetDistribuicaoNfeChave(web::Context& ctx);
// GET /consulta_cadastro_sefaz: CNPJ (or CPF) and UF.
void GetConsultaCadastroSefaz(web::Context& ctx);

}  // namespace tessaro::routes
