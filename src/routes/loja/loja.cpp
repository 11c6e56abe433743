// The web shop's catalogue: the products on sale on the web (SRQPRO.INTERNET
// 'T', stock branch 1) with their stock, the product tree (groups,
// sub-groups, manufacturers, categories) and the products' additional data
// and pictures. Read-only. Pictures go out as the Base64 of their stored
// bytes.
//
// The fixed-column filters (filter1, filter2) and the free ones (filter3) of
// the readers reach the statements only as bound parameters; the order clause
// is the readers' validated list.
#include "routes/loja/loja.h"

#include "routes/catalogo/catalogo.h"
#include "routes/common.h"
#include "routes/routes.h"
#include "util/base64.h"
#include "util/log.h"
#include "web/controller.h"

namespace tessaro::routes {

using json::Value;
using web::Context;
namespace cat = catalogo;

namespace loja {

namespace {

// The stock of the product over all its branches. Each stock row is matched
// on the product-branch row's whole key (id and branch): ids are unique only
// per branch in some databases.
const char* const kEstoqueGeral =
    "( select sum(tblestoque2.estoque) from tblestoque tblestoque2, tbldadospro tbldadospro2 "
    "where tblestoque2.fk_id_dadospro = tbldadospro2.id_dadospro "
    "and tblestoque2.fk_cod_filial = tbldadospro2.cod_filial "
    "and tbldadospro2.fk_id_pro = srqpro.id_pro and tbldadospro2.fk_cod_filial = srqpro.cod_filial ) as estoquegeral";

// The product columns of the web statements; `web` adds the columns only the
// shop's listing renders (unit, sold by weight, order quantities).
std::string ColunasProduto(bool web) {
  // The column list grows in two places under `web`: the shop-only product columns here, and the
  // total stock further on. Renderers look columns up by name, so an added column only needs an
  // alias that no other column in the list already uses.
  std::string s = " COD_PRO, ID_PRO, id_tblcodigopro, tbldadospro.id_dadospro, tbldadospro.cod_filial, ";
  if (web) s += "srqpro.unid_pro, srqpro.pesave_pro, srqpro.site_qtd_minima, srqpro.site_lote_multiplo, ";
  // `cat::kPrecosCusto` supplies the price and cost columns that `LinhaProduto` reads as PRECO,
  // PRECO_ESP and CUSTO.
  s += std::string("SRQPRO.desc_pro, tbldadospro.status_ativo, ") + cat::kPrecosCusto +
       ", tbldadospro.qtd_promo QTD_PROMOCIONAL, tblestoque.estoque, tblestoque.data_estoque, SRQPRO.id_pro, "
       "srqpro.cod_filial COD_FILIAL2, srqpro.internet, srqpro.datalp_pro, srqpro.peso_pro, "
       "srqpro.profundidade comprimento, srqpro.largura, srqpro.altura, srqpro.fk_fabricante, "
       "srqpro.classe_pro, srqpro.subcla_pro, srqpro.DEPART_PRO, ";
  // Only the web listing selects the all-branch total here. `EstoqueIndividual` calls
  // `ColunasProduto(false)` and then appends `kEstoqueGeral` itself, so no statement selects the
  // total twice.
  if (web) s += std::string(kEstoqueGeral) + ", ";
  // The image sub-select always closes the list. The caller then adds the join, so nothing may
  // follow it in this function without its own comma.
  return s + cat::kSubSelectImagem;
}

// Branch 1, main code; `web`: only products on sale on the web.
std::string JuncaoWeb(bool web) {
  // Both variants start from the same branch-1, main-code join. The web condition is appended with
  // a leading "and", and so are all conditions callers add later, so the join text has to end
  // inside a where clause.
  return cat::JuncaoProdutoSql({true, cat::FilialEstoque::Um}) + (web ? " and srqpro.internet = 'T' " : "");
}

// A NULL picture is written as an empty string rather than as JSON null.
Value Base64(const db::Field& f) { return Value::Str(f.IsNull() ? "" : util::Base64Encode(f.AsBytes())); }

// The product keys of the shop. `web`: the listing (unit, sold by weight,
// order quantities, total stock, the real status); otherwise the change
// feed's lookup, whose "STATUS" is always 0.
FazLinha LinhaProduto(bool web) {
  // This is a two-stage renderer. The outer lambda runs once per opened query and resolves the
  // named columns into `f`. The inner lambda runs once per row, reusing those resolved fields.
  return [web](const db::Query& q) -> Linha {
    // `f[i]` follows the order of this name list, not the statement's column order. The 18 base
    // names take indices 0 to 17, and the five web names appended below take 18 to 22.
    std::vector<std::string> nomes = {"ID_PRO",       "COD_PRO",     "DESC_PRO",      "STATUS_ATIVO", "PRECO",
                                      "PRECO_ESP",    "ESTOQUE",     "CUSTO",         "PESO_PRO",     "COMPRIMENTO",
                                      "LARGURA",      "ALTURA",      "FK_FABRICANTE", "CLASSE_PRO",   "SUBCLA_PRO",
                                      "DEPART_PRO",   "IMAGEM",      "QTD_PROMOCIONAL"};
    if (web)
      for (const char* n : {"UNID_PRO", "PESAVE_PRO", "SITE_QTD_MINIMA", "SITE_LOTE_MULTIPLO", "ESTOQUEGERAL"})
        nomes.push_back(n);
    // `web` is captured a second time so that the row stage can pick between the two key sets
    // without rebuilding `f`.
    return [web, f = cat::Colunas(q, std::move(nomes))](Value& row) {
      row.Add("ID_PRODUTO", NumeroBruto(f[0]));
      row.Add("CODIGO", Texto(f[1]));
      row.Add("DESCRICAO", Texto(f[2]));
      row.Add("STATUS", web ? NumeroBruto(f[3]) : Value::Int(0));
      row.Add("PRECO", DecimalTexto(f[4]));
      row.Add("PRECO_ESP", DecimalTexto(f[5]));
      row.Add("QTD", DecimalTexto(f[6]));
      row.Add("CUSTO", DecimalTexto(f[7]));
      // `f[18]` and `f[19]` exist only when the web names were appended, which is why this block
      // shares the same `web` guard. Key order in the object follows these `Add` calls, so UNIDADE
      // and PESAVEL land between CUSTO and PESO.
      if (web) {
        row.Add("UNIDADE", Texto(f[18]));
        row.Add("PESAVEL", Value::Int(cat::FlagT(f[19])));
      }
      row.Add("PESO", Fixo(f[8], 3));
      row.Add("COMPRIMENTO", Inteiro(f[9]));
      row.Add("LARGURA", Inteiro(f[10]));
      row.Add("ALTURA", Inteiro(f[11]));
      row.Add("FK_FABRICANTE", Inteiro(f[12]));
      row.Add("FK_GRUPO", Inteiro(f[13]));
      row.Add("FK_SUBGRUPO", Inteiro(f[14]));
      row.Add("FK_CATEGORIA", Inteiro(f[15]));
      row.Add("IMAGEM", NumeroBruto(f[16]));
      row.Add("QTD_PROMOCIONAL", Inteiro(f[17]));
      // `f[20]` to `f[22]` are the last three web names: SITE_QTD_MINIMA, SITE_LOTE_MULTIPLO and
      // ESTOQUEGERAL.
      if (web) {
        row.Add("QTD_MINIMA", Fixo(f[20], 3));
        row.Add("LOTE_MULTIPLO", Fixo(f[21], 3));
        row.Add("ESTOQUEGERAL", DecimalTexto(f[22]));
      }
      // Every row is accepted. `Primeiro` treats a false return as "no record", so this renderer
      // never skips a found row.
      return true;
    };
  };
}

// "ID_PRODUTO", "CODIGO", "QTD"; `individual` adds "EMPRESA" and "ESTOQUEGERAL".
FazLinha LinhaEstoque(bool individual) {
  // EST_FILIAL and ESTOQUEGERAL are requested only when `individual` is set. `EstoqueIndividual`
  // is the one statement in this file that selects them; `EstoquesWeb`, which uses
  // `LinhaEstoque(false)`, does not.
  return [individual](const db::Query& q) -> Linha {
    std::vector<std::string> nomes = {"ID_PRO", "COD_PRO", "ESTOQUE"};
    if (individual) nomes.insert(nomes.end(), {"EST_FILIAL", "ESTOQUEGERAL"});
    // With `individual`, `f[3]` is EST_FILIAL and `f[4]` is ESTOQUEGERAL, following the names
    // inserted above.
    return [individual, f = cat::Colunas(q, std::move(nomes))](Value& row) {
      row.Add("ID_PRODUTO", NumeroBruto(f[0]));
      row.Add("CODIGO", Texto(f[1]));
      row.Add("QTD", DecimalTexto(f[2]));
      if (individual) {
        row.Add("EMPRESA", NumeroBruto(f[3]));
        row.Add("ESTOQUEGERAL", DecimalTexto(f[4]));
      }
      return true;
    };
  };
}

// A renderer from (key, column, rendering) triples.
struct Chave {
  // This is the output key. It may differ from the column: for example, DESCRICAO is read from
  // NOME in `Fabricantes` and `Categorias`.
  const char* key;
  const char* column;
  Value (*render)(const db::Field&);
};
// The triples are copied into both stages. Names are resolved once per query, and each row emits
// the keys in list order, so `chaves[i]` always pairs with `f[i]`.
FazLinha PorChaves(std::vector<Chave> chaves) {
  return [chaves = std::move(chaves)](const db::Query& q) -> Linha {
    std::vector<std::string> nomes;
    for (const Chave& c : chaves) nomes.emplace_back(c.column);
    return [chaves, f = cat::Colunas(q, std::move(nomes))](Value& row) {
      for (std::size_t i = 0; i < chaves.size(); ++i) row.Add(chaves[i].key, chaves[i].render(f[i]));
      return true;
    };
  };
}

// A statement without page clause: the fixed text, then the conditions.
Catalogo Arvore(std::string chave, std::string sql, std::vector<Chave> chaves, std::string entrada,
                std::string saida) {
  // No page clause is ever inserted: the statement lambda ignores its first argument, and
  // `paginado` is false, so `Rota` and `Primeiro` pass an empty clause anyway.
  Catalogo c;
  c.chave = std::move(chave);
  // Conditions are appended straight after the fixed text. Each tree statement below ends in
  // "where 1 = 1 " so that a leading "and" still parses.
  c.sql = [sql = std::move(sql)](const std::string&, const std::string& resto) { return sql + resto; };
  c.linha = PorChaves(std::move(chaves));
  c.paginado = false;
  c.logEntrada = std::move(entrada);
  c.logSaida = std::move(saida);
  return c;
}

}  // namespace

// This is built once, on first call, as a function-local static. Callers keep its address, and
// that address stays the same for the life of the process. The fields are, in order: list key,
// statement, renderer, paginated, entry label, exit label, and the flag `Rota` reads as
// `saidaComConsulta`.
const Catalogo& ProdutosWeb() {
  static const Catalogo c{"produtos",
                          [](const std::string& pagina, const std::string& resto) {
                            return "   SELECT  " + pagina + ColunasProduto(true) + JuncaoWeb(true) + resto;
                          },
                          LinhaProduto(true),
                          true,
                          "GetProdutosWeb",
                          "Saida GetProdutosWeb: ",
                          true};
  return c;
}

// This has the same columns and join as `ProdutosWeb`, minus the web-only columns and the internet
// = 'T' condition. A lookup here therefore still finds a product that is no longer on sale on the
// web. Its STATUS is rendered as 0.
const Catalogo& ProdutoEspecial() {
  static const Catalogo c{"produtos",
                          [](const std::string& pagina, const std::string& resto) {
                            return "   SELECT  " + pagina + ColunasProduto(false) + JuncaoWeb(false) + resto;
                          },
                          LinhaProduto(false),
                          true,
                          "GetProdutosWeb_especial",
                          "Saida GetProdutosWeb: ",
                          true};
  return c;
}

// This selects the full product column set with the web join but renders only the three stock
// keys. Its last flag is false, so a failure logs the response body.
const Catalogo& EstoquesWeb() {
  static const Catalogo c{"produtos",
                          [](const std::string& pagina, const std::string& resto) {
                            return "   SELECT  " + pagina + ColunasProduto(false) + JuncaoWeb(true) + resto;
                          },
                          LinhaEstoque(false),
                          true,
                          "GetEstoques_WEB",
                          "SAida GetEstoques_WEB: ",
                          false};
  return c;
}

// One row: the main code's first (a product has one row per code here), in
// any branch, whether on the web or not.
const Catalogo& EstoqueIndividual() {
  // This uses all branches and no web filter. The page clause argument is ignored, and FIRST 1
  // limits the result to one row.
  static const Catalogo c{"produtos",
                          [](const std::string&, const std::string& resto) {
                            // ORDER BY is appended after `resto`, so any caller's conditions must
                            // be plain "and" terms with no order clause of their own. Among
                            // matching rows, the highest `tblcodigopro.status` comes first.
                            return "   SELECT FIRST 1   " + ColunasProduto(false) + ", tblestoque.est_filial, " +
                                   kEstoqueGeral + " " + cat::JuncaoProdutoSql({false, cat::FilialEstoque::Todas}) +
                                   resto + "  ORDER BY tblcodigopro.status DESC";
                          },
                          LinhaEstoque(true),
                          false,
                          "GetEstoques_WEB_INDIVIDUAL",
                          "SAida GetEstoques_WEB: ",
                          false};
  return c;
}

// Each tree statement reads from a single table, so a condition naming an unprefixed column
// resolves against that table.
const Catalogo& Grupos() {
  static const Catalogo c =
      Arvore("grupos", "   select tblsecao.codigo , tblsecao.descricao from tblsecao where 1 = 1 ",
             {{"CODIGO", "CODIGO", NumeroBruto}, {"DESCRICAO", "DESCRICAO", Texto}}, "GetGrupos_WEB",
             "Saida GetGrupo_WEB: ");
  return c;
}

const Catalogo& Subgrupos() {
  static const Catalogo c = Arvore(
      "subgrupos",
      "     select  tblgrupo.id_grupo,   tblgrupo.grupo codigo_subgrupo , tblgrupo.descgrupo descricao_subgrupo, "
      "tblgrupo.codigo codigo_grupo   from tblgrupo where 1 = 1 ",
      {{"ID_SUBGRUPO", "ID_GRUPO", NumeroBruto},
       {"CODIGO_SUBGRUPO", "CODIGO_SUBGRUPO", NumeroBruto},
       {"DESCRICAO_SUBGRUPO", "DESCRICAO_SUBGRUPO", Texto},
       {"CODIGO_GRUPO", "CODIGO_GRUPO", NumeroBruto}},
      "GetSubGrupo_WEB", "SAida GetSubGrupo_WEB: ");
  return c;
}

const Catalogo& Fabricantes() {
  static const Catalogo c =
      Arvore("fabricantes", " select tblfabricante.codigo , tblfabricante.nome from tblfabricante  where 1 = 1 ",
             {{"CODIGO", "CODIGO", NumeroBruto}, {"DESCRICAO", "NOME", Texto}}, "GetFabricante_WEB",
             "SAida GetFabricante_WEB: ");
  return c;
}

const Catalogo& Categorias() {
  // `select *` returns every column, but only the four listed are rendered. IMAGEM goes out as
  // Base64 text.
  static const Catalogo c = Arvore(
      "categorias", " select * from tblsetores  where 1 = 1 ",
      {{"CODIGO", "CODIGO", NumeroBruto}, {"DESCRICAO", "NOME", Texto}, {"PARENT", "PARENT", NumeroBruto},
       {"IMAGEM", "IMAGEM", Base64}},
      "GetCategoria_WEB", "SAida GetCategoria_WEB: ");
  return c;
}

// CODIGO_PRODUTO comes from a sub-select that takes one code with status 1 for the product. Extra
// descriptions appear only for products with internet = 'T'.
const Catalogo& Adicionais() {
  static const Catalogo c{
      "produto_adicionais",
      [](const std::string& pagina, const std::string& resto) {
        return "select " + pagina +
               " ( select first 1 tblcodigopro.cod_pro from tblcodigopro where tblcodigopro.fk_id_pro = "
               "det_prod.fk_idpro and tblcodigopro.status = 1 ), det_prod.fk_idpro, det_prod.id_prod  , "
               "det_prod.imagem  , det_prod.observacoes , det_prod.desc_aux, ( select count(det_prod_img_extras.id) "
               "from det_prod_img_extras where det_prod_img_extras.fk_det_prod = det_prod.id_prod ) "
               "qtd_imagem_adicionais from det_prod   where det_prod.fk_idpro in ( select srqpro.id_pro from srqpro "
               "where srqpro.internet = 'T') " +
               resto;
      },
      [](const db::Query& q) -> Linha {
        // The main code is the first column (an unnamed sub-select).
        return [&q, f = cat::Colunas(q, {"ID_PROD", "FK_IDPRO", "IMAGEM", "OBSERVACOES", "DESC_AUX",
                                         "QTD_IMAGEM_ADICIONAIS"})](Value& row) {
          row.Add("ID", NumeroBruto(f[0]));
          row.Add("FK_PRODUTO", NumeroBruto(f[1]));
          // The unnamed sub-select is read by position, so it must remain the first selected
          // column; the page clause before it adds no column. The renderer keeps a reference to
          // `q`, so it must not outlive the query.
          row.Add("CODIGO_PRODUTO", Texto(q[0]));
          row.Add("IMAGEM", Base64(f[2]));
          row.Add("DESCRICAO_EXTRA", Texto(f[3]));
          row.Add("DESCRICAO_RESUMIDA", Texto(f[4]));
          row.Add("QTD_IMAGENS_EXTRA", NumeroBruto(f[5]));
          return true;
        };
      },
      true,
      "GetDadosAdicionais_WEB",
      "SAida GetDadosAdicionais_WEB: ",
      false};
  return c;
}

// This keeps only extra pictures whose `det_prod` belongs to a product on sale on the web. Because
// the catalogue is a static, its address identifies it, so callers can recognise it by comparing
// addresses.
const Catalogo& ImagensExtras() {
  static const Catalogo c{
      "imagens_adicionais",
      [](const std::string& pagina, const std::string& resto) {
        return "select " + pagina +
               "   det_prod_img_extras.id, det_prod_img_extras.fk_det_prod , det_prod_img_extras.imagem  from "
               "det_prod_img_extras where det_prod_img_extras.fk_det_prod in ( select det_prod.id_prod from "
               "det_prod where det_prod.fk_idpro in ( select srqpro.id_pro from srqpro where srqpro.internet = "
               "'T') ) " +
               resto;
      },
      PorChaves({{"ID", "ID", NumeroBruto}, {"FK_PRODUTOS_ADICIONAIS", "FK_DET_PROD", NumeroBruto},
                 {"IMAGEM", "IMAGEM", Base64}}),
      true,
      "GetImagensExtra_WEB",
      "SAida GetImagensExtra_WEB: ",
      false};
  return c;
}

// This turns the query pairs into "name=value" lines joined by newlines, with no trailing newline.
// For example, a=1 and b=2 give "a=1\nb=2"; an empty query gives "".
std::string TextoConsulta(const web::QueryPairs& query) {
  std::string s;
  for (const auto& [name, value] : query) {
    if (!s.empty()) s += "\n";
    s += name + "=" + value;
  }
  return s;
}

// This looks up one record by key. The column name is inserted as text, while the key is bound as
// `:chave`.
std::optional<Value> Primeiro(db::Connection& dm, const Catalogo& c, const std::string& coluna, std::int64_t chave,
                              std::string& sql) {
  // `sql` is assigned before the query is created or opened, so a caller catching a failure can
  // still report the exact statement. Paginated catalogues get "first 1 skip 0" in their page
  // slot.
  sql = c.sql(c.paginado ? " first 1 skip 0 " : "", " and " + coluna + " = :chave ");
  db::Query q(dm, sql);
  q.Set("chave", db::Param::Int(chave));
  q.Open();
  // Only the first row is rendered. With no row, the result is empty rather than an error.
  if (!q.Next()) return std::nullopt;
  const Linha linha = c.linha(q);
  Value row = Value::Object();
  if (!linha(row)) return std::nullopt;
  return row;
}

}  // namespace loja

namespace {

using loja::Catalogo;

// A catalogue route: the statement with the reader's page clause, filters and
// order, each row rendered, the array and "Count".
void Rota(Context& ctx, const Catalogo& c) {
  // This builds a listing from the catalogue. The reader's filter SQL and then the validated order
  // clause go into the condition slot, and the reader's page clause goes in only for paginated
  // catalogues.
  const web::QueryParams& p = ctx.Params();
  const std::string consulta = loja::TextoConsulta(ctx.req.query);
  log::Info("Entrada " + c.logEntrada + ": " + consulta);
  Lista l;
  l.chave = c.chave;
  l.sql = c.sql(c.paginado ? p.paging : "", p.filter.sql + p.orderClause);
  l.linha = c.linha;
  // On failure, this logs the exit label followed by either the query text or the response body,
  // depending on the catalogue's last flag.
  l.falha = [&](const std::string&) { log::Error(c.logSaida + (c.saidaComConsulta ? consulta : ctx.res.body)); };
  Listagem(ctx, l);
}

// Each handler is bound to exactly one static catalogue. The route table below decides its reader
// and error prefix.
void GetProdutos_WEB(Context& ctx) { Rota(ctx, loja::ProdutosWeb()); }
void GetEstoques_WEB(Context& ctx) { Rota(ctx, loja::EstoquesWeb()); }
void GetGrupo_WEB(Context& ctx) { Rota(ctx, loja::Grupos()); }
void GetSubGrupo_WEB(Context& ctx) { Rota(ctx, loja::Subgrupos()); }
void GetFabricante_WEB(Context& ctx) { Rota(ctx, loja::Fabricantes()); }
void GetCategoria_WEB(Context& ctx) { Rota(ctx, loja::Categorias()); }
void GetDadosAdicionais_WEB(Context& ctx) { Rota(ctx, loja::Adicionais()); }
void GetImagensExtra_WEB(Context& ctx) { Rota(ctx, loja::ImagensExtras()); }

// The total of the listing's conditions; the reader runs, its filters do not apply.
void GetCountProdutos_WEB(Context& ctx) {
  // This repeats `JuncaoWeb(true)`'s join and web condition, with no filter, page or order clause.
  // The count therefore always covers every product on sale on the web.
  log::Info("Entrada GetCountProdutos_WEB: " + loja::TextoConsulta(ctx.req.query));
  const std::string sql = " select  count(id_pro) total " +
                          cat::JuncaoProdutoSql({true, cat::FilialEstoque::Um}) + " and srqpro.internet = 'T' ";
  Contagem(ctx, sql);
  // On a failure, the log gets the response body that `Contagem` has already written.
  if (ctx.Failed()) log::Error("SAida GetCountProdutos_WEB: " + ctx.res.body);
}

}  // namespace

// This assembles the shop's route table: eight snapshot listings, the count route, and then the
// change-feed routes.
web::RouteTable RotasLoja() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  // The two prefixes differ only by a space. `et` is the same text as the change feed's
  // `kErroProduto`.
  const std::string ep = "MVCBr erro SQL GET produto:";
  const std::string et = "MVCBr erro SQL GETproduto:";
  auto listagem = [](std::string path, std::string action, web::Handler h, Reader r, std::string prefix,
                     std::string resumo) {
    return web::RouteDef{.method = "GET", .path = std::move(path), .action = std::move(action),
                         .handler = std::move(h), .tx = Tx::Snapshot, .errors = Errors::ErroSql,
                         .errorPrefix = std::move(prefix), .reader = r, .summary = std::move(resumo)};
  };
  web::RouteTable t = {
      listagem("/web/produtos", "GetProdutos_WEB", GetProdutos_WEB, Reader::ProdutosWeb, ep,
               "A page of the products on sale in the web shop, with their web data and the stock of branch 1."),
      listagem("/web/estoques", "GetEstoques_WEB", GetEstoques_WEB, Reader::ProdutosWeb, ep,
               "A page of the stock (branch 1) of the products on sale in the web shop."),
      listagem("/web/grupos", "GetGrupo_WEB", GetGrupo_WEB, Reader::CodigoWeb, et,
               "The product groups (the ERP's sections) for the web shop."),
      listagem("/web/subgrupos", "GetSubGrupo_WEB", GetSubGrupo_WEB, Reader::SubgrupoWeb, et,
               "The product sub-groups with their parent group, for the web shop."),
      listagem("/web/fabricantes", "GetFabricante_WEB", GetFabricante_WEB, Reader::CodigoWeb, et,
               "The manufacturers, for the web shop."),
      listagem("/web/categorias", "GetCategoria_WEB", GetCategoria_WEB, Reader::CodigoWeb, et,
               "The product categories with their parent and picture, for the web shop."),
      listagem("/web/produtos_adicionais", "GetDadosAdicionais_WEB", GetDadosAdicionais_WEB, Reader::AdicionaisWeb,
               "MVCBr erro SQL GetDadosAdicionais_WEB:",
               "A page of the products' extra descriptions for the web shop."),
      listagem("/web/imagens_adicionais", "GetImagensExtra_WEB", GetImagensExtra_WEB, Reader::ImagensWeb,
               "MVCBr erro SQL GetImagensExtra_WEB:",
               "A page of the products' extra pictures (Base64) for the web shop."),
      {.method = "GET", .path = "/web/produtos/count", .action = "GetCountProdutos_WEB",
       .handler = GetCountProdutos_WEB, .tx = Tx::ReadCommitted, .errors = Errors::Erro,
       .errorPrefix = "API Tessaro erro SQL produto count :", .reader = Reader::ProdutosWeb,
       .filterUse = web::FilterUse::TextOnly, .summary = "The number of products on sale in the web shop."},
  };
  // The change-feed routes are appended last, so one table registers both the catalogue and the
  // feed.
  for (web::RouteDef& r : RotasAlteracoes()) t.push_back(std::move(r));
  return t;
}

}  // namespace tessaro::routes
