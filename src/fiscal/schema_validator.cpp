/*
 * Validates an XML text against an XSD file from a schema folder and turns every libxml2 complaint
 * into a SchemaIssue and one formatted line. LoadSchema compiles each schema path once and keeps
 * it in a process-wide cache guarded by a mutex. Validate parses the input, runs libxml2
 * validation with Collect as the error sink, then builds the `first` and `complete` texts from the
 * collected issues. A missing schema, a parse error or a context failure ends with a single line-0
 * issue.
 */
#include "fiscal/schema_validator.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "fiscal/xml_util.h"

namespace tessaro::fiscal {

namespace {

struct SchemaFree {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

// Guards the cache for the whole of a load, so concurrent first loads of one path compile it only
// once.
std::mutex gCacheMutex;
std::map<std::string, std::shared_ptr<xmlSchema>>& Cache() {
  static std::map<std::string, std::shared_ptr<xmlSchema>> c;
  return c;
}

// Swallows the schema parser's own messages; only a null result from xmlSchemaParse is reported.
void IgnoreErrors(void*, const xmlError*) {}

std::shared_ptr<xmlSchema> LoadSchema(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  auto it = Cache().find(path);
  if (it != Cache().end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "Arquivo de schema nao encontrado: " + path;
    return nullptr;
  }
  xmlSchemaParserCtxt* pctx = xmlSchemaNewParserCtxt(path.c_str());
  if (!pctx) {
    error = "Falha ao abrir o schema: " + path;
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(pctx, reinterpret_cast<xmlStructuredErrorFunc>(IgnoreErrors), nullptr);
  xmlSchema* raw = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  if (!raw) {
    error = "Falha ao carregar o schema: " + path;
    return nullptr;
  }
  // Only successful compilations are cached, so a missing or broken schema is tried again on the
  // next call.
  std::shared_ptr<xmlSchema> s(raw, SchemaFree());
  Cache()[path] = s;
  return s;
}

std::string NodePath(xmlNode* n) {
  std::string path;
  // Climbs parents while they are elements, stopping at the document node; prod under det, infNFe
  // and NFe gives "NFe/infNFe/det/prod".
  for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
    path = std::string(reinterpret_cast<const char*>(n->name)) + (path.empty() ? "" : "/" + path);
  return path;
}

// Receives every structured error of one validation run; `ctx` is the issue vector that Validate
// registers.
void Collect(void* ctx, const xmlError* e) {
  auto* issues = static_cast<std::vector<SchemaIssue>*>(ctx);
  SchemaIssue i;
  i.line = e->line;
  i.message = e->message ? e->message : "";
  while (!i.message.empty() && (i.message.back() == '\n' || i.message.back() == ' '))
    i.message.pop_back();
  // Element and path stay "" when libxml2 reports no node or a non-element node.
  if (e->node) {
    auto* node = static_cast<xmlNode*>(e->node);
    if (node->type == XML_ELEMENT_NODE) {
      i.element = reinterpret_cast<const char*>(node->name);
      i.path = NodePath(node);
    }
  }
  issues->push_back(std::move(i));
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  // Searching on from just past the inserted text keeps a replacement that contains `what` from
  // being replaced again.
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
    s.replace(p, what.size(), with);
  return s;
}

}  // namespace

SchemaValidator::SchemaValidator(std::string folder, std::string format)
    : folder_(std::move(folder)), format_(std::move(format)) {}

SchemaResult SchemaValidator::Validate(const std::string& xml, const std::string& schemaFile) const {
  EnsureXmlInit();
  SchemaResult r;
  auto fail = [&](const std::string& msg) {
    r.ok = false;
    r.issues.push_back({0, "", "", msg});
    r.first = msg;
    r.complete = msg;
    return r;
  };
  std::string error;
  auto schema = LoadSchema((std::filesystem::path(folder_) / schemaFile).string(), error);
  if (!schema) return fail(error);
  XmlDocPtr doc;
  try {
    doc = ParseUntrusted(xml);
  } catch (const XmlError& e) {
    return fail(e.what());
  }
  xmlSchemaValidCtxt* vctx = xmlSchemaNewValidCtxt(schema.get());
  if (!vctx) return fail("Falha ao criar o contexto de validacao");
  xmlSchemaSetValidStructuredErrors(vctx, reinterpret_cast<xmlStructuredErrorFunc>(Collect), &r.issues);
  int rc = xmlSchemaValidateDoc(vctx, doc.get());
  xmlSchemaFreeValidCtxt(vctx);
  // A nonzero result or any collected message counts as a failure, warnings included.
  r.ok = rc == 0 && r.issues.empty();
  // Keeps the failure visible when libxml2 returns an error code without reporting anything.
  if (!r.ok && r.issues.empty()) r.issues.push_back({0, "", "", "Falha na validacao do schema"});
  for (std::size_t k = 0; k < r.issues.size(); ++k) {
    const auto& i = r.issues[k];
    if (k == 0) r.first = i.message;
    std::string line = format_;
    line = Replace(line, "%TAGNIVEL%", i.path);
    line = Replace(line, "%ID%", std::to_string(i.line));
    line = Replace(line, "%TAG%", i.element);
    line = Replace(line, "%DESCRICAO%", i.element);
    line = Replace(line, "%MSG%", i.message);
    if (!r.complete.empty()) r.complete += "\n";
    r.complete += line;
  }
  return r;
}

}  // namespace tessaro::fiscal
