#pragma once
// Issuing an NF-e: generate, sign, validate against the schemas, save and
// send synchronously, and read back what the invoice assembly needs. The
// settings are those of the issuing branch plus the layer's own.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/certificate.h"
#include "fiscal/nfe_document.h"
#include "fiscal/schema_validator.h"
#include "fiscal/sefaz_client.h"

namespace tessaro::fiscal {

struct NfeConfig {
  std::string pfxPath, pfxPassword;   // the branch's A1 certificate (never logged)
  std::string schemaFolder;           // the official schema package
  std::string xmlFolder;              // where documents and exchanges are saved
  bool monthlyFolders = true;         // "YYYYMM" sub-folders
  bool saveExchanges = true;          // keep the SOAP requests and answers
  bool saveDocuments = true;          // write <key>-nfe.xml on authorisation
  std::string alertFormat = kDefaultAlertFormat;
  SefazConfig sefaz;                  // state, environment, endpoints, TLS, time-outs
};

// What a send reads back (the issuing component's results).
struct SendResult {
  int cStat = 0;                 // the document's status; 0 when there is none (see `error`)
  bool authorized = false;       // cStat 100 or 150 with the authority's protocol
  bool denied = false;           // cStat 110, 301, 302 or 303 with the authority's protocol
  std::string xMotivo;
  std::string protocolo;         // nProt on authorisation
  int cUF = 0;                   // the authority's state code
  std::string key;               // 44 digits (infNFe@Id without "NFe")
  std::string xmlOriginal;       // as generated, unsigned
  std::string xmlAssinado;       // the signed NFe
  std::string nfeProc;           // NFe + protNFe, on authorisation or denial
  std::string nfeProcPath;       // where it was saved: "<key>-nfe.xml", or "<key>-den.xml" when denied
  std::string erroValidacao;     // first schema issue
  std::string erroValidacaoCompleto;  // every schema issue, formatted
  std::string erroRegrasdeNegocios;   // the broken arithmetic rules (nfe_rules.h), one per line
  std::string error;             // why there is no status (certificate, schema, transport)
};

// Keeps the SOAP requests and answers of a document's exchanges with the
// authority in its folder (when the settings ask for them); a file that
// cannot be written is logged, never raised.
void SaveExchanges(const NfeConfig& config, const std::string& key,
                   const std::vector<std::pair<std::string, std::string>>& exchanges);

class NfeService {
 public:
  // `transport` may be null: an HTTPS transport with the branch certificate is made.
  explicit NfeService(NfeConfig config, std::shared_ptr<SoapTransport> transport = nullptr);

  // Assigns the key, applies the homologation recipient name and writes the XML.
  std::string Generate(NfeDocument& doc) const;
  // Generate, check the arithmetic rules, sign (with a certificate valid
  // now), validate, send (lot 1, synchronous), save. Nothing is sent when a
  // step before the sending fails.
  SendResult Send(NfeDocument& doc);

  // Asks the authority for the protocol of an already signed document (by
  // its key) and, when it is authorised or denied, builds and saves its
  // nfeProc as Send does. Heals a send whose answer was lost (a time-out, a
  // dropped connection, or a later 204 duplicate). A protocol whose digest
  // is not this document's is refused: the authority holds another version.
  SendResult QueryProtocol(const std::string& signedNfe);

  const NfeConfig& config() const { return config_; }

 private:
  std::shared_ptr<SoapTransport> TransportFor(const Certificate& cert) const;
  // Fills the status fields and, for an authorised or denied document with
  // its protocol, builds and saves the nfeProc.
  void TakeProtocol(SendResult& r, const std::optional<Protocol>& protocol);
  NfeConfig config_;
  std::shared_ptr<SoapTransport> transport_;
};

// The recipient name the authority requires on homologation documents.
inline constexpr const char* kHomologationName = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

}  // namespace tessaro::fiscal
