/*
 * Works out the IBS and CBS figures of one invoice item from the product's tax group, a reference
 * date and the item amounts. CalculaIBSCBSItem fetches the group through the caller's lookup,
 * treating a lookup error as no group, and passes it to CalculaIBSCBS. That function takes digits
 * 5 to 10 of the group as the classification and the first three of those as the CST, and picks
 * the field set and reduction from them. It then either applies the date's rates to a base, or,
 * for the monophasic set, multiplies the quantity by fixed per-unit amounts. All arithmetic stays
 * in Money fixed-point units with explicit rounding.
 */
#include "fiscal/ibscbs.h"

#include <exception>
#include <stdexcept>

#include "util/log.h"

namespace tessaro::fiscal {

namespace {

struct Rates {
  // The year-0 row comes before every real date, so it covers any date before the next row's
  // start.
  util::Date from;  // first day the rates apply
  Money cbs, ibsUf, ibsMun;
};
// Rates of the transition, newest last.
const Rates kRates[] = {
    {{0, 1, 1}, Money::FromRaw(9000), Money::FromRaw(1000), Money::FromRaw(0)},        // 0.9 / 0.1 / 0
    {{2027, 1, 1}, Money::FromRaw(9000), Money::FromRaw(500), Money::FromRaw(500)},    // 0.9 / 0.05 / 0.05
};

// Reductions of CST 200 by classification; anything else under 200 is set 3.
struct Reduction {
  // An inclusive range of six-digit classifications, compared as numbers.
  long long first, last;
  int percent;
};
const Reduction kReductions[] = {{200026, 200026, 80}, {200027, 200027, 70}, {200028, 200045, 60},
                                 {200046, 200046, 50}, {200047, 200051, 40}, {200052, 200052, 30}};

// Monophasic amounts per unit.
const Money kAdRemIBS = Money::FromRaw(1000);  // 0.1
const Money kAdRemCBS = Money::FromRaw(9000);  // 0.9

// The smallest accepted group: its classification text is "000001" and its CST is "000".
constexpr long long kDefaultGroup = 1000000001;

bool OnOrAfter(const util::Date& a, const util::Date& b) {
  // Compares year, then month, then day. The result is true when a is the same day as b or later.
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day >= b.day;
}

const Rates& RatesOn(const util::Date& d) {
  const Rates* r = &kRates[0];
  // Keeps the last row that matches, which gives the newest applicable rates because the table is
  // in ascending date order.
  for (const auto& x : kRates)
    if (OnOrAfter(d, x.from)) r = &x;
  return *r;
}

// a * b / divisor in 1/10000 units, rounded half away from zero to `decimals`.
// 128-bit intermediates (a GCC/Clang extension) keep a * b exact.
__extension__ typedef __int128 Wide;

Money MulDiv(Money a, Money b, long long divisor, int decimals) {
  Wide num = static_cast<Wide>(a.Raw()) * b.Raw();
  Wide den = static_cast<Wide>(Money::kScale) * divisor;
  Wide q = num / den, r = num % den;
  // Rounds half away from zero by comparing twice the remainder with the divisor. For example,
  // rate 0.9 with keep 60: num = 9000 * 600000 and den = 10000 * 100, giving raw 5400, which is
  // 0.54.
  if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
  return Money::FromRaw(static_cast<long long>(q)).Rounded(decimals);
}

// Characters 5 to 10 of the group's decimal text.
std::string ClassificationOf(long long group) {
  std::string text = std::to_string(group);
  if (text.size() < 10) throw std::invalid_argument("grupo com menos de 10 digitos");
  return text.substr(4, 6);
}

}  // namespace

TIBSCBSResultado CalculaIBSCBS(std::optional<long long> grupo, const util::Date& data, const IbsCbsItem& item) {
  TIBSCBSResultado r;
  long long group = grupo.value_or(0);
  // A missing group, zero or any smaller value is raised to the default, so the group always has
  // at least 10 digits.
  if (group < kDefaultGroup) group = kDefaultGroup;
  const Rates& rates = RatesOn(data);
  Money cbs = rates.cbs, ibsUf = rates.ibsUf, ibsMun = rates.ibsMun;
  int reduction = 0;
  try {
    r.CClassTrib = ClassificationOf(group);
    r.CST = r.CClassTrib.substr(0, 3);
    r.ConjCamposXML = 1;
    int cst = std::stoi(r.CST);
    if (cst == 200) {
      // CST 200 starts as set 3 with a 100% reduction. A classification inside a kReductions range
      // turns it into set 2 with that range's percent; for example, 200030 falls in 200028-200045
      // and gets 60%.
      long long cls = std::stoll(r.CClassTrib);
      r.ConjCamposXML = 3;
      reduction = 100;
      for (const auto& red : kReductions)
        if (cls >= red.first && cls <= red.last) {
          r.ConjCamposXML = 2;
          reduction = red.percent;
        }
    } else if (cst == 410 || cst == 620) {
      // CST 410 gives set 4 and 620 gives set 5, both with zero rates. Any other CST stays set 1
      // with full rates and no reduction.
      r.ConjCamposXML = cst == 410 ? 4 : 5;
      cbs = ibsUf = ibsMun = Money();
    }
  } catch (const std::exception& e) {
    // Any exception from the classification steps falls back to CST "000", classification
    // "000001", set 1 and the date's full rates.
    log::Error("CalculaIBSCBSItem - CST/cClassTrib invalido (grupo=" + std::to_string(group) + "): " + e.what());
    r.CST = "000";
    r.CClassTrib = "000001";
    r.ConjCamposXML = 1;
    reduction = 0;
    cbs = rates.cbs;
    ibsUf = rates.ibsUf;
    ibsMun = rates.ibsMun;
  }

  // Only sets 1 to 3 get rates and values. Set 4 returns only its codes, and set 5 returns the
  // per-unit figures.
  if (r.ConjCamposXML <= 3) {
    // The base is total plus freight, insurance and import tax, minus discount, ICMS and FCP. It
    // is rounded to cents and floored at zero.
    Money base = (item.total + item.frete + item.seguro + item.impostoImportacao - item.desconto - item.valorIcms -
                  item.valorFcp)
                     .Rounded(2);
    r.BaseCalculo = base > Money() ? base : Money();
    Money red = Money::Units(reduction);
    Money keep = Money::Units(100 - reduction);
    auto tax = [&](Money rate, Money& aliq, Money& efet, Money& pRed, Money& value) {
      aliq = rate;
      pRed = red;
      // The effective rate is rate * (100 - reduction) / 100 at four decimals; for example, 0.9
      // with a 60% reduction gives 0.36. The value is base * effective / 100 at two decimals, so a
      // 100% reduction gives 0.
      efet = MulDiv(rate, keep, 100, 4);
      value = MulDiv(r.BaseCalculo, efet, 100, 2);
    };
    tax(cbs, r.CBSAliq, r.CBSAliqEfet, r.CBSPRed, r.CBSValor);
    tax(ibsUf, r.IBSUFAliq, r.IBSUFAliqEfet, r.IBSUFPRed, r.IBSUFValor);
    tax(ibsMun, r.IBSMunAliq, r.IBSMunAliqEfet, r.IBSMunPRed, r.IBSMunValor);
    // The IBS total adds the state and municipal values, each already rounded to cents.
    r.IBSValor = (r.IBSUFValor + r.IBSMunValor).Rounded(2);
  } else if (r.ConjCamposXML == 5) {
    r.GMonoQBC = item.quantidade;
    r.GMonoAdRemIBS = kAdRemIBS;
    r.GMonoAdRemCBS = kAdRemCBS;
    // The per-unit amounts are multiplied by the quantity and rounded to cents: 10 units give IBS
    // 1.00 and CBS 9.00.
    r.GMonoVIBS = MulDiv(item.quantidade, kAdRemIBS, 1, 2);
    r.GMonoVCBS = MulDiv(item.quantidade, kAdRemCBS, 1, 2);
  }
  return r;
}

TIBSCBSResultado CalculaIBSCBSItem(const GrupoTributarioLookup& lookup, int idDadosPro, int filialDadosPro,
                                   const util::Date& data, const IbsCbsItem& item) {
  std::optional<long long> group;
  try {
    group = lookup(idDadosPro, filialDadosPro);
  } catch (const std::exception& e) {
    log::Error("CalculaIBSCBSItem - erro ao buscar FK_IBS_CBS_GRUPO_TRIB (FK_ID_DADOSPRO=" +
               std::to_string(idDadosPro) + ", FK_COD_FILIAL=" + std::to_string(filialDadosPro) + "): " + e.what());
    // The failed lookup counts as no group, which CalculaIBSCBS then raises to the default group.
    group.reset();
  }
  return CalculaIBSCBS(group, data, item);
}

}  // namespace tessaro::fiscal
