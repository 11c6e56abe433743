#pragma once
// Where each NF-e web service of a state lives. The table comes from one data
// file shipped beside the executable (schemas/sefaz_endpoints.txt): each
// state's authoriser and contingency authoriser, and the addresses of each
// authoriser per environment. A service that a state's authoriser does not
// offer is an error naming the state and the service, never a fallback.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro::fiscal {

// Service names, as the authorities publish them; also the last segment of an
// address under a base-URL override.
inline constexpr const char* kSvcAutorizacao = "NFeAutorizacao4";
inline constexpr const char* kSvcRetAutorizacao = "NFeRetAutorizacao4";
inline constexpr const char* kSvcRecepcaoEvento = "NFeRecepcaoEvento4";
inline constexpr const char* kSvcDistribuicao = "NFeDistribuicaoDFe";
inline constexpr const char* kSvcConsultaCadastro = "CadConsultaCadastro4";
inline constexpr const char* kSvcConsultaProtocolo = "NFeConsultaProtocolo4";
inline constexpr const char* kSvcStatusServico = "NFeStatusServico4";

// The services of a state's authoriser that the server calls, and those of
// the national environment ("AN").
const std::vector<std::string>& StateServices();
const std::vector<std::string>& NationalServices();
bool IsKnownService(const std::string& service);

// Raised for a state, service or environment the table cannot answer.
class EndpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EndpointTable {
 public:
  // Throws std::runtime_error when the file cannot be read or a line is malformed.
  static EndpointTable Load(const std::string& path);
  static EndpointTable Parse(const std::string& text);

  // "SP", "SVRS", ... for a state; throws EndpointError for an unknown state.
  std::string AuthoriserOf(const std::string& uf) const;
  std::string ContingencyOf(const std::string& uf) const;

  // The address of `service` for a state (or "AN", or an authoriser's own
  // name such as "SVCAN") in environment 1 or 2; `contingency` asks for the
  // state's contingency authoriser. Throws EndpointError naming the state and
  // the service when there is none.
  std::string Url(const std::string& uf, int ambiente, const std::string& service, bool contingency = false) const;

  // Every (authoriser, environment, service) -> address of the file.
  const std::map<std::string, std::string>& addresses() const { return urls_; }
  const std::map<std::string, std::pair<std::string, std::string>>& states() const { return states_; }

 private:
  std::map<std::string, std::string> urls_;                            // "AUTH|amb|service" -> url
  std::map<std::string, std::pair<std::string, std::string>> states_;  // uf -> (authoriser, contingency)
};

// The address of a service: with a base URL set (a test or a proxy), the base
// followed by the service name; otherwise the table's address. Throws
// EndpointError as EndpointTable::Url, and for an unknown service name.
std::string ResolveEndpoint(const EndpointTable* table, const std::string& baseUrl, const std::string& uf,
                            int ambiente, const std::string& service, bool contingency = false);

}  // namespace tessaro::fiscal
