/*
 * Runs the issuing flow for one document, and the query that recovers a lost answer. Send goes
 * through generation, the arithmetic rules, certificate and signature, schema validation and the
 * authority call, and stops at the first failing step with `error` set. QueryProtocol starts from
 * XML that is already signed. Both end in SaveExchanges and TakeProtocol, which turns an
 * authorised or denied answer into the saved nfeProc.
 */
#include "fiscal/nfe_service.h"

#include <exception>

#include "fiscal/file_store.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/nfe_rules.h"
#include "fiscal/nfe_writer.h"
#include "fiscal/signer.h"
#include "util/clock.h"
#include "util/log.h"

namespace tessaro::fiscal {

NfeService::NfeService(NfeConfig config, std::shared_ptr<SoapTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

// AssignKey runs before writing, so doc.key is set when this returns, and Send copies it from
// there. In homologation (tpAmb 2) the recipient name is replaced in the caller's document itself.
std::string NfeService::Generate(NfeDocument& doc) const {
  AssignKey(doc);
  if (doc.ide.tpAmb == 2 && doc.dest) doc.dest->xNome = kHomologationName;
  return WriteNfe(doc);
}

// An injected transport serves every call; otherwise each call builds a new HTTPS transport from
// the certificate it is given.
std::shared_ptr<SoapTransport> NfeService::TransportFor(const Certificate& cert) const {
  if (transport_) return transport_;
  return MakeHttpsTransport(cert, config_.sefaz);
}

void SaveExchanges(const NfeConfig& config, const std::string& key,
                   const std::vector<std::pair<std::string, std::string>>& exchanges) {
  if (!config.saveExchanges || config.xmlFolder.empty()) return;
  FileStore store(config.xmlFolder, config.monthlyFolders);
  // Each exchange is written on its own: a failed write only logs a warning, and the remaining
  // exchanges are still tried.
  for (const auto& [kind, xml] : exchanges) {
    try {
      store.SaveExchange(key, kind, xml);
    } catch (const std::exception& e) {
      log::Warning(std::string("Falha ao salvar XML de troca com a SEFAZ: ") + e.what());
    }
  }
}

// Reads r.cStat, so the caller copies the status in first, and it needs r.xmlAssinado for the
// nfeProc. Authorised and denied both require a protocol, so the dereference below is reached only
// when one is present. A failed save is logged and leaves nfeProcPath empty while nfeProc stays
// filled.
void NfeService::TakeProtocol(SendResult& r, const std::optional<Protocol>& protocol) {
  if (protocol) r.protocolo = protocol->nProt;
  r.authorized = protocol && IsAuthorizedStatus(r.cStat);
  r.denied = protocol && IsDeniedStatus(r.cStat);
  if (!r.authorized && !r.denied) return;
  r.nfeProc = WriteNfeProc(r.xmlAssinado, *protocol);
  if (!config_.saveDocuments || config_.xmlFolder.empty()) return;
  FileStore store(config_.xmlFolder, config_.monthlyFolders);
  try {
    r.nfeProcPath = r.authorized ? store.SaveNfe(r.key, r.nfeProc) : store.SaveDenied(r.key, r.nfeProc);
  } catch (const std::exception& e) {
    log::Error(std::string(r.authorized ? "Falha ao salvar o XML autorizado: " : "Falha ao salvar o XML denegado: ") +
               e.what());
  }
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
  // The rules run on the document as Generate left it. A breach stops here, before the certificate
  // is read, and the result holds no signed XML.
  if (auto broken = CheckNfeRules(doc); !broken.empty()) {
    r.erroRegrasdeNegocios = FormatViolations(broken);
    r.error = "NF-e " + r.key + " nao enviada: quebra regras de validacao da SEFAZ";
    return r;
  }
  std::shared_ptr<SoapTransport> transport;
  try {
    // The PFX is read on every send, and a certificate that is not valid now throws before
    // anything is signed.
    Certificate cert = Certificate::FromPfxFile(config_.pfxPath, config_.pfxPassword);
    cert.CheckValidAt(util::Now());
    r.xmlAssinado = SignXml(r.xmlOriginal, "infNFe", cert);
    transport = TransportFor(cert);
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

  AuthorizationResult auth;
  // A transport failure goes into auth.error instead of returning. The exchanges gathered so far
  // are then still saved and the status fields still copied.
  try {
    SefazClient client(config_.sefaz, transport);
    auth = client.Authorize(r.xmlAssinado);
  } catch (const std::exception& e) {
    auth.error = e.what();
  }
  SaveExchanges(config_, r.key, auth.exchanges);
  r.cStat = auth.cStat;
  r.xMotivo = auth.xMotivo;
  r.cUF = auth.cUF;
  r.error = auth.error;
  TakeProtocol(r, auth.protocol);
  return r;
}

SendResult NfeService::QueryProtocol(const std::string& signedNfe) {
  SendResult r;
  r.xmlAssinado = signedNfe;
  try {
    r.key = ReadNfe(signedNfe).key;
  } catch (const std::exception& e) {
    r.error = std::string("NF-e ilegivel para consulta do protocolo: ") + e.what();
    return r;
  }
  ProtocolQueryResult q;
  try {
    Certificate cert = Certificate::FromPfxFile(config_.pfxPath, config_.pfxPassword);
    SefazClient client(config_.sefaz, TransportFor(cert));
    q = client.ConsultaProtocolo(r.key);
  } catch (const std::exception& e) {
    q.error = e.what();
  }
  SaveExchanges(config_, r.key, q.exchanges);
  r.cStat = q.cStat;
  r.xMotivo = q.xMotivo;
  r.cUF = q.cUF;
  r.error = q.error;
  std::optional<Protocol> protocol = q.protocol;
  // A protocol for another key is refused, and so is one whose digest differs from this XML's. Its
  // number is kept, but authorized and denied stay false and no nfeProc is built. An empty digVal
  // passes this check.
  if (protocol && (protocol->chNFe != r.key ||
                   (!protocol->digVal.empty() && protocol->digVal != DigestValueOf(signedNfe)))) {
    r.error = "Protocolo " + protocol->nProt + " da SEFAZ pertence a outra versao da NF-e " + r.key +
              " (digVal " + protocol->digVal + ")";
    r.protocolo = protocol->nProt;
    return r;
  }
  TakeProtocol(r, protocol);
  return r;
}

}  // namespace tessaro::fiscal
