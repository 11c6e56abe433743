#pragma once
// The tax authority's services that the back office queries with a branch's
// certificate, beside the issuing of its own documents (nfe_service.h):
//   - a supplier's NF-e by its access key from the national DF-e
//     distribution, and the recipient's confirmation of the operation (the
//     210200 event, signed with the certificate) that releases the full
//     document when the authority only holds its summary for the branch;
//   - the taxpayer registry of a state, by CNPJ or CPF.
// The certificate opens once per object; a failure to open it (a wrong
// password, an expired certificate) comes back as the result's `error`,
// never with the password in the text. The SOAP exchanges of the key
// services are kept under the XML folder as the issuing keeps its own.
#include <memory>
#include <optional>
#include <string>

#include "fiscal/certificate.h"
#include "fiscal/nfe_document.h"
#include "fiscal/nfe_service.h"
#include "fiscal/sefaz_client.h"

namespace tessaro::fiscal {

class SefazQueries {
 public:
  // `transport` may be null: an HTTPS transport with the certificate of
  // `config` is made (the certificate is the TLS client identity).
  explicit SefazQueries(NfeConfig config, std::shared_ptr<SoapTransport> transport = nullptr);

  // The document of `key` for the interested party `cnpj` (digits), asked
  // on behalf of the state `cUFAutor` (IBGE code).
  DistributionResult DistributionByKey(int cUFAutor, const std::string& cnpj, const std::string& key);
  // Signs and sends the confirmation of the operation (210200, sequence 1,
  // national environment) of `key` by the recipient `cnpj`, made at `when`.
  EventResult ConfirmOperation(const std::string& key, const std::string& cnpj, const DateTimeTz& when);
  // The registry of state `uf` for a CNPJ or (when `cnpj` is empty) a CPF.
  RegistryResult RegistryLookup(const std::string& uf, const std::string& cnpj, const std::string& cpf);

  const NfeConfig& config() const { return config_; }

 private:
  // Opens the certificate and makes the client once; false (and `error`)
  // when the certificate cannot be used.
  bool Ready(std::string& error);
  // Runs one call of the client once the certificate is usable; a failure
  // (of the certificate or of the call) becomes the result's `error`.
  template <class Result, class Call>
  Result Run(Call call);

  NfeConfig config_;
  std::shared_ptr<SoapTransport> transport_;
  std::optional<Certificate> cert_;
  std::unique_ptr<SefazClient> client_;
};

// The current local date and time with this machine's UTC offset (the
// form of dhEvento and dhEmi).
DateTimeTz NowWithOffset();

}  // namespace tessaro::fiscal
