#pragma once
// The query-string readers of the list and lookup routes.
//
// Every reader makes one pass over the request's query-string pairs, in URL
// order, and tests each pair against each name it knows (case-sensitive), so a
// name given twice is processed twice. From them it makes:
//   - the paging clause in Firebird's FIRST/SKIP form, placed right after
//     SELECT (" first 100 skip 0 "), and the skip number;
//   - the filter conditions, each as " and (...) " with its values bound as
//     parameters (see web/filter/sql_filter.h for the language clients may
//     write in filter1..filter4);
//   - the order clause (" order by ... ");
//   - plain values (ids, watermark dates, CNPJ, branch, access key...).
//
// A bad number (limit=abc) is logged and ignored. A filter or order that is
// refused leaves `error` set: the route must then answer its error answer
// without running its statement.
//
// The readers are described by tables (one description per reader: the names
// it reads, its defaults, what each name produces) and run by one engine.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/brformat.h"
#include "util/inteiro.h"
#include "web/filter/sql_filter.h"

namespace tessaro::web {

// The query string as Request::query holds it: URL-decoded (name, value)
// pairs in URL order. A pair written without "=" has an empty value and is
// read as "name=".
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct QueryParams {
  // Paging. `limit` is the page size N; `paging` is " first N skip 0 " or
  // " first N skip M " (built from validated integers, safe to paste). `skip`
  // is the skip number: 0 means the first page (new snapshot).
  std::int64_t limit = 100;
  std::string paging;
  std::int64_t skip = 0;

  // Conditions to put after the route's WHERE: concatenated " and (...) "
  // pieces whose parameters (named "f1_0", "f2_0", ...) the route binds with
  // Query::Set.
  SqlFragment filter;
  // The filters as the client sent them, as " and " + value + " " pieces (the
  // fixed-column readers write their column and value). For logs and for the
  // routes that read keys out of the filter text: never put it into SQL.
  std::string filterText;
  // " order by <validated list> " or empty.
  std::string orderClause;
  // Why a filter or the order was refused (Portuguese, for the error answer);
  // empty when everything was accepted.
  std::string error;

  // Switches of the product readers: set to 1 when "status=" or
  // "filtro_produto_internet=" is an integer above 0; never cleared.
  int status = 0;
  int internet = 0;

  // Watermarks of the synchronisation readers: the texts as the routes use
  // them ("data" with a trailing space, "changecode" with a trailing space)
  // and the same values in a form to bind.
  std::string id;
  std::optional<std::int64_t> idValue;
  std::string data;
  std::optional<util::DateTime> dataValue;

  // Lookup values, as sent.
  std::string cnpj;
  std::string dataInicial;
  std::string dataFinal;
  std::string uf;
  std::string codFilial;
  std::string chaveNfe;
  std::string nroCarga;

  bool ok() const { return error.empty(); }
  // Throws FilterRefused with `error` when something was refused; routes call
  // it before running anything, so the refusal ends in their error answer.
  void Check() const;
};

class FilterRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Reader {
  Lista,
  Produtos,
  ClientesWeb,
  CodigoWeb,
  SubgrupoWeb,
  AdicionaisWeb,
  ImagensWeb,
  ProdutosWeb,
  SincronizaProdutos,
  Sincroniza,
  SincroniaWeb,
  SincronizaColetor,
  Cnpj,
  CnpjPeriodo,
  CnpjUf,
  FilialChaveNfe,
  FilialCarga,
};

// What the free filters are for. Most routes append them (Bind). A few routes
// only read keys or digits out of the filter text and never append it
// (TextOnly): the conditions are then neither parsed nor refused.
enum class FilterUse { Bind, TextOnly };

// A name that a reader reads, as the API description lists it.
struct ReaderName {
  std::string name;         // as in the query string, without "="
  bool integer = false;     // takes an integer; otherwise a text
  std::string description;  // one English line
};
// The names `reader` reads, each once, in the order of its description.
std::vector<ReaderName> NomesDoLeitor(Reader reader);

// The engine: runs one reader's description over the pairs into `out`. It
// starts the outputs its reader starts (paging, filters and order of the list
// readers; id and date of the synchronisation readers; the lookup values of
// LeCnpj, LeCnpjPeriodo and LeCnpjUf) and leaves the others as they are.
// `limitPadrao` is the LIMIT_PADRAO setting; readers with a fixed page of 100
// ignore it.
void LeParametros(Reader reader, const QueryPairs& query, int limitPadrao, QueryParams& out,
                  FilterUse use = FilterUse::Bind);

// limit, skip, filter1..filter4, orderby.
QueryParams LeParametrosLista(const QueryPairs& q, int limitPadrao,
                              FilterUse use = FilterUse::Bind);
// As LeParametrosLista plus the status and filtro_produto_internet switches.
QueryParams LeParametrosProdutos(const QueryPairs& q, int limitPadrao);
// filter1: customer code (integer); filter2: CPF (11 characters) or CNPJ (14),
// masked; filter3 free; no filter4.
QueryParams LeParametrosClientesWeb(const QueryPairs& q, int limitPadrao);
// filter1: CODIGO (text); filter2, filter3 free.
QueryParams LeParametrosCodigoWeb(const QueryPairs& q, int limitPadrao);
// filter1: id_grupo (text); filter2, filter3 free.
QueryParams LeParametrosSubgrupoWeb(const QueryPairs& q, int limitPadrao);
// filter1: id_prod, filter2: fk_idpro (integers); filter3 free.
QueryParams LeParametrosAdicionaisWeb(const QueryPairs& q, int limitPadrao);
// filter1: id, filter2: fk_det_prod (integers); filter3 free.
QueryParams LeParametrosImagensWeb(const QueryPairs& q, int limitPadrao);
// filter1: ID_PRO, filter2: COD_PRO (texts); filter3 free.
QueryParams LeParametrosProdutosWeb(const QueryPairs& q, int limitPadrao);
// Page of 100; id (starts "0"), data, status, filtro_produto_internet.
QueryParams LeParametrosSincronizaProdutos(const QueryPairs& q);
// Page of 100; id (starts "0"), data.
QueryParams LeParametrosSincroniza(const QueryPairs& q);
// Page of 100; data; changecode and id write the same output (the later wins).
QueryParams LeParametrosSincroniaWeb(const QueryPairs& q);
// Page of 100; id (starts empty), data, filter1 free.
QueryParams LeParametrosSincronizaColetor(const QueryPairs& q);
QueryParams LeCnpj(const QueryPairs& q);
QueryParams LeCnpjPeriodo(const QueryPairs& q);
QueryParams LeCnpjUf(const QueryPairs& q);
// COD_FILIAL and CHAVE_NFE; a missing name leaves the caller's value.
void LeFilialChaveNfe(const QueryPairs& q, QueryParams& inout);
// COD_FILIAL and NRO_CARGA; a missing name leaves the caller's value.
void LeFilialCarga(const QueryPairs& q, QueryParams& inout);

// The digits "0".."9" of a text, in order, with the controller's info log lines.
std::string SomenteNumeros(std::string_view text);

}  // namespace tessaro::web
