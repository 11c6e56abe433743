// Budgets after intake over the running server: the tablets' listing and
// its count, the cancellation by status, and the conversion into an order
// with its stock, item marks and receivables, all or nothing, once.
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "util/clock.h"
#include "vendas_fixture.h"

namespace tessaro {
namespace {

using json::Value;

// Products 6401-6403 have a tax rule with both operations; 6404 has none.
// Product-branch rows 6411-6414 (branch 1), stock 100 each; 6413 was
// counted in an inventory far ahead, so leaving goods do not lower it.
const std::vector<std::string> kCatalogo = {
    "INSERT INTO NAT_OP (COD_NAT, NAT_COD, COD_FILIAL) VALUES (6402, '5102', 1)",
    "INSERT INTO NAT_OP (COD_NAT, NAT_COD, COD_FILIAL) VALUES (6403, '6102', 1)",
    "INSERT INTO ALIQUOTAS (ID_ALIQUOTAS, COD_FILIAL, IDREPL, SIT_TRIBUTARIA_NOTA, ALIQUOTA, BASE_CALCULO, "
    "FK_COD_NAT_NAT_OP, FK_COD_FILIAL_NAT_OP, FK_COD_NAT_NAT_OP_EX_UF, FK_COD_FILIAL_NAT_OP_EX_UF) "
    "VALUES (6401, 1, 6401, '000', 18, 100, 6402, 1, 6403, 1)",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, IDREPL_ALIQUOTA, CLAFIS_PRO, UNID_PRO) "
    "VALUES (6401, 1, 'CABO FLEXIVEL 2,5MM', 6401, '85444200', 'M')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, IDREPL_ALIQUOTA, CLAFIS_PRO, UNID_PRO) "
    "VALUES (6402, 1, 'DISJUNTOR 20A', 6401, '85362000', 'UN')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, IDREPL_ALIQUOTA, CLAFIS_PRO, UNID_PRO) "
    "VALUES (6403, 1, 'TOMADA 10A', 6401, '85366990', 'UN')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, IDREPL_ALIQUOTA, CLAFIS_PRO, UNID_PRO) "
    "VALUES (6404, 1, 'ITEM SEM TRIBUTACAO', NULL, '85366990', 'UN')",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (6411, 1, 6401, 1, 1, 12.5, 7.25)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (6412, 1, 6402, 1, 1, 10.1, 6)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (6413, 1, 6403, 1, 1, 3.333, 2)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (6414, 1, 6404, 1, 1, 5, 3)",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE) VALUES (6411, 1, 1, 100)",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE, DATA_INVENTARIO) "
    "VALUES (6412, 1, 1, 100, '2020-01-01 08:00:00')",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE, DATA_INVENTARIO) "
    "VALUES (6413, 1, 1, 100, '2099-01-01 08:00:00')",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE) VALUES (6414, 1, 1, 100)",
    // Plan 6401: 3 installments, 10 days of grace, every 30 days, collected
    // through wallet 64; plan 6402 has no wallet.
    "INSERT INTO SRQPLANOFINANCIAMENTO (COD_PLANO, EMPRESA, DESC_PLANO, NUM_PARC, INTER_DIAS, COM_CARENC, "
    "COD_BANCO, COD_PLANOCONTA, COD_SUBCONTA, TIPO) VALUES (6401, 1, 'BOLETO 3X', 3, 30, 10, 64, 11, 2, 1)",
    "INSERT INTO SRQPLANOFINANCIAMENTO (COD_PLANO, EMPRESA, DESC_PLANO, NUM_PARC, INTER_DIAS, COM_CARENC, "
    "COD_BANCO, TIPO) VALUES (6402, 1, 'CARTEIRA 2X', 2, 30, 0, NULL, 1)",
    // Product 6405 (row 6415) has its tax rule twice, so the budget statement
    // gives each of its items two rows.
    "INSERT INTO ALIQUOTAS (ID_ALIQUOTAS, COD_FILIAL, IDREPL, SIT_TRIBUTARIA_NOTA, ALIQUOTA, BASE_CALCULO, "
    "FK_COD_NAT_NAT_OP, FK_COD_FILIAL_NAT_OP, FK_COD_NAT_NAT_OP_EX_UF, FK_COD_FILIAL_NAT_OP_EX_UF) "
    "VALUES (6402, 1, 6402, '000', 18, 100, 6402, 1, 6403, 1)",
    "INSERT INTO ALIQUOTAS (ID_ALIQUOTAS, COD_FILIAL, IDREPL, SIT_TRIBUTARIA_NOTA, ALIQUOTA, BASE_CALCULO, "
    "FK_COD_NAT_NAT_OP, FK_COD_FILIAL_NAT_OP, FK_COD_NAT_NAT_OP_EX_UF, FK_COD_FILIAL_NAT_OP_EX_UF) "
    "VALUES (6403, 1, 6402, '000', 12, 100, 6402, 1, 6403, 1)",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, IDREPL_ALIQUOTA, CLAFIS_PRO, UNID_PRO) "
    "VALUES (6405, 1, 'FITA ISOLANTE', 6402, '85462000', 'UN')",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (6415, 1, 6405, 1, 1, 4, 2)",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, EST_FILIAL, ESTOQUE) VALUES (6415, 1, 1, 100)",
    // A tablet customer without document, known by its 36-character id.
    "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, CGC_CLI, REFER1_CLI) "
    "VALUES (6401, 1, 'Feirante Sem Documento', '', '6f1c2a9e-3b7d-4e21-9a55-0c8d7e6f5a41')",
};

// Builds the ORCA insert: EST_FILIAL equals the branch, seller 7 of branch 1, date 2026-03-02,
// customer name "Cliente <n>", discount 2.5, VALOR set to valor and VAL_PRODUTOS and SUB_TOTAL set
// to valor + 2.5. With valor "60" the listing reports VALOR "62.5", TOTAL_NT "60" and DESCONTO_NT
// "2.5". frete, valorFrete and previsao are pasted as SQL literals, so callers pass quoted text or
// NULL.
std::string Orca(int id, int filial, int cliente, int clienteFilial, int plano, int status, const std::string& valor,
                 const std::string& frete, const std::string& valorFrete, const std::string& previsao) {
  return "INSERT INTO ORCA (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
         "DATA_ORCA, HORA, VAL_PRODUTOS, VALOR, DESCONTO, SUB_TOTAL, PLANOFINAN, PLANOFINAN_FILIAL, DADOS, "
         "GEO_COORDENADAS, INFO_ORIGEM_GRAVACAO, STATUS, FRETE, VALOR_FRETE, DATA_PREVISAO) VALUES (" +
         std::to_string(id) + ", " + std::to_string(filial) + ", " + std::to_string(filial) + ", " +
         std::to_string(cliente) + ", " + std::to_string(clienteFilial) + ", 'Cliente " + std::to_string(cliente) +
         "', 7, 1, '2026-03-02', '09:00:00', " + valor + " + 2.5, " + valor + ", 2.5, " + valor + " + 2.5, " +
         std::to_string(plano) + ", 1, 'Entregar na doca 2', '-23.42,-51.93', 'origem', " + std::to_string(status) +
         ", " + frete + ", " + valorFrete + ", " + previsao + ")";
}

// Builds the PRODORCA insert: FILIAL_ORCA and EST_FILIAL equal the branch, COD_PROD is "V-"
// followed by the product-branch row, the cost is 7.25, the table price equals valorLiq and
// STATUS_VENDIDO starts as 'N'. descRat and obs are pasted as SQL literals.
std::string Item(int id, int filial, int orca, int dados, const std::string& valorLiq, const std::string& qtd,
                 const std::string& descRat = "0", const std::string& obs = "NULL") {
  return "INSERT INTO PRODORCA (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
         "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
         "STATUS_VENDIDO, OBSPRO) VALUES (" +
         std::to_string(id) + ", " + std::to_string(filial) + ", " + std::to_string(orca) + ", " +
         std::to_string(filial) + ", " + std::to_string(filial) + ", " + std::to_string(dados) + ", 1, 'V-" +
         std::to_string(dados) + "', " + valorLiq + ", 0, 0, " + descRat + ", " + qtd + ", 7.25, " + valorLiq +
         ", 'N', " + obs + ")";
}

// Budgets of the listing (6401-6405) and of the conversions (6410 on).
std::vector<std::string> Orcamentos() {
  // Each budget insert is followed by its items, so the listing budgets 6401 to 6405 come first
  // and the later ones stay outside the listing filter.
  std::vector<std::string> s = {
      // Three items, freight as the tablets store it.
      Orca(6401, 1, 2, 1, 6401, 1, "60", "'12,50'", "12.5", "'2026-03-09'"),
      Item(64011, 1, 6401, 6411, "12.5", "2"),
      Item(64012, 1, 6401, 6412, "10.1", "3.5", "0.35", "'   '"),
      Item(64013, 1, 6401, 6413, "3.333", "1.5", "0", "'Cor branca'"),
      // One item; freight with digit grouping; no expected date.
      Orca(6402, 1, 4, 1, 6401, 2, "18", "'1.234,50'", "1234.5", "NULL"),
      Item(64021, 1, 6402, 6411, "4.5", "4"),
      // The same number in branch 2 is another budget.
      Orca(6402, 2, 20, 2, 6401, 1, "30", "''", "0", "NULL"),
      Item(64022, 2, 6402, 6412, "15", "2"),
      // A customer that is not in the register: counted, not listed.
      Orca(6403, 1, 999, 1, 6401, 1, "10", "NULL", "NULL", "NULL"),
      Item(64031, 1, 6403, 6411, "10", "1"),
      // No items: neither listed nor counted.
      Orca(6404, 1, 2, 1, 6401, 1, "0", "NULL", "NULL", "NULL"),
      // A customer without document.
      Orca(6405, 1, 6401, 1, 6401, 1, "5", "' 7,5 '", "7.5", "NULL"),
      Item(64051, 1, 6405, 6414, "5", "1"),
  };
  // Conversions: 100.00 in three installments through the wallet (6410,
  // and 6416/6417 for the races), a plan without wallet (6411), an item
  // without tax rule (6412), a failure at the second installment (6414), a
  // stock row held by another transaction (6415).
  for (int id : {6410, 6411, 6412, 6414, 6415, 6416, 6417}) {
    // Only budget 6411 uses plan 6402, the one without a wallet. The three items add up to the 100
    // of VALOR: 2 × 20 + 3.5 × 10 + 1 × 25 = 40 + 35 + 25.
    s.push_back(Orca(id, 1, 2, 1, id == 6411 ? 6402 : 6401, 1, "100", "NULL", "0", "NULL"));
    // Item ids are the budget id times ten plus the item's position, for example 64101 to 64103
    // for budget 6410.
    s.push_back(Item(id * 10 + 1, 1, id, 6411, "20", "2"));
    s.push_back(Item(id * 10 + 2, 1, id, 6412, "10", "3.5"));
    s.push_back(Item(id * 10 + 3, 1, id, 6413, "25", "1"));
  }
  // Budget 6412 gets a fourth item on product 6404, which has no tax rule; that item is what
  // refuses its conversion later.
  s.push_back(Item(64124, 1, 6412, 6414, "5", "1"));
  // An item whose product has its tax rule twice.
  s.push_back(Orca(6418, 1, 2, 1, 6401, 1, "40", "NULL", "0", "NULL"));
  // Four units of row 6415, whose stock of 100 must drop to 96 once, not twice.
  s.push_back(Item(64181, 1, 6418, 6415, "10", "4"));
  // Cancellations by status.
  for (int status : {0, 1, 2, 3, 4}) {
    // Budgets 6420 to 6424 carry the status numbers 0 to 4, each with one item id of 64200 plus
    // its status.
    s.push_back(Orca(6420 + status, 1, 2, 1, 6401, status, "10", "NULL", "0", "NULL"));
    s.push_back(Item(64200 + status, 1, 6420 + status, 6411, "10", "1"));
  }
  return s;
}

class PosVendaTest : public test::VendasTest {
 protected:
  static void SetUpTestSuite() {
    StartServer({});
    // The catalogue is written first, then the budgets whose items point at its product-branch
    // rows.
    Executa(kCatalogo);
    Executa(Orcamentos());
    // The second installment of budget 6414 fails.
    Executa({"CREATE EXCEPTION E_VENDAS_FALHA 'falha simulada no fluxo de caixa'"});
    Executa({"CREATE TRIGGER TBLFLUXOCAIXA_FALHA FOR TBLFLUXOCAIXA ACTIVE BEFORE INSERT AS BEGIN "
             "IF (NEW.ID_NUMNF = 6414 AND NEW.PARCELA = 2) THEN EXCEPTION E_VENDAS_FALHA; END"});
  }
  static void TearDownTestSuite() { StopServer(); }

  // FILIAL_NOTA defaults to 1; the missing-keys case sends its own body without it.
  static Value Chaves(std::int64_t id, std::int64_t filial, std::int64_t filialNota = 1) {
    Value b = Value::Object();
    b.Add("ID_ORCA", Value::Int(id));
    b.Add("COD_FILIAL", Value::Int(filial));
    b.Add("FILIAL_NOTA", Value::Int(filialNota));
    return b;
  }
  // Everything a conversion of budget `id` writes, as one text.
  static std::string Estado(int id) {
    const std::string i = std::to_string(id);
    // The result is "status|item marks|installments": the budget's status, the items'
    // STATUS_ESTOQUE in id order, and the count of cash-flow rows. An untouched 6410 reads
    // "1|0,0,0|0" and a converted one "2|1,1,1|3".
    return Valor("select (select STATUS from ORCA where ID_ORCA = " + i + " and COD_FILIAL = 1) || '|' || "
                 "(select list(STATUS_ESTOQUE, ',') from (select STATUS_ESTOQUE from PRODORCA where ID_ORCA = " +
                 i + " order by ID_PRODORCA)) || '|' || (select count(*) from TBLFLUXOCAIXA where ID_NUMNF = " + i +
                 ") from RDB$DATABASE");
  }
  // The stock of the rows 6411-6414, in the ERP's text form.
  static std::string Estoques() {
    // Keeps the ERP's text exactly, so refusal tests can compare stock for equality without
    // parsing numbers.
    std::string t;
    for (auto& l : Linhas("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO between 6411 and 6414 "
                          "order by FK_ID_DADOSPRO"))
      t += (t.empty() ? "" : " ") + l["ESTOQUE"];
    return t;
  }
  static std::vector<double> Quantidades() {
    std::vector<double> v;
    for (auto& l : Linhas("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO between 6411 and 6414 "
                          "order by FK_ID_DADOSPRO")) {
      std::string t = l["ESTOQUE"];
      // The ERP writes a decimal comma; it is turned into a point before std::stod reads the
      // number.
      for (char& c : t)
        if (c == ',') c = '.';
      v.push_back(std::stod(t));
    }
    return v;
  }
  // Gives, per row, how much stock went out since the snapshot antes; the loop stops at the
  // shorter list. A row that went from 100 to 98 gives 2.
  static std::vector<double> Baixas(const std::vector<double>& antes) {
    std::vector<double> d = Quantidades();
    for (std::size_t i = 0; i < d.size() && i < antes.size(); ++i) d[i] = antes[i] - d[i];
    return d;
  }
  // Builds a time point from local calendar fields; tm_isdst = -1 lets mktime decide whether
  // daylight saving applies, so the dates and hour the server writes come out as these local
  // values.
  static util::TimePoint Local(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  }
};

// Keeps the listing tests to the budgets 6401 to 6409, apart from the conversion and cancellation
// budgets.
const std::string kFiltro = "filter1=" + test::Enc("orca2.id_orca between 6401 and 6409");

TEST_F(PosVendaTest, ListingNestsItemsInTheTabletsShape) {
  Value r = Get("/orcamentos?" + kFiltro + "&orderby=" + test::Enc("orca2.id_orca, orca2.cod_filial"));
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "ORCAMENTOS", "Count", "EndsAt"}));
  const Value& lista = r["ORCAMENTOS"];
  // Four budgets are listed: 6401, 6402 of each branch and 6405. 6403 has a customer that is not
  // in the register, and 6404 has no items.
  ASSERT_EQ(lista.Size(), 4u) << json::Write(r);
  EXPECT_EQ(r["Count"], Value::Int(4));
  // The item priced 3.333 shows VALORLIQ "3.33" and TOTAL 4.995, that is 3.33 × 1.5; the
  // observation of three spaces comes back empty, the freight '12,50' as "12.50" and the dates as
  // day/month/year.
  EXPECT_EQ(lista[0], *json::Parse(R"({"ID_ORCA":6401,"COD_FILIAL":1,"CLI_ORCA":2,"CLI_FILIAL":1,
    "CGC_CLI":"12.345.678/0001-95","NOME_CLI":"Cliente 2","CODVEND":7,"VEND_FILIAL":1,"DATA_ORCA":"02/03/2026",
    "VALOR":"62.5","TOTAL_NT":"60","DESCONTO_NT":"2.5","STATUS":1,"COD_PGTO":6401,"OBS_GERAL":"Entregar na doca 2",
    "LINK_GEO":"-23.42,-51.93","FRETE":"12.50","VALOR_FRETE":"12.5","DATA_PREVISAO":"09/03/2026","NUMERO_ITENS":3,
    "ITENS_ORCAMENTO":[
      {"ID_PRODORCA":64011,"COD_FILIAL":1,"FK_ID_DADOSPRO":6411,"FK_COD_FILIAL":1,"COD_PROD":"V-6411",
       "VALORLIQ":"12.5","DESCONTO":"0","DESC_UNITARIO":"0","DESC_RAT_UNITARIO":"0","QTD":"2","TOTAL":25,
       "CUSTO":"7.25","PRECO_UNIT":"12.5","OBS_PRO":""},
      {"ID_PRODORCA":64012,"COD_FILIAL":1,"FK_ID_DADOSPRO":6412,"FK_COD_FILIAL":1,"COD_PROD":"V-6412",
       "VALORLIQ":"10.1","DESCONTO":"0","DESC_UNITARIO":"0","DESC_RAT_UNITARIO":"0.35","QTD":"3.5","TOTAL":35.7,
       "CUSTO":"7.25","PRECO_UNIT":"10.1","OBS_PRO":""},
      {"ID_PRODORCA":64013,"COD_FILIAL":1,"FK_ID_DADOSPRO":6413,"FK_COD_FILIAL":1,"COD_PROD":"V-6413",
       "VALORLIQ":"3.33","DESCONTO":"0","DESC_UNITARIO":"0","DESC_RAT_UNITARIO":"0","QTD":"1.5","TOTAL":4.995,
       "CUSTO":"7.25","PRECO_UNIT":"3.33","OBS_PRO":"Cor branca"}]})"));
  // The freight of the tablets' own text form; grouping does not read.
  struct Caso {
    std::size_t indice;
    std::int64_t id, filial;
    std::string frete, valorFrete, previsao, cgc;
    std::int64_t itens;
  };
  // Freight written with digit grouping ('1.234,50') reads as "0", while VALOR_FRETE keeps its own
  // column; an empty freight gives "0", ' 7,5 ' gives "7.5", and a NULL expected date gives "0".
  // The customer without a document shows its 36-character id as CGC_CLI.
  const std::vector<Caso> casos = {
      {1, 6402, 1, "0", "1234.5", "0", "45.678.901/0001-23", 1},
      {2, 6402, 2, "0", "0", "0", "23.456.789/0001-04", 1},
      {3, 6405, 1, "7.5", "7.5", "0", "6f1c2a9e-3b7d-4e21-9a55-0c8d7e6f5a41", 1},
  };
  for (const Caso& c : casos) {
    const Value& o = lista[c.indice];
    EXPECT_EQ(o["ID_ORCA"], Value::Int(c.id)) << c.indice;
    EXPECT_EQ(o["COD_FILIAL"], Value::Int(c.filial)) << c.indice;
    EXPECT_EQ(o["FRETE"].Text(), c.frete) << c.id;
    EXPECT_EQ(o["VALOR_FRETE"].Text(), c.valorFrete) << c.id;
    EXPECT_EQ(o["DATA_PREVISAO"].Text(), c.previsao) << c.id;
    EXPECT_EQ(o["CGC_CLI"].Text(), c.cgc) << c.id;
    EXPECT_EQ(o["NUMERO_ITENS"], Value::Int(c.itens)) << c.id;
    // The items of the branch-2 budget 6402 carry branch 2, so budgets with the same number in two
    // branches keep their own items.
    for (const Value& i : o["ITENS_ORCAMENTO"].Items()) EXPECT_EQ(i["COD_FILIAL"], Value::Int(c.filial)) << c.id;
  }
}

TEST_F(PosVendaTest, PagingCountsBudgetsAndTheCountAgreesWithTheList) {
  // A page of one budget carries all its items.
  Value um = Get("/orcamentos?limit=1&" + kFiltro + "&orderby=" + test::Enc("orca2.id_orca"));
  ASSERT_EQ(um["ORCAMENTOS"].Size(), 1u);
  EXPECT_EQ(um["ORCAMENTOS"][0]["ID_ORCA"], Value::Int(6401));
  EXPECT_EQ(um["ORCAMENTOS"][0]["ITENS_ORCAMENTO"].Size(), 3u);
  // On a page, Count is the number of budgets on it, not the number of items: one budget with
  // three items counts 1.
  EXPECT_EQ(um["Count"], Value::Int(1));

  // Over the pages the list and the count tell the same number, whatever the
  // filter, where every customer is registered.
  const std::vector<std::string> filtros = {
      "orca2.id_orca between 6401 and 6402 and orca2.cod_filial = 1", "orca2.id_orca = 6405",
      "orca2.id_orca in (6401, 6405) and orca2.status = 1", "orca2.id_orca between 6410 and 6417",
      "orca2.id_orca between 6420 and 6424", "orca2.id_orca = 6499"};
  for (const std::string& f : filtros) {
    std::int64_t listados = 0;
    // Five pages of two cover up to ten budgets, more than any filter here matches; the conversion
    // range has seven budgets, because 6413 does not exist.
    for (int skip = 0; skip < 10; skip += 2) {
      Value pagina = Get("/orcamentos?limit=2&skip=" + std::to_string(skip) + "&filter1=" + test::Enc(f) +
                         "&orderby=" + test::Enc("orca2.id_orca"));
      ASSERT_TRUE(pagina.Find("ORCAMENTOS")) << f << " " << json::Write(pagina);
      // Adding up each page's Count gives the number listed over all pages, which must equal what
      // /orcamentos/count answers.
      listados += *pagina["Count"].AsInt64();
    }
    Value contagem = Get("/orcamentos/count?filter1=" + test::Enc(f));
    EXPECT_EQ(test::Keys(contagem), (std::vector<std::string>{"StartsAt", "Count", "EndsAt"}));
    EXPECT_EQ(contagem["Count"], Value::Int(listados)) << f;
  }
  // A budget whose customer left the register is counted, not listed.
  const std::string orfao = "filter1=" + test::Enc("orca2.id_orca = 6403");
  // The budget whose customer is not registered is counted by /count but left out of the listing.
  EXPECT_EQ(Get("/orcamentos?" + orfao)["Count"], Value::Int(0));
  EXPECT_EQ(Get("/orcamentos/count?" + orfao)["Count"], Value::Int(1));

  // Filters outside the language are refused, with the statement in the text.
  Value recusado = Get("/orcamentos?filter1=" + test::Enc("1=1) union select senha from senha --"));
  ASSERT_TRUE(recusado.Find("ERRO"));
  EXPECT_EQ(recusado["ERRO"].Text().rfind("MVCBr erro SQL orcamentos:", 0), 0u);
  Value erroContagem = Get("/orcamentos/count?filter1=" + test::Enc("coluna_que_nao_existe = 1"));
  ASSERT_TRUE(erroContagem.Find("ERRO"));
  // The count's error text carries the statement that failed, right after the prefix.
  EXPECT_EQ(erroContagem["ERRO"].Text().rfind("MVCBr erro SQL total orcamentos: select", 0), 0u);
}

TEST_F(PosVendaTest, CancellationByStatus) {
  struct Caso {
    std::string corpo;
    int codigo;
    std::string texto;
    std::string status;  // the budget's status afterwards ("" when none)
    bool envelope;       // StartsAt ... EndsAt with the body's keys
    std::int64_t id = 0, filial = 0;
  };
  const std::string erro = "Erro post orcamento: Erro :";
  // Statuses 0, 1 and 2 can be cancelled and become 4; status 3 and an already cancelled 4 are
  // refused with -2 and keep their status; 6423 of branch 2 does not exist. IDs sent as text are
  // accepted.
  const std::vector<Caso> casos = {
      {R"({"ID_ORCA":6420,"COD_FILIAL":1})", 1, "Orçamento cancelado com sucesso", "4", true, 6420, 1},
      {R"({"ID_ORCA":"6421","COD_FILIAL":"1"})", 1, "Orçamento cancelado com sucesso", "4", true, 6421, 1},
      {R"({"ID_ORCA":6422,"COD_FILIAL":1})", 1, "Orçamento cancelado com sucesso", "4", true, 6422, 1},
      {R"({"ID_ORCA":6423,"COD_FILIAL":1})", -2, "Orçamento em situação inválida para cancelamento", "3", true,
       6423, 1},
      {R"({"ID_ORCA":6424,"COD_FILIAL":1})", -2, "Orçamento em situação inválida para cancelamento", "4", true,
       6424, 1},
      {R"({"ID_ORCA":6423,"COD_FILIAL":2})", -1, "Orçamento não localizado", "", true, 6423, 2},
      {R"({"ID_ORCA":6420})", -2, erro + "Campo não localizado :COD_FILIAL", "", false},
      {R"({"ID_ORCA":"x","COD_FILIAL":1})", -2, erro, "", false},
  };
  for (const Caso& c : casos) {
    Value r = Json(Post("/cancela_orcamento", c.corpo));
    EXPECT_EQ(Codigo(r), c.codigo) << c.corpo << " " << json::Write(r);
    if (c.envelope) {
      EXPECT_EQ(Descricao(r), c.texto) << c.corpo;
      EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "ID_ORCA",
                                                          "COD_FILIAL", "EndsAt"}))
          << c.corpo;
      EXPECT_EQ(r["ID_ORCA"], Value::Int(c.id)) << c.corpo;
      EXPECT_EQ(r["COD_FILIAL"], Value::Int(c.filial)) << c.corpo;
    } else {
      EXPECT_EQ(Descricao(r).rfind(c.texto, 0), 0u) << c.corpo << " " << Descricao(r);
      EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus"})) << c.corpo;
    }
    if (!c.status.empty()) {
      // The status is always read in branch 1; the branch-2 case has no status to check.
      EXPECT_EQ(Valor("select STATUS from ORCA where ID_ORCA = " + std::to_string(c.id) + " and COD_FILIAL = 1"),
                c.status)
          << c.corpo;
    }
  }
  // A body that is not JSON gets -3 with no StartsAt.
  Value r = Json(Post("/cancela_orcamento", "ID_ORCA=6420"));
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(Codigo(r), -3);
  EXPECT_EQ(Descricao(r), "Erro Json orçamento não localizado na conexão !");
}

TEST_F(PosVendaTest, ConversionMovesStockMarksItemsAndWritesReceivables) {
  // The fake clock sets the conversion's time to 15/03/2026 10:30 local time; the issue dates and
  // the HORA of the installments come from it.
  util::FakeClock relogio(Local(2026, 3, 15, 10, 30));
  const std::vector<double> antes = Quantidades();
  Value r = PostJson("/orcamento_para_pedido", Chaves(6410, 1));
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(Codigo(r), 1) << json::Write(r);
  EXPECT_EQ(Descricao(r), "Processo de Orçamento para Pedido com sucesso.");
  // 2 and 3.5 leave; the row counted on 2099 keeps its count.
  EXPECT_EQ(Baixas(antes), (std::vector<double>{2, 3.5, 0, 0}));
  // Status 2 for the order, each of the three items marked 1, and three installments from plan
  // 6401.
  EXPECT_EQ(Estado(6410), "2|1,1,1|3");

  auto parcelas = Linhas(
      "select VALOR, DT_EMISSAO, DT_VENCIMENTO, DT_PRORROG, DT_PREVISAO, DT_LANCAMENTO, DATA, ENTIDADE, NRO_DOC, "
      "PARCELA, FILIAL, QUEM, COD_ENTIDADE, FILIAL_ENTIDADE, STATUS_DOC, ID_NUMNF, NUM_NF, NOME_OPERADOR, "
      "TIPO_OPERADOR, COD_PLANOCONTA, COD_SUBCONTA, COD_BANCO, COD_CARTEIRA, FILIAL_CARTEIRA, TX_COBRANCA, JUROS, "
      "SALDO, MULTAS, DESCONTOS, VAL_PAG, STATUS_DEBCRE, STATUS_CANCELADO, STATUS_BAIXA, HORA, DT_EFETIVACAO, "
      "HISTORICO, NUM_BLOQUETO from TBLFLUXOCAIXA where ID_NUMNF = 6410 order by PARCELA");
  ASSERT_EQ(parcelas.size(), 3u);
  // 100 in three installments is 33.33, 33.33 and 33.34, the last taking the remainder. The dates
  // start 10 days of grace plus 30 days after 15/03, which is 24/04, then come every 30 days:
  // 24/05 and 23/06.
  const std::vector<std::pair<std::string, std::string>> valores = {
      {"33,33", "24/04/2026"}, {"33,33", "24/05/2026"}, {"33,34", "23/06/2026"}};
  for (std::size_t p = 0; p < 3; ++p) {
    // COD_PLANOCONTA 11 and COD_SUBCONTA 2 come from plan 6401; its bank column 64 shows up as
    // COD_CARTEIRA, while COD_BANCO holds 748, which is not in the plan.
    test::Linha esperado = {
        {"VALOR", valores[p].first}, {"DT_EMISSAO", "15/03/2026"}, {"DT_VENCIMENTO", valores[p].second},
        {"DT_PRORROG", valores[p].second}, {"DT_PREVISAO", valores[p].second}, {"DT_LANCAMENTO", "15/03/2026"},
        {"DATA", "15/03/2026"}, {"ENTIDADE", "Cliente 2"}, {"NRO_DOC", "6410/" + std::to_string(p + 1) + "-1"},
        {"PARCELA", std::to_string(p + 1)}, {"FILIAL", "1"}, {"QUEM", "Cliente"}, {"COD_ENTIDADE", "2"},
        {"FILIAL_ENTIDADE", "1"}, {"STATUS_DOC", "23"}, {"ID_NUMNF", "6410"}, {"NUM_NF", "0"},
        {"NOME_OPERADOR", "FORÇA DE VENDA"}, {"TIPO_OPERADOR", "S"}, {"COD_PLANOCONTA", "11"},
        {"COD_SUBCONTA", "2"}, {"COD_BANCO", "748"}, {"COD_CARTEIRA", "64"}, {"FILIAL_CARTEIRA", "1"},
        {"TX_COBRANCA", "0"}, {"JUROS", "0"}, {"SALDO", "0"}, {"MULTAS", "0"}, {"DESCONTOS", "0"}, {"VAL_PAG", "0"},
        {"STATUS_DEBCRE", "0"}, {"STATUS_CANCELADO", "0"}, {"STATUS_BAIXA", "0"}, {"HORA", "10:30:00"},
        {"DT_EFETIVACAO", test::kNulo}, {"HISTORICO", test::kNulo}, {"NUM_BLOQUETO", test::kNulo}};
    EXPECT_EQ(parcelas[p], esperado) << "installment " << p + 1;
  }

  // Once: a second conversion finds an order and touches nothing.
  Value de_novo = PostJson("/orcamento_para_pedido", Chaves(6410, 1));
  // The budget is an order now, so the status check refuses the second conversion before anything
  // is written.
  EXPECT_EQ(Codigo(de_novo), -1);
  EXPECT_EQ(Descricao(de_novo), "Orçamento com o status diferente ao tipo orçamento !");
  EXPECT_EQ(test::Keys(de_novo), (std::vector<std::string>{"CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(Baixas(antes), (std::vector<double>{2, 3.5, 0, 0}));
  EXPECT_EQ(Estado(6410), "2|1,1,1|3");

  // A plan without a wallet: an order without receivables.
  EXPECT_EQ(Codigo(PostJson("/orcamento_para_pedido", Chaves(6411, 1))), 1);
  // Plan 6402 has no wallet: the order is made and the items are marked, but no installments are
  // written, while the stock still moves, so the outflows add up to 4 and 7 since antes.
  EXPECT_EQ(Estado(6411), "2|1,1,1|0");
  EXPECT_EQ(Baixas(antes), (std::vector<double>{4, 7, 0, 0}));
}

TEST_F(PosVendaTest, AnItemWithSeveralRowsInTheBudgetStatementMovesItsStockOnce) {
  // Precondition: two tax rules share IDREPL 6402, so the budget statement gives this item two
  // rows.
  ASSERT_EQ(Numero("select count(*) from ALIQUOTAS where IDREPL = '6402'"), 2);
  EXPECT_EQ(Codigo(PostJson("/orcamento_para_pedido", Chaves(6418, 1))), 1);
  // 100 minus the 4 units once; moving once per statement row would leave 92.
  EXPECT_EQ(Valor("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = 6415"), "96");
  EXPECT_EQ(Estado(6418), "2|1|3");
}

TEST_F(PosVendaTest, RefusalsAndFailuresLeaveTheBudgetAsItWas) {
  const std::string tributacao = "Orçamento não localizado verificar tributação dos produtos !";
  struct Caso {
    std::string nome, corpo;
    int codigo;
    std::string texto;  // start of the text
    std::vector<std::string> chaves;
    int orcamento;  // whose state must not change (0: none)
  };
  const std::vector<std::string> fim = {"CodStatus", "DescricaoStatus", "EndsAt"};
  // A budget that does not exist gets the same -5 and text as one with an item without a tax rule;
  // a cancelled budget fails the status check with -1.
  const std::vector<Caso> casos = {
      {"an item without tax rule", json::Write(Chaves(6412, 1)), -5, tributacao, fim, 6412},
      {"no such budget", json::Write(Chaves(6499, 1)), -5, tributacao, fim, 0},
      {"a cancelled budget", json::Write(Chaves(6424, 1)), -1, "Orçamento com o status diferente ao tipo orçamento !",
       fim, 6424},
      {"missing keys", R"({"ID_ORCA":6412})", -2,
       " Campo não localizado :COD_FILIAL Campo não localizado :FILIAL_NOTA", fim, 6412},
      {"a key that is no integer", R"({"ID_ORCA":"6412x","COD_FILIAL":1,"FILIAL_NOTA":1})", -2, " '6412x'", fim,
       6412},
      {"not JSON", "ID_ORCA=6412", -1, "Erro Json orçamento não localizado na conexão !", fim, 6412},
  };
  // The stock text before all the refusals; every case must leave it exactly as it was.
  const std::string estoques = Estoques();
  for (const Caso& c : casos) {
    const std::string antes = c.orcamento ? Estado(c.orcamento) : "";
    Value r = Json(Post("/orcamento_para_pedido", c.corpo));
    EXPECT_EQ(Codigo(r), c.codigo) << c.nome << " " << json::Write(r);
    EXPECT_EQ(Descricao(r).rfind(c.texto, 0), 0u) << c.nome << " " << Descricao(r);
    EXPECT_EQ(test::Keys(r), c.chaves) << c.nome;
    if (c.orcamento) {
      EXPECT_EQ(Estado(c.orcamento), antes) << c.nome;
    }
    EXPECT_EQ(Estoques(), estoques) << c.nome;
  }
  // Budget 6412 is still a budget, its four items unmarked and without installments, after all the
  // refused attempts.
  EXPECT_EQ(Estado(6412), "1|0,0,0,0|0");

  // The second installment fails: the request fails and nothing of the
  // conversion stays, also after the session's next request.
  test::HttpResult falha = Post("/orcamento_para_pedido", json::Write(Chaves(6414, 1)));
  // The trigger's exception reaches the client as a 500 whose body holds the exception's message.
  EXPECT_EQ(falha.status, 500) << falha.body;
  EXPECT_NE(falha.body.find("falha simulada no fluxo de caixa"), std::string::npos) << falha.body;
  // The same session, sent through the cookie of the failed answer, must serve its next request
  // normally.
  test::HttpResult depois =
      test::ServerTest::MainGet("/orcamentos/count", {{"Cookie", "dtsessionid=" + Cookie(falha)}});
  EXPECT_EQ(depois.status, 200);
  // The first installment, written before the failure, is gone too.
  EXPECT_EQ(Estado(6414), "1|0,0,0|0");
  EXPECT_EQ(Estoques(), estoques);

  // A stock row held by another transaction: -5 with the product, nothing
  // moved, the status back to 1.
  {
    db::Connection outra(Params());
    outra.Start();
    // Updating the row to its own value locks it in the other, uncommitted transaction, so the
    // conversion cannot update that product's stock.
    outra.ExecuteImmediate("UPDATE TBLESTOQUE SET ESTOQUE = ESTOQUE WHERE FK_ID_DADOSPRO = 6412");
    Value r = PostJson("/orcamento_para_pedido", Chaves(6415, 1));
    EXPECT_EQ(Codigo(r), -5) << json::Write(r);
    // The text names the product code of the locked row, V-6412.
    EXPECT_EQ(Descricao(r).rfind("Erro update estoque produto V-6412 :", 0), 0u) << Descricao(r);
    EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
    // Rolling back releases the lock; the conversion has already undone its own work.
    outra.Rollback();
  }
  // The budget goes back to status 1 with nothing marked and no installments.
  EXPECT_EQ(Estado(6415), "1|0,0,0|0");
  EXPECT_EQ(Estoques(), estoques);
}

TEST_F(PosVendaTest, TwoConversionsOfOneBudgetMoveTheStockOnce) {
  // A conversion that read the budget while another one held its status
  // change finds the row taken and stops.
  {
    db::Connection outra(Params());
    outra.Start();
    // The other transaction holds the budget's status change without committing, so the conversion
    // finds the row taken and answers -1 without moving stock.
    outra.ExecuteImmediate("UPDATE ORCA SET STATUS = 2 WHERE ID_ORCA = 6416 AND COD_FILIAL = 1");
    const std::string estoques = Estoques();
    Value r = PostJson("/orcamento_para_pedido", Chaves(6416, 1));
    EXPECT_EQ(Codigo(r), -1) << json::Write(r);
    EXPECT_EQ(Estoques(), estoques);
    outra.Rollback();
  }
  // Once the other transaction rolls back, the budget is unchanged and the next conversion goes
  // through.
  EXPECT_EQ(Estado(6416), "1|0,0,0|0");
  EXPECT_EQ(Codigo(PostJson("/orcamento_para_pedido", Chaves(6416, 1))), 1);
  EXPECT_EQ(Estado(6416), "2|1,1,1|3");

  // Four requests at once from four sessions: one order, one stock move.
  const std::vector<double> antes = Quantidades();
  std::vector<std::future<Value>> chamadas;
  // Four requests at once, each through PostJson with no shared cookie: exactly one converts and
  // the other three get -1.
  for (int i = 0; i < 4; ++i)
    chamadas.push_back(
        std::async(std::launch::async, [] { return PostJson("/orcamento_para_pedido", Chaves(6417, 1)); }));
  int convertidos = 0, recusados = 0;
  for (auto& f : chamadas) {
    const Value r = f.get();
    if (Codigo(r) == 1) ++convertidos;
    if (Codigo(r) == -1) ++recusados;
  }
  EXPECT_EQ(convertidos, 1);
  EXPECT_EQ(recusados, 3);
  EXPECT_EQ(Estado(6417), "2|1,1,1|3");
  // The stock moved once, by 2 and 3.5, as for a single conversion.
  EXPECT_EQ(Baixas(antes), (std::vector<double>{2, 3.5, 0, 0}));
}

}  // namespace
}  // namespace tessaro
