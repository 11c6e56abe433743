/*
 * Runs a local HTTPS server that imitates the fiscal authority's NF-e web services so tests can
 * exercise the client against scripted answers. FakeSefaz builds a TLS server that requires a
 * client certificate, and a Factory gives each request a fresh Handler that shares one State with
 * the FakeSefaz object. Handler checks the SOAP framing, records the request, and routes it by the
 * last URI segment to authorisation, receipt polling, distribution, events, protocol query or
 * registry lookup. Every read and write of State happens under State::m, and tests script outcomes
 * through the setters before the client calls.
 */
#include "util/base64.h"
#include "support/fake_sefaz.h"

#include <Poco/DeflatingStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <sstream>

#include "fiscal/certificate.h"
#include "fiscal/nfe_key.h"
#include "fiscal/nfe_reader.h"
#include "fiscal/signer.h"
#include "fiscal/xml_util.h"

namespace tessaro::fiscal::testing {

// An asynchronous lot waiting for polls; key holds "key|cnpj|serie|nNF" so Poll can split it back,
// and polls counts the polls of this receipt only.
struct Pending {
  std::string key, digest;
  int polls = 0;
};

// Shared by the fixture and every Handler; each field below is read or written only while m is
// held, and stopping with cv lets the destructor wake handlers parked in the Delay scenario.
struct FakeSefaz::State {
  mutable std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  testsupport::TestPki pki;
  int tpAmb = 2;
  // Scenario per nNF, chosen before fallback; numbers without an entry use fallback.
  std::map<long long, Scenario> scenarios;
  Scenario fallback = Scenario::Authorize;
  bool queryAvailable = true;
  // Only authorised keys, for the duplicate-key rejection; denied keys never enter here.
  std::map<std::string, std::string> authorised;  // key -> nProt
  struct Outcome {
    int cStat = 0;
    std::string motivo, nProt, digest;
  };
  std::map<std::string, Outcome> processed;        // key -> authorised or denied, for the protocol query
  // Lets a different key reusing an already spent number be rejected with 539, while the same key
  // passes this check.
  std::map<std::string, std::string> numbers;     // "cnpj|serie|nNF" -> key
  std::map<std::string, Pending> pending;         // nRec -> document
  long long nextProt = 135260000000001;
  long long nextRec = 351000000000001;
  std::vector<Received> received;
  // Counts every poll across all receipts, including unknown ones, for FakeSefaz::polls().
  int polls = 0;
  // Scripted distribution answers per key, consumed in order; distCalls holds how many were
  // already served.
  std::map<std::string, std::vector<DistAnswer>> dist;
  std::map<std::string, int> distCalls;
  std::map<std::string, RegistryAnswer> registry;
};

namespace {

const std::string kSoapNs = "http://www.w3.org/2003/05/soap-envelope";
const std::string kWsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/";
const char* kAnswerTime = "2026-03-15T10:21:00-03:00";

// Wraps a service message in a SOAP 1.2 envelope whose result element carries the namespace of the
// given service.
std::string Envelope(const std::string& service, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoapNs +
         "\"><soap:Body><nfeResultMsg xmlns=\"" + kWsdl + service + "\">" + message +
         "</nfeResultMsg></soap:Body></soap:Envelope>";
}

std::string Prot(int tpAmb, const std::string& key, int cStat, const std::string& motivo, const std::string& nProt,
                 const std::string& digest) {
  // The nProt and digVal elements are left out when empty, which is how rejections are answered.
  std::string p = "<protNFe versao=\"4.00\"><infProt><tpAmb>" + std::to_string(tpAmb) +
                  "</tpAmb><verAplic>FAKE-SEFAZ-1.0</verAplic><chNFe>" + key + "</chNFe><dhRecbto>" + kAnswerTime +
                  "</dhRecbto>";
  if (!nProt.empty()) p += "<nProt>" + nProt + "</nProt>";
  if (!digest.empty()) p += "<digVal>" + digest + "</digVal>";
  return p + "<cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" + motivo + "</xMotivo></infProt></protNFe>";
}

// The lot-level answer of the authorisation service; inner carries the per-document protocol or
// receipt, or is empty for a lot rejection.
std::string RetEnvi(int tpAmb, int cStat, const std::string& motivo, const std::string& inner) {
  return "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>" + std::to_string(tpAmb) +
         "</tpAmb><verAplic>FAKE-SEFAZ-1.0</verAplic><cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" + motivo +
         "</xMotivo><cUF>35</cUF><dhRecbto>" + kAnswerTime + "</dhRecbto>" + inner + "</retEnviNFe>";
}

// The inner scope matters: close() writes the gzip trailer, and out is read only after the stream
// is gone.
std::string Gzip(const std::string& data) {
  std::ostringstream out;
  {
    Poco::DeflatingOutputStream z(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    z << data;
    z.close();
  }
  return out.str();
}

// Authorises a key that passed the checks (the caller holds the lock).
std::string AuthoriseLocked(FakeSefaz::State& s, const std::string& key, const std::string& number,
                            const std::string& digest, int& cStat, std::string& motivo, int grant = 100) {
  // A key already authorised gets the duplicity rejection quoting its earlier nProt, and nothing
  // in State changes.
  if (auto it = s.authorised.find(key); it != s.authorised.end()) {
    cStat = 204;
    motivo = "Rejeicao: Duplicidade de NF-e [nProt:" + it->second + "]";
    return {};
  }
  // Same cnpj, serie and number under another key: rejected with 539, naming the key that holds
  // the number.
  if (auto it = s.numbers.find(number); it != s.numbers.end() && it->second != key) {
    cStat = 539;
    motivo = "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso [chNFe: " + it->second + "]";
    return {};
  }
  // Only here are a number and a key recorded as authorised; grant 150 gives the
  // late-authorisation text, any other grant the normal one.
  std::string nProt = std::to_string(s.nextProt++);
  s.authorised[key] = nProt;
  s.numbers[number] = key;
  cStat = grant;
  motivo = grant == 150 ? "Autorizado o uso da NF-e, autorizacao fora de prazo" : "Autorizado o uso da NF-e";
  s.processed[key] = {cStat, motivo, nProt, digest};
  return nProt;
}

// A denial: the number is spent for good, and the authority keeps it.
std::string DenyLocked(FakeSefaz::State& s, const std::string& key, const std::string& number, const std::string& digest,
                       int cStat, const std::string& motivo) {
  // The denial gets its own nProt and an entry for the protocol query, but stays out of
  // authorised, so a resend of the same key is not a duplicate.
  std::string nProt = std::to_string(s.nextProt++);
  s.numbers[number] = key;
  s.processed[key] = {cStat, motivo, nProt, digest};
  return nProt;
}

// One instance per request (see Factory), so req_ and the per-request data are not shared between
// threads; only s_ is.
class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(std::shared_ptr<FakeSefaz::State> s) : s_(std::move(s)) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
    // Kept so scenarios that drop the connection can reach the socket after the response object is
    // handed out.
    req_ = &req;
    std::ostringstream body;
    Poco::StreamCopier::copyStream(req.stream(), body);
    Received rec;
    rec.body = body.str();
    rec.contentType = req.getContentType();
    std::string path = req.getURI();
    // The service name is the last path segment; for "/ws/NFeAutorizacao4" it becomes
    // "NFeAutorizacao4".
    rec.service = path.substr(path.rfind('/') + 1);
    auto& impl = static_cast<Poco::Net::HTTPServerRequestImpl&>(req);
    // The TLS client certificate is taken as DER so that handlers can compare it with the
    // certificate inside the XML signature.
    Poco::Net::SecureStreamSocket secure(impl.socket());
    std::string peerDer;
    if (secure.havePeerCertificate()) {
      auto peer = secure.peerCertificate();
      X509* x = const_cast<X509*>(peer.certificate());
      peerDer = DerOf(x);
      rec.clientCn = CommonNameOf(x);
    }

    static const std::map<std::string, std::string> kActions = {
        {"NFeAutorizacao4", "nfeAutorizacaoLote"},   {"NFeRetAutorizacao4", "nfeRetAutorizacaoLote"},
        {"NFeRecepcaoEvento4", "nfeRecepcaoEvento"}, {"NFeDistribuicaoDFe", "nfeDistDFeInteresse"},
        {"CadConsultaCadastro4", "consultaCadastro"},  {"NFeConsultaProtocolo4", "nfeConsultaNF"}};
    auto act = kActions.find(rec.service);
    // These checks run before any Record call, so requests refused for media type, SOAP action,
    // malformed XML or envelope never show up in received().
    if (rec.contentType.rfind("application/soap+xml", 0) != 0) return Plain(resp, 415, "Unsupported Media Type");
    // The action parameter must name the wsdl namespace, the service and its operation, e.g.
    // ".../wsdl/NFeAutorizacao4/nfeAutorizacaoLote".
    if (act == kActions.end() ||
        rec.contentType.find("action=\"" + kWsdl + rec.service + "/" + act->second + "\"") == std::string::npos)
      return Plain(resp, 500, Fault("acao SOAP invalida"));
    XmlDocPtr doc;
    try {
      doc = ParseUntrusted(rec.body);
    } catch (const XmlError&) {
      return Plain(resp, 500, Fault("XML mal formado"));
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // Only a root named Envelope in the SOAP 1.2 namespace is accepted.
    if (std::string(reinterpret_cast<const char*>(root->name)) != "Envelope" || !root->ns ||
        kSoapNs != reinterpret_cast<const char*>(root->ns->href))
      return Plain(resp, 500, Fault("envelope SOAP 1.2 esperado"));

    if (rec.service == "NFeAutorizacao4") return Authorization(doc.get(), root, rec, peerDer, resp);
    if (rec.service == "NFeRetAutorizacao4") return Poll(root, rec, resp);
    if (rec.service == "NFeDistribuicaoDFe") return Distribution(root, rec, resp);
    if (rec.service == "NFeRecepcaoEvento4") return Events(doc.get(), root, rec, peerDer, resp);
    if (rec.service == "NFeConsultaProtocolo4") return Query(root, rec, resp);
    // A service that got past the kActions check and matched none above can only be the registry
    // lookup.
    return Registry(root, rec, resp);
  }

 private:
  static std::string Fault(const std::string& text) {
    return "<soap:Envelope xmlns:soap=\"" + kSoapNs + "\"><soap:Body><soap:Fault><soap:Reason><soap:Text>" + text +
           "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
  }
  // Every answer, errors and 415 included, goes out with the SOAP content type and the given
  // status.
  void Plain(Poco::Net::HTTPServerResponse& resp, int status, const std::string& text) {
    resp.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    resp.setContentType("application/soap+xml; charset=utf-8");
    resp.sendBuffer(text.data(), text.size());
  }
  void Record(Received rec) {
    std::lock_guard<std::mutex> l(s_->m);
    s_->received.push_back(std::move(rec));
  }

  void Authorization(xmlDoc* doc, xmlNode* root, Received& rec, const std::string& peerDer,
                     Poco::Net::HTTPServerResponse& resp) {
    const std::string svc = "NFeAutorizacao4";
    // The single NFe is kept as text in rec before recording; with zero or several NFe, rec.nfe
    // stays empty.
    xmlNode* envi = Find(root, "enviNFe");
    auto nfes = Children(envi, "NFe");
    if (nfes.size() == 1) rec.nfe = NodeToString(doc, nfes[0]);
    Record(rec);
    int tpAmb = s_->tpAmb;
    // Lot rejection 225 when enviNFe is missing, the version is not 4.00, the call is not
    // synchronous (indSinc 1) or the lot does not hold exactly one NFe.
    if (!envi || Attr(envi, "versao") != "4.00" || Trim(ChildText(envi, "indSinc")) != "1" || nfes.size() != 1)
      return Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 225, "Rejeicao: Falha no Schema XML do lote de NFe", "")));

    NfeDocument nfe;
    try {
      ReadOptions lenient;
      lenient.checkKey = false;  // the key is checked below, answered as the authority does
      nfe = ReadNfe(rec.nfe, lenient);
    } catch (const XmlError&) {
      return Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 225, "Rejeicao: Falha no Schema XML do lote de NFe", "")));
    }
    // Answers the lot as processed (104) with one protocol for this document; nProt and digest
    // default to empty for rejections.
    auto lot = [&](int cStat, const std::string& motivo, const std::string& nProt = "", const std::string& dig = "") {
      Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 104, "Lote processado", Prot(tpAmb, nfe.key, cStat, motivo, nProt, dig))));
    };
    // The checks of the real service that matter here, in its order.
    VerifyResult sig = VerifyXml(rec.nfe, "infNFe", s_->pki.caCertPem);
    if (!sig.ok) return lot(297, "Rejeicao: Assinatura difere do calculado");
    // The CNPJ is read from the signing certificate's common name after the last ':'; a CN
    // "EMPRESA:12345678000195" gives "12345678000195", and a name without ':' gives "".
    const std::string certCnpj = [&] {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.certDer.data());
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(sig.certDer.size()));
      std::string cn = x ? CommonNameOf(x) : "";
      X509_free(x);
      auto pos = cn.rfind(':');
      return pos == std::string::npos ? std::string() : cn.substr(pos + 1);
    }();
    // Rejected unless the signing certificate is the TLS client certificate and its first eight
    // CNPJ digits match the emitter's.
    if (sig.certDer != peerDer || certCnpj.substr(0, 8) != nfe.emit.CNPJ.substr(0, 8))
      return lot(213, "Rejeicao: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
    // The key is recomputed from the document fields here, since the reader was told not to check
    // it.
    if (ComputeKey(nfe) != nfe.key)
      return lot(502, "Rejeicao: Erro na Chave de Acesso - Campo Id nao corresponde a concatenacao dos campos correspondentes");
    if (nfe.ide.tpAmb != tpAmb) return lot(252, "Rejeicao: Ambiente informado diverge do Ambiente de recebimento");

    Scenario sc;
    {
      std::lock_guard<std::mutex> l(s_->m);
      auto it = s_->scenarios.find(nfe.ide.nNF);
      sc = it == s_->scenarios.end() ? s_->fallback : it->second;
    }
    // The identity of a number: cnpj, serie and nNF joined with '|', used in the numbers map.
    const std::string number = nfe.emit.CNPJ + "|" + std::to_string(nfe.ide.serie) + "|" + std::to_string(nfe.ide.nNF);
    auto deny = [&](int cStat, const std::string& motivo) {
      std::string nProt;
      {
        std::lock_guard<std::mutex> l(s_->m);
        nProt = DenyLocked(*s_, nfe.key, number, sig.digestValue, cStat, motivo);
      }
      lot(cStat, motivo, nProt, sig.digestValue);
    };
    switch (sc) {
      case Scenario::Deny110: return deny(110, "Uso Denegado");
      case Scenario::Deny302: return deny(302, "Uso Denegado: Irregularidade fiscal do destinatario");
      case Scenario::Late150: {
        int cStat = 0;
        std::string motivo, nProt;
        {
          std::lock_guard<std::mutex> l(s_->m);
          nProt = AuthoriseLocked(*s_, nfe.key, number, sig.digestValue, cStat, motivo, 150);
        }
        // The digest goes into the protocol only when the late grant succeeded, not on a duplicate
        // rejection.
        return lot(cStat, motivo, nProt, cStat == 150 ? sig.digestValue : "");
      }
      // The authority records the authorisation, yet the client never gets the answer; a later
      // protocol query still finds the key.
      case Scenario::AuthorizeThenDrop: {
        int cStat = 0;
        std::string motivo;
        {
          std::lock_guard<std::mutex> l(s_->m);
          AuthoriseLocked(*s_, nfe.key, number, sig.digestValue, cStat, motivo);
        }
        static_cast<Poco::Net::HTTPServerRequestImpl&>(*req_).socket().close();
        return;
      }
      case Scenario::LotReject225:
        return Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 225, "Rejeicao: Falha no Schema XML do lote de NFe", "")));
      case Scenario::Paused108:
        return Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 108, "Servico Paralisado Momentaneamente (curto prazo)", "")));
      case Scenario::Http500: return Plain(resp, 500, Fault("Erro interno do servidor"));
      case Scenario::DropConnection: {
        // Closed without a word: the client sees the connection drop.
        static_cast<Poco::Net::HTTPServerRequestImpl&>(*req_).socket().close();
        return;
      }
      case Scenario::Async103: {
        std::string nRec;
        {
          std::lock_guard<std::mutex> l(s_->m);
          nRec = std::to_string(s_->nextRec++);
          // The document is parked under a new receipt number; nothing is authorised until the
          // second poll of that receipt.
          s_->pending[nRec] = Pending{nfe.key + "|" + number, sig.digestValue, 0};
        }
        return Plain(resp, 200, Envelope(svc, RetEnvi(tpAmb, 103, "Lote recebido com sucesso",
                                                      "<infRec><nRec>" + nRec + "</nRec><tMed>1</tMed></infRec>")));
      }
      case Scenario::Delay: {
        std::unique_lock<std::mutex> l(s_->m);
        // wait_for releases the mutex while waiting; it ends after five seconds or as soon as the
        // destructor sets stopping, then falls through to a normal authorisation.
        s_->cv.wait_for(l, std::chrono::seconds(5), [&] { return s_->stopping; });
        break;
      }
      case Scenario::Reject539:
        // Answered without touching State, so the number stays free for the next attempt.
        return lot(539, "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso [chNFe: " + nfe.key + "]");
      case Scenario::Authorize: break;
    }
    int cStat = 0;
    std::string motivo, nProt;
    {
      std::lock_guard<std::mutex> l(s_->m);
      nProt = AuthoriseLocked(*s_, nfe.key, number, sig.digestValue, cStat, motivo);
    }
    // A normal authorisation; the digest is echoed only on 100, not on a duplicate rejection.
    lot(cStat, motivo, nProt, cStat == 100 ? sig.digestValue : "");
  }

  // Answers the poll of an asynchronous receipt: 106 for an unknown nRec, 105 on the first poll,
  // and the document's protocol from the second poll on.
  void Poll(xmlNode* root, Received& rec, Poco::Net::HTTPServerResponse& resp) {
    Record(rec);
    std::string nRec = Trim(Text(Find(root, "nRec")));
    std::string inner;
    int cStat = 105;
    std::string motivo = "Lote em processamento";
    {
      std::lock_guard<std::mutex> l(s_->m);
      ++s_->polls;
      auto it = s_->pending.find(nRec);
      if (it == s_->pending.end()) {
        cStat = 106;
        motivo = "Lote nao localizado";
      } else if (++it->second.polls >= 2) {
        // The stored string is the 44-character key, a '|' and the number, so the number starts at
        // offset 45.
        std::string key = it->second.key.substr(0, 44), number = it->second.key.substr(45);
        int docStat = 0;
        std::string docMotivo;
        // The pending entry stays in place, so a poll after the authorising one runs
        // AuthoriseLocked again and is answered with the duplicity rejection.
        std::string nProt = AuthoriseLocked(*s_, key, number, it->second.digest, docStat, docMotivo);
        inner = Prot(s_->tpAmb, key, docStat, docMotivo, nProt, docStat == 100 ? it->second.digest : "");
        cStat = 104;
        motivo = "Lote processado";
      }
    }
    Plain(resp, 200,
          Envelope("NFeRetAutorizacao4", "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                         "<tpAmb>" + std::to_string(s_->tpAmb) +
                                             "</tpAmb><verAplic>FAKE-SEFAZ-1.0</verAplic><nRec>" + nRec + "</nRec><cStat>" +
                                             std::to_string(cStat) + "</cStat><xMotivo>" + motivo +
                                             "</xMotivo><cUF>35</cUF><dhRecbto>" + kAnswerTime + "</dhRecbto>" + inner +
                                             "</retConsReciNFe>"));
  }

  void Distribution(xmlNode* root, Received& rec, Poco::Net::HTTPServerResponse& resp) {
    Record(rec);
    std::string key = Trim(Text(Find(root, "chNFe")));
    // Without a scripted answer the reply is 137 with no document.
    FakeSefaz::DistAnswer a{137, "", ""};
    {
      std::lock_guard<std::mutex> l(s_->m);
      auto it = s_->dist.find(key);
      if (it != s_->dist.end() && !it->second.empty()) {
        // Scripted answers are served in order and the last repeats: with three answers the fifth
        // call has n 4 and gets index min(4, 2) = 2.
        int n = s_->distCalls[key]++;
        a = it->second[std::min<std::size_t>(n, it->second.size() - 1)];
      }
    }
    std::string lot;
    // A document is attached only when the answer names a schema; its XML travels gzipped and then
    // Base64 encoded.
    if (!a.schema.empty())
      lot = "<loteDistDFeInt><docZip NSU=\"000000000000123\" schema=\"" + a.schema + "\">" + util::Base64Encode(Gzip(a.xml)) +
            "</docZip></loteDistDFeInt>";
    // A scripted motivo wins; otherwise 138 reads as a document found and any other code as none
    // found.
    std::string motivo = !a.motivo.empty() ? a.motivo : a.cStat == 138 ? "Documento localizado" : "Nenhum documento localizado";
    std::string msg = "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>" +
                      std::to_string(s_->tpAmb) + "</tpAmb><verAplic>FAKE</verAplic><cStat>" + std::to_string(a.cStat) +
                      "</cStat><xMotivo>" + motivo + "</xMotivo><dhResp>" + kAnswerTime +
                      "</dhResp><ultNSU>000000000000123</ultNSU><maxNSU>000000000000123</maxNSU>" + lot +
                      "</retDistDFeInt>";
    Plain(resp, 200,
          "<soap:Envelope xmlns:soap=\"" + kSoapNs + "\"><soap:Body><nfeDistDFeInteresseResponse xmlns=\"" + kWsdl +
              "NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult>" + msg +
              "</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>");
  }

  void Events(xmlDoc* doc, xmlNode* root, Received& rec, const std::string& peerDer, Poco::Net::HTTPServerResponse& resp) {
    Record(rec);
    std::string rets;
    // Each evento is judged on its own: 135 when its signature verifies and the signing
    // certificate is the TLS client certificate, else 297; the lot itself is always answered 128.
    for (xmlNode* ev : Children(Find(root, "envEvento"), "evento")) {
      std::string text = NodeToString(doc, ev);
      xmlNode* inf = Child(ev, "infEvento");
      VerifyResult sig = VerifyXml(text, "infEvento", s_->pki.caCertPem);
      int cStat = sig.ok && sig.certDer == peerDer ? 135 : 297;
      std::string motivo = cStat == 135 ? "Evento registrado e vinculado a NF-e" : "Rejeicao: Assinatura difere do calculado";
      rets += "<retEvento versao=\"1.00\"><infEvento><tpAmb>" + std::to_string(s_->tpAmb) +
              "</tpAmb><verAplic>FAKE</verAplic><cOrgao>" + ChildText(inf, "cOrgao") + "</cOrgao><cStat>" +
              std::to_string(cStat) + "</cStat><xMotivo>" + motivo + "</xMotivo><chNFe>" + ChildText(inf, "chNFe") +
              "</chNFe><tpEvento>" + ChildText(inf, "tpEvento") + "</tpEvento><nSeqEvento>" +
              ChildText(inf, "nSeqEvento") + "</nSeqEvento><dhRegEvento>" + kAnswerTime +
              "</dhRegEvento><nProt>891260000000001</nProt></infEvento></retEvento>";
    }
    Plain(resp, 200,
          Envelope("NFeRecepcaoEvento4", "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
                                         "<idLote>1</idLote><tpAmb>" + std::to_string(s_->tpAmb) +
                                             "</tpAmb><verAplic>FAKE</verAplic><cOrgao>91</cOrgao><cStat>128</cStat>"
                                             "<xMotivo>Lote de Evento Processado</xMotivo>" + rets + "</retEnvEvento>"));
  }

  // The protocol query by key: the processed document's protocol, or 217.
  void Query(xmlNode* root, Received& rec, Poco::Net::HTTPServerResponse& resp) {
    Record(rec);
    std::string key = Trim(Text(Find(root, "chNFe")));
    std::string inner;
    {
      std::lock_guard<std::mutex> l(s_->m);
      auto it = s_->processed.find(key);
      // With the query switched off every key is answered 108, whatever State holds.
      if (!s_->queryAvailable) {
        inner = "<cStat>108</cStat><xMotivo>Servico Paralisado Momentaneamente (curto prazo)</xMotivo><cUF>35</cUF>"
                "<dhRecbto>" + std::string(kAnswerTime) + "</dhRecbto><chNFe>" + key + "</chNFe>";
      } else if (it == s_->processed.end()) {
        // A key never authorised nor denied gets 217.
        inner = "<cStat>217</cStat><xMotivo>Rejeicao: NF-e nao consta na base de dados da SEFAZ</xMotivo><cUF>35</cUF>"
                "<dhRecbto>" + std::string(kAnswerTime) + "</dhRecbto><chNFe>" + key + "</chNFe>";
      } else {
        const auto& o = it->second;
        // Authorised and denied documents both answer with their stored status, text and protocol.
        inner = "<cStat>" + std::to_string(o.cStat) + "</cStat><xMotivo>" + o.motivo + "</xMotivo><cUF>35</cUF><dhRecbto>" +
                kAnswerTime + "</dhRecbto><chNFe>" + key + "</chNFe>" +
                Prot(s_->tpAmb, key, o.cStat, o.motivo, o.nProt, o.digest);
      }
    }
    Plain(resp, 200,
          Envelope("NFeConsultaProtocolo4", "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                            "<tpAmb>" + std::to_string(s_->tpAmb) +
                                                "</tpAmb><verAplic>FAKE-SEFAZ-1.0</verAplic>" + inner + "</retConsSitNFe>"));
  }

  void Registry(xmlNode* root, Received& rec, Poco::Net::HTTPServerResponse& resp) {
    Record(rec);
    std::string cnpj = Trim(Text(Find(root, "CNPJ")));
    // The CPF is read only when the request has no CNPJ.
    const std::string cpf = cnpj.empty() ? Trim(Text(Find(root, "CPF"))) : std::string();
    const std::string tag = cnpj.empty() ? "CPF" : "CNPJ";
    const std::string doc = cnpj.empty() ? cpf : cnpj;
    FakeSefaz::RegistryAnswer a;
    // A CNPJ of all zeros defaults to the not-registered answer; the lookup below can still
    // replace it.
    if (cnpj == "00000000000000") {
      a.cStat = 259;
      a.motivo = "Rejeicao: CNPJ da consulta nao cadastrado como contribuinte na UF";
      a.registered = false;
    }
    {
      std::lock_guard<std::mutex> l(s_->m);
      // A scripted answer for the document replaces the default entirely.
      if (auto it = s_->registry.find(doc); it != s_->registry.end()) a = it->second;
    }
    std::string inner = "<cStat>" + std::to_string(a.cStat) + "</cStat><xMotivo>" + a.motivo + "</xMotivo>";
    // Registration details are sent only for a registered document; the same fixed company data
    // serves every document.
    if (a.registered) {
      inner += "<UF>SP</UF><" + tag + ">" + doc + "</" + tag + "><dhCons>" + kAnswerTime +
               "</dhCons><cUF>35</cUF><infCad><IE>" + a.ie + "</IE><" + tag + ">" + doc + "</" + tag +
               "><UF>SP</UF><cSit>1</cSit><indCredNFe>1</indCredNFe><indCredCTe>4</indCredCTe>"
               "<xNome>FORNECEDOR &amp; FILHOS LTDA</xNome><xFant>FORNECEDOR</xFant><ender><xLgr>RUA A</xLgr>"
               "<nro>10</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><CEP>1001000</CEP>"
               "</ender></infCad>";
    }
    Plain(resp, 200,
          Envelope("CadConsultaCadastro4", "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">"
                                           "<infCons><verAplic>FAKE</verAplic>" + inner + "</infCons></retConsCad>"));
  }

  // Shared with the Factory and every other Handler; req_ points at the current request only while
  // handleRequest runs.
  std::shared_ptr<FakeSefaz::State> s_;
  Poco::Net::HTTPServerRequest* req_ = nullptr;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(std::shared_ptr<FakeSefaz::State> s) : s_(std::move(s)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // A new Handler per request gives each its own req_, while all of them share one State through
    // s_.
    return new Handler(s_);
  }

 private:
  std::shared_ptr<FakeSefaz::State> s_;
};

}  // namespace

FakeSefaz::FakeSefaz(const testsupport::TestPki& pki, int tpAmb) : state_(std::make_shared<State>()) {
  EnsureLegacyProvider();
  Poco::Net::initializeSSL();
  state_->pki = pki;
  state_->tpAmb = tpAmb;
  Poco::Net::Context::Params params;
  params.privateKeyFile = pki.serverKeyFile;
  params.certificateFile = pki.serverCertFile;
  params.caLocation = pki.caCertFile;
  // Strict verification makes a client certificate mandatory; handlers rely on it when comparing
  // peerDer with the signing certificate.
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;  // a client certificate is required
  params.loadDefaultCAs = false;
  Poco::Net::Context::Ptr ctx = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
  // Port 0 lets the system pick a free port on the loopback address; port() reads it back.
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, ctx);
  auto* p = new Poco::Net::HTTPServerParams;
  p->setMaxThreads(8);
  // Without keep-alive each connection carries one request, so closing the socket in the drop
  // scenarios affects that request alone.
  p->setKeepAlive(false);
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(state_), socket, p);
  server_->start();
}

FakeSefaz::~FakeSefaz() {
  {
    // stopping is set under the lock and notified before stopAll, so a handler parked in the Delay
    // scenario returns at once instead of holding up shutdown for its five seconds.
    std::lock_guard<std::mutex> l(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  server_->stopAll(true);
}

int FakeSefaz::port() const { return server_->port(); }
// Clients append the service name, e.g. BaseUrl() + "NFeAutorizacao4".
std::string FakeSefaz::BaseUrl() const { return "https://localhost:" + std::to_string(port()) + "/ws/"; }

// Scripts the outcome of the authorisation of one nNF; it applies to every document with that
// number, whatever its series or emitter.
void FakeSefaz::SetScenario(long long nNF, Scenario s) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->scenarios[nNF] = s;
}
void FakeSefaz::SetDefaultScenario(Scenario s) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->fallback = s;
}
// Returns a copy taken under the lock, so the test can read it while requests still arrive.
std::vector<Received> FakeSefaz::received() const {
  std::lock_guard<std::mutex> l(state_->m);
  return state_->received;
}
void FakeSefaz::SetQueryAvailable(bool available) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->queryAvailable = available;
}
int FakeSefaz::polls() const {
  std::lock_guard<std::mutex> l(state_->m);
  return state_->polls;
}
void FakeSefaz::SetDistribution(const std::string& key, std::vector<DistAnswer> answers) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->dist[key] = std::move(answers);
}
void FakeSefaz::SetRegistry(const std::string& document, RegistryAnswer answer) {
  std::lock_guard<std::mutex> l(state_->m);
  state_->registry[document] = std::move(answer);
}

}  // namespace tessaro::fiscal::testing
