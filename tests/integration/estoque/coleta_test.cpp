// Free counts and expiry dates of the collectors, over real listeners and a
// real Firebird database: a count stored with its items or not at all, the
// expiry records written, listed and deleted in batches that keep what was
// done before a refused element and keep nothing of a batch that failed,
// also once the session makes its next request.
#include <gtest/gtest.h>

#include <regex>

#include "integration/estoque/estoque_fixture.h"
#include "util/brformat.h"
#include "util/clock.h"

namespace tessaro {
namespace {

using json::Value;
using namespace test;

class ColetaTest : public EstoqueTest {
 protected:
  static void SetUpTestSuite() { StartServer({}); }
  static void TearDownTestSuite() { StopServer(); }

  // Everything a count writes.
  static std::string Contagens() {
    return Valor("select (select count(*) from TBL_COLETA) || '/' || (select count(*) from TBL_COLETA_DET) "
                 "from RDB$DATABASE");
  }
  // A date relative to the database's today, as the collectors write it.
  static std::string Dia(int dias) {
    return Valor("select current_date + (" + std::to_string(dias) + ") from RDB$DATABASE");
  }
  static Value Validade(const std::string& codPro, int filial, const std::string& data) {
    return Objeto({{"DESCRICAO", S("Gôndola 3")},
                   {"DESCRICAO_PRODUTO", S("PRODUTO " + codPro)},
                   {"COD_PRO", S(codPro)},
                   {"COD_FILIAL", N(filial)},
                   {"DATA_VALIDADE", S(data)}});
  }
  static std::vector<Linha> Validades(int filial) {
    return Linhas("select * from TBL_PRODUTO_VALIDADE where COD_FILIAL = " + std::to_string(filial) +
                  " order by ID");
  }
};

Value Item(const char* codigo, Value qtd) {
  return Objeto({{"COD_FILIAL", S("1")},
                 {"CHAVE_ACESSO", S("")},
                 {"FKID", S(codigo)},
                 {"QTD", std::move(qtd)},
                 {"FK_ID_CONFERENCIA", N(0)},
                 {"ID_PRO_CONF_CEGA_PROD", N(0)}});
}

TEST_F(ColetaTest, CountIsStoredWithItsItems) {
  // 60 characters (the accented letter is one), stored as the first 50.
  const std::string inicio = "Conferência geral ";
  const std::string descricao = inicio + std::string(42, 'x');
  Value dated = Item("1002", S("2.5"));
  dated.Add("DATA", S("31/12/2025"));
  dated.Add("HORA", S("14:30:05"));
  // Day first also when the day could be a month: 5 March, not 3 May.
  Value diaBaixo = Item("1003", N(1));
  diaBaixo.Add("DATA", S("05/03/2025"));
  const Value body = Objeto({{"DESCRICAO", S(descricao)},
                             {"TIPO_COLETA", S("3")},
                             {"FK_ID_CONFERENCIA", N(0)},
                             {"COD_FILIAL", N(2)},
                             {"ITENS_COLETA", Lista({dated, Item("7891234560011", N(4)), diaBaixo})}});
  const Value r = PostJson("/coleta", body);
  ASSERT_EQ(Keys(r).size(), 5u) << json::Write(r);
  ASSERT_EQ(Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "ID", "EndsAt"}));
  EsperaStatus(r, 1, "Insert do coleta", Envelope::Full);
  const std::string id = std::to_string(*r["ID"].AsInt64());

  const auto cab = Linhas("select * from TBL_COLETA where ID = " + id);
  ASSERT_EQ(cab.size(), 1u);
  EXPECT_EQ(cab[0].at("DESCRICAO"), inicio + std::string(32, 'x'));
  EXPECT_EQ(cab[0].at("TIPO_COLETA"), "3");
  EXPECT_EQ(cab[0].at("FK_ID_CONFERENCIA"), "0");
  EXPECT_EQ(cab[0].at("COD_FILIAL"), "2");
  EXPECT_EQ(cab[0].at("DATA"), Dia(0));
  EXPECT_TRUE(std::regex_match(cab[0].at("HORA"), std::regex("[0-2][0-9]:[0-5][0-9]"))) << cab[0].at("HORA");

  const auto itens = Linhas("select d.*, extract(day from d.DATA) || '-' || extract(month from d.DATA) || '-' || "
                            "extract(year from d.DATA) as DIA_MES_ANO from TBL_COLETA_DET d where d.ID_COLETA = " +
                            id + " order by d.ID");
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[0].at("CODIGO"), "1002");
  EXPECT_EQ(itens[0].at("LOJA"), "1");
  EXPECT_EQ(itens[0].at("QUANTIDADE"), "2.5");
  EXPECT_EQ(itens[0].at("DIA_MES_ANO"), "31-12-2025");  // day first
  EXPECT_EQ(itens[0].at("HORA"), "14:30:05");
  EXPECT_EQ(itens[1].at("CODIGO"), "7891234560011");
  EXPECT_EQ(itens[1].at("QUANTIDADE"), "4");
  EXPECT_EQ(itens[1].at("DATA"), Dia(0));  // no date: today
  EXPECT_EQ(itens[1].at("HORA"), "00:00:00");
  EXPECT_EQ(itens[2].at("DIA_MES_ANO"), "5-3-2025");
  EXPECT_EQ(itens[2].at("HORA"), "00:00:00");
}

TEST_F(ColetaTest, RefusedCountsLeaveNothing) {
  const Value header = Objeto({{"DESCRICAO", S("Recusada")}, {"TIPO_COLETA", N(1)}, {"FK_ID_CONFERENCIA", N(0)},
                               {"COD_FILIAL", N(1)}});
  auto with = [&](Value itens) {
    Value b = header;
    b.Add("ITENS_COLETA", std::move(itens));
    return json::Write(b);
  };
  const Value semCodigo = Objeto({{"COD_FILIAL", N(1)}, {"CHAVE_ACESSO", S("")}, {"FK_ID_CONFERENCIA", N(0)},
                      {"ID_PRO_CONF_CEGA_PROD", N(0)}});
  Value dataRuim = Item("1001", N(1));
  dataRuim.Add("DATA", S("31/13/2025"));
  Value dataIso = Item("1001", N(1));
  dataIso.Add("DATA", S("2025-03-05"));
  struct Caso {
    const char* nome;
    std::string body;
    int codigo;
    std::string texto;  // ends in "...": a prefix
    Envelope env;
  };
  const std::vector<Caso> casos = {
      {"no items", with(Value::Array()), -5,
       "Erro no insert dos itens do coleta devido : Coleta sem itens no detalhe", Envelope::Full},
      {"header keys missing",
       R"({"DESCRICAO":"x","TIPO_COLETA":1,"ITENS_COLETA":[]})", -3,
       "Erro Insert coleta: Campo não localizado :FK_ID_CONFERENCIA Campo não localizado :COD_FILIAL",
       Envelope::Full},
      {"item keys missing", with(Lista({Item("1001", N(1)), semCodigo})), -5,
       "Erro no insert dos itens do coleta devido : Campo não localizado :FKID Campo não localizado :QTD",
       Envelope::Full},
      {"header integer that is not one",
       R"({"DESCRICAO":"x","TIPO_COLETA":"um","FK_ID_CONFERENCIA":0,"COD_FILIAL":1,"ITENS_COLETA":[]})", -3,
       "Erro Insert coleta:...", Envelope::Full},
      {"date that does not exist", with(Lista({Item("1001", N(1)), dataRuim})), -3, "Erro Insert coleta:...",
       Envelope::Full},
      {"date not written DD/MM/YYYY", with(Lista({Item("1001", N(1)), dataIso})), -3, "Erro Insert coleta:...",
       Envelope::Full},
      {"no item list", json::Write(header), -3, "Erro Insert coleta:...", Envelope::Full},
      {"not JSON", "{\"DESCRICAO\":", -1, "Erro Json coleta não localizado na conexão !", Envelope::EndsOnly},
      {"JSON but not an object", "[1,2]", -2, "Erro post coleta: Erro :...", Envelope::None},
  };
  const std::string antes = Contagens();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const HttpResult res = Post("/coleta", c.body);
    const Value r = Json(res);
    if (c.texto.size() > 3 && c.texto.substr(c.texto.size() - 3) == "...")
      EsperaStatusPrefixo(r, c.codigo, c.texto.substr(0, c.texto.size() - 3), c.env);
    else
      EsperaStatus(r, c.codigo, c.texto, c.env);
    // The session's next request commits its own transaction: nothing of the
    // refused count may be in it.
    ProximaDaSessao(res);
    EXPECT_EQ(Contagens(), antes) << "a refused count left rows behind";
  }
}

TEST_F(ColetaTest, ExpiryRecordsAreWrittenListedAndDeleted) {
  // Branch 31: one record inside the window, one expired 30 days ago (still
  // listed), one expired 31 days ago (not listed), one from a conference line.
  Value daConferencia = Validade("1003", 31, Dia(40));
  daConferencia.Add("FK_PRO_CONF_CEGA_PROD", S("77"));
  const Value r = PostJson("/coletas_produto_validade",
                           Objeto({{"ITENS_COLETA_VALIDADE",
                                    Lista({Validade("1001", 31, Dia(10)), Validade("1002", 31, Dia(-30)),
                                           Validade("1004", 31, Dia(-31)), daConferencia,
                                           Validade("1001", 32, Dia(5))})}}));
  EsperaStatus(r, 1, "Inserido com sucesso", Envelope::Full);
  const auto gravadas = Validades(31);
  ASSERT_EQ(gravadas.size(), 4u);
  EXPECT_EQ(gravadas[0].at("STATUS"), "0");
  EXPECT_EQ(gravadas[0].at("DESCRICAO"), "Gôndola 3");
  EXPECT_EQ(gravadas[0].at("DESCRICAO_PRO"), "PRODUTO 1001");
  EXPECT_EQ(gravadas[0].at("FK_PRO_CONF_CEGA_PROD"), kNulo);
  EXPECT_EQ(gravadas[3].at("FK_PRO_CONF_CEGA_PROD"), "77");

  const Value lista = Get("/busca_produto_validade?filter1=31");
  ASSERT_EQ(Keys(lista), (std::vector<std::string>{"StartsAt", "CONFERENCIAS_VALIDADE", "Count", "EndsAt"}));
  EXPECT_EQ(lista["Count"].AsInt64(), 3);
  const Value& v = lista["CONFERENCIAS_VALIDADE"];
  ASSERT_EQ(v.Size(), 3u);
  EXPECT_EQ(json::Write(v[0]),
            json::Write(Objeto({{"ID", N(std::stoll(gravadas[0].at("ID")))},
                                {"COD_FILIAL", N(31)},
                                {"STATUS", N(1)},
                                {"COD_PRO", S("1001")},
                                {"DATA_VALIDADE", S(Dia(10))},
                                {"DESCRICAO", S("Gôndola 3")},
                                {"DESCRICAO_PRO", S("PRODUTO 1001")}})));
  EXPECT_EQ(v[1]["COD_PRO"].AsString(), "1002");  // 30 days ago
  EXPECT_EQ(v[2]["COD_PRO"].AsString(), "1003");

  // Pages in the order of the key; the filter's digits are the branch.
  const Value pagina = Get("/busca_produto_validade?limit=1&skip=1&filter1=" + Enc("cod_filial = 31"));
  ASSERT_EQ(pagina["Count"].AsInt64(), 1);
  EXPECT_EQ(pagina["CONFERENCIAS_VALIDADE"][0]["COD_PRO"].AsString(), "1002");

  // Deleted once dealt with; an ID that is not there is no error.
  Value ids = Value::Array();
  for (const Linha& l : gravadas) ids.Push(Objeto({{"ID", S(l.at("ID"))}}));
  ids.Push(Objeto({{"ID", N(987654)}}));
  EsperaStatus(PostJson("/conferidos_validade", Objeto({{"ITENS_CONFERIDOS_VALIDADE", ids}})), 1,
               "Deletados com sucesso", Envelope::Full);
  EXPECT_TRUE(Validades(31).empty());
  EXPECT_EQ(Validades(32).size(), 1u);
  EXPECT_EQ(Get("/busca_produto_validade?filter1=31")["Count"].AsInt64(), 0);
}

TEST_F(ColetaTest, ListingAnswersForMissingAndUnreadableBranches) {
  EsperaStatus(Get("/busca_produto_validade"), -3, "Erro não localizado o filtro de cod_filial", Envelope::None);
  EsperaStatusPrefixo(Get("/busca_produto_validade?filter1=abc"), -2, "Erro get conferência: Erro :",
                      Envelope::None);
  // Only the digits of a filter ever reach the statement, as one bound value.
  const Value r = Get("/busca_produto_validade?filter1=" + Enc("1 or 1=1") + "&orderby=" + Enc("1; drop table x"));
  EXPECT_EQ(r["Count"].AsInt64(), 0) << json::Write(r);
}

// A batch stops at an element that lacks keys and keeps what came before;
// an element that is not an object is skipped; the answer is the last
// failure's.
TEST_F(ColetaTest, BatchKeepsWhatCameBeforeARefusedElement) {
  const Value semCodigo = Objeto({{"DESCRICAO", S("x")}, {"DESCRICAO_PRODUTO", S("y")}, {"COD_FILIAL", N(41)},
                      {"DATA_VALIDADE", S(Dia(3))}});
  const Value r = PostJson("/coletas_produto_validade",
                           Objeto({{"ITENS_COLETA_VALIDADE", Lista({Validade("2001", 41, Dia(3)), semCodigo,
                                                                     Validade("2003", 41, Dia(3))})}}));
  EsperaStatus(r, -2, " Campo não localizado :COD_PRO", Envelope::EndsOnly);
  auto gravadas = Validades(41);
  ASSERT_EQ(gravadas.size(), 1u);
  EXPECT_EQ(gravadas[0].at("COD_PRO"), "2001");

  const Value r2 = PostJson("/coletas_produto_validade",
                            Objeto({{"ITENS_COLETA_VALIDADE", Lista({Validade("2004", 41, Dia(3)), S("texto"),
                                                                      Validade("2005", 41, Dia(3))})}}));
  EsperaStatus(r2, -1, "Erro Json coleta validade não localizado na conexão !", Envelope::EndsOnly);
  EXPECT_EQ(Validades(41).size(), 3u);

  EsperaStatus(PostJson("/conferidos_validade",
                        Objeto({{"ITENS_CONFERIDOS_VALIDADE",
                                 Lista({Objeto({{"ID", S(gravadas[0].at("ID"))}}), Objeto({{"X", N(1)}})})}})),
               -2, " Campo não localizado :ID", Envelope::EndsOnly);
  EXPECT_EQ(Validades(41).size(), 2u);

  for (const char* path : {"/coletas_produto_validade", "/conferidos_validade"}) {
    SCOPED_TRACE(path);
    const std::string prefixo = std::string(path) == "/conferidos_validade" ? "Erro post conferidos coleta: Erro :"
                                                                            : "Erro post coleta: Erro :";
    EsperaStatusPrefixo(Json(Post(path, "{}")), -2, prefixo, Envelope::None);
    EsperaStatusPrefixo(Json(Post(path, "[]")), -2, prefixo, Envelope::None);
  }
}

// A database or conversion error in the middle of a batch keeps nothing of
// it, and nothing of it is committed later by the session's next request.
TEST_F(ColetaTest, BatchFailingInTheMiddleKeepsNothing) {
  // Two records to delete: the delete batch fails on its second element.
  EsperaStatus(PostJson("/coletas_produto_validade",
                        Objeto({{"ITENS_COLETA_VALIDADE",
                                 Lista({Validade("3001", 51, Dia(3)), Validade("3002", 51, Dia(3))})}})),
               1, "Inserido com sucesso", Envelope::Full);
  const auto antes = Validades(51);
  ASSERT_EQ(antes.size(), 2u);

  struct Caso {
    const char* nome;
    const char* path;
    Value body;
    std::string prefixo;
  };
  const std::vector<Caso> casos = {
      {"insert: a date that does not exist", "/coletas_produto_validade",
       Objeto({{"ITENS_COLETA_VALIDADE", Lista({Validade("3003", 51, Dia(3)), Validade("3004", 51, "31/02/2025"),
                                                Validade("3005", 51, Dia(3))})}}),
       "Erro Insert coleta validade:"},
      {"insert: a branch that is not an integer", "/coletas_produto_validade",
       Objeto({{"ITENS_COLETA_VALIDADE",
                Lista({Validade("3006", 51, Dia(3)),
                       Objeto({{"DESCRICAO", S("x")}, {"DESCRICAO_PRODUTO", S("y")}, {"COD_PRO", S("3007")},
                               {"COD_FILIAL", S("51a")}, {"DATA_VALIDADE", S(Dia(3))}})})}}),
       "Erro Insert coleta validade:"},
      {"delete: an ID that is not an integer", "/conferidos_validade",
       Objeto({{"ITENS_CONFERIDOS_VALIDADE",
                Lista({Objeto({{"ID", S(antes[0].at("ID"))}}), Objeto({{"ID", S("2 or 1=1")}}),
                       Objeto({{"ID", S(antes[1].at("ID"))}})})}}),
       "Erro delete conferidos validade:"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const HttpResult res = Post(c.path, json::Write(c.body));
    EsperaStatusPrefixo(Json(res), -3, c.prefixo, Envelope::Full);
    const std::string cookie = res.Cookie("dtsessionid");
    ASSERT_FALSE(cookie.empty());
    // The session's next request starts (and commits) its own transaction.
    EXPECT_EQ(Get("/busca_produto_validade?filter1=51", cookie)["Count"].AsInt64(), 2);
    const auto depois = Validades(51);
    ASSERT_EQ(depois.size(), 2u);
    EXPECT_EQ(depois[0].at("COD_PRO"), "3001");
    EXPECT_EQ(depois[1].at("COD_PRO"), "3002");
  }
}

}  // namespace
}  // namespace tessaro
