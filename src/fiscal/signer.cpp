/*
 * Produces and checks enveloped XML signatures with xmlsec over libxml2 trees parsed by
 * ParseUntrusted. Both paths first run the one-time library setup and register the signed
 * element's Id so that the reference "#Id" resolves. SignXml builds a signature template beside
 * the target, attaches the certificate's key and certificate, and signs. VerifyXml requires the
 * single reference to point at the target, then verifies against the given CA as of a chosen time.
 * VerifyStoredNfe takes that time from the document's dhEmi.
 */
#include "util/base64.h"
#include "fiscal/signer.h"

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/openssl/evp.h>

#include <chrono>
#include <mutex>

#include "fiscal/nfe_document.h"
#include "fiscal/xml_util.h"

namespace tessaro::fiscal {

namespace {

// Discards xmlsec's own error reports; failures still surface through return codes.
void QuietErrors(const char*, int, const char*, const char*, const char*, int, const char*) {}

void EnsureXmlSec() {
  static std::once_flag once;
  static std::string failure;
  // Runs once per process. A failure is kept in failure, so every later call throws the same
  // SignatureError without retrying.
  std::call_once(once, [] {
    EnsureXmlInit();
    EnsureLegacyProvider();
    if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 ||
        xmlSecCryptoInit() < 0) {
      failure = "Falha ao iniciar a biblioteca de assinatura";
      return;
    }
    // Base64 on one line and no line feeds around it: the authority rejects
    // line breaks between tags.
    xmlSecBase64SetDefaultLineSize(1 << 20);
    xmlSecSetDefaultLineFeed(BAD_CAST "");
    xmlSecErrorsSetCallback(QuietErrors);
  });
  if (!failure.empty()) throw SignatureError(failure);
}

struct DSigCtxFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
struct KeysMngrFree {
  void operator()(xmlSecKeysMngr* m) const { xmlSecKeysMngrDestroy(m); }
};

// The Id of an element is not a DTD ID, so register it for "#Id" references.
std::string RegisterId(xmlDoc* doc, xmlNode* node) {
  // xmlAddID needs the attribute node itself, so a missing Id is an error rather than an empty
  // one.
  xmlAttr* attr = xmlHasProp(node, BAD_CAST "Id");
  if (!attr) throw SignatureError("Elemento sem atributo Id");
  std::string id = Attr(node, "Id");
  if (!xmlGetID(doc, BAD_CAST id.c_str())) xmlAddID(nullptr, doc, BAD_CAST id.c_str(), attr);
  return id;
}

}  // namespace

std::string SignXml(const std::string& xml, const std::string& signedElement, const Certificate& cert) {
  EnsureXmlSec();
  XmlDocPtr doc;
  try {
    doc = ParseUntrusted(xml);
  } catch (const XmlError& e) {
    throw SignatureError(e.what());
  }
  xmlNode* target = Find(xmlDocGetRootElement(doc.get()), signedElement.c_str());
  // The signature is appended to the parent, so the parent must be an element; a root target,
  // whose parent is the document, is refused.
  if (!target || !target->parent || target->parent->type != XML_ELEMENT_NODE)
    throw SignatureError("Elemento a assinar nao encontrado: " + signedElement);
  std::string id = RegisterId(doc.get(), target);

  xmlNode* sig = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  if (!sig) throw SignatureError("Falha ao criar o modelo da assinatura");
  // The signature becomes the parent's last child, after the signed element.
  xmlAddChild(target->parent, sig);
  std::string uri = "#" + id;
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, BAD_CAST uri.c_str(), nullptr);
  // The enveloped transform removes the signature from the digested content, and inclusive C14N
  // then canonicalises it.
  if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
      !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
    throw SignatureError("Falha ao criar a referencia da assinatura");
  xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
  xmlNode* x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
  if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) throw SignatureError("Falha ao criar o KeyInfo");

  // The key object takes its own reference to the private key.
  EVP_PKEY_up_ref(cert.key());
  xmlSecKeyDataPtr keyData = xmlSecOpenSSLEvpKeyAdopt(cert.key());
  if (!keyData) {
    // Adoption failed, so the extra reference taken above is released.
    EVP_PKEY_free(cert.key());
    throw SignatureError("Chave privada nao suportada");
  }
  xmlSecKeyPtr key = xmlSecKeyCreate();
  if (!key || xmlSecKeySetValue(key, keyData) < 0) {
    // keyData was not handed to key, so it is destroyed on its own.
    xmlSecKeyDataDestroy(keyData);
    if (key) xmlSecKeyDestroy(key);
    throw SignatureError("Falha ao preparar a chave");
  }
  std::string der = cert.CertDer();
  if (xmlSecCryptoAppKeyCertLoadMemory(key, reinterpret_cast<const xmlSecByte*>(der.data()),
                                       static_cast<xmlSecSize>(der.size()), xmlSecKeyDataFormatDer) < 0) {
    xmlSecKeyDestroy(key);
    throw SignatureError("Falha ao anexar o certificado a chave");
  }
  std::unique_ptr<xmlSecDSigCtx, DSigCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) {
    xmlSecKeyDestroy(key);
    throw SignatureError("Falha ao criar o contexto de assinatura");
  }
  ctx->signKey = key;  // owned by the context from here on
  // On this throw, DSigCtxFree destroys the context and the key it owns.
  if (xmlSecDSigCtxSign(ctx.get(), sig) < 0) throw SignatureError("Falha ao assinar o documento");
  return NodeToString(doc.get(), xmlDocGetRootElement(doc.get()));
}

VerifyResult VerifyXml(const std::string& xml, const std::string& signedElement, const std::string& caPem,
                       std::optional<util::TimePoint> asOf) {
  // Each failure returns r with error set. Fields filled before the failure (referenceId,
  // digestValue, certDer) stay in the result.
  VerifyResult r;
  try {
    EnsureXmlSec();
  } catch (const SignatureError& e) {
    r.error = e.what();
    return r;
  }
  XmlDocPtr doc;
  try {
    doc = ParseUntrusted(xml);
  } catch (const XmlError& e) {
    r.error = e.what();
    return r;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* target = Find(root, signedElement.c_str());
  if (!target || !target->parent) {
    r.error = "Elemento assinado nao encontrado";
    return r;
  }
  std::string id;
  try {
    id = RegisterId(doc.get(), target);
  } catch (const SignatureError& e) {
    r.error = e.what();
    return r;
  }
  xmlNode* sig = Child(target->parent, "Signature");
  // Child matches by local name only, so the XMLDSig namespace is checked here. The Signature must
  // be a direct child of the target's parent.
  if (!sig || !sig->ns || std::string(reinterpret_cast<const char*>(sig->ns->href)) != kDsigNs) {
    r.error = "Assinatura nao encontrada";
    return r;
  }
  xmlNode* signedInfo = Child(sig, "SignedInfo");
  auto refs = Children(signedInfo, "Reference");
  // Exactly one Reference, and it must point to this element's Id; a signature that covers any
  // other element fails here.
  if (refs.size() != 1 || Attr(refs[0], "URI") != "#" + id) {
    r.error = "Referencia da assinatura nao aponta para o elemento assinado";
    return r;
  }
  r.referenceId = id;
  r.digestValue = ChildText(refs[0], "DigestValue");
  std::string b64 = Text(Find(Child(sig, "KeyInfo"), "X509Certificate"));
  {
    std::string clean;
    // Drops spaces, line breaks and other bytes up to space, which Base64 text in KeyInfo may
    // contain; bad Base64 leaves certDer empty.
    for (char c : b64)
      if (static_cast<unsigned char>(c) > ' ') clean += c;
    r.certDer = util::Base64Decode(clean).value_or("");
  }

  std::unique_ptr<xmlSecKeysMngr, KeysMngrFree> mngr(xmlSecKeysMngrCreate());
  if (!mngr || xmlSecCryptoAppDefaultKeysMngrInit(mngr.get()) < 0 ||
      xmlSecCryptoAppKeysMngrCertLoadMemory(mngr.get(), reinterpret_cast<const xmlSecByte*>(caPem.data()),
                                            static_cast<xmlSecSize>(caPem.size()), xmlSecKeyDataFormatPem,
                                            xmlSecKeyDataTypeTrusted) < 0) {
    r.error = "Falha ao carregar a autoridade certificadora";
    return r;
  }
  std::unique_ptr<xmlSecDSigCtx, DSigCtxFree> ctx(xmlSecDSigCtxCreate(mngr.get()));
  const util::TimePoint when = asOf.value_or(util::Now());
  // The chain is judged as of when, so an old signature can verify with a certificate that has
  // since expired.
  if (ctx) ctx->keyInfoReadCtx.certsVerificationTime = std::chrono::system_clock::to_time_t(when);
  if (!ctx || xmlSecDSigCtxVerify(ctx.get(), sig) < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    // A status other than unknown means verification ran and the signature did not match;
    // otherwise it failed earlier.
    r.error = ctx && ctx->status != xmlSecDSigStatusSucceeded && ctx->status != xmlSecDSigStatusUnknown
                  ? "Assinatura difere do calculado"
                  : "Falha ao verificar a assinatura";
    // Say so plainly when the signer's certificate was not valid at that time.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(r.certDer.data());
    // The certificate is parsed only to replace the message with its validity dates; an empty or
    // unparsable certDer leaves the message unchanged.
    if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(r.certDer.size()))) {
      if (when > NotAfterOf(x))
        r.error = "Certificado da assinatura vencido em " + FormatUtc(NotAfterOf(x)) + " (verificacao em " +
                  FormatUtc(when) + ")";
      else if (when < NotBeforeOf(x))
        r.error = "Certificado da assinatura valido somente a partir de " + FormatUtc(NotBeforeOf(x)) +
                  " (verificacao em " + FormatUtc(when) + ")";
      X509_free(x);
    }
    return r;
  }
  r.ok = true;
  return r;
}

VerifyResult VerifyStoredNfe(const std::string& xml, const std::string& caPem) {
  std::optional<DateTimeTz> signedAt;
  try {
    XmlDocPtr doc = ParseUntrusted(xml);
    // dhEmi is searched at any depth, so both NFe and nfeProc roots work; a missing element gives
    // empty text and no date.
    signedAt = ParseDateTimeTz(Trim(Text(Find(xmlDocGetRootElement(doc.get()), "dhEmi"))));
  } catch (const XmlError& e) {
    VerifyResult r;
    r.error = e.what();
    return r;
  }
  if (!signedAt) {
    VerifyResult r;
    r.error = "NF-e sem data de emissao (dhEmi) valida";
    return r;
  }
  // The verification time is the emission time, so a note issued while the certificate was valid
  // still passes after it expires.
  return VerifyXml(xml, "infNFe", caPem, ToTimePoint(*signedAt));
}

std::string DigestValueOf(const std::string& signedXml) {
  try {
    XmlDocPtr doc = ParseUntrusted(signedXml);
    return Text(Find(xmlDocGetRootElement(doc.get()), "DigestValue"));
  } catch (const XmlError&) {
    // Unparsable text yields "", the same as a text with no DigestValue.
    return {};
  }
}

}  // namespace tessaro::fiscal
