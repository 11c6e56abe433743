// The cargo conference over real listeners and a real Firebird database: a
// cargo with its counters (kept by the ERP or counted from its items), its
// invoices and their items with the code to read and what was read, and the
// delivery order and volumes recorded per invoice, where a refused element
// never loses the row recorded before and a failed batch keeps nothing.
#include <gtest/gtest.h>

#include "integration/estoque/estoque_fixture.h"

namespace tessaro {
namespace {

using json::Value;
using namespace test;

// Cargo 94 of branch 1 (no conference row yet): invoice 1501 with three items
// (one also loaded on cargo 96) and invoice 1502 with one, plus an item of
// another document kind. Cargo 95 has its conference row kept by the ERP.
const std::vector<std::string> kCarga = {
    "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, FANTAS_CLI, ENDERE_CLI, NRO_ENDERECO_CLI, "
    "COMPLEMENTO_ENDER_CLI, BAIRRO_CLI, CIDADE_CLI, REFER2_CLI) VALUES (9401, 1, 'Construtora Alvorada Ltda', "
    "'Alvorada', 'Rua das Acácias', '150', 'Obra 3', 'Jardim Alvorada', 'Maringá', 'Portão azul')",
    "INSERT INTO SRQCLI (COD_CLI, EMPRESA, NOME_CLI, FANTAS_CLI, ENDERE_CLI, NRO_ENDERECO_CLI, BAIRRO_CLI, "
    "CIDADE_CLI) VALUES (9402, 1, 'Depósito Zona Sul ME', 'Zona Sul', 'Av. Colombo', '900', 'Zona 7', 'Maringá')",
    "INSERT INTO NOTAF (ID, NUM_FILIAL, NUM_NF, CODCLI_NF, CLIENTE_FILIAL) VALUES (9401, 1, 1501, 9401, 1)",
    "INSERT INTO NOTAF (ID, NUM_FILIAL, NUM_NF, CODCLI_NF, CLIENTE_FILIAL) VALUES (9402, 1, 1502, 9402, 1)",
    "INSERT INTO NOTAF (ID, NUM_FILIAL, NUM_NF, CODCLI_NF, CLIENTE_FILIAL) VALUES (9403, 1, 1503, 9402, 1)",
    // Products with their alternative codes.
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, ESPECI_PRO) VALUES (9401, 1, 'ARGAMASSA AC2', "
    "'7891234567895')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, ESPECI_PRO) VALUES (9402, 1, 'REJUNTE', 'ABCDEF')",
    "INSERT INTO SRQPRO (ID_PRO, COD_FILIAL, DESC_PRO, ESPECI_PRO) VALUES (9403, 1, 'TIJOLO', 'XYZ')",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL) VALUES (9401, 1, 9401, 1, 1)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL) VALUES (9402, 1, 9402, 1, 1)",
    "INSERT INTO TBLDADOSPRO (ID_DADOSPRO, COD_FILIAL, FK_ID_PRO, FK_COD_FILIAL, EST_FILIAL) VALUES (9403, 1, 9403, 1, 1)",
    // Invoice items.
    "INSERT INTO PRODNF (ID_PRODNF, ID_NOTA, FILIAL_NOTA, NUM_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL) "
    "VALUES (94011, 9401, 1, 1, 9401, 1)",
    "INSERT INTO PRODNF (ID_PRODNF, ID_NOTA, FILIAL_NOTA, NUM_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL) "
    "VALUES (94012, 9401, 1, 1, 9402, 1)",
    "INSERT INTO PRODNF (ID_PRODNF, ID_NOTA, FILIAL_NOTA, NUM_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL) "
    "VALUES (94013, 9401, 1, 1, 9403, 1)",
    "INSERT INTO PRODNF (ID_PRODNF, ID_NOTA, FILIAL_NOTA, NUM_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL) "
    "VALUES (94021, 9402, 1, 1, 9401, 1)",
    "INSERT INTO PRODNF (ID_PRODNF, ID_NOTA, FILIAL_NOTA, NUM_FILIAL, FK_ID_DADOSPRO, FK_COD_FILIAL) "
    "VALUES (94031, 9403, 1, 1, 9401, 1)",
    // The cargos.
    "INSERT INTO TBLCARGA (ID_CARGA, COD_FILIAL, DATA, HORA, OBS_CARGA, VEICULO, MOTORISTA) VALUES (94, 1, "
    "'2026-03-16', '07:30', 'Entregar pela manhã', 'Caminhão ABC-1D23', 'Joaquim')",
    "INSERT INTO TBLCARGA (ID_CARGA, COD_FILIAL, DATA, HORA) VALUES (95, 1, '2026-03-17', '08:00')",
    "INSERT INTO TBLCARGA (ID_CARGA, COD_FILIAL, DATA, HORA) VALUES (96, 1, '2026-03-18', '09:00')",
    "INSERT INTO TBL_CONFERENCIA_CARGA (FK_ID_CARGA, FK_FILIAL_CARGA, NRO_NOTAS, NRO_NOTAS_COLETADAS, NRO_ITENS, "
    "NRO_ITENS_COLETADOS) VALUES (95, 1, 7, 3, 20, 0)",
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME, PESO, QTD_DOC, COD_PRO, UNID_PRO, DESC_PRO) VALUES (1, 1, 94, 1, 1501, 94011, 1, 2, 3, 12.5, "
    "10, 'PRO123', 'SC', 'ARGAMASSA AC2')",
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME, PESO, QTD_DOC, COD_PRO, UNID_PRO, DESC_PRO) VALUES (2, 1, 94, 1, 1501, 94012, 1, 2, 1, 5, 4, "
    "'123456', 'KG', 'REJUNTE')",
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME, PESO, QTD_DOC, COD_PRO, UNID_PRO, DESC_PRO) VALUES (3, 1, 94, 1, 1501, 94013, 1, 2, 2, "
    "100.25, 500, '7891000000017', 'UN', 'TIJOLO')",
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME, PESO, QTD_DOC, COD_PRO, UNID_PRO, DESC_PRO) VALUES (4, 1, 94, 1, 1502, 94021, 1, 2, 1, 1, 1, "
    "'PRO124', 'SC', 'ARGAMASSA AC2')",
    // A document item of another kind on cargo 94, and invoice 1501's tiles
    // also on cargo 96.
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME) VALUES (5, 1, 94, 1, 1502, 94021, 1, 1, 1)",
    "INSERT INTO TBLITEMCARGA (ID_ITEMCARGA, COD_FILIAL, FK_ID_CARGA, FK_COD_FILIAL, NOTA, FK_DOC, FK_DOC_FILIAL, "
    "TIPO_DOC, VOLUME) VALUES (6, 1, 96, 1, 1501, 94013, 1, 2, 2)",
    // What the ERP recorded of the conference so far.
    "INSERT INTO TBL_CONFERENCIA_CARGA_NOTAS (COD_FILIAL, FK_ID_NOTA, FK_FILIAL_NOTA, STATUS, NRO_ITENS_COLETADOS) "
    "VALUES (1, 9401, 1, 2, 1)",
    "INSERT INTO TBL_CONFERENCIA_CARGA_PROD (ID_PRO_CONF_CARGA_PROD, COD_FILIAL, FK_ID_PRODNF, FK_FILIAL_PRODNF, "
    "STATUS_PROD, QTD_LEIT, QTD_XML) VALUES (1, 1, 94011, 1, 1, 4.5, 10)",
};

// The whole suite shares one server and one seeded database. kCarga runs once, so data is never
// reset between tests, and rows a test records stay visible to the tests after it. The volume
// tests each use their own cargo, 81 and 82, so their rows do not mix, while cargos 94 and 95 are
// only read.
class CargaTest : public EstoqueTest {
 protected:
  static void SetUpTestSuite() {
    // The server must be up before the seed runs. Seeding through Executa happens only here, once
    // for all tests, and not in a per-test SetUp.
    StartServer({});
    Executa(kCarga);
  }
  // Runs once after the last test of the suite, so the server and its database outlive every
  // single test.
  static void TearDownTestSuite() { StopServer(); }

  static Value Volume(int carga, int filial, int nf, int ordem, int volume) {
    // Builds one batch element with NUM_NF as a string and the other fields as numbers. For
    // example, Volume(81, 1, 1501, 1, 3) gives FK_CARGA 81, NUM_FILIAL 1, NUM_NF "1501",
    // ORDEM_ENTREGA 1, VOLUME 3.
    return Objeto({{"FK_CARGA", N(carga)}, {"NUM_FILIAL", N(filial)}, {"NUM_NF", S(std::to_string(nf))},
                   {"ORDEM_ENTREGA", N(ordem)}, {"VOLUME", N(volume)}});
  }
  // The route reads its elements from CARGAS_VOLUMES. A body under another key, such as CARGAS in
  // the last check of VolumesAreRecordedPerInvoiceOnce, is answered with -2.
  static Value Volumes(std::initializer_list<Value> itens) { return Objeto({{"CARGAS_VOLUMES", Lista(itens)}}); }
  // The recorded rows of a cargo: "nf:ordem/volumes", in invoice order.
  static std::string Gravados(int carga) {
    std::string s;
    // Rows come back sorted by NUMERO_NOTA, whatever order they were sent in. For example, rows
    // (1501, 1, 3) and (1502, 2, 1) give "1501:1/3 1502:2/1". A cargo without rows gives the empty
    // string.
    for (const Linha& l : Linhas("select NUMERO_NOTA, ORDEM_ENTREGA, VOLUMES from TBL_CONFERENCIA_CARGA_NOTAS "
                                 "where FK_ID_CONF_CARGA = " + std::to_string(carga) + " order by NUMERO_NOTA"))
      s += (s.empty() ? "" : " ") + l.at("NUMERO_NOTA") + ":" + l.at("ORDEM_ENTREGA") + "/" + l.at("VOLUMES");
    return s;
  }
};

// Reads cargo 94, which has no TBL_CONFERENCIA_CARGA row, so its counters must be derived from its
// items.
TEST_F(CargaTest, CargoComesWithItsInvoicesAndWhatWasRead) {
  const Value r = Get("/conferencia_carga?COD_FILIAL=1&NRO_CARGA=94");
  ASSERT_EQ(Keys(r), (std::vector<std::string>{"StartsAt", "CONFERENCIA_CARGA", "Count", "EndsAt"}));
  ASSERT_EQ(r["Count"].AsInt64(), 1);
  const Value& c = r["CONFERENCIA_CARGA"][0];
  EXPECT_EQ(Keys(c), (std::vector<std::string>{"ID_CARGA", "COD_FILIAL", "DATA", "HORA", "OBS_CARGA", "VEICULO",
                                                "MOTORISTA", "NRO_NOTAS", "NRO_NOTAS_COLETADAS", "NRO_ITENS",
                                                "NRO_ITENS_COLETADAS", "NOTAS", "Count"}));
  EXPECT_EQ(c["ID_CARGA"].AsInt64(), 94);
  EXPECT_EQ(c["DATA"].AsString(), "16/03/2026");
  EXPECT_EQ(c["HORA"].AsString(), "07:30");
  EXPECT_EQ(c["OBS_CARGA"].AsString(), "Entregar pela manhã");
  EXPECT_EQ(c["MOTORISTA"].AsString(), "Joaquim");
  // No conference row: counted from the cargo's items (every kind), none read.
  EXPECT_EQ(c["NRO_NOTAS"].AsInt64(), 2);
  // Five items counts all of TBLITEMCARGA rows 1 to 5 on cargo 94, including row 5 of TIPO_DOC 1.
  // The two invoices are 1501 and 1502. Row 6 belongs to cargo 96 and is not counted.
  EXPECT_EQ(c["NRO_ITENS"].AsInt64(), 5);
  EXPECT_EQ(c["NRO_NOTAS_COLETADAS"].AsInt64(), 0);
  EXPECT_EQ(c["NRO_ITENS_COLETADAS"].AsInt64(), 0);
  // Count equals the number of entries in NOTAS; the same pattern holds for ITENS inside each
  // invoice.
  ASSERT_EQ(c["Count"].AsInt64(), 2);

  const Value& n1 = c["NOTAS"][0];
  EXPECT_EQ(Keys(n1), (std::vector<std::string>{"FK_CARGA", "FK_CARGAFILIAL", "ID_NOTA", "NUM_FILIAL", "NUM_NF",
                                                 "ORDEM_ENTREGA", "CLIENTE_FANTASIA", "CLIENTE_RAZAO",
                                                 "CLIENTE_ENDERECO", "CLIENTE_REFERENCIA", "STATUS", "NUM_ITENS",
                                                 "NUM_ITENS_COLETADOS", "ITENS", "Count"}));
  EXPECT_EQ(n1["FK_CARGA"].AsInt64(), 94);
  EXPECT_EQ(n1["ID_NOTA"].AsInt64(), 9401);
  EXPECT_EQ(n1["NUM_NF"].AsInt64(), 1501);
  // ORDEM_ENTREGA arrives as a string. Invoice 1501 comes first with "1" and 1502 second with "2".
  EXPECT_EQ(n1["ORDEM_ENTREGA"].AsString(), "1");
  EXPECT_EQ(n1["CLIENTE_FANTASIA"].AsString(), "Alvorada");
  EXPECT_EQ(n1["CLIENTE_RAZAO"].AsString(), "Construtora Alvorada Ltda");
  EXPECT_EQ(n1["CLIENTE_ENDERECO"].AsString(), "Rua das Acácias,150 - Obra 3 - Jardim Alvorada - Maringá");
  EXPECT_EQ(n1["CLIENTE_REFERENCIA"].AsString(), "Portão azul");
  // STATUS 2 and one collected item come from the seeded TBL_CONFERENCIA_CARGA_NOTAS row for note
  // 9401. NUM_ITENS 3 counts the invoice's items on this cargo.
  EXPECT_EQ(n1["STATUS"].AsInt64(), 2);
  EXPECT_EQ(n1["NUM_ITENS"].AsInt64(), 3);
  EXPECT_EQ(n1["NUM_ITENS_COLETADOS"].AsInt64(), 1);
  ASSERT_EQ(n1["Count"].AsInt64(), 3);  // the tiles once: their row on cargo 96 is another cargo's

  const Value& i1 = n1["ITENS"][0];
  EXPECT_EQ(Keys(i1), (std::vector<std::string>{"ID_ITEMCARGA", "ITEMCARGA_COD_FILIAL", "FK_ID_CARGA",
                                                 "FK_CARGAFILIAL", "FK_ID_NOTA", "FK_NOTA_CARGA_COD_FILIAL", "VOLUME",
                                                 "PESO", "QTD_DOC", "COD_PRO", "UNID_PRO", "DESC_PRO", "QTD_LEIT",
                                                 "STATUS_PROD"}));
  EXPECT_EQ(i1["ID_ITEMCARGA"].AsInt64(), 1);
  EXPECT_EQ(i1["FK_ID_CARGA"].AsInt64(), 94);
  EXPECT_EQ(i1["FK_ID_NOTA"].AsInt64(), 9401);
  EXPECT_EQ(i1["VOLUME"].AsInt64(), 3);
  EXPECT_EQ(i1["PESO"].AsString(), "12.5");
  EXPECT_EQ(i1["QTD_DOC"].AsString(), "10");
  EXPECT_EQ(i1["UNID_PRO"].AsString(), "SC");
  // QTD_LEIT 4.5 and STATUS_PROD 1 come from the seeded TBL_CONFERENCIA_CARGA_PROD row for invoice
  // item 94011. QTD_XML 10 from that row is not part of the answer.
  EXPECT_EQ(i1["QTD_LEIT"].AsString(), "4.5");
  EXPECT_EQ(i1["STATUS_PROD"].AsInt64(), 1);
  // Not read yet: "0" and 0.
  EXPECT_EQ(n1["ITENS"][1]["QTD_LEIT"].AsString(), "0");
  // Item 94012 has no TBL_CONFERENCIA_CARGA_PROD row.
  EXPECT_EQ(n1["ITENS"][1]["STATUS_PROD"].AsInt64(), 0);
  EXPECT_EQ(n1["ITENS"][2]["PESO"].AsString(), "100.25");

  // The code to read: an internal code gives way to the barcode, a short
  // code to an alternative that is a number only, a long code is itself.
  EXPECT_EQ(n1["ITENS"][0]["COD_PRO"].AsString(), "7891234567895");
  // The item's own '123456' stays, because product 9402's alternative 'ABCDEF' is not digits only.
  EXPECT_EQ(n1["ITENS"][1]["COD_PRO"].AsString(), "123456");
  // Product 9403's alternative 'XYZ' is ignored and the stored 13-digit code is answered as is.
  EXPECT_EQ(n1["ITENS"][2]["COD_PRO"].AsString(), "7891000000017");

  const Value& n2 = c["NOTAS"][1];
  EXPECT_EQ(n2["ORDEM_ENTREGA"].AsString(), "2");
  EXPECT_EQ(n2["NUM_NF"].AsInt64(), 1502);
  EXPECT_EQ(n2["CLIENTE_ENDERECO"].AsString(), "Av. Colombo,900 -  - Zona 7 - Maringá");
  // Invoice 9402 has no TBL_CONFERENCIA_CARGA_NOTAS row, so STATUS falls to 0.
  EXPECT_EQ(n2["STATUS"].AsInt64(), 0);
  ASSERT_EQ(n2["Count"].AsInt64(), 1);  // the item of another kind is not listed
  // Item 4's 'PRO124' also points at product 9401 and is answered with the same barcode as item 1.
  EXPECT_EQ(n2["ITENS"][0]["COD_PRO"].AsString(), "7891234567895");
}

// Cargo 95's counters 7, 3, 20 and 0 come straight from its TBL_CONFERENCIA_CARGA row, even though
// it has no items and therefore no invoices, so Count is 0.
TEST_F(CargaTest, CountersKeptByTheErpAndRefusedQueries) {
  const Value r = Get("/conferencia_carga?COD_FILIAL=1&NRO_CARGA=95");
  const Value& c = r["CONFERENCIA_CARGA"][0];
  EXPECT_EQ(c["NRO_NOTAS"].AsInt64(), 7);
  EXPECT_EQ(c["NRO_NOTAS_COLETADAS"].AsInt64(), 3);
  EXPECT_EQ(c["NRO_ITENS"].AsInt64(), 20);
  EXPECT_EQ(c["NRO_ITENS_COLETADAS"].AsInt64(), 0);
  EXPECT_EQ(c["Count"].AsInt64(), 0);

  // An unknown cargo is not an error: the answer carries an empty list with Count 0.
  const Value nenhuma = Get("/conferencia_carga?COD_FILIAL=1&NRO_CARGA=12345");
  EXPECT_EQ(nenhuma["Count"].AsInt64(), 0);
  EXPECT_EQ(nenhuma["CONFERENCIA_CARGA"].Size(), 0u);

  // A space-only NRO_CARGA counts as not informed. With both parameters missing, the cargo message
  // wins, so the cargo is checked before the branch.
  EsperaStatus(Get("/conferencia_carga?NRO_CARGA=%20"), -1, "Nro da carga não informado !", Envelope::EndsOnly);
  EsperaStatus(Get("/conferencia_carga?COD_FILIAL=1"), -1, "Nro da carga não informado !", Envelope::EndsOnly);
  EsperaStatus(Get("/conferencia_carga?NRO_CARGA=94&COD_FILIAL=%20"), -1, "Código filial não informado !",
               Envelope::EndsOnly);
  // A cargo number that is not a number reaches the database and is answered with -2 and the
  // database error, without the envelope.
  EsperaStatusPrefixo(Get("/conferencia_carga?NRO_CARGA=" + Enc("94 or 1=1") + "&COD_FILIAL=1"), -2,
                      "Erro get conferência: Erro :", Envelope::None);
}

// Cargo 81 has no TBLCARGA row, yet its volumes are recorded all the same.
TEST_F(CargaTest, VolumesAreRecordedPerInvoiceOnce) {
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({Volume(81, 1, 1501, 1, 3), Volume(81, 1, 1502, 2, 1)})),
               1, "Inserido com sucesso", Envelope::Full);
  EXPECT_EQ(Gravados(81), "1501:1/3 1502:2/1");
  // Sent again: one row per invoice, with the last order and volumes.
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({Volume(81, 1, 1501, 2, 4), Volume(81, 1, 1502, 1, 2)})),
               1, "Inserido com sucesso", Envelope::Full);
  // Each invoice's row is replaced in place, so a second post does not double the rows.
  EXPECT_EQ(Gravados(81), "1501:2/4 1502:1/2");

  // An element without its volumes stops the batch, and the row recorded
  // before for that invoice is kept.
  Value semVolume = Objeto({{"FK_CARGA", N(81)}, {"NUM_FILIAL", N(1)}, {"NUM_NF", N(1502)}, {"ORDEM_ENTREGA", N(5)}});
  // The element before the failing one is still recorded: 1501 moves from 2/4 to 3/5.
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({Volume(81, 1, 1501, 3, 5), semVolume})), -2,
               " Campo não localizado :VOLUME", Envelope::EndsOnly);
  EXPECT_EQ(Gravados(81), "1501:3/5 1502:1/2");
  // Every missing field is named in one message, each with a leading space, in the order FK_CARGA,
  // NUM_FILIAL, ORDEM_ENTREGA, VOLUME. NUM_NF is present here, so it is not named.
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({Objeto({{"NUM_NF", N(1503)}})})), -2,
               " Campo não localizado :FK_CARGA Campo não localizado :NUM_FILIAL Campo não localizado :ORDEM_ENTREGA"
               " Campo não localizado :VOLUME",
               Envelope::EndsOnly);
  // An element that is not an object is skipped.
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({S("x"), Volume(81, 1, 1503, 3, 1)})), -1,
               "Erro Json carga não localizado na conexão !", Envelope::EndsOnly);
  // Although the answer is -1, the object after the skipped string is recorded, adding 1503:3/1 to
  // the earlier rows.
  EXPECT_EQ(Gravados(81), "1501:3/5 1502:1/2 1503:3/1");
  // The raw body bypasses Volumes, and the wrong top-level key yields -2 with no envelope.
  EsperaStatusPrefixo(Json(Post("/conferencia_carga_volumes", R"({"CARGAS":[]})")), -2,
                      "Erro post carga volumes: Erro :", Envelope::None);
}

TEST_F(CargaTest, VolumesBatchFailingInTheMiddleKeepsNothing) {
  EsperaStatus(PostJson("/conferencia_carga_volumes", Volumes({Volume(82, 1, 1501, 1, 3)})), 1,
               "Inserido com sucesso", Envelope::Full);
  Value ruim = Volume(82, 1, 1502, 2, 1);
  // A non-numeric ORDEM_ENTREGA passes the field checks but fails the insert. This is the -3 case,
  // which undoes the whole batch.
  ruim.Set("ORDEM_ENTREGA", S("segunda"));
  const HttpResult res = Post("/conferencia_carga_volumes",
                              json::Write(Volumes({Volume(82, 1, 1501, 9, 9), ruim, Volume(82, 1, 1503, 3, 1)})));
  // Unlike -1 and -2, the -3 answer comes inside the full envelope.
  EsperaStatusPrefixo(Json(res), -3, "Erro Insert carga volumes:", Envelope::Full);
  // Nothing of the batch, also once the session makes its next request.
  const std::string cookie = res.Cookie("dtsessionid");
  ASSERT_FALSE(cookie.empty());
  // Cargo 82 has no TBLCARGA row, so the session's follow-up read lists nothing.
  EXPECT_EQ(Get("/conferencia_carga?COD_FILIAL=1&NRO_CARGA=82", cookie)["Count"].AsInt64(), 0);
  // Only the first, successful post remains. Invoice 1501 keeps 1/3 rather than the failed batch's
  // 9/9, and neither 1502 nor 1503 was recorded.
  EXPECT_EQ(Gravados(82), "1501:1/3");
}

}  // namespace
}  // namespace tessaro
