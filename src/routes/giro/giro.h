#pragma once
// The Giro stock-turnover API (routes under /api/giro/) and its browser page
// (/giro/): what the area's source files share.
//
// Every data route runs behind the Giro user-token check (Auth::GiroUser: the
// engine calls VerificaTokenGiro before the route), answers inside the
// response envelope and turns any failure into {"ERRO": "<Action>: message"}
// with an error log line of the same text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/firebird.h"
#include "routes/common.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro::web {
class Engine;
}

namespace tessaro::routes::giro {

// ---- the frame ------------------------------------------------------------------

// The user-token check of the Giro data routes; true when the request may go
// on, otherwise a 401 {"ok": false, "erro": ...} has been answered:
//   - no bearer token: "Token de acesso ausente. Header: Authentication: bearer <token>";
//   - a token the checker refuses: "Token invalido ou expirado: " + reason;
//   - a token that is not a user token (claim "escopo" other than "usuario",
//     an API token for example): "Token invalido ou expirado: " + reason;
//   - on the token listener, the server's bearer check (device binding).
bool VerificaTokenGiro(web::Context& ctx);

// Installs VerificaTokenGiro as the engine's check of the Giro-user routes.
void RegistraGiro(web::Engine& engine);

// Runs the body of a Giro action; a failure escaping it is logged at error
// level as "<acao>: message" and answered {"ERRO": "<acao>: message"} (the
// action's uncommitted work rolled back).
void Protegido(web::Context& ctx, const std::string& acao, const std::function<void()>& corpo);

// The query string of a Giro route, read by name (the first pair whose name
// matches without regard to case), values trimmed.
class Consulta {
 public:
  explicit Consulta(const web::Context& ctx) : ctx_(ctx) {}
  // The trimmed text; "" when the name is absent.
  std::string Texto(const std::string& nome) const;
  // The trimmed text as a whole decimal integer; `padrao` when the name is
  // absent or its text is not an integer.
  std::int64_t Inteiro(const std::string& nome, std::int64_t padrao) const;

 private:
  const web::Context& ctx_;
};

// The page size of a Giro listing: below 1 gives `padrao`, above kLimiteMaximo
// gives kLimiteMaximo.
inline constexpr std::int64_t kLimiteMaximo = 1000;
std::int64_t LimitePagina(std::int64_t pedido, std::int64_t padrao);

// ---- renderings ------------------------------------------------------------------

// The sort-key map: the column alias of a client's sort key (exact,
// case-sensitive keys), or `padrao` for any other text. Never client text.
std::string ColunaOrdenacao(const std::string& chave, const std::string& padrao);

// Adds every column of the current row to `obj`, in select order, with the
// column name in lower case as key: null as null, integers as integers,
// booleans as booleans, decimals and floating values as numbers, dates and
// times as "DD/MM/YYYY[ hh:nn:ss]" (the time only when it is not midnight),
// time-of-day columns as "hh:nn:ss", binary BLOBs in Base64, every other
// column as its text trimmed.
void LinhaParaJson(const db::Query& q, json::Value& obj);

// Integer columns render with the routes' Inteiro (routes/common.h: 0 when
// NULL).
// A column as a JSON number: its exact decimal digits ("12.5"), 0 when NULL.
json::Value Numero(const db::Field& f);
// A column's text trimmed ("" when NULL).
json::Value TextoAparado(const db::Field& f);

// ---- the statements of the analyses ------------------------------------------------
// Built from fixed texts: client values only as bound parameters, the sort
// column through the sort-key map, the page as validated integers. Exposed
// so that what runs them (the routes, the benchmark) runs the same text.

// The request of a turnover analysis.
struct PedidoAnalise {
  std::int64_t filial = -1;  // 0: the consolidated rows of the chain
  std::int64_t limit = 100;
  std::int64_t offset = 0;
  std::string secao, curva, codigo, grupo, busca, dataIni, dataFim;
  std::string orderBy, orderDir;
};
PedidoAnalise LePedidoAnalise(const Consulta& c);

// An analysis: its summary statement, one page of its list, and the
// parameters both take (by name).
struct Sentencas {
  std::string juncoes;  // the tables after the main one
  std::string onde;     // " WHERE ..." with every condition
  std::string totais;
  std::string lista;
  std::vector<std::pair<std::string, db::Param>> parametros;

  void Parametro(std::string nome, db::Param valor) { parametros.emplace_back(std::move(nome), std::move(valor)); }
  void Vincula(db::Query& q) const {
    for (const auto& [nome, valor] : parametros) q.Set(nome, valor);
  }
};

// GET /api/giro/overview: the products per curve of FILIAL = :fil.
extern const char* const kSentencaOverview;
// Stocked products turning over slowly, not bought for `minDias` days.
Sentencas SentencasParados(const PedidoAnalise& p, std::int64_t minDias);
// The supplier of ruptura-fornecedor.
struct FiltroFornecedor {
  std::int64_t codigo = 0, filial = 0;
  bool historico = false;  // also the old supplier links
};
// Fast sellers about to run out; negative stock only with `negativos`.
Sentencas SentencasRuptura(const PedidoAnalise& p, const FiltroFornecedor* fornecedor, bool negativos);
Sentencas SentencasPerda(const PedidoAnalise& p);
Sentencas SentencasPerdaPeriodo(const PedidoAnalise& p);

// GET /api/giro/correlacao: the count of the base products, one page of them
// (params fil, busca when searching) and the correlated products of one
// base (params fil, base).
struct SentencasCorrelacao {
  std::string total, bases, correlatos;
};
SentencasCorrelacao MontaCorrelacao(std::int64_t filial, std::int64_t limitBase, std::int64_t offset,
                                    std::int64_t limitCorrelato, bool busca);

// ---- the product tax analysis ("CLD": net cost, net profit) -------------------------

// The code followed by the description of a tax situation (the ICMS CST or
// CSOSN without the origin digit), or the code alone when it is not listed:
// "102" -> "102 - Tributado Integralmente", "99" -> "99".
std::string DescricaoCst(const std::string& codigo);
// The description of the tax situation of a SIT_TRIBUTARIA_NOTA/CST_XML text:
// its characters 2 to 4 (the first, the origin of the goods, dropped), trimmed.
std::string DescricaoSituacao(const std::string& situacao);

// What the analysis reads from the database. Rates and bases are percentages.
struct EntradaCld {
  double preco = 0;  // current price of the product-branch row
  double custo = 0;  // current cost
  // Company settings (CONFIG).
  double custoFixo = 0;   // CUS_FIXO: fixed cost, % of the price
  int modoCompra = 0;     // PIS_COFINS_NFC
  int modoVenda = 0;      // PIS_COFINS_NFCE
  int conversor = 0;      // CONVERSOR_PIS_COFINS
  // The tax rule (ICMS of the product, PIS/COFINS of its NCM and its own).
  bool temRegra = false;
  std::string exPro;
  std::string situacaoSaida;  // SIT_TRIBUTARIA_NOTA
  double aliquotaIcms = 0, baseIcms = 0, fcp = 0, comissao = 0;
  std::string cstPisNcm, cstCofinsNcm, cstPisPro, cstCofinsPro;
  double basePisNcm = 0, aliqPisNcm = 0, baseCofinsNcm = 0, aliqCofinsNcm = 0;
  double basePisPro = 0, aliqPisPro = 0, baseCofinsPro = 0, aliqCofinsPro = 0;
  // The last qualifying purchase, per unit.
  bool temCompra = false;
  std::int64_t nfNumero = 0;
  std::string nfData, nfCfop, situacaoEntrada;
  double icmsCompra = 0;  // ICMS per unit
  double valorCompra = 0;  // cost per unit with insurance, other expenses and freight
};

struct ResultadoCld {
  double icmsPct = 0, fcpPct = 0, comissao = 0;
  std::string cstPis, cstCofins;
  double basePis = 0, aliqPis = 0, baseCofins = 0, aliqCofins = 0;
  double icmsCompra = 0, credPis = 0, credCofins = 0;
  double icmsVenda = 0, pisVenda = 0, cofinsVenda = 0, fcpVenda = 0;
  double icmsPagar = 0, pisPagar = 0, cofinsPagar = 0, fcpPagar = 0;
  double imposto = 0, custoLiquido = 0, lucroLiquido = 0, margem = 0, markup = 0;
  std::string descSaida, descEntrada;
};

// The computation of the ERP's desktop tax calculation, on the current price
// and cost (pure: no database).
ResultadoCld CalculaCld(const EntradaCld& e);

// ---- the route tables of the area's files ---------------------------------------

// A Giro data route: GET, behind the Giro user-token check, no transaction rule
// of the engine (the route opens its own snapshot), failures answered as
// {"ERRO": "<action>: message"}.
web::RouteDef RotaGiro(std::string path, std::string action, web::Handler handler, std::string summary);


web::RouteTable RotasGiroAnalises();  // parados, ruptura, perda...
web::RouteTable RotasGiroProduto();   // produto-cld, produto-detalhe, correlacao
web::RouteTable RotasGiroPagina();    // the browser page /giro/

}  // namespace tessaro::routes::giro
