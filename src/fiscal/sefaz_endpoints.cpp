/*
 * Maps each state to its authoriser and contingency authoriser, and each (authoriser, environment,
 * service) to an HTTPS address, all read from a line-based text table. Parse fills two maps,
 * states_ and urls_. It rejects the whole table on any malformed, duplicate or unreferenced entry,
 * so a parsed table never names an authoriser that has no addresses. Url first chooses the
 * authoriser for a state and then looks up its key in urls_. ResolveEndpoint lets a base-URL
 * override take the place of that lookup.
 */
#include "fiscal/sefaz_endpoints.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "util/arquivo.h"

namespace tessaro::fiscal {

namespace {

// Builds the key of urls_: SP, environment 1 and NFeAutorizacao4 give "SP|1|NFeAutorizacao4". The
// "|" ends the authoriser part, and the prefix searches in Parse and Url rely on that.
std::string Key(const std::string& authoriser, int amb, const std::string& svc) {
  return authoriser + "|" + std::to_string(amb) + "|" + svc;
}

// Used only for error text: 1 reads as production, and any other value reads as homologation.
std::string EnvName(int amb) { return amb == 1 ? "producao" : "homologacao"; }

}  // namespace

// Function-local static, built on the first call and then shared by reference.
const std::vector<std::string>& StateServices() {
  static const std::vector<std::string> s = {kSvcAutorizacao,       kSvcRetAutorizacao, kSvcRecepcaoEvento,
                                             kSvcConsultaProtocolo, kSvcStatusServico,  kSvcConsultaCadastro};
  return s;
}

const std::vector<std::string>& NationalServices() {
  static const std::vector<std::string> s = {kSvcRecepcaoEvento, kSvcDistribuicao};
  return s;
}

// Linear search over both lists; NFeRecepcaoEvento4 appears in both, which does not change the
// answer.
bool IsKnownService(const std::string& service) {
  const auto& a = StateServices();
  const auto& b = NationalServices();
  return std::find(a.begin(), a.end(), service) != a.end() || std::find(b.begin(), b.end(), service) != b.end();
}

EndpointTable EndpointTable::Parse(const std::string& text) {
  EndpointTable t;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // Builds the exception without throwing it and puts the current 1-based line number n into the
  // text, so each caller writes throw bad(...).
  auto bad = [&](const std::string& why) {
    return std::runtime_error("Tabela de enderecos SEFAZ: linha " + std::to_string(n) + " invalida (" + why + ")");
  };
  while (std::getline(in, line)) {
    ++n;
    // Everything from the first '#' onward is a comment; a line that is then blank yields no kind
    // and is skipped.
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::string kind, a, b, c, d, extra;
    if (!(ls >> kind)) continue;
    if (kind == "UF") {
      // Exactly three fields must follow UF; a fourth token lands in extra and the line is
      // refused.
      if (!(ls >> a >> b >> c) || (ls >> extra)) throw bad("esperado: UF <uf> <autorizador> <contingencia>");
      // emplace keeps the first entry and returns false for a second line with the same state.
      if (!t.states_.emplace(a, std::make_pair(b, c)).second) throw bad("UF repetida " + a);
    } else if (kind == "URL") {
      if (!(ls >> a >> b >> c >> d) || (ls >> extra)) throw bad("esperado: URL <autorizador> <ambiente> <servico> <endereco>");
      if (b != "1" && b != "2") throw bad("ambiente " + b);
      if (!IsKnownService(c)) throw bad("servico desconhecido " + c);
      if (d.rfind("https://", 0) != 0) throw bad("endereco nao HTTPS");
      // std::stoi cannot fail here because b was already checked to be "1" or "2".
      if (!t.urls_.emplace(Key(a, std::stoi(b), c), d).second) throw bad("servico repetido " + c);
    } else {
      throw bad("tipo de linha " + kind);
    }
  }
  // Every authoriser named for a state must have addresses.
  for (const auto& [uf, auth] : t.states_)
    for (const std::string& name : {auth.first, auth.second}) {
      // The prefix name + "|" matches whole authoriser names only, so a name "SVC" does not match
      // the keys of "SVCAN".
      bool any = std::any_of(t.urls_.begin(), t.urls_.end(),
                             [&](const auto& u) { return u.first.rfind(name + "|", 0) == 0; });
      if (!any) throw std::runtime_error("Tabela de enderecos SEFAZ: autorizador " + name + " da UF " + uf + " sem enderecos");
    }
  return t;
}

EndpointTable EndpointTable::Load(const std::string& path) {
  const std::optional<std::string> text = util::LeArquivo(path);
  if (!text) throw std::runtime_error("Tabela de enderecos SEFAZ nao encontrada: " + path);
  return Parse(*text);
}

std::string EndpointTable::AuthoriserOf(const std::string& uf) const {
  auto it = states_.find(uf);
  if (it == states_.end()) throw EndpointError("UF sem autorizador de NF-e na tabela de enderecos SEFAZ: " + uf);
  return it->second.first;
}

std::string EndpointTable::ContingencyOf(const std::string& uf) const {
  auto it = states_.find(uf);
  if (it == states_.end()) throw EndpointError("UF sem autorizador de NF-e na tabela de enderecos SEFAZ: " + uf);
  return it->second.second;
}

// A known state takes its authoriser from states_. Otherwise uf itself is used as an authoriser
// name if some key starts with it, which is how "AN" is asked for directly. That path is closed in
// contingency, because such a name has no contingency authoriser.
std::string EndpointTable::Url(const std::string& uf, int amb, const std::string& service, bool contingency) const {
  if (amb != 1 && amb != 2) throw EndpointError("Ambiente SEFAZ invalido: " + std::to_string(amb));
  std::string authoriser;
  if (states_.count(uf)) authoriser = contingency ? ContingencyOf(uf) : AuthoriserOf(uf);
  else if (!contingency && std::any_of(urls_.begin(), urls_.end(),
                                       [&](const auto& u) { return u.first.rfind(uf + "|", 0) == 0; }))
    authoriser = uf;  // "AN" or an authoriser asked by its own name
  else
    throw EndpointError("UF sem autorizador de NF-e na tabela de enderecos SEFAZ: " + uf);
  // A service missing for that authoriser and environment is an error, never a fallback to another
  // authoriser.
  auto it = urls_.find(Key(authoriser, amb, service));
  if (it == urls_.end())
    throw EndpointError("Servico " + service + " nao disponivel para a UF " + uf + " (autorizador " + authoriser +
                        ", ambiente de " + EnvName(amb) + ")");
  return it->second;
}

std::string ResolveEndpoint(const EndpointTable* table, const std::string& baseUrl, const std::string& uf,
                            int ambiente, const std::string& service, bool contingency) {
  // The name is checked even under a base URL, so an override never builds an address for an
  // unknown service.
  if (!IsKnownService(service)) throw EndpointError("Servico SEFAZ desconhecido: " + service);
  // The override ignores uf, ambiente and contingency. A base ending in '/' gets the service
  // appended directly, and any other base gets '/' first, so there is always exactly one
  // separator.
  if (!baseUrl.empty()) return baseUrl.back() == '/' ? baseUrl + service : baseUrl + "/" + service;
  if (!table) throw EndpointError("Tabela de enderecos SEFAZ nao carregada (servico " + service + ", UF " + uf + ")");
  return table->Url(uf, ambiente, service, contingency);
}

}  // namespace tessaro::fiscal
