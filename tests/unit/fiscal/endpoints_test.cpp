#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fiscal/sefaz_client.h"
#include "fiscal/sefaz_endpoints.h"

namespace tessaro::fiscal {
namespace {

const std::string kShipped = std::string(TESSARO_SOURCE_DIR) + "/schemas/sefaz_endpoints.txt";
const std::string kReferences = std::string(TESSARO_SOURCE_DIR) + "/../shared/references";

// Tab-separated rows of a reference file, without comments and the header.
std::vector<std::vector<std::string>> Tsv(const std::string& file) {
  std::ifstream in(kReferences + "/" + file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    if (!line.empty() && line.back() == '\t') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// The shipped table against the published facts: every state and
// environment resolves each service the server calls to the address of the
// state's authoriser, a service the authoriser does not offer is an error
// naming the state and the service, the contingency authorisers are those
// published, and the file holds no address that is not published.
TEST(EndpointTable, ShippedTableMatchesThePublishedAddresses) {
  if (!std::filesystem::exists(kReferences)) GTEST_SKIP() << "published references not present: " << kReferences;
  auto table = EndpointTable::Load(kShipped);
  std::map<std::string, std::pair<std::string, std::string>> authorisers;  // uf -> (authoriser, contingency)
  for (const auto& r : Tsv("nfe-authorisers.tsv")) authorisers[r.at(0)] = {r.at(1), r.at(2)};
  std::map<std::string, std::string> published;  // "AUTH|amb|service" -> url ("" when not offered)
  for (const auto& r : Tsv("nfe-webservices-mod55.tsv")) {
    int amb = r.at(1) == "production" ? 1 : 2;
    published[r.at(0) + "|" + std::to_string(amb) + "|" + r.at(2)] = r.size() > 4 ? r.at(4) : "";
  }
  ASSERT_EQ(authorisers.size(), 27u);
  ASSERT_FALSE(published.empty());

  int resolved = 0, missing = 0;
  for (const auto& [uf, auth] : authorisers) {
    EXPECT_EQ(table.AuthoriserOf(uf), auth.first) << uf;
    EXPECT_EQ(table.ContingencyOf(uf), auth.second) << uf;
    for (int amb : {1, 2}) {
      for (const std::string& svc : StateServices()) {
        for (bool contingency : {false, true}) {
          SCOPED_TRACE(uf + " " + std::to_string(amb) + " " + svc + (contingency ? " contingency" : ""));
          std::string authoriser = contingency ? auth.second : auth.first;
          std::string expected = published[authoriser + "|" + std::to_string(amb) + "|" + svc];
          if (expected.empty()) {
            try {
              table.Url(uf, amb, svc, contingency);
              ADD_FAILURE() << "resolved a service the authoriser does not offer";
            } catch (const EndpointError& e) {
              EXPECT_NE(std::string(e.what()).find(svc), std::string::npos) << e.what();
              EXPECT_NE(std::string(e.what()).find("UF " + uf), std::string::npos) << e.what();
            }
            ++missing;
          } else {
            EXPECT_EQ(table.Url(uf, amb, svc, contingency), expected);
            ++resolved;
          }
        }
      }
    }
  }
  EXPECT_EQ(resolved + missing, 27 * 2 * 6 * 2);
  EXPECT_GT(resolved, 550);
  EXPECT_GT(missing, 0);  // e.g. the registry of AM and of the contingency authorisers
  for (int amb : {1, 2})
    for (const std::string& svc : NationalServices())
      EXPECT_EQ(table.Url("AN", amb, svc), published["AN|" + std::to_string(amb) + "|" + svc]) << svc << amb;
  for (const auto& [key, url] : table.addresses()) EXPECT_EQ(published[key], url) << key;
}

TEST(EndpointTable, ResolverErrorsAndBaseOverride) {
  auto t = EndpointTable::Parse(
      "UF  SP SP SVCAN\n"
      "UF  SE SVRS SVCAN   # shared authoriser\n"
      "URL SP    2 NFeAutorizacao4 https://homologacao.nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx\n"
      "URL SVRS  2 NFeAutorizacao4 https://nfe-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx\n"
      "URL SVCAN 2 NFeAutorizacao4 https://hom.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx\n"
      "URL AN    2 NFeDistribuicaoDFe https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx\n");
  EXPECT_EQ(t.Url("SE", 2, kSvcAutorizacao),
            "https://nfe-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx");
  EXPECT_EQ(t.Url("SP", 2, kSvcAutorizacao, true),
            "https://hom.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx");
  struct Case {
    const char* uf;
    int amb;
    const char* service;
    const char* mentions;
  } errors[] = {
      {"SP", 1, kSvcAutorizacao, "UF SP"},                // no production line: no fallback to anything
      {"SP", 2, kSvcStatusServico, "NFeStatusServico4"},  // a service the table lacks
      {"BA", 2, kSvcAutorizacao, "BA"},                    // a state the table lacks (no "*" any more)
      {"SP", 3, kSvcAutorizacao, "Ambiente"},
  };
  for (const auto& c : errors) {
    try {
      t.Url(c.uf, c.amb, c.service);
      ADD_FAILURE() << c.uf << " " << c.service << " resolved";
    } catch (const EndpointError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
  // A base URL replaces every address: base + service name, whatever the state.
  EXPECT_EQ(ResolveEndpoint(&t, "https://proxy.local/sefaz/", "BA", 1, kSvcConsultaProtocolo),
            "https://proxy.local/sefaz/NFeConsultaProtocolo4");
  EXPECT_EQ(ResolveEndpoint(nullptr, "https://proxy.local/sefaz", "SP", 2, kSvcStatusServico),
            "https://proxy.local/sefaz/NFeStatusServico4");
  EXPECT_EQ(ResolveEndpoint(&t, "", "SE", 2, kSvcAutorizacao), t.Url("SE", 2, kSvcAutorizacao));
  EXPECT_THROW(ResolveEndpoint(&t, "https://proxy.local/", "SP", 2, "NFeInventado4"), EndpointError);
  EXPECT_THROW(ResolveEndpoint(nullptr, "", "SP", 2, kSvcAutorizacao), EndpointError);

  for (const char* bad : {"SP 2 NFeAutorizacao4 https://a\n",                     // the old layout
                          "URL SP 3 NFeAutorizacao4 https://a\n",                 // environment
                          "URL SP 2 NFeInventado4 https://a\n",                   // service
                          "URL SP 2 NFeAutorizacao4 http://a\n",                  // not HTTPS
                          "UF SP SP SVCAN\n",                                     // authoriser without addresses
                          "URL SP 2 NFeAutorizacao4 https://a\nURL SP 2 NFeAutorizacao4 https://b\n"})
    EXPECT_THROW(EndpointTable::Parse(bad), std::runtime_error) << bad;
}

// The client refuses to send where the table has no address, with the text
// that names the state and the service, and never reaches the network.
TEST(EndpointTable, ClientReportsAMissingServiceWithoutSending) {
  struct NoNetwork : SoapTransport {
    int calls = 0;
    HttpResult Post(const std::string&, const std::string&, const std::string&) override {
      ++calls;
      return {};
    }
  };
  auto transport = std::make_shared<NoNetwork>();
  SefazConfig cfg;
  cfg.uf = "AM";
  cfg.ambiente = 1;
  cfg.endpointsFile = kShipped;
  SefazClient client(cfg, transport);
  auto reg = client.ConsultaCadastro("AM", "11222333000181", "");
  EXPECT_EQ(reg.cStat, 0);
  EXPECT_NE(reg.error.find("CadConsultaCadastro4"), std::string::npos) << reg.error;
  EXPECT_NE(reg.error.find("UF AM"), std::string::npos) << reg.error;
  EXPECT_EQ(transport->calls, 0);
  EXPECT_EQ(client.UrlOf("AM", kSvcAutorizacao), "https://nfe.sefaz.am.gov.br/services2/services/NfeAutorizacao4");
  cfg.contingency = true;
  EXPECT_EQ(SefazClient(cfg, transport).UrlOf("AM", kSvcAutorizacao),
            "https://nfe.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx");  // SVC-RS
}

}  // namespace
}  // namespace tessaro::fiscal
