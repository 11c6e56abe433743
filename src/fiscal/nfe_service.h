#pragma once
// Issuing an NF-e: generate, sign, validate against the schemas, save and
// send synchronously, and read back what the invoice assembly needs. The
// settings are those of the issuing branch plus the layer's own.
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  std::string xMotivo;
  std::string protocolo;         // nProt on authorisation
  int cUF = 0;                   // the authority's state code
  std::string key;               // 44 digits (infNFe@Id without "NFe")
  std::string xmlOriginal;       // as generated, unsigned
  std::string xmlAssinado;       // the signed NFe
  std::string nfeProc;           // NFe + protNFe, on authorisation
  std::string nfeProcPath;       // where it was saved ("" when not saved)
  std::string erroValidacao;     // first schema issue
  std::string erroValidacaoCompleto;  // every schema issue, formatted
  std::string erroRegrasdeNegocios;   // local rule checks (empty)
  std::string error;             // why there is no status (certificate, schema, transport)
};

class NfeService {
 public:
  // `transport` may be null: an HTTPS transport with the branch certificate is made.
  explicit NfeService(NfeConfig config, std::shared_ptr<SoapTransport> transport = nullptr);

  // Assigns the key, applies the homologation recipient name and writes the XML.
  std::string Generate(NfeDocument& doc) const;
  // Generate, sign, validate, send (lot 1, synchronous), save.
  SendResult Send(NfeDocument& doc);

  const NfeConfig& config() const { return config_; }

 private:
  NfeConfig config_;
  std::shared_ptr<SoapTransport> transport_;
};

// The recipient name the authority requires on homologation documents.
inline constexpr const char* kHomologationName = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

}  // namespace tessaro::fiscal
