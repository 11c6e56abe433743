// The life of a stored budget after intake: the tablets list their budgets
// with the items (GET /orcamentos and its count), cancel one
// (POST /cancela_orcamento) or turn it into an order
// (POST /orcamento_para_pedido): the goods leave the stock, the items are
// marked, the status becomes 2 and the customer's receivables are written,
// all in one transaction. The sales-force return note lives in
// retorno_fdv.cpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "routes/common.h"
#include "routes/nfe/itens_nota.h"
#include "routes/nfe/orcamento_nota.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "routes/vendas/calculo.h"
#include "routes/vendas/parcelas.h"
#include "routes/vendas/pos_venda.h"
#include "routes/vendas/retorno.h"
#include "util/ascii.h"
#include "util/brformat.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace vendas {

// Accepts the trimmed text only if it is an optional leading sign, then digits and at most one
// comma in any position, with at least one digit. Any other character, such as a point, an inner
// blank or a second comma, rejects it at once.
std::optional<std::string> NumeroBr(std::string_view texto) {
  const std::string_view t = util::TrimView(texto);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  std::size_t digitos = 0;
  bool virgula = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      ++digitos;
    } else if (t[i] == ',' && !virgula) {
      virgula = true;
    } else {
      return std::nullopt;
    }
  }
  // A sign or comma alone, such as "-" or ",", has no digit and gives nothing, as does an empty or
  // blank text.
  if (digitos == 0) return std::nullopt;
  return util::VirgulaParaPonto(t);
}

// The unit value times the quantity goes through Produto (four decimals, ties to even), then the
// apportioned discount is added: 9.99 x 0.5 gives 4.995, plus 0 stays 4.995.
fiscal::Money TotalItem(fiscal::Money valorLiq, fiscal::Money qtd, fiscal::Money descRat) {
  return Soma(Produto(valorLiq, qtd), descRat, "TOTAL");
}

// A repeated key reuses the index stored on first sight, so `cabecalho` runs once per budget, on
// its first row, and later rows only append items; keys A, B, A give two budgets, A holding two
// items.
void Agrupamento::Adiciona(const Chave& chave, const std::function<json::Value()>& cabecalho, json::Value item) {
  // The stored index is the vector size before the push, which is where the new budget lands;
  // nothing is ever removed, so stored indexes stay valid.
  auto [it, novo] = indice_.emplace(chave, orcamentos_.size());
  if (novo) orcamentos_.push_back({cabecalho(), Value::Array()});
  orcamentos_[it->second].itens.Push(std::move(item));
}

// Callable only on an rvalue because it moves each budget's header and items out, leaving the
// grouping spent.
json::Value Agrupamento::Lista() && {
  Value lista = Value::Array();
  for (Orcamento& orc : orcamentos_) {
    // The count must be read here, before the next line moves the items array into the header.
    orc.cabecalho.Add("NUMERO_ITENS", Value::Int(static_cast<std::int64_t>(orc.itens.Size())));
    orc.cabecalho.Add("ITENS_ORCAMENTO", std::move(orc.itens));
    lista.Push(std::move(orc.cabecalho));
  }
  return lista;
}

}  // namespace vendas

namespace {

// ---- answer texts ------------------------------------------------------------------

const std::string kJsonNaoLocalizado = "Erro Json orçamento não localizado na conexão !";
const std::string kNaoLocalizado = "Orçamento não localizado";
const std::string kSituacaoInvalida = "Orçamento em situação inválida para cancelamento";
const std::string kCancelado = "Orçamento cancelado com sucesso";
// Answers prefix the caught exception's text with this.
const std::string kErroPost = "Erro post orcamento: Erro :";
const std::string kVerificarTributacao = "Orçamento não localizado verificar tributação dos produtos !";
const std::string kStatusDiferente = "Orçamento com o status diferente ao tipo orçamento !";
const std::string kPedidoOk = "Processo de Orçamento para Pedido com sucesso.";
const std::string kLogErroPedido = "Erro no processo de orçamento para pedido :";

// ---- GET /orcamentos ------------------------------------------------------------------

const char* const kSqlListaExterna =
    " select  orca3.id_orca , orca3.cod_filial, orca3.cli_orca , orca3.cli_filial, orca3.frete,  ORCA3.cgc_cli, "
    "ORCA3.REFER1_CLI, ORCA3.DATA_PREVISAO,  orca3.cliente , orca3.codvend , orca3.vend_filial , orca3.data_orca , "
    "orca3.valor_frete,  orca3.val_produtos, orca3.valor, orca3.desconto, orca3.status, orca3.planofinan, "
    "orca3.dados , orca3.geo_coordenadas , orca3.info_origem_gravacao ,  prodorca.id_prodorca, prodorca.cod_filial, "
    "prodorca.fk_id_dadospro, prodorca.obspro,  prodorca.fk_cod_filial, cast(prodorca.valorliq as numeric(15,2)) as "
    "valorliq ,  prodorca.COD_PROD, prodorca.desconto desconto_prod, prodorca.desc_unitario, "
    "cast(prodorca.desc_rat_unitario as numeric(15,2)) as desc_rat_unitario ,  cast(prodorca.qtd as numeric(15,3)) "
    "as qtd  , cast(prodorca.custo as numeric(15,2)) as custo , cast(prodorca.preco_tabela as numeric(15,2)) as "
    "preco_tabela  from (select ";
// The inner select ends inside its WHERE so the route can append the filter and order texts; its
// IN subquery keeps only budgets with at least one item row.
const char* const kSqlListaInterna =
    " orca2.id_orca, orca2.cod_filial, orca2.cli_orca, orca2.cli_filial, orca2.frete, srqcli.cgc_cli, "
    "srqcli.REFER1_CLI, orca2.DATA_PREVISAO, orca2.cliente, orca2.codvend, orca2.vend_filial, orca2.data_orca, "
    "orca2.valor_frete, cast(orca2.val_produtos as numeric(15,2)) as val_produtos, cast(orca2.valor as "
    "numeric(15,2)) as valor, cast(orca2.desconto as numeric(15,2)) as desconto, orca2.status, orca2.planofinan, "
    "orca2.dados, orca2.geo_coordenadas, orca2.info_origem_gravacao  from orca orca2, srqcli   where  "
    "srqcli.cod_cli = orca2.cli_orca and srqcli.empresa = orca2.cli_filial   and orca2.id_orca in ( select "
    "prodorca.id_orca from prodorca where prodorca.id_orca = orca2.id_orca and prodorca.filial_orca = "
    "orca2.cod_filial)   ";
// Each budget of the derived table is joined back to its items by id and the item's FILIAL_ORCA,
// giving one result row per item.
const char* const kSqlListaJuncao =
    " ) orca3  , prodorca  WHERE ORCA3.ID_ORCA = PRODORCA.id_orca  and  ORCA3.cod_filial = PRODORCA.filial_orca ";

// The columns of the listing, found once per statement. The budget's and the
// item's branch are both named COD_FILIAL: the first is the budget's.
struct ColunasLista {
  // Walks the fields once: the first COD_FILIAL goes to filialOrca and any later one to
  // filialItem, which matches the outer select listing the budget's column before the item's.
  explicit ColunasLista(const db::Query& q) {
    for (int i = 0; i < q.FieldCount(); ++i) {
      const std::string nome = util::ToUpper(q[i].Name());
      if (nome == "COD_FILIAL") {
        (filialOrca < 0 ? filialOrca : filialItem) = i;
        continue;
      }
      pos.emplace(nome, i);  // the first of a name
    }
    // Both branch columns are required, so a statement with only one COD_FILIAL fails before any
    // row is read.
    if (filialOrca < 0 || filialItem < 0) throw std::runtime_error("Field 'COD_FILIAL' not found");
  }
  int filialOrca = -1, filialItem = -1;
  std::map<std::string, int> pos;

  // An absent name throws instead of giving -1, and GetOrcamentos turns that into its failure
  // answer.
  int operator()(const std::string& nome) const {
    auto it = pos.find(nome);
    if (it == pos.end()) throw std::runtime_error("Field '" + nome + "' not found");
    return it->second;
  }
};

// "FRETE" and "VALOR_FRETE": the decimal text of a value that reads as a
// number in the program's format; "0" otherwise.
Value FreteTexto(const db::Field& f) { return Value::Str(vendas::NumeroBr(f.AsString()).value_or("0")); }

// Built only from the first row of each budget; several keys are renamed for the tablets, such as
// CLIENTE to NOME_CLI, VAL_PRODUTOS to VALOR, VALOR to TOTAL_NT and PLANOFINAN to COD_PGTO.
Value CabecalhoOrcamento(const db::Query& q, const ColunasLista& c) {
  auto f = [&](const char* nome) -> const db::Field& { return q[c(nome)]; };
  Value o = Value::Object();
  o.Add("ID_ORCA", Inteiro(f("ID_ORCA")));
  o.Add("COD_FILIAL", Inteiro(q[c.filialOrca]));
  o.Add("CLI_ORCA", Inteiro(f("CLI_ORCA")));
  o.Add("CLI_FILIAL", Inteiro(f("CLI_FILIAL")));
  std::string cgc = f("CGC_CLI").AsString();
  const std::string refer1 = f("REFER1_CLI").AsString();
  // Customers registered without a document are known by the tablet's id.
  if (util::TrimView(cgc).empty() && util::Utf8Length(refer1) == 36) cgc = refer1;
  o.Add("CGC_CLI", Value::Str(cgc));
  o.Add("NOME_CLI", Texto(f("CLIENTE")));
  o.Add("CODVEND", Inteiro(f("CODVEND")));
  o.Add("VEND_FILIAL", Inteiro(f("VEND_FILIAL")));
  o.Add("DATA_ORCA", Texto(f("DATA_ORCA")));
  o.Add("VALOR", DecimalTexto(f("VAL_PRODUTOS")));
  o.Add("TOTAL_NT", DecimalTexto(f("VALOR")));
  o.Add("DESCONTO_NT", DecimalTexto(f("DESCONTO")));
  o.Add("STATUS", Inteiro(f("STATUS")));
  o.Add("COD_PGTO", Inteiro(f("PLANOFINAN")));
  o.Add("OBS_GERAL", Texto(f("DADOS")));
  o.Add("LINK_GEO", Texto(f("GEO_COORDENADAS")));
  o.Add("FRETE", FreteTexto(f("FRETE")));
  o.Add("VALOR_FRETE", FreteTexto(f("VALOR_FRETE")));
  const db::Field& previsao = f("DATA_PREVISAO");
  // A NULL forecast date is sent as the text "0", not as JSON null.
  o.Add("DATA_PREVISAO", Value::Str(previsao.IsNull() ? "0" : previsao.AsString()));
  return o;
}

// Built for every row, the first of a budget included, so each row contributes exactly one item.
Value ItemOrcamento(const db::Query& q, const ColunasLista& c) {
  auto f = [&](const char* nome) -> const db::Field& { return q[c(nome)]; };
  Value i = Value::Object();
  i.Add("ID_PRODORCA", Inteiro(f("ID_PRODORCA")));
  i.Add("COD_FILIAL", Inteiro(q[c.filialItem]));
  i.Add("FK_ID_DADOSPRO", Inteiro(f("FK_ID_DADOSPRO")));
  i.Add("FK_COD_FILIAL", Inteiro(f("FK_COD_FILIAL")));
  i.Add("COD_PROD", Texto(f("COD_PROD")));
  i.Add("VALORLIQ", DecimalTexto(f("VALORLIQ")));
  i.Add("DESCONTO", DecimalTexto(f("DESCONTO_PROD")));
  i.Add("DESC_UNITARIO", DecimalTexto(f("DESC_UNITARIO")));
  i.Add("DESC_RAT_UNITARIO", DecimalTexto(f("DESC_RAT_UNITARIO")));
  i.Add("QTD", DecimalTexto(f("QTD")));
  // TOTAL is recomputed from the columns the statement casts (two decimals for VALORLIQ and
  // DESC_RAT_UNITARIO, three for QTD); an overflow throws out to GetOrcamentos and fails the whole
  // listing.
  const fiscal::Money total =
      vendas::TotalItem(ValorDoCampo(f("VALORLIQ")), ValorDoCampo(f("QTD")), ValorDoCampo(f("DESC_RAT_UNITARIO")));
  // Unlike the other amounts, which go out as decimal texts, TOTAL goes out as a JSON number.
  i.Add("TOTAL", Value::Double(total.ToDouble()));
  i.Add("CUSTO", DecimalTexto(f("CUSTO")));
  i.Add("PRECO_UNIT", DecimalTexto(f("PRECO_TABELA")));
  const std::string obs = f("OBSPRO").AsString();
  // A blank observation is sent empty; any other is sent as stored, blanks included.
  i.Add("OBS_PRO", Value::Str(util::TrimView(obs).empty() ? std::string() : obs));
  return i;
}

void GetOrcamentos(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  // The paging text lands right after the inner select, and the filter and order texts inside its
  // WHERE, so a page counts budgets and every item of a paged budget still comes through the join.
  const std::string sql = std::string(kSqlListaExterna) + p.paging + kSqlListaInterna + p.filter.sql +
                          p.orderClause + kSqlListaJuncao;
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    // Filter parameters are bound once the statement text is fixed and before Open.
    p.filter.BindTo(q);
    Value o = web::CreateJson(ctx);
    q.Open();
    log::Info("SQL orcamentos get:" + sql);
    // Column positions are resolved once per statement, not per row.
    const ColunasLista colunas(q);
    vendas::Agrupamento orcamentos;
    while (q.Next()) {
      // The key uses the budget's own COD_FILIAL, and the header lambda runs only for a new key,
      // so header fields are read from a budget's first row alone.
      orcamentos.Adiciona({q[colunas("ID_ORCA")].AsInteger(), q[colunas.filialOrca].AsInteger()},
                          [&] { return CabecalhoOrcamento(q, colunas); }, ItemOrcamento(q, colunas));
    }
    // The count of budgets on this page, read before Lista consumes the grouping; the total over
    // all pages comes from /orcamentos/count.
    const auto quantidade = static_cast<std::int64_t>(orcamentos.Quantidade());
    o.Add("ORCAMENTOS", std::move(orcamentos).Lista());
    o.Add("Count", Value::Int(quantidade));
    web::EndsJson(ctx, o);
  } catch (const std::exception& e) {
    // Any exception, a missing column or an overflow in TOTAL included, is answered as a route
    // failure carrying the assembled SQL.
    web::RouteFailure(ctx, sql, e.what());
  }
}

// The derived table groups by the budget id, so the outer count gives budgets with at least one
// joined item, not item rows.
void GetOrcamentosCount(Context& ctx) {
  const std::string sql =
      " select  count(id_orca) as total from (  select  orca2.id_orca  from orca orca2, prodorca prodorca2 where   "
      "ORCA2.ID_ORCA = PRODORCA2.id_orca  and  ORCA2.cod_filial = PRODORCA2.cod_filial " +
      ctx.Params().filter.sql + "  group by 1 )  ";
  log::Info("SQL orcamentos count get :" + sql);
  Contagem(ctx, sql, true);
}

// ---- POST /cancela_orcamento ---------------------------------------------------------------

void SetCancelaOrcamento(Context& ctx) {
  // A body that does not parse as JSON answers -3 with only the closing envelope, before any
  // database work.
  auto corpo = Corpo::Parse(ctx.req.body);
  if (!corpo) {
    StatusAnswer(ctx, -3, kJsonNaoLocalizado, Envelope::EndsOnly);
    return;
  }
  try {
    const std::int64_t id = corpo->MustInteiro("ID_ORCA");
    const std::int64_t filial = corpo->MustInteiro("COD_FILIAL");
    // The keys are echoed back in every answer sent with the full envelope.
    Value chaves = Value::Object();
    chaves.Add("ID_ORCA", Value::Int(id));
    chaves.Add("COD_FILIAL", Value::Int(filial));
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm, " select * from orca  where orca.id_orca = :id_orca and orca.cod_filial = :cod_filial ");
    q.Set("id_orca", db::Param::Int(id));
    q.Set("cod_filial", db::Param::Int(filial));
    q.Open();
    if (!q.Next()) {
      StatusAnswer(ctx, -1, kNaoLocalizado, Envelope::Full, chaves);
      return;
    }
    // Status 1 and 2 can be cancelled; anything above 2, an already cancelled 4 included, answers
    // -2, so a second cancel is refused.
    if (q.Field("STATUS").AsInteger() > 2) {
      StatusAnswer(ctx, -2, kSituacaoInvalida, Envelope::Full, chaves);
      return;
    }
    // The reading query is closed before the update on the same row.
    q.Close();
    db::Query u(dm, "   UPDATE orca SET STATUS = 4    WHERE ID_ORCA = :ID_ORCA AND COD_FILIAL = :COD_FILIAL");
    u.Set("ID_ORCA", db::Param::Int(id));
    u.Set("COD_FILIAL", db::Param::Int(filial));
    u.Execute();
    web::TerminaEscrita(ctx);
    StatusAnswer(ctx, 1, kCancelado, Envelope::Full, chaves);
  } catch (const std::exception& e) {
    // A missing key, a bad value or a database error all answer -2, like an invalid status, but
    // without the envelope.
    StatusAnswer(ctx, -2, kErroPost + e.what(), Envelope::None);
  }
}

// ---- POST /orcamento_para_pedido -------------------------------------------------------------

// An item of the budget statement, as the conversion moves it.
struct ItemPedido {
  // qtd is what leaves the stock; idDadosPro and filialDadosPro name the product-branch row that
  // loses it.
  std::int64_t idProdorca = 0, codFilial = 0, idDadosPro = 0, filialDadosPro = 0;
  std::string codProd;
  fiscal::Money qtd;
};

// The budget as the statement gives it (its first row) with its items.
struct OrcamentoPedido {
  std::int64_t status = 0, cliente = 0, clienteFilial = 0, plano = 0, planoFilial = 0;
  std::string nomeCliente, aliqSimples;
  fiscal::Money valor;
  std::vector<ItemPedido> itens;
};

// Reads through the statement shared with the invoice (AbreOrcamentoNota), whose joins can repeat
// an item or drop one without tax data; no rows leaves no items, which the caller refuses.
OrcamentoPedido LeOrcamento(db::Connection& dm, std::int64_t id, std::int64_t filial, std::int64_t filialNota) {
  OrcamentoPedido o;
  db::Query q(dm);
  AbreOrcamentoNota(q, id, filial, filialNota);
  const LinhaOrcamento l(q);
  // One stock move per item, however many rows the statement's joins give it.
  std::set<std::pair<std::int64_t, std::int64_t>> vistos;
  while (q.Next()) {
    // Only the first row of each (ID_PRODORCA, COD_FILIAL) is kept, so a repeated row does not
    // move stock twice.
    if (!vistos.emplace(l.Inteiro("ID_PRODORCA"), l.Inteiro("COD_FILIAL")).second) continue;
    // The budget's fields come from the first kept row; later rows only add items.
    if (o.itens.empty()) {
      o.status = l.Inteiro("STATUS");
      o.cliente = l.Inteiro("CLI_ORCA");
      o.clienteFilial = l.Inteiro("CLI_FILIAL");
      o.plano = l.Inteiro("PLANOFINAN");
      o.planoFilial = l.Inteiro("PLANOFINAN_FILIAL");
      o.nomeCliente = l.Texto("CLIENTE");
      o.valor = l.Valor("VALOR");
      // ALIQ_SIMPLES is optional: if it cannot be read the text stays empty, and it is only
      // logged.
      try {
        o.aliqSimples = l.Texto("ALIQ_SIMPLES");
      } catch (const std::exception&) {
      }
    }
    o.itens.push_back({l.Inteiro("ID_PRODORCA"), l.Inteiro("COD_FILIAL"), l.Inteiro("FK_ID_DADOSPRO"),
                       l.Inteiro("FK_COD_FILIAL"), l.Texto("COD_PROD"), l.Valor("QTD")});
  }
  return o;
}

void SetOrcamentoParaPedido(Context& ctx) {
  log::Info("Inicia função set orcamento to pedido");
  // Every refusal writes its answer first and then logs the response body it produced.
  auto recusa = [&](int codigo, const std::string& texto, Envelope envelope) {
    StatusAnswer(ctx, codigo, texto, envelope);
    log::Info(kLogErroPedido + ctx.res.body);
  };
  auto corpo = Corpo::Parse(ctx.req.body);
  if (!corpo) return recusa(-1, kJsonNaoLocalizado, Envelope::EndsOnly);

  Faltas faltas;
  std::int64_t chaves[3] = {0, 0, 0};
  const char* nomes[3] = {"ID_ORCA", "COD_FILIAL", "FILIAL_NOTA"};
  // All three keys are checked before answering, so one refusal lists every missing or unreadable
  // key.
  for (int i = 0; i < 3; ++i) {
    try {
      if (auto n = corpo->OptInteiro(nomes[i]))
        chaves[i] = *n;
      else
        faltas.Falta(nomes[i]);
    } catch (const ErroCorpo& e) {
      // A value that is present but unreadable is reported with its error text after a space.
      faltas.Adiciona(std::string(" ") + e.what());
    }
  }
  if (!faltas.Vazio()) return recusa(-2, faltas.Texto(), Envelope::EndsOnly);
  const auto [id, filial, filialNota] = chaves;
  const std::string numero = std::to_string(id);
  log::Info("processo de orçamento para pedido :" + numero);

  db::Connection& dm = ctx.SessaoAtual().DM();
  // One timestamp serves the stock moves and the base of the due dates.
  const util::DateTime agora = util::LocalDateTime(util::Now());
  const OrcamentoPedido orc = LeOrcamento(dm, id, filial, filialNota);
  // No rows at all answers -5, as does an item count short of the budget's items below.
  if (orc.itens.empty()) return recusa(-5, kVerificarTributacao, Envelope::EndsOnly);
  // Only a budget (status 1) converts; an order (2), a cancelled one (4) or any other status
  // answers -1.
  if (orc.status != 1) return recusa(-1, kStatusDiferente, Envelope::EndsOnly);
  // An item without its tax data drops out of the statement: converting the
  // rest would leave it out of the stock and the receivables.
  if (static_cast<std::int64_t>(orc.itens.size()) < ItensDoOrcamento(dm, id, filial))
    return recusa(-5, kVerificarTributacao, Envelope::EndsOnly);
  log::Info("Verifica Aliquota Simples :" + orc.aliqSimples);

  // The status moves first, only from 1: of two conversions of one budget,
  // the second finds no row to move (or the row held by the first) and
  // touches nothing.
  {
    db::Query u(dm,
                " UPDATE ORCA SET STATUS = 2   WHERE  ID_ORCA = :ID_ORCA AND COD_FILIAL = :COD_FILIAL AND STATUS = 1");
    u.Set("ID_ORCA", db::Param::Int(id));
    u.Set("COD_FILIAL", db::Param::Int(filial));
    try {
      u.Execute();
    } catch (const db::Error& e) {
      // A lock conflict means another conversion holds the row and gets the same refusal; any
      // other database error leaves the handler.
      if (!e.IsLockConflict()) throw;
      return recusa(-1, kStatusDiferente, Envelope::EndsOnly);
    }
    // Zero rows means the status was no longer 1 when the update ran.
    if (u.RowsAffected() == 0) return recusa(-1, kStatusDiferente, Envelope::EndsOnly);
  }

  // Prepared once and reused for each item with new parameters.
  db::Query marca(dm,
                  "update prodorca set status_estoque = 1  where prodorca.id_prodorca = :id_prodorca  and "
                  "prodorca.cod_filial = :cod_filial ");
  // Each item first leaves the stock and is then marked; a failure stops at that item and answers,
  // and later items are not touched by this request.
  for (const ItemPedido& item : orc.itens) {
    try {
      EntradaItemNota e;  // the stock move of the invoices, for this item's product-branch row
      e.fkIdDadosPro = item.idDadosPro;
      e.fkCodFilial = item.filialDadosPro;
      e.qtd = item.qtd;
      BaixaEstoqueItem(dm, e, agora);
    } catch (const db::Error& e) {
      // A stock database error answers -5 with the product code; other exception types are not
      // caught here.
      return recusa(-5, "Erro update estoque produto " + item.codProd + " :" + e.what(), Envelope::Full);
    }
    try {
      marca.Set("id_prodorca", db::Param::Int(item.idProdorca));
      marca.Set("cod_filial", db::Param::Int(item.codFilial));
      marca.Execute();
    } catch (const db::Error& e) {
      // A marking error answers -6 with the product code.
      return recusa(-6, "Erro update prodorca " + item.codProd + " :" + e.what(), Envelope::Full);
    }
  }

  // Receivables; a failure here ends the request unanswered by the route
  // and rolls the whole conversion back.
  vendas::Recebiveis r;
  // The budget's VALOR is the amount DivideParcelas splits over the plan's installments.
  r.total = orc.valor;
  r.entidade = orc.nomeCliente;
  r.cliente = orc.cliente;
  r.clienteFilial = orc.clienteFilial;
  // The receivables belong to FILIAL_NOTA from the body, not to the budget's branch, and that
  // branch ends NRO_DOC: budget 123, branch 5, installment 1 give "123/1-5".
  r.filial = filialNota;
  r.documento = numero;
  r.idNumNf = id;
  // No invoice number exists at this point.
  r.numNf = 0;
  r.statusDoc = 23;
  r.agora = agora;
  // The plan and its branch come from the budget; a plan without a wallet or without installments
  // writes nothing, and the returned count is not used.
  vendas::GravaRecebiveis(dm, orc.plano, orc.planoFilial, r);

  web::TerminaEscrita(ctx);
  // Success is answered only after the stock, the marks and the receivables are all written.
  StatusAnswer(ctx, 1, kPedidoOk, Envelope::EndsOnly);
  log::Info("Processo de Orçamento para Pedido com sucesso. Nro do orca :" + numero);
}

}  // namespace

// The four budget routes, followed by the return note's routes from RotasRetornoFdv.
web::RouteTable RotasVendas() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  web::RouteTable t = {
      {.method = "GET", .path = "/orcamentos", .action = "GetOrcamentos", .handler = GetOrcamentos,
       .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL orcamentos:",
       .reader = Reader::Lista, .summary = "A page of budgets with their items, in the shape the tablets send them."},
      {.method = "GET", .path = "/orcamentos/count", .action = "GetOrcamentosCount", .handler = GetOrcamentosCount,
       .tx = Tx::ReadCommitted, .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL total orcamentos:",
       .reader = Reader::Lista, .summary = "The number of budgets that have items, under the same filters."},
      {.method = "POST", .path = "/cancela_orcamento", .action = "SetCancelaOrcamento",
       .handler = SetCancelaOrcamento, .tx = Tx::Write, .body = true,
       .summary = "Cancels a budget or order (status 2 or below) by ID_ORCA and COD_FILIAL."},
      {.method = "POST", .path = "/orcamento_para_pedido", .action = "SetOrcamentoParaPedido",
       .handler = SetOrcamentoParaPedido, .tx = Tx::Write, .body = true,
       .summary = "Turns a budget into an order: stock out, items marked, status 2, receivables written."},
  };
  for (web::RouteDef& r : RotasRetornoFdv()) t.push_back(std::move(r));
  return t;
}

}  // namespace tessaro::routes
