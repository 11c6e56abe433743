// Receivables and the seller flex account over real listeners and a real
// Firebird database: the open-balance rule, each row's own company, the
// seller's paged listing and its count, and the month's flex balance and
// statement with their fallbacks.
#include <gtest/gtest.h>

#include <cstdio>

#include "integration/estoque/estoque_fixture.h"
#include "util/brformat.h"
#include "util/clock.h"

namespace tessaro {
namespace {

using json::Value;
using namespace test;

// Seller 97 has customers 9701 (company 1) and 9702 (company 2); seller 98
// has a customer without receivables. Customer code 9701 also exists in
// company 2 with its own receivable.
std::vector<std::string> Cadastro() {
  // Seller and customer rows go first; the ten receivable inserts built from the table below are
  // appended after them, and the whole list runs once in the suite setup.
  std::vector<std::string> s = {
      "INSERT INTO VENDEDOR (COD_VEND, EMPRESA, NOME_VEND, FLEX_VALOR_INICIAL) VALUES (97, 1, 'Ana', 250)",
      "INSERT INTO VENDEDOR (COD_VEND, EMPRESA, NOME_VEND, FLEX_VALOR_INICIAL) VALUES (98, 1, 'Bruno', 80.5)",
      "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, ID_VEND) VALUES (9701, 1, 'Loja A', 97)",
      "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, ID_VEND) VALUES (9702, 2, 'Loja B', 97)",
      "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, ID_VEND) VALUES (9801, 1, 'Loja C', 98)",
  };
  // id, document, instalment, amount, paid, settled, cancelled, cheque, payable, whose, code, company
  struct Parcela {
    int id;
    const char* doc;
    int parcela;
    // Amounts are kept as text and pasted into the SQL through %s, so each decimal reaches the
    // database exactly as written, e.g. 33.30 and 0.10.
    const char *valor, *pago;
    // A non-zero value in any of these flags takes the row out of the open balance in the tests
    // below: settled, cancelled, cheque or payable.
    int baixa, cancelado, cheque, debcre;
    // Only rows whose QUEM is 'Cliente' count as customer receivables; 970008 is the 'Fornecedor'
    // case.
    const char* quem;
    int cliente, empresa;
  };
  // One row per rule: two open instalments, then a paid, settled, cancelled, cheque, payable and
  // non-customer row for 9701, then the company-2 rows, one reusing code 9701 and one for 9702.
  const Parcela parcelas[] = {
      {970001, "NF-100", 1, "100.00", "40.00", 0, 0, 0, 0, "Cliente", 9701, 1},   // open: 60.00
      {970002, "NF-100", 2, "100.00", "0", 0, 0, 0, 0, "Cliente", 9701, 1},       // open: 100.00
      {970003, "NF-101", 1, "50.00", "50.00", 0, 0, 0, 0, "Cliente", 9701, 1},    // paid
      {970004, "NF-102", 1, "70.00", "0", 2, 0, 0, 0, "Cliente", 9701, 1},        // settled
      {970005, "NF-103", 1, "70.00", "0", 0, 1, 0, 0, "Cliente", 9701, 1},        // cancelled
      {970006, "CH-104", 1, "70.00", "0", 0, 0, 1, 0, "Cliente", 9701, 1},        // a cheque
      {970007, "DUP-105", 1, "70.00", "0", 0, 0, 0, 1, "Cliente", 9701, 1},       // payable
      {970008, "NF-106", 1, "70.00", "0", 0, 0, 0, 0, "Fornecedor", 9701, 1},     // not a customer's
      {970009, "NF-200", 1, "33.30", "0.10", 0, 0, 0, 0, "Cliente", 9701, 2},     // company 2: 33.20
      {970010, "NF-300", 3, "10.00", "2.50", 0, 0, 0, 0, "Cliente", 9702, 2},     // open: 7.50
  };
  // The instalment number is also the due day: '2026-03-0%d' with instalment 3 gives 2026-03-03,
  // which keeps the date valid for instalments 1 to 9.
  for (const Parcela& p : parcelas) {
    // snprintf cuts anything past 699 characters; each statement built here is well under that.
    char sql[700];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, NRO_DOC, PARCELA, DT_EMISSAO, DT_VENCIMENTO, DT_PRORROG, "
                  "VALOR, VAL_PAG, STATUS_BAIXA, STATUS_CANCELADO, STATUS_CHEQUE, STATUS_DEBCRE, QUEM, COD_ENTIDADE, "
                  "FILIAL_ENTIDADE) VALUES (%d, '%s', %d, '2026-02-01', '2026-03-0%d', NULL, %s, %s, %d, %d, %d, %d, "
                  "'%s', %d, %d)",
                  p.id, p.doc, p.parcela, p.parcela, p.valor, p.pago, p.baixa, p.cancelado, p.cheque, p.debcre,
                  p.quem, p.cliente, p.empresa);
    s.push_back(sql);
  }
  return s;
}

// All tests share one server and the same inserted rows; only the flex test adds rows, and it
// writes them to tables the other tests do not read.
class FinanceiroTest : public EstoqueTest {
 protected:
  // Runs once before the first test: the server is started, then the registration and receivable
  // rows are inserted.
  static void SetUpTestSuite() {
    StartServer({});
    Executa(Cadastro());
  }
  static void TearDownTestSuite() { StopServer(); }

  // Month and year as MM/YYYY, shifted by meses from today's local date, the text the flex rows
  // below store in PERIODO. In January, meses -1 gives m = -1, which the loop turns into 11 with
  // the year lowered, so the result is 12 of the previous year.
  static std::string Periodo(int meses = 0) {
    util::Date d = util::LocalDateTime(util::Now()).date;
    int m = d.month - 1 + meses, y = d.year;
    while (m < 0) m += 12, --y;
    char b[16];
    // m counts months from January of y and can pass 11 when meses is positive: December with
    // meses 1 gives m = 12, printed as 01 of y + 1.
    std::snprintf(b, sizeof b, "%02d/%04d", m % 12 + 1, y + m / 12);
    return b;
  }
  // Collects one key of every item as text; numeric fields come back as their digits, so EMPRESA 1
  // reads as "1".
  static std::vector<std::string> Campo(const Value& lista, const char* chave) {
    std::vector<std::string> out;
    for (const Value& v : lista.Items()) out.push_back(v[chave].AsString());
    return out;
  }
};

TEST_F(FinanceiroTest, CustomerReceivablesShowTheOpenBalanceOfEachCompany) {
  const Value r = Get("/cliente_contas_receber?cod_cliente=9701");
  // Keys gives the answer's keys in their written order, so this also checks the envelope order
  // and the capital M of Movimentos in this route.
  ASSERT_EQ(Keys(r), (std::vector<std::string>{"StartsAt", "Movimentos", "Count", "EndsAt"}));
  // Of the ten receivables only 970001, 970002 and 970009 are open 'Cliente' rows with code 9701;
  // 970010 belongs to 9702, and every other 9701 row is paid, settled, cancelled, a cheque,
  // payable or a supplier's.
  EXPECT_EQ(r["Count"].AsInt64(), 3);
  const Value& m = r["Movimentos"];
  ASSERT_EQ(m.Size(), 3u);
  // Dates come back as DD/MM/YYYY, a NULL extension date as an empty string, amounts as
  // two-decimal text, and SALDO = VALOR - VALOR_PAG = 100.00 - 40.00 = 60.00.
  EXPECT_EQ(json::Write(m[0]),
            json::Write(Objeto({{"ID", N(970001)},
                                {"NRO_DOC", S("NF-100")},
                                {"PARCELA", N(1)},
                                {"COD_CLI", N(9701)},
                                {"EMPRESA", N(1)},
                                {"DT_EMISSAO", S("01/02/2026")},
                                {"DT_VENCIMENTO", S("01/03/2026")},
                                {"DT_PRORROGACAO", S("")},
                                {"VALOR", S("100.00")},
                                {"VALOR_PAG", S("40.00")},
                                {"SALDO", S("60.00")}})));
  // The company-2 row: 33.30 - 0.10 = 33.20.
  EXPECT_EQ(Campo(m, "SALDO"), (std::vector<std::string>{"60.00", "100.00", "33.20"}));
  // EMPRESA comes from the receivable's FILIAL_ENTIDADE, not from the customer record, which puts
  // 9701 in company 1.
  EXPECT_EQ(Campo(m, "EMPRESA"), (std::vector<std::string>{"1", "1", "2"}));  // each row's own company

  // A customer without receivables gets a single ERRO object, not an empty list; the text is
  // matched byte for byte.
  EXPECT_EQ(json::Write(Get("/cliente_contas_receber?cod_cliente=9801")),
            R"({"ERRO":"MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:9801"})");
  // Any other parameter name counts as a missing cod_cliente.
  EXPECT_EQ(json::Write(Get("/cliente_contas_receber?codigo=9701")),
            R"({"ERRO":"MVCBr erro SQL GET clientes contas receber faltando campo cod_cliente"})");
  // A code holding quotes makes the route's select fail; only the start of the message is checked,
  // since the rest repeats the statement.
  const Value erro = Get("/cliente_contas_receber?cod_cliente=" + Enc("1' or '1'='1"));
  ASSERT_NE(erro.Find("ERRO"), nullptr) << json::Write(erro);
  EXPECT_EQ(erro["ERRO"].AsString().rfind("MVCBr erro SQL GetCliente_Contas_Receber: select", 0), 0u);
}

TEST_F(FinanceiroTest, SellerReceivablesArePagedInOneOrderAndCounted) {
  const Value r = Get("/vendedor_clientes_contas_receber?id_vend=97");
  // This route names its list movimentos in lower case, unlike the customer route.
  ASSERT_EQ(Keys(r), (std::vector<std::string>{"StartsAt", "movimentos", "Count", "EndsAt"}));
  // Customer 9701's company-2 receivable is not seller 97's customer's.
  EXPECT_EQ(Campo(r["movimentos"], "ID"), (std::vector<std::string>{"970001", "970002", "970010"}));
  // Both of seller 97's customers appear, each under the company of its own receivable.
  EXPECT_EQ(Campo(r["movimentos"], "COD_CLI"), (std::vector<std::string>{"9701", "9701", "9702"}));
  EXPECT_EQ(Campo(r["movimentos"], "EMPRESA"), (std::vector<std::string>{"1", "1", "2"}));
  // Instalment 3 of 9702: 10.00 - 2.50 = 7.50.
  EXPECT_EQ(Campo(r["movimentos"], "SALDO"), (std::vector<std::string>{"60.00", "100.00", "7.50"}));

  // Two pages of two rows, at skip 0 and 2, joined in the order they arrive; the second page holds
  // the one remaining row.
  std::vector<std::string> paginas;
  for (int skip = 0; skip < 4; skip += 2) {
    // The orderby value carries extra SQL text; the pages must still come back and join into the
    // unpaged order.
    const Value p = Get("/vendedor_clientes_contas_receber?id_vend=97&limit=2&skip=" + std::to_string(skip) +
                        "&orderby=" + Enc("valor desc; drop table srqcli"));
    for (const std::string& id : Campo(p["movimentos"], "ID")) paginas.push_back(id);
  }
  // The joined pages equal the unpaged list, so no row is repeated or lost across the page edge.
  EXPECT_EQ(paginas, (std::vector<std::string>{"970001", "970002", "970010"}));

  // Seller 98's only customer has no receivables: this route answers with an empty list and Count
  // 0, not the ERRO object of the customer route.
  const Value nenhum = Get("/vendedor_clientes_contas_receber?id_vend=98");
  EXPECT_EQ(nenhum["Count"].AsInt64(), 0);
  EXPECT_EQ(nenhum["movimentos"].Size(), 0u);

  // The count route applies the same filter and returns only Count, 3 as in the list.
  const Value total = Get("/vendedor_clientes_contas_receber/count?id_vend=97");
  ASSERT_EQ(Keys(total), (std::vector<std::string>{"StartsAt", "Count", "EndsAt"}));
  EXPECT_EQ(total["Count"].AsInt64(), 3);
  // The list and the count share this missing-parameter text.
  const std::string falta =
      R"({"ERRO":"MVCBr erro SQL GET vendodor clientes contas receber faltando campo id_vend"})";
  EXPECT_EQ(json::Write(Get("/vendedor_clientes_contas_receber")), falta);
  EXPECT_EQ(json::Write(Get("/vendedor_clientes_contas_receber/count")), falta);
  // A non-numeric seller id gets an error with its own prefix, checked only at the start.
  const Value erro = Get("/vendedor_clientes_contas_receber/count?id_vend=x");
  ASSERT_NE(erro.Find("ERRO"), nullptr);
  EXPECT_EQ(erro["ERRO"].AsString().rfind("API Tessaro erro SQL clientes count :", 0), 0u);
}

TEST_F(FinanceiroTest, FlexBalanceAndStatementOfTheMonth) {
  // Seller 97: the month's balance and three movements (one of the month
  // before, one of another company); seller 98 has nothing this month.
  const std::string mes = Periodo(), anterior = Periodo(-1);
  // Seller 97 gets this month's balance 123.4567; seller 98 gets only a row for last month, so
  // this month has none. Of 97's movements, 97003 is in last month's period and 97004 in branch 2.
  Executa({"INSERT INTO FLEX_CC_VENDEDOR (PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, SALDO_ATUAL) VALUES ('" + mes +
               "', 97, 1, 123.4567)",
           "INSERT INTO FLEX_CC_VENDEDOR (PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, SALDO_ATUAL) VALUES ('" + anterior +
               "', 98, 1, 999)",
           "INSERT INTO FLEX_CC_MOV (ID_MOV, COD_FILIAL, PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, TIPO_DOC, NATUREZA, "
           "ID_NOTA, FILIAL_NOTA, VALOR_SINAL, HISTORICO, DT_LANCTO) VALUES (97001, 1, '" + mes +
               "', 97, 1, 'NF', 'C', 9401, 1, 45.675, 'Venda acima da tabela', '2025-03-05 14:30:00')",
           "INSERT INTO FLEX_CC_MOV (ID_MOV, COD_FILIAL, PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, TIPO_DOC, NATUREZA, "
           "ID_NOTA, FILIAL_NOTA, VALOR_SINAL, HISTORICO, DT_LANCTO) VALUES (97002, 1, '" + mes +
               "', 97, 1, 'AJ', 'D', NULL, NULL, -12.5, 'Ajuste', '2025-03-01 08:00:00.125')",
           "INSERT INTO FLEX_CC_MOV (ID_MOV, COD_FILIAL, PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, TIPO_DOC, NATUREZA, "
           "VALOR_SINAL, DT_LANCTO) VALUES (97003, 1, '" + anterior + "', 97, 1, 'NF', 'C', 1, '2025-02-01')",
           "INSERT INTO FLEX_CC_MOV (ID_MOV, COD_FILIAL, PERIODO, FK_COD_VEND, FK_EMPRESA_VEND, TIPO_DOC, NATUREZA, "
           "VALOR_SINAL, DT_LANCTO) VALUES (97004, 2, '" + mes + "', 97, 1, 'NF', 'C', 1, '2025-03-02')"});

  const Value saldo = Get("/vendedor_flex_cc_saldo?id_vend=97");
  ASSERT_EQ(Keys(saldo), (std::vector<std::string>{"StartsAt", "SALDO", "Count", "EndsAt"}));
  // The stored 123.4567 comes back rounded to two places: 123.46.
  EXPECT_EQ(saldo["SALDO"].AsString(), "123.46");
  EXPECT_EQ(saldo["Count"].AsInt64(), 1);
  // No row for this month: the initial amount; no seller: zero.
  EXPECT_EQ(Get("/vendedor_flex_cc_saldo?id_vend=98")["SALDO"].AsString(), "80.50");
  // A seller code with no seller row gets 0.00 rather than an error.
  EXPECT_EQ(Get("/vendedor_flex_cc_saldo?id_vend=12345")["SALDO"].AsString(), "0.00");
  EXPECT_EQ(json::Write(Get("/vendedor_flex_cc_saldo")),
            R"({"ERRO":"MVCBr erro SQL GET vendedor saldo contas corrente Flex faltando campo id_vend"})");

  const Value extrato = Get("/vendedor_flex_cc_extrato?id_vend=97");
  // The statement puts SALDO after Count and gives the same balance as the balance route.
  ASSERT_EQ(Keys(extrato), (std::vector<std::string>{"StartsAt", "movimentos", "Count", "SALDO", "EndsAt"}));
  // Two movements: 97003 is of another period and 97004 of branch 2, so only 97001 and 97002
  // remain.
  EXPECT_EQ(extrato["Count"].AsInt64(), 2);
  EXPECT_EQ(extrato["SALDO"].AsString(), "123.46");
  const Value& m = extrato["movimentos"];
  ASSERT_EQ(m.Size(), 2u);
  // 97002 comes first, its launch date being the earlier of the two; NULL note fields stay JSON
  // null, -12.5 becomes "-12.50", and the timestamp keeps its milliseconds with a T between date
  // and time.
  EXPECT_EQ(json::Write(m[0]),
            json::Write(Objeto({{"ID_MOV", N(97002)},
                                {"COD_FILIAL", N(1)},
                                {"PERIODO", S(mes)},
                                {"FK_COD_VEND", N(97)},
                                {"FK_EMPRESA_VEND", N(1)},
                                {"TIPO_DOC", S("AJ")},
                                {"NATUREZA", S("D")},
                                {"ID_NOTA", Value::Null()},
                                {"FILIAL_NOTA", Value::Null()},
                                {"VALOR_SINAL", S("-12.50")},
                                {"HISTORICO", S("Ajuste")},
                                {"DT_LANCTO", S("2025-03-01T08:00:00.125")}})));
  EXPECT_EQ(m[1]["ID_NOTA"].AsInt64(), 9401);
  // 45.675 rounded to two places gives 45.68.
  EXPECT_EQ(m[1]["VALOR_SINAL"].AsString(), "45.68");
  // A timestamp with whole seconds still gets .000.
  EXPECT_EQ(m[1]["DT_LANCTO"].AsString(), "2025-03-05T14:30:00.000");

  // Before any movement of the month: only the initial amount.
  const Value vazio = Get("/vendedor_flex_cc_extrato?id_vend=98");
  // With no movement the answer has no movimentos key at all; Count is 1, as in the balance route.
  ASSERT_EQ(Keys(vazio), (std::vector<std::string>{"StartsAt", "SALDO", "Count", "EndsAt"}));
  EXPECT_EQ(vazio["SALDO"].AsString(), "80.50");
  EXPECT_EQ(vazio["Count"].AsInt64(), 1);
  // The missing-parameter text is the same one the seller receivables routes use.
  EXPECT_EQ(json::Write(Get("/vendedor_flex_cc_extrato")),
            R"({"ERRO":"MVCBr erro SQL GET vendodor clientes contas receber faltando campo id_vend"})");
  // A non-numeric id makes the statement's select fail; the checked prefix includes the spaces
  // before select exactly as written.
  const Value erro = Get("/vendedor_flex_cc_extrato?id_vend=abc");
  ASSERT_NE(erro.Find("ERRO"), nullptr);
  EXPECT_EQ(erro["ERRO"].AsString().rfind("MVCBr erro SQL GetVendedor_Flex_CC_Extrato:   select flex_cc_mov.*", 0),
            0u);
}

}  // namespace
}  // namespace tessaro
