// NFC-e sales handed over by the point-of-sale terminals, over real listeners
// and a real Firebird database, with documents written by the NF-e layer:
// the sale booked once (header, items, stock, cash, XML) with what the ERP's
// procedures receive, every refusal and failure leaving nothing behind, the
// cancellation returning the stock once, and hostile XML refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fiscal/nfe_key.h"
#include "fiscal/nfe_writer.h"
#include "server_fixture.h"
#include "unit/fiscal/fixtures.h"
#include "util/log.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

using fiscal::NfeDocument;
using fiscal::testing::Item;
using fiscal::testing::M;
using fiscal::testing::Tax;
using json::Value;
using test::HttpCall;

// The UTF-8 encoding of U+FFFD, the replacement character. The expected server messages carry it
// where their wording has an accented letter, so the tests match those exact bytes.
const std::string kFFFD = "\xEF\xBF\xBD";
// Emitter CNPJ of every document and event, and the CNPJ_USUARIO of each seeded terminal row.
const std::string kCnpj = "11222333000181";

// Terminals: series 51 sells in branch 1, series 52 in branch 2, series 53 is
// inactive. Products (branch 1): NFC-CAFE never counted, NFC-ARROZ counted
// before the sales, NFC-LEITE counted after them (2030); NFC-CAFE is also
// stocked in branch 2.
const char* const kCadastro[] = {
    "INSERT INTO TBL_ECF (ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO) "
    "VALUES (901, 1, 'SN-PDV-01', 'NFCE MOBILE', 51, '11222333000181', 0)",
    "INSERT INTO TBL_ECF (ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO) "
    "VALUES (902, 2, 'SN-PDV-02', 'NFCE MOBILE', 52, '11222333000181', 0)",
    "INSERT INTO TBL_ECF (ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO) "
    "VALUES (903, 1, 'SN-PDV-03', 'NFCE MOBILE', 53, '11222333000181', 1)",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, UNID_PRO, SIT_PRO) VALUES (9001, 1, 'CAFE TORRADO 500G', 'UN', 'F')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, UNID_PRO, SIT_PRO) VALUES (9002, 1, 'ARROZ TIPO 1 5KG', 'PCT', 'T18')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, UNID_PRO, SIT_PRO) VALUES (9003, 1, 'LEITE INTEGRAL 1L', 'UN', 'I')",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (9101, 1, 9001, 1, 1, 10.5, 6.25)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (9102, 1, 9002, 1, 1, 25, 18.4)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (9103, 1, 9003, 1, 1, 4.99, 3.1)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL, PRECO, CUSTO) "
    "VALUES (9201, 2, 9001, 1, 2, 10.9, 6.25)",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, ESTOQUE, DATA_INVENTARIO) VALUES (9101, 1, 100, NULL)",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, ESTOQUE, DATA_INVENTARIO) "
    "VALUES (9102, 1, 100, '2026-01-01 08:00:00')",
    "INSERT INTO TBLESTOQUE (FK_ID_DADOSPRO, FK_COD_FILIAL, ESTOQUE, DATA_INVENTARIO) "
    "VALUES (9103, 1, 100, '2030-01-01 08:00:00')",
    "INSERT INTO TBLCODIGOPRO (ID_TBLCODIGOPRO, COD_PRO, FK_ID_PRO, FK_COD_FILIAL, STATUS) VALUES (9001, 'NFC-CAFE', 9001, 1, 1)",
    "INSERT INTO TBLCODIGOPRO (ID_TBLCODIGOPRO, COD_PRO, FK_ID_PRO, FK_COD_FILIAL, STATUS) VALUES (9002, 'NFC-ARROZ', 9002, 1, 1)",
    "INSERT INTO TBLCODIGOPRO (ID_TBLCODIGOPRO, COD_PRO, FK_ID_PRO, FK_COD_FILIAL, STATUS) VALUES (9003, 'NFC-LEITE', 9003, 1, 1)",
};

// A Simples Nacional NFC-e of series 51 (branch 1): a named consumer with a
// CPF, three items (1.2345 coffee, 2 rice with a discount, 3 milk) paid in
// cash twice with change, by credit card and by PIX.
NfeDocument Venda(long long nNF) {
  // Starts from the shared consumer fixture and overrides what the booking depends on. Each test
  // passes its own nNF, so keys differ and tests that share one database for the whole suite never
  // meet on the duplicate-key checks.
  NfeDocument d = fiscal::testing::ConsumerDocument(kCnpj);
  d.ide.serie = 51;
  d.ide.nNF = nNF;
  d.infNFeSupl.reset();
  fiscal::Dest dest;
  // The header stores this CPF with its punctuation, as sent; the item log keeps only its 11
  // digits.
  dest.CPF = "123.456.789-09";
  dest.xNome = "MARIA DA SILVA";
  dest.ender = fiscal::Address{"RUA DOIS", "20", "CASA 2", "VILA NOVA", "3550308", "SAO PAULO", "SP",
                               "04001000", "1058", "BRASIL", "11999990000"};
  dest.indIEDest = 9;
  d.dest = dest;
  // The XML prices (10, 25, 4.99) are not what gets booked: the item log expects the TBLDADOSPRO
  // prices (10.5, 25, 4.99). The rice line has an empty unit, which is booked as UN rather than
  // the product's registered PCT.
  d.det = {Item("NFC-CAFE", "CAFE TORRADO 500G", "09012100", "5102", "UN", "1.2345", "10", "12.35"),
           Item("NFC-ARROZ", "ARROZ TIPO 1 5KG", "10063021", "5102", "", "2", "25", "50"),
           Item("NFC-LEITE", "LEITE INTEGRAL 1L", "04012010", "5102", "UN", "3", "4.99", "14.97")};
  // The 1.00 discount on rice makes its booked total 49 (50 − 1) and its PDESC_RAT_UNITARIO 1.
  d.det[1].prod.vDesc = M("1");
  d.det[0].imposto.icms.CSOSN = "102";
  // Origin 2 with CSOSN 500 is booked as SIT_TRIB 2500. Origin 0 with CSOSN 102 becomes 0102.
  d.det[1].imposto.icms.CSOSN = "500";
  d.det[1].imposto.icms.orig = 2;
  d.det[2].imposto.icms.CSOSN = "102";
  for (auto& x : d.det) {
    x.imposto.pis = Tax("99", "0", "0", "0");
    x.imposto.cofins = Tax("49", "0", "0", "0");
  }
  d.total = {};
  // vProd 77.32 is 12.35 + 50 + 14.97; less the 1.00 discount this gives vNF 76.32.
  d.total.icms.vProd = M("77.32");
  d.total.icms.vDesc = M("1");
  d.total.icms.vNF = M("76.32");
  // The payments add up to 20 + 10 + 30 + 21.32 = 81.32; less the 5 change this is the vNF of
  // 76.32. Codes 01, 03 and 17 are cash, credit card and PIX.
  d.pag.detPag = {{0, "01", M("20")}, {0, "01", M("10")}, {0, "03", M("30")}, {0, "17", M("21.32")}};
  d.pag.vTroco = M("5");
  return d;
}

// Every helper and assertion recomputes the key from the document instead of keeping it. Any
// changed field (serie, nNF, tpEmis) therefore flows into the key the server is expected to store.
std::string Chave(const NfeDocument& d) { return fiscal::ComputeKey(d); }

// The document as a terminal sends it: with the authority's protocol, or
// without it (issued offline).
std::string Xml(const NfeDocument& d, bool protocolo = true) {
  // With protocolo false the bare NFe goes out, carrying no authorisation.
  const std::string nfe = fiscal::WriteNfe(d);
  if (!protocolo) return nfe;
  fiscal::Protocol p;
  p.tpAmb = 2;
  p.verAplic = "SP_NFCE_PL_009_V400";
  // The protocol is bound to the document's key. Its nProt is 1352600000 followed by nNF, for
  // example 13526000001001 for number 1001, which the header test expects back.
  p.chNFe = Chave(d);
  p.dhRecbto = "2026-03-15T10:20:35-03:00";
  p.nProt = "1352600000" + std::to_string(d.ide.nNF);
  p.digVal = "q0Zl3H1pV6hZb8cE2cGm1l0Kk4s=";
  // Booked as CSTAT_NFCE 100; a document sent without the protocol is booked with 0.
  p.cStat = 100;
  p.xMotivo = "Autorizado o uso da NF-e";
  return fiscal::WriteNfeProc(nfe, p);
}

// Request body for /nfce. The number goes as a JSON integer and the series as a string, and the
// equipment serial is always SN-PDV-01. The refusal tests alter one member of this body at a time.
Value Corpo(const NfeDocument& d, const std::string& xml) {
  Value b = Value::Object();
  b.Add("NRO_NFCE", Value::Int(d.ide.nNF));
  b.Add("SERIE_NFCE", Value::Str(std::to_string(d.ide.serie)));
  b.Add("NRO_SERIE_EQUIP", Value::Str("SN-PDV-01"));
  b.Add("XML_NFCE", Value::Str(xml));
  b.Add("CHAVE_NFCE", Value::Str(Chave(d)));
  return b;
}

// A body with one member replaced (or, with a null value, removed).
Value Troca(Value b, const std::string& key, const std::optional<Value>& v) {
  // Rebuilds the object while keeping the member order. A key that is absent leaves the body as it
  // was, and std::nullopt drops the member instead of replacing it. Nesting calls removes several
  // members.
  Value out = Value::Object();
  for (const auto& [k, old] : b.Members())
    if (k != key) out.Add(k, old);
    else if (v) out.Add(k, *v);
  return out;
}

// The processed cancellation event of a key, with the authority's answer.
std::string Evento(const std::string& chave, const std::string& nProt) {
  // The nProt inside detEvento is fixed, while the one in retEvento is the argument. The stored
  // PROTOCOLO and NRO_PROTOCOLO follow the argument. The event Id is 110111 + key + 01, and that
  // key + 01 becomes the stored second key.
  return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
         "<infEvento Id=\"ID110111" + chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kCnpj +
         "</CNPJ><chNFe>" + chave +
         "</chNFe><dhEvento>2026-03-16T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
         "</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
         "<nProt>135260000000001</nProt><xJust>Cliente desistiu da compra</xJust></detEvento></infEvento></evento>"
         "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP_EVENTOS</verAplic><cOrgao>35</cOrgao>"
         "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" + chave +
         "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
         "<dhRegEvento>2026-03-16T09:00:05-03:00</dhRegEvento><nProt>" + nProt +
         "</nProt></infEvento></retEvento></procEventoNFe>";
}

// Body for /nfce/cancela: only the key and the processed event.
Value CorpoCancela(const std::string& chave, const std::string& xml) {
  Value b = Value::Object();
  b.Add("CHAVE_NFCE", Value::Str(chave));
  b.Add("XML_EVENTO_CANCELAMENTO", Value::Str(xml));
  return b;
}

using Linha = std::map<std::string, std::string>;

// One server and one database serve every test of the suite. Stock checks therefore compare before
// and after rather than against the seeded 100, and each test uses document numbers of its own.
class NfceTest : public test::ServerTest {
 protected:
  // Seeds the terminals and products once, committed before any test runs, so the server's own
  // connections see them.
  static void SetUpTestSuite() {
    StartServer({});
    db::Connection c(Params());
    for (const char* sql : kCadastro) c.ExecuteImmediate(sql);
    c.Commit();
  }
  // Stops the shared server after the last test of the suite.
  static void TearDownTestSuite() { StopServer(); }

  // Posts straight to the server's handler and returns the raw result, both status and body, for
  // checks on the HTTP status itself.
  static test::HttpResult Envia(const std::string& path, const std::string& body) {
    HttpCall c;
    c.method = "POST";
    c.path = path;
    c.body = body;
    return Main(c);
  }
  // Both helpers parse the reply body as JSON; the tests read CodStatus and DescricaoStatus from
  // it.
  static Value Registra(const Value& body) { return Json(Envia("/nfce", json::Write(body))); }
  static Value Cancela(const Value& body) { return Json(Envia("/nfce/cancela", json::Write(body))); }

  // The rows of a statement, each column as text (decimals with a point).
  static std::vector<Linha> Linhas(const std::string& sql) {
    // A fresh connection on every call, so it reads what the server's requests committed.
    db::Connection c(Params());
    db::Query q(c, sql);
    q.Open();
    std::vector<Linha> out;
    while (q.Next()) {
      Linha l;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const db::Field& f = q[i];
        // Decimal and double columns go through AsDecimalText, so 10.5 reads "10.5" as the
        // expectations write it. Null values and all other types go through AsString.
        const bool numero = f.GetType() == db::Field::Type::Decimal || f.GetType() == db::Field::Type::Double;
        l[f.Name()] = numero && !f.IsNull() ? f.AsDecimalText() : f.AsString();
      }
      out.push_back(std::move(l));
    }
    return out;
  }
  static double Estoque(int idDadosPro) {
    auto l = Linhas("select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO = " + std::to_string(idDadosPro));
    // Returns −1 when the stock row is missing, a value no seeded count has.
    return l.empty() ? -1 : std::stod(l[0]["ESTOQUE"]);
  }
  // Everything a registration or a cancellation writes, for "nothing written".
  static std::string Estado() {
    // One row from RDB$DATABASE that joins, with '/', the row counts of the header, SRQNF, the
    // three procedure logs and the XML table, the count of cancelled headers, and the three stock
    // values in id order. Comparing two snapshots as strings detects any insert or stock change in
    // them.
    auto l = Linhas(
        "select (select count(*) from SRQNFCE) || '/' || (select count(*) from SRQNF) || '/' || "
        "(select count(*) from NFCE_LOG_REGISTRARVENDA) || '/' || (select count(*) from NFCE_LOG_REGISTRARCAIXA) "
        "|| '/' || (select count(*) from NFCE_LOG_MANUT_CUPOM) || '/' || (select count(*) from TBL_XML_NFCE) || "
        "'/' || (select count(*) from SRQNFCE where TIPO_CANCELAMENTO > 0) || '/' || "
        "(select list(ESTOQUE, ' ') from (select ESTOQUE from TBLESTOQUE where FK_ID_DADOSPRO in "
        "(9101, 9102, 9103) order by FK_ID_DADOSPRO)) as E from RDB$DATABASE");
    return l[0]["E"];
  }
};

// A missing CodStatus reads as 0, which fails against every expected code. EndsAt must be present
// exactly when fechamento is set, and StartsAt must never appear.
void EsperaStatus(const Value& r, int codigo, const std::string& texto, bool fechamento = true) {
  EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), codigo) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), texto);
  EXPECT_EQ(r.Find("EndsAt") != nullptr, fechamento) << json::Write(r);
  EXPECT_EQ(r.Find("StartsAt"), nullptr);
}

TEST_F(NfceTest, BooksTheSaleOnceWithWhatTheProceduresReceive) {
  const NfeDocument d = Venda(1001);
  const std::string chave = Chave(d), xml = Xml(d);
  // Stock is read first, since earlier tests of the suite may already have sold these products.
  const double cafe = Estoque(9101), arroz = Estoque(9102), leite = Estoque(9103);

  // Code 1 is the success answer.
  EsperaStatus(Registra(Corpo(d, xml)), 1, "Processo de registro de NFCe efetuado com sucesso");

  auto nfce = Linhas("select * from SRQNFCE where CHAVE_NFCE = '" + chave + "'");
  ASSERT_EQ(nfce.size(), 1u);
  Linha& h = nfce[0];
  // ID_NFCE links everything booked for this sale: item rows carry it as PDIGITO, cash rows as
  // SP_DIGITO and the cancellation log as DIGITO.
  const std::string digito = h["ID_NFCE"];
  EXPECT_EQ(h["COD_FILIAL"], "1");
  EXPECT_EQ(h["ID_ECF"], "901");
  EXPECT_EQ(h["SERIE_NFCE"], "51");
  // From the protocol built by Xml: 1352600000 followed by 1001.
  EXPECT_EQ(h["NRO_PROTOCOLO_NFCE"], "13526000001001");
  EXPECT_EQ(h["CSTAT_NFCE"], "100");
  // The seconds are :30 while the protocol's receipt time ends in :35, so the emission time comes
  // from the document, not the protocol.
  EXPECT_EQ(h["DHEMI_NFCE"], "15/03/2026 10:20:30");
  EXPECT_EQ(h["CPF_CNPJ_NFCE"], "123.456.789-09");
  EXPECT_EQ(h["CLI_NOME_NFCE"], "MARIA DA SILVA");
  EXPECT_EQ(h["CMUN_NFCE"], "3550308");
  // The column is numeric and drops the leading zero: 04001000 becomes 4001000.
  EXPECT_EQ(h["CEP_NFCE"], "4001000");
  EXPECT_EQ(h["NRO_NFCE"], "20");  // the consumer's house number
  EXPECT_EQ(h["VNF_NFCE"], "76.32");
  EXPECT_EQ(h["TPEMIS_NFCE"], "1");
  EXPECT_EQ(h["TPAMB_NFCE"], "2");
  EXPECT_EQ(h["COD_RADOM_NFCE"], "12345678");

  // Stock: 1.2345 lowers 1.235; the row counted after the sale is left alone.
  EXPECT_NEAR(Estoque(9101), cafe - 1.235, 1e-9);
  // Rice, counted before the sale, loses exactly 2.
  EXPECT_NEAR(Estoque(9102), arroz - 2, 1e-9);
  // Milk's stock row holds a count later than the sale's emission, so the sale leaves it
  // unchanged.
  EXPECT_NEAR(Estoque(9103), leite, 1e-9);

  // One item row per det line, ordered by ID_LOG to keep the document's order.
  auto vendas = Linhas("select * from NFCE_LOG_REGISTRARVENDA where PDIGITO = " + digito + " order by ID_LOG");
  ASSERT_EQ(vendas.size(), 3u);
  struct Esperado {
    std::string linha, dadosPro, codPro, qtd, preco, custo, sitPro, sitTrib, total, desconto, unidade;
  };
  // Table price and cost come from each product's TBLDADOSPRO row, and PNOTA_NF is the product's
  // SIT_PRO. The total is the line value less its discount.
  const Esperado esperado[] = {
      {"1", "9101", "NFC-CAFE", "1.2345", "10.5", "6.25", "F", "0102", "12.35", "0", "UN"},
      {"2", "9102", "NFC-ARROZ", "2", "25", "18.4", "T18", "2500", "49", "1", "UN"},
      {"3", "9103", "NFC-LEITE", "3", "4.99", "3.1", "I", "0102", "14.97", "0", "UN"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    Linha& v = vendas[i];
    const Esperado& e = esperado[i];
    EXPECT_EQ(v["PLINHA_NF"], e.linha);
    // The line number fills both PLINHA_NF and PNUMERO_NF.
    EXPECT_EQ(v["PNUMERO_NF"], e.linha);
    EXPECT_EQ(v["PFK_ID_DADOSPRO"], e.dadosPro);
    EXPECT_EQ(v["PFK_COD_FILIAL"], "1");
    EXPECT_EQ(v["PCOD_PRO_NF"], e.codPro);
    EXPECT_EQ(v["PQTD_PRO_NF"], e.qtd);
    EXPECT_EQ(v["PPRECOTABELA"], e.preco);
    EXPECT_EQ(v["PCMV_NF"], e.custo);
    EXPECT_EQ(v["PNOTA_NF"], e.sitPro);
    EXPECT_EQ(v["SIT_TRIB"], e.sitTrib);
    EXPECT_EQ(v["PTOTUNI_NF"], e.total);
    EXPECT_EQ(v["PDESC_RAT_UNITARIO"], e.desconto);
    EXPECT_EQ(v["UNIDADE_NFCE"], e.unidade);
    // Every item row repeats the document number and the series.
    EXPECT_EQ(v["PNUM_NF"], "1001");
    EXPECT_EQ(v["PCHECK_NF"], "51");
    EXPECT_EQ(v["PCOD_FILIAL"], "1");
    EXPECT_EQ(v["FK_ID_NFCE"], digito);
    EXPECT_EQ(v["PID_ECF"], "901");
    EXPECT_EQ(v["SERIE_ECF"], "SN-PDV-01");
    EXPECT_EQ(v["PDATA_NF"], "15/03/2026");
    EXPECT_EQ(v["PHORA_NF"], "10:20:30");
    // Digits only, unlike the header's CPF_CNPJ_NFCE.
    EXPECT_EQ(v["CPF_CNPJ"], "12345678909");
    EXPECT_EQ(v["PIS_CST"], "99");
    EXPECT_EQ(v["COFINS_CST"], "49");
    EXPECT_EQ(v["PSTATUS_NF"], "1");
    EXPECT_EQ(v["CANCELADO_CUPOM"], "N");
    EXPECT_EQ(v["TOTALIZADO"], "S");
  }

  // Payments: the whole change on each cash payment; PIX (17) has no method
  // of its own in branch 1 and goes to the generic method 99.
  auto caixa = Linhas("select * from NFCE_LOG_REGISTRARCAIXA where SP_DIGITO = " + digito + " order by ID_LOG");
  ASSERT_EQ(caixa.size(), 4u);
  // Each triple is method code, amount and change. Cash becomes 11, credit card 13 and PIX 19 in
  // branch 1, and the whole 5.00 change shows on both cash rows instead of being split between
  // them.
  const std::vector<std::vector<std::string>> pagamentos = {
      {"11", "20", "5"}, {"11", "10", "5"}, {"13", "30", "0"}, {"19", "21.32", "0"}};
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("payment " + std::to_string(i + 1));
    Linha& c = caixa[i];
    EXPECT_EQ(c["SP_TIPO"], pagamentos[i][0]);
    // The same method code fills SP_TIPO, SP_COD_PAGAMENTO and SP_FK_ID_VENDAVISTA.
    EXPECT_EQ(c["SP_COD_PAGAMENTO"], pagamentos[i][0]);
    EXPECT_EQ(c["SP_FK_ID_VENDAVISTA"], pagamentos[i][0]);
    EXPECT_EQ(c["SP_ENTRADA"], pagamentos[i][1]);
    EXPECT_EQ(c["SP_TROCO"], pagamentos[i][2]);
    EXPECT_EQ(c["SP_FK_ID_VENDAVISTA_FILIAL"], "1");
    EXPECT_EQ(c["SP_FILIAL"], "1");
    EXPECT_EQ(c["SP_NRONOTA"], "1001");
    EXPECT_EQ(c["SP_CHECKOUT2"], "51");
    EXPECT_EQ(c["SP_ID_ECF"], "901");
    // Every payment row carries operation type 1010.
    EXPECT_EQ(c["SP_COD_TIPOOPERACAO"], "1010");
    EXPECT_EQ(c["SP_DATA"], "15/03/2026");
    EXPECT_EQ(c["SP_HORA"], "10:20:30");
    ids.insert(c["SP_ID"]);
  }
  EXPECT_EQ(ids.size(), 4u);  // one cash-register entry id per payment

  // The XML is stored exactly once, byte for byte as sent.
  auto xmls = Linhas("select * from TBL_XML_NFCE where CHAVE_ACESSO = '" + chave + "'");
  ASSERT_EQ(xmls.size(), 1u);
  EXPECT_EQ(xmls[0]["XML"], xml);
  EXPECT_EQ(xmls[0]["SEQUENCIA"], "1");
  // Empty for the sale's own XML; an event row fills it with key + 01.
  EXPECT_EQ(xmls[0]["CHAVE_ACESSO2"], "");
  EXPECT_EQ(xmls[0]["NUM_NF"], "1001");
  EXPECT_EQ(xmls[0]["CSTAT_NFCE"], "100");

  // The same document again books nothing.
  const std::string antes = Estado();
  // Collects the server's log lines while in scope, for the Contains check below.
  log::Capture logs;
  // A duplicate answers −2 with the key at the end of the message. The log line carries the same
  // text after "Erro :".
  EsperaStatus(Registra(Corpo(d, xml)), -2, "NFCE J" + kFFFD + " REGISTRADA NO SISTEMA :" + chave);
  EXPECT_TRUE(logs.Contains("Erro :NFCE J" + kFFFD + " REGISTRADA NO SISTEMA :" + chave));
  // An unchanged snapshot means no header, item, cash or XML row was added and no stock moved.
  EXPECT_EQ(Estado(), antes);
}

// Terminals retry: the same document sent by several connections at once is
// booked by exactly one of them.
TEST_F(NfceTest, ConcurrentCopiesOfOneDocumentBookOnce) {
  const NfeDocument d = Venda(1005);
  // A single serialised body is shared by every thread, so all eight copies are byte-identical.
  const std::string corpo = json::Write(Corpo(d, Xml(d)));
  std::vector<std::int64_t> codigos(8);
  std::vector<std::thread> envios;
  for (std::size_t i = 0; i < codigos.size(); ++i)
    envios.emplace_back([&, i] { codigos[i] = Json(Envia("/nfce", corpo))["CodStatus"].AsInt64().value_or(0); });
  for (auto& t : envios) t.join();
  // One success plus seven duplicates accounts for all eight senders, and only one header row
  // exists.
  EXPECT_EQ(std::count(codigos.begin(), codigos.end(), 1), 1);
  EXPECT_EQ(std::count(codigos.begin(), codigos.end(), -2), 7);
  EXPECT_EQ(Linhas("select 1 from SRQNFCE where CHAVE_NFCE = '" + Chave(d) + "'").size(), 1u);
}

// Refused before anything is written; afterwards the same document, sent
// right, registers.
TEST_F(NfceTest, RefusalsWriteNothing) {
  // Number 1002 registers only at the end of the test, after every refusal.
  const NfeDocument d = Venda(1002);
  const std::string chave = Chave(d), xml = Xml(d);
  const Value certo = Corpo(d, xml);
  // Its key differs from the first document's only through nNF.
  const NfeDocument outra = Venda(1003);
  // Each missing member adds this text followed by its name. Two missing members give two
  // segments, XML_NFCE first.
  const std::string naoLocalizado = " Campo n" + kFFFD + "o localizado :";
  struct Caso {
    std::string nome, corpo;
    int codigo;
    std::string texto;
    bool fechamento = true;
  };
  // Each body departs from the correct one in one way. In the messages the body's value comes
  // first and the XML's after the colon. The conversion error comes back without EndsAt, and the
  // non-XML case is checked only by its prefix.
  const std::vector<Caso> casos = {
      {"key of another document", json::Write(Troca(certo, "CHAVE_NFCE", Value::Str(Chave(outra)))), -2,
       " CHAVE_NFCE " + Chave(outra) + " difere da chave de acesso do XML :" + chave},
      {"other number", json::Write(Troca(certo, "NRO_NFCE", Value::Int(1003))), -2,
       " NRO_NFCE 1003 difere do n" + kFFFD + "mero do XML :1002"},
      {"other series", json::Write(Troca(certo, "SERIE_NFCE", Value::Int(52))), -2,
       " SERIE_NFCE 52 difere da s" + kFFFD + "rie do XML :51"},
      {"members missing",
       json::Write(Troca(Troca(certo, "XML_NFCE", std::nullopt), "CHAVE_NFCE", std::nullopt)), -2,
       naoLocalizado + "XML_NFCE" + naoLocalizado + "CHAVE_NFCE"},
      {"not JSON", "{\"NRO_NFCE\": ", -1,
       "Erro Json NFCE n" + kFFFD + "o localizado na solicita" + kFFFD + kFFFD + "o !"},
      {"number not a number", json::Write(Troca(certo, "NRO_NFCE", Value::Str("12a"))), -2,
       "Erro post NFCe Erro :'12a' is not a valid integer value (NRO_NFCE)", false},
      {"not XML", json::Write(Troca(certo, "XML_NFCE", Value::Str("<NFe><infNFe>"))), -2, ""},
  };
  // One snapshot for every case: no refusal may change it.
  const std::string antes = Estado();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Value r = Json(Envia("/nfce", c.corpo));
    // Cases with empty text are checked by prefix, since the parser's own reason follows it.
    if (c.texto.empty()) {
      EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), c.codigo);
      EXPECT_EQ(r["DescricaoStatus"].AsString().rfind("Erro post NFCe: XML invalido", 0), 0u) << json::Write(r);
    } else {
      EsperaStatus(r, c.codigo, c.texto, c.fechamento);
    }
    EXPECT_EQ(Estado(), antes);
  }

  // A document of an inactive terminal's series matches no terminal.
  NfeDocument inativo = Venda(1004);
  // Series 53 belongs to terminal 903, which is inactive. No terminal matches, and the answer is
  // −1 with a blank reason after the prefix.
  inativo.ide.serie = 53;
  EsperaStatus(Registra(Corpo(inativo, Xml(inativo))), -1, "Erro post NFCe:   ");
  EXPECT_EQ(Estado(), antes);

  // The document refused in every form above still registers, so no refusal took its number or
  // key.
  EsperaStatus(Registra(certo), 1, "Processo de registro de NFCe efetuado com sucesso");
}

// A failure part-way rolls back everything the request wrote before it:
// header, items, stock, cash entries and the XML.
TEST_F(NfceTest, FailureMidwayRollsEverythingBack) {
  // Each case fails at a different stage: product lookup, payment method lookup, or the cash
  // procedure after items and stock were written.
  NfeDocument produto = Venda(1010);
  // The rice line's code has no TBLCODIGOPRO entry.
  produto.det[1].prod.cProd = "NAO-EXISTE";
  NfeDocument pagamento = Venda(1011);
  pagamento.ide.serie = 52;  // branch 2: no credit card, no generic method of sale type 8
  // Only the coffee line is kept, and coffee is stocked in branch 2 as well. The product stage
  // passes and the credit card payment, reported as method 3, fails.
  pagamento.det.resize(1);
  NfeDocument procedimento = Venda(1012);
  procedimento.pag.detPag[2].vPag = M("13.13");  // the stand-in of REGISTRARCAIXA fails on it
  struct Caso {
    std::string nome;
    NfeDocument doc;
    int codigo;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"unknown product", produto, -1, "Erro post NFCe:  Produto n" + kFFFD + "o localizado:NAO-EXISTE"},
      {"unknown payment method", pagamento, -1,
       "Erro post NFCe: Forma de pagamento n" + kFFFD + "o localizada no sistema 3 Filial 2"},
      {"procedure failing", procedimento, -2, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A snapshot per case: each failure must leave the state as it found it.
    const std::string antes = Estado();
    log::Capture logs;
    const Value r = Registra(Corpo(c.doc, Xml(c.doc)));
    if (c.texto.empty()) {
      EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), c.codigo);
      const std::string t = r["DescricaoStatus"].AsString();
      // Here the procedure's error text follows the prefix, so only the prefix and that text are
      // checked.
      EXPECT_EQ(t.rfind("Erro post NFCe: ", 0), 0u) << t;
      EXPECT_NE(t.find("falha simulada no procedimento"), std::string::npos) << t;
    } else {
      EsperaStatus(r, c.codigo, c.texto);
      // substr(16) drops "Erro post NFCe: ", which is 16 characters. The log line is "Erro post
      // NFCe Erro :" followed by the rest of the reason.
      EXPECT_TRUE(logs.Contains("Erro post NFCe Erro :" + c.texto.substr(16)));
    }
    EXPECT_EQ(Estado(), antes);
    // Checked by key as well: the XML row written before the failure must not survive.
    EXPECT_TRUE(Linhas("select 1 from TBL_XML_NFCE where CHAVE_ACESSO = '" + Chave(c.doc) + "'").empty());
  }
}

// Issued offline (tpEmis 9), not yet authorised, to an anonymous consumer,
// by a normal-regime emitter: registered as it is.
TEST_F(NfceTest, ContingencyDocumentOfAnAnonymousConsumerRegisters) {
  // A normal-regime emitter (CRT 3) uses CST where the Simples Nacional items use CSOSN.
  NfeDocument d = Venda(1020);
  d.ide.tpEmis = 9;
  // With no consumer, the text fields are booked empty and the numeric ones as 0.
  d.dest.reset();
  d.emit.CRT = 3;
  d.det.resize(1);
  // Clears the CSOSN copied from Venda so that only the CST fields remain.
  d.det[0].imposto.icms = {};
  d.det[0].imposto.icms.CST = "00";
  d.det[0].imposto.icms.modBC = 3;
  d.det[0].imposto.icms.vBC = M("12.35");
  d.det[0].imposto.icms.pICMS = M("18");
  // 12.35 × 18% = 2.223, rounded to cents.
  d.det[0].imposto.icms.vICMS = M("2.22");
  // One cash payment and no change, so SP_TROCO is booked as 0.
  d.pag.detPag = {{0, "01", M("12.35")}};
  d.pag.vTroco.reset();
  const std::string chave = Chave(d);
  // Sent without a protocol, so the booked protocol is empty and the status 0.
  EsperaStatus(Registra(Corpo(d, Xml(d, false))), 1, "Processo de registro de NFCe efetuado com sucesso");

  auto h = Linhas("select * from SRQNFCE where CHAVE_NFCE = '" + chave + "'");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["TPEMIS_NFCE"], "9");
  EXPECT_EQ(h[0]["NRO_PROTOCOLO_NFCE"], "");
  EXPECT_EQ(h[0]["CSTAT_NFCE"], "0");
  EXPECT_EQ(h[0]["CLI_NOME_NFCE"], "");
  EXPECT_EQ(h[0]["CPF_CNPJ_NFCE"], "");
  EXPECT_EQ(h[0]["CMUN_NFCE"], "0");
  EXPECT_EQ(h[0]["CEP_NFCE"], "0");
  auto v = Linhas("select * from NFCE_LOG_REGISTRARVENDA where PDIGITO = " + h[0]["ID_NFCE"]);
  ASSERT_EQ(v.size(), 1u);
  // Origin 0 with CST 00 gives the three-digit 000, where the CSOSN items had four digits.
  EXPECT_EQ(v[0]["SIT_TRIB"], "000");
  EXPECT_EQ(v[0]["CPF_CNPJ"], "");
  // PFORMA_NF carries the ICMS rate, 18.
  EXPECT_EQ(v[0]["PFORMA_NF"], "18");
  EXPECT_EQ(v[0]["ICMS_BC"], "12.35");
  EXPECT_EQ(v[0]["ICMS_VALOR"], "2.22");
  auto c = Linhas("select * from NFCE_LOG_REGISTRARCAIXA where SP_DIGITO = " + h[0]["ID_NFCE"]);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["SP_TROCO"], "0");
  auto x = Linhas("select * from TBL_XML_NFCE where CHAVE_ACESSO = '" + chave + "'");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0]["NRO_PROTOCOLO"], "");
  EXPECT_EQ(x[0]["CSTAT_NFCE"], "0");
}

// An XML already stored is no error: the sale is booked and no second XML
// row is added.
TEST_F(NfceTest, XmlAlreadyStoredAnswersTwo) {
  const NfeDocument d = Venda(1030);
  const std::string chave = Chave(d);
  {
    db::Connection c(Params());
    // Stores a row under this key before the sale. The server finds it, answers 2 instead of
    // failing, and books the sale anyway.
    c.ExecuteImmediate("INSERT INTO TBL_XML_NFCE (CHAVE_ACESSO, XML, TIPO_XML) VALUES ('" + chave + "', '<NFe/>', 0)");
    c.Commit();
  }
  EsperaStatus(Registra(Corpo(d, Xml(d))), 2,
               "NFCe  j" + kFFFD + " registrada.  XML j" + kFFFD + " cadastrado no banco de dados ! Chave  :" + chave);
  EXPECT_EQ(Linhas("select 1 from SRQNFCE where CHAVE_NFCE = '" + chave + "'").size(), 1u);
  // Still only the row inserted above.
  EXPECT_EQ(Linhas("select 1 from TBL_XML_NFCE where CHAVE_ACESSO = '" + chave + "'").size(), 1u);
}

TEST_F(NfceTest, CancellationReturnsTheStockOnceAndStoresTheEvent) {
  const NfeDocument d = Venda(1040);
  const std::string chave = Chave(d);
  // Asserted as a precondition: the cancellation checks need the booked sale.
  ASSERT_EQ(Registra(Corpo(d, Xml(d)))["CodStatus"].AsInt64().value_or(0), 1);
  const std::string digito = Linhas("select ID_NFCE from SRQNFCE where CHAVE_NFCE = '" + chave + "'")[0]["ID_NFCE"];
  // Stock after the sale and before the cancellation.
  const double cafe = Estoque(9101), arroz = Estoque(9102), leite = Estoque(9103);
  const std::string evento = Evento(chave, "135260000777001");

  EsperaStatus(Cancela(CorpoCancela(chave, evento)), 1, "Processo de cancelamento da NFCe efetuado com sucesso");

  // Each line back to its stock row; the row counted after the event (2030)
  // is left alone.
  EXPECT_NEAR(Estoque(9101), cafe + 1.235, 1e-9);  // the sale line holds 1.235
  EXPECT_NEAR(Estoque(9102), arroz + 2, 1e-9);
  EXPECT_NEAR(Estoque(9103), leite, 1e-9);
  // One cancellation log row, linked through the header's ID_NFCE.
  auto m = Linhas("select * from NFCE_LOG_MANUT_CUPOM where DIGITO = " + digito);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["FILIAL"], "1");
  EXPECT_EQ(m[0]["PCHECKOUT"], "51");
  EXPECT_EQ(m[0]["NRO_NOTA"], "1040");
  EXPECT_EQ(m[0]["DATA"], "15/03/2026");
  // Operation type, operator and description are fixed values for cancellations made through this
  // route.
  EXPECT_EQ(m[0]["PTIPOOP"], "S");
  EXPECT_EQ(m[0]["PNOMEOP"], "API");
  EXPECT_EQ(m[0]["PDESCRICAO"], "Documento \"Cancelado\" na API");
  EXPECT_EQ(m[0]["TIPO_CANC_VOLTA"], "0");
  // The protocol from retEvento, not the one inside detEvento.
  EXPECT_EQ(m[0]["PROTOCOLO"], "135260000777001");
  // The current time as hh:mm:ss, so only its length can be fixed.
  EXPECT_EQ(m[0]["PHORA_ATUAL"].size(), 8u);
  // The sale's XML is sequence 1 and the event is sequence 2.
  auto x = Linhas("select * from TBL_XML_NFCE where CHAVE_ACESSO = '" + chave + "' order by SEQUENCIA");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[1]["CHAVE_ACESSO2"], chave + "01");
  EXPECT_EQ(x[1]["XML"], evento);
  // The event's dhEvento, rewritten as day/month/year with time.
  EXPECT_EQ(x[1]["DHEVENTO_NFCE"], "16/03/2026 09:00:00");
  EXPECT_EQ(x[1]["NRO_PROTOCOLO"], "135260000777001");
  EXPECT_EQ(x[1]["CSTAT_NFCE"], "135");
  EXPECT_EQ(x[1]["XMOTIVO_NFCE"], "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(x[1]["NUM_NF"], "1040");
  EXPECT_EQ(x[1]["SERIE"], "51");

  // A second cancellation returns nothing.
  const std::string antes = Estado();
  // A second cancellation answers −2 and changes nothing, so stock is returned only once.
  EsperaStatus(Cancela(CorpoCancela(chave, evento)), -2, "NFCE j" + kFFFD + " cancelada no sistema :" + chave);
  EXPECT_EQ(Estado(), antes);
}

TEST_F(NfceTest, CancellationRefusalsAndFailuresWriteNothing) {
  const NfeDocument a = Venda(1050), b = Venda(1051);
  ASSERT_EQ(Registra(Corpo(a, Xml(a)))["CodStatus"].AsInt64().value_or(0), 1);
  ASSERT_EQ(Registra(Corpo(b, Xml(b)))["CodStatus"].AsInt64().value_or(0), 1);
  // Number 1059 is never registered, so its key is unknown to the server.
  const std::string ka = Chave(a), kb = Chave(b), desconhecida = Chave(Venda(1059));
  struct Caso {
    std::string nome, corpo;
    int codigo;
    std::string texto;
    bool fechamento = true;
  };
  // The cases in order: a body key that differs from the event's key, an unknown key, a missing
  // event, a body that is not JSON (−1), and protocol 999999999999999, on which the cancellation
  // procedure reports its failure.
  const std::vector<Caso> casos = {
      // The event of one sale with the key of another: neither is cancelled.
      {"event of another key", json::Write(CorpoCancela(kb, Evento(ka, "135260000777002"))), -2,
       " CHAVE_NFCE " + kb + " difere da chave do evento de cancelamento :" + ka},
      {"key not registered", json::Write(CorpoCancela(desconhecida, Evento(desconhecida, "135260000777003"))), -2,
       "NFCE n" + kFFFD + "o localizada no banco de dados para efetuar cancelamento :" + desconhecida},
      {"event missing", "{\"CHAVE_NFCE\": \"" + ka + "\"}", -2,
       " Campo n" + kFFFD + "o localizado :XML_EVENTO_CANCELAMENTO"},
      {"not JSON", "[", -1, "Erro Json NFCE n" + kFFFD + "o localizado na solicita" + kFFFD + kFFFD + "o !"},
      {"procedure failing", json::Write(CorpoCancela(ka, Evento(ka, "999999999999999"))), -2, ""},
  };
  // One snapshot shared by all cases.
  const std::string antes = Estado();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Value r = Json(Envia("/nfce/cancela", c.corpo));
    if (c.texto.empty()) {
      EXPECT_EQ(r["CodStatus"].AsInt64().value_or(0), c.codigo);
      EXPECT_NE(r["DescricaoStatus"].AsString().find("falha simulada no procedimento"), std::string::npos)
          << json::Write(r);
    } else {
      EsperaStatus(r, c.codigo, c.texto, c.fechamento);
    }
    EXPECT_EQ(Estado(), antes);
  }
  // Nothing was left half-done: both sales still cancel, once each.
  EXPECT_EQ(Cancela(CorpoCancela(ka, Evento(ka, "135260000777004")))["CodStatus"].AsInt64().value_or(0), 1);
  // Both sales still cancel, which shows the mismatched event left both of them untouched.
  EXPECT_EQ(Cancela(CorpoCancela(kb, Evento(kb, "135260000777005")))["CodStatus"].AsInt64().value_or(0), 1);
}

// Hostile XML never reaches a parser that would expand or fetch anything,
// and the server keeps serving.
TEST_F(NfceTest, HostileXmlIsRefusedAndTheServerStaysUp) {
  // One sale is registered so the cancellation cases hit a real key; the other stays unregistered
  // until the end.
  const NfeDocument vendida = Venda(1060), nova = Venda(1061);
  ASSERT_EQ(Registra(Corpo(vendida, Xml(vendida)))["CodStatus"].AsInt64().value_or(0), 1);
  const Value certo = Corpo(nova, Xml(nova));
  // An external entity naming a local file. A reply containing "root:" would mean the file was
  // read.
  const std::string doctype = "<!DOCTYPE NFe [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>";
  // Ten references per level, nested: a is 10 characters, b 100, c 1,000 and d 10,000, so the two
  // &d; would expand to 20,000 characters.
  const std::string bomba =
      "<!DOCTYPE NFe [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>";
  // 5 MB: within the request limit (5 MiB), far beyond any real document.
  const std::string grande = "<NFe>" + std::string(5000000, 'a') + "</NFe>";
  struct Caso {
    std::string nome, path, corpo, erro;
  };
  // Every case must be refused with −2. The 5,000,011-byte XML stays under 5 MiB (5,242,880
  // bytes), so the size limit of the XML check is what stops it, not the request limit.
  const std::vector<Caso> casos = {
      {"external entity", "/nfce", json::Write(Troca(certo, "XML_NFCE", Value::Str(doctype + Xml(nova)))),
       "DOCTYPE nao permitido"},
      {"entity expansion", "/nfce", json::Write(Troca(certo, "XML_NFCE", Value::Str(bomba + "<NFe>&d;&d;</NFe>"))),
       "DOCTYPE nao permitido"},
      {"external entity in an event", "/nfce/cancela",
       json::Write(CorpoCancela(Chave(vendida), doctype + Evento(Chave(vendida), "135260000777009"))),
       "DOCTYPE nao permitido"},
      {"5 MB document", "/nfce", json::Write(Troca(certo, "XML_NFCE", Value::Str(grande))), "XML grande demais"},
      {"5 MB event", "/nfce/cancela", json::Write(CorpoCancela(Chave(vendida), grande)), "XML grande demais"},
  };
  const std::string antes = Estado();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const test::HttpResult r = Envia(c.path, c.corpo);
    // Refusals still answer HTTP 200, with the error carried in the JSON.
    ASSERT_EQ(r.status, 200);
    const Value v = Json(r);
    EXPECT_EQ(v["CodStatus"].AsInt64().value_or(0), -2);
    EXPECT_EQ(v["DescricaoStatus"].AsString().rfind("Erro post NFCe: ", 0), 0u) << r.body;
    EXPECT_NE(v["DescricaoStatus"].AsString().find(c.erro), std::string::npos) << r.body;
    // No file contents are echoed back.
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    EXPECT_EQ(Estado(), antes);
  }
  // The unregistered document registers after all the refusals, so the server kept serving and
  // nothing was written for its key.
  EsperaStatus(Registra(certo), 1, "Processo de registro de NFCe efetuado com sucesso");
}

}  // namespace
}  // namespace tessaro
