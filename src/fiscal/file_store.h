#pragma once
// The NF-e files under the XML folder: the processed document as
// "<key>-nfe.xml" (the name the fiscal mail relay attaches), in monthly
// sub-folders "YYYYMM" (year and month of the key) when that is configured,
// a denied document with its protocol as "<key>-den.xml" (kept, as the
// issuer must, but never taken for an authorised one), and the SOAP
// exchanges of each send under names unique per send.
#include <string>
#include <utility>
#include <vector>

namespace tessaro::fiscal {

class FileStore {
 public:
  FileStore(std::string xmlFolder, bool monthly);

  // The folder of a key: "<xml folder>/20AAMM" (monthly) or the XML folder.
  // Throws std::invalid_argument for anything but a well-formed key (44
  // characters, letters only in the CNPJ part).
  std::string FolderOf(const std::string& key) const;
  std::string NfePath(const std::string& key) const;
  // Writes (replacing) "<key>-nfe.xml" through a temporary file and a
  // rename, so a reader never sees half a file. Returns the path.
  std::string SaveNfe(const std::string& key, const std::string& xml) const;
  // The same for a denied document's nfeProc ("<key>-den.xml").
  std::string DeniedPath(const std::string& key) const;
  std::string SaveDenied(const std::string& key, const std::string& xml) const;
  // "<key>-<yyyymmddhhnnss>-<n>-<kind>.xml", never overwriting an earlier
  // file (n counts up). `kind` is e.g. "env-lot" or "ret-env-lot" (letters,
  // digits and "-"). Returns the path.
  std::string SaveExchange(const std::string& key, const std::string& kind, const std::string& xml) const;

  const std::string& folder() const { return folder_; }

 private:
  std::string SaveAs(const std::string& key, const std::string& name, const std::string& xml) const;
  std::string folder_;
  bool monthly_;
};

// A folder as stored by the ERP (Windows form, "C:\NFe\Monitor") mapped to a
// local path: the first matching prefix of `roots` (compared without regard
// to case or separator) is replaced by its local root, then every "\" becomes
// "/". Without a match only the separators change.
std::string MapFolder(const std::string& stored, const std::vector<std::pair<std::string, std::string>>& roots);

}  // namespace tessaro::fiscal
