#pragma once
// The authority's arithmetic rules, checked on our side before a document is
// signed and sent: a document that breaks one would only cost a round trip
// and a rejection. One table holds the rules (NfeRules()); each names the
// authority's rejection code where it publishes one, and a broken rule is
// reported with the figures that break it.
#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfe_document.h"

namespace tessaro::fiscal {

struct RuleViolation {
  int code = 0;           // the authority's rejection code; 0 when it publishes none for the rule
  std::string rule;       // short name of the rule ("vNF", "qCom x vUnCom", ...)
  std::string message;    // what differs, with the figures
};

struct NfeRule {
  int code;
  std::string name;
  std::string description;  // the authority's wording of the rejection
  // Appends one text per breach (an item rule may break on several items).
  std::function<void(const NfeDocument& doc, std::vector<std::string>& breaches)> check;
};

// Every rule, in the order they are checked.
const std::vector<NfeRule>& NfeRules();

// The rules the document breaks (empty when it keeps them all).
std::vector<RuleViolation> CheckNfeRules(const NfeDocument& doc);

// One line per violation: "Regra 610 (vNF): ...".
std::string FormatViolations(const std::vector<RuleViolation>& violations);

// The tolerance of the authority for quantity x unit value against the item's
// value (one cent, either way).
inline constexpr Money kProductTolerance = Money::Cents(1);

}  // namespace tessaro::fiscal
