// The cargo conference: before a truck leaves, the warehouse checks its load
// with a collector. GET /conferencia_carga gives one cargo with its totals,
// its invoices (their position in the list is the delivery order) and each
// invoice's items with what has been read of them; the counts and states are
// kept by the ERP. POST /conferencia_carga_volumes records the delivery
// order and the number of volumes of invoices of a cargo.
#include <stdexcept>

#include "routes/estoque/estoque.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/params.h"

namespace tessaro::routes::estoque {

namespace {

using db::Param;
using json::Value;
using web::Context;

// Prefix of the -2 answer when the listing throws; the exception's own text is appended right
// after it, so the collector sees both.
const char* const kErroCarga = "Erro get conferência: Erro :";

// The cargo with the counters the ERP keeps for its conference.
const char* const kSqlCarga =
    "select (select tbl_conferencia_carga.nro_notas from tbl_conferencia_carga where "
    "tbl_conferencia_carga.fk_id_carga = tblcarga.id_carga and tbl_conferencia_carga.fk_filial_carga = "
    "tblcarga.cod_filial) nro_notas, (select tbl_conferencia_carga.nro_notas_coletadas from tbl_conferencia_carga "
    "where tbl_conferencia_carga.fk_id_carga = tblcarga.id_carga and tbl_conferencia_carga.fk_filial_carga = "
    "tblcarga.cod_filial) nro_notas_coletadas, (select tbl_conferencia_carga.nro_itens from tbl_conferencia_carga "
    "where tbl_conferencia_carga.fk_id_carga = tblcarga.id_carga and tbl_conferencia_carga.fk_filial_carga = "
    "tblcarga.cod_filial) nro_itens, (select tbl_conferencia_carga.nro_itens_coletados from tbl_conferencia_carga "
    "where tbl_conferencia_carga.fk_id_carga = tblcarga.id_carga and tbl_conferencia_carga.fk_filial_carga = "
    "tblcarga.cod_filial) nro_itens_coletados, tblcarga.* from tblcarga  where tblcarga.id_carga = :nro_carga AND "
    "tblcarga.cod_filial = :cod_filial ";

// Counts the cargo's invoices from its items: the inner query groups the item rows by invoice
// number (group by 1), giving one row per invoice, and the outer count counts those rows. Items of
// invoices 10, 10, 11 and 12 give three groups, so QTD_NOTAS is 3. It is used only when the stored
// NRO_NOTAS is below 1.
const char* const kSqlQtdNotas =
    "select count(*) qtd_notas  from   (select tblitemcarga.nota nro_nota  , count(tblitemcarga.fk_doc) qtd_nota  "
    "from tblitemcarga   where  tblitemcarga.fk_id_carga = :nro_carga and    tblitemcarga.fk_cod_filial = "
    ":cod_filial    group by 1) ";

// Counts every item row of the cargo. It is the fallback for a stored NRO_ITENS below 1.
const char* const kSqlNroItens =
    "select count(*) nro_itens  from tblitemcarga   where  tblitemcarga.fk_id_carga = :nro_carga and    "
    "tblitemcarga.fk_cod_filial = :cod_filial ";

// The invoices with at least one item loaded on the cargo, each once, in
// the order of their key (the delivery order of the list).
const char* const kSqlNotas =
    "select notaf.id, notaf.num_filial, notaf.num_nf, "
    "(select tbl_conferencia_carga_notas.status from tbl_conferencia_carga_notas where "
    "tbl_conferencia_carga_notas.fk_id_nota = notaf.id and tbl_conferencia_carga_notas.fk_filial_nota = "
    "notaf.num_filial) status_conf, "
    "(select tbl_conferencia_carga_notas.nro_itens_coletados from tbl_conferencia_carga_notas where "
    "tbl_conferencia_carga_notas.fk_id_nota = notaf.id and tbl_conferencia_carga_notas.fk_filial_nota = "
    "notaf.num_filial) nro_itens_coletados, "
    "(select srqcli.nome_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) nome_cli, "
    "(select srqcli.fantas_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) fantas_cli, "
    "(select srqcli.endere_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) endere_cli, "
    "(select srqcli.nro_endereco_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) nro_endereco_cli, "
    "(select srqcli.complemento_ender_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) complemento_ender_cli, "
    "(select srqcli.bairro_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) bairro_cli, "
    "(select srqcli.cidade_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) cidade_cli, "
    "(select srqcli.refer2_cli from srqcli where srqcli.cod_cli = notaf.codcli_nf and srqcli.empresa = "
    "notaf.cliente_filial) refer2_cli, "
    "(select count(*) from prodnf where prodnf.id_nota = notaf.id and prodnf.num_filial = notaf.num_filial) "
    "nro_itens2 "
    "from notaf where exists (select 1 from prodnf, tblitemcarga where prodnf.id_nota = notaf.id and "
    "prodnf.filial_nota = notaf.num_filial and prodnf.id_prodnf = tblitemcarga.fk_doc and prodnf.filial_nota = "
    "tblitemcarga.fk_cod_filial and tblitemcarga.fk_id_carga = :nro_carga and tblitemcarga.cod_filial = "
    ":cod_filial) order by notaf.id, notaf.num_filial";

// The items of an invoice loaded on the cargo, with what was read of each
// and the first alternative code of its product. Where the invoice item and
// the cargo item have a column of the same name, the invoice item's comes
// first.
const char* const kSqlItens =
    "select prodnf2.*, tblitemcarga.*, "
    "(select tbl_conferencia_carga_prod.qtd_leit from tbl_conferencia_carga_prod where "
    "tbl_conferencia_carga_prod.fk_id_prodnf = prodnf2.id_prodnf and tbl_conferencia_carga_prod.fk_filial_prodnf = "
    "prodnf2.fk_cod_filial) qtd_leit_conf, "
    "(select tbl_conferencia_carga_prod.status_prod from tbl_conferencia_carga_prod where "
    "tbl_conferencia_carga_prod.fk_id_prodnf = prodnf2.id_prodnf and tbl_conferencia_carga_prod.fk_filial_prodnf = "
    "prodnf2.fk_cod_filial) status_prod_conf, "
    "(select first 1 srqpro.especi_pro from srqpro, tbldadospro where srqpro.id_pro = tbldadospro.fk_id_pro and "
    "srqpro.cod_filial = tbldadospro.fk_cod_filial and tbldadospro.id_dadospro = prodnf2.fk_id_dadospro and "
    "tbldadospro.cod_filial = prodnf2.fk_cod_filial) especi_pro_conf "
    "from prodnf prodnf2, tblitemcarga where prodnf2.id_nota = :id_nota and prodnf2.filial_nota = :filial_nota and "
    "prodnf2.id_prodnf = tblitemcarga.fk_doc and prodnf2.num_filial = tblitemcarga.fk_doc_filial and "
    "tblitemcarga.tipo_doc = 2 and tblitemcarga.fk_id_carga = :nro_carga and tblitemcarga.cod_filial = :cod_filial "
    "order by tblitemcarga.id_itemcarga";

// A counter of the conference when it is 1 or more, else 0.
std::int64_t Positivo(const db::Field& f) {
  // Any failure to read the field as an integer gives 0, and so do zero and negatives: 7 gives 7
  // and -2 gives 0. A bad counter therefore shows as 0 instead of failing the listing.
  try {
    const std::int64_t n = f.AsInteger();
    return n >= 1 ? n : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A counter kept by the ERP when it is 1 or more; otherwise counted from the
// cargo's items (0 when that fails too).
std::int64_t Contador(const db::Field& guardado, db::Connection& dm, const char* sql, const char* coluna,
                      const std::string& carga, const std::string& filial) {
  // The stored value wins whenever it is positive, so the counting query runs only for a stored 0,
  // a negative or an unreadable value. Both keys are bound as text, as received. Any exception,
  // from the stored field or from the counting query, gives 0 and never reaches the caller's -2
  // answer.
  try {
    if (const std::int64_t n = Positivo(guardado); n >= 1) return n;
    db::Query q(dm, sql);
    q.Set("nro_carga", Param::Text(carga));
    q.Set("cod_filial", Param::Text(filial));
    q.Open();
    // Only the first row is read, and a query that returns no row gives 0. The column name must
    // match the alias in the given SQL, QTD_NOTAS or NRO_ITENS.
    return q.Next() ? q.Field(coluna).AsInteger() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Reads the items of the invoice on nota's current row, so it must be called while that query is
// positioned on the invoice. The invoice's id and branch are bound as integers and the cargo keys
// as text; items come in the order of their cargo item id.
Value Itens(db::Connection& dm, const db::Query& nota, const std::string& carga, const std::string& filial) {
  db::Query q(dm, kSqlItens);
  q.Set("id_nota", Param::Int(nota.Field("ID").AsInteger()));
  q.Set("filial_nota", Param::Int(nota.Field("NUM_FILIAL").AsInteger()));
  q.Set("nro_carga", Param::Text(carga));
  q.Set("cod_filial", Param::Text(filial));
  q.Open();
  Value itens = Value::Array();
  while (q.Next()) {
    Value i = Value::Object();
    // One branch value feeds three keys of the item: its own branch, the cargo's branch and the
    // branch of its invoice on the cargo.
    const db::Field& codFilial = q.Field("COD_FILIAL");
    i.Add("ID_ITEMCARGA", Inteiro(q.Field("ID_ITEMCARGA")));
    i.Add("ITEMCARGA_COD_FILIAL", Inteiro(codFilial));
    i.Add("FK_ID_CARGA", Inteiro(q.Field("FK_ID_CARGA")));
    i.Add("FK_CARGAFILIAL", Inteiro(codFilial));
    i.Add("FK_ID_NOTA", Inteiro(q.Field("ID_NOTA")));
    i.Add("FK_NOTA_CARGA_COD_FILIAL", Inteiro(codFilial));
    i.Add("VOLUME", Inteiro(q.Field("VOLUME")));
    i.Add("PESO", DecimalTexto(q.Field("PESO")));
    i.Add("QTD_DOC", DecimalTexto(q.Field("QTD_DOC")));
    // CodigoParaLer chooses the code the collector is to read, from the invoice item's product
    // code and the first alternative code found for its product.
    i.Add("COD_PRO", Value::Str(CodigoParaLer(q.Field("COD_PRO").AsString(),
                                              q.Field("ESPECI_PRO_CONF").AsString())));
    i.Add("UNID_PRO", Texto(q.Field("UNID_PRO")));
    i.Add("DESC_PRO", Texto(q.Field("DESC_PRO")));
    // What was read defaults to "0": an item with no conference row gives a null field, and a
    // field that cannot be read keeps the default too. A decimal comma becomes a point, so a
    // stored 2,5 is sent as 2.5.
    std::string lido = "0";
    try {
      const db::Field& f = q.Field("QTD_LEIT_CONF");
      if (!f.IsNull()) lido = util::VirgulaParaPonto(f.AsString());
    } catch (const std::exception&) {
    }
    i.Add("QTD_LEIT", Value::Str(lido));
    // The item's state comes from the conference table, not from the invoice item or the cargo
    // item.
    i.Add("STATUS_PROD", Inteiro(q.Field("STATUS_PROD_CONF")));
    itens.Push(std::move(i));
  }
  return itens;
}

// Builds one object per invoice loaded on the cargo. carga must be positioned on the cargo's row,
// whose id and branch are copied into each invoice. Each invoice runs its own items query while q
// stays open on the same connection.
Value Notas(db::Connection& dm, const db::Query& carga, const std::string& nroCarga, const std::string& filial) {
  db::Query q(dm, kSqlNotas);
  q.Set("nro_carga", Param::Text(nroCarga));
  q.Set("cod_filial", Param::Text(filial));
  q.Open();
  Value notas = Value::Array();
  // The delivery order is the invoice's 1-based position in this list, sent as text: the first
  // invoice by notaf.id gets "1" and the third gets "3".
  int posicao = 0;
  while (q.Next()) {
    Value n = Value::Object();
    n.Add("FK_CARGA", Inteiro(carga.Field("ID_CARGA")));
    n.Add("FK_CARGAFILIAL", Inteiro(carga.Field("COD_FILIAL")));
    n.Add("ID_NOTA", Inteiro(q.Field("ID")));
    n.Add("NUM_FILIAL", Inteiro(q.Field("NUM_FILIAL")));
    n.Add("NUM_NF", Inteiro(q.Field("NUM_NF")));
    n.Add("ORDEM_ENTREGA", Value::Str(std::to_string(++posicao)));
    n.Add("CLIENTE_FANTASIA", Texto(q.Field("FANTAS_CLI")));
    n.Add("CLIENTE_RAZAO", Texto(q.Field("NOME_CLI")));
    // Street, number, complement, district and city go into one text. Empty parts keep their
    // separators, so an address with no complement gives "Street,12 -  - District - City".
    n.Add("CLIENTE_ENDERECO",
          Value::Str(q.Field("ENDERE_CLI").AsString() + "," + q.Field("NRO_ENDERECO_CLI").AsString() + " - " +
                     q.Field("COMPLEMENTO_ENDER_CLI").AsString() + " - " + q.Field("BAIRRO_CLI").AsString() +
                     " - " + q.Field("CIDADE_CLI").AsString()));
    n.Add("CLIENTE_REFERENCIA", Texto(q.Field("REFER2_CLI")));
    // The conference state and the read count are 0 for an invoice with no conference row, or with
    // a stored value below 1.
    n.Add("STATUS", Value::Int(Positivo(q.Field("STATUS_CONF"))));
    // NUM_ITENS counts every product row of the invoice, while the invoice's Count below counts
    // only the items loaded on this cargo. The two differ when only part of the invoice travels on
    // this cargo.
    n.Add("NUM_ITENS", Inteiro(q.Field("NRO_ITENS2")));
    n.Add("NUM_ITENS_COLETADOS", Value::Int(Positivo(q.Field("NRO_ITENS_COLETADOS"))));
    Value itens = Itens(dm, q, nroCarga, filial);
    // The size is taken before the array is moved into the object.
    const auto count = static_cast<std::int64_t>(itens.Size());
    n.Add("ITENS", std::move(itens));
    n.Add("Count", Value::Int(count));
    notas.Push(std::move(n));
  }
  return notas;
}

// A refusal of the cargo listing, logged with its answer.
void RecusaCarga(Context& ctx, const std::string& texto) {
  // The log reads the body that StatusAnswer has just written, so the order of these two calls
  // matters.
  StatusAnswer(ctx, -1, texto, Envelope::EndsOnly);
  log::Error("Carga :" + ctx.res.body);
}

}  // namespace

// Both parameters are required. Blank or all-space values are refused with -1 before any query,
// the cargo number first, so a request missing both names only the cargo. The trim is used only
// for the check; the values bound are the parameters as received. Each matching cargo row gets its
// counters and invoices, and any exception on the way answers -2 with kErroCarga and the
// exception's text.
void GetConferencia_Carga(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  if (util::Trim(p.nroCarga).empty()) return RecusaCarga(ctx, "Nro da carga não informado !");
  if (util::Trim(p.codFilial).empty()) return RecusaCarga(ctx, "Código filial não informado !");
  try {
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm, kSqlCarga);
    q.Set("nro_carga", Param::Text(p.nroCarga));
    q.Set("cod_filial", Param::Text(p.codFilial));
    q.Open();
    Value o = web::CreateJson(ctx);
    Value cargas = Value::Array();
    while (q.Next()) {
      Value c = Value::Object();
      c.Add("ID_CARGA", Inteiro(q.Field("ID_CARGA")));
      c.Add("COD_FILIAL", Inteiro(q.Field("COD_FILIAL")));
      for (const char* coluna : {"DATA", "HORA", "OBS_CARGA", "VEICULO", "MOTORISTA"})
        c.Add(coluna, Texto(q.Field(coluna)));
      // The invoice and item totals fall back to counting the cargo's items when the ERP has
      // stored none. The collected totals below do not fall back and show 0.
      c.Add("NRO_NOTAS",
            Value::Int(Contador(q.Field("NRO_NOTAS"), dm, kSqlQtdNotas, "QTD_NOTAS", p.nroCarga, p.codFilial)));
      c.Add("NRO_NOTAS_COLETADAS", Value::Int(Positivo(q.Field("NRO_NOTAS_COLETADAS"))));
      c.Add("NRO_ITENS",
            Value::Int(Contador(q.Field("NRO_ITENS"), dm, kSqlNroItens, "NRO_ITENS", p.nroCarga, p.codFilial)));
      c.Add("NRO_ITENS_COLETADAS", Value::Int(Positivo(q.Field("NRO_ITENS_COLETADOS"))));
      Value notas = Notas(dm, q, p.nroCarga, p.codFilial);
      const auto count = static_cast<std::int64_t>(notas.Size());
      c.Add("NOTAS", std::move(notas));
      c.Add("Count", Value::Int(count));
      cargas.Push(std::move(c));
    }
    // The outer Count is the number of cargo rows found. It is 0 when no cargo matches, and that
    // empty list is still sent through EndsJson like any other listing.
    const auto count = static_cast<std::int64_t>(cargas.Size());
    o.Add("CONFERENCIA_CARGA", std::move(cargas));
    o.Add("Count", Value::Int(count));
    web::EndsJson(ctx, o);
    // Logged after EndsJson, which fills the body being logged.
    log::Info("Carga :" + ctx.res.body);
    log::Info("Finaliza get conferencia carga quantidade de notas:" + std::to_string(count));
  } catch (const std::exception& e) {
    StatusAnswer(ctx, -2, kErroCarga + std::string(e.what()));
    log::Error("Carga :" + ctx.res.body);
  }
}

// The Lote tells GravaLote which array of the body to record (CARGAS_VOLUMES) and the texts of its
// answers and logs. It also holds grava, which receives the connection, one element as Corpo and
// the Faltas where missing keys are noted.
void SetConferencia_Carga_Volumes(Context& ctx) {
  Lote l;
  l.chave = "CARGAS_VOLUMES";
  l.naoObjeto = "Erro Json carga não localizado na conexão !";
  l.erroElemento = "Erro Insert carga volumes:";
  l.erroGeral = "Erro post carga volumes: Erro :";
  l.sucesso = "Inserido com sucesso";
  l.logInicio = "Inicia insert de carga volumes";
  l.logFim = "Finaliza insert de carga volumes";
  l.grava = [](db::Connection& dm, const Corpo& e, Faltas& faltas) {
    // Every key is checked before the old row goes, so that a refused
    // element never loses the order and volumes recorded before.
    std::vector<std::int64_t> v;
    // All five keys are read even after one is missing, so every missing key is reported. v keeps
    // their order, v[0] the cargo through v[4] the volumes, and the bindings below depend on it.
    for (const char* key : {"FK_CARGA", "NUM_FILIAL", "NUM_NF", "ORDEM_ENTREGA", "VOLUME"}) {
      if (auto n = e.OptInteiro(key))
        v.push_back(*n);
      else
        faltas.Falta(key);
    }
    if (!faltas.Vazio()) return;
    // Delete then insert keeps one row per cargo, branch and invoice number: the same invoice sent
    // with 3 volumes and then with 5 ends as one row of 5. The cargo number is what gets bound as
    // FK_ID_CONF_CARGA.
    db::Query del(dm,
                  " delete from TBL_CONFERENCIA_CARGA_NOTAS   where FK_ID_CONF_CARGA = :FK_ID_CONF_CARGA and "
                  "COD_FILIAL = :NUM_FILIAL and numero_nota = :numero_nota ");
    del.Set("FK_ID_CONF_CARGA", Param::Int(v[0]));
    del.Set("NUM_FILIAL", Param::Int(v[1]));
    del.Set("numero_nota", Param::Int(v[2]));
    del.Execute();
    db::Query ins(dm,
                  " INSERT INTO TBL_CONFERENCIA_CARGA_NOTAS ( COD_FILIAL, FK_ID_CONF_CARGA, NUMERO_NOTA,  "
                  "ORDEM_ENTREGA, VOLUMES)  VALUES ( :COD_FILIAL, :FK_ID_CONF_CARGA, :NUMERO_NOTA, :ORDEM_ENTREGA, "
                  ":VOLUMES) ");
    ins.Set("FK_ID_CONF_CARGA", Param::Int(v[0]));
    ins.Set("COD_FILIAL", Param::Int(v[1]));
    ins.Set("NUMERO_NOTA", Param::Int(v[2]));
    ins.Set("ORDEM_ENTREGA", Param::Int(v[3]));
    ins.Set("VOLUMES", Param::Int(v[4]));
    ins.Execute();
  };
  GravaLote(ctx, l);
}

}  // namespace tessaro::routes::estoque
