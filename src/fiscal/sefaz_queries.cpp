/*
 * Wraps a SefazClient that is built on first use, so each back-office query reports a failure in
 * its result's error field instead of throwing. Ready opens the certificate and makes the client;
 * Run sends every query through it. The key-based queries then store their SOAP exchanges.
 */
#include "fiscal/sefaz_queries.h"

#include <ctime>
#include <exception>

#include "fiscal/file_store.h"
#include "fiscal/signer.h"
#include "util/clock.h"
#include "util/log.h"

namespace tessaro::fiscal {

SefazQueries::SefazQueries(NfeConfig config, std::shared_ptr<SoapTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

bool SefazQueries::Ready(std::string& error) {
  // Once a client exists, the certificate is not reopened. A failure keeps nothing, so the next
  // call tries again.
  if (client_) return true;
  try {
    Certificate cert = Certificate::FromPfxFile(config_.pfxPath, config_.pfxPassword);
    cert.CheckValidAt(util::Now());
    std::shared_ptr<SoapTransport> transport = transport_ ? transport_ : MakeHttpsTransport(cert, config_.sefaz);
    client_ = std::make_unique<SefazClient>(config_.sefaz, std::move(transport));
    // cert_ is set only after the client exists; ConfirmOperation signs with it.
    cert_ = std::move(cert);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

template <class Result, class Call>
Result SefazQueries::Run(Call call) {
  Result r;
  if (!Ready(r.error)) return r;
  try {
    // The call's result replaces the whole default result, including error.
    r = call();
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

DistributionResult SefazQueries::DistributionByKey(int cUFAutor, const std::string& cnpj, const std::string& key) {
  DistributionResult r =
      Run<DistributionResult>([&] { return client_->DistributionByKey(cUFAutor, cnpj, key); });
  // Saved even after a failure, with whatever exchanges the result holds.
  SaveExchanges(config_, key, r.exchanges);
  return r;
}

EventResult SefazQueries::ConfirmOperation(const std::string& key, const std::string& cnpj, const DateTimeTz& when) {
  EventResult r = Run<EventResult>([&] {
    const std::string event = BuildManifestationEvent(key, cnpj, config_.sefaz.ambiente, when, 1);
    // Signed over infEvento and sent to the national environment "AN".
    return client_->SendEvents({SignXml(event, "infEvento", *cert_)}, "AN");
  });
  SaveExchanges(config_, key, r.exchanges);
  return r;
}

RegistryResult SefazQueries::RegistryLookup(const std::string& uf, const std::string& cnpj, const std::string& cpf) {
  return Run<RegistryResult>([&] { return client_->ConsultaCadastro(uf, cnpj, cpf); });
}

DateTimeTz NowWithOffset() {
  const std::time_t t = std::chrono::system_clock::to_time_t(util::Now());
  std::tm local{};
  localtime_r(&t, &local);
  DateTimeTz v;
  v.local.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  v.local.time = {local.tm_hour, local.tm_min, local.tm_sec, 0};
  // tm_gmtoff is in seconds east of UTC, so -10800 gives -180 minutes.
  v.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return v;
}

}  // namespace tessaro::fiscal
