#pragma once
// Validation of fiscal XML against the official schema package (the schema
// folder installed beside the executable). Compiled schemas are cached per file.
#include <string>
#include <vector>

namespace tessaro::fiscal {

struct SchemaIssue {
  int line = 0;
  std::string element;  // local name of the element at fault ("" when unknown)
  std::string path;     // "NFe/infNFe/det/prod"
  std::string message;  // libxml2's text, without the trailing line break
};

struct SchemaResult {
  bool ok = false;
  std::vector<SchemaIssue> issues;
  // The first issue in short form (the component's "validation error").
  std::string first;
  // Every issue, one per line, formatted with the alert format.
  std::string complete;
};

// The alert format of the issuing set-up; %TAGNIVEL%, %ID%, %TAG%,
// %DESCRICAO% and %MSG% are replaced per issue.
inline constexpr const char* kDefaultAlertFormat =
    "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

class SchemaValidator {
 public:
  explicit SchemaValidator(std::string schemaFolder, std::string alertFormat = kDefaultAlertFormat);
  // Validates `xml` against `<folder>/<schemaFile>` (e.g. "nfe_v4.00.xsd").
  // A missing or unreadable schema file, or XML that does not parse, is a
  // failure with one issue saying so (never a pass).
  SchemaResult Validate(const std::string& xml, const std::string& schemaFile) const;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string format_;
};

}  // namespace tessaro::fiscal
