/*
 * Turns the query pairs of a request into a QueryParams for one of several named readers. Describe
 * maps each Reader to a static Description giving its paging kind, the start of its id, whether it
 * clears its lookups, and its rules, which pair a query name with an Action. LeParametros creates
 * an Engine over the output and calls Start to set defaults. It then passes each pair, in query
 * order, to Apply for every rule whose name matches. A refused value is logged and the first
 * reason is kept in error, which QueryParams::Check raises as FilterRefused. NomesDoLeitor lists
 * the same rules for the API description.
 */
#include "web/params.h"

#include <limits>
#include <map>

#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace tessaro::web {

namespace {

// ---------------------------------------------------------------------------
// Reader descriptions

// What a recognised name does.
enum class Action {
  Limit,       // page size
  Skip,        // rows to skip
  Filter,      // a condition written by the client, parsed and bound
  IntFilter,   // "<column>=" + an integer, bound
  TextFilter,  // "<column>=" + a text, bound (one pair of client quotes dropped)
  DocFilter,   // "<column>=" + a CPF or CNPJ, masked and bound
  Order,       // order list
  Status,      // switch: active products only
  Internet,    // switch: web-shop products only
  Id,          // watermark id, as sent
  ChangeCode,  // watermark change number, written with a trailing space
  Data,        // watermark date, written with a trailing space
  // From Cnpj to NroCarga, each action copies its value into the output field that Lookup names
  // for it.
  Cnpj,
  DataInicial,
  DataFinal,
  Uf,
  CodFilial,
  ChaveNfe,
  NroCarga,
};

// A description's rules are tried in their order for each pair; column is pasted before the bound
// parameter name, and is also shown in filterText.
struct Rule {
  std::string_view name;  // as in the query string, without "="
  Action action;
  std::string_view column = {};  // fixed-column filters: the SQL written before the value
};

// None leaves the paging outputs untouched. Setting starts the page size at the caller's
// limitPadrao, and Fixed100 starts it at 100.
enum class Page { None, Setting, Fixed100 };

// A nullopt idStart leaves id, idValue, data and dataValue as the caller had them.
struct Description {
  Page page = Page::None;
  // The id output of the synchronisation readers starts as this text.
  std::optional<std::string_view> idStart;
  // The lookup outputs named by the rules start empty (otherwise the
  // caller's values stay until a name overwrites them).
  bool clearsLookups = false;
  std::vector<Rule> rules;
};

// Concatenates in order and keeps duplicates, so the order of the parts decides the order in which
// matching rules are applied.
std::vector<Rule> Join(std::initializer_list<std::vector<Rule>> parts) {
  std::vector<Rule> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Shared pieces joined into most descriptions: paging first, then each reader's own names, then
// the switches or the order list.
const std::vector<Rule> kPaging = {{"limit", Action::Limit}, {"skip", Action::Skip}};
const std::vector<Rule> kSwitches = {{"status", Action::Status},
                                     {"filtro_produto_internet", Action::Internet}};
const std::vector<Rule> kOrder = {{"orderby", Action::Order}};

// The web-shop readers: paging, two filters of their own, filter3 free, order.
Description WebReader(Rule filter1, Rule filter2) {
  return {Page::Setting, std::nullopt, false,
          Join({kPaging, {filter1, filter2, {"filter3", Action::Filter}}, kOrder})};
}

// The descriptions are function-local statics, so each is built once on first use. lista is
// declared before produtos because produtos copies lista's rules.
const Description& Describe(Reader r) {
  static const Description lista{Page::Setting, std::nullopt, false,
                                 Join({kPaging,
                                       {{"filter1", Action::Filter},
                                        {"filter2", Action::Filter},
                                        {"filter3", Action::Filter},
                                        {"filter4", Action::Filter}},
                                       kOrder})};
  static const Description produtos{Page::Setting, std::nullopt, false,
                                    Join({lista.rules, kSwitches})};
  // The column texts are pasted verbatim before the parameter name, spacing included, so they must
  // end in the comparison operator.
  static const Description clientesWeb =
      WebReader({"filter1", Action::IntFilter, " and srqcli.COD_CLI="},
                {"filter2", Action::DocFilter, " and  cgc_cli="});
  static const Description codigoWeb =
      WebReader({"filter1", Action::TextFilter, " and CODIGO ="}, {"filter2", Action::Filter});
  static const Description subgrupoWeb =
      WebReader({"filter1", Action::TextFilter, " and id_grupo ="}, {"filter2", Action::Filter});
  static const Description adicionaisWeb =
      WebReader({"filter1", Action::IntFilter, " and id_prod ="},
                {"filter2", Action::IntFilter, " and fk_idpro ="});
  static const Description imagensWeb =
      WebReader({"filter1", Action::IntFilter, " and id ="},
                {"filter2", Action::IntFilter, " and fk_det_prod ="});
  static const Description produtosWeb =
      WebReader({"filter1", Action::TextFilter, " and ID_PRO ="},
                {"filter2", Action::TextFilter, " and COD_PRO ="});
  // The synchronisation readers page in fixed blocks of 100 and reset id to "0", so idValue starts
  // at 0 unless an id or changecode pair overrides it.
  static const Description sincronizaProdutos{
      Page::Fixed100, "0", false,
      Join({kPaging, {{"data", Action::Data}, {"id", Action::Id}}, kSwitches})};
  static const Description sincroniza{
      Page::Fixed100, "0", false, Join({kPaging, {{"data", Action::Data}, {"id", Action::Id}}})};
  static const Description sincroniaWeb{
      Page::Fixed100, "0", false,
      Join({kPaging,
            {{"data", Action::Data}, {"changecode", Action::ChangeCode}, {"id", Action::Id}}})};
  // The collector reader starts its id as the empty text rather than "0", and it also accepts a
  // free filter1 condition.
  static const Description sincronizaColetor{
      Page::Fixed100, "", false,
      Join({kPaging, {{"data", Action::Data}, {"id", Action::Id}, {"filter1", Action::Filter}}})};
  // These readers clear their lookups first, so no value from the caller's QueryParams survives a
  // name that is absent from the query.
  static const Description cnpj{Page::None, std::nullopt, true, {{"CNPJ", Action::Cnpj}}};
  static const Description cnpjPeriodo{Page::None,
                                       std::nullopt,
                                       true,
                                       {{"CNPJ", Action::Cnpj},
                                        {"data_inicial", Action::DataInicial},
                                        {"data_final", Action::DataFinal}}};
  static const Description cnpjUf{
      Page::None, std::nullopt, true, {{"CNPJ", Action::Cnpj}, {"UF", Action::Uf}}};
  // These two readers leave paging and lookups as they are. LeFilialChaveNfe and LeFilialCarga
  // read into a caller's QueryParams, so unsent names keep the caller's values.
  static const Description filialChaveNfe{
      Page::None,
      std::nullopt,
      false,
      {{"COD_FILIAL", Action::CodFilial}, {"CHAVE_NFE", Action::ChaveNfe}}};
  static const Description filialCarga{
      Page::None,
      std::nullopt,
      false,
      {{"COD_FILIAL", Action::CodFilial}, {"NRO_CARGA", Action::NroCarga}}};

  switch (r) {
    case Reader::Lista:
      return lista;
    case Reader::Produtos:
      return produtos;
    case Reader::ClientesWeb:
      return clientesWeb;
    case Reader::CodigoWeb:
      return codigoWeb;
    case Reader::SubgrupoWeb:
      return subgrupoWeb;
    case Reader::AdicionaisWeb:
      return adicionaisWeb;
    case Reader::ImagensWeb:
      return imagensWeb;
    case Reader::ProdutosWeb:
      return produtosWeb;
    case Reader::SincronizaProdutos:
      return sincronizaProdutos;
    case Reader::Sincroniza:
      return sincroniza;
    case Reader::SincroniaWeb:
      return sincroniaWeb;
    case Reader::SincronizaColetor:
      return sincronizaColetor;
    case Reader::Cnpj:
      return cnpj;
    case Reader::CnpjPeriodo:
      return cnpjPeriodo;
    case Reader::CnpjUf:
      return cnpjUf;
    case Reader::FilialChaveNfe:
      return filialChaveNfe;
    case Reader::FilialCarga:
      return filialCarga;
  }
  // Reached only for a value outside the enum, which is then read as a plain listing.
  return lista;
}

// ---------------------------------------------------------------------------
// Helpers

// The message of the usual integer conversion, which the logs carry after
// "Erro sql <name> parametros".
std::string NotAnInteger(std::string_view value) {
  // For the value abc this gives "'abc' is not a valid integer value". Callers append it with no
  // separator, so the log reads "Erro sql limit parametros'abc' is not a valid integer value".
  return "'" + std::string(value) + "' is not a valid integer value";
}

// Clients that learned to quote text values send "'X'"; the value is bound,
// so one surrounding pair of quotes is dropped.
std::string_view StripQuotes(std::string_view v) {
  // Drops only one outer pair: "'X'" gives X, and "''X''" gives 'X'. A single quote character
  // alone is too short and is kept.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  return v;
}

// Doubles each quote inside the value, so O'Brien becomes 'O''Brien'. The result goes only into
// the displayed filterText; the statement gets the value as a bound parameter.
std::string Quoted(std::string_view v) {
  std::string q = "'";
  for (char c : v) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// PagingClause(50, 100) gives " first 50 skip 100 "; the spaces on both sides let it be pasted
// between other SQL words.
std::string PagingClause(std::int64_t n, std::int64_t skip) {
  return " first " + std::to_string(n) + " skip " + std::to_string(skip) + " ";
}

// Limit, skip and the switches accept only values in the 32-bit range; anything else is logged as
// not an integer.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// ---------------------------------------------------------------------------
// The engine

class Engine {
 public:
  // The Engine holds references to the description and the output, so both must outlive it;
  // LeParametros keeps all three on its own stack. n_ stays 100 for readers without paging.
  Engine(const Description& d, QueryParams& out, FilterUse use) : d_(d), out_(out), use_(use) {}

  // Start must run before any Apply: it sets the defaults that the query pairs then overwrite. For
  // paging readers it resets the whole listing state, clearing the filter, filterText, order and
  // error as well as limit and skip.
  void Start(int limitPadrao) {
    if (d_.page != Page::None) {
      n_ = d_.page == Page::Setting ? limitPadrao : 100;
      out_.limit = n_;
      out_.paging = PagingClause(n_, 0);
      out_.skip = 0;
      out_.filter = {};
      out_.filterText.clear();
      out_.orderClause.clear();
      out_.error.clear();
    }
    if (d_.idStart) {
      out_.id = std::string(*d_.idStart);
      out_.idValue = util::ParseInteger(util::TrimView(out_.id));
      out_.data.clear();
      out_.dataValue.reset();
    }
    if (d_.clearsLookups)
      for (const Rule& r : d_.rules)
        if (std::string* s = Lookup(r.action)) s->clear();
  }

  // The watermark, period and filter actions ignore an empty value. The other lookups (Cnpj, Uf,
  // CodFilial, ChaveNfe, NroCarga) are overwritten even by an empty one. Because pairs are applied
  // in query order, a later pair for a name replaces an earlier one, while free and fixed filters
  // accumulate.
  void Apply(const Rule& r, std::string_view value) {
    switch (r.action) {
      case Action::Limit:
        return Limit(value);
      case Action::Skip:
        return Skip(value);
      case Action::Filter:
        return FreeFilter(r, value);
      case Action::IntFilter:
        return IntFilter(r, value);
      case Action::TextFilter:
        return TextFilter(r, value);
      case Action::DocFilter:
        return DocFilter(r, value);
      case Action::Order:
        return Order(value);
      case Action::Status:
        return Switch(r, value, out_.status);
      case Action::Internet:
        return Switch(r, value, out_.internet);
      case Action::Id:
        if (!value.empty()) SetId(std::string(value));
        return;
      case Action::ChangeCode:
        // changecode writes the same id outputs as id, with a trailing space. For example,
        // changecode=42 gives id "42 " and idValue 42. When both names are sent, the later pair
        // wins.
        if (!value.empty()) SetId(std::string(value) + " ");
        return;
      case Action::Data:
        if (!value.empty()) {
          out_.data = std::string(value) + " ";
          // The text keeps the client's form with a trailing space, while dataValue holds its
          // parsed value for binding.
          out_.dataValue = util::ParseDataHoraBr(value);
        }
        return;
      case Action::DataInicial:
      case Action::DataFinal:
        // Lookup always returns a field for these two actions, so the pointer is written without a
        // null test.
        if (!value.empty()) *Lookup(r.action) = std::string(value);
        return;
      default:
        if (std::string* s = Lookup(r.action)) *s = std::string(value);
        return;
    }
  }

 private:
  // Returns null for every action that does not fill a plain text output; Start and the default
  // branch of Apply skip those.
  std::string* Lookup(Action a) {
    switch (a) {
      case Action::Cnpj:
        return &out_.cnpj;
      case Action::DataInicial:
        return &out_.dataInicial;
      case Action::DataFinal:
        return &out_.dataFinal;
      case Action::Uf:
        return &out_.uf;
      case Action::CodFilial:
        return &out_.codFilial;
      case Action::ChaveNfe:
        return &out_.chaveNfe;
      case Action::NroCarga:
        return &out_.nroCarga;
      default:
        return nullptr;
    }
  }

  // A positive limit sets the page size and starts again at skip 0 (the skip
  // number itself stays).
  void Limit(std::string_view value) {
    // A value that is not an integer is only logged; it records no error and does not stop the
    // request.
    const auto v = util::ParseInteger(value, kInt32Min, kInt32Max);
    if (!v) return log::Error("Erro sql limit parametros" + NotAnInteger(value));
    // Order matters here. limit=10&skip=20 gives " first 10 skip 20 ". skip=20&limit=10 gives "
    // first 10 skip 0 ", while out_.skip keeps 20.
    if (*v <= 0) return;
    n_ = *v;
    out_.limit = n_;
    out_.paging = PagingClause(n_, 0);
  }

  void Skip(std::string_view value) {
    // A zero or negative skip is ignored, so the paging clause keeps the previous skip. The clause
    // uses the page size n_ in effect at that moment.
    const auto v = util::ParseInteger(value, kInt32Min, kInt32Max);
    if (!v) return log::Error("Erro sql skip parametros" + NotAnInteger(value));
    if (*v <= 0) return;
    out_.skip = *v;
    out_.paging = PagingClause(n_, *v);
  }

  // A switch can only be turned on: any value above 0 sets the flag to 1, and 0 or a negative
  // value leaves it as it was.
  void Switch(const Rule& r, std::string_view value, int& flag) {
    const auto v = util::ParseInteger(value, kInt32Min, kInt32Max);
    if (!v)
      return log::Error("Erro sql " + std::string(r.name) + " parametros" + NotAnInteger(value));
    if (*v > 0) flag = 1;
  }

  void SetId(std::string id) {
    // idValue is parsed from the trimmed text, so the trailing space that changecode adds does not
    // stop the parse.
    out_.idValue = util::ParseInteger(util::TrimView(id));
    out_.id = std::move(id);
  }

  // The raw condition is always added to filterText; with FilterUse::TextOnly nothing is parsed or
  // bound. Parameter numbering continues per rule name: if a first filter1 binds f1_0 and f1_1, a
  // second filter1 starts at f1_2.
  void FreeFilter(const Rule& r, std::string_view value) {
    if (value.empty()) return;
    out_.filterText += " and " + std::string(value) + " ";
    if (use_ == FilterUse::TextOnly) return;
    std::string reason;
    std::size_t& next = nextParam_[std::string(r.name)];
    const auto frag = ParseCondition(value, Prefix(r), &reason, next);
    // A refused condition adds nothing to the bound filter, but its raw text stays in filterText.
    if (!frag) return Refuse(r, reason);
    next += frag->params.size();
    out_.filter.Append({" and (" + frag->sql + ") ", frag->params});
  }

  void IntFilter(const Rule& r, std::string_view value) {
    if (value.empty()) return;
    // filterText records the value as sent, quotes included. The parse takes no 32-bit bounds and
    // strips one pair of quotes first, so '5' binds 5.
    out_.filterText += std::string(r.column) + std::string(value) + " ";
    const auto v = util::ParseInteger(StripQuotes(value));
    if (!v) return Refuse(r, "valor inteiro esperado: " + std::string(value));
    AddFixed(r, db::Param::Int(*v));
  }

  void TextFilter(const Rule& r, std::string_view value) {
    if (value.empty()) return;
    // The text is shown wrapped in quotes exactly as sent, so the client's own quotes are doubled
    // in filterText, while the bound value has one pair removed.
    out_.filterText += std::string(r.column) + "'" + std::string(value) + "' ";
    AddFixed(r, db::Param::Text(std::string(StripQuotes(value))));
  }

  // An 11-character value is a CPF, a 14-character one a CNPJ; each is
  // compared in its mask. Other lengths add nothing. A CNPJ with characters
  // other than digits and separators compares with the empty text.
  void DocFilter(const Rule& r, std::string_view value) {
    if (value.empty()) return;
    // The length is counted in UTF-8 characters, not bytes, so accented input is measured by
    // character.
    const std::size_t length = util::Utf8Length(value);
    std::string masked;
    if (length == 11)
      masked = util::FormataCpf(value);
    else if (length == 14)
      util::FormataCnpj(value, masked);
    else
      return;
    out_.filterText += std::string(r.column) + Quoted(masked) + " ";
    AddFixed(r, db::Param::Text(std::move(masked)));
  }

  // For example, rule filter1 with column " and id =" appends " and id =:f1_0 " and binds f1_0.
  // The counter is the same per-name map that FreeFilter uses.
  void AddFixed(const Rule& r, db::Param p) {
    std::size_t& next = nextParam_[std::string(r.name)];
    std::string name = Prefix(r) + std::to_string(next++);
    out_.filter.Append({std::string(r.column) + ":" + name + " ", {{name, std::move(p)}}});
  }

  void Order(std::string_view value) {
    if (value.empty()) return;
    std::string reason;
    // ParseOrderBy checks the list; a later orderby pair replaces the clause of an earlier one.
    const auto list = ParseOrderBy(value, &reason);
    if (!list) return Refuse({"orderby", Action::Order}, reason);
    out_.orderClause = " order by " + *list + " ";
  }

  // Every refusal is logged, but only the first reason is kept in error, so Check reports the
  // earliest refused name.
  void Refuse(const Rule& r, const std::string& reason) {
    const std::string name(r.name);
    log::Error("Erro sql " + name + " parametros: " + reason);
    if (out_.error.empty()) out_.error = "Parâmetro " + name + " não permitido: " + reason;
  }

  // Parameters of filterN are named fN_0, fN_1, ... so that every filter of
  // one request can be bound to one statement.
  static std::string Prefix(const Rule& r) {
    // Takes the text after "filter": "filter3" gives "f3_". Only rules whose names begin with
    // "filter" reach this, which holds for every filter rule in Describe.
    return "f" + std::string(r.name.substr(std::string_view("filter").size())) + "_";
  }

  const Description& d_;
  QueryParams& out_;
  FilterUse use_;
  std::int64_t n_ = 100;
  // Keyed by rule name, so repeated pairs of one name never reuse a parameter name, and the f1_
  // and f2_ prefixes keep different names apart.
  std::map<std::string, std::size_t> nextParam_;
};

bool Matches(std::string_view pair, std::string_view name) {
  // The name must be followed directly by "=": "filter10=x" does not match filter1, because the
  // character after "filter1" is "0". The test is case-sensitive, and "limit=" matches with an
  // empty value.
  return pair.size() > name.size() && pair.substr(0, name.size()) == name &&
         pair[name.size()] == '=';
}

QueryParams Read(Reader r, const QueryPairs& q, int limitPadrao, FilterUse use = FilterUse::Bind) {
  // A fresh QueryParams is used, so readers that leave fields untouched return that struct's
  // defaults for them.
  QueryParams out;
  LeParametros(r, q, limitPadrao, out, use);
  return out;
}

}  // namespace

void QueryParams::Check() const {
  // Turns the first refusal recorded while reading into a FilterRefused exception; an empty error
  // means nothing was refused.
  if (!error.empty()) throw FilterRefused(error);
}

void LeParametros(Reader reader, const QueryPairs& query, int limitPadrao, QueryParams& out,
                  FilterUse use) {
  const Description& d = Describe(reader);
  Engine engine(d, out, use);
  engine.Start(limitPadrao);
  // Each pair is seen as the text "name=value" and tested against every name
  // the reader knows, as the clients have always been served.
  for (const auto& [name, value] : query) {
    // Because the pair is rebuilt as text, Apply receives everything after the rule name and "=",
    // which is the value as sent.
    const std::string pair = name + "=" + value;
    for (const Rule& rule : d.rules)
      if (Matches(pair, rule.name))
        engine.Apply(rule, std::string_view(pair).substr(rule.name.size() + 1));
  }
}

QueryParams LeParametrosLista(const QueryPairs& q, int limitPadrao, FilterUse use) {
  return Read(Reader::Lista, q, limitPadrao, use);
}
QueryParams LeParametrosProdutos(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::Produtos, q, limitPadrao);
}
QueryParams LeParametrosClientesWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::ClientesWeb, q, limitPadrao);
}
QueryParams LeParametrosCodigoWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::CodigoWeb, q, limitPadrao);
}
QueryParams LeParametrosSubgrupoWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::SubgrupoWeb, q, limitPadrao);
}
QueryParams LeParametrosAdicionaisWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::AdicionaisWeb, q, limitPadrao);
}
QueryParams LeParametrosImagensWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::ImagensWeb, q, limitPadrao);
}
QueryParams LeParametrosProdutosWeb(const QueryPairs& q, int limitPadrao) {
  return Read(Reader::ProdutosWeb, q, limitPadrao);
}
// The synchronisation and CNPJ readers pass 100 as limitPadrao, but Fixed100 and Page::None ignore
// it.
QueryParams LeParametrosSincronizaProdutos(const QueryPairs& q) {
  return Read(Reader::SincronizaProdutos, q, 100);
}
QueryParams LeParametrosSincroniza(const QueryPairs& q) { return Read(Reader::Sincroniza, q, 100); }
QueryParams LeParametrosSincroniaWeb(const QueryPairs& q) {
  return Read(Reader::SincroniaWeb, q, 100);
}
QueryParams LeParametrosSincronizaColetor(const QueryPairs& q) {
  return Read(Reader::SincronizaColetor, q, 100);
}
QueryParams LeCnpj(const QueryPairs& q) { return Read(Reader::Cnpj, q, 100); }
QueryParams LeCnpjPeriodo(const QueryPairs& q) { return Read(Reader::CnpjPeriodo, q, 100); }
QueryParams LeCnpjUf(const QueryPairs& q) { return Read(Reader::CnpjUf, q, 100); }
// These two read into the caller's QueryParams, so fields that their names do not touch keep the
// caller's values.
void LeFilialChaveNfe(const QueryPairs& q, QueryParams& inout) {
  LeParametros(Reader::FilialChaveNfe, q, 100, inout);
}
void LeFilialCarga(const QueryPairs& q, QueryParams& inout) {
  LeParametros(Reader::FilialCarga, q, 100, inout);
}

namespace {

// The column of a fixed-column filter (" and srqcli.COD_CLI=" -> "srqcli.COD_CLI").
std::string ColumnOf(std::string_view sql) {
  std::string c = util::Trim(sql);
  // rfind with position 0 tests for a leading "and ". The loop then removes every trailing "="
  // with the spaces around it, so " and  cgc_cli=" gives "cgc_cli".
  if (c.rfind("and ", 0) == 0) c = util::Trim(c.substr(4));
  while (!c.empty() && c.back() == '=') c = util::Trim(c.substr(0, c.size() - 1));
  return c;
}

ReaderName Listed(const Rule& r, Page page) {
  // Names default to string type; only limit, skip and the two switches are marked integer below.
  ReaderName n{std::string(r.name), false, {}};
  const std::string column = ColumnOf(r.column);
  switch (r.action) {
    case Action::Limit:
      n.integer = true;
      n.description = page == Page::Fixed100 ? "Page size in rows (default 100)."
                                             : "Page size in rows (default: the LIMIT_PADRAO setting).";
      break;
    case Action::Skip:
      n.integer = true;
      n.description = "Rows to skip; 0 (the first page) starts a new snapshot.";
      break;
    case Action::Filter:
      n.description = "A condition on the listing's columns; its values are bound, never pasted into SQL.";
      break;
    case Action::IntFilter:
      n.description = "An integer compared with " + column + ".";
      break;
    case Action::TextFilter:
      n.description = "A text compared with " + column + " (one pair of surrounding quotes is dropped).";
      break;
    case Action::DocFilter:
      n.description = "A CPF (11 characters) or CNPJ (14), compared in its mask with " + column + ".";
      break;
    case Action::Order:
      n.description = "Comma list of column names or positions, each with an optional ASC or DESC.";
      break;
    case Action::Status:
      n.integer = true;
      n.description = "Above 0: active products only.";
      break;
    case Action::Internet:
      n.integer = true;
      n.description = "Above 0: products on sale in the web shop only.";
      break;
    case Action::Id:
      n.description = "Watermark: the highest id the client already holds.";
      break;
    case Action::ChangeCode:
      n.description = "Watermark: the last change number the client has processed.";
      break;
    case Action::Data:
      n.description = "Watermark: date and time of the previous synchronisation (DD/MM/YYYY hh:mm:ss).";
      break;
    case Action::Cnpj:
      n.description = "CNPJ of the branch.";
      break;
    case Action::DataInicial:
      n.description = "First day of the period.";
      break;
    case Action::DataFinal:
      n.description = "Last day of the period.";
      break;
    case Action::Uf:
      n.description = "State (UF), two letters.";
      break;
    case Action::CodFilial:
      n.description = "Branch code.";
      break;
    case Action::ChaveNfe:
      n.description = "NF-e access key (44 digits).";
      break;
    case Action::NroCarga:
      n.description = "Cargo number.";
      break;
  }
  return n;
}

}  // namespace

std::vector<ReaderName> NomesDoLeitor(Reader reader) {
  const Description& d = Describe(reader);
  std::vector<ReaderName> names;
  for (const Rule& r : d.rules) {
    bool seen = false;
    // Each name is listed once, with the description of its first rule, in rule order.
    for (const ReaderName& n : names) seen = seen || n.name == r.name;
    if (!seen) names.push_back(Listed(r, d.page));
  }
  return names;
}

std::string SomenteNumeros(std::string_view text) {
  // Logs the input and the result at Info level around the call to util::SomenteNumeros, which
  // produces the result.
  log::Info("TArticlesController.SomenteNumeros INICIO");
  log::Info("sString: " + std::string(text));
  std::string result = util::SomenteNumeros(text);
  log::Info("Result: " + result);
  log::Info("TArticlesController.SomenteNumeros FIM");
  return result;
}

}  // namespace tessaro::web
