// Budgets from the tablets (POST /orcamento), from the collectors
// (POST /orcamento_coleta) and orders of the web shop (POST /web/pedido),
// stored in a real Firebird database through the running server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "server_fixture.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using json::Value;
using test::HttpCall;
using test::HttpResult;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD, as the tablets' answers carry it
// Each missing field is reported as this fragment followed by the field name, and several are
// concatenated without a separator. For example, missing NOME_CLI and STATUS give
// kFalta+"NOME_CLI"+kFalta+"STATUS".
const std::string kFalta = " Campo n" + R + "o localizado :";
// Marks NULL so it can be told apart from an empty string. An absent FRETE, for instance, is
// stored as "" and not as NULL.
const std::string kNull = "<null>";

// A column's Brazilian text form; NULL as "<null>".
using Linha = std::map<std::string, std::string>;

// The settings give the defaults of customer 9701 (branch 3), seller 9703 and plan 9704. The
// collector and web-order rows are expected to carry these, since those bodies name no customer,
// seller or plan.
class OrcamentoTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() {
    StartServer({"test_orcamentos.sql"}, {}, [](tessaro::Settings& s) {
      s.clientePadrao = 9701;
      s.clienteFilial = 3;
      s.vendedorPadrao = 9703;
      s.planoPadrao = 9704;
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  // A non-empty cookie is sent as dtsessionid, so several calls run in the same server session and
  // therefore in the same transaction.
  static HttpResult Post(const std::string& path, const std::string& body, const std::string& cookie = "") {
    HttpCall c;
    c.method = "POST";
    c.path = path;
    c.body = body;
    if (!cookie.empty()) c.headers.emplace_back("Cookie", "dtsessionid=" + cookie);
    return Main(c);
  }
  // Serialises the value and sends it through the text overload.
  static HttpResult Post(const std::string& path, const Value& body, const std::string& cookie = "") {
    return Post(path, json::Write(body), cookie);
  }

  // A body that is not a JSON object records a failure and yields an empty object. Codigo then
  // gives -999 and Descricao gives "".
  static Value Resposta(const HttpResult& r) {
    auto v = json::Parse(r.body);
    EXPECT_TRUE(v && v->IsObject()) << r.body;
    return v && v->IsObject() ? *v : Value::Object();
  }
  // Member order is kept, so tests can check the exact order of the answer's keys.
  static std::vector<std::string> Chaves(const Value& v) {
    std::vector<std::string> k;
    for (const auto& [key, value] : v.Members()) k.push_back(key);
    return k;
  }
  // -999 stands for a missing CodStatus. The value is dereferenced on the assumption that it is an
  // integer when present.
  static std::int64_t Codigo(const Value& v) { return v.Find("CodStatus") ? *v["CodStatus"].AsInt64() : -999; }
  static std::string Descricao(const Value& v) { return v.Find("DescricaoStatus") ? v["DescricaoStatus"].Text() : ""; }

  // Each call opens its own connection, so it sees only what the server has committed, not what an
  // open session transaction holds.
  static std::vector<Linha> Linhas(const std::string& sql, std::int64_t id) {
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Set("id", db::Param::Int(id));
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) l[q[i].Name()] = q[i].IsNull() ? kNull : q[i].AsString();
      out.push_back(l);
    }
    return out;
  }
  // This can return more than one row, because the same ID_ORCA may exist under different
  // branches, as the collector test shows.
  static std::vector<Linha> Cabecalho(std::int64_t id) { return Linhas("select * from ORCA where ID_ORCA = :id", id); }
  static std::vector<Linha> Itens(std::int64_t id) {
    return Linhas("select * from PRODORCA where ID_ORCA = :id order by ID_PRODORCA", id);
  }
  // gen_id with an increment of 0 reads the generator's current value without taking a number.
  static std::int64_t Gerador(const std::string& nome) {
    db::Connection c(Params());
    db::Query q(c, "select gen_id(" + nome + ", 0) N from RDB$DATABASE");
    q.Open();
    q.Next();
    return q.Field("N").AsInteger();
  }
  static std::int64_t Contagem(const std::string& tabela) {
    db::Connection c(Params());
    db::Query q(c, "select count(*) N from " + tabela);
    q.Open();
    q.Next();
    return q.Field("N").AsInteger();
  }
  // Runs in its own transaction and commits at once, so the server's next request sees the change.
  static void Executa(const std::string& sql) {
    db::Connection c(Params());
    c.Start();
    c.ExecuteImmediate(sql);
    c.Commit();
  }

  // Checks the expected columns of a row, naming the column on a mismatch.
  static void Confere(const Linha& linha, const Linha& esperado, const std::string& onde) {
    // Only the expected columns are compared, and any other column is ignored. A missing column
    // stops this helper, but the calling test goes on.
    for (const auto& [coluna, valor] : esperado) {
      auto it = linha.find(coluna);
      ASSERT_NE(it, linha.end()) << onde << ": no column " << coluna;
      EXPECT_EQ(it->second, valor) << onde << ", column " << coluna;
    }
  }

  // A moment of local wall-clock time.
  static util::TimePoint Local(int y, int mo, int d, int h, int mi, int s) {
    // tm_year counts from 1900 and tm_mon from 0. tm_isdst = -1 lets mktime decide daylight time
    // for that date in the local zone.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  }
};

// The product reference, branch, cost 6.5 and list price 10 are fixed. The net value and quantity
// are passed in, so callers can try integers, strings with a comma or dot, and JSON numbers.
Value Item(const std::string& codigo, Value valorLiq, Value qtd) {
  Value i = Value::Object();
  i.Add("COD_PROD", Value::Str(codigo));
  i.Add("FK_ID_DADOSPRO", Value::Int(9701));
  i.Add("FK_COD_FILIAL", Value::Int(1));
  i.Add("VALORLIQ", std::move(valorLiq));
  i.Add("QTD", std::move(qtd));
  i.Add("DESCONTO", Value::Int(0));
  i.Add("DESC_UNITARIO", Value::Int(0));
  i.Add("DESC_RAT_UNITARIO", Value::Int(0));
  i.Add("CUSTO", Value::Number("6.5"));
  i.Add("PRECO_UNIT", Value::Int(10));
  i.Add("OBS_PRO", Value::Str(""));
  return i;
}

// A complete tablet budget of branch 1 with three items worth 30, 30 and 40
// and a freight of 10.
Value Orcamento() {
  Value b = Value::Object();
  b.Add("CLI_ORCA", Value::Int(9701));
  b.Add("CGC_CLI", Value::Str("11.222.333/0001-81"));
  b.Add("NOME_CLI", Value::Str("Distribuidora Três Irmãos Ltda"));
  b.Add("CODVEND", Value::Int(9703));
  b.Add("VEND_FILIAL", Value::Int(9));
  b.Add("STATUS", Value::Int(1));
  b.Add("DATA_ORCA", Value::Str("15/03/2024 10:42:07"));
  b.Add("DATA_PREVISAO", Value::Str("20/03/2024"));
  // The goods total 100: 3 x 10 + 2 x 15 + 3.2 x 12.5 = 30 + 30 + 40.
  b.Add("VALOR", Value::Int(100));
  // FRETE is free text that is stored reformatted ("1.234,50"), unlike the freight amount
  // VALOR_FRETE below.
  b.Add("FRETE", Value::Str("1234.5"));
  // TOTAL_NT is the goods of 100 plus the freight of 10.
  b.Add("TOTAL_NT", Value::Int(110));
  b.Add("DESCONTO_NT", Value::Int(0));
  b.Add("VALOR_FRETE", Value::Str("10,00"));
  b.Add("COD_PGTO", Value::Int(9704));
  b.Add("OBS_GERAL", Value::Str("Entregar na doca 2"));
  b.Add("LINK_GEO", Value::Str("-23.66,-52.60"));
  b.Add("VERSAO_MOBILE", Value::Str("2.3.1"));
  // The item count is sent as text and is echoed in INFO_ORIGEM_GRAVACAO ("QTD ITENS :3").
  b.Add("NUM_ITENS", Value::Str("3"));
  b.Add("COD_FILIAL", Value::Int(1));
  Value itens = Value::Array();
  itens.Push(Item("ORC-A", Value::Int(10), Value::Int(3)));
  itens.Push(Item("ORC-B", Value::Str("15"), Value::Str("2")));
  itens.Push(Item("ORC-C", Value::Str("12,5"), Value::Str("3.2")));
  b.Add("ITENS_ORCAMENTO", std::move(itens));
  return b;
}

// Erases every member with the key, continuing from the iterator that erase returns. A key that is
// absent leaves the object unchanged.
void Remove(Value& v, const std::string& key) {
  auto& m = v.Members();
  for (auto it = m.begin(); it != m.end();)
    it = it->first == key ? m.erase(it) : it + 1;
}

// -1 stands for an answer without ID_ORCA. Looking that number up finds no rows.
std::int64_t IdOrca(const Value& resposta) {
  return resposta.Find("ID_ORCA") ? *resposta["ID_ORCA"].AsInt64() : -1;
}

// ---- POST /orcamento ---------------------------------------------------------------

TEST_F(OrcamentoTest, CompleteBudgetIsStoredColumnByColumn) {
  // DATA_ORCA and HORA come from the body (10:42:07). INFO_ORIGEM_GRAVACAO instead records this
  // fixed clock (10:45:09), the moment of writing.
  util::FakeClock clock(Local(2024, 3, 15, 10, 45, 9));
  HttpResult r = Post("/orcamento", Orcamento());
  Value a = Resposta(r);
  // Checks the exact keys and their order in a successful answer.
  EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "ID_ORCA",
                                                  "COD_FILIAL", "EndsAt"}))
      << r.body;
  ASSERT_EQ(Codigo(a), 1) << r.body;
  EXPECT_EQ(Descricao(a), "Insert do or" + R + "amento");
  EXPECT_EQ(a["COD_FILIAL"].Text(), "1");
  const std::int64_t id = IdOrca(a);

  auto cab = Cabecalho(id);
  ASSERT_EQ(cab.size(), 1u);
  Confere(cab[0],
          {{"COD_FILIAL", "1"},
           {"EST_FILIAL", "1"},
           {"CLI_ORCA", "9701"},
           {"CLI_FILIAL", "3"},
           {"CLIENTE", "Distribuidora Três Irmãos Ltda"},
           {"CODVEND", "9703"},
           {"VEND_FILIAL", "3"},  // the seller's own branch wins over the body's
           {"DATA_ORCA", "15/03/2024"},
           {"HORA", "10:42:07"},
           {"VAL_PRODUTOS", "100"},
           {"VALOR", "110"},
           {"DESCONTO", "0"},
           {"SUB_TOTAL", "110"},
           {"PLANOFINAN", "9704"},
           {"PLANOFINAN_FILIAL", "2"},
           {"DADOS", "Entregar na doca 2"},
           {"GEO_COORDENADAS", "-23.66,-52.60"},
           {"INFO_ORIGEM_GRAVACAO", "15/03/2024 10:45:09 VERSAO:2.3.1 VENDEDOR :9703 QTD ITENS :3"},
           {"STATUS", "1"},
           {"FRETE", "1.234,50"},
           {"VALOR_FRETE", "10"},
           {"DATA_PREVISAO", "20/03/2024"},
           {"CODE_WEB", kNull}},
          "ORCA");

  auto itens = Itens(id);
  ASSERT_EQ(itens.size(), 3u);
  const Linha comum = {{"COD_FILIAL", "1"},     {"FILIAL_ORCA", "1"},   {"EST_FILIAL", "1"},
                       {"FK_ID_DADOSPRO", "9701"}, {"FK_COD_FILIAL", "1"}, {"DESCONTO", "0"},
                       {"DESC_UNITARIO", "0"},  {"DESC_RAT_UNITARIO", "0"}, {"CUSTO", "6,5"},
                       {"PRECO_TABELA", "10"},  {"STATUS_VENDIDO", "N"}, {"OBSPRO", kNull},
                       {"CFOP", kNull},         {"VALOR_ICMS", kNull},  {"STATUS_ESTOQUE", "0"}};
  // Each item's freight share is proportional to its value: 10 x 30/100 = 3, 10 x 30/100 = 3 and
  // 10 x 40/100 = 4.
  const Linha proprios[] = {
      {{"COD_PROD", "ORC-A"}, {"VALORLIQ", "10"}, {"QTD", "3"}, {"VALOR_FRETE", "3"}},
      {{"COD_PROD", "ORC-B"}, {"VALORLIQ", "15"}, {"QTD", "2"}, {"VALOR_FRETE", "3"}},
      {{"COD_PROD", "ORC-C"}, {"VALORLIQ", "12,5"}, {"QTD", "3,2"}, {"VALOR_FRETE", "4"}},
  };
  std::int64_t anterior = 0;
  for (size_t i = 0; i < 3; ++i) {
    Confere(itens[i], comum, "item " + std::to_string(i));
    Confere(itens[i], proprios[i], "item " + std::to_string(i));
    EXPECT_EQ(itens[i]["ID_ORCA"], std::to_string(id));
    // ID_PRODORCA grows with the order of the items in the body.
    EXPECT_GT(std::stoll(itens[i]["ID_PRODORCA"]), anterior);
    anterior = std::stoll(itens[i]["ID_PRODORCA"]);
  }
}

TEST_F(OrcamentoTest, HeaderProblemsAreCollectedInOrder) {
  struct Caso {
    std::string nome;
    std::vector<std::string> remover;
    std::vector<std::pair<std::string, Value>> definir;
    std::string mensagens;
  };
  // Problems are listed in the server's order of checking, not in the body's order. The last case
  // removes VERSAO_MOBILE, LINK_GEO, VALOR and DATA_ORCA, yet the message lists DATA_ORCA, VALOR,
  // LINK_GEO and VERSAO_MOBILE. A missing CLI_ORCA is reported as COD_CLI, and a customer of 0 is
  // looked up by CGC_CLI.
  const std::vector<Caso> casos = {
      {"three keys missing", {"NOME_CLI", "STATUS", "OBS_GERAL"}, {},
       kFalta + "NOME_CLI" + kFalta + "STATUS" + kFalta + "OBS_GERAL"},
      {"no customer key", {"CLI_ORCA"}, {}, kFalta + "COD_CLI"},
      {"customer 0 without document", {"CGC_CLI"}, {{"CLI_ORCA", Value::Int(0)}}, kFalta + "CGC_CLI"},
      {"unknown document", {}, {{"CLI_ORCA", Value::Int(0)}, {"CGC_CLI", Value::Str("99.999.999/0001-99")}},
       " Cliente n" + R + "o localizado :99.999.999/0001-99"},
      {"unknown customer code", {}, {{"CLI_ORCA", Value::Int(424242)}, {"CGC_CLI", Value::Str("000.000.001-91")}},
       " Cliente n" + R + "o localizado :000.000.001-91"},
      {"seller without branch, none in the body", {"VEND_FILIAL"}, {{"CODVEND", Value::Int(9702)}},
       kFalta + "VEND_FILIAL"},
      {"ISO date", {}, {{"DATA_ORCA", Value::Str("2024-03-15")}}, " Erro no formato do campo DATA_ORCA"},
      {"totals missing", {"TOTAL_NT", "DESCONTO_NT"}, {}, kFalta + "TOTAL_NT" + kFalta + "DESCONTO_NT"},
      {"value, position and version missing", {"VERSAO_MOBILE", "LINK_GEO", "VALOR", "DATA_ORCA"}, {},
       kFalta + "DATA_ORCA" + kFalta + "VALOR" + kFalta + "LINK_GEO" + kFalta + "VERSAO_MOBILE"},
  };
  // The row count and the generator are read once and compared after all the cases, so any single
  // case that wrote or took a number shows up.
  const std::int64_t antes = Contagem("ORCA"), gerador = Gerador("GEN_ORCA_ID");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Value body = Orcamento();
    for (const auto& k : c.remover) Remove(body, k);
    for (const auto& [k, v] : c.definir) body.Set(k, v);
    // A fresh capture for each case. The log must hold both the body as received and "Erro "
    // followed by the answer.
    log::Capture capture;
    HttpResult r = Post("/orcamento", body);
    Value a = Resposta(r);
    EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    EXPECT_EQ(Codigo(a), -3);
    EXPECT_EQ(Descricao(a), "Erro Insert orcamento:" + c.mensagens);
    EXPECT_TRUE(capture.Contains("Json do orçamento de origem FDV:" + json::Write(body)));
    EXPECT_TRUE(capture.Contains("Erro " + r.body));
  }
  // Refused in the header: nothing written and no number taken.
  EXPECT_EQ(Contagem("ORCA"), antes);
  EXPECT_EQ(Gerador("GEN_ORCA_ID"), gerador);
}

TEST_F(OrcamentoTest, KeysReadWithoutCheckAndBadBodiesFailTheRequest) {
  struct Caso {
    std::string nome;
    std::function<void(Value&)> muda;
    std::string corpoBruto;  // sent instead of the budget when not empty
    int codigo;
    std::string prefixo;
    std::vector<std::string> chaves;
  };
  const std::vector<std::string> envelope = {"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"};
  // These cases are checked only by code, prefix and key set. The unparseable bodies answer -1
  // without StartsAt, and an array body answers -2 without StartsAt or EndsAt, all with HTTP
  // status 200.
  const std::vector<Caso> casos = {
      {"discount missing beside the total", [](Value& b) { Remove(b, "DESCONTO_NT"); }, "", -3,
       "Erro Insert orcamento:", envelope},
      {"plan missing", [](Value& b) { Remove(b, "COD_PGTO"); }, "", -3, "Erro Insert orcamento:", envelope},
      {"seller not an integer", [](Value& b) { b.Set("CODVEND", Value::Str("12a")); }, "", -3,
       "Erro Insert orcamento:", envelope},
      {"status not an integer", [](Value& b) { b.Set("STATUS", Value::Str("1.0")); }, "", -3,
       "Erro Insert orcamento:", envelope},
      {"item count missing", [](Value& b) { Remove(b, "NUM_ITENS"); }, "", -3, "Erro Insert orcamento:",
       envelope},
      {"customer not found, no document", [](Value& b) {
         b.Set("CLI_ORCA", Value::Int(424242));
         Remove(b, "CGC_CLI");
       }, "", -3, "Erro Insert orcamento:", envelope},
      {"items missing", [](Value& b) { Remove(b, "ITENS_ORCAMENTO"); }, "", -3, "Erro Insert orcamento:",
       envelope},
      {"items not a list", [](Value& b) { b.Set("ITENS_ORCAMENTO", Value::Object()); }, "", -3,
       "Erro Insert orcamento:", envelope},
      {"item without product code", [](Value& b) { Remove(b["ITENS_ORCAMENTO"][1], "COD_PROD"); }, "", -3,
       "Erro Insert orcamento:", envelope},
      {"not JSON", {}, "{\"CLI_ORCA\": ", -1,
       "Erro Json or" + R + "amento n" + R + "o localizado na conex" + R + "o !", {"CodStatus", "DescricaoStatus", "EndsAt"}},
      {"empty body", {}, " ", -1, "Erro Json or" + R + "amento n" + R + "o localizado na conex" + R + "o !",
       {"CodStatus", "DescricaoStatus", "EndsAt"}},
      {"array body", {}, "[" + json::Write(Orcamento()) + "]", -2, "Erro post orcamento: Erro :",
       {"CodStatus", "DescricaoStatus"}},
  };
  const std::int64_t antes = Contagem("ORCA"), itens = Contagem("PRODORCA");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Value body = Orcamento();
    if (c.muda) c.muda(body);
    HttpResult r = c.corpoBruto.empty() ? Post("/orcamento", body) : Post("/orcamento", c.corpoBruto);
    EXPECT_EQ(r.status, 200);
    Value a = Resposta(r);
    EXPECT_EQ(Chaves(a), c.chaves) << r.body;
    EXPECT_EQ(Codigo(a), c.codigo) << r.body;
    EXPECT_EQ(Descricao(a).rfind(c.prefixo, 0), 0u) << r.body;
    // For -1 the whole description is fixed, so it is compared exactly and not only as a prefix.
    if (c.codigo == -1) {
      EXPECT_EQ(Descricao(a), c.prefixo);
    }
  }
  EXPECT_EQ(Contagem("ORCA"), antes);
  EXPECT_EQ(Contagem("PRODORCA"), itens);
}

TEST_F(OrcamentoTest, CustomerSellerBranchAndDatesResolve) {
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, Value>> definir;
    std::vector<std::string> remover;
    Linha esperado;
  };
  // The cases cover how each field is resolved. Customer 0 is found by CNPJ. Seller 9702, who has
  // no branch, takes the body's VEND_FILIAL 5, while 9703 takes its own branch 3 over the body's
  // 9. A missing or non-integer COD_FILIAL becomes branch 1. An unknown plan is stored with branch
  // 0. An unreadable discount becomes 0, and SUB_TOTAL follows TOTAL_NT.
  const std::vector<Caso> casos = {
      {"customer by CNPJ", {{"CLI_ORCA", Value::Int(0)}}, {}, {{"CLI_ORCA", "9701"}, {"CLI_FILIAL", "3"}}},
      {"customer by code as text", {{"CLI_ORCA", Value::Str("9701")}}, {}, {{"CLI_ORCA", "9701"}, {"CLI_FILIAL", "3"}}},
      {"seller without branch takes the body's", {{"CODVEND", Value::Int(9702)}, {"VEND_FILIAL", Value::Str("5")}}, {},
       {{"CODVEND", "9702"}, {"VEND_FILIAL", "5"}}},
      {"branch absent is the company's", {}, {"COD_FILIAL"}, {{"COD_FILIAL", "1"}, {"EST_FILIAL", "1"}}},
      {"branch not an integer is the company's", {{"COD_FILIAL", Value::Str("x")}}, {}, {{"COD_FILIAL", "1"}}},
      {"date without time", {{"DATA_ORCA", Value::Str("01/02/2025")}}, {}, {{"DATA_ORCA", "01/02/2025"}, {"HORA", "00:00:00"}}},
      {"unreadable expected date", {{"DATA_PREVISAO", Value::Str("amanhã")}}, {}, {{"DATA_PREVISAO", kNull}}},
      {"no expected date, no freight text", {}, {"DATA_PREVISAO", "FRETE"}, {{"DATA_PREVISAO", kNull}, {"FRETE", ""}}},
      {"unknown plan", {{"COD_PGTO", Value::Int(777)}}, {}, {{"PLANOFINAN", "777"}, {"PLANOFINAN_FILIAL", "0"}}},
      {"decimals in both notations", {{"VALOR", Value::Str("99,9")}, {"TOTAL_NT", Value::Str("109.9")}, {"DESCONTO_NT", Value::Str("abc")}}, {},
       {{"VAL_PRODUTOS", "99,9"}, {"VALOR", "109,9"}, {"DESCONTO", "0"}, {"SUB_TOTAL", "109,9"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Value body = Orcamento();
    for (const auto& [k, v] : c.definir) body.Set(k, v);
    for (const auto& k : c.remover) Remove(body, k);
    HttpResult r = Post("/orcamento", body);
    Value a = Resposta(r);
    ASSERT_EQ(Codigo(a), 1) << r.body;
    auto cab = Cabecalho(IdOrca(a));
    ASSERT_EQ(cab.size(), 1u);
    Confere(cab[0], c.esperado, c.nome);
  }
}

TEST_F(OrcamentoTest, QuantitiesReadInEitherNotation) {
  // A comma, a dot and a JSON number all give 12,5. "abc" and the thousands form "1.234,5" are
  // accepted but stored as 0.
  const std::vector<std::pair<Value, std::string>> casos = {
      {Value::Str("12,5"), "12,5"}, {Value::Str("12.5"), "12,5"}, {Value::Number("12.5"), "12,5"},
      {Value::Str("abc"), "0"},     {Value::Str("1.234,5"), "0"},
  };
  for (const auto& [qtd, esperado] : casos) {
    SCOPED_TRACE(json::Write(qtd));
    Value body = Orcamento();
    Value itens = Value::Array();
    itens.Push(Item("ORC-A", Value::Int(10), qtd));
    body.Set("ITENS_ORCAMENTO", itens);
    Value a = Resposta(Post("/orcamento", body));
    ASSERT_EQ(Codigo(a), 1);
    auto linhas = Itens(IdOrca(a));
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0]["QTD"], esperado);
  }
}

TEST_F(OrcamentoTest, FreightSharesAlwaysAddUpToTheHeader) {
  struct Caso {
    std::string nome;
    std::vector<std::pair<double, double>> itens;  // net price, quantity
    std::string total, frete;                      // "TOTAL_NT", "VALOR_FRETE" ("" = absent)
    std::string cabecalho;
    std::vector<std::string> partes;
  };
  // The numbers show the shares are taken over TOTAL_NT less the freight. In "thirds" each share
  // is 10/30 of 10 = 3,3333, and the last takes the rest, 3,3334, so the sum is exactly 10. In
  // "odd cents" the base is 30.15 - 2.33 = 27.82, and 2.33 x 23.31/27.82 = 1,9523. In the last
  // case the base is 10 - 10 = 0, so the header and the share are stored as 0.
  const std::vector<Caso> casos = {
      {"30/30/40 over 10", {{10, 3}, {15, 2}, {12.5, 3.2}}, "110", "10", "10", {"3", "3", "4"}},
      {"thirds", {{10, 1}, {10, 1}, {10, 1}}, "40", "10", "10", {"3,3333", "3,3333", "3,3334"}},
      {"odd cents", {{7.77, 3}, {1.01, 1}, {0.5, 7}}, "30.15", "2.33", "2,33", {"1,9523", "0,0846", "0,2931"}},
      {"no freight", {{10, 3}, {15, 2}}, "60", "", "0", {"0", "0"}},
      {"nothing to share over", {{10, 1}}, "10", "10", "0", {"0"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Value body = Orcamento();
    Value itens = Value::Array();
    const char* codigos[] = {"ORC-A", "ORC-B", "ORC-C"};
    for (size_t i = 0; i < c.itens.size(); ++i)
      itens.Push(Item(codigos[i], Value::Double(c.itens[i].first), Value::Double(c.itens[i].second)));
    body.Set("ITENS_ORCAMENTO", itens);
    body.Set("TOTAL_NT", Value::Str(c.total));
    if (c.frete.empty())
      Remove(body, "VALOR_FRETE");
    else
      body.Set("VALOR_FRETE", Value::Str(c.frete));
    Value a = Resposta(Post("/orcamento", body));
    ASSERT_EQ(Codigo(a), 1);
    const std::int64_t id = IdOrca(a);
    EXPECT_EQ(Cabecalho(id)[0]["VALOR_FRETE"], c.cabecalho);
    auto linhas = Itens(id);
    ASSERT_EQ(linhas.size(), c.partes.size());
    for (size_t i = 0; i < linhas.size(); ++i) EXPECT_EQ(linhas[i]["VALOR_FRETE"], c.partes[i]) << "item " << i;
    // The database adds the shares exactly.
    auto soma = Linhas("select sum(p.VALOR_FRETE) S, max(o.VALOR_FRETE) H from PRODORCA p join ORCA o on "
                       "o.ID_ORCA = p.ID_ORCA and o.COD_FILIAL = p.FILIAL_ORCA where p.ID_ORCA = :id",
                       id);
    EXPECT_EQ(soma[0]["S"], soma[0]["H"]);
  }
}

TEST_F(OrcamentoTest, ItemProblemsStoreNothingAndTheNumberIsNotReused) {
  struct Caso {
    std::string nome;
    std::function<void(Value&)> muda;
    std::string mensagens;
  };
  // Item problems are listed item by item. QTD of item 0 comes before the problems of item 2, and
  // within item 2 FK_ID_DADOSPRO comes before CUSTO. ORC-D exists, but not in branch 1.
  const std::vector<Caso> casos = {
      {"unknown product among three", [](Value& itens) { itens[1].Set("COD_PROD", Value::Str("NAO-EXISTE")); },
       " Produto n" + R + "o localizado :NAO-EXISTE"},
      {"product not stocked in the branch", [](Value& itens) { itens[0].Set("COD_PROD", Value::Str("ORC-D")); },
       " Produto n" + R + "o localizado :ORC-D"},
      {"item values missing or not integers",
       [](Value& itens) {
         Remove(itens[2], "CUSTO");
         itens[2].Set("FK_ID_DADOSPRO", Value::Str("x"));
         Remove(itens[0], "QTD");
       },
       kFalta + "QTD" + kFalta + "FK_ID_DADOSPRO" + kFalta + "CUSTO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::int64_t orcas = Contagem("ORCA"), itens = Contagem("PRODORCA");
    // The number the failing budget will take. After the refusal the generator must equal it:
    // exactly one number taken and not written.
    const std::int64_t numero = Gerador("GEN_ORCA_ID") + 1;
    Value body = Orcamento();
    c.muda(body["ITENS_ORCAMENTO"]);
    HttpResult r = Post("/orcamento", body);
    Value a = Resposta(r);
    EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    EXPECT_EQ(Codigo(a), -5) << r.body;
    EXPECT_EQ(Descricao(a), "Erro no insert dos produtos do orcamento devido :" + c.mensagens);
    EXPECT_EQ(Contagem("ORCA"), orcas);
    EXPECT_EQ(Contagem("PRODORCA"), itens);
    EXPECT_EQ(Gerador("GEN_ORCA_ID"), numero);  // taken, and lost
    Value ok = Resposta(Post("/orcamento", Orcamento()));
    ASSERT_EQ(Codigo(ok), 1);
    // The next good budget gets a later number, so the lost one is not reused.
    EXPECT_GT(IdOrca(ok), numero);
  }
}

TEST_F(OrcamentoTest, FiscalPathComputesIcmsPisAndCofins) {
  struct Restaura {
    // Restores the configuration when the test leaves, even after a failed ASSERT, so the other
    // tests run on the non-fiscal path.
    ~Restaura() { Executa("update CONFIG set USA_TES = 0, PIS_COFINS_NFCE = 0"); }
  } restaura;
  // One item of 3 x 10.00 with a list price of 11.00, and all the freight of 5.00:
  // goods 35.00, ICMS base 60% = 21.00, ICMS 18% = 3.78.
  Value body = Orcamento();
  Value item = Item("ORC-A", Value::Int(10), Value::Int(3));
  item.Set("DESCONTO", Value::Int(1));
  item.Set("PRECO_UNIT", Value::Int(11));
  item.Set("DESC_UNITARIO", Value::Int(99));  // computed on this path, not read
  Value itens = Value::Array();
  itens.Push(item);
  body.Set("ITENS_ORCAMENTO", itens);
  body.Set("TOTAL_NT", Value::Int(35));
  body.Set("VALOR_FRETE", Value::Int(5));

  const Linha comum = {{"CFOP", "5102"},        {"ICMS", "18"},          {"SIT", "020"},
                       {"BASCALC_PRODUTO", "60"}, {"VALOR_BASEICMS", "21"}, {"VALOR_ICMS", "3,78"},
                       {"MVA", "40"},           {"MOD_BC_ICMS", "3"},    {"CST_IPI", "53"},
                       {"IPI_BC", "100"},       {"CST_PIS", "01"},       {"PIS_BC", "100"},
                       {"ALIQ_PIS", "1,65"},    {"CST_COFINS", "01"},    {"COFINS_BC", "100"},
                       {"ALIQ_COFINS", "7,6"},  {"VALOR_FRETE", "5"},    {"DESC_UNITARIO", "3"},
                       {"PRECO_TABELA", "11"},  {"DESCONTO", "1"}};
  struct Caso {
    int pisCofinsNfce;
    Linha esperado;
  };
  // Mode 2 bases PIS and COFINS on the goods of 35: 35 x 1.65% = 0.5775 and 35 x 7.6% = 2.66. In
  // mode 3 the base is 35 - 3.78 = 31.22, giving 31.22 x 1.65% = 0.5151 and 31.22 x 7.6% = 2.3727,
  // rounded to four places.
  const std::vector<Caso> casos = {
      {2, {{"VALOR_BC_PIS", "35"}, {"VALOR_PIS", "0,5775"}, {"VALOR_BC_COFINS", "35"}, {"VALOR_COFINS", "2,66"}}},
      // The ICMS is taken out of the base: 3.78 x 100% lower.
      {3, {{"VALOR_BC_PIS", "31,22"}, {"VALOR_PIS", "0,5151"}, {"VALOR_BC_COFINS", "31,22"}, {"VALOR_COFINS", "2,3727"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pisCofinsNfce);
    // Set before each post. The server reads the configuration from the database, so one running
    // server serves both modes.
    Executa("update CONFIG set USA_TES = 1, PIS_COFINS_NFCE = " + std::to_string(c.pisCofinsNfce));
    HttpResult r = Post("/orcamento", body);
    Value a = Resposta(r);
    ASSERT_EQ(Codigo(a), 1) << r.body;
    auto linhas = Itens(IdOrca(a));
    ASSERT_EQ(linhas.size(), 1u);
    Confere(linhas[0], comum, "fiscal");
    Confere(linhas[0], c.esperado, "fiscal");
  }
  // A code shared by two products cannot name the item's tax data.
  Value dup = body;
  // ORC-DUP is a code shared by two products, so the item's tax data cannot be chosen. It is
  // refused at the header stage (-3), and no header is written.
  dup["ITENS_ORCAMENTO"][0].Set("COD_PROD", Value::Str("ORC-DUP"));
  const std::int64_t orcas = Contagem("ORCA");
  Value a = Resposta(Post("/orcamento", dup));
  EXPECT_EQ(Codigo(a), -3);
  EXPECT_EQ(Descricao(a).rfind("Erro Insert orcamento:", 0), 0u);
  EXPECT_EQ(Contagem("ORCA"), orcas);
}

TEST_F(OrcamentoTest, AmountsOutOfRangeRefuseTheDocument) {
  // A freight of 10 over goods declared as 10.001 gives a ratio of 10000: an
  // item of 1e9 x 1000 would take a share far beyond any amount.
  Value partilha = Orcamento();
  Value itens = Value::Array();
  itens.Push(Item("ORC-A", Value::Int(1000000000), Value::Int(1000)));
  itens.Push(Item("ORC-B", Value::Int(1), Value::Int(1)));
  partilha.Set("ITENS_ORCAMENTO", itens);
  partilha.Set("TOTAL_NT", Value::Str("10.001"));
  partilha.Set("VALOR_FRETE", Value::Str("10"));
  Value freteEnorme = Orcamento();
  freteEnorme.Set("VALOR_FRETE", Value::Str("100000000000000000000"));
  Value coleta = Value::Object();
  coleta.Add("DESCRICAO", Value::Str("Contagem com quantidade absurda"));
  coleta.Add("COD_FILIAL", Value::Str("1"));
  Value ci = Value::Array();
  Value e = Value::Object();
  e.Add("FKID", Value::Str("ORC-A"));
  e.Add("COD_FILIAL", Value::Int(1));
  e.Add("QTD", Value::Str("10000000000000000"));
  e.Add("OBS_PRO", Value::Str(""));
  ci.Push(e);
  coleta.Add("ITENS_COLETA", ci);

  // All three cases are refused at the header stage with -3 and a "fora da faixa" range message:
  // the share of 1e9 x 1000 goods at a ratio of 10000, a freight of 1e20, and a collected quantity
  // of 1e16.
  const std::vector<std::tuple<std::string, std::string, Value>> casos = {
      {"an item's freight share", "/orcamento", partilha},
      {"the header's freight", "/orcamento", freteEnorme},
      {"a collected item's value", "/orcamento_coleta", coleta},
  };
  for (const auto& [nome, rota, body] : casos) {
    SCOPED_TRACE(nome);
    const std::int64_t orcas = Contagem("ORCA"), linhas = Contagem("PRODORCA");
    HttpResult r = Post(rota, body);
    Value a = Resposta(r);
    EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    EXPECT_EQ(Codigo(a), -3) << r.body;
    EXPECT_EQ(Descricao(a).rfind("Erro Insert orcamento:", 0), 0u) << r.body;
    // Refused by the range check itself, not by the database.
    EXPECT_NE(Descricao(a).find("fora da faixa"), std::string::npos) << r.body;
    EXPECT_EQ(Contagem("ORCA"), orcas);
    EXPECT_EQ(Contagem("PRODORCA"), linhas);
  }
}

TEST_F(OrcamentoTest, FailureAfterTheHeaderLeavesNothing) {
  // Fetching /api gives a session cookie, so both posts below share one server session.
  HttpResult login = MainGet("/api");
  const std::string cookie = login.Cookie("dtsessionid");
  ASSERT_FALSE(cookie.empty());

  Value orcamento = Orcamento();
  // The answer is expected to mention "falha provocada", a failure raised only after the header
  // was inserted.
  orcamento["ITENS_ORCAMENTO"][2].Set("OBS_PRO", Value::Str("FALHA PROVOCADA"));
  Value coleta = Value::Object();
  coleta.Add("DESCRICAO", Value::Str("Contagem gôndola 4"));
  coleta.Add("COD_FILIAL", Value::Str("1"));
  Value ci = Value::Array();
  for (const char* obs : {"", "FALHA PROVOCADA"}) {
    Value e = Value::Object();
    e.Add("FKID", Value::Str("ORC-A"));
    e.Add("COD_FILIAL", Value::Int(1));
    e.Add("QTD", Value::Int(2));
    e.Add("OBS_PRO", Value::Str(obs));
    ci.Push(e);
  }
  coleta.Add("ITENS_COLETA", ci);

  const std::vector<std::pair<std::string, Value>> casos = {{"/orcamento", orcamento}, {"/orcamento_coleta", coleta}};
  for (const auto& [rota, body] : casos) {
    SCOPED_TRACE(rota);
    const std::int64_t orcas = Contagem("ORCA"), itens = Contagem("PRODORCA");
    const std::int64_t numero = Gerador("GEN_ORCA_ID") + 1;
    Value a = Resposta(Post(rota, body, cookie));
    EXPECT_EQ(Codigo(a), -3);
    EXPECT_NE(Descricao(a).find("falha provocada"), std::string::npos) << Descricao(a);
    // The session's next request commits whatever its transaction holds.
    Value ok = Resposta(Post("/orcamento", Orcamento(), cookie));
    ASSERT_EQ(Codigo(ok), 1);
    // The failed budget's number has no header and no items even after the session committed, so
    // its rows were rolled back rather than left for the next commit.
    EXPECT_TRUE(Cabecalho(numero).empty());
    EXPECT_TRUE(Itens(numero).empty());
    // Exactly one header and three items more: only the good budget was committed.
    EXPECT_EQ(Contagem("ORCA"), orcas + 1);
    EXPECT_EQ(Contagem("PRODORCA"), itens + 3);
  }
}

TEST_F(OrcamentoTest, RequestsOfOneSessionDoNotInterleave) {
  const std::string cookie = MainGet("/api").Cookie("dtsessionid");
  ASSERT_FALSE(cookie.empty());
  const int n = 4;
  // With mesmaSessao, all n posts share the cookie. The cookie is captured by reference, which
  // holds because every future is joined before envia returns.
  auto envia = [&](bool mesmaSessao) {
    std::vector<std::future<HttpResult>> pedidos;
    for (int i = 0; i < n; ++i)
      pedidos.push_back(std::async(std::launch::async, [&, mesmaSessao] {
        return Post("/orcamento", Orcamento(), mesmaSessao ? cookie : "");
      }));
    std::vector<std::int64_t> numeros;
    for (auto& f : pedidos) {
      HttpResult r = f.get();
      Value a = Resposta(r);
      EXPECT_EQ(Codigo(a), 1) << r.body;
      numeros.push_back(IdOrca(a));
      EXPECT_EQ(Itens(IdOrca(a)).size(), 3u);
    }
    return numeros;
  };

  // One session: each budget is logged as received and as stored, and the
  // next one starts only after the previous one ended.
  {
    log::Capture capture;
    envia(true);
    int abertos = 0, maximo = 0, concluidos = 0;
    for (const auto& m : capture.Messages()) {
      // "Json do orçamento" opens a budget and "OK " closes it. A maximum of 1 open at any time
      // shows the session's requests ran one after another.
      if (m.rfind("Json do orçamento de origem FDV:", 0) == 0) maximo = std::max(maximo, ++abertos);
      if (m.rfind("OK ", 0) == 0) {
        --abertos;
        ++concluidos;
      }
    }
    EXPECT_EQ(concluidos, n);
    EXPECT_EQ(maximo, 1);
  }

  // Separate sessions at once: distinct numbers, each budget whole.
  auto numeros = envia(false);
  // Parallel sessions must each get a distinct ID_ORCA.
  EXPECT_EQ(std::set<std::int64_t>(numeros.begin(), numeros.end()).size(), static_cast<size_t>(n));
}

// ---- POST /orcamento_coleta ----------------------------------------------------------

Value Coleta(std::vector<std::pair<std::string, Value>> itens) {
  Value b = Value::Object();
  b.Add("DESCRICAO", Value::Str("Reposição corredor 3"));
  b.Add("COD_FILIAL", Value::Str("1"));
  Value lista = Value::Array();
  for (auto& [codigo, qtd] : itens) {
    Value e = Value::Object();
    e.Add("FKID", Value::Str(codigo));
    e.Add("COD_FILIAL", Value::Int(1));
    e.Add("QTD", qtd);
    // Only ORC-B carries an observation, so the test can see it reach OBSPRO while the empty one
    // stays NULL.
    e.Add("OBS_PRO", Value::Str(codigo == "ORC-B" ? "conferir validade" : ""));
    lista.Push(e);
  }
  b.Add("ITENS_COLETA", lista);
  return b;
}

TEST_F(OrcamentoTest, CollectorBudgetTakesPricesFromTheProducts) {
  util::FakeClock clock(Local(2025, 6, 2, 14, 5, 33));
  // A budget of branch 2 that happens to carry the number this one will get
  // (rows replicated from another branch): its totals must stay as they are.
  const std::int64_t proximo = Gerador("GEN_ORCA_ID") + 1;
  // The inserted row is of branch 2 and has the number this collector budget is about to take. The
  // server must give branch 1 its own totals without touching this row.
  Executa("insert into ORCA (ID_ORCA, COD_FILIAL, CLIENTE, VALOR, VAL_PRODUTOS, SUB_TOTAL, STATUS) values (" +
          std::to_string(proximo) + ", 2, 'Outra filial', 999, 999, 999, 1)");
  // 3.333 x 3 = 9.999 -> 10.00 and 7.125 x 1 = 7.125 -> 7.13, per item.
  HttpResult r = Post("/orcamento_coleta", Coleta({{"ORC-C", Value::Int(3)}, {"ORC-B", Value::Str("1,0")}}));
  Value a = Resposta(r);
  EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "ID_ORCA",
                                                  "COD_FILIAL", "EndsAt"}));
  ASSERT_EQ(Codigo(a), 1) << r.body;
  EXPECT_EQ(Descricao(a), "Insert do or" + R + "amento");
  const std::int64_t id = IdOrca(a);
  ASSERT_EQ(id, proximo);
  // Ordered by branch, so index 0 is the new branch-1 row and index 1 is the pre-inserted branch-2
  // row.
  auto cab = Linhas("select * from ORCA where ID_ORCA = :id order by COD_FILIAL", id);
  ASSERT_EQ(cab.size(), 2u);
  Confere(cab[1], {{"COD_FILIAL", "2"}, {"VALOR", "999"}, {"VAL_PRODUTOS", "999"}, {"SUB_TOTAL", "999"}},
          "other branch");
  // The customer, seller and plan are the settings' defaults. CLIENTE and DADOS both come from
  // DESCRICAO. The totals are the item values 10.00 + 7.13 = 17,13, and no freight is stored.
  Confere(cab[0],
          {{"COD_FILIAL", "1"},
           {"EST_FILIAL", "1"},
           {"CLI_ORCA", "9701"},
           {"CLI_FILIAL", "3"},
           {"CLIENTE", "Reposição corredor 3"},
           {"DADOS", "Reposição corredor 3"},
           {"CODVEND", "9703"},
           {"VEND_FILIAL", "1"},
           {"PLANOFINAN", "9704"},
           {"PLANOFINAN_FILIAL", "1"},
           {"STATUS", "1"},
           {"DATA_ORCA", "02/06/2025"},
           {"HORA", "14:05:33"},  // the time of writing
           {"VAL_PRODUTOS", "17,13"},
           {"VALOR", "17,13"},
           {"SUB_TOTAL", "17,13"},
           {"DESCONTO", "0"},
           {"GEO_COORDENADAS", kNull},
           {"FRETE", kNull},
           {"VALOR_FRETE", kNull}},
          "ORCA");
  EXPECT_EQ(cab[0]["INFO_ORIGEM_GRAVACAO"].rfind("02/06/2025 14:05:33 VERSAO:", 0), 0u)
      << cab[0]["INFO_ORIGEM_GRAVACAO"];
  auto itens = Itens(id);
  ASSERT_EQ(itens.size(), 2u);
  // The net and list price (3,333) and the cost (2,1) come from the product row, not from the
  // body. The collector's items get no freight share (NULL).
  Confere(itens[0],
          {{"COD_PROD", "ORC-C"}, {"FK_ID_DADOSPRO", "9703"}, {"FK_COD_FILIAL", "1"}, {"EST_FILIAL", "1"},
           {"VALORLIQ", "3,333"}, {"PRECO_TABELA", "3,333"}, {"CUSTO", "2,1"}, {"QTD", "3"},
           {"DESCONTO", "0"}, {"DESC_UNITARIO", "0"}, {"DESC_RAT_UNITARIO", "0"}, {"OBSPRO", kNull},
           {"VALOR_FRETE", kNull}, {"STATUS_VENDIDO", "N"}},
          "item 0");
  // The quantity "1,0" is stored as 1.
  Confere(itens[1], {{"COD_PROD", "ORC-B"}, {"VALORLIQ", "7,125"}, {"QTD", "1"}, {"OBSPRO", "conferir validade"}},
          "item 1");
}

TEST_F(OrcamentoTest, CollectorRefusals) {
  struct Caso {
    std::string nome;
    std::string corpo;
    int codigo;
    std::string descricao;  // exact, or a prefix for errors
    bool exato;
  };
  Value semDescricao = Coleta({{"ORC-A", Value::Int(1)}});
  Remove(semDescricao, "DESCRICAO");
  // An unknown product is refused at the item stage (-5) with an exact message. A missing
  // DESCRICAO is refused at the header stage (-3) and checked by prefix. A body that is not JSON
  // answers -1 exactly.
  const std::vector<Caso> casos = {
      {"unknown product", json::Write(Coleta({{"ORC-A", Value::Int(1)}, {"NAO-EXISTE", Value::Int(2)}})), -5,
       "Erro no insert dos produtos do orcamento devido : Produto n" + R + "o localizado :NAO-EXISTE", true},
      {"no description", json::Write(semDescricao), -3, "Erro Insert orcamento:", false},
      {"not JSON", "DESCRICAO=x", -1, "Erro Json or" + R + "amento n" + R + "o localizado na conex" + R + "o !",
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::int64_t orcas = Contagem("ORCA"), itens = Contagem("PRODORCA");
    Value a = Resposta(Post("/orcamento_coleta", c.corpo));
    EXPECT_EQ(Codigo(a), c.codigo);
    if (c.exato) {
      EXPECT_EQ(Descricao(a), c.descricao);
    } else {
      EXPECT_EQ(Descricao(a).rfind(c.descricao, 0), 0u) << Descricao(a);
    }
    EXPECT_EQ(Contagem("ORCA"), orcas);
    EXPECT_EQ(Contagem("PRODORCA"), itens);
  }
}

// ---- POST /web/pedido ----------------------------------------------------------------

Value Pedido() {
  Value b = Value::Object();
  b.Add("CODIGO_CLIENTE", Value::Int(9701));
  b.Add("NOME_CLIENTE", Value::Str("Distribuidora Três Irmãos Ltda"));
  // The total of 50 is the goods of 52.5 less the discount of 2,5. The decimals come in both
  // notations.
  b.Add("TOTAL_PRODUTOS", Value::Str("52.5"));
  b.Add("TOTAL_ORCAMENTO", Value::Str("50"));
  b.Add("DESCONTO", Value::Str("2,5"));
  b.Add("COD_WEB", Value::Str("LOJA-000123"));
  b.Add("OBSERVACOES", Value::Str("Pagamento via PIX"));
  Value itens = Value::Array();
  Value a = Value::Object();
  a.Add("ID_PRODUTO", Value::Int(9701));
  a.Add("PRECO", Value::Str("9.5"));
  a.Add("QTD", Value::Int(5));
  itens.Push(a);
  Value b2 = Value::Object();
  b2.Add("ID_PRODUTO", Value::Str("9702"));
  b2.Add("PRECO", Value::Number("7.5"));
  b2.Add("QTD", Value::Str("1"));
  // With COD_PROD true, the item's stored code is taken from CODIGO_PRODUTO ("ARRUELA-WEB"). The
  // first item, without the flag, gets its code ORC-A from the product row.
  b2.Add("COD_PROD", Value::Bool(true));
  b2.Add("CODIGO_PRODUTO", Value::Str("ARRUELA-WEB"));
  b2.Add("DESC_RAT_UNITARIO", Value::Int(0));
  // The item's DESCONTO ends up stored as DESC_RAT_UNITARIO 0,75, replacing the 0 sent under that
  // name.
  b2.Add("DESCONTO", Value::Str("0,75"));
  itens.Push(b2);
  b.Add("ITENS_PEDIDO", itens);
  return b;
}

TEST_F(OrcamentoTest, WebOrderIsStoredAsABudget) {
  util::FakeClock clock(Local(2025, 7, 1, 8, 30, 0));
  log::Capture capture;
  HttpResult r = Post("/web/pedido", Pedido());
  Value a = Resposta(r);
  // The outgoing answer is logged verbatim.
  EXPECT_TRUE(capture.Contains("SAIDA POST ORCAMENTO: " + r.body));
  EXPECT_EQ(Chaves(a), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "NRO_PEDIDO", "EndsAt"}));
  ASSERT_EQ(Codigo(a), 1) << r.body;
  EXPECT_EQ(Descricao(a), "Pedido inserido com sucesso");
  // NRO_PEDIDO is the ID_ORCA under which the order was stored.
  const std::int64_t id = *a["NRO_PEDIDO"].AsInt64();
  auto cab = Cabecalho(id);
  ASSERT_EQ(cab.size(), 1u);
  Confere(cab[0],
          {{"COD_FILIAL", "1"},
           {"EST_FILIAL", "1"},
           {"VEND_FILIAL", "1"},
           {"CLI_ORCA", "9701"},
           {"CLI_FILIAL", "3"},
           {"CLIENTE", "Distribuidora Três Irmãos Ltda"},
           {"CODVEND", "9703"},
           {"PLANOFINAN", "9704"},
           {"PLANOFINAN_FILIAL", "1"},
           {"STATUS", "1"},
           {"DATA_ORCA", "01/07/2025"},
           {"HORA", "08:30:00"},
           {"VAL_PRODUTOS", "52,5"},
           {"VALOR", "50"},
           {"SUB_TOTAL", "50"},
           {"DESCONTO", "2,5"},
           {"DADOS", "Pagamento via PIX"},
           {"CODE_WEB", "LOJA-000123"}},
          "ORCA");
  auto itens = Itens(id);
  ASSERT_EQ(itens.size(), 2u);
  Confere(itens[0],
          {{"COD_FILIAL", "1"}, {"FILIAL_ORCA", "1"}, {"EST_FILIAL", "1"}, {"FK_COD_FILIAL", "1"},
           {"FK_ID_DADOSPRO", "9701"}, {"COD_PROD", "ORC-A"}, {"VALORLIQ", "9,5"}, {"QTD", "5"},
           {"DESCONTO", "0"}, {"DESC_UNITARIO", "0"}, {"DESC_RAT_UNITARIO", "0"}, {"CUSTO", "6,5"},
           {"PRECO_TABELA", "10"}, {"STATUS_VENDIDO", "N"}},
          "item 0");
  // The cost (4) and the list price (7,125) come from the database, since the body gives only the
  // price actually paid.
  Confere(itens[1],
          {{"FK_ID_DADOSPRO", "9702"}, {"COD_PROD", "ARRUELA-WEB"}, {"VALORLIQ", "7,5"}, {"QTD", "1"},
           {"DESC_RAT_UNITARIO", "0,75"}, {"CUSTO", "4"}, {"PRECO_TABELA", "7,125"}},
          "item 1");
}

TEST_F(OrcamentoTest, WebOrderRefusals) {
  struct Caso {
    std::string nome;
    std::function<void(Value&)> muda;
    std::string corpoBruto;
    int codigo;
    std::string descricao;
    bool exato;
    bool consomeNumero;
  };
  // consomeNumero marks the failures that take a generator number. These are the item-stage
  // refusals (-5) and the product code flag without its code (-3). The other header refusals take
  // none. On this route the messages carry "não" spelled out, not the replacement character.
  const std::vector<Caso> casos = {
      {"customer 0", [](Value& b) { b.Set("CODIGO_CLIENTE", Value::Int(0)); }, "", -3,
       "Erro Insert pedido: Tag da json codigo cliente não localizado \"", true, false},
      {"unknown customer and totals missing",
       [](Value& b) {
         b.Set("CODIGO_CLIENTE", Value::Int(424242));
         Remove(b, "TOTAL_ORCAMENTO");
         Remove(b, "COD_WEB");
       },
       "", -3,
       "Erro Insert pedido: Cliente não localizado :424242 Campo não localizado :TOTAL_ORCAMENTO Campo não "
       "localizado :COD_WEB",
       true, false},
      {"unknown product", [](Value& b) { b["ITENS_PEDIDO"][1].Set("ID_PRODUTO", Value::Int(424242)); }, "", -5,
       "Erro no insert dos produtos do pedido devido : Produto não localizado :424242", true, true},
      {"price missing", [](Value& b) { Remove(b["ITENS_PEDIDO"][0], "PRECO"); }, "", -5,
       "Erro no insert dos produtos do pedido devido : Campo não localizado :PRECO", true, true},
      {"product code flag without the code", [](Value& b) { Remove(b["ITENS_PEDIDO"][1], "CODIGO_PRODUTO"); },
       "", -3, "Erro Insert pedido:", false, true},
      {"no items", [](Value& b) { Remove(b, "ITENS_PEDIDO"); }, "", -5,
       "Erro no insert dos produtos do pedido devido : Campo não localizado :ITENS_PEDIDO", true, true},
      {"customer key missing", [](Value& b) { Remove(b, "CODIGO_CLIENTE"); }, "", -3, "Erro Insert pedido:", false,
       false},
      {"array body", {}, "[]", -1, "Erro Json orçamento não localizado na conexão !", true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::int64_t orcas = Contagem("ORCA"), itens = Contagem("PRODORCA");
    const std::int64_t gerador = Gerador("GEN_ORCA_ID");
    Value body = Pedido();
    if (c.muda) c.muda(body);
    const std::string texto = c.corpoBruto.empty() ? json::Write(body) : c.corpoBruto;
    log::Capture capture;
    HttpResult r = Post("/web/pedido", texto);
    Value a = Resposta(r);
    EXPECT_EQ(Codigo(a), c.codigo) << r.body;
    // The incoming text is logged verbatim in every case, even one that is not a valid order.
    EXPECT_TRUE(capture.Contains("Entrada POST ORCAMENTO: " + texto));
    if (c.codigo != -1) {
      EXPECT_TRUE(capture.Contains("SAIDA ERRO POST ORCAMENTO: " + r.body));
    }
    if (c.exato) {
      EXPECT_EQ(Descricao(a), c.descricao);
    } else {
      EXPECT_EQ(Descricao(a).rfind(c.descricao, 0), 0u) << Descricao(a);
    }
    EXPECT_EQ(Contagem("ORCA"), orcas);
    EXPECT_EQ(Contagem("PRODORCA"), itens);
    // The generator rises by exactly 1 when a number is consumed and stays put otherwise, while no
    // rows are written in either case.
    EXPECT_EQ(Gerador("GEN_ORCA_ID"), gerador + (c.consomeNumero ? 1 : 0));
  }
}

}  // namespace
}  // namespace tessaro
