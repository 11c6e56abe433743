// Customers over real listeners and a real Firebird database: the tablets'
// list under every switch combination, and the registrations of tablets and
// web shop with the rows they leave in the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "routes/tablet.h"
#include "server_fixture.h"
#include "util/log.h"
#include "web/json/json.h"
#include "web/session.h"

namespace tessaro {
namespace {

using json::Value;
using test::HttpCall;

// U+FFFD in UTF-8. The expected answers carry it where an accented letter would stand.
const std::string kFFFD = "\xEF\xBF\xBD";

// One server and one database for the whole suite, so rows written by one test are still there for
// later tests.
class ClientesTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }
  void SetUp() override {
    ServerTest::SetUp();
    // Each test starts from the same tablet switches, because some tests change them. The list
    // test passes its own switches in the first two positions.
    routes::SetTabletSettings({"0", "0", "1"});
  }

  // The settings record is read on every request; the tests change the
  // CLIENTE_SEM_CPF_CNPJ switch between requests.
  static void SetClienteSemCpfCnpj(const std::string& v) {
    // Writes straight into the running engine's settings through a const_cast.
    const_cast<tessaro::Settings&>(Engine().Config().settings).clienteSemCpfCnpj = v;
  }

  // POSTs `body` on the main listener and parses the answer as JSON.
  static Value Post(const std::string& path, const std::string& body) {
    HttpCall c;
    c.method = "POST";
    c.path = path;
    c.body = body;
    return Json(Main(c));
  }

  // One column of a customer, as text.
  std::string Coluna(std::int64_t cod, const std::string& column) {
    db::Connection c(Params());
    db::Query q(c, "select " + column + " from srqcli where cod_cli = :c");
    q.Set("c", db::Param::Int(cod));
    q.Open();
    return q.Next() ? q[0].AsString() : "<none>";
  }
};

// The customer codes of a list answer as a set, so their order does not matter.
std::set<std::int64_t> Codigos(const Value& answer) {
  std::set<std::int64_t> s;
  for (const Value& c : answer["clientes"].Items()) s.insert(*c["COD_CLI"].AsInt64());
  return s;
}

// Seed: 1 no document (replication id 1), 2-4, 8, 9, 20, 21 with CPF/CNPJ (4
// inactive, 9 with no status), 5 punctuation-only document with a 36-character
// identifier, 6 punctuation-only with a short identifier, 7 nothing at all.
TEST_F(ClientesTest, ListFollowsTheSwitchesAndCountAgrees) {
  struct Case {
    std::string semCpfIni, semCpfTablet, ocultaInativos;
    std::set<std::int64_t> listed;  // objects answered
    // count is the number of rows read, which can exceed the objects answered. In the second case
    // ten customers are listed but 11 are read, customer 7 among them.
    std::int64_t count;             // rows read (the document-less 7 included)
  };
  // Either document switch alone lets customers 1 and 6 in. Hiding inactive customers drops 4 and
  // lets 1 and 6 in, whatever the document switches say.
  const std::vector<Case> cases = {
      {"0", "0", "0", {2, 3, 4, 5, 8, 9, 20, 21}, 8},
      {"1", "0", "0", {1, 2, 3, 4, 5, 6, 8, 9, 20, 21}, 11},
      {"0", "1", "0", {1, 2, 3, 4, 5, 6, 8, 9, 20, 21}, 11},
      // Hiding inactive customers replaces the document rule.
      {"0", "0", "1", {1, 2, 3, 5, 6, 8, 9, 20, 21}, 10},
      {"1", "1", "1", {1, 2, 3, 5, 6, 8, 9, 20, 21}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CLIENTE_SEM_CPF_CNPJ=" + c.semCpfIni + " USA_CLIENTE_SEM_CPF_CNPJ=" + c.semCpfTablet +
                 " OCULTA_CLIENTES_INATIVOS=" + c.ocultaInativos);
    SetClienteSemCpfCnpj(c.semCpfIni);
    routes::SetTabletSettings({c.semCpfTablet, c.ocultaInativos, "1"});
    log::Capture logs;
    Value list = Json(MainGet("/clientes?limit=50"));
    EXPECT_EQ(Codigos(list), c.listed);
    EXPECT_EQ(*list["Count"].AsInt64(), c.count);
    // The count route must agree with the list's Count under the same switches.
    EXPECT_EQ(*Json(MainGet("/clientes/count"))["Count"].AsInt64(), c.count);
    // The warning about a customer without valid data is logged exactly when document-less
    // customers are read, that is, when the count is 10 or 11.
    EXPECT_EQ(logs.Contains("Cliente sem informações válidas :Cliente Sem Informação"), c.count == 11 || c.count == 10);
    for (const Value& cli : list["clientes"].Items()) {
      const Value* doc = cli.Find("CGC_CLI");
      switch (*cli["COD_CLI"].AsInt64()) {
        // Customers without a usable document still answer CGC_CLI: customer 1 gives its
        // replication id "1", 5 its 36-character identifier, and 6 the text "6". Every listed
        // customer has the key.
        case 1: ASSERT_TRUE(doc); EXPECT_EQ(doc->AsString(), "1"); break;
        case 5: ASSERT_TRUE(doc); EXPECT_EQ(doc->AsString(), "3f2b8c1e-9a47-4d2e-b6f0-5c81a9e4d7b3"); break;
        case 6: ASSERT_TRUE(doc); EXPECT_EQ(doc->AsString(), "6"); break;
        default: ASSERT_TRUE(doc); break;
      }
    }
  }
  // Puts the ini switch back; SetUp resets the tablet switches before the next test.
  SetClienteSemCpfCnpj("0");
}

TEST_F(ClientesTest, CustomerObjectKeysAndCredit) {
  Value list = Json(MainGet("/clientes?filter1=SRQCLI.COD_CLI%20in%20(2,3)&orderby=SRQCLI.COD_CLI"));
  ASSERT_EQ(list["clientes"].Size(), 2u) << json::Write(list);
  const Value& c = list["clientes"][0];
  std::vector<std::string> keys;
  for (const auto& m : c.Members()) keys.push_back(m.first);
  const std::vector<std::string> expected = {
      "COD_CLI", "EMPRESA", "NOME_CLI", "NOME_FANTASIA", "CGC_CLI", "IE_CLI", "EMAIL", "TELEFONE", "TELEFONE2",
      "CELULAR", "CONTATO", "ENDERECO", "NRO_ENDERECO", "COMPLEMENTO_ENDERECO", "BAIRRO", "CIDADE", "UF", "CEP",
      "SALDO", "LIMITE_CRED", "DATA_CADASTRO", "DATA_ULT_COMP", "SITUACAO", "CODVEND", "COMENTARIO", "IBGE",
      "DATA_NASC", "ATACADISTA", "COD_PGTO", "MEI_CLI"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(c["NOME_CLI"].AsString(), "Mercearia São João Ltda");
  // SALDO is the credit limit less what is owed, written with two decimals: 1500 - 234.5 gives
  // "1265.50", and customer 3 shows "0.00".
  EXPECT_EQ(c["SALDO"].AsString(), "1265.50");  // 1500 - 234.5
  EXPECT_EQ(c["LIMITE_CRED"].AsString(), "1500");
  EXPECT_EQ(c["DATA_CADASTRO"].AsString(), "10/05/2019");
  EXPECT_EQ(*c["CODVEND"].AsInt64(), 7);
  EXPECT_EQ(list["clientes"][1]["SALDO"].AsString(), "0.00");
  EXPECT_EQ(list["clientes"][1]["DATA_NASC"].AsString(), "22/04/1975");

  // A refused filter never runs.
  EXPECT_NE(MainGet("/clientes?filter1=1=1)%20union%20select").status, 200);
}

// A complete tablet body; `changes` replaces or (with a null value) removes keys.
std::string CorpoTablet(const std::vector<std::pair<std::string, Value>>& changes) {
  // The base body of a valid tablet customer for seller 7; each case alters it through `changes`.
  Value b = Value::Object();
  b.Add("COD_CLI", Value::Int(0));
  b.Add("EMPRESA", Value::Int(1));
  b.Add("ATACADISTA", Value::Int(0));
  b.Add("MEI_CLI", Value::Int(0));
  b.Add("CODVEND", Value::Int(7));
  b.Add("EMAIL", Value::Str("novo@cliente.com.br"));
  b.Add("CGC_CLI", Value::Str("111.222.333-44"));
  b.Add("NOME_FANTASIA", Value::Str("Empório Nova Esperança"));
  b.Add("NOME_CLI", Value::Str("Empório Nova Esperança Ltda"));
  b.Add("ENDERECO", Value::Str("Rua Santos Dumont"));
  b.Add("CONTATO", Value::Str("Cláudia"));
  b.Add("CIDADE", Value::Str("Maringá"));
  b.Add("BAIRRO", Value::Str("Zona 2"));
  b.Add("COMPLEMENTO_ENDERECO", Value::Str(""));
  b.Add("NRO_ENDERECO", Value::Str("901"));
  b.Add("UF", Value::Str("PR"));
  b.Add("CEP", Value::Str("87010-000"));
  b.Add("IBGE", Value::Str("4115200"));
  b.Add("CELULAR", Value::Str("(44) 99000 1234"));
  b.Add("TELEFONE2", Value::Str(""));
  b.Add("TELEFONE", Value::Str("(44) 3030 4040"));
  b.Add("DATA_CADASTRO", Value::Str("15/03/2025"));
  b.Add("DATA_NASC", Value::Str(""));
  for (const auto& [k, v] : changes) {
    if (v.IsNull()) {
      auto& m = b.Members();
      // Erase-remove drops every member with that key, so the route sees the key as absent rather
      // than null.
      m.erase(std::remove_if(m.begin(), m.end(), [&](const auto& x) { return x.first == k; }), m.end());
    } else {
      // Set replaces the value of an existing key in place.
      b.Set(k, v);
    }
  }
  return json::Write(b);
}

TEST_F(ClientesTest, TabletPostsAndTheRowsTheyLeave) {
  const std::string refer = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";
  struct Case {
    std::string name;
    std::string body;
    int code;
    std::string descricao;  // exact, or a prefix when it ends with '*'
    bool envelope;          // "StartsAt" present
    // Columns of the customer found by name afterwards (empty: none stored).
    std::vector<std::pair<std::string, std::string>> columns;
  };
  // A tablet identifier goes to REFER1_CLI and leaves CGC_CLI empty. ID_VEND comes from CODVEND,
  // EMAIL is copied to EMAIL_NFE, and blanks are stripped from phones: "(44) 99000 1234" becomes
  // "(44)990001234". Lower-case "isento" makes a taxpayer (R), while capital " ISENTO " with
  // blanks around it is a final consumer (F). A wholesale company with a CNPJ is R and J.
  const std::vector<Case> cases = {
      {"new customer with a tablet identifier",
       CorpoTablet({{"CGC_CLI", Value::Str(refer)}, {"NOME_CLI", Value::Str("Feira do Zé")}}), 1, "Insert cliente",
       true,
       {{"CGC_CLI", ""}, {"REFER1_CLI", refer}, {"PESSOA", "F"}, {"TIPO_CLI", "F"}, {"SITUACAO", "L"},
        {"ID_VEND", "7"}, {"CELULAR", "(44)990001234"}, {"FONE_CLI", "(44)30304040"},
        {"EMAIL_NFE", "novo@cliente.com.br"}, {"DATA_CLI", "15/03/2025"}}},
      {"state registration in lower case makes a taxpayer",
       CorpoTablet({{"NOME_CLI", Value::Str("Quitanda Isenta")}, {"IE_CLI", Value::Str("isento")}}), 1,
       "Insert cliente", true, {{"TIPO_CLI", "R"}, {"PESSOA", "F"}, {"CGC_CLI", "111.222.333-44"}}},
      {"ISENTO is a final consumer",
       CorpoTablet({{"NOME_CLI", Value::Str("Quitanda Sem IE")}, {"IE_CLI", Value::Str(" ISENTO ")},
                    {"CGC_CLI", Value::Str("555.666.777-88")}}),
       1, "Insert cliente", true, {{"TIPO_CLI", "F"}}},
      {"wholesale company",
       CorpoTablet({{"NOME_CLI", Value::Str("Atacado Bom Preço")}, {"ATACADISTA", Value::Int(1)},
                    {"CGC_CLI", Value::Str("98.765.432/0001-10")}}),
       1, "Insert cliente", true, {{"TIPO_CLI", "R"}, {"PESSOA", "J"}, {"ATACADISTA", "1"}}},
      {"date with a time cannot be stored for a new customer",
       CorpoTablet({{"NOME_CLI", Value::Str("Nunca Gravado")}, {"CGC_CLI", Value::Str("999.888.777-66")},
                    {"DATA_CADASTRO", Value::Str("15/03/2024 10:00:00")}}),
       -3, "Erro Insert cliente:*", true, {}},
      {"missing keys and bad dates collected in one answer",
       CorpoTablet({{"EMAIL", Value()}, {"UF", Value()}, {"DATA_CADASTRO", Value::Str("31/02/2024")},
                    {"NOME_CLI", Value::Str("Nunca Gravado 2")}}),
       -2,
       " Campo n" + kFFFD + "o localizado :EMAIL Campo n" + kFFFD + "o localizado :UFCampo DATA_CADASTRO com formato inv" +
           kFFFD + "lido",
       false, {}},
      {"body that is not JSON", "COD_CLI=0", -1,
       "Erro Json or" + kFFFD + "amento n" + kFFFD + "o localizado na conex" + kFFFD + "o !", false, {}},
      {"integer key that is no integer", CorpoTablet({{"CODVEND", Value::Str("sete")}}), -2,
       "Erro post clientes: Erro :*", false, {}},
  };
  // The failing cases store nothing. A date with a time gives -3; missing keys and bad dates give
  // -2, all named in one description; a body that is not JSON gives -1; text where an integer key
  // is expected gives -2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value a = Post("/cliente", c.body);
    EXPECT_EQ(*a["CodStatus"].AsInt64(), c.code) << json::Write(a);
    const std::string d = a["DescricaoStatus"].AsString();
    // A description ending in '*' is compared as a prefix; any other description is compared
    // exactly.
    if (!c.descricao.empty() && c.descricao.back() == '*')
      EXPECT_EQ(d.rfind(c.descricao.substr(0, c.descricao.size() - 1), 0), 0u) << d;
    else
      EXPECT_EQ(d, c.descricao);
    // The StartsAt envelope is present exactly where the case says. EndsAt is absent only from
    // answers whose description starts with "Erro post clientes".
    EXPECT_EQ(a.Find("StartsAt") != nullptr, c.envelope);
    EXPECT_EQ(a.Find("EndsAt") != nullptr, c.descricao.rfind("Erro post clientes", 0) != 0);
    if (c.code == 1) {
      const std::int64_t cod = *a["cod_cli"].AsInt64();
      // New customers get codes above 1000, clear of the seeded ones.
      EXPECT_GT(cod, 1000);
      EXPECT_EQ(*a["empresa"].AsInt64(), 1);
      for (const auto& [col, value] : c.columns) EXPECT_EQ(Coluna(cod, col), value) << col;
      // Its credit row is open, so the lists show it.
      db::Connection conn(Params());
      db::Query q(conn, "select saldo from tblsaldocliente where cod_cli = :c and filial_cli = 1");
      q.Set("c", db::Param::Int(cod));
      q.Open();
      ASSERT_TRUE(q.Next());
      EXPECT_EQ(q[0].AsString(), "0");
    }
  }
  // None of the failed posts left a row: no customer name starts with "Nunca Gravado".
  db::Connection conn(Params());
  db::Query q(conn, "select count(*) from srqcli where nome_cli starting with 'Nunca Gravado'");
  q.Open();
  q.Next();
  EXPECT_EQ(q[0].AsInteger(), 0);
}

// Seller 7 comes from the body's CODVEND. Customer 2's document finds that customer even though
// COD_CLI is 0.
TEST_F(ClientesTest, TabletUpdatesOnlyItsOwnCustomers) {
  // Seller 7 changes its customer 2, found by the document.
  Value a = Post("/cliente", CorpoTablet({{"CGC_CLI", Value::Str("12.345.678/0001-95")},
                                          {"NOME_CLI", Value::Str("Outro Nome")},
                                          {"ENDERECO", Value::Str("Avenida Mauá")},
                                          {"DATA_NASC", Value::Str("01/02/1980")}}));
  // CodStatus 2 marks an update, and the answer names the customer that changed.
  EXPECT_EQ(*a["CodStatus"].AsInt64(), 2) << json::Write(a);
  EXPECT_EQ(a["DescricaoStatus"].AsString(), "Update cliente");
  EXPECT_EQ(*a["cod_cli"].AsInt64(), 2);
  EXPECT_EQ(Coluna(2, "ENDERE_CLI"), "Avenida Mauá");
  EXPECT_EQ(Coluna(2, "DATA_NASC"), "01/02/1980");
  // The address and birth date change but the name stays. DATALT_CLI must differ from that
  // timestamp after the update.
  EXPECT_EQ(Coluna(2, "NOME_CLI"), "Mercearia São João Ltda");  // names are never changed
  EXPECT_NE(Coluna(2, "DATALT_CLI"), "01/03/2025 08:00:00");

  // Seller 7 sending a change for seller 8's customer 4: refused, nothing written.
  a = Post("/cliente", CorpoTablet({{"COD_CLI", Value::Int(4)}, {"NOME_CLI", Value::Str("Padaria")},
                                    {"ENDERECO", Value::Str("Rua Invadida")}}));
  // Customer 4 belongs to seller 8, so seller 7's change is refused with -5. The refusal names the
  // customer, and the address stays as seeded.
  EXPECT_EQ(*a["CodStatus"].AsInt64(), -5);
  EXPECT_EQ(a["DescricaoStatus"].AsString(), "Atualiza" + kFFFD + kFFFD + "o n" + kFFFD +
                                                 "o realizada devido ao cliente Padaria estar vinculado a outro vendedor");
  EXPECT_EQ(*a["cod_cli"].AsInt64(), 4);
  EXPECT_EQ(*a["empresa"].AsInt64(), 1);
  EXPECT_EQ(Coluna(4, "ENDERE_CLI"), "Avenida Colombo");
}

// A web shop body: it has no seller, carries the document in CNPJ_CPF and the customer code in
// CODIGO.
std::string CorpoWeb(const std::string& doc, std::int64_t codigo, const std::string& endereco) {
  Value b = Value::Object();
  b.Add("CODIGO", Value::Int(codigo));
  b.Add("EMAIL", Value::Str("loja@cliente.com"));
  b.Add("CNPJ_CPF", Value::Str(doc));
  b.Add("FANTASIA", Value::Str("Comprador Web"));
  b.Add("NOME", Value::Str("Comprador Web da Silva"));
  b.Add("ENDERECO", Value::Str(endereco));
  b.Add("CONTATO", Value::Str(""));
  b.Add("CELULAR", Value::Str("(44) 99999 0000"));
  b.Add("TELEFONE2", Value::Str(""));
  b.Add("TELEFONE", Value::Str(""));
  b.Add("CIDADE", Value::Str("Maringá"));
  b.Add("BAIRRO", Value::Str("Centro"));
  b.Add("COMPLEMENTO_ENDERECO", Value::Str(""));
  b.Add("NRO_ENDERECO", Value::Str("10"));
  b.Add("UF", Value::Str("PR"));
  b.Add("CEP", Value::Str("87000-000"));
  b.Add("DATA_CADASTRO", Value::Str("20/03/2025"));
  b.Add("IBGE", Value::Str("4115200"));
  return json::Write(b);
}

TEST_F(ClientesTest, WebShopPosts) {
  struct Case {
    std::string name;
    std::string doc;
    std::int64_t codigo;
    int code;
    std::int64_t updated;  // the customer changed (2), refused (-5)
    std::string storedDoc, pessoa;
  };
  // 14 digits are stored formatted as a CNPJ with PESSOA J, and 11 digits as a CPF with F. A known
  // document updates its customer even when CODIGO names nobody. A seller's customer (2) is
  // refused. A CNPJ with a letter formats to nothing, so a new customer with an empty document is
  // made rather than customer 7 being matched.
  const std::vector<Case> cases = {
      {"14 digits are a CNPJ", "45987123000155", 0, 1, 0, "45.987.123/0001-55", "J"},
      {"11 digits are a CPF", "12312312399", 0, 1, 0, "123.123.123-99", "F"},
      {"the web customer 8 by its CPF", "98765432100", 0, 2, 8, "", ""},
      {"a code that does not exist falls back to the document", "98765432100", 424242, 2, 8, "", ""},
      {"a seller's customer is not the shop's", "12345678000195", 0, -5, 2, "", ""},
      // Formats to nothing: must not find customer 7, which has no document.
      {"a CNPJ with a letter names nobody", "1234567800019X", 0, 1, 0, "", "J"},
  };
  // Customer 2's address before the loop, to show that the refused update changed nothing.
  const std::string endereco2 = Coluna(2, "ENDERE_CLI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sends its own address, "Rua " plus the case name, so an update can be traced to
    // the case that made it.
    Value a = Post("/web/cliente", CorpoWeb(c.doc, c.codigo, "Rua " + c.name));
    ASSERT_EQ(*a["CodStatus"].AsInt64(), c.code) << json::Write(a);
    ASSERT_TRUE(a.Find("StartsAt"));
    if (c.code == 1) {
      const std::int64_t cod = *a["cod_cli"].AsInt64();
      EXPECT_EQ(Coluna(cod, "CGC_CLI"), c.storedDoc);
      EXPECT_EQ(Coluna(cod, "PESSOA"), c.pessoa);
      EXPECT_EQ(Coluna(cod, "ID_VEND"), "");
      // Unlike the tablet route, the web route stores the phone as it was sent.
      EXPECT_EQ(Coluna(cod, "CELULAR"), "(44) 99999 0000");  // stored as sent
      // The ERP opens the credit row from the log, so the shop lists it.
      if (!c.storedDoc.empty()) {
        Value l = Json(MainGet("/web/clientes?filter1=" + std::to_string(cod)));
        ASSERT_EQ(l["clientes"].Size(), 1u) << json::Write(l);
        EXPECT_EQ(l["clientes"][0]["CNPJ_CPF"].AsString(), c.storedDoc);
      }
    } else if (c.code == 2) {
      EXPECT_EQ(*a["cod_cli"].AsInt64(), c.updated);
      EXPECT_EQ(Coluna(c.updated, "ENDERE_CLI"), "Rua " + c.name);
    } else {
      EXPECT_EQ(a["DescricaoStatus"].AsString(),
                "Update n" + kFFFD + "o realizado devido ao cliente estar vinculado a outro vendedor");
      // The refusal names the customer in "codigo", not in "cod_cli".
      EXPECT_EQ(*a["codigo"].AsInt64(), c.updated);
      EXPECT_EQ(Coluna(c.updated, "ENDERE_CLI"), endereco2);
    }
  }
  // Customer 7, which has no document, was never touched by the letter case.
  EXPECT_EQ(Coluna(7, "ENDERE_CLI"), "");
  EXPECT_EQ(Coluna(7, "EMAIL"), "");
}

TEST_F(ClientesTest, WebListShowsOnlyCustomersWithDocument) {
  // The web list leaves out every customer without a usable document (1, 5, 6, 7) and keeps the
  // inactive customer 4.
  Value l = Json(MainGet("/web/clientes?limit=100&orderby=1"));
  std::set<std::int64_t> cods;
  for (const Value& c : l["clientes"].Items()) cods.insert(*c["CODIGO"].AsInt64());
  for (std::int64_t missing : {1, 5, 6, 7}) EXPECT_EQ(cods.count(missing), 0u) << missing;
  for (std::int64_t present : {2, 3, 4, 8, 9, 20, 21}) EXPECT_EQ(cods.count(present), 1u) << present;
  // filter2 takes a document. Customer 2's document answers one object of 23 keys.
  Value one = Json(MainGet("/web/clientes?filter2=12345678000195"));
  ASSERT_EQ(one["clientes"].Size(), 1u) << json::Write(one);
  EXPECT_EQ(*one["clientes"][0]["CODIGO"].AsInt64(), 2);
  EXPECT_EQ(one["clientes"][0].Members().size(), 23u);
}

}  // namespace
}  // namespace tessaro
