#pragma once
// Small libxml2 helpers shared by the fiscal layer: text escaping for the
// writers, a hardened parser for outside XML, and child lookup by local name.
#include <libxml/tree.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::fiscal {

inline constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// Raised for XML that cannot be parsed or lacks what the reader needs.
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Initialises libxml2 once per process (safe to call from any thread).
void EnsureXmlInit();

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses XML from outside: no DTD loading, no entity substitution, no network;
// a document with a DOCTYPE is refused outright. Throws XmlError.
XmlDocPtr ParseUntrusted(std::string_view xml);

// The document (or a node) serialised without the XML declaration and with no
// added whitespace.
std::string NodeToString(xmlDoc* doc, xmlNode* node);

// Text with the five XML special characters escaped; control characters other
// than tab, LF and CR are dropped.
std::string XmlEscape(std::string_view text);
// Trimmed of blanks (and other characters <= 0x20) at both ends.
std::string Trim(std::string_view text);

// The first element child with the given local name (any namespace); null if none.
xmlNode* Child(xmlNode* parent, const char* localName);
std::vector<xmlNode*> Children(xmlNode* parent, const char* localName);
// The first element with that local name at any depth below `root` (root included).
xmlNode* Find(xmlNode* root, const char* localName);
// The element's text content ("" for a null node).
std::string Text(xmlNode* node);
// Text of a child ("" when missing).
std::string ChildText(xmlNode* parent, const char* localName);
std::string Attr(xmlNode* node, const char* name);

}  // namespace tessaro::fiscal
