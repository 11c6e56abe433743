// Products: catalogue for tablets, terminals and collectors.
//
// Every route reads; none writes. Listings read one snapshot across their
// pages, counts restart at read committed (the rows of the route table).
// Client filters reach the statements only through the readers' parsed and
// bound fragments.
#include <string>

#include "routes/catalogo/catalogo.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "routes/common.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/base64.h"
#include "util/brformat.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/json/writer.h"
#include "web/params.h"

namespace tessaro::routes {

using json::Value;
using web::Context;
namespace cat = catalogo;

namespace {

// Error prefixes handed to the route table: the product prefix serves the three listings and the
// picture route, the count prefix both counts, and the movement prefix the statistics.
const char* const kErroProduto = "MVCBr erro SQL GETproduto:";
const char* const kErroContagem = "API Tessaro erro SQL produto count :";
const char* const kErroMovimento = "MVCBr erro SQL GETMovimento:";

// Columns every listing starts with, up to the product's identity.
const std::string kColunasBase = std::string(
    " COD_PRO, tbldadospro.id_dadospro, tbldadospro.cod_filial, SRQPRO.desc_pro, tbldadospro.status_ativo, ") +
    cat::kPrecosCusto + ", tbldadospro.qtd_promo QTD_PROMOCIONAL, tblestoque.estoque, tblestoque.data_estoque, ";


// ---- GET /produtos --------------------------------------------------------------

void GetProdutos(Context& ctx) {
  // The parsed query: paging text, client filter fragment, order clause and the status and
  // internet switches. The paging text is placed straight after SELECT, before the first column.
  const web::QueryParams& p = ctx.Params();
  // The reader takes COD_FILIAL, ID_PRO and COD_FILIAL2 by name and the first column of a name
  // wins. Aliasing srqpro.cod_filial as COD_FILIAL2 is what keeps it apart from
  // tbldadospro.cod_filial, which is already COD_FILIAL. The join keeps main codes only and the
  // sales-force stock branch.
  std::string sql = "   SELECT  " + p.paging + kColunasBase +
                    "SRQPRO.perc_flex_acel, SRQPRO.flex_dt_vigencia, " + cat::kSubSelectCstIcms +
                    ", SRQPRO.id_pro, srqpro.cod_filial COD_FILIAL2, srqpro.internet, srqpro.datalp_pro, "
                    "srqpro.classe_pro, " +
                    cat::kSubSelectImagem + ", tbldadospro.promoativa_dados, srqpro.desativa_flex " +
                    cat::JuncaoProdutoSql({true, cat::FilialEstoque::ForcaVendas});
  // JuncaoProdutoSql ends with its last condition and has no trailing clause, so the switches
  // append further "and" conditions directly.
  if (p.status) sql += " and tbldadospro.status_ativo = 1 ";
  if (p.internet) sql += " and SRQPRO.INTERNET = 'T' ";
  // The client filter joins the WHERE conditions; the order clause goes last because it closes the
  // statement.
  sql += p.filter.sql + p.orderClause;
  Lista l;
  l.chave = "produtos";
  l.sql = sql;
  // The factory runs once with the opened statement, logs the statement and finds the columns
  // once. The closure it returns runs for each row and returns true every time.
  l.linha = [&sql](const db::Query& q) -> Linha {
    log::Info("SQL get produtos :" + sql);
    // The lookup ignores case, so "CST_ICMS" finds the "AS cst_icms" alias and "CLASSE_PRO" finds
    // srqpro.classe_pro.
    return [produto = cat::LeitorProduto(q), f = cat::Colunas(q, {"CST_ICMS", "CLASSE_PRO"})](Value& row) {
      // Keys come out in call order: the product keys, then CST_ICMS and CLASSE_PRO, then the flex
      // keys.
      produto.ChavesProduto(row);
      row.Add("CST_ICMS", Texto(f[0]));
      row.Add("CLASSE_PRO", Inteiro(f[1]));
      produto.ChavesFlex(row);
      return true;
    };
  };
  Listagem(ctx, l);
}

// ---- GET /produtos/count ----------------------------------------------------------

// The two switches of the product listing, read on their own (paging and
// filters do not apply to the count).
void LeChaves(const web::QueryPairs& query, int& status, int& internet) {
  // Holding references lets one loop set either caller flag by name.
  struct Chave {
    const char* nome;
    int& flag;
  };
  Chave chaves[] = {{"status", status}, {"filtro_produto_internet", internet}};
  // Every pair is checked, so repeats count. A positive value sets the flag to 1 and nothing
  // resets it. For example "status=0&status=2" gives 1, while "status=-1" or "status=x" leaves it
  // at the caller's 0.
  for (const auto& [name, value] : query)
    for (auto& c : chaves) {
      if (name != c.nome) continue;
      // Values outside the 32-bit range fail the parse, are logged and are ignored like any other
      // non-integer.
      const auto v = util::ParseInteger(value, INT32_MIN, INT32_MAX);
      if (!v) {
        log::Error(std::string("Erro sql ") + c.nome + " parametros'" + value + "' is not a valid integer value");
        continue;
      }
      if (*v > 0) c.flag = 1;
    }
}

void GetCountProduto(Context& ctx) {
  int status = 0, internet = 0;
  LeChaves(ctx.req.query, status, internet);
  // The same join and switch conditions as /produtos, but with no client filter or paging, so the
  // total covers the whole filtered-by-switches catalogue.
  std::string sql = " select  count(id_pro) total " + cat::JuncaoProdutoSql({true, cat::FilialEstoque::ForcaVendas});
  if (status) sql += " and tbldadospro.status_ativo = 1 ";
  if (internet) sql += " and srqpro.internet = 'T' ";
  Contagem(ctx, sql);
}

// ---- GET /produtoimagem -----------------------------------------------------------

// The first item of the query string, whole: "/produtoimagem?123" gives "123",
// "?id=123" gives "id=123", no query string gives "".
std::string PrimeiroItem(const web::Request& req) {
  const std::string& raw = req.rawQuery;
  // Without an '&', find returns npos and substr keeps the whole text. For example "123&x=1" gives
  // "123".
  return web::UrlDecode(std::string_view(raw).substr(0, raw.find('&')), true);
}

void GetProdutoImagem(Context& ctx) {
  // The product is bound as a parameter, so the query text never reaches the statement text.
  const std::string sql = " SELECT det_prod.imagem FROM det_prod  WHERE det_prod.fk_idpro =  :cod_pro  ";
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    // Bound as text, whatever the client sent (for example "id=123" when a key is given).
    q.Set("cod_pro", db::Param::Text(PrimeiroItem(ctx.req)));
    q.Open();
    std::string body;
    // The stored bytes go to the encoder as they are: a text conversion would
    // change bytes that have no character in the code page.
    if (q.Next()) body = util::Base64Encode(q.Field("IMAGEM").AsBytes());
    // The body is the bare Base64 text plus CRLF under a JSON content type. When no picture row
    // exists, the answer is just CRLF with status 200.
    web::RenderText(ctx, body + "\r\n", 200, "application/json");
  } catch (const std::exception& e) {
    // Any failure of open or read becomes the route's failure answer, carrying the statement text.
    web::RouteFailure(ctx, sql, e.what());
  }
}

// ---- GET /produtosPDV -------------------------------------------------------------

void GetProdutosPDV(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  Lista l;
  l.chave = "produtos";
  // Terminals read stock branch 1. aliquotas is appended to the FROM list because kColunasFiscais
  // reads its columns.
  l.sql = "   SELECT  " + p.paging + kColunasBase +
          "SRQPRO.id_pro, srqpro.cod_filial COD_FILIAL2, srqpro.internet, srqpro.datalp_pro, " +
          cat::kSubSelectImagem + ", " + cat::kColunasFiscais + " " +
          cat::JuncaoProdutoSql({true, cat::FilialEstoque::Um}, ",  aliquotas ") +
          " and aliquotas.idrepl = srqpro.idrepl_aliquota " + p.filter.sql + p.orderClause;
  l.linha = [](const db::Query& q) -> Linha {
    return [produto = cat::LeitorProduto(q)](Value& row) {
      produto.ChavesProduto(row);
      produto.ChavesFiscais(row);
      // INTEGRADOR is always 0 on this route.
      row.Add("INTEGRADOR", Value::Int(0));
      return true;
    };
  };
  Listagem(ctx, l);
}

// ---- GET /produtos_coletor ----------------------------------------------------------

void GetProdutos_Coletor(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  Lista l;
  l.chave = "produtos";
  // Without the main-code condition, a product appears once per code row, so each barcode is its
  // own row. With no branch condition, every stock branch appears unless the filter narrows it.
  l.sql = "   SELECT  " + p.paging +
          " COD_PRO, id_tblcodigopro, tbldadospro.id_dadospro, tbldadospro.cod_filial, SRQPRO.desc_pro, "
          "SRQPRO.pesave_pro, tbldadospro.status_ativo, " +
          cat::kPrecosCusto +
          ", tbldadospro.qtd_promo QTD_PROMOCIONAL, tblestoque.estoque, tblestoque.data_estoque, SRQPRO.id_pro, "
          "srqpro.cod_filial COD_FILIAL2, srqpro.internet, srqpro.datalp_pro, " +
          cat::kSubSelectImagem + ", tblcodigopro.status CODIGO_STATUS, SRQPRO.unid_pro " +
          cat::JuncaoProdutoSql({false, cat::FilialEstoque::Todas}) + p.filter.sql + p.orderClause;
  l.linha = [](const db::Query& q) -> Linha {
    // Positions follow this list: f[9] is id_tblcodigopro and f[10] is the COD_FILIAL2 alias.
    // Inserting or reordering a name shifts every later index.
    return [f = cat::Colunas(q, {"COD_PRO", "ID_DADOSPRO", "COD_FILIAL", "DESC_PRO", "STATUS_ATIVO", "PRECO",
                                 "PRECO_ESP", "ESTOQUE", "CUSTO", "ID_TBLCODIGOPRO", "COD_FILIAL2", "IMAGEM",
                                 "QTD_PROMOCIONAL", "CODIGO_STATUS", "PESAVE_PRO", "UNID_PRO"})](Value& row) {
      row.Add("CODIGO", Texto(f[0]));
      row.Add("FK_DADOSPRO", Inteiro(f[1]));
      row.Add("FK_FILIAL", Inteiro(f[2]));
      row.Add("DESCRICAO", Texto(f[3]));
      // A null or non-numeric status renders as 0, not as an error.
      row.Add("STATUS", NumeroBruto(f[4]));
      row.Add("PRECO", DecimalTexto(f[5]));
      row.Add("PRECO_ESP", DecimalTexto(f[6]));
      // Stock with three decimals as text, for example 12.5 becomes "12.500".
      row.Add("QTD", Fixo(f[7], 3));
      row.Add("CUSTO", DecimalTexto(f[8]));
      row.Add("ID_PRO", Inteiro(f[9]));  // the code row's id
      row.Add("COD_FILIAL", Inteiro(f[10]));
      row.Add("IMAGEM", NumeroBruto(f[11]));
      row.Add("QTD_PROMOCIONAL", Inteiro(f[12]));
      row.Add("CODIGO_STATUS", Inteiro(f[13]));
      // PESAVEL is 1 only for a pesave_pro of exactly "T". Any other text, lower case included,
      // gives 0.
      row.Add("PESAVEL", Value::Int(cat::FlagT(f[14])));
      row.Add("UNID_PRO", Texto(f[15]));
      return true;
    };
  };
  // n is the number of rendered items. With complete logging on, the response body is logged as it
  // stands when this runs.
  l.depois = [&ctx](const Value&, std::int64_t n) {
    log::Info("Produtos coletor itens:" + std::to_string(n));
    if (ctx.Settings().logCompleto) log::Info("Produtos jSON" + ctx.res.body);
  };
  l.falha = [](const std::string& msg) { log::Error("Error :Produtos coletor itens:0Erro:" + msg); };
  Listagem(ctx, l);
}

// The listing's reader runs (its log lines included), but a count takes no
// parameters.
void GetCountProduto_Coletor(Context& ctx) {
  // The listing has no branch condition, but the count is limited to stock branch 1. Neither keeps
  // to main codes, so every code row of a product is counted.
  Contagem(ctx, " select  count(id_pro) total " + cat::JuncaoProdutoSql({false, cat::FilialEstoque::Um}));
}

// ---- GET /produtos_coletor_estatistica ---------------------------------------------

// The purchase and sales movements of one product-branch row, summed per
// month of the window, newest month first. Each source is limited to the
// product's row.
const char* const kMovimentos =
    "select sum(m.saida_qtd) NROITENS_SAIDA, sum(m.saida_valor) TOTAL_SAIDA, "
    "sum(m.entrada_qtd) NROITENS_ENTRADA, sum(m.entrada_valor) TOTAL_ENTRADA, "
    "(case extract(month from m.mes) when 1 then 'Jan' when 2 then 'Fev' when 3 then 'Mar' when 4 then 'Abr' "
    "when 5 then 'Mai' when 6 then 'Jun' when 7 then 'Jul' when 8 then 'Ago' when 9 then 'Set' "
    "when 10 then 'Out' when 11 then 'Nov' else 'Dez' end) || '/' || "
    "lpad(cast(mod(extract(year from m.mes), 100) as varchar(2)), 2, '0') PERIODO, "
    "extract(year from m.mes) * 100 + extract(month from m.mes) DATA "
    "from ( "
    " select cast(SRQNF.QTD_PRO_NF as double precision) saida_qtd, "
    "  cast(SRQNF.TOTUNI_NF - SRQNF.DESC_RAT_UNITARIO + SRQNF.ACRESC_RAT_UNITARIO as double precision) saida_valor, "
    "  cast(0 as double precision) entrada_qtd, cast(0 as double precision) entrada_valor, SRQNF.DATA_NF mes "
    " from SRQNF where SRQNF.FK_ID_DADOSPRO in (:FK_ID_DADOSPRO) and SRQNF.CANCELADO_CUPOM <> 'S' "
    "  and SRQNF.CANCELADO_ITEM <> 'S' and SRQNF.DATA_NF between :DATA1 and :DATA2 "
    " union all "
    " select cast(SRQNFD.QTD_PRO_NF as double precision), "
    "  cast(SRQNFD.TOTUNI_NF - SRQNFD.DESC_RAT_UNITARIO + SRQNFD.ACRESC_RAT_UNITARIO as double precision), "
    "  cast(0 as double precision), cast(0 as double precision), SRQNFD.DATA_NF "
    " from SRQNFD where SRQNFD.FK_ID_DADOSPRO in (:FK_ID_DADOSPRO) and SRQNFD.CANCELADO_CUPOM <> 'S' "
    "  and SRQNFD.CANCELADO_ITEM <> 'S' and SRQNFD.DATA_NF between :DATA1 and :DATA2 "
    " union all "
    " select cast(PNF.QTD as double precision), cast(( (NF.valor * PNF.total) / NF.total_geral ) as double precision), "
    "  cast(0 as double precision), cast(0 as double precision), NF.DATAEM_NF "
    " from NOTAF NF, PRODNF PNF where NF.ID = PNF.ID_NOTA and NF.NUM_FILIAL = PNF.FILIAL_NOTA "
    "  and PNF.FK_ID_DADOSPRO in (:FK_ID_DADOSPRO) and NF.NOTA_FATUR = 0 and NF.PRINTED_NF in (0,1,3) "
    "  and NF.TOTAL_GERAL > 0.00 and NF.FORMA_PG <> 5 and NF.DATAEM_NF between :DATA1 and :DATA2 "
    " union all "
    " select cast(0 as double precision), cast(0 as double precision), cast(ITEASL.qtde as double precision), "
    "  cast(iteasl.CUSTONOVO*ITEASL.qtde as double precision), NOTASL.ENTRADA "
    " from IteasL, NOTASL where IteasL.id_notasl = NOTASL.id_notasl and IteasL.notasl_filial = NOTASL.filial "
    "  and ITEASL.FK_ID_DADOSPRO in (:FK_ID_DADOSPRO) "
    "  and ((iteasl.status = '2') or  (iteasl.estoque = 1)) and iteasl.CodPro is not null and iteasl.CodPro <> '' "
    "  and NOTASL.ENTRADA between :DATA1 and :DATA2 and coalesce(iteasl.CFOP, '') not in ('1152', '1409') "
    ") m GROUP BY 5,6  ORDER BY 6 DESC";

// The last pair of the name wins, for example "cod_pro=1&cod_pro=2" gives "2". An absent name
// gives "", which the caller cannot tell from an empty value.
std::string ValorDe(const web::QueryPairs& query, const std::string& name) {
  std::string v;
  for (const auto& [n, value] : query)
    if (n == name) v = value;
  return v;
}

// The bare {"ERRO": text} answer of the statistics, logged as its JSON text.
void ErroEstatistica(Context& ctx, const std::string& text) {
  // The text is logged as the JSON object and then answered through the route's error answer.
  Value o = Value::Object();
  o.Add("ERRO", Value::Str(text));
  log::Error("ERRO: " + json::Write(o));
  web::ErrorAnswer(ctx, text);
}

// Zero unless both the total and the quantity are positive, which also avoids dividing by zero.
// For example a total of 150 over 3 items gives 50, and a negative total gives 0.
double Media(double total, double qtd) { return total > 0 && qtd > 0 ? total / qtd : 0; }

void GetProdutos_Coletor_Estatistica(Context& ctx) {
  const std::string codFilial = ValorDe(ctx.req.query, "cod_filial");
  const std::string codPro = ValorDe(ctx.req.query, "cod_pro");
  // cod_pro is checked first, so a request lacking both reports cod_pro.
  if (codPro.empty()) return ErroEstatistica(ctx, "MVCBr erro SQL GET estatista faltando campo cod_pro");
  if (codFilial.empty()) return ErroEstatistica(ctx, "MVCBr erro SQL GET estatista faltando campo cod_filial");

  // A code may exist in more than one row (one per owning branch): any of
  // its products in the asked stock branch will do, the first is taken.
  const std::string busca =
      " select tbldadospro.id_dadospro from  tbldadospro  where tbldadospro.fk_id_pro in  ( select "
      "tblcodigopro.fk_id_pro from tblcodigopro  where tblcodigopro.cod_pro = :cod_pro) and  "
      "tbldadospro.est_filial = :cod_filial  ";
  std::string idDadosPro;
  try {
    db::Query q(ctx.SessaoAtual().DM(), busca);
    q.Set("cod_pro", db::Param::Text(codPro));
    q.Set("cod_filial", db::Param::Text(codFilial));
    q.Open();
    // With no ORDER BY, "first" is whichever matching row the database returns first. No match is
    // answered as an error, not as an empty list.
    if (!q.Next())
      return ErroEstatistica(ctx, "MVCBr erro SQL GET estatista nenhum produto localizado com cod_pro:" + codPro);
    // Kept as text and later bound as text to the single-value "in (:FK_ID_DADOSPRO)" of every
    // source.
    idDadosPro = q.Field("ID_DADOSPRO").AsString();
  } catch (const std::exception& e) {
    log::Error(std::string("Error :Movimentos coletor itens:0Erro:") + e.what());
    // The lookup's own failure is logged with the movement wording and answered with the lookup
    // statement.
    return web::RouteFailure(ctx, busca, e.what());
  }

  const util::Date hoje = util::LocalDateTime(util::Now()).date;
  // The window runs from day 1 of the current month one year back up to today. For example, a day
  // 15 of month 3 starts at day 1 of month 3 of the previous year. Up to thirteen month groups can
  // appear, the newest one partial.
  const util::Date inicio{hoje.year - 1, hoje.month, 1};
  Lista l;
  l.chave = "Movimentos";
  l.sql = kMovimentos;
  l.filtros = false;
  // The binder captures locals by reference, so it must run inside Listagem while this frame is
  // alive.
  l.parametros = [&](db::Query& q) {
    q.Set("FK_ID_DADOSPRO", db::Param::Text(idDadosPro));
    q.Set("DATA1", db::Param::OfDate(inicio));
    q.Set("DATA2", db::Param::OfDate(hoje));
  };
  // Here each field is found by name on every row. With one row per month of the window, that
  // per-name lookup costs little.
  l.linha = PorLinha([](const db::Query& q, Value& row) {
    const double saidaQtd = q.Field("NROITENS_SAIDA").AsDouble();
    const double saidaTotal = q.Field("TOTAL_SAIDA").AsDouble();
    const double entradaQtd = q.Field("NROITENS_ENTRADA").AsDouble();
    const double entradaTotal = q.Field("TOTAL_ENTRADA").AsDouble();
    row.Add("PERIODO", Texto(q.Field("PERIODO")));
    // Quantities are rendered with three decimals and money with two, all as strings.
    row.Add("NRO_ITENS_SAIDA", Value::Str(FixoTexto(saidaQtd, 3)));
    row.Add("TOTAL_SAIDA", Value::Str(FixoTexto(saidaTotal, 2)));
    // For example, TOTAL_SAIDA 150 over 3 items gives "50.00". A month with no sales gives "0.00".
    row.Add("VLR_MEDIO_SAIDA", Value::Str(FixoTexto(Media(saidaTotal, saidaQtd), 2)));
    row.Add("NRO_ITENS_ENTRADA", Value::Str(FixoTexto(entradaQtd, 3)));
    row.Add("TOTAL_ENTRADA", Value::Str(FixoTexto(entradaTotal, 2)));
    row.Add("VLR_MEDIO_ENTRADA", Value::Str(FixoTexto(Media(entradaTotal, entradaQtd), 2)));
  });
  l.depois = [](const Value&, std::int64_t n) { log::Info("Movimentos coletor itens:" + std::to_string(n)); };
  l.falha = [](const std::string& msg) { log::Error("Error :Movimentos coletor itens:0Erro:" + msg); };
  Listagem(ctx, l);
}

}  // namespace

// Each entry ties a path to its handler, transaction mode, error style and prefix, and parameter
// reader. Listings and the statistics read a snapshot, while counts use read committed.
web::RouteTable RotasProdutos() {
  using web::Auth;
  using web::Errors;
  using web::Reader;
  using web::Tx;
  // One copy of the product prefix, shared by four entries.
  const std::string ep = kErroProduto;
  return {
      {.method = "GET", .path = "/produtos", .action = "GetProdutos", .handler = GetProdutos,
       .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = ep, .reader = Reader::Produtos,
       .summary = "A page of the sales-force catalogue: products with prices, flex data and the stock of the "
                  "tablets' branch (COD_FILIAL_FDV)."},
      {.method = "GET", .path = "/produtos/count", .action = "GetCountProduto", .handler = GetCountProduto,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = kErroContagem,
       .summary = "The number of products of the sales-force catalogue (status and filtro_produto_internet as in "
                  "/produtos)."},
      {.method = "GET", .path = "/produtoimagem", .action = "GetProdutoImagem", .handler = GetProdutoImagem,
       .errors = Errors::ErroSql, .errorPrefix = ep,
       .summary = "The first picture of one product, Base64; the query string is the product's ID_PRO "
                  "(/produtoimagem?123)."},
      {.method = "GET", .path = "/produtosPDV", .action = "GetProdutosPDV", .handler = GetProdutosPDV,
       .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = ep, .reader = Reader::Lista,
       .summary = "A page of products for the point-of-sale terminals, with the fiscal data an NFC-e needs."},
      {.method = "GET", .path = "/produtos_coletor", .action = "GetProdutos_Coletor",
       .handler = GetProdutos_Coletor, .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = ep,
       .reader = Reader::Lista, .summary = "A page of products for the stock collectors, with their barcodes."},
      {.method = "GET", .path = "/produtos_coletor/count", .action = "GetCountProduto_Coletor",
       .handler = GetCountProduto_Coletor, .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = kErroContagem, .reader = Reader::Lista, .filterUse = web::FilterUse::TextOnly,
       .summary = "The number of products for the stock collectors."},
      {.method = "GET", .path = "/produtos_coletor_estatistica", .action = "GetProdutos_Coletor_Estatistica",
       .handler = GetProdutos_Coletor_Estatistica, .tx = Tx::Snapshot, .errors = Errors::ErroSql,
       .errorPrefix = kErroMovimento,
       .summary = "Twelve months of sales and purchases of one product (cod_pro) in one branch (cod_filial), for the "
                  "stock collectors."},
  };
}

}  // namespace tessaro::routes
