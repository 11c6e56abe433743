#pragma once
// Reads NF-e / NFC-e XML from outside (a processed `nfeProc`, or a bare `NFe`)
// and processed event XML into the document model. Parsing is hardened: no
// DTD, no entities, no network. A missing protocol or `dest` is tolerated.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/nfe_document.h"
#include "fiscal/xml_util.h"

namespace tessaro::fiscal {

// The longest text the readers parse. The authority refuses messages over
// 500 KB, so a processed document or event (with its protocol) is well
// below it; anything longer is refused before parsing.
inline constexpr std::size_t kMaxXmlBytes = 1024 * 1024;

struct ReadOptions {
  // Check infNFe@Id: its check digit and its agreement with the document's
  // state, year and month, issuer, model, series and number.
  bool checkKey = true;
  std::size_t maxBytes = kMaxXmlBytes;
};

// Throws XmlError when the text is longer than options.maxBytes, is not XML,
// holds no NFe, is not of layout 4.00, its key fails the checks above, or a
// field the model needs is malformed (a number that is not a number, a bad
// date).
NfeDocument ReadNfe(const std::string& xml, const ReadOptions& options = {});

// The authority's protocol inside `xml` (protNFe/infProt), if any.
std::optional<Protocol> ReadProtocol(const std::string& xml);

struct EventInfo {
  std::string Id;  // "ID" + tpEvento(6) + key(44) + nSeq(2)
  int cOrgao = 0;
  int tpAmb = 0;
  std::string CNPJ, CPF, chNFe;
  DateTimeTz dhEvento;
  std::string tpEvento;
  int nSeqEvento = 0;
  std::string verEvento;
  std::string descEvento, nProt, xJust, xCorrecao;  // from detEvento, when present
};

struct EventReturn {
  int tpAmb = 0;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo, chNFe, tpEvento, xEvento;
  int nSeqEvento = 0;
  std::string dhRegEvento, nProt;
};

struct NfeEvent {
  EventInfo info;
  std::optional<EventReturn> ret;  // the authority's answer part (retEvento)
};

// Every event of a `procEventoNFe`, `envEvento` or bare `evento` text, or of
// any text holding them (a SOAP answer, a protocol query's answer), in
// document order, each with its `retEvento` when the text carries one.
// Throws XmlError when there is no event or the text is longer than maxBytes.
std::vector<NfeEvent> ReadEvents(const std::string& xml, std::size_t maxBytes = kMaxXmlBytes);

}  // namespace tessaro::fiscal
