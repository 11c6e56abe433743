#pragma once
// The tax authority's web services (SEFAZ): SOAP 1.2 over HTTPS, the shop's
// A1 certificate as TLS client identity, the server checked against a
// configurable CA bundle (with its host name). The URL of each service comes
// from the endpoint table (sefaz_endpoints.h); a base-URL override sends every
// service to <base><service name> (a proxy, or the tests' local fake).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/certificate.h"
#include "fiscal/nfe_document.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/sefaz_endpoints.h"

namespace tessaro::fiscal {

struct SefazConfig {
  std::string uf;                 // the issuing state ("SP")
  int ambiente = 2;               // 1 production, 2 homologation
  std::string endpointsFile;      // the endpoint table
  std::string endpointOverride;   // when set: every service at <override><service>
  bool contingency = false;       // send to the state's contingency authoriser (SVC-AN / SVC-RS)
  std::string caBundle;           // PEM file of the CAs trusted for the server
  std::chrono::milliseconds connectTimeout{15000};  // TCP connection and TLS handshake
  std::chrono::milliseconds readTimeout{60000};     // the rest of the request and the whole answer; 0: no limit
  int tlsSecurityLevel = -1;      // OpenSSL security level; -1 keeps the library's default
  int maxPolls = 5;               // result queries after a 103 answer
  std::chrono::milliseconds pollInterval{3000};
  // Waits between polls (tests inject a no-op); null waits for real.
  std::function<void(std::chrono::milliseconds)> wait;
};

struct HttpResult {
  int status = 0;        // HTTP status; 0 when no answer arrived
  std::string body;
  std::string error;     // transport failure (connection, TLS, time-out)
};

// Posts a SOAP 1.2 request; an interface so that tests can stand in for it.
class SoapTransport {
 public:
  virtual ~SoapTransport() = default;
  virtual HttpResult Post(const std::string& url, const std::string& action, const std::string& envelope) = 0;
};

// HTTPS with the certificate as client identity and TLS 1.2 or newer.
std::unique_ptr<SoapTransport> MakeHttpsTransport(const Certificate& cert, const SefazConfig& config);

// The SOAP 1.2 envelope around a message for a service namespace.
std::string SoapEnvelope(const std::string& serviceNs, const std::string& message, const std::string& wrapper = "");

struct AuthorizationResult {
  int cStat = 0;              // the document's code (protNFe) or, without one, the lot's; 0: no answer
  std::string xMotivo;
  int lotStat = 0;            // retEnviNFe/cStat
  std::string lotMotivo;
  int cUF = 0;                // retEnviNFe/cUF
  std::string nRec;           // receipt of an asynchronous lot
  std::optional<Protocol> protocol;
  std::string protNfeXml;     // the protNFe element as received
  std::vector<std::pair<std::string, std::string>> exchanges;  // (kind, xml) of each request and answer
  std::string error;          // transport or answer failure text (cStat 0)
};

// The authority's answer to a protocol query by access key (retConsSitNFe).
struct ProtocolQueryResult {
  int cStat = 0;              // 100/150 authorised, 101/151/155 cancelled, 110/301/302 denied, 217 unknown; 0: no answer
  std::string xMotivo;
  int cUF = 0;
  std::optional<Protocol> protocol;
  std::string protNfeXml;     // the protNFe element as received
  std::vector<std::string> eventsXml;  // each procEventoNFe of the answer (cancellation, ...)
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::string error;
};

struct EventResult {
  int cStat = 0;  // retEnvEvento/cStat (128 lot processed)
  std::string xMotivo;
  std::vector<EventReturn> events;
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::string error;
};

struct DistributedDocument {
  std::string nsu, schema, xml;  // schema "resNFe_v1.01.xsd", "procNFe_v4.00.xsd", ...
  bool IsFullDocument() const { return schema.rfind("procNFe", 0) == 0; }
  bool IsSummary() const { return schema.rfind("resNFe", 0) == 0; }
  // Summary fields, from the summary or (for a full document) from the NF-e.
  std::string chDFe, CNPJCPF, xNome, IE, dhEmi;
  Money vNF;
};

struct DistributionResult {
  int cStat = 0;  // 138 documents found, 137 none
  std::string xMotivo;
  std::vector<DistributedDocument> documents;
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::string error;
};

struct RegistryEntry {
  std::string IE, CNPJ, CPF, UF, xNome, xFant;
  std::string xLgr, nro, xCpl, xBairro, cMun, xMun, CEP;
};

struct RegistryResult {
  int cStat = 0;  // 111 one registration, 112 several
  std::string xMotivo;
  std::vector<RegistryEntry> entries;
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::string error;
};

class SefazClient {
 public:
  SefazClient(SefazConfig config, std::shared_ptr<SoapTransport> transport);

  // Sends one signed NFe (lot 1, synchronous). On a 103 answer polls the
  // receipt up to maxPolls times.
  AuthorizationResult Authorize(const std::string& signedNfe);
  // Sends signed `evento` elements (envEvento, lot 1) to the service of
  // `uf` ("AN" for the national environment).
  EventResult SendEvents(const std::vector<std::string>& signedEvents, const std::string& uf);
  // DF-e distribution of one document by access key, for the party `cnpj`.
  DistributionResult DistributionByKey(int cUFAutor, const std::string& cnpj, const std::string& key);
  // The taxpayer registry of a state, by CNPJ or CPF (digits).
  RegistryResult ConsultaCadastro(const std::string& uf, const std::string& cnpj, const std::string& cpf);
  // The protocol of a document by its access key, asked of the authoriser of
  // the key's state: heals an authorisation whose answer was lost.
  ProtocolQueryResult ConsultaProtocolo(const std::string& key);

  // The address of a service for a state; throws EndpointError when the
  // state's authoriser has none.
  std::string UrlOf(const std::string& uf, const std::string& service) const;

 private:
  HttpResult Call(const std::string& uf, const std::string& service, const std::string& action,
                  const std::string& envelope, std::string& error);
  SefazConfig config_;
  std::shared_ptr<SoapTransport> transport_;
  std::optional<EndpointTable> table_;
};

// The unsigned `evento` of the recipient's confirmation of the operation
// (210200) for a key, to be signed on "infEvento".
std::string BuildManifestationEvent(const std::string& key, const std::string& cnpj, int tpAmb,
                                    const DateTimeTz& when, int nSeq = 1);

}  // namespace tessaro::fiscal
