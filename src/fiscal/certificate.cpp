/*
 * Loads the private key and leaf certificate of a PKCS#12 file into reference-counted OpenSSL
 * handles, and reads fields back out of the certificate. FromPfxFile reads the file's bytes and
 * hands them to FromPfx. FromPfx first makes sure the providers are loaded once per process, then
 * parses the archive and keeps only the key and the certificate. The free functions work on any
 * X509 and back the member accessors. CheckValidAt puts the validity limits, FormatUtc and the
 * common name together into its error text.
 */
#include "fiscal/certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include "util/log.h"

namespace tessaro::fiscal {

namespace {
// Set only inside the call_once of EnsureLegacyProvider, and cleared only by UnloadProviders at
// exit.
OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

// The providers stay loaded for the life of the process and are let go at exit.
void UnloadProviders() {
  if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
  if (g_default) OSSL_PROVIDER_unload(g_default);
  g_legacy = g_default = nullptr;
}
}  // namespace

bool EnsureLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading "legacy" explicitly would otherwise hide "default".
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    if (!g_legacy) log::Warning("OpenSSL: provedor legacy indisponivel; certificados PFX antigos nao abrirao");
    // A failed load leaves entries on the thread's OpenSSL error queue. Clearing them keeps later
    // error reports from picking up these stale entries.
    ERR_clear_error();
    // Registered inside call_once, so the exit handler is added only once per process.
    std::atexit(UnloadProviders);
  });
  return g_legacy != nullptr;
}

Certificate Certificate::FromPfxFile(const std::string& path, const std::string& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CertificateError("Certificado nao encontrado: " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromPfx(bytes, password);
}

Certificate Certificate::FromPfx(const std::string& bytes, const std::string& password) {
  // The result is not checked here. The warning has already been logged, and parsing goes ahead
  // with whichever providers loaded.
  EnsureLegacyProvider();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Only one DER structure is read from the start of the bytes; anything after it is not examined.
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  if (!p12) {
    ERR_clear_error();
    throw CertificateError("Arquivo de certificado invalido (PKCS#12)");
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  int ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
  PKCS12_free(p12);
  // The CA chain is not kept. sk_X509_pop_free accepts a null stack, which is what a file without
  // a chain yields.
  sk_X509_pop_free(ca, X509_free);
  // PKCS12_parse can report success without a key or a certificate. Both are required, and
  // whichever one was returned is freed here (the free calls accept null).
  if (!ok || !key || !cert) {
    EVP_PKEY_free(key);
    X509_free(cert);
    ERR_clear_error();
    throw CertificateError("Falha ao abrir o certificado: senha incorreta ou formato nao suportado");
  }
  Certificate c;
  // The deleters free the OpenSSL objects when the last copy of the Certificate goes, so copies of
  // a Certificate share one key and one certificate.
  c.key_.reset(key, KeyFree());
  c.cert_.reset(cert, CertFree());
  return c;
}

std::string DerOf(X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  // With buf null, i2d_X509 allocates the output buffer itself. A failure yields an empty string
  // rather than an exception.
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), n);
  OPENSSL_free(buf);
  return out;
}

std::string Certificate::CertDer() const { return DerOf(cert_.get()); }

std::string Certificate::CertPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_.get());
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the text is copied before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

std::string CommonNameOf(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  // Only the first common-name entry of the subject is read when there are several.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  // Converts whatever ASN.1 string type the entry uses into a newly allocated UTF-8 buffer, which
  // is freed after copying.
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), n);
  OPENSSL_free(utf8);
  return out;
}

namespace {
util::TimePoint FromAsn1(const ASN1_TIME* t) {
  std::tm tm{};
  // A missing or unparsable time yields a default-constructed TimePoint rather than an exception.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return util::TimePoint{};
  // timegm reads the tm as UTC, which matches ASN1_TIME_to_tm's output; mktime would apply the
  // local zone instead.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}
}  // namespace

util::TimePoint NotBeforeOf(X509* cert) { return FromAsn1(X509_get0_notBefore(cert)); }
util::TimePoint NotAfterOf(X509* cert) { return FromAsn1(X509_get0_notAfter(cert)); }

std::string FormatUtc(util::TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  // With a four-digit year, the text needs 23 characters plus the terminator, which fits the
  // 40-byte buffer.
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S UTC", &tm);
  return buf;
}

util::TimePoint Certificate::NotBefore() const { return NotBeforeOf(cert_.get()); }
util::TimePoint Certificate::NotAfter() const { return NotAfterOf(cert_.get()); }

void Certificate::CheckValidAt(util::TimePoint when) const {
  // Expiry is checked first. Both comparisons are strict, so a time exactly at NotAfter or
  // NotBefore counts as valid.
  if (when > NotAfter())
    throw CertificateError("Certificado digital vencido em " + FormatUtc(NotAfter()) + " (" + CommonName() +
                           "): renove o certificado antes de emitir");
  if (when < NotBefore())
    throw CertificateError("Certificado digital valido somente a partir de " + FormatUtc(NotBefore()) + " (" +
                           CommonName() + ")");
}

std::string Certificate::CommonName() const { return CommonNameOf(cert_.get()); }

std::string Certificate::Cnpj() const {
  std::string cn = CommonName();
  // For example, "NAME:12345678000199" gives "12345678000199". Any tail whose length is not 14
  // gives "", and the characters are not checked to be digits.
  auto pos = cn.rfind(':');
  if (pos == std::string::npos) return {};
  std::string tail = cn.substr(pos + 1);
  if (tail.size() != 14) return {};
  return tail;
}

}  // namespace tessaro::fiscal
