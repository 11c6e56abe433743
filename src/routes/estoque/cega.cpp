// The blind conference: the goods of incoming (or outgoing) NF-e invoices
// are counted with a collector that does not show what is expected, and the
// counts are compared with the invoices afterwards.
//
// A conference is generated from the invoices' access keys: each key's XML
// comes from TBL_XML (a supplier's document the ERP lacks is fetched once per
// request from the tax authority's distribution service), is read with the
// NF-e layer's hardened reader, and gives the invoice row, its supplier
// (created when unknown) and one expected line per item, matched to the
// store's product by GTIN or by the supplier's own code. The keys of a
// request are held from the checks until its conference is committed, so
// two requests for one key create one conference.
//
// The count stores the codes read, classifies every line and closes the
// conference; the close only takes an open conference, so two counts can
// never both be accepted.
//
// The answers' fixed texts are sent the way the collectors have always
// received them: accented letters as U+FFFD.
#include <algorithm>
#include <stdexcept>
#include <variant>

#include "fiscal/nfe_reader.h"
#include "fiscal/xml_util.h"
#include "routes/erp.h"
#include "routes/estoque/estoque.h"
#include "routes/nfe/nfce.h"
#include "routes/sefaz/distribuicao.h"
#include "util/brformat.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"

namespace tessaro::routes::estoque {

namespace {

using db::Param;
using json::Value;
using web::Context;

// A fixed answer text as sent.
std::string T(std::string_view text) { return ComoEnviado(text); }

// Appends one missing key to the running message. Several missing keys add up in one text, and
// callers treat any text in it as a refusal.
void Falta(std::string& mensagem, const std::string& key) { mensagem += T(" Campo não localizado :") + key; }

// ---- generation --------------------------------------------------------------------

// An invoice that passed the checks: its key as asked and its XML.
struct NotaConferencia {
  // chave is the key as the request sent it, used in the logs and in the repeat check. xml is the
  // document read from TBL_XML for that key.
  std::string chave;
  std::string xml;
};

// The numbers of a document's items (det/@nItem), in document order; a
// missing or unreadable number is the item's position.
std::vector<std::int64_t> NumerosDosItens(const std::string& xml) {
  std::vector<std::int64_t> numeros;
  // A second parse of the same XML, only for the item numbers; GravaNota pairs them by index with
  // the items of ReadNfe.
  fiscal::XmlDocPtr doc = fiscal::ParseUntrusted(xml);
  xmlNode* inf = fiscal::Find(xmlDocGetRootElement(doc.get()), "infNFe");
  for (xmlNode* det : fiscal::Children(inf, "det")) {
    const auto n = util::ParseInteger(fiscal::Attr(det, "nItem"));
    // Items numbered "1", "x", "3" give 1, 2, 3: the unreadable one takes its position,
    // numeros.size() + 1 = 2.
    numeros.push_back(n ? *n : static_cast<std::int64_t>(numeros.size() + 1));
  }
  return numeros;
}

// A supplier's code and branch. A code below 1 makes Corresponde skip the supplier's product
// codes.
struct Fornecedor {
  std::int64_t codigo = 0, filial = 0;
};

// The invoice's supplier by its CNPJ, created from the issuer when unknown.
Fornecedor FornecedorDaNota(db::Connection& dm, const fiscal::Emit& emit, std::int64_t empresa) {
  std::string cgc;
  // The CNPJ is formatted before the lookup, and a new row stores it in the same form, so lookups
  // and inserts agree.
  util::FormataCnpj(emit.CNPJ, cgc);
  {
    db::Query q(dm, "select * from SRQFOR where CGC_FOR = :CGC");
    q.Set("CGC", Param::Text(cgc));
    q.Open();
    // The first supplier with that CNPJ is used, together with its own branch.
    if (q.Next()) {
      log::Info("Fornecedor localizado:" + cgc);
      return {q.Field("COD_FOR").AsInteger(), q.Field("EMPRESA").AsInteger()};
    }
  }
  // A new supplier takes the next CONT_CODFORNECEDOR value and the configured company as its
  // branch.
  const Fornecedor f{dm.NextGenerator("CONT_CODFORNECEDOR"), empresa};
  const fiscal::Address& e = emit.ender;
  // corte cuts text with Utf8Substr to the width given for each column. numero binds NULL for text
  // that is not an integer, so an empty or malformed CEP or city code does not fail the insert.
  auto corte = [](const std::string& s, std::size_t n) { return Param::Text(util::Utf8Substr(s, 0, n)); };
  auto numero = [](const std::string& s) {
    const auto n = util::ParseInteger(s);
    return n ? Param::Int(*n) : Param::Null();
  };
  db::Query q(dm,
              "insert into SRQFOR (COD_FOR, EMPRESA, CGC_FOR, INSCRI_FOR, NOME_FOR, FANTAS_FOR, FONE1_FOR, CEP_FOR, "
              "ENDERE_FOR, NRO_ENDERECO_FOR, COMPLEMENTO_ENDER_FOR, BAIRRO_FOR, CIDADE_FOR, UF_FOR, COMENTARIO, "
              "STATUS_ATIVO, IBGE, CRT) values (:COD_FOR, :EMPRESA, :CGC_FOR, :INSCRI_FOR, :NOME_FOR, :FANTAS_FOR, "
              ":FONE1_FOR, :CEP_FOR, :ENDERE_FOR, :NRO_ENDERECO_FOR, :COMPLEMENTO_ENDER_FOR, :BAIRRO_FOR, "
              ":CIDADE_FOR, :UF_FOR, :COMENTARIO, :STATUS_ATIVO, :IBGE, :CRT)");
  q.Set("COD_FOR", Param::Int(f.codigo));
  q.Set("EMPRESA", Param::Int(f.filial));
  q.Set("CGC_FOR", Param::Text(cgc));
  q.Set("INSCRI_FOR", Param::Text(emit.IE));
  q.Set("NOME_FOR", corte(emit.xNome, 50));
  q.Set("FANTAS_FOR", corte(emit.xFant, 50));
  q.Set("FONE1_FOR", Param::Text(e.fone));
  q.Set("CEP_FOR", numero(e.CEP));  // a number: leading zeros are not kept
  q.Set("ENDERE_FOR", corte(e.xLgr, 40));
  q.Set("NRO_ENDERECO_FOR", corte(e.nro, 10));
  q.Set("COMPLEMENTO_ENDER_FOR", corte(e.xCpl, 40));
  q.Set("BAIRRO_FOR", corte(e.xBairro, 20));
  q.Set("CIDADE_FOR", corte(e.xMun, 30));
  q.Set("UF_FOR", corte(e.UF, 2));
  q.Set("COMENTARIO", Param::Text("Adicionado automaticamente na importação da NFE"));
  q.Set("STATUS_ATIVO", Param::Int(0));
  q.Set("IBGE", numero(e.cMun));
  q.Set("CRT", Param::Int(emit.CRT));
  // The insert runs in the request's transaction, so the supplier stays only if Gera commits the
  // whole conference.
  q.Execute();
  log::Info("Fornecedor adicionado:" + cgc);
  return f;
}

// What an invoice item is in the store: the product it matches and the
// quantity expected in the store's unit.
struct Correspondencia {
  // codColetado is the code the collector should read, proUnid and descAssociado describe the
  // store's product, forRef is the supplier's code that matched, and associado becomes 1 only
  // after a supplier match.
  std::string codColetado, proUnid, descAssociado, forRef;
  int associado = 0;
  double qtdEst = 0;
};

Correspondencia Corresponde(db::Connection& dm, const fiscal::Prod& p, const Fornecedor& fornecedor) {
  Correspondencia c;
  const double qCom = p.qCom.ToDouble();
  // Without a supplier conversion, the expected quantity is the invoiced one.
  c.qtdEst = qCom;
  // The comparison uses the untrimmed value and must equal "SEM GTIN" exactly. Anything else, an
  // empty cEAN included, is looked up trimmed.
  const bool temGtin = p.cEAN != "SEM GTIN";
  const std::string gtin = util::Trim(p.cEAN);
  if (temGtin) {
    db::Query q(dm,
                "select cod.cod_pro, pro.unid_pro, pro.desc_pro from tblcodigopro cod, srqpro pro where cod.fk_id_pro = "
                "pro.id_pro and cod.fk_cod_filial = pro.cod_filial and cod.cod_pro = :cod");
    q.Set("cod", Param::Text(gtin));
    q.Open();
    // A GTIN match fills the code, unit and description but leaves associado at 0; a supplier
    // match below may replace the code.
    if (q.Next()) {
      c.proUnid = q.Field("UNID_PRO").AsString();
      c.descAssociado = q.Field("DESC_PRO").AsString();
      c.codColetado = q.Field("COD_PRO").AsString();
    }
  }
  // With no supplier, only the GTIN result stands.
  if (fornecedor.codigo < 1) return c;
  // The supplier's code of the product (its own code, or the GTIN) with the
  // unit conversion for the invoiced unit (or one for any unit).
  std::string sql =
      "select codfor.cod_fabricante, unidfor.* ,   codfor.fk_id_pro  , codfor.fk_cod_filial fk_codfilial_id_pro,  "
      "(select tblcodigopro.cod_pro from tblcodigopro where tblcodigopro.fk_id_pro = codfor.fk_id_pro and "
      "tblcodigopro.status = 1) cod_pro  from tblfornecpro codfor, tblfornecpro_unid unidfor  where "
      "unidfor.fk_id_tblfornecpro = codfor.id_tblfornecpro  and unidfor.fk_cod_filial = codfor.cod_filial and "
      "codfor.cod_for = :cod_for \nand FOR_FILIAL = :for_filial \nand ((COD_FABRICANTE = :cprod)";
  // The GTIN is also tried as a supplier code, so a supplier that registers products by their
  // barcode matches too. The supplier's own code is cut to 30 characters and trimmed before it is
  // bound.
  if (temGtin) sql += "\n or (COD_FABRICANTE = :gtin)";
  // Rows for the invoiced unit match, and so do rows with an empty or null unit, which serve any
  // unit.
  sql += "\n)\n and ((unidfor.unidade_xml = :ucom)or(unidfor.unidade_xml = '')or(unidfor.unidade_xml is null)) ";
  db::Query q(dm, sql);
  q.Set("cod_for", Param::Int(fornecedor.codigo));
  q.Set("for_filial", Param::Int(fornecedor.filial));
  q.Set("cprod", Param::Text(util::Trim(util::Utf8Substr(p.cProd, 0, 30))));
  if (temGtin) q.Set("gtin", Param::Text(gtin));
  q.Set("ucom", Param::Text(p.uCom));
  q.Open();
  // Only the first matching row is used, and no row keeps the GTIN result.
  if (!q.Next()) return c;
  c.forRef = q.Field("COD_FABRICANTE").AsString();
  c.associado = 1;
  c.codColetado = q.Field("COD_PRO").AsString();
  // The row's QTD_XML and QTD_NOTA convert the invoiced quantity into the store's unit through
  // QuantidadeEsperada, whose result replaces qCom.
  c.qtdEst = QuantidadeEsperada(qCom, q.Field("QTD_XML").AsDouble(), q.Field("QTD_NOTA").AsDouble());
  // The supplier row carries the product's active code (status 1). When that code is empty, the
  // product is read by id for its code, unit and description. When it is not empty, the unit and
  // description stay as the GTIN lookup left them, possibly empty.
  if (c.codColetado.empty()) {
    db::Query pro(dm,
                  " select srqpro.desc_pro , srqpro.unid_pro , tblcodigopro.cod_pro from srqpro , tblcodigopro  where "
                  "srqpro.id_pro = tblcodigopro.fk_id_pro and srqpro.cod_filial = tblcodigopro.fk_cod_filial  and "
                  "tblcodigopro.status = 1 and srqpro.id_pro = :id_pro and srqpro.cod_filial = :cod_filial ");
    pro.Set("id_pro", Param::Int(q.Field("FK_ID_PRO").AsInteger()));
    pro.Set("cod_filial", Param::Int(q.Field("FK_CODFILIAL_ID_PRO").AsInteger()));
    pro.Open();
    if (pro.Next()) {
      c.proUnid = pro.Field("UNID_PRO").AsString();
      c.descAssociado = pro.Field("DESC_PRO").AsString();
      c.codColetado = pro.Field("COD_PRO").AsString();
    }
  }
  return c;
}

// Prepared once in GravaNota and executed once per item, with every parameter set again.
const char* const kInsertLinha =
    " insert into tbl_conferencia_cega_prod  (ID_PRO_CONF_CEGA_PROD, COD_FILIAL, FK_ID_CONFERENCIA,  "
    "FK_FILIAL_CONFERENCIA,    FK_CONFNOTAS, FK_CONFNOTAS_FILIAL, COD_PRO, EST_FILIAL, QTD_XML, QTD_EST, QTD_LEIT, "
    "FOR_REF, XML_UNID, PRO_UNID, COD_COLETADO, DESC_XML, ASSOCIADO,  DESC_ASSOCIADO, STATUS_PROD, NITEM) values   "
    "(:ID_PRO_CONF_CEGA_PROD, :COD_FILIAL, :FK_ID_CONFERENCIA,  :FK_FILIAL_CONFERENCIA,    :FK_CONFNOTAS, "
    ":FK_CONFNOTAS_FILIAL, :COD_PRO, :EST_FILIAL, :QTD_XML,    :QTD_EST, :QTD_LEIT, :FOR_REF, :XML_UNID, :PRO_UNID, "
    ":COD_COLETADO, :DESC_XML, :ASSOCIADO, :DESC_ASSOCIADO, :STATUS_PROD, :NITEM)";

// One invoice of the conference: its row, its supplier and its lines.
void GravaNota(db::Connection& dm, const NotaConferencia& n, std::int64_t conferencia, std::int64_t empresa,
               std::int64_t filialEstoque) {
  // The document is read twice from the same text: ReadNfe for its fields and NumerosDosItens for
  // the item numbers, which are paired by index below.
  const fiscal::NfeDocument doc = fiscal::ReadNfe(n.xml);
  const std::vector<std::int64_t> numeros = NumerosDosItens(n.xml);
  // The invoice id is drawn before the supplier, whose lookup may insert a new supplier in the
  // same transaction.
  const std::int64_t idNota = dm.NextGenerator("GEN_TBL_CONFERENCIA_NOTAS_ID");
  const Fornecedor fornecedor = FornecedorDaNota(dm, doc.emit, empresa);
  {
    db::Query q(dm,
                "insert into tbl_conferencia_notas  (ID_CONFNOTAS, COD_FILIAL, FK_CONFERENCIA, FK_CODFILIAL, "
                "CHAVE_ACESSO,    FK_FOR, FK_FORFILIAL, NUMERO_NOTA, SERIE, STATUS) values   (:ID_CONFNOTAS, "
                ":COD_FILIAL, :FK_CONFERENCIA, :FK_CODFILIAL,  :CHAVE_ACESSO,    :FK_FOR, :FK_FORFILIAL, :NUMERO_NOTA, "
                ":SERIE, :STATUS)");
    q.Set("ID_CONFNOTAS", Param::Int(idNota));
    // Both branch columns take the configured company, the same value the header and the lines
    // carry. The listing's join between conference and invoices relies on this.
    q.Set("COD_FILIAL", Param::Int(empresa));
    q.Set("FK_CONFERENCIA", Param::Int(conferencia));
    q.Set("FK_CODFILIAL", Param::Int(empresa));
    q.Set("CHAVE_ACESSO", Param::Text(doc.key));
    q.Set("FK_FOR", Param::Int(fornecedor.codigo));
    q.Set("FK_FORFILIAL", Param::Int(fornecedor.filial));
    q.Set("NUMERO_NOTA", Param::Int(doc.ide.nNF));
    q.Set("SERIE", Param::Int(doc.ide.serie));
    q.Set("STATUS", Param::Int(0));
    q.Execute();
  }
  db::Query q(dm, kInsertLinha);
  for (std::size_t j = 0; j < doc.det.size(); ++j) {
    log::Info("Processando itens nfe nro:" + std::to_string(j));
    const fiscal::Prod& p = doc.det[j].prod;
    const Correspondencia c = Corresponde(dm, p, fornecedor);
    // Every line draws its own id from the generator.
    q.Set("ID_PRO_CONF_CEGA_PROD", Param::Int(dm.NextGenerator("GEN_TBL_CONFERENCIA_CEGA_PROD_I")));
    q.Set("COD_FILIAL", Param::Int(empresa));
    q.Set("FK_ID_CONFERENCIA", Param::Int(conferencia));
    q.Set("FK_FILIAL_CONFERENCIA", Param::Int(empresa));
    q.Set("FK_CONFNOTAS", Param::Int(idNota));
    q.Set("FK_CONFNOTAS_FILIAL", Param::Int(empresa));
    // COD_PRO keeps the invoice's cEAN as written, "SEM GTIN" included. The count later passes it,
    // with COD_COLETADO, to the classification of what was read.
    q.Set("COD_PRO", Param::Text(p.cEAN));
    q.Set("EST_FILIAL", Param::Int(filialEstoque));
    // QTD_XML keeps the invoiced quantity with four decimals, and QTD_EST is formatted with a
    // point: 2.5 is written as 2.5000.
    q.Set("QTD_XML", Param::Dec(p.qCom.Text(4)));
    q.Set("QTD_EST", Param::Dec(util::FixedText(c.qtdEst, 4, '.')));
    // The line stays at nothing read and state 0 until a count classifies it.
    q.Set("QTD_LEIT", Param::Int(0));
    q.Set("FOR_REF", Param::Text(c.forRef));
    q.Set("XML_UNID", Param::Text(util::Utf8Substr(p.uCom, 0, 5)));
    q.Set("PRO_UNID", Param::Text(c.proUnid));
    q.Set("COD_COLETADO", Param::Text(c.codColetado));
    q.Set("DESC_XML", Param::Text(util::Utf8Substr(p.xProd, 0, 60)));
    q.Set("ASSOCIADO", Param::Int(c.associado));
    q.Set("DESC_ASSOCIADO", Param::Text(c.descAssociado));
    q.Set("STATUS_PROD", Param::Int(0));
    // An item without a number from NumerosDosItens takes its 1-based position, j + 1.
    q.Set("NITEM", Param::Int(j < numeros.size() ? numeros[j] : static_cast<std::int64_t>(j + 1)));
    q.Execute();
  }
  log::Info("NFe ok :" + n.chave);
}

// The conference of a list of invoices: one header, and for each invoice its
// row and lines. Empty when everything was written; otherwise the failure's
// text (the caller rolls everything back).
std::optional<std::string> GeraConferencia(db::Connection& dm, const std::vector<NotaConferencia>& lista,
                                           std::int64_t filialEstoque) {
  // conferencia and empresa are set for the first invoice and reused by the rest. The header is
  // therefore written once, and only when the list has an invoice.
  std::int64_t conferencia = 0, empresa = 0;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const NotaConferencia& n = lista[i];
    try {
      log::Info("Processando list  nro:" + std::to_string(i));
      // The header is written inside the first invoice's try, so a header failure is reported with
      // that invoice's key.
      if (i == 0) {
        conferencia = dm.NextGenerator("GEN_TBL_CONFERENCIA_CEGA_ID");
        empresa = EmpresaConfig(dm);
        // DATA takes the local date, and HORA the full local timestamp of the same moment.
        const util::DateTime agora = util::LocalDateTime(util::Now());
        db::Query q(dm,
                    "insert into tbl_conferencia_cega  (ID_CONFERENCIA, COD_FILIAL, DATA, HORA, "
                    "STATUS_CONFERENCIA)values  (:ID_CONFERENCIA, :COD_FILIAL, :DATA, :HORA, :STATUS_CONFERENCIA)");
        q.Set("ID_CONFERENCIA", Param::Int(conferencia));
        q.Set("COD_FILIAL", Param::Int(empresa));
        q.Set("DATA", Param::OfDate(agora.date));
        q.Set("HORA", Param::OfTimestamp(agora));
        q.Set("STATUS_CONFERENCIA", Param::Int(0));
        q.Execute();
      }
      GravaNota(dm, n, conferencia, empresa, filialEstoque);
    } catch (const std::exception& e) {
      log::Error("Erro post gera Conferencia chave acesso:" + n.chave + " Erro :" + e.what());
      return T("Erro post gera Conferencia chave acesso :") + n.chave + " Erro :" + e.what();
    }
  }
  log::Info("NFe para conferência geradas com sucesso");
  return std::nullopt;
}

// ---- the checks of each key --------------------------------------------------------

struct XmlGuardado {
  std::string xml, cnpj;
  // resumo marks a stored summary of the document rather than its full XML.
  bool resumo = false;
};

std::optional<XmlGuardado> XmlDaChave(db::Connection& dm, const std::string& chave) {
  // Rows come by ascending tipo and only the first is read: a key stored with both tipo 0 and tipo
  // 1 uses the tipo 0 row and is not a summary.
  db::Query q(dm, "SELECT XML, CNPJ, tipo FROM TBL_XML  WHERE  CHAVE_ACESSO = :CHAVE_ACESSO ORDER BY TIPO ASC ");
  q.Set("CHAVE_ACESSO", Param::Text(chave));
  q.Open();
  if (!q.Next()) return std::nullopt;
  const db::Field& tipo = q.Field("TIPO");
  // A null tipo counts as a full document.
  return XmlGuardado{q.Field("XML").AsString(), q.Field("CNPJ").AsString(), !tipo.IsNull() && tipo.AsInteger() == 1};
}

// Asks the tax authority's distribution service for a document by its key
// (it stores what it gets in TBL_XML and ends its own transaction step). The
// operation renders its own answers; this request answers for itself.
void Distribui(Context& ctx, std::int64_t filial, const std::string& chave) {
  BuscaDistribuicaoChave(ctx, std::to_string(filial), chave);
  ctx.Restart();
}

// A refusal of the generation: answered, logged, and nothing of the request
// kept.
struct Recusa {
  // codigo is the negative status answered and texto its text.
  int codigo;
  std::string texto;
};

// The checks of an incoming invoice's key (the document at hand, addressed to
// the branch, in no live conference); its XML when it passes.
std::variant<std::string, Recusa> ConfereEntrada(Context& ctx, db::Connection& dm, std::int64_t filial,
                                                 const std::string& chave, bool& distribuiu,
                                                 std::string& mensagem) {
  std::optional<XmlGuardado> x;
  // Each key takes at most two passes. A missing or summary-only document triggers one
  // distribution and the loop reads TBL_XML again; a second miss is refused with -3 or -9.
  // distribuiu belongs to the whole request, so setting it here also decides the later keys.
  for (;;) {
    x = XmlDaChave(dm, chave);
    if (!x) {
      log::Info("Chave de acsso não localizada no banco de dados :" + chave);
      if (distribuiu) {
        mensagem += T(" Chave de acesso não localizada no banco de dados :") + chave;
        return Recusa{-3, T("Chave de acesso não localizada no banco de dados :") + chave};
      }
      log::Info("Iniciando processo de distribuição por chave :" + chave);
    } else {
      log::Info("Chave de acesso :" + chave + " localizada no banco de dados cnpj=" + x->cnpj);
      if (!x->resumo) break;
      if (distribuiu) {
        log::Info("Somente resumo do XML NFE no banco de dados:" + chave);
        mensagem += T(" Somente resumo do XML NFE no banco de dados: :") + chave;
        return Recusa{-9, T("Somente resumo do xml no banco de dados :") + chave + "\n\r" +
                              T(" Aguardar um momento para processamento do xml completo")};
      }
      log::Info("Iniciando processo de distribuição já existe resumo por chave :" + chave);
    }
    // Once per request: a second key that is missing is refused at once.
    distribuiu = true;
    Distribui(ctx, filial, chave);
  }

  // Holds the branch's CNPJ. A branch that is not found leaves it empty, and the comparison below
  // then refuses any invoice whose addressee has digits.
  std::string cnpjFilial;
  {
    db::Query q(dm, "select tblcapfiliais.cnpj from tblcapfiliais where tblcapfiliais.codigo = :codigo");
    q.Set("codigo", Param::Int(filial));
    q.Open();
    if (q.Next()) cnpjFilial = q.Field("CNPJ").AsString();
  }
  // The invoice's addressee: the stored document's CNPJ, or the customer of
  // the issued invoice with that key.
  std::string cnpjNota = x->cnpj;
  // When the stored CNPJ is empty, the addressee comes from the issued invoice with this key. If
  // no such invoice exists, the key is refused with -8.
  if (cnpjNota.empty()) {
    db::Query q(dm,
                " SELECT (SELECT SRQCLI.cgc_cli FROM srqcli WHERE SRQCLI.cod_cli = NOTAF.codcli_nf AND SRQCLI.empresa "
                "= NOTAF.cliente_filial ) FROM notaf  WHERE NOTAF.chave_nfe = :CHAVE_ACESSO ");
    q.Set("CHAVE_ACESSO", Param::Text(chave));
    q.Open();
    if (!q.Next()) {
      log::Info("Cliente da Nota não localizada no banco de dados :" + chave);
      mensagem += T(" Cliente da Nota não localizada no banco de dados :") + chave;
      return Recusa{-8, T("Cliente da chave de acesso não localizada no banco de dados :") + chave};
    }
    cnpjNota = q[0].AsString();
  }
  // Only digits are compared, so 12.345.678/0001-90 and 12345678000190 are the same CNPJ.
  const std::string digitosFilial = util::FiltraDigitos(cnpjFilial, 0);
  const std::string digitosNota = util::FiltraDigitos(cnpjNota, 0);
  if (digitosFilial != digitosNota) {
    // This text is sent without T and names both CNPJs and the key.
    const std::string texto = " Cnpj divergente entre NFe:" + util::FiltraDigitos(x->cnpj, 0) +
                              "  Filial: " + digitosFilial + "chave de acesso:" + chave +
                              " cnpj de destino da nota :" + digitosNota;
    log::Info("COdStatus:-6" + texto);
    mensagem += "COdStatus:-6" + texto;
    return Recusa{-6, texto};
  }
  {
    // A key whose conferences were all deleted may be used again.
    db::Query q(dm,
                "select * from tbl_conferencia_notas where tbl_conferencia_notas.chave_acesso = :chave_acesso  and "
                "tbl_conferencia_notas.fk_conferencia not in ( select tbl_conferencia_cega.id_conferencia from "
                "tbl_conferencia_cega   where tbl_conferencia_cega.status_ativo = 1) ");
    q.Set("chave_acesso", Param::Text(chave));
    q.Open();
    // Any row found means the key belongs to a conference that has not been deleted, whether open
    // or closed, and it is refused with -7.
    if (q.Next()) {
      log::Info("Chave de acesso já vinculada a conferência :" + chave);
      mensagem += T(" Chave de acesso já vinculada a conferência :") + chave;
      return Recusa{-7, T(" Chave de acesso já vinculada a conferência :") + chave};
    }
  }
  return x->xml;
}

// Outgoing invoices: the key's document must be stored, nothing else.
std::variant<std::string, Recusa> ConfereSaida(db::Connection& dm, const std::string& chave, std::string& mensagem) {
  // This check does no distribution, no CNPJ check and no repeat check, and a summary-only row is
  // accepted like a full document.
  std::optional<XmlGuardado> x = XmlDaChave(dm, chave);
  if (!x) {
    log::Info("Chave de acesso não localizada no banco de dados :" + chave);
    mensagem += T(" Chave de acesso não localizada no banco de dados :") + chave;
    return Recusa{-3, T("Chave de acesso não localizada no banco de dados :") + chave};
  }
  return x->xml;
}

// The frame of both generations.
void Gera(Context& ctx, bool saida) {
  // Prefix of the -3 answer when an element throws.
  const std::string erroElemento = saida ? "Erro na chave de nfe:" : "Erro delete conferidos validade:";
  const std::optional<Value> corpo = json::Parse(ctx.req.body);
  // Errors in the body answer -2 with the reason and the raw request body.
  auto erroGeral = [&](const std::string& message) {
    const std::string texto =
        T("Erro post gera conferência notas: Erro :") + message + T(" Json Solicitação:") + ctx.req.body;
    log::Info("DescricaoStatus " + texto);
    StatusAnswer(ctx, -2, texto);
  };
  // The body must be an object whose NOTAS is an array before any key is held or checked.
  if (!corpo || !corpo->IsObject()) return erroGeral(T("o corpo da requisição não é um objeto JSON"));
  const Value* notas = corpo->Find("NOTAS");
  if (!notas) return erroGeral(T("Campo não localizado :NOTAS"));
  if (!notas->IsArray()) return erroGeral(T("Campo NOTAS não é uma lista"));

  db::Connection& dm = ctx.SessaoAtual().DM();
  // The incoming keys of the request are held, in one order for every
  // request, until its conference is committed or refused.
  std::vector<nfce::ChaveEmUso> emUso;
  // Only non-empty string CHAVE_ACESSO values are held. Sorting and removing duplicates means each
  // key is held once, and two requests sending B, A and A, B both take A before B. Outgoing
  // generations hold nothing.
  if (!saida) {
    std::vector<std::string> chaves;
    for (const Value& e : notas->Items())
      if (const Value* c = e.Find("CHAVE_ACESSO"); c && c->IsString() && !c->Text().empty())
        chaves.push_back(c->Text());
    std::sort(chaves.begin(), chaves.end());
    chaves.erase(std::unique(chaves.begin(), chaves.end()), chaves.end());
    for (std::string& c : chaves) emUso.emplace_back(std::move(c));
  }

  // mensagem gathers text only on the way to a refusal, lista keeps the invoices that passed in
  // request order, and distribuiu limits distribution to one per request.
  std::string mensagem;
  std::vector<NotaConferencia> lista;
  bool distribuiu = false, naoObjeto = false;
  std::int64_t filialEstoque = 0;
  // Elements are checked in request order and the first refusal ends the request; nothing of the
  // earlier elements has been written yet.
  for (const Value& e : notas->Items()) {
    if (!e.IsObject()) {
      // Skipped; its -1 is the answer only when nothing else is.
      naoObjeto = true;
      continue;
    }
    try {
      const Corpo nota(e);
      // Both keys are checked before answering, so one -2 names every key missing from the
      // element.
      const std::optional<std::int64_t> filial = nota.OptInteiro("COD_FILIAL");
      if (!filial) Falta(mensagem, "COD_FILIAL");
      const std::optional<std::string> chave = nota.OptTexto("CHAVE_ACESSO");
      if (!chave) Falta(mensagem, "CHAVE_ACESSO");
      if (!mensagem.empty()) {
        log::Info("COdStatus: -2 " + mensagem);
        StatusAnswer(ctx, -2, mensagem, Envelope::EndsOnly);
        return;
      }
      // The outgoing check ignores the branch, but the branch is still required above.
      auto conferida = saida ? ConfereSaida(dm, *chave, mensagem)
                             : ConfereEntrada(ctx, dm, *filial, *chave, distribuiu, mensagem);
      if (const Recusa* r = std::get_if<Recusa>(&conferida)) {
        StatusAnswer(ctx, r->codigo, r->texto, Envelope::EndsOnly);
        return;
      }
      // One invoice is counted once in a conference.
      const bool repetida = std::any_of(lista.begin(), lista.end(),
                                        [&](const NotaConferencia& n) { return n.chave == *chave; });
      // Repeated keys are refused only for incoming invoices; an outgoing key sent twice is added
      // twice.
      if (repetida && !saida) {
        log::Info("Chave de acesso já vinculada a conferência :" + *chave);
        StatusAnswer(ctx, -7, T(" Chave de acesso já vinculada a conferência :") + *chave, Envelope::EndsOnly);
        return;
      }
      lista.push_back({*chave, std::get<std::string>(std::move(conferida))});
      // Each element that passes overwrites the stock branch, so the last element's COD_FILIAL
      // goes on every line: branches 3 then 5 give EST_FILIAL 5 for all lines.
      filialEstoque = *filial;
    } catch (const std::exception& ex) {
      // Any exception while checking an element, such as a failing query, answers -3 with the full
      // envelope.
      log::Info(std::string("COdStatus: -3 ") + ex.what());
      StatusAnswer(ctx, -3, T(erroElemento) + ex.what(), Envelope::Full);
      return;
    }
  }
  // Reached when NOTAS is empty or when no element was an object.
  if (lista.empty()) {
    // Nothing to generate: a conference without invoices is never created.
    if (naoObjeto)
      StatusAnswer(ctx, -1, T("Erro Json nota conferência !"), Envelope::EndsOnly);
    else
      StatusAnswer(ctx, -2, T(" Nenhuma chave de acesso informada"), Envelope::EndsOnly);
    return;
  }
  // A failed generation answers -7 with the invoice's text, and no commit is made.
  if (std::optional<std::string> falha = GeraConferencia(dm, lista, filialEstoque)) {
    StatusAnswer(ctx, -7, *falha, Envelope::EndsOnly);
    return;
  }
  // Committed while the keys are still held.
  dm.Commit();
  const std::string sucesso =
      saida ? "Notas conferências saida geradas com sucesso" : "Notas conferências geradas com sucesso";
  log::Info("COdStatus: 1 - " + sucesso);
  StatusAnswer(ctx, 1, T(sucesso), Envelope::Full);
}

// ---- the listing -----------------------------------------------------------------

Value Linhas(db::Connection& dm, const db::Query& nota) {
  // Reads the lines of the invoice on nota's current row, in the order they were written, which is
  // the invoice's item order.
  db::Query q(dm,
              "select *  from tbl_conferencia_cega_prod where tbl_conferencia_cega_prod.fk_confnotas = :fk_confnotas   "
              "and tbl_conferencia_cega_prod.fk_confnotas_filial = :fk_confnotas_filial  order by "
              "tbl_conferencia_cega_prod.id_pro_conf_cega_prod");
  q.Set("fk_confnotas", Param::Int(nota.Field("ID_CONFNOTAS").AsInteger()));
  q.Set("fk_confnotas_filial", Param::Int(nota.Field("COD_FILIAL").AsInteger()));
  q.Open();
  Value linhas = Value::Array();
  while (q.Next()) {
    Value l = Value::Object();
    for (const char* c : {"ID_PRO_CONF_CEGA_PROD", "COD_FILIAL", "FK_ID_CONFERENCIA", "FK_FILIAL_CONFERENCIA",
                          "FK_CONFNOTAS", "FK_CONFNOTAS_FILIAL"})
      l.Add(c, Inteiro(q.Field(c)));
    l.Add("COD_PRO", Texto(q.Field("COD_PRO")));
    l.Add("EST_FILIAL", Inteiro(q.Field("EST_FILIAL")));
    // Quantities are sent as decimal text.
    for (const char* c : {"QTD_XML", "QTD_EST", "QTD_LEIT"}) l.Add(c, DecimalTexto(q.Field(c)));
    for (const char* c : {"FOR_REF", "XML_UNID", "PRO_UNID", "COD_COLETADO", "DESC_XML"}) l.Add(c, Texto(q.Field(c)));
    l.Add("ASSOCIADO", Inteiro(q.Field("ASSOCIADO")));
    l.Add("DESC_ASSOCIADO", Texto(q.Field("DESC_ASSOCIADO")));
    l.Add("STATUS_PROD", Inteiro(q.Field("STATUS_PROD")));
    l.Add("NITEM", Inteiro(q.Field("NITEM")));
    linhas.Push(std::move(l));
  }
  return linhas;
}

// Reads the invoices of one conference in the order they were written, each with its supplier's
// fantasy name and its lines.
Value Notas(db::Connection& dm, std::int64_t conferencia, std::int64_t filial) {
  db::Query q(dm,
              " select tbl_conferencia_notas.* ,  ( SELECT srqfor.FANTAS_FOR FROM SRQFOR WHERE srqfor.cod_for = "
              "tbl_conferencia_notas.fk_for and SRQFOR.empresa = tbl_conferencia_notas.fk_forfilial )  AS NOME_FOR  "
              "from tbl_conferencia_notas WHERE tbl_conferencia_notas.fk_conferencia = :fk_conferencia  and "
              "tbl_conferencia_notas.fk_codfilial = :fk_codfilial  order by tbl_conferencia_notas.id_confnotas");
  q.Set("fk_conferencia", Param::Int(conferencia));
  q.Set("fk_codfilial", Param::Int(filial));
  q.Open();
  Value notas = Value::Array();
  while (q.Next()) {
    Value n = Value::Object();
    for (const char* c : {"ID_CONFNOTAS", "COD_FILIAL", "FK_CONFERENCIA", "FK_CODFILIAL"}) n.Add(c, Inteiro(q.Field(c)));
    n.Add("CHAVE_ACESSO", Texto(q.Field("CHAVE_ACESSO")));
    n.Add("NOME_FOR", Texto(q.Field("NOME_FOR")));
    for (const char* c : {"FK_FOR", "FK_FORFILIAL", "NUMERO_NOTA", "SERIE", "STATUS"}) n.Add(c, Inteiro(q.Field(c)));
    Value linhas = Linhas(dm, q);
    const auto count = static_cast<std::int64_t>(linhas.Size());
    n.Add("ITENS", std::move(linhas));
    n.Add("Count", Value::Int(count));
    log::Info("Conferencia cega chave da nota:" + q.Field("CHAVE_ACESSO").AsString());
    notas.Push(std::move(n));
  }
  return notas;
}

}  // namespace

// Incoming invoices: key checks, distribution and holding of keys.
void SetGera_Conferencia_Cega(Context& ctx) { Gera(ctx, false); }

// Outgoing invoices: only the stored document is checked.
void SetGera_Conferencia_Cega_Saida(Context& ctx) { Gera(ctx, true); }

// Lists the open (STATUS_CONFERENCIA 0) conferences that are not deleted (status_ativo 0), joined
// to their invoices, so each row is one invoice. A conference with invoices 10 and 11 appears
// twice, each entry with both invoices under NOTAS, and Count is 2. A conference without invoices
// is not listed.
void GetConferencia_Cega(Context& ctx) {
  try {
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm,
                "select * from TBL_CONFERENCIA_CEGA, tbl_conferencia_notas WHERE STATUS_CONFERENCIA = 0 and "
                "status_ativo = 0  AND TBL_CONFERENCIA_CEGA.id_conferencia = tbl_conferencia_notas.fk_conferencia  "
                "and TBL_CONFERENCIA_CEGA.cod_filial= tbl_conferencia_notas.fk_codfiliaL  order by "
                "TBL_CONFERENCIA_CEGA.id_conferencia, tbl_conferencia_notas.id_confnotas");
    q.Open();
    Value o = web::CreateJson(ctx);
    Value conferencias = Value::Array();
    std::int64_t linhas = 0;
    while (q.Next()) {
      ++linhas;
      Value c = Value::Object();
      const std::int64_t id = q.Field("ID_CONFERENCIA").AsInteger();
      const std::int64_t filial = q.Field("COD_FILIAL").AsInteger();
      c.Add("ID_CONFERENCIA", Value::Int(id));
      c.Add("COD_FILIAL", Value::Int(filial));
      for (const char* col : {"DATA", "HORA", "STATUS_CONFERENCIA", "STATUS_ATIVO"}) c.Add(col, Texto(q.Field(col)));
      Value notas = Notas(dm, id, filial);
      const auto count = static_cast<std::int64_t>(notas.Size());
      c.Add("NOTAS", std::move(notas));
      c.Add("Count", Value::Int(count));
      conferencias.Push(std::move(c));
    }
    o.Add("CONFERENCIAS", std::move(conferencias));
    o.Add("Count", Value::Int(linhas));
    web::EndsJson(ctx, o);
    log::Info("Finaliza get conferencia cega quantidade de notas:" + std::to_string(linhas));
  } catch (const std::exception& e) {
    log::Error(std::string("Erro get conferência: Erro :") + e.what());
    // Failures answer -2 with the exception's text.
    StatusAnswer(ctx, -2, T("Erro get conferência: Erro :") + e.what());
  }
}

// ---- the count ------------------------------------------------------------------------

namespace {

// Classifies the counted lines of "ITENS_NOTAS" (every code read for a line
// counts, also those of earlier counts) and stores what was read.
void ClassificaLinhas(db::Connection& dm, std::int64_t conferencia, const Value& itens, std::string& mensagem) {
  // A list that is not an array, or an element that is not an object, throws ErroCorpo. An empty
  // list adds text to mensagem, so the count is refused.
  if (!itens.IsArray()) throw ErroCorpo("Campo ITENS_NOTAS não é uma lista");
  if (itens.Size() == 0) mensagem += " Nota sem itens no detalhe";
  for (const Value& item : itens.Items()) {
    if (!item.IsObject()) throw ErroCorpo("Elemento de ITENS_NOTAS não é um objeto");
    const Corpo e(item);
    const std::optional<std::int64_t> id = e.OptInteiro("ID_PRO_CONF_CEGA_PROD");
    const std::optional<double> lida = e.OptDecimal("QTD_LEIT");
    if (!lida) Falta(mensagem, "QTD_LEIT");
    if (!id) Falta(mensagem, "ID_PRO_CONF_CEGA_PROD");
    // An incomplete item is skipped, but the text added to mensagem refuses the whole count
    // afterwards.
    if (!id || !lida) continue;
    db::Query linha(dm,
                    "select tbl_conferencia_cega_prod.qtd_est, tbl_conferencia_cega_prod.cod_pro , "
                    "tbl_conferencia_cega_prod.cod_coletado,   tbl_conferencia_cega_prod.desc_associado, "
                    "tbl_conferencia_cega_prod.fk_id_conferencia  from tbl_conferencia_cega_prod  where "
                    "tbl_conferencia_cega_prod.id_pro_conf_cega_prod = :id_pro_conf_cega_prod ");
    linha.Set("id_pro_conf_cega_prod", Param::Int(*id));
    linha.Open();
    // Only the lines of the conference counted are touched.
    if (!linha.Next() || linha.Field("FK_ID_CONFERENCIA").AsInteger() != conferencia) {
      mensagem += T(" Item não pertence à conferência :") + std::to_string(*id);
      continue;
    }
    // Every code stored for the line is read, including those GravaCodigosLidos has just written
    // in this transaction. That is why SetColeta_Cega records the codes before classifying.
    std::vector<std::string> codigos;
    {
      db::Query lidos(dm,
                      " select tbl_coleta_det.codigo from tbl_coleta_det   where tbl_coleta_det.id_pro_conf_cega_prod "
                      "= :id_pro_conf_cega_prod ");
      lidos.Set("id_pro_conf_cega_prod", Param::Int(*id));
      lidos.Open();
      while (lidos.Next()) codigos.push_back(lidos.Field("CODIGO").AsString());
    }
    // SituacaoLinha gets the codes read, the expected code, the invoice's cEAN, the product
    // description and both quantities, and returns the line's state.
    const int situacao =
        SituacaoLinha(codigos, linha.Field("COD_COLETADO").AsString(), linha.Field("COD_PRO").AsString(),
                      linha.Field("DESC_ASSOCIADO").AsString(), *lida, linha.Field("QTD_EST").AsDouble());
    db::Query upd(dm,
                  "UPDATE TBL_CONFERENCIA_CEGA_PROD SET QTD_LEIT = :QTD_LEIT , STATUS_PROD = :STATUS_PROD  WHERE "
                  "ID_PRO_CONF_CEGA_PROD = :ID_PRO_CONF_CEGA_PROD");
    // QTD_LEIT is the quantity the collector sent for the line, not a sum over the codes.
    upd.Set("QTD_LEIT", Param::Dbl(*lida));
    upd.Set("STATUS_PROD", Param::Int(situacao));
    upd.Set("ID_PRO_CONF_CEGA_PROD", Param::Int(*id));
    upd.Execute();
  }
}

// One insert is prepared and executed once per complete element; ID_COLETA ties each code read to
// the count's header.
void GravaCodigosLidos(db::Connection& dm, std::int64_t idColeta, const Value& itens, std::string& mensagem) {
  if (!itens.IsArray()) throw ErroCorpo("Campo ITENS_COLETA não é uma lista");
  if (itens.Size() == 0) mensagem += " Coleta sem itens no detalhe";
  db::Query q(dm,
              " INSERT INTO TBL_COLETA_DET  (ID, ID_COLETA, LOJA, CHAVE_ACESSO, CODIGO, QUANTIDADE, "
              "ID_PRO_CONF_CEGA_PROD, FK_ID_CONFERENCIA)  VALUES  (:ID, :ID_COLETA, :LOJA, :CHAVE_ACESSO, :CODIGO, "
              ":QUANTIDADE, :ID_PRO_CONF_CEGA_PROD, :FK_ID_CONFERENCIA) ");
  for (const Value& item : itens.Items()) {
    if (!item.IsObject()) throw ErroCorpo("Elemento de ITENS_COLETA não é um objeto");
    const Corpo e(item);
    bool completo = true;
    // inteiro and texto bind a key that is present; a missing key is noted and marks the element
    // incomplete. Every key is tried, so all missing keys are reported.
    auto inteiro = [&](const char* key, const char* param) {
      if (auto n = e.OptInteiro(key)) return q.Set(param, Param::Int(*n));
      completo = false;
      Falta(mensagem, key);
    };
    auto texto = [&](const char* key, const char* param) {
      if (auto t = e.OptTexto(key)) return q.Set(param, Param::Text(*t));
      completo = false;
      Falta(mensagem, key);
    };
    inteiro("COD_FILIAL", "LOJA");
    texto("CHAVE_ACESSO", "CHAVE_ACESSO");
    // The code read arrives as FKID and is stored as CODIGO.
    texto("FKID", "CODIGO");
    if (auto qtd = e.OptDecimal("QTD")) {
      q.Set("QUANTIDADE", Param::Dbl(*qtd));
    } else {
      completo = false;
      Falta(mensagem, "QTD");
    }
    inteiro("FK_ID_CONFERENCIA", "FK_ID_CONFERENCIA");
    inteiro("ID_PRO_CONF_CEGA_PROD", "ID_PRO_CONF_CEGA_PROD");
    if (!completo) continue;  // the count is refused: nothing of it stays
    // The row's id is drawn only for a complete element.
    q.Set("ID", Param::Int(Digito(dm, "ID_COLETA_DET")));
    q.Set("ID_COLETA", Param::Int(idColeta));
    q.Execute();
  }
}

// Joins a fixed prefix and the exception's text for the logs.
std::string Mensagem(const char* p, const std::exception& e) { return std::string(p) + e.what(); }

}  // namespace

// A count is accepted only for an open conference. A first read checks it, and the conditional
// close below decides between counts sent at the same time. The header, the codes read and the
// line states are written after the close, and committed with it only when mensagem gathered no
// text.
void SetColeta_Cega(Context& ctx) {
  log::Info("SetaColetaCega Json :" + ctx.req.body);
  const std::optional<Value> corpo = json::Parse(ctx.req.body);
  if (!corpo || !corpo->IsObject()) {
    log::Info("Erro -1 Json da coleta cega  não localizado na conexão !");
    StatusAnswer(ctx, -1, T("Erro Json da coleta cega  não localizado na conexão !"), Envelope::EndsOnly);
    return;
  }
  const Corpo c(*corpo);
  db::Connection& dm = ctx.SessaoAtual().DM();

  std::int64_t conferencia = 0;
  try {
    // A missing FK_ID_CONFERENCIA or an unknown conference answers -2.
    conferencia = c.MustInteiro("FK_ID_CONFERENCIA");
    db::Query q(dm, "SELECT STATUS_CONFERENCIA FROM TBL_CONFERENCIA_CEGA where ID_CONFERENCIA = :ID_CONFERENCIA");
    q.Set("ID_CONFERENCIA", Param::Int(conferencia));
    q.Open();
    if (!q.Next()) throw std::runtime_error(T("Conferência não localizada :") + std::to_string(conferencia));
    // A conference already closed answers -4 without anything being written.
    if (q.Field("STATUS_CONFERENCIA").AsInteger() == 1) {
      log::Info("Conferência já realizada");
      StatusAnswer(ctx, -4, T("Conferência já realizada !"), Envelope::EndsOnly);
      return;
    }
  } catch (const std::exception& e) {
    log::Info(Mensagem("Erro post gera conferência notas: Erro -2 :", e));
    StatusAnswer(ctx, -2, T("Erro post coleta: Erro :") + e.what());
    return;
  }

  try {
    // The count takes the conference first: a count that finds it taken by
    // another one (closed, or being closed right now) is refused.
    {
      db::Query fecha(dm,
                      " UPDATE TBL_CONFERENCIA_CEGA SET STATUS_CONFERENCIA = 1 where ID_CONFERENCIA = :ID_CONFERENCIA "
                      "and STATUS_CONFERENCIA = 0 ");
      fecha.Set("ID_CONFERENCIA", Param::Int(conferencia));
      bool tomada = false;
      try {
        // RowsAffected is 0 when the conference was already closed, and a lock conflict means
        // another count holds the row; both leave tomada false. Any other database error reaches
        // the outer catch and answers -3.
        fecha.Execute();
        tomada = fecha.RowsAffected() > 0;
      } catch (const db::Error& e) {
        if (!e.IsLockConflict()) throw;
        log::Info(std::string("Conferência em contagem por outra coleta: ") + e.what());
      }
      if (!tomada) {
        log::Info("Conferência já realizada");
        StatusAnswer(ctx, -4, T("Conferência já realizada !"), Envelope::EndsOnly);
        return;
      }
    }

    // DESCRICAO and COD_FILIAL are required, and both are checked before answering, so one -3
    // names every missing key.
    std::string mensagem;
    db::Query cab(dm,
                  "INSERT INTO TBL_COLETA  (ID, DESCRICAO, DATA, HORA, TIPO_COLETA, FK_ID_CONFERENCIA ,COD_FILIAL)  "
                  "VALUES  (:ID, :DESCRICAO, :DATA, :HORA, 1, :FK_ID_CONFERENCIA ,:COD_FILIAL) ");
    if (auto d = c.OptTexto("DESCRICAO"))
      cab.Set("DESCRICAO", Param::Text(*d));
    else
      Falta(mensagem, "DESCRICAO");
    cab.Set("FK_ID_CONFERENCIA", Param::Int(conferencia));
    if (auto f = c.OptInteiro("COD_FILIAL"))
      cab.Set("COD_FILIAL", Param::Int(*f));
    else
      Falta(mensagem, "COD_FILIAL");
    cab.Set("DATA", Param::OfDate(util::LocalDateTime(util::Now()).date));
    cab.Set("HORA", Param::Text(HoraMinuto()));
    // The id is taken before the refusal check below.
    const std::int64_t id = Digito(dm, "ID_COLETA");
    cab.Set("ID", Param::Int(id));
    // A refusal here returns without Commit, so this request does not commit the close made above.
    if (!mensagem.empty()) {
      log::Info("Erro Erro Insert coleta CEGA -3:" + mensagem);
      StatusAnswer(ctx, -3, T("Erro Insert coleta CEGA:") + mensagem, Envelope::Full);
      return;
    }
    // The header goes in first because each code read refers to its id.
    cab.Execute();

    // A missing ITENS_COLETA or ITENS_NOTAS throws and answers -3. Codes are stored before the
    // lines are classified, because the classification reads them.
    const Value* coletados = c.Valor("ITENS_COLETA");
    if (!coletados) throw ErroCorpo("Campo não localizado :ITENS_COLETA");
    GravaCodigosLidos(dm, id, *coletados, mensagem);
    const Value* notas = c.Valor("ITENS_NOTAS");
    if (!notas) throw ErroCorpo("Campo não localizado :ITENS_NOTAS");
    ClassificaLinhas(dm, conferencia, *notas, mensagem);

    // Everything is committed together only when no key was missing and every line belonged to the
    // conference; otherwise the answer is -5 and no Commit is made.
    if (mensagem.empty()) {
      log::Info("Coleta cega realizado com sucesso 1");
      dm.Commit();
      Value extras = Value::Object();
      // The answer carries the new count's id.
      extras.Add("ID", Value::Int(id));
      StatusAnswer(ctx, 1, "Insert do coleta", Envelope::Full, std::move(extras));
    } else {
      log::Info("Erro post gera conferência notas: Erro -5 :" + mensagem);
      StatusAnswer(ctx, -5, T("Erro no insert dos itens do coleta devido :") + mensagem, Envelope::Full);
    }
  } catch (const std::exception& e) {
    log::Info(Mensagem("Erro Insert coletacega: Erro -3 :", e));
    StatusAnswer(ctx, -3, T("Erro Insert coletacega:") + e.what(), Envelope::Full);
  }
}

// Deletes a conference by marking it inactive and closed, but only while it is still open. A
// closed or unknown conference is left unchanged and the answer is still 1, because the affected
// rows are not checked.
void SetColeta_Cega_Exclui(Context& ctx) {
  log::Info("SetaColetaCegaExclui Json :" + ctx.req.body);
  const std::optional<Value> corpo = json::Parse(ctx.req.body);
  if (!corpo || !corpo->IsObject()) {
    log::Info("Erro -1 Json da coleta cega  não localizado na conexão !");
    StatusAnswer(ctx, -1, T("Erro Json da coleta cega  não localizado na conexão !"), Envelope::EndsOnly);
    return;
  }
  try {
    // The number is an integer, bound: nothing else ever reaches the statement.
    const std::int64_t conferencia = Corpo(*corpo).MustInteiro("FK_ID_CONFERENCIA");
    db::Connection& dm = ctx.SessaoAtual().DM();
    db::Query q(dm,
                "UPDATE TBL_CONFERENCIA_CEGA SET STATUS_ATIVO = 1, STATUS_CONFERENCIA =  1 where STATUS_CONFERENCIA "
                "= 0 and ID_CONFERENCIA =  :ID_CONFERENCIA");
    q.Set("ID_CONFERENCIA", Param::Int(conferencia));
    q.Execute();
    dm.Commit();
    log::Info("Conferência excluida com sucesso");
    StatusAnswer(ctx, 1, T("Conferência excluida com sucesso !"), Envelope::EndsOnly);
  } catch (const std::exception& e) {
    log::Info(Mensagem("Erro post exclusão conferência notas: Erro -2 :", e));
    StatusAnswer(ctx, -2, T("Erro post exclusão coleta: Erro :") + e.what());
  }
}

}  // namespace tessaro::routes::estoque
