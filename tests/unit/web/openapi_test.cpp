// The API description made from a route table: what each kind of row turns
// into (credentials, reader parameters, body, answers by failure style), and
// the names each reader lists.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "web/json/json.h"
#include "web/openapi.h"
#include "web/params.h"

namespace tessaro::web {
namespace {

using json::Value;

// A handler that does nothing; the document is built from the table rows and never calls it.
void Nada(Context&) {}

// Compact JSON text of a value, so that whole sub-trees can be compared as one string.
std::string J(const Value& v) { return json::Write(v); }

// The schemes of an operation's security list, as "a|b|c".
std::string Schemes(const Value& op) {
  // Takes the name of every scheme in every requirement object, in the order held, joined by '|';
  // an empty security list gives the empty string.
  std::string out;
  for (const Value& req : op["security"].Items())
    for (const auto& [name, scopes] : req.Members()) out += (out.empty() ? "" : "|") + name;
  return out;
}

// Response status keys in the order the object holds them; the tests compare ordered lists, so
// that order is checked too.
std::vector<std::string> Statuses(const Value& op) {
  std::vector<std::string> out;
  for (const auto& [status, v] : op["responses"].Members()) out.push_back(status);
  return out;
}

// Each parameter as 'name:in'; an operation with no 'parameters' member gives an empty list
// instead of failing.
std::vector<std::string> ParamNames(const Value& op) {
  std::vector<std::string> out;
  if (const Value* ps = op.Find("parameters"))
    for (const Value& p : ps->Items()) out.push_back(p["name"].AsString() + ":" + p["in"].AsString());
  return out;
}

// One table covers each kind of row: a snapshot list reader with ErroSql failures, a body write,
// token issue, an open route, a rate-limited giro route, a repeated action name and a fixed-column
// web reader.
class OpenApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = {
        {.method = "GET", .path = "/lista", .action = "GetLista", .handler = Nada, .tx = Tx::Snapshot,
         .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL lista:", .reader = Reader::Lista,
         .summary = "A page of rows."},
        {.method = "POST", .path = "/lista", .action = "SetLista", .handler = Nada, .tx = Tx::Write,
         .body = true, .summary = "Writes a row."},
        {.method = "GET", .path = "/token", .action = "GetToken", .handler = Nada, .auth = Auth::TokenIssue,
         .summary = "A token."},
        {.method = "GET", .path = "/livre", .action = "GetLivre", .handler = Nada, .auth = Auth::None,
         .summary = "Open to anybody."},
        {.method = "GET", .path = "/giro", .action = "GetGiro", .handler = Nada, .auth = Auth::GiroUser,
         .minInterval = 30, .errors = Errors::Erro, .errorPrefix = "GetGiro: ", .summary = "Giro data."},
        // The same action name twice must still give unique operation ids.
        {.method = "GET", .path = "/outra", .action = "GetLista", .handler = Nada, .summary = "Another."},
        {.method = "GET", .path = "/web/clientes", .action = "GetClientesWEB", .handler = Nada,
         .reader = Reader::ClientesWeb, .summary = "Web customers."},
    };
    // DescricaoOpenApi takes pointers to the rows, and these point into the member table_.
    std::vector<const RouteDef*> routes;
    for (const auto& r : table_) routes.push_back(&r);
    ApiInfo info;
    info.version = "01.02.03.04";
    // Answers keyed by 'GET /livre' apply to that route only; a later check shows they replace its
    // 200 answer while the shared 500 stays.
    info.answers["GET /livre"] =
        Value::Object().Add("200", Value::Object().Add("description", Value::Str("text")));
    doc_ = DescricaoOpenApi(routes, info);
  }
  // Operations sit under their path and then under the lower-case verb.
  const Value& Op(const std::string& path, const std::string& verb) { return doc_["paths"][path][verb]; }

  std::vector<RouteDef> table_;
  Value doc_;
};

// Checks the document header, that each table row appears under its path and verb with its own
// summary, that operation ids are unique, and that the shared schemas exist.
TEST_F(OpenApiTest, DocumentFrameAndEveryRowUnderItsPathAndVerb) {
  EXPECT_EQ(doc_["openapi"].AsString(), "3.1.0");
  EXPECT_EQ(doc_["info"]["version"].AsString(), "01.02.03.04");
  for (const auto& r : table_) {
    SCOPED_TRACE(r.method + " " + r.path);
    // Only GET and POST occur in table_, so any other verb is looked up as post.
    const Value& op = Op(r.path, r.method == "GET" ? "get" : "post");
    EXPECT_EQ(op["summary"].AsString(), r.summary);
  }
  // Two verbs of one path share its item; the engine's login URL is there too.
  EXPECT_EQ(doc_["paths"]["/lista"].Size(), 2u);
  EXPECT_NE(doc_["paths"].Find("/system/users/logged"), nullptr);
  // insert().second is false for a repeated id, so the two GetLista rows must have been given
  // different ids.
  std::set<std::string> ids;
  for (const auto& [path, item] : doc_["paths"].Members())
    for (const auto& [verb, op] : item.Members())
      EXPECT_TRUE(ids.insert(op["operationId"].AsString()).second) << op["operationId"].AsString();
  for (const char* s : {"Envelope", "RespostaStatus", "Erro", "ErroFramework", "Recusa"})
    EXPECT_NE(doc_["components"]["schemas"].Find(s), nullptr) << s;
}

TEST_F(OpenApiTest, CredentialsOfEachKindOfRoute) {
  struct Case {
    std::string path, verb, schemes;
    bool answers401;
  };
  // A default row accepts basic, session cookie and bearer. Token issue drops bearer, and giro
  // takes only its own scheme. An open route lists no scheme and has no 401 answer.
  for (const Case& c : std::vector<Case>{{"/lista", "get", "basic|sessao|bearer", true},
                                         {"/token", "get", "basic|sessao", true},
                                         {"/giro", "get", "giro", true},
                                         {"/livre", "get", "", false}}) {
    SCOPED_TRACE(c.path);
    const Value& op = Op(c.path, c.verb);
    EXPECT_EQ(Schemes(op), c.schemes);
    ASSERT_NE(op.Find("security"), nullptr);  // an empty list: no credentials, even with a global default
    EXPECT_EQ(op["responses"].Find("401") != nullptr, c.answers401);
  }
  // The session scheme is a cookie with a fixed name, while basic and bearer are HTTP schemes.
  const Value& schemes = doc_["components"]["securitySchemes"];
  EXPECT_EQ(schemes["basic"]["scheme"].AsString(), "basic");
  EXPECT_EQ(schemes["bearer"]["scheme"].AsString(), "bearer");
  EXPECT_EQ(schemes["sessao"]["in"].AsString(), "cookie");
  EXPECT_EQ(schemes["sessao"]["name"].AsString(), "dtsessionid");
}

// Parameters come from the row's reader, the body flag adds a required request body, and the
// failure style chooses the 200 schema and the error statuses.
TEST_F(OpenApiTest, ReaderParametersBodyAndAnswersByFailureStyle) {
  const Value& lista = Op("/lista", "get");
  // The list reader's names come in a fixed order: index 0 is limit and index 2 is filter1, and
  // both are typed below.
  EXPECT_EQ(ParamNames(lista), (std::vector<std::string>{"limit:query", "skip:query", "filter1:query",
                                                          "filter2:query", "filter3:query", "filter4:query",
                                                          "orderby:query"}));
  EXPECT_EQ(lista["parameters"][0]["schema"]["type"].AsString(), "integer");
  EXPECT_EQ(lista["parameters"][2]["schema"]["type"].AsString(), "string");
  // ErroSql: the envelope or {"ERRO"}, with the prefix told.
  EXPECT_EQ(J(lista["responses"]["200"]["content"]["application/json"]["schema"]),
            R"({"anyOf":[{"$ref":"#/components/schemas/Envelope"},{"$ref":"#/components/schemas/Erro"}]})");
  EXPECT_NE(lista["description"].AsString().find("MVCBr erro SQL lista:\" + the statement"), std::string::npos);
  EXPECT_NE(lista["description"].AsString().find("first page (skip 0)"), std::string::npos);
  // The ErroSql GET lists no 500 answer, because its 200 may carry the error object instead.
  EXPECT_EQ(Statuses(lista), (std::vector<std::string>{"200", "401", "503"}));

  // A body route of the engine's failure style: status answer, 413 and 500.
  const Value& post = Op("/lista", "post");
  // The POST row has no reader, so it lists no parameters.
  EXPECT_EQ(ParamNames(post), std::vector<std::string>{});
  EXPECT_TRUE(post["requestBody"]["required"].AsBool());
  EXPECT_EQ(J(post["responses"]["200"]["content"]["application/json"]["schema"]),
            R"({"$ref":"#/components/schemas/RespostaStatus"})");
  // A body route also answers 413 for the body and 500 in the engine's failure style.
  EXPECT_EQ(Statuses(post), (std::vector<std::string>{"200", "401", "413", "500", "503"}));

  // Giro: the device header, the rate limit.
  const Value& giro = Op("/giro", "get");
  // The giro row's minInterval of 30 gives the 429 answer and the 'every 30 s' text.
  EXPECT_EQ(ParamNames(giro), std::vector<std::string>{"X-Device-Id:header"});
  EXPECT_EQ(Statuses(giro), (std::vector<std::string>{"200", "401", "429", "503"}));
  EXPECT_NE(giro["description"].AsString().find("every 30 s"), std::string::npos);

  // The caller's own answers replace the generic ones.
  EXPECT_EQ(J(Op("/livre", "get")["responses"]),
            R"({"200":{"description":"text"},"500":{"$ref":"#/components/responses/FalhaInterna"}})");

  // Fixed-column filters name their column.
  const Value& web = Op("/web/clientes", "get");
  // Indexes 2 and 3 are filter1 and filter2, after limit and skip; each fixed-column filter names
  // its column in its description.
  EXPECT_NE(web["parameters"][2]["description"].AsString().find("srqcli.COD_CLI"), std::string::npos);
  EXPECT_NE(web["parameters"][3]["description"].AsString().find("cgc_cli"), std::string::npos);
}

TEST(ReaderNamesTest, EveryReaderListsTheNamesItReads) {
  struct Case {
    Reader reader;
    std::string names;  // "name:i" for integers
  };
  // Joins a reader's names with blanks, marking integer names ':i', and requires every name to
  // carry a description.
  auto show = [](Reader r) {
    std::string s;
    for (const ReaderName& n : NomesDoLeitor(r)) {
      s += (s.empty() ? "" : " ") + n.name + (n.integer ? ":i" : "");
      EXPECT_FALSE(n.description.empty()) << n.name;
    }
    return s;
  };
  // Lookup readers list no paging names, and ClientesWeb stops at filter3.
  const std::vector<Case> cases = {
      {Reader::Lista, "limit:i skip:i filter1 filter2 filter3 filter4 orderby"},
      {Reader::Produtos, "limit:i skip:i filter1 filter2 filter3 filter4 orderby status:i filtro_produto_internet:i"},
      {Reader::ClientesWeb, "limit:i skip:i filter1 filter2 filter3 orderby"},
      {Reader::SincronizaProdutos, "limit:i skip:i data id status:i filtro_produto_internet:i"},
      {Reader::Sincroniza, "limit:i skip:i data id"},
      {Reader::SincroniaWeb, "limit:i skip:i data changecode id"},
      {Reader::SincronizaColetor, "limit:i skip:i data id filter1"},
      {Reader::Cnpj, "CNPJ"},
      {Reader::CnpjPeriodo, "CNPJ data_inicial data_final"},
      {Reader::CnpjUf, "CNPJ UF"},
      {Reader::FilialChaveNfe, "COD_FILIAL CHAVE_NFE"},
      {Reader::FilialCarga, "COD_FILIAL NRO_CARGA"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.reader), c.names);
  // The page size of the fixed-page readers is told as such.
  EXPECT_NE(NomesDoLeitor(Reader::Sincroniza)[0].description.find("default 100"), std::string::npos);
  EXPECT_NE(NomesDoLeitor(Reader::Lista)[0].description.find("LIMIT_PADRAO"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::web
