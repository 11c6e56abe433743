/*
 * Gives the fiscal layer one libxml2 setup, a guarded parser for outside XML, a serialiser without
 * declaration, text escaping and trimming, and element lookups that match local names in any
 * namespace. ParseUntrusted returns an owning XmlDocPtr. The lookup helpers take raw nodes from it
 * and accept null, so a chain such as Text(Find(Child(...))) gives "" at the first missing step.
 */
#include "fiscal/xml_util.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>

namespace tessaro::fiscal {

void EnsureXmlInit() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until xmlInitParser has finished.
  std::call_once(once, [] { xmlInitParser(); });
}

XmlDocPtr ParseUntrusted(std::string_view xml) {
  EnsureXmlInit();
  // Capped at 64 MiB, which also keeps the size within the int that xmlReadMemory takes.
  if (xml.size() > 64 * 1024 * 1024) throw XmlError("XML grande demais");
  // Refused before parsing, so not even the internal subset is read.
  if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos)
    throw XmlError("XML invalido: DOCTYPE nao permitido");
  // No XML_PARSE_NOENT (entities stay unexpanded), no DTD loading or
  // attribute defaults, no network; the DOCTYPE check below refuses internal
  // subsets too, so neither external entities nor entity bombs get through.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  // The text search above refuses the markers anywhere, even inside a comment or CDATA.
  // XML_PARSE_NOCDATA merges CDATA sections into plain text nodes.
  XmlDocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "noname.xml", "UTF-8", options));
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    // The library's message may end in line feeds or spaces; they are stripped before it goes into
    // the error.
    std::string msg = e && e->message ? e->message : "erro de sintaxe";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw XmlError("XML invalido: " + msg);
  }
  // These checks after parsing refuse any DTD node or subset that the text search did not catch.
  for (xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_DTD_NODE) throw XmlError("XML invalido: DOCTYPE nao permitido");
  if (doc->intSubset || doc->extSubset) throw XmlError("XML invalido: DOCTYPE nao permitido");
  if (!xmlDocGetRootElement(doc.get())) throw XmlError("XML invalido: sem elemento raiz");
  return doc;
}

std::string NodeToString(xmlDoc* doc, xmlNode* node) {
  xmlBuffer* buf = xmlBufferCreate();
  // XML_SAVE_NO_DECL omits the declaration; with a null node, the whole document is saved instead.
  xmlSaveCtxt* ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (node) xmlSaveTree(ctx, node);
  else xmlSaveDoc(ctx, doc);
  xmlSaveClose(ctx);
  // Copied out before the buffer is freed; trailing line breaks are removed next.
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An apostrophe becomes a numeric reference, so a'b gives a&#39;b.
      case '\'': out += "&#39;"; break;
      default:
        // The cast keeps bytes of 0x80 and above, such as UTF-8, from reading as negative and
        // being dropped; "a\x01b" becomes "ab".
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

std::string Trim(std::string_view t) {
  // Bytes up to 0x20, including tab, CR and LF, are trimmed from both ends; an all-blank text
  // gives "".
  std::size_t b = 0, e = t.size();
  while (b < e && static_cast<unsigned char>(t[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= 0x20) --e;
  return std::string(t.substr(b, e - b));
}

static bool IsNamed(xmlNode* n, const char* name) {
  // n->name holds the local name without prefix, so a name matches in any namespace.
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

xmlNode* Child(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (IsNamed(c, name)) return c;
  return nullptr;
}

std::vector<xmlNode*> Children(xmlNode* parent, const char* name) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (IsNamed(c, name)) out.push_back(c);
  return out;
}

xmlNode* Find(xmlNode* root, const char* name) {
  if (!root) return nullptr;
  if (IsNamed(root, name)) return root;
  // Depth-first with children in order, so the first match in document order wins.
  for (xmlNode* c = root->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE)
      if (xmlNode* f = Find(c, name)) return f;
  return nullptr;
}

std::string Text(xmlNode* node) {
  if (!node) return {};
  // The content of an element includes the text of all its descendants.
  xmlChar* s = xmlNodeGetContent(node);
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}

std::string ChildText(xmlNode* parent, const char* name) { return Text(Child(parent, name)); }

std::string Attr(xmlNode* node, const char* name) {
  if (!node) return {};
  xmlChar* s = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  // Empty both for a missing attribute and for an empty one.
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}

}  // namespace tessaro::fiscal
