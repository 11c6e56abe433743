#pragma once
// The NF-e / NFC-e document (layout 4.00 with the IBS/CBS groups) as plain
// data: what the invoice assembly fills and what the reader gives back. Only
// the groups the system issues or reads are modelled; the writer supplies the
// layout's required neighbours.
#include <optional>
#include <string>
#include <vector>

#include "fiscal/money.h"
#include "util/brformat.h"
#include "util/clock.h"

namespace tessaro::fiscal {

// A wall-clock date and time with its UTC offset in minutes (-180 = "-03:00").
struct DateTimeTz {
  util::DateTime local;
  int offsetMinutes = -180;
  bool operator==(const DateTimeTz&) const;
};
// "YYYY-MM-DDThh:mm:ss-03:00"
std::string FormatDateTimeTz(const DateTimeTz& v);
// The instant a date and time with offset names.
util::TimePoint ToTimePoint(const DateTimeTz& v);
// Accepts the form above, with or without the offset (and with fractional
// seconds, which are dropped). Empty when it does not match.
std::optional<DateTimeTz> ParseDateTimeTz(const std::string& text);
// "YYYY-MM-DD"
std::string FormatDate(const util::Date& d);
std::optional<util::Date> ParseDate(const std::string& text);

struct Address {
  std::string xLgr, nro, xCpl, xBairro;
  std::string cMun;  // IBGE municipality code, 7 digits
  std::string xMun, UF;
  std::string CEP;   // 8 digits
  std::string cPais = "1058";
  std::string xPais = "BRASIL";
  std::string fone;  // digits
  bool operator==(const Address&) const = default;
};

struct Ide {
  int cUF = 0;             // IBGE code of the state
  int cNF = 0;             // the numeric code of the key (8 digits)
  std::string natOp;
  int mod = 55;
  int serie = 0;
  long long nNF = 0;
  DateTimeTz dhEmi;
  int tpNF = 1;            // 0 entry, 1 exit
  int idDest = 1;          // 1 internal, 2 interstate, 3 abroad
  std::string cMunFG;
  int tpImp = 1;
  int tpEmis = 1;
  int cDV = 0;             // set from the key
  int tpAmb = 2;           // 1 production, 2 homologation
  int finNFe = 1;
  int indFinal = 0;
  int indPres = 9;
  int procEmi = 0;
  std::string verProc;
  std::vector<std::string> refNFe;  // referenced access keys
  bool operator==(const Ide&) const = default;
};

struct Emit {
  std::string CNPJ, CPF;  // one of the two
  std::string xNome, xFant;
  Address ender;
  std::string IE;
  int CRT = 3;
  bool operator==(const Emit&) const = default;
};

struct Dest {
  std::string CNPJ, CPF;  // one of the two (or neither, for an anonymous consumer)
  std::string xNome;
  std::optional<Address> ender;
  int indIEDest = 9;
  std::string IE;
  std::string email;
  bool operator==(const Dest&) const = default;
};

struct Prod {
  std::string cProd, cEAN = "SEM GTIN", xProd, NCM, CEST, cBenef, CFOP, uCom;
  Money qCom, vUnCom, vProd;
  std::string cEANTrib = "SEM GTIN", uTrib;
  Money qTrib, vUnTrib;
  OptMoney vFrete, vSeg, vDesc, vOutro;  // written only when above 0
  int indTot = 1;
  bool operator==(const Prod&) const = default;
};

// ICMS of one item. `CST` (normal regime, two digits) or `CSOSN` (Simples
// Nacional, three digits) chooses the layout group; each group writes the
// fields it allows, in its order.
struct Icms {
  int orig = 0;
  std::string CST, CSOSN;
  std::optional<int> modBC, modBCST;
  OptMoney vBC, pRedBC, pICMS, vICMS;
  OptMoney vBCFCP, pFCP, vFCP;
  OptMoney pMVAST, pRedBCST, vBCST, pICMSST, vICMSST, vBCFCPST, pFCPST, vFCPST;
  OptMoney vICMSOp, pDif, vICMSDif;
  OptMoney vBCSTRet, pST, vICMSSubstituto, vICMSSTRet;
  OptMoney vBCFCPSTRet, pFCPSTRet, vFCPSTRet;             // FCP retained earlier (CST 60, CSOSN 500)
  OptMoney pRedBCEfet, vBCEfet, pICMSEfet, vICMSEfet;     // effective ICMS (CST 60, CSOSN 500)
  OptMoney pCredSN, vCredICMSSN;
  bool operator==(const Icms&) const = default;
};

// PIS or COFINS of one item (the same shape; `p` is pPIS/pCOFINS, `v` is
// vPIS/vCOFINS). The CST chooses Aliq (01, 02), Qtde (03), NT (04-09) or Outr.
struct PisCofins {
  std::string CST;
  OptMoney vBC, p, qBCProd, vAliqProd, v;
  bool operator==(const PisCofins&) const = default;
};

// IBS/CBS of one item. With `vBC` set the item carries gIBSCBS (and gRed for
// each tax whose reduction is set); with `qBCMonoRet` set it carries the
// monophasic retained group; otherwise only the CST and classification.
struct IbsCbs {
  std::string CST, cClassTrib;
  OptMoney vBC;
  OptMoney pIBSUF, pRedAliqIBSUF, pAliqEfetIBSUF, vIBSUF;
  OptMoney pIBSMun, pRedAliqIBSMun, pAliqEfetIBSMun, vIBSMun;
  OptMoney vIBS;
  OptMoney pCBS, pRedAliqCBS, pAliqEfetCBS, vCBS;
  OptMoney qBCMonoRet, adRemIBSRet, vIBSMonoRet, adRemCBSRet, vCBSMonoRet;
  bool operator==(const IbsCbs&) const = default;
};

struct Imposto {
  OptMoney vTotTrib;
  Icms icms;
  std::optional<PisCofins> pis, cofins;
  std::optional<IbsCbs> ibscbs;
  bool operator==(const Imposto&) const = default;
};

struct Det {
  Prod prod;
  Imposto imposto;
  std::string infAdProd;
  OptMoney vItem;
  bool operator==(const Det&) const = default;
};

struct IcmsTot {
  Money vBC, vICMS, vICMSDeson, vFCP, vBCST, vST, vFCPST, vFCPSTRet, vProd, vFrete, vSeg, vDesc,
      vII, vIPI, vIPIDevol, vPIS, vCOFINS, vOutro, vNF;
  OptMoney vTotTrib;
  bool operator==(const IcmsTot&) const = default;
};

struct IbsCbsTot {
  Money vBCIBSCBS, vIBSUF, vIBSMun, vIBS, vCBS;
  bool operator==(const IbsCbsTot&) const = default;
};

struct Total {
  IcmsTot icms;
  std::optional<IbsCbsTot> ibscbs;
  OptMoney vNFTot;
  bool operator==(const Total&) const = default;
};

struct Dup {
  std::string nDup;
  util::Date dVenc;
  Money vDup;
  bool operator==(const Dup& o) const {
    return nDup == o.nDup && vDup == o.vDup && dVenc.year == o.dVenc.year &&
           dVenc.month == o.dVenc.month && dVenc.day == o.dVenc.day;
  }
};

struct Cobr {
  std::string nFat;
  Money vOrig, vDesc, vLiq;
  std::vector<Dup> dup;
  bool operator==(const Cobr&) const = default;
};

struct DetPag {
  std::optional<int> indPag;  // 0 cash, 1 term
  std::string tPag = "01";
  Money vPag;
  bool operator==(const DetPag&) const = default;
};

struct Pag {
  std::vector<DetPag> detPag;
  OptMoney vTroco;
  bool operator==(const Pag&) const = default;
};

struct RespTec {
  std::string CNPJ, xContato, email, fone;
  bool operator==(const RespTec&) const = default;
};

// The authority's protocol (protNFe/infProt) of a processed document.
struct Protocol {
  int tpAmb = 0;
  std::string verAplic, chNFe, dhRecbto, nProt, digVal;
  int cStat = 0;
  std::string xMotivo;
  bool operator==(const Protocol&) const = default;
};

// What a document's status (protNFe cStat) means for its issuer: 100 and 150
// (authorised out of time) are authorised; 110, 301, 302 and 303 deny the use
// of the number for good, and the denied document is kept with its protocol.
inline bool IsAuthorizedStatus(int cStat) { return cStat == 100 || cStat == 150; }
inline bool IsDeniedStatus(int cStat) { return cStat == 110 || cStat == 301 || cStat == 302 || cStat == 303; }

// The NFC-e's supplementary group (infNFeSupl): the QR code text and the
// address for looking the key up.
struct Supl {
  std::string qrCode, urlChave;
  bool operator==(const Supl&) const = default;
};

struct NfeDocument {
  Ide ide;
  Emit emit;
  std::optional<Dest> dest;
  std::vector<Det> det;
  Total total;
  int modFrete = 9;
  std::optional<Cobr> cobr;
  Pag pag;
  std::string infAdFisco, infCpl;
  std::optional<RespTec> infRespTec;
  std::optional<Supl> infNFeSupl;
  // Filled by the reader (and by AssignKey): the 44-digit key of infNFe@Id.
  std::string key;
  std::optional<Protocol> protocol;
  bool operator==(const NfeDocument&) const = default;
};

}  // namespace tessaro::fiscal
