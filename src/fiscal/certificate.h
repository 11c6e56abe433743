#pragma once
// The shop's A1 certificate: a PKCS#12 (.pfx) file with its password. The same
// key and certificate sign the documents and identify the client in TLS.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "util/clock.h"

namespace tessaro::fiscal {

class CertificateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads OpenSSL's "legacy" and "default" providers once per process, so that
// PFX files exported with the older ciphers (RC2-40, 3DES: the usual Windows
// export) still open. Returns false when the legacy module is unavailable.
bool EnsureLegacyProvider();

class Certificate {
 public:
  // Throws CertificateError (never with the password in the text).
  static Certificate FromPfxFile(const std::string& path, const std::string& password);
  static Certificate FromPfx(const std::string& bytes, const std::string& password);

  EVP_PKEY* key() const { return key_.get(); }
  X509* cert() const { return cert_.get(); }
  // The leaf certificate, DER and PEM.
  std::string CertDer() const;
  std::string CertPem() const;
  // The subject's common name; e-CNPJ certificates read "NAME:CNPJ".
  std::string CommonName() const;
  // The 14 characters after the last ':' of the common name ("" when absent).
  std::string Cnpj() const;

  // The validity period of the leaf certificate.
  util::TimePoint NotBefore() const;
  util::TimePoint NotAfter() const;
  // Throws CertificateError naming the expiry date (or the start date) when
  // the certificate is not valid at `when`.
  void CheckValidAt(util::TimePoint when) const;

 private:
  struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
  struct CertFree { void operator()(X509* c) const { X509_free(c); } };
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

// DER of a certificate as text bytes.
std::string DerOf(X509* cert);
// Common name of a certificate ("" when it has none).
std::string CommonNameOf(X509* cert);
// The validity limits of a certificate.
util::TimePoint NotBeforeOf(X509* cert);
util::TimePoint NotAfterOf(X509* cert);
// "DD/MM/YYYY hh:mm:ss UTC"
std::string FormatUtc(util::TimePoint t);

}  // namespace tessaro::fiscal
