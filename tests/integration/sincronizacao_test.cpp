// The partial synchronisation feeds against a real database: watermarks
// before and after changes, deletions, paging and the count routes.
#include <gtest/gtest.h>

#include <map>

#include "routes/tablet.h"
#include "server_fixture.h"
#include "util/brformat.h"
#include "util/clock.h"
#include "web/json/json.h"
#include "web/session.h"

namespace tessaro {
namespace {

using json::Value;
using test::HttpCall;

// The watermark of the product tests: 15/03/2030 10:30:00, after every seeded
// change, and the highest product id the client holds.
const std::string kMarca = "data=15/03/2030%2010:30:00&id=500";

// Fixture for the whole suite: one server and one database serve every test, and the rows seeded
// once in SetUpTestSuite are shared. Tests only read them, apart from the customer test, which
// adds its own changes after a fresh watermark.
class SincronizacaoTest : public test::ServerTest {
 protected:
  // Starts the server without extra scripts, then writes the products straight into the database
  // as the ERP would, all in a single transaction.
  static void SetUpTestSuite() {
    StartServer({});
    // Acting as the ERP: products changed around the watermark.
    db::Connection c(Params());
    // Nothing written below is visible to the server until the Commit at the end of the setup.
    c.Start();
    // Writes one product across four tables. The tbldadospro, tblestoque and tblcodigopro ids are
    // the product id with a leading 9 (12 becomes 912, 501 becomes 9501), which the collector test
    // expects. datalp, alteracao and dataEstoque go into the SQL verbatim, so callers pass quoted
    // dates or null; hora, horaEstoque and internet are quoted here.
    auto produto = [&](int id, int estFilial, const char* datalp, const char* hora, const char* alteracao,
                       const char* dataEstoque, const char* horaEstoque, const char* internet) {
      const std::string s = std::to_string(id);
      c.ExecuteImmediate(
          "insert into srqpro (id_pro, cod_filial, desc_pro, internet, datalp_pro, hora_alt_preco, "
          "data_alteracao_prod, classe_pro, perc_flex_acel, flex_dt_vigencia, id_aliquota, aliquota_filial, "
          "idrepl_aliquota, unid_pro, clafis_pro, peso_pro, pesave_pro) values (" + s + ", 1, 'Produto " + s +
          " açúcar', '" + internet + "', " + datalp + ", '" + hora + "', " + alteracao +
          ", 3, 12.5, '2030-04-30', 1, 1, 10, 'UN', '17019900', 1.5, 'T')");
      // est_filial takes estFilial, which is how product 15 ends up stocked in branch 2.
      c.ExecuteImmediate("insert into tbldadospro (id_dadospro, cod_filial, fk_id_pro, fk_cod_filial, est_filial, "
                         "status_ativo, preco, preco_esp, custo, qtd_promo) values (9" + s + ", 1, " + s + ", 1, " +
                         std::to_string(estFilial) + ", 1, 10.5, 9.9, 6.25, 0)");
      // Every product gets stock 42.5. Its date and time can move the product past the watermark
      // independently of the price date.
      c.ExecuteImmediate("insert into tblestoque (fk_id_dadospro, fk_cod_filial, estoque, data_estoque, "
                         "hora_estoque) values (9" + s + ", 1, 42.5, " + dataEstoque + ", '" + horaEstoque + "')");
      // The product's own code is 'P' plus its id, with status 1.
      c.ExecuteImmediate("insert into tblcodigopro (id_tblcodigopro, cod_pro, fk_id_pro, fk_cod_filial, status) "
                         "values (9" + s + ", 'P" + s + "', " + s + ", 1, 1)");
    };
    // Price changed at 11:00 on the watermark's day: new to the client.
    produto(501, 1, "'2030-03-15'", "11:00:00", "null", "'2030-01-01'", "08:00:00", "T");
    // Stock moved the next day: an update.
    produto(12, 1, "'2030-01-01'", "08:00:00", "null", "'2030-03-16'", "07:00:00", "F");
    // Stock moved exactly at the watermark: not sent (the time must be later).
    produto(13, 1, "'2030-01-01'", "08:00:00", "null", "'2030-03-15'", "10:30:00", "T");
    // Data changed at the watermark itself: sent.
    produto(14, 1, "'2030-01-01'", "08:00:00", "'2030-03-15 10:30:00'", "'2030-01-01'", "08:00:00", "T");
    // Changed, but stocked in branch 2: only the collectors see it.
    produto(15, 2, "'2030-03-20'", "09:00:00", "null", "'2030-01-01'", "08:00:00", "T");
    // A second barcode of 501 and a huge stock on 12.
    c.ExecuteImmediate("insert into tblcodigopro (id_tblcodigopro, cod_pro, fk_id_pro, fk_cod_filial, status) "
                       "values (99501, '7891234567895', 501, 1, 0)");
    // 912 is the tbldadospro row of product 12, so its QTD becomes 5000000.5, checked in
    // TabletFeedRowsKeepTheirTypes.
    c.ExecuteImmediate("update tblestoque set estoque = 5000000.5 where fk_id_dadospro = 912");
    // Deleted in the ERP after the watermark (another branch) and long before.
    c.ExecuteImmediate("insert into changes_tablet values ('SRQPRO', 77, 2, '2030-03-15 12:00:00')");
    // Dated before the watermark, so no case in this suite expects id 78. The third value, 2 for
    // id 77, comes back as the deletion's COD_FILIAL.
    c.ExecuteImmediate("insert into changes_tablet values ('SRQPRO', 78, 1, '2030-03-01 12:00:00')");
    c.Commit();
  }
  // Releases the listeners, engine, directory and database that StartServer created.
  static void TearDownTestSuite() { StopServer(); }
  void SetUp() override {
    ServerTest::SetUp();
    // Every test starts from the same tablet settings, so a test that changes them cannot affect
    // the next.
    routes::SetTabletSettings({"0", "0", "1"});
  }

  // Every page of a feed with pages of `limit`, joined.
  static std::vector<Value> Pages(const std::string& route, const std::string& params, const std::string& key,
                                  int limit) {
    // Rows of all pages in arrival order; duplicates stay, so the caller can compare the size
    // against the count route.
    std::vector<Value> rows;
    // skip advances by limit until a page comes back empty or without the key. With four rows and
    // limit 1, skips 0 to 3 give one row each and skip 4 ends the loop. With limit 100, skip 0
    // gives all four and skip 100 ends it.
    for (int skip = 0;; skip += limit) {
      Value page = Json(MainGet(route + "?" + params + "&limit=" + std::to_string(limit) +
                                "&skip=" + std::to_string(skip)));
      // An error object lacks the key, so it also ends the loop after this failure is reported.
      EXPECT_FALSE(page.Find("ERRO")) << json::Write(page);
      if (!page.Find(key) || page[key].Size() == 0) break;
      for (const Value& r : page[key].Items()) rows.push_back(r);
      // Stops a feed that never returns an empty page from looping forever.
      if (skip > 1000) break;
    }
    return rows;
  }
  static std::int64_t Count(const std::string& route, const std::string& params) {
    Value v = Json(MainGet(route + "/count?" + params));
    EXPECT_TRUE(v.Find("Count")) << json::Write(v);
    // -1 when Count is missing, so the comparison fails instead of dereferencing nothing.
    return v.Find("Count") ? *v["Count"].AsInt64() : -1;
  }
};

// Maps each row's id to its OPERACAO. A repeated id overwrites the earlier entry, so this map
// alone cannot reveal duplicates.
std::map<std::int64_t, std::string> Operacoes(const std::vector<Value>& rows, const char* id = "ID_PRO") {
  std::map<std::int64_t, std::string> m;
  for (const Value& r : rows) m[*r[id].AsInt64()] = r["OPERACAO"].AsString();
  return m;
}

TEST_F(SincronizacaoTest, TabletFeedAroundTheWatermark) {
  struct Case {
    std::string params;
    std::map<std::int64_t, std::string> expected;
  };
  // With id=500, INSERT or UPDATE follows the product id: 501 is above 500 and new, while 12 and
  // 14 are UPDATE. Without id all three are INSERT. In the filtered case, 12 drops out because its
  // internet flag is 'F'. The 21/03 watermark is later than every change, including product 15 on
  // 20/03.
  const std::vector<Case> cases = {
      {kMarca, {{501, "INSERT"}, {12, "UPDATE"}, {14, "UPDATE"}, {77, "DELETE"}}},
      // Without id every changed product is new to the client.
      {"data=15/03/2030%2010:30:00", {{501, "INSERT"}, {12, "INSERT"}, {14, "INSERT"}, {77, "DELETE"}}},
      // Only active web-shop products of the sales-force branch (deletions always).
      {kMarca + "&status=1&filtro_produto_internet=1", {{501, "INSERT"}, {14, "UPDATE"}, {77, "DELETE"}}},
      // After everything: nothing.
      {"data=21/03/2030%2000:00:00&id=600", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Limit 1 puts every row on its own page, so a row lost or repeated at a page boundary would
    // show up.
    for (int limit : {100, 1}) {
      std::vector<Value> rows = Pages("/sincroniza/produtos", c.params, "produtos", limit);
      EXPECT_EQ(Operacoes(rows), c.expected) << "limit " << limit;
      // Compares against the raw row count, catching duplicates that the map at the line above
      // would hide.
      EXPECT_EQ(static_cast<std::size_t>(Count("/sincroniza/produtos", c.params)), rows.size());
    }
  }
}

TEST_F(SincronizacaoTest, TabletFeedRowsKeepTheirTypes) {
  // No limit or skip, so the four rows come back in one page under the default of 100 set by the
  // fixture.
  Value v = Json(MainGet("/sincroniza/produtos?" + kMarca));
  ASSERT_EQ(v["produtos"].Size(), 4u) << json::Write(v);
  std::map<std::int64_t, const Value*> byId;
  for (const Value& r : v["produtos"].Items()) byId[*r["ID_PRO"].AsInt64()] = &r;
  const Value& p12 = *byId.at(12);
  EXPECT_EQ(p12.Members().front().first, "OPERACAO");
  EXPECT_EQ(p12["CODIGO"].AsString(), "P12");
  EXPECT_EQ(p12["STATUS"].AsString(), "1");           // text in the feeds
  EXPECT_EQ(p12["QTD"].AsString(), "5000000.5");      // a large stock does not break the feed
  EXPECT_EQ(p12["PRECO"].AsString(), "10.5");
  EXPECT_EQ(p12["FLEX_DT_VIGENCIA"].AsString(), "30/04/2030");  // still a date beside the deletions
  // The seeded 12.5 comes back with two decimals.
  EXPECT_EQ(p12["PERC_FLEX_ACEL"].AsString(), "12.50");
  EXPECT_EQ(p12["DESCRICAO"].AsString(), "Produto 12 açúcar");
  // A deletion carries zero, empty-string and "0.00" fillers for the product columns.
  const Value& del = *byId.at(77);
  EXPECT_EQ(*del["COD_FILIAL"].AsInt64(), 2);
  EXPECT_EQ(*del["FK_DADOSPRO"].AsInt64(), 0);
  EXPECT_EQ(del["DESCRICAO"].AsString(), "");
  EXPECT_EQ(del["FLEX_DT_VIGENCIA"].AsString(), "");
  EXPECT_EQ(del["PERC_FLEX_ACEL"].AsString(), "0.00");
}

TEST_F(SincronizacaoTest, CollectorAndTerminalFeeds) {
  // Collectors: every code of every branch; a deletion carries the product's
  // id in the collector's ID_PRO.
  std::vector<Value> rows = Pages("/sincroniza/produtos_coletor", kMarca, "produtos", 2);
  std::map<std::int64_t, std::string> ops = Operacoes(rows);
  EXPECT_EQ(ops, (std::map<std::int64_t, std::string>{
                     {9501, "INSERT"}, {99501, "INSERT"}, {912, "UPDATE"}, {914, "UPDATE"}, {915, "UPDATE"}, {77, "DELETE"}}));
  EXPECT_EQ(static_cast<std::size_t>(Count("/sincroniza/produtos_coletor", kMarca)), rows.size());
  for (const Value& r : rows)
    if (r["OPERACAO"].AsString() != "DELETE") {
      // Every seeded product has pesave_pro 'T', which the feed returns as 1.
      EXPECT_EQ(*r["PESAVEL"].AsInt64(), 1);
    }
  // filter1 narrows the changed rows (never the deletions).
  const std::string branch1 = kMarca + "&filter1=tbldadospro.est_filial%20=%201";
  EXPECT_EQ(Operacoes(Pages("/sincroniza/produtos_coletor", branch1, "produtos", 100)).count(915), 0u);
  // The six rows minus 915 leave five; the deletion of 77 is kept despite the filter.
  EXPECT_EQ(Count("/sincroniza/produtos_coletor", branch1), 5);
  // A filter carrying a second statement after a semicolon must be answered with the error object.
  Value refused = Json(MainGet("/sincroniza/produtos_coletor?" + kMarca + "&filter1=1=1;%20drop%20table%20x"));
  ASSERT_TRUE(refused.Find("ERRO"));

  // Terminals: branch 1 with the fiscal columns.
  Value pdv = Json(MainGet("/sincroniza/produtosPDV?" + kMarca));
  ASSERT_TRUE(pdv.Find("produtos")) << json::Write(pdv);
  std::map<std::int64_t, std::string> pdvOps;
  for (const Value& r : pdv["produtos"].Items()) {
    pdvOps[*r["ID_PRO"].AsInt64()] = r["OPERACAO"].AsString();
    // NCM comes from clafis_pro, and PESO_PRO's 1.5 is formatted with three decimals.
    if (*r["ID_PRO"].AsInt64() == 501) {
      EXPECT_EQ(r["NCM"].AsString(), "17019900");
      EXPECT_EQ(r["PESO_PRO"].AsString(), "1.500");
      EXPECT_FALSE(r.Find("INTEGRADOR"));
    }
  }
  // Same operations as the tablet feed for the same watermark: branch 1 only, with 13 and 15
  // excluded.
  EXPECT_EQ(pdvOps, (std::map<std::int64_t, std::string>{{501, "INSERT"}, {12, "UPDATE"}, {14, "UPDATE"}, {77, "DELETE"}}));
}

TEST_F(SincronizacaoTest, MissingOrBadWatermarkIsTheErrorObject) {
  // Without data every product route answers the same error. rfind with position 0 is a
  // starts-with check on the message.
  for (std::string route : {"/sincroniza/produtos", "/sincroniza/produtos/count", "/sincroniza/produtosPDV",
                                   "/sincroniza/produtos_coletor"}) {
    Value v = Json(MainGet(route + "?id=5"));
    ASSERT_TRUE(v.Find("ERRO")) << route;
    EXPECT_EQ(v["ERRO"].AsString().rfind("MVCBr erro SQL sincronia de produto: Erro :", 0), 0u) << route;
  }
  // A date without a time and a non-numeric id are refused as well.
  Value bad = Json(MainGet("/sincroniza/produtos?data=15/03/2030&id=abc"));
  EXPECT_EQ(bad["ERRO"].AsString().rfind("MVCBr erro SQL sincronia de produto: Erro :", 0), 0u);
  Value cli = Json(MainGet("/sincroniza/clientes"));
  EXPECT_EQ(cli["ERRO"].AsString().rfind("MVCBr erro SQL sincronia de cliente: Erro :", 0), 0u);
  Value cliCount = Json(MainGet("/sincroniza/clientes/count"));
  // The count route of customers uses the plural "clientes" in its message, unlike the feed.
  EXPECT_EQ(cliCount["ERRO"].AsString().rfind("MVCBr erro SQL sincronia de clientes: Erro :", 0), 0u);
}

TEST_F(SincronizacaoTest, CustomerFeedBeforeAndAfterAChange) {
  // Every customer of the seed was last changed on 01/03/2025 08:00.
  const std::string before = "data=01/03/2025%2008:00:00&id=5";
  // Eight rows at limit 3 come as pages of 3, 3 and 2, then an empty page.
  std::vector<Value> rows = Pages("/sincroniza/clientes", before, "clientes", 3);
  // id=5 splits the customers: codes 2 to 5 are UPDATE, and the higher codes 8, 9, 20 and 21 are
  // INSERT.
  EXPECT_EQ(Operacoes(rows, "COD_CLI"),
            (std::map<std::int64_t, std::string>{{2, "UPDATE"}, {3, "UPDATE"}, {4, "UPDATE"}, {5, "UPDATE"},
                                                 {8, "INSERT"}, {9, "INSERT"}, {20, "INSERT"}, {21, "INSERT"}}));
  EXPECT_EQ(static_cast<std::size_t>(Count("/sincroniza/clientes", before)), rows.size());
  for (const Value& r : rows)
    if (*r["COD_CLI"].AsInt64() == 2) {
      EXPECT_EQ(r["DATA_CADASTRO"].AsString(), "10/05/2019");
      EXPECT_EQ(r["SALDO"].AsString(), "1265.50");
    }

  // A tablet syncs now; afterwards seller 7 edits customer 3, a new customer
  // is registered and the ERP deletes customer 21.
  const std::string after = "data=" + [] {
    auto t = util::LocalDateTime(util::Now());
    t.time.second = 0;  // a watermark with whole minutes, before the edits
    // Date and time joined by %20, the encoded space, as in kMarca.
    return util::DateText(t.date) + "%20" + util::TimeText(t.time);
  }() + "&id=9";
  // Nothing has changed after a watermark taken now, so the feed starts empty.
  EXPECT_EQ(Count("/sincroniza/clientes", after), 0);
  HttpCall post;
  post.method = "POST";
  post.path = "/cliente";
  post.body =
      R"({"COD_CLI":3,"EMPRESA":1,"ATACADISTA":0,"MEI_CLI":0,"CODVEND":7,"EMAIL":"maria@novo.com","CGC_CLI":"123.456.789-09",)"
      R"("NOME_FANTASIA":"Maria","NOME_CLI":"Maria","ENDERECO":"Rua Nova","CONTATO":"","CIDADE":"Maringá","BAIRRO":"Centro",)"
      R"("COMPLEMENTO_ENDERECO":"","NRO_ENDERECO":"1","UF":"PR","CEP":"87000-000","IBGE":"4115200","CELULAR":"","TELEFONE2":"",)"
      R"("TELEFONE":"","DATA_CADASTRO":"15/08/2021","DATA_NASC":""})";
  // An existing COD_CLI is an edit, answered with CodStatus 2.
  ASSERT_EQ(*Json(Main(post))["CodStatus"].AsInt64(), 2);
  post.body = R"({"COD_CLI":0,"EMPRESA":1,"ATACADISTA":0,"MEI_CLI":0,"CODVEND":7,"EMAIL":"","CGC_CLI":"444.555.666-77",)"
              R"("NOME_FANTASIA":"Novo","NOME_CLI":"Cliente Novo","ENDERECO":"","CONTATO":"","CIDADE":"","BAIRRO":"",)"
              R"("COMPLEMENTO_ENDERECO":"","NRO_ENDERECO":"","UF":"PR","CEP":"","IBGE":"","CELULAR":"","TELEFONE2":"",)"
              R"("TELEFONE":"","DATA_CADASTRO":"20/03/2025"})";
  // COD_CLI 0 registers a new customer; the answer carries CodStatus 1 and the assigned code under
  // lowercase cod_cli.
  Value created = Json(Main(post));
  ASSERT_EQ(*created["CodStatus"].AsInt64(), 1);
  {
    db::Connection c(Params());
    c.Start();
    // In Firebird, adding 1 to a timestamp adds a day, so this deletion is surely later than the
    // watermark. Its 2 comes back as EMPRESA.
    c.ExecuteImmediate("insert into changes_tablet values ('SRQCLI', 21, 2, current_timestamp + 1)");
    c.Commit();
  }
  rows = Pages("/sincroniza/clientes", after, "clientes", 100);
  // Customer 3 is at or below id 9, so it is UPDATE; the new code is INSERT; and 21 is DELETE.
  EXPECT_EQ(Operacoes(rows, "COD_CLI"),
            (std::map<std::int64_t, std::string>{
                {3, "UPDATE"}, {*created["cod_cli"].AsInt64(), "INSERT"}, {21, "DELETE"}}));
  EXPECT_EQ(static_cast<std::size_t>(Count("/sincroniza/clientes", after)), rows.size());
  for (const Value& r : rows)
    if (r["OPERACAO"].AsString() == "DELETE") {
      EXPECT_EQ(*r["EMPRESA"].AsInt64(), 2);
      // Customer deletions omit CGC_CLI entirely, while product deletions carry every column with
      // fillers.
      EXPECT_FALSE(r.Find("CGC_CLI"));
      EXPECT_EQ(r["DATA_CADASTRO"].AsString(), "");
    } else if (*r["COD_CLI"].AsInt64() == 3) {
      EXPECT_EQ(r["ENDERECO"].AsString(), "Rua Nova");
      // The edit changed the address but kept the registration date sent in the body.
      EXPECT_EQ(r["DATA_CADASTRO"].AsString(), "15/08/2021");
    }
}

}  // namespace
}  // namespace tessaro
