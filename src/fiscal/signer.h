#pragma once
// XMLDSig of fiscal documents (xmlsec1 with OpenSSL): an enveloped signature
// with inclusive C14N, RSA-SHA1 and SHA-1 digests, one reference to the signed
// element's Id, and the leaf certificate in KeyInfo. The signature goes at the
// end of the signed element's parent (NFe after infNFe, evento after infEvento).
#include <stdexcept>
#include <optional>
#include <string>

#include "fiscal/certificate.h"

namespace tessaro::fiscal {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signs the element named `signedElement` (which carries the `Id` attribute)
// of a standalone document and returns the signed document's text without
// the XML declaration and without line breaks. Throws SignatureError.
std::string SignXml(const std::string& xml, const std::string& signedElement, const Certificate& cert);

struct VerifyResult {
  bool ok = false;
  std::string error;        // why it failed
  std::string certDer;      // the certificate in KeyInfo (DER bytes)
  std::string digestValue;  // of the (single) reference
  std::string referenceId;  // the referenced Id, without "#"
};

// Verifies the first Signature of `xml` whose reference points at the `Id`
// of `signedElement`, trusting only the CA certificates of `trustedCaPem`.
// A reference to anything but that element fails (no signature wrapping).
// The certificate chain is checked as of `asOf` (now when not given); a
// certificate outside its validity then fails with its dates in the error.
VerifyResult VerifyXml(const std::string& xml, const std::string& signedElement, const std::string& trustedCaPem,
                       std::optional<util::TimePoint> asOf = std::nullopt);

// A stored NF-e (NFe or nfeProc) verified as of its signing time, its
// emission date and time (dhEmi): a signature made while the certificate was
// valid stays valid after the certificate expires.
VerifyResult VerifyStoredNfe(const std::string& xml, const std::string& trustedCaPem);

// The DigestValue of the first signature of a signed text ("" when none).
std::string DigestValueOf(const std::string& signedXml);

}  // namespace tessaro::fiscal
