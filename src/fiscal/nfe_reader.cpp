/*
 * Turns NF-e XML text into an NfeDocument. ReadNfe checks the size, parses, finds NFe/infNFe,
 * requires layout 4.00 and then fills ide, emit, an optional dest, the items, totals, billing,
 * payments and protocol through the helpers in the anonymous namespace. The numeric, money and
 * date helpers throw XmlError on malformed text. The numeric and money helpers also give a
 * fallback or an empty value when the element is absent, so a missing field and a bad field are
 * told apart. The key check runs last, once every field it compares has been read. ReadProtocol
 * and ReadEvents parse on their own and share only the helpers; ReadEvents pairs each evento with
 * the retEvento at the same position under the same parent.
 */
#include "fiscal/nfe_reader.h"

#include <charconv>
#include <algorithm>
#include <cstring>

#include "fiscal/nfe_key.h"

namespace tessaro::fiscal {

namespace {

// Converts the libxml2 element name to std::string; n is dereferenced, so it must be a real node.
std::string Name(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// An absent element gives fallback. A present one must be an integer over its whole trimmed text:
// " 55 " gives 55, while "", "12a" or a value beyond long long throws.
long long IntOf(xmlNode* parent, const char* tag, long long fallback = 0) {
  xmlNode* n = Child(parent, tag);
  if (!n) return fallback;
  std::string t = Trim(Text(n));
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first non-digit, so the end-pointer test is what rejects trailing text
  // such as "12a"; ec catches empty text and overflow.
  if (ec != std::errc() || p != t.data() + t.size()) throw XmlError(std::string("Valor invalido em ") + tag + ": " + t);
  return v;
}

// Returns nullopt only when the element is absent; present text that Money::Parse rejects throws,
// so a bad amount is never read as a missing one.
OptMoney MoneyOf(xmlNode* parent, const char* tag) {
  xmlNode* n = Child(parent, tag);
  if (!n) return std::nullopt;
  std::string t = Trim(Text(n));
  auto m = Money::Parse(t);
  if (!m) throw XmlError(std::string("Valor invalido em ") + tag + ": " + t);
  return m;
}

// For amounts the model stores as plain Money: an absent element becomes a default Money, and
// malformed text still throws through MoneyOf.
Money MoneyReq(xmlNode* parent, const char* tag) { return MoneyOf(parent, tag).value_or(Money()); }

// Unlike IntOf and MoneyOf, the text is not trimmed here; callers that parse it, such as dVenc,
// trim it themselves.
std::string Str(xmlNode* parent, const char* tag) { return ChildText(parent, tag); }

// Copies the address children as text, with no parsing and so no way to throw.
Address ReadAddress(xmlNode* n) {
  Address a;
  a.xLgr = Str(n, "xLgr");
  a.nro = Str(n, "nro");
  a.xCpl = Str(n, "xCpl");
  a.xBairro = Str(n, "xBairro");
  a.cMun = Str(n, "cMun");
  a.xMun = Str(n, "xMun");
  a.UF = Str(n, "UF");
  a.CEP = Str(n, "CEP");
  a.cPais = Str(n, "cPais");
  a.xPais = Str(n, "xPais");
  a.fone = Str(n, "fone");
  return a;
}

// There is no fallback here: whatever text the element yields is trimmed and must satisfy
// ParseDateTimeTz, or XmlError names the tag and the text.
DateTimeTz DateTimeOf(xmlNode* parent, const char* tag) {
  std::string t = Trim(ChildText(parent, tag));
  auto v = ParseDateTimeTz(t);
  if (!v) throw XmlError(std::string("Data invalida em ") + tag + ": " + t);
  return *v;
}

// ICMS fields by their element name; every group uses a subset of these.
struct IcmsField {
  const char* name;
  // Pointer to the Icms member that receives the parsed amount, so one loop in ReadIcms fills
  // every field.
  OptMoney Icms::*member;
};
// Stringizes the member name, so each entry needs the Icms member spelled exactly like its XML
// tag; a new ICMS amount is an OptMoney member plus one entry here.
#define F(x) {#x, &Icms::x}
constexpr IcmsField kIcmsFields[] = {
    F(vBC),      F(pRedBC),   F(pICMS),   F(vICMS),    F(vBCFCP),   F(pFCP),          F(vFCP),
    F(pMVAST),   F(pRedBCST), F(vBCST),   F(pICMSST),  F(vICMSST),  F(vBCFCPST),      F(pFCPST),
    F(vFCPST),   F(vICMSOp),  F(pDif),    F(vICMSDif), F(vBCSTRet), F(pST),           F(vICMSSubstituto),
    F(vICMSSTRet), F(vBCFCPSTRet), F(pFCPSTRet), F(vFCPSTRet), F(pRedBCEfet), F(vBCEfet), F(pICMSEfet),
    F(vICMSEfet), F(pCredSN), F(vCredICMSSN)};
#undef F

// The ICMS element holds one group whose name depends on the tax situation, so the first element
// child is taken whatever its name; whitespace text and comments are skipped. A null node or one
// with no element child gives a default Icms. Amounts absent from the chosen group stay nullopt.
Icms ReadIcms(xmlNode* icmsNode) {
  Icms icms;
  xmlNode* g = nullptr;
  for (xmlNode* c = icmsNode ? icmsNode->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) { g = c; break; }
  if (!g) return icms;
  icms.orig = static_cast<int>(IntOf(g, "orig"));
  icms.CST = Str(g, "CST");
  icms.CSOSN = Str(g, "CSOSN");
  // Checked first so that an absent modBC or modBCST keeps the Icms default instead of IntOf's
  // fallback of 0.
  if (Child(g, "modBC")) icms.modBC = static_cast<int>(IntOf(g, "modBC"));
  if (Child(g, "modBCST")) icms.modBCST = static_cast<int>(IntOf(g, "modBCST"));
  for (const auto& f : kIcmsFields) icms.*f.member = MoneyOf(g, f.name);
  return icms;
}

// PIS and COFINS share one shape and differ only in the rate and value tags the caller passes
// (pPIS/vPIS or pCOFINS/vCOFINS). As in ReadIcms, the first element child is the group. nullopt
// means the tax is absent, which the sum rules count as zero.
std::optional<PisCofins> ReadPisCofins(xmlNode* n, const char* rate, const char* value) {
  if (!n) return std::nullopt;
  xmlNode* g = nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) { g = c; break; }
  if (!g) return std::nullopt;
  PisCofins t;
  t.CST = Str(g, "CST");
  t.vBC = MoneyOf(g, "vBC");
  t.p = MoneyOf(g, rate);
  t.qBCProd = MoneyOf(g, "qBCProd");
  t.vAliqProd = MoneyOf(g, "vAliqProd");
  t.v = MoneyOf(g, value);
  return t;
}

// Fills one IBS/CBS sub-group through out-parameters. A null g leaves all of them untouched, and
// the reduction pair is set only when gRed is present.
void ReadTax(xmlNode* g, const char* rateTag, OptMoney& rate, OptMoney& red, OptMoney& efet,
             const char* valueTag, OptMoney& value) {
  if (!g) return;
  rate = MoneyOf(g, rateTag);
  if (xmlNode* r = Child(g, "gRed")) {
    red = MoneyOf(r, "pRedAliq");
    efet = MoneyOf(r, "pAliqEfet");
  }
  value = MoneyOf(g, valueTag);
}

// nullopt when IBSCBS is absent. CST and cClassTrib are always read, but the amounts only come
// from gIBSCBS. vIBS sits in gIBSCBS itself, beside its UF and municipal parts, so the item rule
// can check it against their sum.
std::optional<IbsCbs> ReadIbsCbs(xmlNode* n) {
  if (!n) return std::nullopt;
  IbsCbs t;
  t.CST = Str(n, "CST");
  t.cClassTrib = Str(n, "cClassTrib");
  if (xmlNode* g = Child(n, "gIBSCBS")) {
    t.vBC = MoneyOf(g, "vBC");
    ReadTax(Child(g, "gIBSUF"), "pIBSUF", t.pIBSUF, t.pRedAliqIBSUF, t.pAliqEfetIBSUF, "vIBSUF", t.vIBSUF);
    ReadTax(Child(g, "gIBSMun"), "pIBSMun", t.pIBSMun, t.pRedAliqIBSMun, t.pAliqEfetIBSMun, "vIBSMun", t.vIBSMun);
    t.vIBS = MoneyOf(g, "vIBS");
    ReadTax(Child(g, "gCBS"), "pCBS", t.pCBS, t.pRedAliqCBS, t.pAliqEfetCBS, "vCBS", t.vCBS);
  }
  // The retained monophasic amounts are read only from gMonoRet nested in gIBSCBSMono.
  if (xmlNode* r = Child(Child(n, "gIBSCBSMono"), "gMonoRet")) {
    t.qBCMonoRet = MoneyOf(r, "qBCMonoRet");
    t.adRemIBSRet = MoneyOf(r, "adRemIBSRet");
    t.vIBSMonoRet = MoneyOf(r, "vIBSMonoRet");
    t.adRemCBSRet = MoneyOf(r, "adRemCBSRet");
    t.vCBSMonoRet = MoneyOf(r, "vCBSMonoRet");
  }
  return t;
}

// Quantities and unit values use MoneyReq, so absent ones are zero for the qCom x vUnCom and qTrib
// x vUnTrib rules. Freight, insurance, discount and other costs stay optional and are summed as
// zero when missing.
Det ReadDet(xmlNode* n) {
  Det d;
  xmlNode* p = Child(n, "prod");
  Prod& pr = d.prod;
  pr.cProd = Str(p, "cProd");
  pr.cEAN = Str(p, "cEAN");
  pr.xProd = Str(p, "xProd");
  pr.NCM = Str(p, "NCM");
  pr.CEST = Str(p, "CEST");
  pr.cBenef = Str(p, "cBenef");
  pr.CFOP = Str(p, "CFOP");
  pr.uCom = Str(p, "uCom");
  pr.qCom = MoneyReq(p, "qCom");
  pr.vUnCom = MoneyReq(p, "vUnCom");
  pr.vProd = MoneyReq(p, "vProd");
  pr.cEANTrib = Str(p, "cEANTrib");
  pr.uTrib = Str(p, "uTrib");
  pr.qTrib = MoneyReq(p, "qTrib");
  pr.vUnTrib = MoneyReq(p, "vUnTrib");
  pr.vFrete = MoneyOf(p, "vFrete");
  pr.vSeg = MoneyOf(p, "vSeg");
  pr.vDesc = MoneyOf(p, "vDesc");
  pr.vOutro = MoneyOf(p, "vOutro");
  // An absent indTot is taken as 1, so by default the item counts toward the vProd total
  // (CountsInTotal in the rules).
  pr.indTot = static_cast<int>(IntOf(p, "indTot", 1));
  xmlNode* imp = Child(n, "imposto");
  // vTotTrib stays optional per item, matching the optional total that rule 685 checks.
  d.imposto.vTotTrib = MoneyOf(imp, "vTotTrib");
  d.imposto.icms = ReadIcms(Child(imp, "ICMS"));
  d.imposto.pis = ReadPisCofins(Child(imp, "PIS"), "pPIS", "vPIS");
  d.imposto.cofins = ReadPisCofins(Child(imp, "COFINS"), "pCOFINS", "vCOFINS");
  d.imposto.ibscbs = ReadIbsCbs(Child(imp, "IBSCBS"));
  d.infAdProd = Str(n, "infAdProd");
  d.vItem = MoneyOf(n, "vItem");
  return d;
}

// Called only when the total element exists. The ICMSTot amounts in the table default to zero when
// absent, while vTotTrib stays optional. t.ibscbs is set only when IBSCBSTot is present, and that
// is what switches the IBS/CBS total rules on.
void ReadTotal(xmlNode* n, Total& t) {
  xmlNode* i = Child(n, "ICMSTot");
  IcmsTot& it = t.icms;
  struct {
    const char* name;
    Money IcmsTot::*m;
  } fields[] = {{"vBC", &IcmsTot::vBC},         {"vICMS", &IcmsTot::vICMS},   {"vICMSDeson", &IcmsTot::vICMSDeson},
                {"vFCP", &IcmsTot::vFCP},       {"vBCST", &IcmsTot::vBCST},   {"vST", &IcmsTot::vST},
                {"vFCPST", &IcmsTot::vFCPST},   {"vFCPSTRet", &IcmsTot::vFCPSTRet}, {"vProd", &IcmsTot::vProd},
                {"vFrete", &IcmsTot::vFrete},   {"vSeg", &IcmsTot::vSeg},     {"vDesc", &IcmsTot::vDesc},
                {"vII", &IcmsTot::vII},         {"vIPI", &IcmsTot::vIPI},     {"vIPIDevol", &IcmsTot::vIPIDevol},
                {"vPIS", &IcmsTot::vPIS},       {"vCOFINS", &IcmsTot::vCOFINS}, {"vOutro", &IcmsTot::vOutro},
                {"vNF", &IcmsTot::vNF}};
  // Same pointer-to-member pattern as kIcmsFields: each entry's tag is read into the IcmsTot
  // member it names.
  for (const auto& f : fields) it.*f.m = MoneyReq(i, f.name);
  it.vTotTrib = MoneyOf(i, "vTotTrib");
  if (xmlNode* r = Child(n, "IBSCBSTot")) {
    IbsCbsTot rt;
    rt.vBCIBSCBS = MoneyReq(r, "vBCIBSCBS");
    xmlNode* gIBS = Child(r, "gIBS");
    rt.vIBSUF = MoneyReq(Child(gIBS, "gIBSUF"), "vIBSUF");
    rt.vIBSMun = MoneyReq(Child(gIBS, "gIBSMun"), "vIBSMun");
    rt.vIBS = MoneyReq(gIBS, "vIBS");
    rt.vCBS = MoneyReq(Child(r, "gCBS"), "vCBS");
    t.ibscbs = rt;
  }
  // vNFTot is read from the total element itself, outside ICMSTot.
  t.vNFTot = MoneyOf(n, "vNFTot");
}

// Only tpAmb and cStat are parsed as integers; dhRecbto and the rest are kept as text.
Protocol ReadInfProt(xmlNode* inf) {
  Protocol p;
  p.tpAmb = static_cast<int>(IntOf(inf, "tpAmb"));
  p.verAplic = Str(inf, "verAplic");
  p.chNFe = Str(inf, "chNFe");
  p.dhRecbto = Str(inf, "dhRecbto");
  p.nProt = Str(inf, "nProt");
  p.digVal = Str(inf, "digVal");
  p.cStat = static_cast<int>(IntOf(inf, "cStat"));
  p.xMotivo = Str(inf, "xMotivo");
  return p;
}

// Left-pads with zeros and never truncates: Pad(7, 3) is "007", but Pad(1234, 3) stays "1234" and
// so fails any comparison against a three-character part.
std::string Pad(long long v, std::size_t width) {
  std::string s = std::to_string(v);
  return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// The key of infNFe@Id against its own check digit and the document's fields.
void CheckKey(const NfeDocument& d) {
  // The shape test runs before the check-digit test, so a malformed Id gets its own message
  // instead of a digit error.
  if (!IsWellFormedKey(d.key)) throw XmlError("Chave de acesso invalida no Id da NF-e: " + d.key);
  if (!IsValidKey(d.key))
    throw XmlError("Chave de acesso com digito verificador invalido: " + d.key + " (esperado " +
                   std::to_string(KeyCheckDigit(d.key.substr(0, 43))) + ")");
  // Splits the key, which has passed both checks above, into the parts compared below.
  KeyParts k = *SplitKey(d.key);
  // A CNPJ is preferred to a CPF, and the result is zero-padded to the key's 14 positions; an
  // 11-digit CPF gets three leading zeros.
  std::string issuer = !d.emit.CNPJ.empty() ? d.emit.CNPJ : d.emit.CPF;
  if (issuer.size() < 14) issuer.insert(0, 14 - issuer.size(), '0');
  struct Part {
    const char* name;
    std::string inKey, inDoc;
  } parts[] = {
      {"cUF", Pad(k.cUF, 2), Pad(d.ide.cUF, 2)},
      {"ano e mes de emissao", Pad(k.year, 2) + Pad(k.month, 2),
       Pad(d.ide.dhEmi.local.date.year % 100, 2) + Pad(d.ide.dhEmi.local.date.month, 2)},
      {"CNPJ/CPF do emitente", k.cnpj, issuer},
      {"modelo", Pad(k.mod, 2), Pad(d.ide.mod, 2)},
      {"serie", Pad(k.serie, 3), Pad(d.ide.serie, 3)},
      {"numero", Pad(k.nNF, 9), Pad(d.ide.nNF, 9)},
  };
  // Parts are checked in table order and the first mismatch throws, so later parts are never
  // reported.
  for (const auto& p : parts)
    if (p.inKey != p.inDoc)
      throw XmlError("Chave de acesso " + d.key + " difere do documento em " + p.name + ": chave " + p.inKey +
                     ", documento " + p.inDoc);
}

// Compares the byte length, and a text exactly maxBytes long is accepted; this runs before any
// parsing.
void CheckSize(const std::string& xml, std::size_t maxBytes) {
  if (xml.size() > maxBytes)
    throw XmlError("XML grande demais: " + std::to_string(xml.size()) + " bytes (limite " +
                   std::to_string(maxBytes) + ")");
}

}  // namespace

// The checks run before any field is read: size, parse, an NFe/infNFe that can be found, and
// version. The fields are read next, then the protocol, and CheckKey comes last because it
// compares the key with ide and emit.
NfeDocument ReadNfe(const std::string& xml, const ReadOptions& options) {
  CheckSize(xml, options.maxBytes);
  XmlDocPtr doc = ParseUntrusted(xml);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // NFe may be the root (a bare NFe), a direct child (nfeProc), or, through Find, deeper inside
  // some other wrapper.
  xmlNode* nfe = Name(root) == "NFe" ? root : Child(root, "NFe");
  if (!nfe) nfe = Find(root, "NFe");
  xmlNode* inf = Child(nfe, "infNFe");
  if (!inf) throw XmlError("XML sem NFe/infNFe");
  std::string versao = Attr(inf, "versao");
  // An exact string comparison, so " 4.00" or "4.0" is refused as well.
  if (versao != "4.00")
    throw XmlError("Versao do leiaute da NF-e nao suportada: \"" + versao + "\" (somente 4.00)");
  NfeDocument d;
  std::string id = Attr(inf, "Id");
  // rfind at position 0 is a starts-with test, so only a leading "NFe" is stripped; an Id without
  // it is kept whole, and CheckKey then judges it.
  d.key = id.rfind("NFe", 0) == 0 ? id.substr(3) : id;

  xmlNode* ide = Child(inf, "ide");
  // ide is required because the key check and most fields depend on it; emit and dest are looked
  // up without such a check.
  if (!ide) throw XmlError("XML sem ide");
  Ide& i = d.ide;
  i.cUF = static_cast<int>(IntOf(ide, "cUF"));
  i.cNF = static_cast<int>(IntOf(ide, "cNF"));
  i.natOp = Str(ide, "natOp");
  i.mod = static_cast<int>(IntOf(ide, "mod"));
  i.serie = static_cast<int>(IntOf(ide, "serie"));
  i.nNF = IntOf(ide, "nNF");
  i.dhEmi = DateTimeOf(ide, "dhEmi");
  i.tpNF = static_cast<int>(IntOf(ide, "tpNF"));
  i.idDest = static_cast<int>(IntOf(ide, "idDest"));
  i.cMunFG = Str(ide, "cMunFG");
  i.tpImp = static_cast<int>(IntOf(ide, "tpImp"));
  i.tpEmis = static_cast<int>(IntOf(ide, "tpEmis"));
  i.cDV = static_cast<int>(IntOf(ide, "cDV"));
  i.tpAmb = static_cast<int>(IntOf(ide, "tpAmb"));
  i.finNFe = static_cast<int>(IntOf(ide, "finNFe"));
  i.indFinal = static_cast<int>(IntOf(ide, "indFinal"));
  i.indPres = static_cast<int>(IntOf(ide, "indPres"));
  i.procEmi = static_cast<int>(IntOf(ide, "procEmi"));
  i.verProc = Str(ide, "verProc");
  // Only references that carry refNFe are collected, as untrimmed text; other kinds of reference
  // are skipped.
  for (xmlNode* ref : Children(ide, "NFref"))
    if (xmlNode* k = Child(ref, "refNFe")) i.refNFe.push_back(Text(k));

  xmlNode* emit = Child(inf, "emit");
  Emit& e = d.emit;
  e.CNPJ = Str(emit, "CNPJ");
  e.CPF = Str(emit, "CPF");
  e.xNome = Str(emit, "xNome");
  e.xFant = Str(emit, "xFant");
  if (xmlNode* a = Child(emit, "enderEmit")) e.ender = ReadAddress(a);
  e.IE = Str(emit, "IE");
  // An absent CRT becomes 3.
  e.CRT = static_cast<int>(IntOf(emit, "CRT", 3));

  // dest is optional: d.dest stays empty without it, and inside it an absent indIEDest becomes 9.
  if (xmlNode* dn = Child(inf, "dest")) {
    Dest dest;
    dest.CNPJ = Str(dn, "CNPJ");
    dest.CPF = Str(dn, "CPF");
    dest.xNome = Str(dn, "xNome");
    if (xmlNode* a = Child(dn, "enderDest")) dest.ender = ReadAddress(a);
    dest.indIEDest = static_cast<int>(IntOf(dn, "indIEDest", 9));
    dest.IE = Str(dn, "IE");
    dest.email = Str(dn, "email");
    d.dest = dest;
  }

  // Items are kept in document order, so "item 1" in a rule message is the first det.
  for (xmlNode* n : Children(inf, "det")) d.det.push_back(ReadDet(n));
  // Without a total element, d.total keeps its defaults, and the sum rules then compare against
  // those.
  if (xmlNode* t = Child(inf, "total")) ReadTotal(t, d.total);
  // An absent modFrete becomes 9.
  d.modFrete = static_cast<int>(IntOf(Child(inf, "transp"), "modFrete", 9));

  if (xmlNode* c = Child(inf, "cobr")) {
    Cobr cobr;
    xmlNode* fat = Child(c, "fat");
    cobr.nFat = Str(fat, "nFat");
    cobr.vOrig = MoneyReq(fat, "vOrig");
    cobr.vDesc = MoneyReq(fat, "vDesc");
    cobr.vLiq = MoneyReq(fat, "vLiq");
    for (xmlNode* dn : Children(c, "dup")) {
      Dup dup;
      dup.nDup = Str(dn, "nDup");
      // The due date is trimmed and parsed only when non-empty, so a missing one leaves the
      // default and a malformed one throws.
      std::string v = Trim(Str(dn, "dVenc"));
      if (!v.empty()) {
        auto date = ParseDate(v);
        if (!date) throw XmlError("Data invalida em dVenc: " + v);
        dup.dVenc = *date;
      }
      dup.vDup = MoneyReq(dn, "vDup");
      cobr.dup.push_back(dup);
    }
    d.cobr = cobr;
  }

  if (xmlNode* pag = Child(inf, "pag")) {
    for (xmlNode* p : Children(pag, "detPag")) {
      DetPag dp;
      // indPag is set only when present, so an absent one keeps the DetPag default instead of 0.
      if (Child(p, "indPag")) dp.indPag = static_cast<int>(IntOf(p, "indPag"));
      dp.tPag = Str(p, "tPag");
      dp.vPag = MoneyReq(p, "vPag");
      d.pag.detPag.push_back(dp);
    }
    // vTroco is optional; the payment rule counts it as zero when absent.
    d.pag.vTroco = MoneyOf(pag, "vTroco");
  }
  if (xmlNode* a = Child(inf, "infAdic")) {
    d.infAdFisco = Str(a, "infAdFisco");
    d.infCpl = Str(a, "infCpl");
  }
  if (xmlNode* r = Child(inf, "infRespTec"))
    d.infRespTec = RespTec{Str(r, "CNPJ"), Str(r, "xContato"), Str(r, "email"), Str(r, "fone")};

  // infNFeSupl is a sibling of infNFe under NFe, so it is looked up under nfe, not inf.
  if (xmlNode* supl = Child(nfe, "infNFeSupl")) d.infNFeSupl = Supl{Str(supl, "qrCode"), Str(supl, "urlChave")};

  // protNFe is searched anywhere under the root, because in nfeProc it sits beside NFe rather than
  // inside it; without one, d.protocol stays empty.
  if (xmlNode* prot = Find(root, "protNFe"))
    if (xmlNode* ip = Child(prot, "infProt")) d.protocol = ReadInfProt(ip);
  if (options.checkKey) CheckKey(d);
  return d;
}

// Returns nullopt when there is no infProt inside a protNFe; otherwise it uses the same reading as
// ReadNfe.
std::optional<Protocol> ReadProtocol(const std::string& xml) {
  XmlDocPtr doc = ParseUntrusted(xml);
  xmlNode* prot = Find(xmlDocGetRootElement(doc.get()), "protNFe");
  xmlNode* inf = Child(prot, "infProt");
  if (!inf) return std::nullopt;
  return ReadInfProt(inf);
}

namespace {
// Every `evento` element at any depth, in document order (a SOAP answer or a
// protocol query holds them inside its own elements).
void CollectEvents(xmlNode* n, std::vector<xmlNode*>& out) {
  // Walks a sibling list and recurses into children, but not into an evento once it is found, so
  // an evento nested inside another is not collected separately.
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (Name(n) == "evento") out.push_back(n);
    else CollectEvents(n->children, out);
  }
}
}  // namespace

std::vector<NfeEvent> ReadEvents(const std::string& xml, std::size_t maxBytes) {
  CheckSize(xml, maxBytes);
  XmlDocPtr doc = ParseUntrusted(xml);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  std::vector<xmlNode*> events;
  CollectEvents(root, events);
  // One malformed event makes the whole call throw; no partial list is returned.
  if (events.empty()) throw XmlError("XML sem evento");
  std::vector<NfeEvent> out;
  for (std::size_t k = 0; k < events.size(); ++k) {
    xmlNode* inf = Child(events[k], "infEvento");
    if (!inf) throw XmlError("XML sem infEvento");
    NfeEvent ev;
    EventInfo& i = ev.info;
    i.Id = Attr(inf, "Id");
    i.cOrgao = static_cast<int>(IntOf(inf, "cOrgao"));
    i.tpAmb = static_cast<int>(IntOf(inf, "tpAmb"));
    i.CNPJ = Str(inf, "CNPJ");
    i.CPF = Str(inf, "CPF");
    i.chNFe = Str(inf, "chNFe");
    // dhEvento must parse, while the answer's dhRegEvento below is kept as text.
    i.dhEvento = DateTimeOf(inf, "dhEvento");
    i.tpEvento = Str(inf, "tpEvento");
    i.nSeqEvento = static_cast<int>(IntOf(inf, "nSeqEvento"));
    i.verEvento = Str(inf, "verEvento");
    // The detEvento fields are read only when detEvento is present; otherwise they stay empty.
    if (xmlNode* det = Child(inf, "detEvento")) {
      i.descEvento = Str(det, "descEvento");
      i.nProt = Str(det, "nProt");
      i.xJust = Str(det, "xJust");
      i.xCorrecao = Str(det, "xCorrecao");
    }
    // The answer of the same position under the same parent (procEventoNFe
    // holds one of each).
    std::vector<xmlNode*> siblings = Children(events[k]->parent, "evento");
    std::vector<xmlNode*> rets = Children(events[k]->parent, "retEvento");
    // pos is this evento's index among the evento elements under its parent; the second evento
    // there pairs with the second retEvento.
    std::size_t pos = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), events[k]) - siblings.begin());
    // With fewer answers than events, as in an envEvento that carries none, ret stays empty. A
    // retEvento without infEvento also leaves it empty.
    if (pos < rets.size()) {
      if (xmlNode* ri = Child(rets[pos], "infEvento")) {
        EventReturn r;
        r.tpAmb = static_cast<int>(IntOf(ri, "tpAmb"));
        r.verAplic = Str(ri, "verAplic");
        r.cOrgao = static_cast<int>(IntOf(ri, "cOrgao"));
        r.cStat = static_cast<int>(IntOf(ri, "cStat"));
        r.xMotivo = Str(ri, "xMotivo");
        r.chNFe = Str(ri, "chNFe");
        r.tpEvento = Str(ri, "tpEvento");
        r.xEvento = Str(ri, "xEvento");
        r.nSeqEvento = static_cast<int>(IntOf(ri, "nSeqEvento"));
        r.dhRegEvento = Str(ri, "dhRegEvento");
        r.nProt = Str(ri, "nProt");
        ev.ret = r;
      }
    }
    out.push_back(std::move(ev));
  }
  return out;
}

}  // namespace tessaro::fiscal
