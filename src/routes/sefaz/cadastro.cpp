// GET /consulta_cadastro_sefaz: a taxpayer's record in a state's registry,
// under the field names of the customer register, so that a client can fill
// a new customer from it. The first branch's registry certificate
// (certificado_nro, certificado_pin) identifies the call.
//
// Answers (status 200):
//   - a registration found: the envelope with NOME_CLI ... IBGE;
//   - -1: the authority answered without any registration (its reason);
//   - -2: no answer (connection, certificate, a state without the service);
//   - -3: no branch, or its certificate file is missing.
// A masked document is reduced to its digits first; up to 11 digits it is
// asked as a CPF, otherwise as a CNPJ, and both are answered alike.
#include <filesystem>

#include "db/firebird.h"
#include "fiscal/sefaz_queries.h"
#include "routes/common.h"
#include "routes/nfe/filial_nfe.h"
#include "routes/sefaz/sefaz.h"
#include "util/ascii.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"

namespace tessaro::routes {

namespace {

const char* const kErro = "Erro consulta cadastro SEFAZ: ";

// The state registration as the customer register keeps it: 1 to 9
// characters are left-padded with "0" to 10.
std::string InscricaoCliente(const std::string& ie) {
  if (ie.empty() || ie.size() > 9) return ie;
  return util::Alinha(ie, 10, "RIGHT", "0");
}

void Responde(web::Context& ctx, const fiscal::RegistryEntry& e) {
  json::Value o = web::CreateJson(ctx);
  o.Add("NOME_CLI", json::Value::Str(e.xNome));
  o.Add("NOME_FANTASIA", json::Value::Str(e.xFant));
  o.Add("CGC_CLI", json::Value::Str(!e.CNPJ.empty() ? e.CNPJ : e.CPF));
  o.Add("IE_CLI", json::Value::Str(InscricaoCliente(e.IE)));
  o.Add("ENDERECO", json::Value::Str(e.xLgr));
  o.Add("NRO_ENDERECO", json::Value::Str(e.nro));
  o.Add("COMPLEMENTO_ENDERECO", json::Value::Str(e.xCpl));
  o.Add("BAIRRO", json::Value::Str(e.xBairro));
  o.Add("CIDADE", json::Value::Str(e.xMun));
  o.Add("UF", json::Value::Str(e.UF));
  o.Add("CEP", json::Value::Str(e.CEP));
  o.Add("IBGE", json::Value::Str(e.cMun));
  web::EndsJson(ctx, o);
}

void Consulta(web::Context& ctx) {
  web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
  FilialNfe filial;
  {
    db::Query q(ctx.SessaoAtual().DM(), " select first 1 * from tblcapfiliais");
    q.Open();
    if (!q.Next()) {
      StatusAnswer(ctx, -3, "REGISTRO NÃO LOCALIZADO NO BANCO DE DADOS", Envelope::Full);
      return;
    }
    filial = LeFilialNfe(q);
  }
  std::error_code ec;
  if (filial.certificadoNro.empty() || !std::filesystem::is_regular_file(filial.certificadoNro, ec)) {
    StatusAnswer(ctx, -3, "certificado não localizado no caminho : " + filial.certificadoNro, Envelope::Full);
    return;
  }

  const web::QueryParams& p = ctx.Params();
  const std::string documento = util::SomenteNumeros(p.cnpj);
  const bool cpf = documento.size() < 12;
  fiscal::SefazQueries sefaz(
      ConfiguracaoNfe(ctx.Settings(), ctx.Config().exeDir, filial, filial.certificadoNro, filial.certificadoPin));
  const fiscal::RegistryResult r = sefaz.RegistryLookup(util::ToUpper(util::Trim(p.uf)), cpf ? std::string() : documento,
                                                        cpf ? documento : std::string());
  if (r.entries.empty()) {
    if (r.cStat == 0) {
      log::Info(kErro + r.error);
      StatusAnswer(ctx, -2, kErro + r.error, Envelope::Full);
    } else {
      StatusAnswer(ctx, -1, r.xMotivo, Envelope::Full);
    }
    return;
  }
  log::Info("Razao Social :" + r.entries.front().xNome);
  Responde(ctx, r.entries.front());
}

}  // namespace

void GetConsultaCadastroSefaz(web::Context& ctx) {
  try {
    Consulta(ctx);
  } catch (const std::exception& e) {
    log::Info(kErro + std::string(e.what()));
    StatusAnswer(ctx, -2, kErro + std::string(e.what()), Envelope::Full);
  }
}

}  // namespace tessaro::routes
