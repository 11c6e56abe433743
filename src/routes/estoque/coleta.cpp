// Free counts and expiry dates of the collectors.
//
// POST /coleta stores a count (a TBL_COLETA header and one TBL_COLETA_DET row
// per code read, each with its date and time) all or nothing. The expiry
// records of TBL_PRODUTO_VALIDADE are written and deleted in batches (see
// GravaLote) and listed per branch.
#include <stdexcept>

#include "routes/estoque/estoque.h"
#include "util/brformat.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"
#include "web/params.h"

namespace tessaro::routes::estoque {

namespace {

using db::Param;
using json::Value;
using web::Context;

const char* const kErroColeta = "Erro Insert coleta:";

// Header insert for one count. Its named parameters are bound in SetColeta, and its ID comes from
// Digito on "ID_COLETA".
const char* const kInsertColeta =
    "INSERT INTO TBL_COLETA  (ID, DESCRICAO, DATA, HORA, TIPO_COLETA, FK_ID_CONFERENCIA ,COD_FILIAL)  VALUES  (:ID, "
    ":DESCRICAO, :DATA, :HORA, :TIPO_COLETA, :FK_ID_CONFERENCIA ,:COD_FILIAL) ";

// Detail insert, prepared once per count and executed once per element of ITENS_COLETA, with every
// parameter bound again each time.
const char* const kInsertColetaDet =
    " INSERT INTO TBL_COLETA_DET  (ID, ID_COLETA, LOJA, CHAVE_ACESSO, CODIGO, QUANTIDADE, ID_PRO_CONF_CEGA_PROD, "
    "FK_ID_CONFERENCIA, DATA , HORA )  VALUES  (:ID, :ID_COLETA, :LOJA, :CHAVE_ACESSO, :CODIGO, :QUANTIDADE, "
    ":ID_PRO_CONF_CEGA_PROD, :FK_ID_CONFERENCIA, :DATA , :HORA ) ";

// One value of an element of a count: set when it is present and converts,
// otherwise NULL and its " Campo não localizado :" message.
template <class Le>
void Item(db::Query& q, const char* param, const char* key, Faltas& faltas, Le le) {
  try {
    // A reader that throws lands in the same path as one that returns nothing, so a value that
    // fails to convert is reported as missing rather than failing the count.
    if (std::optional<Param> v = le(key)) {
      q.Set(param, std::move(*v));
      return;
    }
  } catch (const std::exception&) {
  }
  // Binding NULL here matters because the query is reused across elements: without it the column
  // would keep the previous element's value.
  q.Set(param, Param::Null());
  faltas.Falta(key);
}

// The elements of a count, written as they come; what each lacks is
// collected in `faltas`.
void GravaItens(db::Connection& dm, std::int64_t idColeta, const Value& itens, Faltas& faltas) {
  // ErroCorpo reaches the catch in SetColeta after the header has already been executed there, and
  // is answered with status -3.
  if (!itens.IsArray()) throw ErroCorpo("Campo ITENS_COLETA não é uma lista");
  // An empty list writes no rows, but the message makes SetColeta answer -5 instead of success.
  if (itens.Size() == 0) faltas.Adiciona(" Coleta sem itens no detalhe");
  db::Query q(dm, kInsertColetaDet);
  for (const Value& item : itens.Items()) {
    if (!item.IsObject()) throw ErroCorpo("Elemento de ITENS_COLETA não é um objeto");
    const Corpo e(item);
    // Each element gets its own key from Digito on "ID_COLETA_DET". It is requested before any
    // field is checked, so even an element with missing fields is given one.
    q.Set("ID", Param::Int(Digito(dm, "ID_COLETA_DET")));
    q.Set("ID_COLETA", Param::Int(idColeta));
    // These adapters turn Corpo's typed optional readers into the Param form that Item expects.
    auto inteiro = [&e](const char* key) -> std::optional<Param> {
      if (auto n = e.OptInteiro(key)) return Param::Int(*n);
      return std::nullopt;
    };
    auto texto = [&e](const char* key) -> std::optional<Param> {
      if (auto t = e.OptTexto(key)) return Param::Text(*t);
      return std::nullopt;
    };
    // Here the JSON key and the column differ: COD_FILIAL goes to LOJA, FKID to CODIGO and QTD to
    // QUANTIDADE.
    Item(q, "LOJA", "COD_FILIAL", faltas, inteiro);
    Item(q, "CHAVE_ACESSO", "CHAVE_ACESSO", faltas, texto);
    Item(q, "CODIGO", "FKID", faltas, texto);
    // QTD arrives as text and is turned into a double by TextoParaNumero. If that throws, Item
    // logs it as a missing QTD.
    Item(q, "QUANTIDADE", "QTD", faltas, [&e](const char* key) -> std::optional<Param> {
      if (auto t = e.OptTexto(key)) return Param::Dbl(util::TextoParaNumero(*t));
      return std::nullopt;
    });
    Item(q, "FK_ID_CONFERENCIA", "FK_ID_CONFERENCIA", faltas, inteiro);
    // Missing fields do not skip the row. It is still executed with NULLs, and the messages keep
    // piling up in `faltas` across all elements.
    Item(q, "ID_PRO_CONF_CEGA_PROD", "ID_PRO_CONF_CEGA_PROD", faltas, inteiro);
    // The collectors write the date "DD/MM/YYYY", day first; it is bound as
    // a date. A text of another shape, or a date that does not exist, fails
    // the whole count.
    if (auto data = e.OptTexto("DATA")) {
      // Only the date part of the parsed value is bound; any time part in DATA is dropped.
      const std::optional<util::DateTime> dia = util::ParseDataHoraBr(*data);
      if (!dia) throw ErroCorpo("'" + *data + "' is not a valid date (DATA)");
      q.Set("DATA", Param::OfDate(dia->date));
    } else {
      log::Info("Coleta item data não localizado");
      // With no DATA the row takes today's local date instead of failing.
      q.Set("DATA", Param::OfDate(util::LocalDateTime(util::Now()).date));
    }
    if (auto hora = e.OptTexto("HORA")) {
      // HORA is bound as text with no check of its shape.
      q.Set("HORA", Param::Text(*hora));
    } else {
      log::Info("Coleta item hora não localizado");
      // With no HORA the row takes midnight.
      q.Set("HORA", Param::Text("00:00:00"));
    }
    // The row is executed even if this element added messages to `faltas`.
    q.Execute();
  }
}

}  // namespace

void SetColeta(Context& ctx) {
  // Unparsable JSON answers -1 with only the ending envelope, and nothing touches the database.
  const std::optional<Value> corpo = json::Parse(ctx.req.body);
  if (!corpo) {
    log::Info("Erro Insert coleta:na conexão");
    StatusAnswer(ctx, -1, "Erro Json coleta não localizado na conexão !", Envelope::EndsOnly);
    return;
  }
  // Valid JSON that is not an object answers -2.
  if (!corpo->IsObject()) {
    log::Error("Erro post coleta: Erro :o corpo da requisição não é um objeto JSON");
    StatusAnswer(ctx, -2, "Erro post coleta: Erro :o corpo da requisição não é um objeto JSON");
    return;
  }
  const Corpo c(*corpo);
  db::Connection& dm = ctx.SessaoAtual().DM();
  Faltas faltas;
  try {
    db::Query cab(dm, kInsertColeta);
    // The description is cut to its first 50 characters by Utf8Substr.
    if (auto d = c.OptTexto("DESCRICAO"))
      cab.Set("DESCRICAO", Param::Text(util::Utf8Substr(*d, 0, 50)));
    else
      faltas.Falta("DESCRICAO");
    // In each of these three fields the JSON key is also the parameter name.
    for (const char* key : {"TIPO_COLETA", "FK_ID_CONFERENCIA", "COD_FILIAL"}) {
      if (auto n = c.OptInteiro(key))
        cab.Set(key, Param::Int(*n));
      else
        faltas.Falta(key);
    }
    // DATA and HORA of the header come from the server clock, never from the body.
    cab.Set("DATA", Param::OfDate(util::LocalDateTime(util::Now()).date));
    cab.Set("HORA", Param::Text(HoraMinuto()));
    // The ID is requested before the check below, so it is drawn even when the request is then
    // refused.
    const std::int64_t id = Digito(dm, "ID_COLETA");
    cab.Set("ID", Param::Int(id));
    // At this point only header fields can be missing. A -3 here comes before any Execute, so
    // nothing has been written.
    if (!faltas.Vazio()) {
      log::Error(kErroColeta + faltas.Texto());
      StatusAnswer(ctx, -3, kErroColeta + faltas.Texto(), Envelope::Full);
      return;
    }
    cab.Execute();

    // ITENS_COLETA is looked up only after the header is executed. If it is absent, the throw ends
    // in the catch with -3.
    const Value* itens = c.Valor("ITENS_COLETA");
    if (!itens) throw ErroCorpo("Campo não localizado :ITENS_COLETA");
    GravaItens(dm, id, *itens, faltas);

    // The success answer carries the new header ID under "ID".
    if (faltas.Vazio()) {
      Value extras = Value::Object();
      extras.Add("ID", Value::Int(id));
      StatusAnswer(ctx, 1, "Insert do coleta", Envelope::Full, std::move(extras));
      log::Info("Ok no insert dos itens do coleta devido ");
    } else {
      // Header and items go together: the header written above is undone.
      const std::string texto = "Erro no insert dos itens do coleta devido :" + faltas.Texto();
      log::Error(texto);
      StatusAnswer(ctx, -5, texto, Envelope::Full);
    }
  } catch (const std::exception& e) {
    // Body errors and database errors alike end here with -3 and the exception's message.
    log::Error(kErroColeta + std::string(e.what()));
    StatusAnswer(ctx, -3, kErroColeta + std::string(e.what()), Envelope::Full);
  }
}

// ---- expiry dates ------------------------------------------------------------------

void SetColetas_Produto_Validade(Context& ctx) {
  // Lote holds the messages and the per-element writer that GravaLote uses. `grava` receives one
  // element as a Corpo.
  Lote l;
  l.chave = "ITENS_COLETA_VALIDADE";
  l.naoObjeto = "Erro Json coleta validade não localizado na conexão !";
  l.erroElemento = "Erro Insert coleta validade:";
  l.erroGeral = "Erro post coleta: Erro :";
  l.sucesso = "Inserido com sucesso";
  l.logInicio = "Inicia insert de validade";
  l.logFim = "Finaliza insert de validade";
  l.grava = [](db::Connection& dm, const Corpo& e, Faltas& faltas) {
    // The presence of FK_PRO_CONF_CEGA_PROD picks the statement that carries that extra column.
    const bool daConferencia = e.Tem("FK_PRO_CONF_CEGA_PROD");
    db::Query q(dm, daConferencia
                        ? "INSERT INTO TBL_PRODUTO_VALIDADE (ID, COD_FILIAL, COD_PRO, STATUS, DATA_VALIDADE, "
                          "DESCRICAO, DESCRICAO_PRO, FK_PRO_CONF_CEGA_PROD )  VALUES (:ID,:COD_FILIAL, :COD_PRO, "
                          ":STATUS, :DATA_VALIDADE, :DESCRICAO, :DESCRICAO_PRO, :FK_PRO_CONF_CEGA_PROD) "
                        : "INSERT INTO TBL_PRODUTO_VALIDADE (ID, COD_FILIAL, COD_PRO, STATUS, DATA_VALIDADE, "
                          "DESCRICAO, DESCRICAO_PRO )  VALUES (:ID,:COD_FILIAL, :COD_PRO, :STATUS, "
                          ":DATA_VALIDADE, :DESCRICAO, :DESCRICAO_PRO) ");
    // Each pair maps a JSON key to a parameter. DESCRICAO_PRODUTO is bound as DESCRICAO_PRO.
    for (auto [key, param] : {std::pair{"DESCRICAO", "DESCRICAO"}, std::pair{"DESCRICAO_PRODUTO", "DESCRICAO_PRO"},
                              std::pair{"COD_PRO", "COD_PRO"}}) {
      if (auto t = e.OptTexto(key))
        q.Set(param, Param::Text(*t));
      else
        faltas.Falta(key);
    }
    if (auto filial = e.OptInteiro("COD_FILIAL"))
      q.Set("COD_FILIAL", Param::Int(*filial));
    else
      faltas.Falta("COD_FILIAL");
    if (auto data = e.OptDataHora("DATA_VALIDADE"))
      q.Set("DATA_VALIDADE", Param::OfDate(data->date));
    else
      faltas.Falta("DATA_VALIDADE");
    if (daConferencia) q.Set("FK_PRO_CONF_CEGA_PROD", Param::Int(*e.OptInteiro("FK_PRO_CONF_CEGA_PROD")));
    // An element with missing fields returns before its ID is drawn or anything executes, so no
    // row is written for it.
    if (!faltas.Vazio()) return;
    // New records are stored with STATUS 0, and the key comes from the generator
    // GEN_ID_PRODUTO_VALIDADE.
    q.Set("STATUS", Param::Int(0));
    q.Set("ID", Param::Int(dm.NextGenerator("GEN_ID_PRODUTO_VALIDADE")));
    q.Execute();
  };
  GravaLote(ctx, l);
}

void SetConferidos_Validade(Context& ctx) {
  Lote l;
  l.chave = "ITENS_CONFERIDOS_VALIDADE";
  l.naoObjeto = "Erro Json coleta validade não localizado na conexão !";
  l.erroElemento = "Erro delete conferidos validade:";
  l.erroGeral = "Erro post conferidos coleta: Erro :";
  l.sucesso = "Deletados com sucesso";
  l.logInicio = "Inicia set conferidos de validade";
  l.logFim = "Finaliza set conferidos de validade";
  l.grava = [](db::Connection& dm, const Corpo& e, Faltas& faltas) {
    const std::optional<std::int64_t> id = e.OptInteiro("ID");
    // Falta returns void, so `return faltas.Falta(...)` records the missing ID and leaves the
    // element.
    if (!id) return faltas.Falta("ID");
    // An ID that is not in the table deletes nothing and is no error.
    db::Query q(dm, "DELETE FROM TBL_PRODUTO_VALIDADE  WHERE  ID = :ID");
    q.Set("ID", Param::Int(*id));
    q.Execute();
  };
  GravaLote(ctx, l);
}

void GetBusca_Produto_Validade(Context& ctx) {
  // The branch is the digits of the filter text; the filters and the order
  // are never put into the statement.
  const web::QueryParams p =
      web::LeParametrosLista(ctx.req.query, ctx.Settings().LimitPadrao(), web::FilterUse::TextOnly);
  // With no filter text the answer is -3 and the database is never queried.
  if (p.filterText.empty()) {
    StatusAnswer(ctx, -3, "Erro não localizado o filtro de cod_filial");
    return;
  }
  log::Info("Inicia busca de validade skip " + p.paging);
  try {
    // For example, a filter of "filial 12" gives "12" and so branch 12. A filter with no digits
    // gives an empty text, ParseInteger fails, and the answer is -2.
    const std::string digitos = web::SomenteNumeros(p.filterText);
    const std::optional<std::int64_t> filial = util::ParseInteger(digitos);
    if (!filial) throw std::runtime_error("'" + digitos + "' is not a valid integer value");
    // Ordered by the table's key, so that pages never overlap.
    const std::string sql = " select " + p.paging +
                            " * from tbl_produto_validade WHERE tbl_produto_validade.data_validade >= (current_date "
                            "- 30) and tbl_produto_validade.cod_filial = :cod_filial order by tbl_produto_validade.id";
    log::Info("sql conferencia_validade: " + sql);
    db::Query q(ctx.SessaoAtual().DM(), sql);
    q.Set("cod_filial", Param::Int(*filial));
    q.Open();
    Value o = web::CreateJson(ctx);
    Value lista = Value::Array();
    while (q.Next()) {
      Value v = Value::Object();
      v.Add("ID", Inteiro(q.Field("ID")));
      v.Add("COD_FILIAL", Inteiro(q.Field("COD_FILIAL")));
      // STATUS is reported as 1 for every row, whatever is stored.
      v.Add("STATUS", Value::Int(1));
      v.Add("COD_PRO", Texto(q.Field("COD_PRO")));
      v.Add("DATA_VALIDADE", Texto(q.Field("DATA_VALIDADE")));
      v.Add("DESCRICAO", Texto(q.Field("DESCRICAO")));
      v.Add("DESCRICAO_PRO", Texto(q.Field("DESCRICAO_PRO")));
      lista.Push(std::move(v));
    }
    // Count is the number of rows on this page, not a total for the branch.
    const auto count = static_cast<std::int64_t>(lista.Size());
    o.Add("CONFERENCIAS_VALIDADE", std::move(lista));
    o.Add("Count", Value::Int(count));
    web::EndsJson(ctx, o);
    log::Info("Finaliza busca de validade");
  } catch (const std::exception& e) {
    // Any failure, parsing or database, is answered with -2.
    log::Error(std::string("Erro get conferência: Erro :") + e.what());
    StatusAnswer(ctx, -2, std::string("Erro get conferência: Erro :") + e.what());
  }
}

}  // namespace tessaro::routes::estoque
