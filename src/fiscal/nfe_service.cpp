#include "fiscal/nfe_service.h"

#include <exception>

#include "fiscal/certificate.h"
#include "fiscal/file_store.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/signer.h"
#include "util/log.h"

namespace tessaro::fiscal {

NfeService::NfeService(NfeConfig config, std::shared_ptr<SoapTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

std::string NfeService::Generate(NfeDocument& doc) const {
  AssignKey(doc);
  if (doc.ide.tpAmb == 2 && doc.dest) doc.dest->xNome = kHomologationName;
  return WriteNfe(doc);
}

SendResult NfeService::Send(NfeDocument& doc) {
  SendResult r;
  try {
    r.xmlOriginal = Generate(doc);
  } catch (const std::exception& e) {
    r.error = std::string("Falha ao gerar o XML da NF-e: ") + e.what();
    return r;
  }
  r.key = doc.key;
  std::shared_ptr<SoapTransport> transport = transport_;
  try {
    Certificate cert = Certificate::FromPfxFile(config_.pfxPath, config_.pfxPassword);
    r.xmlAssinado = SignXml(r.xmlOriginal, "infNFe", cert);
    if (!transport) transport = MakeHttpsTransport(cert, config_.sefaz);
  } catch (const std::exception& e) {
    r.error = e.what();
    return r;
  }
  SchemaResult valid = SchemaValidator(config_.schemaFolder, config_.alertFormat).Validate(r.xmlAssinado, "nfe_v4.00.xsd");
  if (!valid.ok) {
    r.erroValidacao = valid.first;
    r.erroValidacaoCompleto = valid.complete;
    r.error = "Falha na validacao dos dados da nota: " + r.key;
    return r;
  }

  FileStore store(config_.xmlFolder, config_.monthlyFolders);
  AuthorizationResult auth;
  try {
    SefazClient client(config_.sefaz, transport);
    auth = client.Authorize(r.xmlAssinado);
  } catch (const std::exception& e) {
    auth.error = e.what();
  }
  if (config_.saveExchanges && !config_.xmlFolder.empty()) {
    for (const auto& [kind, xml] : auth.exchanges) {
      try {
        store.SaveExchange(r.key, kind, xml);
      } catch (const std::exception& e) {
        log::Warning(std::string("Falha ao salvar XML de troca com a SEFAZ: ") + e.what());
      }
    }
  }
  r.cStat = auth.cStat;
  r.xMotivo = auth.xMotivo;
  r.cUF = auth.cUF;
  r.error = auth.error;
  if (auth.protocol) r.protocolo = auth.protocol->nProt;
  if (r.cStat == 100 && auth.protocol) {
    r.nfeProc = WriteNfeProc(r.xmlAssinado, *auth.protocol);
    if (config_.saveDocuments && !config_.xmlFolder.empty()) {
      try {
        r.nfeProcPath = store.SaveNfe(r.key, r.nfeProc);
      } catch (const std::exception& e) {
        log::Error(std::string("Falha ao salvar o XML autorizado: ") + e.what());
      }
    }
  }
  return r;
}

}  // namespace tessaro::fiscal
