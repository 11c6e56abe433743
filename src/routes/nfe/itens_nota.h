#pragma once
// The invoice items written from a budget: each row of the budget statement
// becomes one PRODNF row with its taxes (ICMS of the normal regime with the
// switch to deferral, the Simples Nacional credit, the ICMS-ST of CSOSN 201
// to 203, the ICMS-ST retained earlier of CSOSN 500 and CST 60, FCP, PIS,
// COFINS, the approximate tax burden and IBS/CBS), the stock is lowered when
// the budget has not lowered it, and the item is added to the invoice's
// running totals.
//
// The calculation (CalculaItemNota) is apart from the database: the two
// lookups it may need come in as functions. Several figures are stored
// unrounded, as the ERP stores them (the column's scale decides).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/firebird.h"
#include "fiscal/ibscbs.h"
#include "fiscal/money.h"
#include "routes/nfe/orcamento_nota.h"
#include "util/brformat.h"

namespace tessaro::routes {

using fiscal::Money;
using fiscal::OptMoney;

// What one item needs, read from a row of the budget statement.
struct EntradaItemNota {
  std::string codProd, ncm, cest, unid;
  std::string natcod;   // CFOP of the tax rule's operation in the state
  std::string natcod2;  // CFOP of its operation for another state
  Money qtd, valorLiq, descRat, custoUnitario;
  std::string sitTributariaNota;  // the tax rule's origin + CST/CSOSN ("000", "0102")
  std::string sitOrcamento;       // the budget row's own SIT
  Money aliquota, baseCalculo;    // ICMS rate; share of the value that forms the base (100 = full)
  std::string crt;                // the issuing branch's regime ("1": Simples Nacional)
  Money aliqSimples, mvaProd;
  Money efetAliquota, efetBaseCalculo, fcpEfetAliquota;
  std::string configFrenteDefault, calcPisCof;
  std::string ncmCstPis, ncmCstCofins, configCstPis, configCstCofins;
  Money ncmAliquotaPis, ncmAliquotaCofins, aliqNac;
  std::string statusEstoque;
  std::int64_t fkIdDadosPro = 0, fkCodFilial = 0, idDadosProFilial = 0;
};

EntradaItemNota LeEntradaItemNota(const LinhaOrcamento& linha);

// The customer's deferral eligibility and the branch's deferral settings.
struct DiferimentoNota {
  bool clienteElegivel = false;
  Money aliquota;        // the rate that stays payable
  std::string cbenef;    // the default benefit code of deferred items
};

// The lookups the retained ST needs: the customer's TIPO_CLI (CSOSN 500) and
// the per-unit ST base of the last purchase of the product (CST 60; nothing
// when there is none).
struct ConsultasItemNota {
  std::function<std::string()> tipoCliente;
  std::function<std::optional<Money>()> baseStUltimaCompra;
};

// The figures of one PRODNF row (unset: written NULL).
struct ItemNota {
  Money total, custo, cmv;
  std::string sit, cbenef;
  std::string estoque;  // "T": the invoice lowers the stock
  OptMoney bascalcProduto, valorBaseIcms, valorIcms, mva, aliqIntSt, valorBaseStIcms, valorStIcms;
  std::optional<int> modBcIcms, modBcSt;
  OptMoney aliqCreIcmsSn, valorCreIcmsSn;
  OptMoney stRetVBc, stRetP, stRetV, stRetVIcmsSubstituto;
  OptMoney aliqFcpIcms, valorFcpIcms;
  std::string cstPis, cstCofins;  // empty with the values below unset: PIS/COFINS not computed
  OptMoney valorBcPis, aliqPis, valorPis, valorBcCofins, aliqCofins, valorCofins;
  OptMoney aliqIbpt, valorIbpt;
  bool creditoSimples = false;  // a Simples Nacional credit was computed (rate above 0)
  fiscal::TIBSCBSResultado ibscbs;
};

// Steps of one item, without the IBS/CBS figures (CalculaIbsCbsItemNota) and
// without the stock movement.
ItemNota CalculaItemNota(const EntradaItemNota& e, const DiferimentoNota& d, const ConsultasItemNota& c);

// The IBS/CBS figures of the item (the product's tax group read by `lookup`).
void CalculaIbsCbsItemNota(ItemNota& item, const EntradaItemNota& e, const util::Date& hoje,
                           const fiscal::GrupoTributarioLookup& lookup);

// The running totals of the invoice header.
struct TotaisNota {
  Money custo, bicms, vicms, baseSt, valorSt, stRetV, valorIbpt, valLiquido, valor, totalGeral, desc, descontoAux,
      valorPis, valorCofins, valorFcp;
  Money creditoSimples, aliqCreditoSimples;
  Money ibsCbsBase, ibsUf, ibsMun, ibs, cbs, monoIbs, monoCbs;
  bool simples = false;
  // Adds an item (after its taxes).
  void Soma(const ItemNota& item, const EntradaItemNota& e);
};

// Everything a PRODNF row takes besides the item's figures.
struct ChaveItemNota {
  std::int64_t idNota = 0, filialNota = 0;
  util::DateTime agora;
};

// Inserts the PRODNF row (a new id from CONTADOR_PRODNF); returns the id.
std::int64_t InsereItemNota(db::Connection& dm, const ChaveItemNota& k, const EntradaItemNota& e, const ItemNota& item);

// Lowers the stock of the budget row's product-branch row, unless it was
// counted in an inventory after `agora`.
void BaixaEstoqueItem(db::Connection& dm, const EntradaItemNota& e, const util::DateTime& agora);

// The whole item: calculation (with the database lookups), stock, insert.
ItemNota GravaItemNota(db::Connection& dm, const ChaveItemNota& k, const EntradaItemNota& e,
                       const DiferimentoNota& d, std::int64_t codCli, std::int64_t filialCli);

}  // namespace tessaro::routes
