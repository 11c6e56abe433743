#pragma once
// An invoice item (a PRODNF row with its product and branch) mapped onto the
// NF-e's det: the product group with the GTIN check, ICMS by the branch's
// regime and the item's CST or CSOSN (the CST 51 deferral computed here),
// PIS, COFINS, IBS/CBS (stored figures, or the defaults for an item stored
// without them), the retained-ST remarks, and the note-wide sums the
// invoice's totals take.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fiscal/money.h"
#include "fiscal/nfe_document.h"
#include "routes/nfe/orcamento_nota.h"
#include "util/brformat.h"

namespace tessaro::routes {

using fiscal::Money;

// The item's columns (NULL reads as 0 or empty).
struct ItemFonte {
  std::string cod, descPro, ncm, cfop, cest, cbenefPro;
  std::string unid, unidTrib;
  Money qtd, valun, qtdTrib, valorUnTrib, total;
  Money descRat, acrescRat, valorFrete, valorSeguro, valorBaseExtraSt;
  std::string valorNaoTotal;
  Money valorIbpt;
  std::int64_t transparenciaFiscal = 0;
  std::string sit;
  Money valorBaseIcms, icms, valorIcms;
  std::optional<Money> bascalcProduto;  // NULL: no reduction known
  std::optional<int> modBcSt;
  Money mva, valorBaseStIcms, aliqIntSt, valorStIcms;
  Money valorFcpIcmsProd, aliqFcpIcms;
  Money aliqCreIcmsSn, valorCreIcmsSn;
  Money stRetVBc, stRetP, stRetVNf, stRetVIcmsSubstituto;
  std::string versaoSt;
  std::string cstPis, cstCofins;
  Money valorBcPis, aliqPis, valorPisPro, valorBcCofins, aliqCofins, valorCofinsPro;
  Money valIpi;
  // IBS/CBS as stored.
  std::string ibsCbsCst, ibsCbsCClassTrib;
  std::int64_t ibsCbsConj = 0;
  Money ibsCbsBase, ibsUfAliq, ibsUfAliqEfet, ibsUfPRed, ibsUfValor, ibsMunAliq, ibsMunAliqEfet, ibsMunPRed,
      ibsMunValor, ibsValor, cbsAliq, cbsAliqEfet, cbsPRed, cbsValor;
  Money monoQbc, monoAdRemIbs, monoAdRemCbs, monoVIbs, monoVCbs;
  // The branch's default benefit codes for CST 60, 20, 40 and 51.
  std::string cbenefDefaultSt, cbenefDefaultReduzido, cbenefDefaultIsento, cbenefDefaultDif;
  std::string crt;
  std::int64_t numFilial = 0, idProdnf = 0;
  util::Date dataEmissao;
};

ItemFonte LeItemFonte(const LinhaOrcamento& linha);

// The note-wide figures the items add up (all start at zero).
struct SomasNfe {
  bool diferimento = false;  // an item had its ICMS deferred
  Money baseIcms;   // the header's BICMS_NF of a deferred note (a deferred item counts its reduced base)
  Money valorIcms;  // the items' vICMS
  Money baseStRet, stRet, icmsSubstituto, fcpSt;
  Money pis, cofins;
  Money ibsCbsBase, ibsUf, ibsMun, cbs;
  Money itens;  // the items' vItem
  Money baseIcmsItens;  // the items' vBC as the document shows them
};

// A deferred item's figures to write back to PRODNF.
struct DiferimentoItem {
  std::int64_t idProdnf = 0, numFilial = 0;
  Money baseReduzida, valorIcms;
};

struct ConsultasItemNfe {
  // The branch's ALIQ_DIFERIMENTO (nothing when the branch has no row); may throw.
  std::function<std::optional<Money>(std::int64_t filial)> aliquotaDiferimento;
  // True when a GS1 prefix range holds the three-digit prefix.
  std::function<bool(int prefixo)> prefixoGs1;
};

// True when `codigo` is a GTIN (8, 12, 13 or 14 digits) with a right check
// digit and a prefix the GS1 table knows.
bool ValidaGtin(const std::string& codigo, const std::function<bool(int)>& prefixoGs1);

// Fills one det (nItem from 1) and adds the item to the sums. Returns the
// deferral figures to store when the item's ICMS was deferred.
std::optional<DiferimentoItem> MapeiaItemNfe(const ItemFonte& f, fiscal::Det& det, SomasNfe& somas,
                                             const ConsultasItemNfe& c);

// "0,00" with the process's decimal comma.
std::string ValorTexto(Money m);

}  // namespace tessaro::routes
