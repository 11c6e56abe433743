#pragma once
// IBS/CBS of one invoice item (the consumption-tax reform): the CBS, the
// state IBS and the municipal IBS with their rates, reductions, effective
// rates and values, or the per-unit (monophasic) figures of fuels. The
// classification comes from the product's tax group; the rates of the
// transition years are in one table, chosen by date.
#include <functional>
#include <optional>
#include <string>

#include "fiscal/money.h"
#include "util/brformat.h"

namespace tessaro::fiscal {

struct TIBSCBSResultado {
  std::string CST;           // IBS_CBS_CST
  std::string CClassTrib;    // IBS_CBS_CCLASSTRIB
  int ConjCamposXML = 0;     // 1 full, 2 reduced, 3 reduced to zero, 4 none (410), 5 monophasic (620)
  Money BaseCalculo;
  Money CBSAliq, CBSAliqEfet, CBSPRed, CBSValor;
  Money IBSUFAliq, IBSUFAliqEfet, IBSUFPRed, IBSUFValor;
  Money IBSMunAliq, IBSMunAliqEfet, IBSMunPRed, IBSMunValor;
  Money IBSValor;
  Money GMonoQBC, GMonoAdRemIBS, GMonoAdRemCBS, GMonoVIBS, GMonoVCBS;
  bool operator==(const TIBSCBSResultado&) const = default;
};

// The item amounts the calculation takes (0 for what the caller lacks).
struct IbsCbsItem {
  Money quantidade, total, frete, seguro, impostoImportacao, desconto, valorIcms, valorFcp;
};

// The statement that reads the product's tax group (bound :ID_DADOS, :FIL_DADOS).
inline constexpr const char* kSqlGrupoTributario =
    "select D.FK_IBS_CBS_GRUPO_TRIB from TBLDADOSPRO D where D.id_dadospro = :ID_DADOS and D.cod_filial = :FIL_DADOS";

// Reads the product's tax group: no value when there is no row (or NULL);
// may throw on a database error.
using GrupoTributarioLookup = std::function<std::optional<long long>(int idDadosPro, int filialDadosPro)>;

// The calculation for a known group (a group below 1000000001, or none,
// counts as 1000000001: CST "000", classification "000001").
TIBSCBSResultado CalculaIBSCBS(std::optional<long long> grupo, const util::Date& dataReferencia,
                               const IbsCbsItem& item);

// The whole operation: looks the group up and calculates. Never throws; a
// lookup error is logged at error level and the group counts as absent.
TIBSCBSResultado CalculaIBSCBSItem(const GrupoTributarioLookup& lookup, int idDadosPro, int filialDadosPro,
                                   const util::Date& dataReferencia, const IbsCbsItem& item);

}  // namespace tessaro::fiscal
