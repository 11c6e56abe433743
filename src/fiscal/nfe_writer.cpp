/*
 * Turns an NfeDocument into NFe 4.00 XML by appending each element, in the layout's order, to one
 * growing string through the Out builder. Out trims and escapes text and formats Money in the
 * layout's number forms. The ICMS group is chosen from the CST or CSOSN and written from a table
 * of fields arranged in blocks; PIS, COFINS and IBS/CBS pick their groups from their own codes.
 * WriteNfe computes the access key once, for the Id attribute and cDV. WriteNfeProc wraps an
 * already signed NFe together with a protocol written by WriteProtNfe.
 */
#include "fiscal/nfe_writer.h"

#include <cstdio>

#include "fiscal/nfe_key.h"
#include "fiscal/xml_util.h"

namespace tessaro::fiscal {

std::string RateText(Money m) {
  std::string s = m.Text(4);
  while (s.size() > 2 && s.back() == '0' && s[s.size() - 3] != '.') s.pop_back();
  return s;
}

namespace {

// Number forms of the layout: fixed two decimals (TDec_1302), fixed four
// (quantities, unit values, TDec_1104RTC) and two-to-four (rates).
enum Fmt { D2, D4, D24 };

std::string Num(Money m, Fmt f) {
  switch (f) {
    case D2: return m.Text(2);
    case D4: return m.Text(4);
    default: return RateText(m);
  }
}

// Accumulates the document as text. Nothing checks that Open and Close balance, so each writer
// closes exactly the tags it opened, in reverse order. Raw text goes in unescaped.
class Out {
 public:
  void Open(const char* tag) { s_ += '<'; s_ += tag; s_ += '>'; }
  void Close(const char* tag) { s_ += "</"; s_ += tag; s_ += '>'; }
  void Raw(const std::string& t) { s_ += t; }
  // A required text element; written even when empty (the schema then says so).
  void Req(const char* tag, const std::string& text) {
    Open(tag);
    // Trimming comes before escaping, so surrounding spaces never reach the document.
    s_ += XmlEscape(Trim(text));
    Close(tag);
  }
  // An optional text element: omitted when blank.
  void Opt(const char* tag, const std::string& text) {
    // Trimmed first, so text made only of spaces is omitted as blank.
    std::string t = Trim(text);
    if (!t.empty()) Req(tag, t);
  }
  void Int(const char* tag, long long v) { Req(tag, std::to_string(v)); }
  void Dec(const char* tag, Money m, Fmt f) { Req(tag, Num(m, f)); }
  // Optional number: written when set.
  void Dec(const char* tag, const OptMoney& m, Fmt f) {
    if (m) Dec(tag, *m, f);
  }
  // Required number: 0 when unset.
  void DecReq(const char* tag, const OptMoney& m, Fmt f) { Dec(tag, m.value_or(Money()), f); }
  // Optional number whose type forbids zero: written only when above 0.
  void DecPos(const char* tag, const OptMoney& m, Fmt f) {
    // Zero and negative values are dropped like unset ones, so an item with vDesc 0.00 writes no
    // vDesc element.
    if (m && *m > Money()) Dec(tag, *m, f);
  }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

// Left-pads with zeros to the width and never cuts a longer number: Pad(35, 2) is 35 and Pad(1234,
// 8) is 00001234.
std::string Pad(long long v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// The emitter's address must carry CEP; the recipient's omits it when blank. Every other field is
// handled the same for both.
void WriteAddress(Out& o, const char* tag, const Address& a, bool emitter) {
  o.Open(tag);
  o.Req("xLgr", a.xLgr);
  o.Req("nro", a.nro);
  o.Opt("xCpl", a.xCpl);
  o.Req("xBairro", a.xBairro);
  o.Req("cMun", a.cMun);
  o.Req("xMun", a.xMun);
  o.Req("UF", a.UF);
  if (emitter) o.Req("CEP", a.CEP);
  else o.Opt("CEP", a.CEP);
  o.Opt("cPais", a.cPais);
  o.Opt("xPais", a.xPais);
  o.Opt("fone", a.fone);
  o.Close(tag);
}

// ---- ICMS: one table per layout group -------------------------------------
// Fields of a group are written in table order. A field belongs to a block:
// block 0 is always written; another block only when one of its fields (or a
// nested block) is set, and then its required fields that are unset go out as
// 0. A zero rate is written as "0.00", which every rate type of the layout
// accepts (the "Opc" rate types only refuse a bare "0"), so a required rate
// is never dropped and an optional one given as 0 survives a round trip.
enum class Kind { Orig, Cst, Csosn, ModBC, ModBCST, Req, Opt };
// One entry of a group table. member is null for the orig, CST, CSOSN, modBC and modBCST kinds,
// which read their own Icms fields, and fmt matters only for Req and Opt. block ties the field to
// an optional sequence. kBlockParent, indexed by that number, names the enclosing block: blocks 6
// and 7 sit inside block 4, and all the others hang from block 0.
struct Field {
  const char* name;
  Kind kind;
  OptMoney Icms::*member;
  Fmt fmt;
  int block;
};
// Parent of each block (nested optional sequences of the layout).
constexpr int kBlockParent[] = {0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0};

// Shorthand for a pointer to an OptMoney member of Icms; it is undefined again once the tables are
// built.
#define M(x) &Icms::x
struct Group {
  const char* tag;
  std::vector<Field> fields;
};

// Concatenates the parts in the order given, which becomes the element order in the XML.
std::vector<Field> Join(std::initializer_list<std::vector<Field>> parts) {
  std::vector<Field> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<Field> kHead = {{"orig", Kind::Orig, nullptr, D2, 0}, {"CST", Kind::Cst, nullptr, D2, 0}};
const std::vector<Field> kHeadSN = {{"orig", Kind::Orig, nullptr, D2, 0},
                                    {"CSOSN", Kind::Csosn, nullptr, D2, 0}};
const std::vector<Field> kOwn = {{"modBC", Kind::ModBC, nullptr, D2, 0},
                                 {"vBC", Kind::Req, M(vBC), D2, 0},
                                 {"pICMS", Kind::Req, M(pICMS), D24, 0},
                                 {"vICMS", Kind::Req, M(vICMS), D2, 0}};
const std::vector<Field> kOwnRed = {{"modBC", Kind::ModBC, nullptr, D2, 0},
                                    {"pRedBC", Kind::Req, M(pRedBC), D24, 0},
                                    {"vBC", Kind::Req, M(vBC), D2, 0},
                                    {"pICMS", Kind::Req, M(pICMS), D24, 0},
                                    {"vICMS", Kind::Req, M(vICMS), D2, 0}};
// FCP on the own operation, block 1: written only when vBCFCP, pFCP or vFCP is set, with the unset
// ones going out as 0. ICMS00 uses the same block without vBCFCP.
const std::vector<Field> kFcpBlock = {{"vBCFCP", Kind::Req, M(vBCFCP), D2, 1},
                                      {"pFCP", Kind::Req, M(pFCP), D24, 1},
                                      {"vFCP", Kind::Req, M(vFCP), D2, 1}};
const std::vector<Field> kFcp00 = {{"pFCP", Kind::Req, M(pFCP), D24, 1},
                                   {"vFCP", Kind::Req, M(vFCP), D2, 1}};
// Block 0 in these tables, so ICMS10, ICMS30, ICMS70, ICMSSN201 and ICMSSN202 always write the ST
// fields; pMVAST and pRedBCST appear only when set.
const std::vector<Field> kSt = {{"modBCST", Kind::ModBCST, nullptr, D2, 0},
                                {"pMVAST", Kind::Opt, M(pMVAST), D24, 0},
                                {"pRedBCST", Kind::Opt, M(pRedBCST), D24, 0},
                                {"vBCST", Kind::Req, M(vBCST), D2, 0},
                                {"pICMSST", Kind::Req, M(pICMSST), D24, 0},
                                {"vICMSST", Kind::Req, M(vICMSST), D2, 0}};
// FCP on ST, block 2: written only when one of its three values is set.
const std::vector<Field> kFcpSt = {{"vBCFCPST", Kind::Req, M(vBCFCPST), D2, 2},
                                   {"pFCPST", Kind::Req, M(pFCPST), D24, 2},
                                   {"vFCPST", Kind::Req, M(vFCPST), D2, 2}};
// Retained ST, block 3, for ICMS60 and ICMSSN500. vICMSSubstituto stays optional even inside an
// active block.
const std::vector<Field> kStRet = {{"vBCSTRet", Kind::Req, M(vBCSTRet), D2, 3},
                                   {"pST", Kind::Req, M(pST), D24, 3},
                                   {"vICMSSubstituto", Kind::Opt, M(vICMSSubstituto), D2, 3},
                                   {"vICMSSTRet", Kind::Req, M(vICMSSTRet), D2, 3}};
// Two more blocks for the same groups: block 9 holds retained FCP on ST, and block 10 holds the
// effective-rate values.
const std::vector<Field> kStRetMore = {{"vBCFCPSTRet", Kind::Req, M(vBCFCPSTRet), D2, 9},
                                       {"pFCPSTRet", Kind::Req, M(pFCPSTRet), D24, 9},
                                       {"vFCPSTRet", Kind::Req, M(vFCPSTRet), D2, 9},
                                       {"pRedBCEfet", Kind::Req, M(pRedBCEfet), D24, 10},
                                       {"vBCEfet", Kind::Req, M(vBCEfet), D2, 10},
                                       {"pICMSEfet", Kind::Req, M(pICMSEfet), D24, 10},
                                       {"vICMSEfet", Kind::Req, M(vICMSEfet), D2, 10}};
// Block 0 here, so ICMSSN101 and ICMSSN201 always carry the credit fields, 0 when unset; ICMSSN900
// moves them to block 8.
const std::vector<Field> kCredSN = {{"pCredSN", Kind::Req, M(pCredSN), D24, 0},
                                    {"vCredICMSSN", Kind::Req, M(vCredICMSSN), D2, 0}};

// Takes the list by value, so the shared tables keep their block numbers and only the copy is
// renumbered.
std::vector<Field> InBlock(std::vector<Field> f, int block) {
  for (auto& x : f) x.block = block;
  return f;
}

// Built once, on first use, and shared by every call. ICMS51 puts modBC alone in block 5 and its
// other values in block 0 as optional, so each appears only when set. ICMS90 uses block 4 for its
// own ICMS, 6 for deferral and 7 for FCP (both nested in 4), and 5 for ST. ICMSSN900 uses 4 for
// its own ICMS, 5 for ST and 8 for credit.
const std::vector<Group>& Groups() {
  static const std::vector<Group> g = {
      {"ICMS00", Join({kHead, kOwn, kFcp00})},
      {"ICMS10", Join({kHead, kOwn, kFcpBlock, kSt, kFcpSt})},
      {"ICMS20", Join({kHead, kOwnRed, kFcpBlock})},
      {"ICMS30", Join({kHead, kSt, kFcpSt})},
      {"ICMS40", kHead},
      {"ICMS51", Join({kHead,
                       {{"modBC", Kind::ModBC, nullptr, D2, 5},
                        {"pRedBC", Kind::Opt, M(pRedBC), D24, 0},
                        {"vBC", Kind::Opt, M(vBC), D2, 0},
                        {"pICMS", Kind::Opt, M(pICMS), D24, 0},
                        {"vICMSOp", Kind::Opt, M(vICMSOp), D2, 0},
                        {"pDif", Kind::Opt, M(pDif), D24, 0},
                        {"vICMSDif", Kind::Opt, M(vICMSDif), D2, 0},
                        {"vICMS", Kind::Opt, M(vICMS), D2, 0}},
                       kFcpBlock})},
      {"ICMS60", Join({kHead, kStRet, kStRetMore})},
      {"ICMS70", Join({kHead, kOwnRed, kFcpBlock, kSt, kFcpSt})},
      {"ICMS90", Join({kHead,
                       {{"modBC", Kind::ModBC, nullptr, D2, 4},
                        {"vBC", Kind::Req, M(vBC), D2, 4},
                        {"pRedBC", Kind::Opt, M(pRedBC), D24, 4},
                        {"pICMS", Kind::Req, M(pICMS), D24, 4},
                        {"vICMSOp", Kind::Req, M(vICMSOp), D2, 6},
                        {"pDif", Kind::Req, M(pDif), D24, 6},
                        {"vICMSDif", Kind::Req, M(vICMSDif), D2, 6},
                        {"vICMS", Kind::Req, M(vICMS), D2, 4},
                        {"vBCFCP", Kind::Req, M(vBCFCP), D2, 7},
                        {"pFCP", Kind::Req, M(pFCP), D24, 7},
                        {"vFCP", Kind::Req, M(vFCP), D2, 7}},
                       InBlock(kSt, 5), kFcpSt})},
      {"ICMSSN101", Join({kHeadSN, kCredSN})},
      {"ICMSSN102", kHeadSN},
      {"ICMSSN201", Join({kHeadSN, kSt, kFcpSt, kCredSN})},
      {"ICMSSN202", Join({kHeadSN, kSt, kFcpSt})},
      {"ICMSSN500", Join({kHeadSN, kStRet, kStRetMore})},
      {"ICMSSN900", Join({kHeadSN,
                          {{"modBC", Kind::ModBC, nullptr, D2, 4},
                           {"vBC", Kind::Req, M(vBC), D2, 4},
                           {"pRedBC", Kind::Opt, M(pRedBC), D24, 4},
                           {"pICMS", Kind::Req, M(pICMS), D24, 4},
                           {"vICMS", Kind::Req, M(vICMS), D2, 4}},
                          InBlock(kSt, 5), kFcpSt, InBlock(kCredSN, 8)})},
  };
  return g;
}
#undef M

// A non-empty CSOSN decides the group and the CST is then ignored; an unlisted CSOSN lands in
// ICMSSN900. CSTs 40, 41 and 50 share ICMS40, and the other eight listed map to a group by name,
// so CST 70 gives ICMS70. Any other CST, an empty one included, throws invalid_argument.
const Group& GroupOf(const Icms& icms) {
  auto find = [](const char* tag) -> const Group& {
    for (const auto& g : Groups())
      if (std::string(g.tag) == tag) return g;
    return Groups().front();
  };
  if (!icms.CSOSN.empty()) {
    const std::string& c = icms.CSOSN;
    if (c == "101") return find("ICMSSN101");
    if (c == "102" || c == "103" || c == "300" || c == "400") return find("ICMSSN102");
    if (c == "201") return find("ICMSSN201");
    if (c == "202" || c == "203") return find("ICMSSN202");
    if (c == "500") return find("ICMSSN500");
    return find("ICMSSN900");
  }
  const std::string& c = icms.CST;
  if (c == "40" || c == "41" || c == "50") return find("ICMS40");
  for (const char* own : {"00", "10", "20", "30", "51", "60", "70", "90"})
    if (c == own) return find((std::string("ICMS") + own).c_str());
  throw std::invalid_argument("CST de ICMS nao suportado: " + c);
}

// The orig, CST and CSOSN kinds report unset, so they never switch a block on.
bool FieldSet(const Icms& icms, const Field& f) {
  switch (f.kind) {
    case Kind::ModBC: return icms.modBC.has_value();
    case Kind::ModBCST: return icms.modBCST.has_value();
    case Kind::Req:
    case Kind::Opt: return (icms.*f.member).has_value();
    default: return false;
  }
}

// A block is on when one of its own fields is set, or a field of a block whose parent it is. Take
// ICMS90 with only pDif given. pDif sits in block 6, whose parent is 4, so blocks 4 and 6 are on.
// modBC then goes out as 3, and vBC, pICMS, vICMSOp, vICMSDif and vICMS as 0 beside pDif. The ST
// block 5, the FCP block 7 and the FCP-on-ST block 2 stay off.
bool BlockActive(const Icms& icms, const Group& g, int block) {
  if (block == 0) return true;
  for (const auto& f : g.fields) {
    if (f.block == block && FieldSet(icms, f)) return true;
    if (f.block != block && f.block != 0 && kBlockParent[f.block] == block && FieldSet(icms, f)) return true;
  }
  return false;
}

// Walks the chosen group's fields in table order and skips each one whose block is off. A required
// modBC missing from the data goes out as 3, and a missing modBCST as 4. In ICMS51, modBC is in
// block 5, which is on only when modBC is set.
void WriteIcms(Out& o, const Icms& icms) {
  const Group& g = GroupOf(icms);
  o.Open("ICMS");
  o.Open(g.tag);
  for (const auto& f : g.fields) {
    if (!BlockActive(icms, g, f.block)) continue;
    switch (f.kind) {
      case Kind::Orig: o.Int("orig", icms.orig); break;
      case Kind::Cst: o.Req("CST", icms.CST); break;
      case Kind::Csosn: o.Req("CSOSN", icms.CSOSN); break;
      case Kind::ModBC:
        // ICMS51 carries modBC only when given; elsewhere it is required.
        if (f.block == 5) { if (icms.modBC) o.Int("modBC", *icms.modBC); }
        else o.Int("modBC", icms.modBC.value_or(3));
        break;
      case Kind::ModBCST: o.Int("modBCST", icms.modBCST.value_or(4)); break;
      case Kind::Req: o.DecReq(f.name, icms.*f.member, f.fmt); break;
      case Kind::Opt: o.Dec(f.name, icms.*f.member, f.fmt); break;
    }
  }
  o.Close(g.tag);
  o.Close("ICMS");
}

// ---- PIS / COFINS -----------------------------------------------------------
void WritePisCofins(Out& o, const PisCofins& t, const std::string& tax) {
  const std::string& c = t.CST;
  const char* rate = tax == "PIS" ? "pPIS" : "pCOFINS";
  const char* value = tax == "PIS" ? "vPIS" : "vCOFINS";
  std::string group;
  // The group follows the CST: 01 and 02 take the rate form and 03 the quantity form. A
  // two-character code from 04 to 09 takes NT, which carries the CST alone. Anything else takes
  // Outr. The range test compares strings, so 06 is NT while 49 falls to Outr.
  if (c == "01" || c == "02") group = tax + "Aliq";
  else if (c == "03") group = tax + "Qtde";
  else if (c >= "04" && c <= "09" && c.size() == 2) group = tax + "NT";
  else group = tax + "Outr";
  o.Open(tax.c_str());
  o.Open(group.c_str());
  o.Req("CST", c);
  if (group == tax + "Aliq") {
    o.DecReq("vBC", t.vBC, D2);
    o.DecReq(rate, t.p, D24);
    o.DecReq(value, t.v, D2);
  } else if (group == tax + "Qtde") {
    o.DecReq("qBCProd", t.qBCProd, D4);
    o.DecReq("vAliqProd", t.vAliqProd, D4);
    o.DecReq(value, t.v, D2);
  } else if (group == tax + "Outr") {
    // Outr writes the quantity form only when a quantity is given without a base value; otherwise
    // it writes the rate form, with missing figures as 0.
    if (t.qBCProd && !t.vBC) {
      o.DecReq("qBCProd", t.qBCProd, D4);
      o.DecReq("vAliqProd", t.vAliqProd, D4);
    } else {
      o.DecReq("vBC", t.vBC, D2);
      o.DecReq(rate, t.p, D24);
    }
    o.DecReq(value, t.v, D2);
  }
  o.Close(group.c_str());
  o.Close(tax.c_str());
}

// ---- IBS / CBS --------------------------------------------------------------
void WriteTax(Out& o, const char* tag, const char* rateTag, const OptMoney& rate,
              const OptMoney& red, const OptMoney& efet, const char* valueTag, const OptMoney& value) {
  // The rate and value are required and go out as 0 when unset. gRed appears when either reduction
  // figure is given, and the other is then written as 0.
  o.Open(tag);
  o.DecReq(rateTag, rate, D24);
  if (red || efet) {
    o.Open("gRed");
    o.DecReq("pRedAliq", red, D24);
    o.DecReq("pAliqEfet", efet, D24);
    o.Close("gRed");
  }
  o.DecReq(valueTag, value, D2);
  o.Close(tag);
}

void WriteIbsCbs(Out& o, const IbsCbs& t) {
  o.Open("IBSCBS");
  o.Req("CST", t.CST);
  o.Req("cClassTrib", t.cClassTrib);
  // A base value selects the regular group and wins over a retained monophase quantity. With
  // neither, only CST and cClassTrib are written.
  if (t.vBC) {
    o.Open("gIBSCBS");
    o.Dec("vBC", *t.vBC, D2);
    WriteTax(o, "gIBSUF", "pIBSUF", t.pIBSUF, t.pRedAliqIBSUF, t.pAliqEfetIBSUF, "vIBSUF", t.vIBSUF);
    WriteTax(o, "gIBSMun", "pIBSMun", t.pIBSMun, t.pRedAliqIBSMun, t.pAliqEfetIBSMun, "vIBSMun", t.vIBSMun);
    o.DecReq("vIBS", t.vIBS, D2);
    WriteTax(o, "gCBS", "pCBS", t.pCBS, t.pRedAliqCBS, t.pAliqEfetCBS, "vCBS", t.vCBS);
    o.Close("gIBSCBS");
  } else if (t.qBCMonoRet) {
    o.Open("gIBSCBSMono");
    o.Open("gMonoRet");
    o.Dec("qBCMonoRet", *t.qBCMonoRet, D4);
    o.DecReq("adRemIBSRet", t.adRemIBSRet, D24);
    o.DecReq("vIBSMonoRet", t.vIBSMonoRet, D2);
    o.DecReq("adRemCBSRet", t.adRemCBSRet, D24);
    o.DecReq("vCBSMonoRet", t.vCBSMonoRet, D2);
    o.Close("gMonoRet");
    // Tax retained earlier in the chain: nothing is due on this item.
    o.Dec("vTotIBSMonoItem", Money(), D2);
    o.Dec("vTotCBSMonoItem", Money(), D2);
    o.Close("gIBSCBSMono");
  }
  o.Close("IBSCBS");
}

void WriteDet(Out& o, const Det& d, int nItem) {
  // nItem is the item's 1-based position, counted by WriteNfe.
  o.Raw("<det nItem=\"" + std::to_string(nItem) + "\">");
  const Prod& p = d.prod;
  o.Open("prod");
  o.Req("cProd", p.cProd);
  o.Req("cEAN", p.cEAN);
  o.Req("xProd", p.xProd);
  o.Req("NCM", p.NCM);
  o.Opt("CEST", p.CEST);
  o.Opt("cBenef", p.cBenef);
  o.Req("CFOP", p.CFOP);
  o.Req("uCom", p.uCom);
  o.Dec("qCom", p.qCom, D4);
  o.Dec("vUnCom", p.vUnCom, D4);
  o.Dec("vProd", p.vProd, D2);
  o.Req("cEANTrib", p.cEANTrib);
  o.Req("uTrib", p.uTrib);
  o.Dec("qTrib", p.qTrib, D4);
  o.Dec("vUnTrib", p.vUnTrib, D4);
  // Freight, insurance, discount and other charges appear only when above zero.
  o.DecPos("vFrete", p.vFrete, D2);
  o.DecPos("vSeg", p.vSeg, D2);
  o.DecPos("vDesc", p.vDesc, D2);
  o.DecPos("vOutro", p.vOutro, D2);
  o.Int("indTot", p.indTot);
  o.Close("prod");
  o.Open("imposto");
  // vTotTrib and ICMS are written for every item; PIS, COFINS and IBS/CBS only when the item has
  // them.
  o.Dec("vTotTrib", d.imposto.vTotTrib, D2);
  WriteIcms(o, d.imposto.icms);
  if (d.imposto.pis) WritePisCofins(o, *d.imposto.pis, "PIS");
  if (d.imposto.cofins) WritePisCofins(o, *d.imposto.cofins, "COFINS");
  if (d.imposto.ibscbs) WriteIbsCbs(o, *d.imposto.ibscbs);
  o.Close("imposto");
  o.Opt("infAdProd", d.infAdProd);
  o.Dec("vItem", d.vItem, D2);
  o.Close("det");
}

// Every ICMSTot value is written, zeros included. In IBSCBSTot the deferral, devolution and
// presumed-credit values are always 0; only the base and the IBS and CBS amounts come from the
// document.
void WriteTotal(Out& o, const Total& t) {
  const IcmsTot& i = t.icms;
  o.Open("total");
  o.Open("ICMSTot");
  o.Dec("vBC", i.vBC, D2);
  o.Dec("vICMS", i.vICMS, D2);
  o.Dec("vICMSDeson", i.vICMSDeson, D2);
  o.Dec("vFCP", i.vFCP, D2);
  o.Dec("vBCST", i.vBCST, D2);
  o.Dec("vST", i.vST, D2);
  o.Dec("vFCPST", i.vFCPST, D2);
  o.Dec("vFCPSTRet", i.vFCPSTRet, D2);
  o.Dec("vProd", i.vProd, D2);
  o.Dec("vFrete", i.vFrete, D2);
  o.Dec("vSeg", i.vSeg, D2);
  o.Dec("vDesc", i.vDesc, D2);
  o.Dec("vII", i.vII, D2);
  o.Dec("vIPI", i.vIPI, D2);
  o.Dec("vIPIDevol", i.vIPIDevol, D2);
  o.Dec("vPIS", i.vPIS, D2);
  o.Dec("vCOFINS", i.vCOFINS, D2);
  o.Dec("vOutro", i.vOutro, D2);
  o.Dec("vNF", i.vNF, D2);
  o.Dec("vTotTrib", i.vTotTrib, D2);
  o.Close("ICMSTot");
  if (t.ibscbs) {
    const IbsCbsTot& r = *t.ibscbs;
    const Money zero;
    o.Open("IBSCBSTot");
    o.Dec("vBCIBSCBS", r.vBCIBSCBS, D2);
    o.Open("gIBS");
    o.Open("gIBSUF");
    o.Dec("vDif", zero, D2);
    o.Dec("vDevTrib", zero, D2);
    o.Dec("vIBSUF", r.vIBSUF, D2);
    o.Close("gIBSUF");
    o.Open("gIBSMun");
    o.Dec("vDif", zero, D2);
    o.Dec("vDevTrib", zero, D2);
    o.Dec("vIBSMun", r.vIBSMun, D2);
    o.Close("gIBSMun");
    o.Dec("vIBS", r.vIBS, D2);
    o.Dec("vCredPres", zero, D2);
    o.Dec("vCredPresCondSus", zero, D2);
    o.Close("gIBS");
    o.Open("gCBS");
    o.Dec("vDif", zero, D2);
    o.Dec("vDevTrib", zero, D2);
    o.Dec("vCBS", r.vCBS, D2);
    o.Dec("vCredPres", zero, D2);
    o.Dec("vCredPresCondSus", zero, D2);
    o.Close("gCBS");
    o.Close("IBSCBSTot");
  }
  // vNFTot appears only when above zero.
  o.DecPos("vNFTot", t.vNFTot, D2);
  o.Close("total");
}

}  // namespace

// ComputeKey runs on the document here, so Id and cDV follow its current fields. cDV is the key's
// last digit (position 43 of the 44), and cUF and cNF are zero-padded to 2 and 8 digits.
std::string WriteNfe(const NfeDocument& doc) {
  const std::string key = ComputeKey(doc);
  const Ide& ide = doc.ide;
  Out o;
  o.Raw(std::string("<NFe xmlns=\"") + kNfeNs + "\"><infNFe versao=\"4.00\" Id=\"NFe" + key + "\">");
  o.Open("ide");
  o.Req("cUF", Pad(ide.cUF, 2));
  o.Req("cNF", Pad(ide.cNF, 8));
  o.Req("natOp", ide.natOp);
  o.Int("mod", ide.mod);
  o.Int("serie", ide.serie);
  o.Int("nNF", ide.nNF);
  o.Req("dhEmi", FormatDateTimeTz(ide.dhEmi));
  o.Int("tpNF", ide.tpNF);
  o.Int("idDest", ide.idDest);
  o.Req("cMunFG", ide.cMunFG);
  o.Int("tpImp", ide.tpImp);
  o.Int("tpEmis", ide.tpEmis);
  o.Req("cDV", key.substr(43));
  o.Int("tpAmb", ide.tpAmb);
  o.Int("finNFe", ide.finNFe);
  o.Int("indFinal", ide.indFinal);
  o.Int("indPres", ide.indPres);
  o.Int("procEmi", ide.procEmi);
  o.Req("verProc", ide.verProc);
  for (const auto& ref : ide.refNFe) {
    o.Open("NFref");
    o.Req("refNFe", ref);
    o.Close("NFref");
  }
  o.Close("ide");

  const Emit& e = doc.emit;
  o.Open("emit");
  // The CNPJ wins when both are filled, and with no CNPJ the CPF element is written even if empty.
  // The recipient, by contrast, gets neither when both are blank.
  if (!e.CNPJ.empty()) o.Req("CNPJ", e.CNPJ);
  else o.Req("CPF", e.CPF);
  o.Req("xNome", e.xNome);
  o.Opt("xFant", e.xFant);
  WriteAddress(o, "enderEmit", e.ender, true);
  o.Req("IE", e.IE);
  o.Int("CRT", e.CRT);
  o.Close("emit");

  if (doc.dest) {
    const Dest& d = *doc.dest;
    o.Open("dest");
    if (!d.CNPJ.empty()) o.Req("CNPJ", d.CNPJ);
    else if (!d.CPF.empty()) o.Req("CPF", d.CPF);
    o.Opt("xNome", d.xNome);
    if (d.ender) WriteAddress(o, "enderDest", *d.ender, false);
    o.Int("indIEDest", d.indIEDest);
    o.Opt("IE", d.IE);
    o.Opt("email", d.email);
    o.Close("dest");
  }

  int n = 0;
  for (const auto& d : doc.det) WriteDet(o, d, ++n);
  WriteTotal(o, doc.total);

  o.Open("transp");
  o.Int("modFrete", doc.modFrete);
  o.Close("transp");

  // The invoice and its instalments are written only when the document has them. Inside fat,
  // vOrig, vDesc and vLiq are always present.
  if (doc.cobr) {
    const Cobr& c = *doc.cobr;
    o.Open("cobr");
    o.Open("fat");
    o.Opt("nFat", c.nFat);
    o.Dec("vOrig", c.vOrig, D2);
    o.Dec("vDesc", c.vDesc, D2);
    o.Dec("vLiq", c.vLiq, D2);
    o.Close("fat");
    for (const auto& d : c.dup) {
      o.Open("dup");
      o.Opt("nDup", d.nDup);
      o.Req("dVenc", FormatDate(d.dVenc));
      o.Dec("vDup", d.vDup, D2);
      o.Close("dup");
    }
    o.Close("cobr");
  }

  o.Open("pag");
  for (const auto& p : doc.pag.detPag) {
    o.Open("detPag");
    if (p.indPag) o.Int("indPag", *p.indPag);
    o.Req("tPag", p.tPag);
    o.Dec("vPag", p.vPag, D2);
    o.Close("detPag");
  }
  o.Dec("vTroco", doc.pag.vTroco, D2);
  o.Close("pag");

  // infAdic opens only when at least one of its texts is non-blank, so an empty group never
  // appears.
  if (!Trim(doc.infAdFisco).empty() || !Trim(doc.infCpl).empty()) {
    o.Open("infAdic");
    o.Opt("infAdFisco", doc.infAdFisco);
    o.Opt("infCpl", doc.infCpl);
    o.Close("infAdic");
  }
  if (doc.infRespTec) {
    const RespTec& r = *doc.infRespTec;
    o.Open("infRespTec");
    o.Req("CNPJ", r.CNPJ);
    o.Req("xContato", r.xContato);
    o.Req("email", r.email);
    o.Req("fone", r.fone);
    o.Close("infRespTec");
  }
  o.Close("infNFe");
  // infNFeSupl comes after infNFe closes, as its sibling inside NFe.
  if (doc.infNFeSupl) {
    o.Open("infNFeSupl");
    o.Req("qrCode", doc.infNFeSupl->qrCode);
    o.Req("urlChave", doc.infNFeSupl->urlChave);
    o.Close("infNFeSupl");
  }
  o.Close("NFe");
  return std::move(o.str());
}

std::string WriteProtNfe(const Protocol& p) {
  Out o;
  o.Raw(std::string("<protNFe xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><infProt>");
  o.Int("tpAmb", p.tpAmb);
  o.Req("verAplic", p.verAplic);
  o.Req("chNFe", p.chNFe);
  o.Req("dhRecbto", p.dhRecbto);
  // nProt and digVal are dropped when blank; the other protocol fields are required.
  o.Opt("nProt", p.nProt);
  o.Opt("digVal", p.digVal);
  o.Int("cStat", p.cStat);
  o.Req("xMotivo", p.xMotivo);
  o.Close("infProt");
  o.Close("protNFe");
  return std::move(o.str());
}

std::string WriteNfeProc(const std::string& signedNfe, const Protocol& prot) {
  std::string nfe = signedNfe;
  // The NFe element inherits the namespace from nfeProc; keep its own
  // declaration (harmless and keeps the signed bytes as they were).
  if (nfe.rfind("<?xml", 0) == 0) nfe.erase(0, nfe.find("?>") + 2);
  // Only a declaration at the very start is removed, so the outer one written here is the single
  // declaration. The signed NFe follows otherwise unchanged, and the protocol comes after it.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"") + kNfeNs +
         "\" versao=\"4.00\">" + nfe + WriteProtNfe(prot) + "</nfeProc>";
}

}  // namespace tessaro::fiscal
