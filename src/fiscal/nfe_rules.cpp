/*
 * Builds a fixed list of NF-e consistency rules once and runs them against a read NfeDocument.
 * Each NfeRule pairs a code (0 when it has none), a name and a description with a check that
 * appends one text per breach to an output vector. CheckNfeRules prefixes each text with its
 * rule's description in rule order, and FormatViolations joins the results into lines. Most rules
 * compare a declared total with the sum of one item figure, counting absent optional amounts as
 * zero; the others check item arithmetic, the invoice value, payments, billing and the IBS/CBS
 * totals.
 */
#include "fiscal/nfe_rules.h"

#include <cstdlib>

namespace tessaro::fiscal {

namespace {

// Renders amounts with two decimals for the breach texts.
std::string T(Money m) { return m.Text(2); }
// An absent optional amount counts as zero in every sum and comparison.
Money Or0(const OptMoney& m) { return m.value_or(Money()); }

Money Abs(Money m) { return m < Money() ? -m : m; }

// Quantity x unit value at four decimals each, rounded to cents.
__extension__ using Wide = __int128;
// Both raw values are at scale 10^4, so their product is at 10^8; dividing by 10^6 gives cents,
// and 128 bits keep the product from overflowing. Division truncates toward zero and the remainder
// keeps the sign, so rounding is half away from zero. For example, 2.5000 x 3.3333 gives raw
// 833325000, which is 833 cents with a remainder of 325000, so the result is 8.33.
Money Product(Money quantity, Money unit) {
  Wide raw = static_cast<Wide>(quantity.Raw()) * unit.Raw();  // scale 10^8
  Wide cents = raw / 1000000;
  Wide rest = raw % 1000000;
  if (rest >= 500000) ++cents;
  else if (rest <= -500000) --cents;
  return Money::Cents(static_cast<std::int64_t>(cents));
}

// A total of ICMSTot against the sum of one figure over the items.
NfeRule SumRule(int code, const std::string& name, const std::string& description, Money IcmsTot::*total,
                std::function<Money(const Det&)> item) {
  // The name, the member pointer and the item accessor are captured by value, so the rule outlives
  // the arguments. The comparison is exact, with no tolerance, so a one-cent difference is
  // reported.
  return NfeRule{code, name, description, [name, total, item](const NfeDocument& doc, std::vector<std::string>& out) {
                   Money sum;
                   for (const Det& d : doc.det) sum += item(d);
                   Money declared = doc.total.icms.*total;
                   if (declared != sum) out.push_back("total " + name + " " + T(declared) + ", soma dos itens " + T(sum));
                 }};
}

// The IBS/CBS totals against the item sums.
NfeRule IbsCbsRule(const std::string& name, Money IbsCbsTot::*total, OptMoney IbsCbs::*item) {
  // Carries code 0 and does nothing unless the document declares IBSCBSTot. Items without an
  // IBSCBS group add nothing, and an absent item amount adds zero.
  return NfeRule{0, name, "Total de " + name + " do IBS/CBS difere do somatorio dos itens",
                 [name, total, item](const NfeDocument& doc, std::vector<std::string>& out) {
                   if (!doc.total.ibscbs) return;
                   Money sum;
                   for (const Det& d : doc.det)
                     if (d.imposto.ibscbs) sum += Or0((*d.imposto.ibscbs).*item);
                   Money declared = (*doc.total.ibscbs).*total;
                   if (declared != sum)
                     out.push_back("total " + name + " " + T(declared) + ", soma dos itens " + T(sum));
                 }};
}

// Only indTot 1 counts; ReadDet already turns an absent indTot into 1.
bool CountsInTotal(const Det& d) { return d.prod.indTot == 1; }

// Push order is the order in which violations are reported.
std::vector<NfeRule> BuildRules() {
  std::vector<NfeRule> r;
  // Items: value against quantity x unit value.
  r.push_back({629, "qCom x vUnCom",
               "Valor do Produto difere do produto Valor Unitario de Comercializacao e Quantidade Comercial",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 // n numbers the items from 1 for the messages.
                 int n = 0;
                 for (const Det& d : doc.det) {
                   ++n;
                   Money expected = Product(d.prod.qCom, d.prod.vUnCom);
                   // Only a difference strictly above kProductTolerance is reported, so one
                   // exactly at the tolerance passes.
                   if (Abs(expected - d.prod.vProd) > kProductTolerance)
                     out.push_back("item " + std::to_string(n) + ": qCom " + d.prod.qCom.Text(4) + " x vUnCom " +
                                   d.prod.vUnCom.Text(4) + " = " + T(expected) + ", vProd " + T(d.prod.vProd));
                 }
               }});
  r.push_back({630, "qTrib x vUnTrib",
               "Valor do Produto difere do produto Valor Unitario de Tributacao e Quantidade Tributavel",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 int n = 0;
                 for (const Det& d : doc.det) {
                   ++n;
                   Money expected = Product(d.prod.qTrib, d.prod.vUnTrib);
                   if (Abs(expected - d.prod.vProd) > kProductTolerance)
                     out.push_back("item " + std::to_string(n) + ": qTrib " + d.prod.qTrib.Text(4) + " x vUnTrib " +
                                   d.prod.vUnTrib.Text(4) + " = " + T(expected) + ", vProd " + T(d.prod.vProd));
                 }
               }});

  // Totals against the sums of the items.
  const auto icms = [](const Det& d) -> const Icms& { return d.imposto.icms; };
  r.push_back(SumRule(531, "vBC", "Total da BC ICMS difere do somatorio dos itens", &IcmsTot::vBC,
                      [icms](const Det& d) { return Or0(icms(d).vBC); }));
  r.push_back(SumRule(532, "vICMS", "Total do ICMS difere do somatorio dos itens", &IcmsTot::vICMS,
                      [icms](const Det& d) { return Or0(icms(d).vICMS); }));
  r.push_back(SumRule(0, "vFCP", "Total do FCP difere do somatorio dos itens", &IcmsTot::vFCP,
                      [icms](const Det& d) { return Or0(icms(d).vFCP); }));
  r.push_back(SumRule(533, "vBCST", "Total da BC ICMS-ST difere do somatorio dos itens", &IcmsTot::vBCST,
                      [icms](const Det& d) { return Or0(icms(d).vBCST); }));
  // The total vST is matched against the item's vICMSST, whose name differs from the total's.
  r.push_back(SumRule(534, "vST", "Total do ICMS-ST difere do somatorio dos itens", &IcmsTot::vST,
                      [icms](const Det& d) { return Or0(icms(d).vICMSST); }));
  r.push_back(SumRule(0, "vFCPST", "Total do FCP-ST difere do somatorio dos itens", &IcmsTot::vFCPST,
                      [icms](const Det& d) { return Or0(icms(d).vFCPST); }));
  r.push_back(SumRule(0, "vFCPSTRet", "Total do FCP-ST retido difere do somatorio dos itens", &IcmsTot::vFCPSTRet,
                      [icms](const Det& d) { return Or0(icms(d).vFCPSTRet); }));
  // Items with indTot other than 1 are left out of the vProd sum.
  r.push_back(SumRule(564, "vProd", "Total do Produto / Servico difere do somatorio dos itens", &IcmsTot::vProd,
                      [](const Det& d) { return CountsInTotal(d) ? d.prod.vProd : Money(); }));
  r.push_back(SumRule(535, "vFrete", "Total do Frete difere do somatorio dos itens", &IcmsTot::vFrete,
                      [](const Det& d) { return Or0(d.prod.vFrete); }));
  r.push_back(SumRule(536, "vSeg", "Total do Seguro difere do somatorio dos itens", &IcmsTot::vSeg,
                      [](const Det& d) { return Or0(d.prod.vSeg); }));
  r.push_back(SumRule(537, "vDesc", "Total do Desconto difere do somatorio dos itens", &IcmsTot::vDesc,
                      [](const Det& d) { return Or0(d.prod.vDesc); }));
  r.push_back(SumRule(604, "vOutro", "Total do vOutro difere do somatorio dos itens", &IcmsTot::vOutro,
                      [](const Det& d) { return Or0(d.prod.vOutro); }));
  // Items without a PIS group (and, below, without COFINS) add zero.
  r.push_back(SumRule(602, "vPIS", "Total do PIS difere do somatorio dos itens", &IcmsTot::vPIS,
                      [](const Det& d) { return d.imposto.pis ? Or0(d.imposto.pis->v) : Money(); }));
  r.push_back(SumRule(603, "vCOFINS", "Total do COFINS difere do somatorio dos itens", &IcmsTot::vCOFINS,
                      [](const Det& d) { return d.imposto.cofins ? Or0(d.imposto.cofins->v) : Money(); }));
  r.push_back({685, "vTotTrib", "Total do Valor Aproximado dos Tributos difere do somatorio dos itens",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 // Checked only when the total declares vTotTrib, which ReadTotal keeps optional.
                 if (!doc.total.icms.vTotTrib) return;
                 Money sum;
                 for (const Det& d : doc.det) sum += Or0(d.imposto.vTotTrib);
                 if (*doc.total.icms.vTotTrib != sum)
                   out.push_back("total vTotTrib " + T(*doc.total.icms.vTotTrib) + ", soma dos itens " + T(sum));
               }});

  // The invoice's value from its parts.
  r.push_back({610, "vNF", "Total da NF difere do somatorio dos Valores compoe o valor Total da NF",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 const IcmsTot& t = doc.total.icms;
                 // Exact comparison. For example, vProd 100.00, vDesc 10.00 and vFrete 5.00 with
                 // the rest zero require a vNF of 95.00.
                 Money expected = t.vProd - t.vDesc - t.vICMSDeson + t.vST + t.vFCPST + t.vFrete + t.vSeg + t.vOutro +
                                  t.vII + t.vIPI + t.vIPIDevol;
                 if (expected != t.vNF)
                   out.push_back("vNF " + T(t.vNF) + ", calculado " + T(expected) + " (vProd " + T(t.vProd) +
                                 " - vDesc " + T(t.vDesc) + " - vICMSDeson " + T(t.vICMSDeson) + " + vST " + T(t.vST) +
                                 " + vFCPST " + T(t.vFCPST) + " + vFrete " + T(t.vFrete) + " + vSeg " + T(t.vSeg) +
                                 " + vOutro " + T(t.vOutro) + " + vII " + T(t.vII) + " + vIPI " + T(t.vIPI) +
                                 " + vIPIDevol " + T(t.vIPIDevol) + ")");
               }});

  // Payments and change against the invoice's value. "Sem pagamento" (90)
  // carries no value and is left out of the sums.
  r.push_back({0, "pagamentos", "Soma dos pagamentos menos o troco difere do total da NF",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 Money paid;
                 bool any = false;
                 for (const DetPag& p : doc.pag.detPag) {
                   // A "90" entry is skipped. If every entry is skipped, or there is none, any
                   // stays false and the rule reports nothing.
                   if (p.tPag == "90") continue;
                   paid += p.vPag;
                   any = true;
                 }
                 if (!any) return;
                 Money change = Or0(doc.pag.vTroco);
                 Money vNF = doc.total.icms.vNF;
                 // Underpayment is reported alone. Otherwise payments minus change must equal vNF:
                 // paying 100.00 on a vNF of 95.00 with no vTroco reports an expected change of
                 // 5.00.
                 if (paid < vNF)
                   out.push_back("soma dos pagamentos " + T(paid) + " menor que vNF " + T(vNF));
                 else if (paid - change != vNF)
                   out.push_back("soma dos pagamentos " + T(paid) + " - troco " + T(change) + " = " + T(paid - change) +
                                 ", vNF " + T(vNF) + " (troco esperado " + T(paid - vNF) + ")");
               }});

  // Installments against the invoice's net value.
  r.push_back({0, "fatura", "Valor liquido da fatura difere do valor original menos o desconto",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 // Runs only with cobr; its two checks are independent, so both may report.
                 if (!doc.cobr) return;
                 const Cobr& c = *doc.cobr;
                 if (c.vOrig - c.vDesc != c.vLiq)
                   out.push_back("vLiq " + T(c.vLiq) + ", vOrig " + T(c.vOrig) + " - vDesc " + T(c.vDesc) + " = " +
                                 T(c.vOrig - c.vDesc));
                 if (c.vLiq > doc.total.icms.vNF)
                   out.push_back("vLiq " + T(c.vLiq) + " maior que vNF " + T(doc.total.icms.vNF));
               }});
  r.push_back({0, "duplicatas", "Soma das duplicatas difere do valor liquido da fatura",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 // Skipped when there is no billing or no installment.
                 if (!doc.cobr || doc.cobr->dup.empty()) return;
                 Money sum;
                 for (const Dup& d : doc.cobr->dup) sum += d.vDup;
                 if (sum != doc.cobr->vLiq)
                   out.push_back("soma das " + std::to_string(doc.cobr->dup.size()) + " duplicatas " + T(sum) +
                                 ", vLiq " + T(doc.cobr->vLiq));
               }});

  // The tax reform's totals against the items.
  r.push_back({0, "vIBS do item", "Valor do IBS do item difere da soma do IBS estadual e municipal",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 int n = 0;
                 for (const Det& d : doc.det) {
                   ++n;
                   // Checked only for items whose IBSCBS group has vBC, the case in which
                   // ReadIbsCbs found gIBSCBS amounts.
                   if (!d.imposto.ibscbs || !d.imposto.ibscbs->vBC) continue;
                   const IbsCbs& t = *d.imposto.ibscbs;
                   if (Or0(t.vIBS) != Or0(t.vIBSUF) + Or0(t.vIBSMun))
                     out.push_back("item " + std::to_string(n) + ": vIBS " + T(Or0(t.vIBS)) + ", vIBSUF " +
                                   T(Or0(t.vIBSUF)) + " + vIBSMun " + T(Or0(t.vIBSMun)));
                 }
               }});
  // The IBS/CBS totals and their item fields in the order reported; each of these rules is skipped
  // when IBSCBSTot is absent.
  r.push_back(IbsCbsRule("vBCIBSCBS", &IbsCbsTot::vBCIBSCBS, &IbsCbs::vBC));
  r.push_back(IbsCbsRule("vIBSUF", &IbsCbsTot::vIBSUF, &IbsCbs::vIBSUF));
  r.push_back(IbsCbsRule("vIBSMun", &IbsCbsTot::vIBSMun, &IbsCbs::vIBSMun));
  r.push_back(IbsCbsRule("vCBS", &IbsCbsTot::vCBS, &IbsCbs::vCBS));
  r.push_back({0, "vIBS", "Total do IBS difere da soma do IBS estadual e municipal",
               [](const NfeDocument& doc, std::vector<std::string>& out) {
                 // Compares the declared totals with each other only, not with the items.
                 if (!doc.total.ibscbs) return;
                 const IbsCbsTot& t = *doc.total.ibscbs;
                 if (t.vIBS != t.vIBSUF + t.vIBSMun)
                   out.push_back("total vIBS " + T(t.vIBS) + ", vIBSUF " + T(t.vIBSUF) + " + vIBSMun " + T(t.vIBSMun));
               }});
  return r;
}

}  // namespace

// A function-local static, built on the first call; C++ makes that initialization happen once even
// across threads, and every call returns the same vector.
const std::vector<NfeRule>& NfeRules() {
  static const std::vector<NfeRule> rules = BuildRules();
  return rules;
}

// Each rule gets a fresh breach vector, so its texts are paired only with its own code, name and
// description. An empty result means no rule was breached.
std::vector<RuleViolation> CheckNfeRules(const NfeDocument& doc) {
  std::vector<RuleViolation> out;
  for (const NfeRule& rule : NfeRules()) {
    std::vector<std::string> breaches;
    rule.check(doc, breaches);
    for (auto& b : breaches) out.push_back({rule.code, rule.name, rule.description + ": " + b});
  }
  return out;
}

// Joins the violations with "\n", with no trailing newline; an empty list gives an empty string. A
// code of 0 is left out, giving "Regra (pagamentos): ..." instead of "Regra 610 (vNF): ...".
std::string FormatViolations(const std::vector<RuleViolation>& violations) {
  std::string text;
  for (const auto& v : violations) {
    if (!text.empty()) text += "\n";
    text += "Regra ";
    if (v.code) text += std::to_string(v.code) + " ";
    text += "(" + v.rule + "): " + v.message;
  }
  return text;
}

}  // namespace tessaro::fiscal
