/*
 * Talks to the SEFAZ web services. Each public method builds a message, wraps it with SoapEnvelope
 * and sends it through Call, which resolves the service URL and hands the envelope to the
 * SoapTransport. ParseAnswer turns transport, HTTP and parse failures into error text and finds
 * the answer element, and the method then copies that element's fields into its result. Every
 * request and every non-empty answer is kept in the result's `exchanges` as (kind, xml).
 * HttpsTransport is the real transport: TLS with the certificate as client identity and a Deadline
 * watchdog that bounds the wait for an answer.
 */
#include "util/base64.h"
#include "fiscal/sefaz_client.h"

#include <openssl/ssl.h>

#include <Poco/InflatingStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "fiscal/nfe_key.h"
#include "fiscal/signer.h"
#include "fiscal/xml_util.h"

namespace tessaro::fiscal {

namespace {

// Prefix of every SOAP action: kWsdl + service + "/" + operation.
const std::string kWsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/";

void EnsurePocoSsl() {
  static std::once_flag once;
  // The legacy provider is enabled before Poco's SSL initialisation, once per process.
  std::call_once(once, [] {
    EnsureLegacyProvider();
    Poco::Net::initializeSSL();
  });
}

// One deadline for the whole answer of an exchange. Poco's TLS socket does
// not keep its receive time-out as a bound: a read that times out is
// followed by a poll that waits the time-out once more (an answer that never
// comes is given up after twice the setting), and every read that brings a
// few bytes starts the wait again. A watchdog shuts the connection down when
// the deadline passes; the blocked read or poll then ends at once.
class Deadline {
 public:
  Deadline(poco_socket_t fd, std::chrono::milliseconds limit) : fd_(fd) {
    // The thread captures `this`, which is why copying and assignment are deleted.
    watchdog_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(m_);
      // The predicate returns true when the destructor set `done_` before `limit` ran out, so a
      // finished exchange never shuts the socket.
      if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
      expired_ = true;
      ::shutdown(fd_, SHUT_RDWR);  // the descriptor stays open: its owner closes it
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // Sets `done_` under the lock before notifying, so a watchdog that has not started waiting yet
  // still sees it; the join makes sure no shutdown can follow the destructor.
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }
  bool Expired() const {
    std::lock_guard<std::mutex> lock(m_);
    return expired_;
  }

 private:
  poco_socket_t fd_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

class HttpsTransport : public SoapTransport {
 public:
  HttpsTransport(const Certificate& cert, const SefazConfig& config) : cert_(cert), config_(config) {
    EnsurePocoSsl();
    Poco::Net::Context::Params params;
    params.caLocation = config.caBundle;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    // The system CAs are loaded only when no bundle is configured; with a bundle, only its CAs are
    // trusted.
    params.loadDefaultCAs = config.caBundle.empty();
    context_ = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context_->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    SSL_CTX* ctx = context_->sslContext();
    // A negative level leaves OpenSSL's default untouched.
    if (config.tlsSecurityLevel >= 0) SSL_CTX_set_security_level(ctx, config.tlsSecurityLevel);
    // Fails at construction when the certificate and key cannot be installed or do not match,
    // rather than later at the first handshake.
    if (SSL_CTX_use_certificate(ctx, cert_.cert()) != 1 || SSL_CTX_use_PrivateKey(ctx, cert_.key()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
      throw CertificateError("Certificado nao pode ser usado como identidade TLS");
  }

  // Connecting (TCP and the TLS handshake) is bounded by connectTimeout;
  // from the moment the request's head has left, the rest of the request and
  // the whole answer by readTimeout.
  HttpResult Post(const std::string& url, const std::string& action, const std::string& envelope) override {
    HttpResult r;
    // Declared after the session, the deadline ends (its watchdog joined)
    // before the session closes the descriptor.
    std::optional<Poco::Net::HTTPSClientSession> session;
    std::optional<Deadline> deadline;
    // These texts are built before the try so that the catch handlers can use them.
    const std::string timedOut = "Tempo de espera esgotado na comunicacao com a SEFAZ: ";
    const std::string noAnswer = "sem resposta em " + std::to_string(config_.readTimeout.count()) + " ms";
    try {
      Poco::URI uri(url);
      if (uri.getScheme() != "https") {
        r.error = "Endereco do servico nao e HTTPS: " + url;
        return r;
      }
      session.emplace(uri.getHost(), uri.getPort(), context_);
      // Converts milliseconds to Poco's microsecond Timespan: 15000 ms becomes 15,000,000 µs.
      auto ms = [](std::chrono::milliseconds m) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m.count()) * 1000); };
      session->setTimeout(ms(config_.connectTimeout), ms(config_.readTimeout), ms(config_.readTimeout));
      Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
      req.setContentType("application/soap+xml; charset=utf-8; action=\"" + action + "\"");
      req.setContentLength(static_cast<std::streamsize>(envelope.size()));
      std::ostream& out = session->sendRequest(req);
      // The watchdog starts only after the request head has been sent, so the connect and
      // handshake stay under connectTimeout alone. A readTimeout of 0 starts no watchdog.
      if (config_.readTimeout.count() > 0) deadline.emplace(session->socket().impl()->sockfd(), config_.readTimeout);
      out << envelope;
      Poco::Net::HTTPResponse resp;
      std::istream& in = session->receiveResponse(resp);
      std::ostringstream body;
      Poco::StreamCopier::copyStream(in, body);
      // Cut off by the deadline, a body may end early without an error.
      if (deadline && deadline->Expired()) {
        r.error = timedOut + noAnswer;
        return r;
      }
      r.status = resp.getStatus();
      r.body = body.str();
    } catch (const Poco::TimeoutException& e) {
      r.error = timedOut + (deadline && deadline->Expired() ? noAnswer : e.displayText());
    } catch (const Poco::Exception& e) {
      // A shutdown by the watchdog usually shows up as some other network exception; the expired
      // flag makes it read as a time-out.
      r.error = deadline && deadline->Expired() ? timedOut + noAnswer : "Falha na comunicacao com a SEFAZ: " + e.displayText();
    } catch (const std::exception& e) {
      r.error = deadline && deadline->Expired() ? timedOut + noAnswer
                                                : std::string("Falha na comunicacao com a SEFAZ: ") + e.what();
    }
    return r;
  }

 private:
  Certificate cert_;
  SefazConfig config_;
  Poco::Net::Context::Ptr context_;
};

// Drops a leading XML declaration so the signed document can be embedded inside another element.
std::string StripDecl(std::string xml) {
  if (xml.rfind("<?xml", 0) == 0) xml.erase(0, xml.find("?>") + 2);
  return xml;
}

// Missing, empty or non-numeric text yields 0, the value the result structs use for "no code".
int IntText(xmlNode* parent, const char* tag) {
  try {
    return std::stoi(Trim(ChildText(parent, tag)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Parses a SOAP answer and finds its message element; sets `error` on failure.
XmlDocPtr ParseAnswer(const HttpResult& http, const char* element, xmlNode*& node, std::string& error) {
  // `node` is null on every failure path, and callers test `node` instead of the returned
  // document. The document is returned even when the element is missing, and it must outlive every
  // node taken from it.
  node = nullptr;
  if (!http.error.empty()) {
    error = http.error;
    return nullptr;
  }
  if (http.status != 200) {
    error = "SEFAZ respondeu HTTP " + std::to_string(http.status);
    return nullptr;
  }
  try {
    XmlDocPtr doc = ParseUntrusted(http.body);
    node = Find(xmlDocGetRootElement(doc.get()), element);
    if (!node) error = std::string("Resposta da SEFAZ sem ") + element;
    return doc;
  } catch (const XmlError& e) {
    error = std::string("Resposta da SEFAZ ilegivel: ") + e.what();
    return nullptr;
  }
}

// Reads the fields of an infProt element into a Protocol; numeric fields that cannot be read
// become 0.
Protocol ProtocolOf(xmlNode* infProt) {
  Protocol p;
  p.tpAmb = IntText(infProt, "tpAmb");
  p.verAplic = ChildText(infProt, "verAplic");
  p.chNFe = ChildText(infProt, "chNFe");
  p.dhRecbto = ChildText(infProt, "dhRecbto");
  p.nProt = ChildText(infProt, "nProt");
  p.digVal = ChildText(infProt, "digVal");
  p.cStat = IntText(infProt, "cStat");
  p.xMotivo = ChildText(infProt, "xMotivo");
  return p;
}

// Takes the document's protocol of an answer holding protNFe.
void TakeProtocol(xmlDoc* doc, xmlNode* answer, AuthorizationResult& r) {
  xmlNode* prot = Child(answer, "protNFe");
  xmlNode* inf = Child(prot, "infProt");
  // Without an infProt, `r` keeps the lot's code and text set by the caller.
  if (!inf) return;
  r.protocol = ProtocolOf(inf);
  r.protNfeXml = NodeToString(doc, prot);
  // A document's protocol code takes precedence over the lot's code in the result.
  r.cStat = r.protocol->cStat;
  r.xMotivo = r.protocol->xMotivo;
}

std::string Gunzip(const std::string& data) {
  std::istringstream in(data);
  // Expects gzip framing, the format of docZip contents.
  Poco::InflatingInputStream inflater(in, Poco::InflatingStreamBuf::STREAM_GZIP);
  std::ostringstream out;
  Poco::StreamCopier::copyStream(inflater, out);
  return out.str();
}

}  // namespace

std::unique_ptr<SoapTransport> MakeHttpsTransport(const Certificate& cert, const SefazConfig& config) {
  return std::make_unique<HttpsTransport>(cert, config);
}

std::string SoapEnvelope(const std::string& serviceNs, const std::string& message, const std::string& wrapper) {
  // Without a wrapper, nfeDadosMsg carries the service namespace. With one, the wrapper carries it
  // and nfeDadosMsg inherits it, the form the distribution service takes.
  std::string body = wrapper.empty()
                         ? "<nfeDadosMsg xmlns=\"" + serviceNs + "\">" + message + "</nfeDadosMsg>"
                         : "<" + wrapper + " xmlns=\"" + serviceNs + "\"><nfeDadosMsg>" + message + "</nfeDadosMsg></" +
                               wrapper + ">";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>" +
         body + "</soap12:Body></soap12:Envelope>";
}

SefazClient::SefazClient(SefazConfig config, std::shared_ptr<SoapTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {
  // With an override, or with no table file, `table_` stays empty and ResolveEndpoint is given a
  // null table.
  if (config_.endpointOverride.empty() && !config_.endpointsFile.empty())
    table_ = EndpointTable::Load(config_.endpointsFile);
}

std::string SefazClient::UrlOf(const std::string& uf, const std::string& service) const {
  // National services never go to a contingency authoriser.
  bool contingency = config_.contingency && uf != "AN";
  return ResolveEndpoint(table_ ? &*table_ : nullptr, config_.endpointOverride, uf, config_.ambiente, service,
                         contingency);
}

// An endpoint that cannot be resolved becomes a transport-style error without any request. Only
// this failure is written into `error` here; transport errors reach it through ParseAnswer.
HttpResult SefazClient::Call(const std::string& uf, const std::string& service, const std::string& action,
                             const std::string& envelope, std::string& error) {
  std::string url;
  try {
    url = UrlOf(uf, service);
  } catch (const EndpointError& e) {
    HttpResult r;
    r.error = e.what();
    error = r.error;
    return r;
  }
  return transport_->Post(url, kWsdl + service + "/" + action, envelope);
}

AuthorizationResult SefazClient::Authorize(const std::string& signedNfe) {
  AuthorizationResult r;
  // The signed NFe is sent as the only document of lot 1 with indSinc 1, asking for a synchronous
  // answer.
  std::string msg = std::string("<enviNFe xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>" +
                    StripDecl(signedNfe) + "</enviNFe>";
  std::string envelope = SoapEnvelope(kWsdl + kSvcAutorizacao, msg);
  r.exchanges.emplace_back("env-lot", envelope);
  HttpResult http = Call(config_.uf, kSvcAutorizacao, "nfeAutorizacaoLote", envelope, r.error);
  if (!http.body.empty()) r.exchanges.emplace_back("ret-env-lot", http.body);
  xmlNode* ret = nullptr;
  XmlDocPtr doc = ParseAnswer(http, "retEnviNFe", ret, r.error);
  // On a failure `r` has only the error and the exchanges; its cStat stays 0.
  if (!ret) return r;
  r.lotStat = IntText(ret, "cStat");
  r.lotMotivo = ChildText(ret, "xMotivo");
  r.cUF = IntText(ret, "cUF");
  r.cStat = r.lotStat;
  r.xMotivo = r.lotMotivo;
  TakeProtocol(doc.get(), ret, r);
  // Any lot code other than 103 is final: either a protocol taken from the synchronous answer, or
  // a lot-level rejection.
  if (r.lotStat != 103) return r;

  // Received for later processing: ask for the result by receipt.
  r.nRec = ChildText(Child(ret, "infRec"), "nRec");
  // The pause comes before every query, the first one included, so with 5 polls of 3000 ms the
  // last query is sent after about 15 s of waiting.
  for (int poll = 1; poll <= config_.maxPolls; ++poll) {
    auto pause = config_.pollInterval;
    if (config_.wait) config_.wait(pause);
    else std::this_thread::sleep_for(pause);
    std::string cons = std::string("<consReciNFe xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><tpAmb>" +
                       std::to_string(config_.ambiente) + "</tpAmb><nRec>" + XmlEscape(r.nRec) + "</nRec></consReciNFe>";
    std::string env = SoapEnvelope(kWsdl + kSvcRetAutorizacao, cons);
    r.exchanges.emplace_back("ped-rec", env);
    std::string error;
    HttpResult h = Call(config_.uf, kSvcRetAutorizacao, "nfeRetAutorizacaoLote", env, error);
    if (!h.body.empty()) r.exchanges.emplace_back("pro-rec", h.body);
    xmlNode* rr = nullptr;
    XmlDocPtr d = ParseAnswer(h, "retConsReciNFe", rr, error);
    // A failed poll clears the codes, so the result reads as "no answer" with an error even though
    // the lot itself was accepted.
    if (!rr) {
      r.error = error;
      r.cStat = 0;
      r.xMotivo.clear();
      return r;
    }
    int stat = IntText(rr, "cStat");
    r.lotStat = stat;
    r.lotMotivo = ChildText(rr, "xMotivo");
    r.cStat = stat;
    r.xMotivo = r.lotMotivo;
    // The receipt answer's cUF replaces the one from the send only when it is readable and
    // nonzero.
    if (int uf = IntText(rr, "cUF")) r.cUF = uf;
    if (stat == 105) continue;  // still being processed
    TakeProtocol(d.get(), rr, r);
    return r;
  }
  // Reached only when every poll answered 105; with maxPolls 0 a 103 answer ends here at once.
  r.error = "Lote " + r.nRec + " ainda em processamento apos " + std::to_string(config_.maxPolls) + " consultas";
  r.cStat = 0;
  r.xMotivo.clear();
  return r;
}

EventResult SefazClient::SendEvents(const std::vector<std::string>& signedEvents, const std::string& uf) {
  EventResult r;
  // Every event goes into one envEvento with lot 1; an empty list sends an envEvento with no
  // events.
  std::string msg = std::string("<envEvento xmlns=\"") + kNfeNs + "\" versao=\"1.00\"><idLote>1</idLote>";
  for (const auto& e : signedEvents) msg += StripDecl(e);
  msg += "</envEvento>";
  std::string env = SoapEnvelope(kWsdl + kSvcRecepcaoEvento, msg);
  r.exchanges.emplace_back("ped-eve", env);
  HttpResult http = Call(uf, kSvcRecepcaoEvento, "nfeRecepcaoEvento", env, r.error);
  if (!http.body.empty()) r.exchanges.emplace_back("eve", http.body);
  xmlNode* ret = nullptr;
  XmlDocPtr doc = ParseAnswer(http, "retEnvEvento", ret, r.error);
  if (!ret) return r;
  r.cStat = IntText(ret, "cStat");
  r.xMotivo = ChildText(ret, "xMotivo");
  // Each retEvento becomes one EventReturn, in the order of the answer.
  for (xmlNode* re : Children(ret, "retEvento")) {
    xmlNode* i = Child(re, "infEvento");
    EventReturn e;
    e.tpAmb = IntText(i, "tpAmb");
    e.verAplic = ChildText(i, "verAplic");
    e.cOrgao = IntText(i, "cOrgao");
    e.cStat = IntText(i, "cStat");
    e.xMotivo = ChildText(i, "xMotivo");
    e.chNFe = ChildText(i, "chNFe");
    e.tpEvento = ChildText(i, "tpEvento");
    e.xEvento = ChildText(i, "xEvento");
    e.nSeqEvento = IntText(i, "nSeqEvento");
    e.dhRegEvento = ChildText(i, "dhRegEvento");
    e.nProt = ChildText(i, "nProt");
    r.events.push_back(e);
  }
  return r;
}

DistributionResult SefazClient::DistributionByKey(int cUFAutor, const std::string& cnpj, const std::string& key) {
  DistributionResult r;
  std::string msg = std::string("<distDFeInt xmlns=\"") + kNfeNs + "\" versao=\"1.01\"><tpAmb>" +
                    std::to_string(config_.ambiente) + "</tpAmb><cUFAutor>" + std::to_string(cUFAutor) +
                    "</cUFAutor><CNPJ>" + XmlEscape(cnpj) + "</CNPJ><consChNFe><chNFe>" + XmlEscape(key) +
                    "</chNFe></consChNFe></distDFeInt>";
  std::string env = SoapEnvelope(kWsdl + kSvcDistribuicao, msg, "nfeDistDFeInteresse");
  r.exchanges.emplace_back("con-dist-dfe", env);
  // Distribution always goes to the national environment ("AN"), whatever the configured state.
  HttpResult http = Call("AN", kSvcDistribuicao, "nfeDistDFeInteresse", env, r.error);
  if (!http.body.empty()) r.exchanges.emplace_back("dist-dfe", http.body);
  xmlNode* ret = nullptr;
  XmlDocPtr doc = ParseAnswer(http, "retDistDFeInt", ret, r.error);
  if (!ret) return r;
  r.cStat = IntText(ret, "cStat");
  r.xMotivo = ChildText(ret, "xMotivo");
  for (xmlNode* z : Children(Child(ret, "loteDistDFeInt"), "docZip")) {
    DistributedDocument d;
    d.nsu = Attr(z, "NSU");
    d.schema = Attr(z, "schema");
    // Each docZip is base64-decoded, gunzipped and parsed. One that fails is skipped, and only the
    // first failure is kept in `r.error`, so an error can come together with documents.
    try {
      d.xml = Gunzip(util::Base64Decode(Trim(Text(z))).value_or(""));
      XmlDocPtr x = ParseUntrusted(d.xml);
      xmlNode* root = xmlDocGetRootElement(x.get());
      // Documents of any other schema keep only their NSU, schema and XML.
      if (d.IsSummary()) {
        d.chDFe = ChildText(root, "chNFe");
        d.CNPJCPF = ChildText(root, "CNPJ");
        if (d.CNPJCPF.empty()) d.CNPJCPF = ChildText(root, "CPF");
        d.xNome = ChildText(root, "xNome");
        d.IE = ChildText(root, "IE");
        d.dhEmi = ChildText(root, "dhEmi");
        // A missing or malformed vNF leaves a default Money.
        d.vNF = Money::Parse(Trim(ChildText(root, "vNF"))).value_or(Money());
      } else if (d.IsFullDocument()) {
        // The summary fields of a full document come from the document itself.
        NfeDocument nfe = ReadNfe(d.xml);
        d.chDFe = nfe.key;
        d.CNPJCPF = !nfe.emit.CNPJ.empty() ? nfe.emit.CNPJ : nfe.emit.CPF;
        d.xNome = nfe.emit.xNome;
        d.IE = nfe.emit.IE;
        d.dhEmi = FormatDateTimeTz(nfe.ide.dhEmi);
        d.vNF = nfe.total.icms.vNF;
      }
    } catch (const std::exception& e) {
      if (r.error.empty()) r.error = std::string("Documento distribuido ilegivel (NSU ") + d.nsu + "): " + e.what();
      continue;
    }
    r.documents.push_back(std::move(d));
  }
  return r;
}

RegistryResult SefazClient::ConsultaCadastro(const std::string& uf, const std::string& cnpj, const std::string& cpf) {
  RegistryResult r;
  // The CNPJ is used when given, otherwise the CPF, even if that is empty.
  std::string doc = !cnpj.empty() ? "<CNPJ>" + XmlEscape(cnpj) + "</CNPJ>" : "<CPF>" + XmlEscape(cpf) + "</CPF>";
  std::string msg = std::string("<ConsCad xmlns=\"") + kNfeNs + "\" versao=\"2.00\"><infCons><xServ>CONS-CAD</xServ><UF>" +
                    XmlEscape(uf) + "</UF>" + doc + "</infCons></ConsCad>";
  std::string env = SoapEnvelope(kWsdl + kSvcConsultaCadastro, msg);
  r.exchanges.emplace_back("ped-cad", env);
  HttpResult http = Call(uf, kSvcConsultaCadastro, "consultaCadastro", env, r.error);
  if (!http.body.empty()) r.exchanges.emplace_back("cad", http.body);
  xmlNode* ret = nullptr;
  XmlDocPtr d = ParseAnswer(http, "retConsCad", ret, r.error);
  if (!ret) return r;
  xmlNode* inf = Child(ret, "infCons");
  // This answer's code and text sit inside infCons, not directly under retConsCad.
  r.cStat = IntText(inf, "cStat");
  r.xMotivo = ChildText(inf, "xMotivo");
  for (xmlNode* c : Children(inf, "infCad")) {
    RegistryEntry e;
    e.IE = ChildText(c, "IE");
    e.CNPJ = ChildText(c, "CNPJ");
    e.CPF = ChildText(c, "CPF");
    e.UF = ChildText(c, "UF");
    e.xNome = ChildText(c, "xNome");
    e.xFant = ChildText(c, "xFant");
    xmlNode* a = Child(c, "ender");
    e.xLgr = ChildText(a, "xLgr");
    e.nro = ChildText(a, "nro");
    e.xCpl = ChildText(a, "xCpl");
    e.xBairro = ChildText(a, "xBairro");
    e.cMun = ChildText(a, "cMun");
    e.xMun = ChildText(a, "xMun");
    e.CEP = ChildText(a, "CEP");
    r.entries.push_back(e);
  }
  return r;
}

ProtocolQueryResult SefazClient::ConsultaProtocolo(const std::string& key) {
  ProtocolQueryResult r;
  // The authoriser's state comes from the key's first two digits; a key that is not 44 characters
  // long is refused before any request.
  std::string uf = key.size() == 44 ? StateOfIbgeCode(std::atoi(key.substr(0, 2).c_str())) : std::string();
  if (uf.empty()) {
    r.error = "Chave de acesso invalida para consulta: " + key;
    return r;
  }
  std::string msg = std::string("<consSitNFe xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><tpAmb>" +
                    std::to_string(config_.ambiente) + "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + XmlEscape(key) +
                    "</chNFe></consSitNFe>";
  std::string env = SoapEnvelope(kWsdl + kSvcConsultaProtocolo, msg);
  r.exchanges.emplace_back("ped-sit", env);
  HttpResult http = Call(uf, kSvcConsultaProtocolo, "nfeConsultaNF", env, r.error);
  if (!http.body.empty()) r.exchanges.emplace_back("sit", http.body);
  xmlNode* ret = nullptr;
  XmlDocPtr doc = ParseAnswer(http, "retConsSitNFe", ret, r.error);
  if (!ret) return r;
  r.cStat = IntText(ret, "cStat");
  r.xMotivo = ChildText(ret, "xMotivo");
  r.cUF = IntText(ret, "cUF");
  // An answer without protNFe (an unknown key, for instance) leaves `protocol` empty.
  if (xmlNode* prot = Child(ret, "protNFe")) {
    if (xmlNode* inf = Child(prot, "infProt")) {
      r.protocol = ProtocolOf(inf);
      r.protNfeXml = NodeToString(doc.get(), prot);
    }
  }
  for (xmlNode* ev : Children(ret, "procEventoNFe")) r.eventsXml.push_back(NodeToString(doc.get(), ev));
  return r;
}

std::string BuildManifestationEvent(const std::string& key, const std::string& cnpj, int tpAmb, const DateTimeTz& when,
                                    int nSeq) {
  // The Id takes the sequence as two digits: nSeq 1 gives "ID210200" + key + "01". From 10 on, the
  // number is used as is; nSeqEvento itself is never padded.
  std::string seq = nSeq < 10 ? "0" + std::to_string(nSeq) : std::to_string(nSeq);
  return std::string("<evento xmlns=\"") + kNfeNs + "\" versao=\"1.00\"><infEvento Id=\"ID210200" + XmlEscape(key) + seq +
         "\"><cOrgao>91</cOrgao><tpAmb>" + std::to_string(tpAmb) + "</tpAmb><CNPJ>" + XmlEscape(cnpj) +
         "</CNPJ><chNFe>" + XmlEscape(key) + "</chNFe><dhEvento>" + FormatDateTimeTz(when) +
         "</dhEvento><tpEvento>210200</tpEvento><nSeqEvento>" + std::to_string(nSeq) +
         "</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Confirmacao da Operacao"
         "</descEvento></detEvento></infEvento></evento>";
}

}  // namespace tessaro::fiscal
