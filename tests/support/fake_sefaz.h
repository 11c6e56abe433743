#pragma once
// A local tax authority for the tests: HTTPS on 127.0.0.1 that requires a
// client certificate of the test CA, checks what the real service checks that
// matters to us, and answers from a scenario table set per document number.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/pki.h"

namespace Poco::Net {
class HTTPServer;
}

namespace tessaro::fiscal::testing {

enum class Scenario {
  Authorize,       // 104 + protNFe 100 (204 automatically for a key already authorised)
  Deny110,         // denial 110 (with its protocol)
  Deny302,         // denial 302 (with its protocol)
  Late150,         // 104 + protNFe 150, authorised out of time
  AuthorizeThenDrop,  // authorised, but the connection closes before the answer
  LotReject225,    // lot-level schema rejection, no protNFe
  Paused108,       // service paused
  Async103,        // 103, then 105 on the first poll and 104 + 100 on the next
  Http500,         // HTTP 500 with a SOAP fault
  DropConnection,  // the connection closes without an answer
  Delay,           // waits (bounded) past the client's time-out, then answers
  Reject539,       // 104 + protNFe 539: the number was used with another key
};

struct Received {
  std::string service, contentType, body;
  std::string nfe;        // the NFe element sent (authorisation)
  std::string clientCn;   // common name of the TLS client certificate
};

class FakeSefaz {
 public:
  explicit FakeSefaz(const testsupport::TestPki& pki, int tpAmb = 2);
  ~FakeSefaz();
  FakeSefaz(const FakeSefaz&) = delete;
  FakeSefaz& operator=(const FakeSefaz&) = delete;

  int port() const;
  // "https://localhost:<port>/ws/": the layer's endpoint override.
  std::string BaseUrl() const;

  void SetScenario(long long nNF, Scenario s);
  void SetDefaultScenario(Scenario s);
  // While false the protocol query (NFeConsultaProtocolo4) answers 108
  // without a protocol, as a paused service does.
  void SetQueryAvailable(bool available);
  std::vector<Received> received() const;
  int polls() const;

  // Distribution by key: the answers for a key, in order (the last repeats).
  struct DistAnswer {
    int cStat = 138;
    std::string schema;  // "procNFe_v4.00.xsd" or "resNFe_v1.01.xsd"; empty: no document
    std::string xml;
    std::string motivo;  // xMotivo; empty: the usual text of 138 or of "nothing found"
  };
  void SetDistribution(const std::string& key, std::vector<DistAnswer> answers);

  // Taxpayer registry: the answer for a CNPJ or CPF (digits). Without one, a
  // CNPJ or CPF is registered (IE "12345") except the CNPJ 00000000000000.
  struct RegistryAnswer {
    int cStat = 111;
    std::string motivo = "Consulta cadastro com uma ocorrencia";
    bool registered = true;  // false: the answer holds no registration
    std::string ie = "12345";
  };
  void SetRegistry(const std::string& document, RegistryAnswer answer);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace tessaro::fiscal::testing
