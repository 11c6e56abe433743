// POST /nfce: a point-of-sale terminal hands over an NFC-e it has issued, and
// the sale reaches the back office: the NFC-e header, each item with its
// stock movement (REGISTRARVENDA), each payment as a cash-register entry
// (REGISTRARCAIXA) and the XML, all in the request's write unit.
//
// A sale is booked once: the document's own key decides whether it is
// already registered, the body's key and numbers must be the document's, and
// the key is held from the check until the commit. Signatures and the
// authority's protocol are not verified: a document issued offline
// (contingency) has no protocol yet and is registered as it is.
#include <optional>
#include <stdexcept>

#include "fiscal/nfe_reader.h"
#include "routes/common.h"
#include "routes/nfe/nfce.h"
#include "routes/skeleton.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"

namespace tessaro::routes::nfce {

namespace {

using db::Param;
using fiscal::Money;
using web::Context;

// Le fills this and the writer lambda in SetNFCe consumes it. doc is empty when XML_NFCE was
// absent or ReadNfe threw. Only in the second case does erroXml hold a message.
struct DadosNfce {
  std::string xml;
  std::optional<fiscal::NfeDocument> doc;
  std::string erroXml;  // why the XML could not be read (answered when writing)
  ChaveEmUso chave;     // held until the request has committed or failed
};

// Header totals are sent as text with two decimals, converted by Money::Text(2).
Param Dinheiro(Money m) { return Param::Dec(m.Text(2)); }
// An absent optional amount is sent as zero, through the namespace's Money form of Valor.
Param Valor(const fiscal::OptMoney& m) { return nfce::Valor(m.value_or(Money())); }

// An exact decimal column as a parameter (NULL is 0).
Param Decimal(const db::Field& f) { return f.IsNull() ? Param::Int(0) : Param::Dec(f.AsDecimalText()); }

// A code the document writes as digits ("01", "3550308"); empty is 0.
std::int64_t Codigo(const std::string& text, const char* campo) {
  if (text.empty()) return 0;
  auto v = util::ParseInteger(text);
  // A code that does not parse throws with the field's name, for example "'12A' is not a valid
  // integer value (cMun)". The throw leaves RegistraNFCe from whichever step called Codigo.
  if (!v) throw std::runtime_error("'" + text + "' is not a valid integer value (" + campo + ")");
  return *v;
}

// INSERT INTO <tabela> of the given columns and values.
void Insere(db::Connection& dm, const std::string& tabela, const Parametros& colunas) {
  // Each value becomes a named parameter spelled like its column. For example, {A, B} gives "(A,
  // B)  VALUES (:A, :B)".
  std::string nomes, valores;
  for (const auto& [nome, valor] : colunas) {
    nomes += (nomes.empty() ? "" : ", ") + nome;
    valores += (valores.empty() ? ":" : ", :") + nome;
  }
  db::Query q(dm, " INSERT INTO " + tabela + " (" + nomes + ")  VALUES (" + valores + ") ");
  // Each value is bound under the same name used for its placeholder.
  for (const auto& [nome, valor] : colunas) q.Set(nome, valor);
  q.Execute();
}

// ---- checks --------------------------------------------------------------------------

DadosNfce Le(Context& ctx, const Corpo& c, Faltas& faltas) {
  // Each missing key is added to faltas and the checks go on, so one answer can list every problem
  // found.
  auto falta = [&](const char* key) { faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key); };
  // NRO_NFCE and SERIE_NFCE are kept so they can be compared with the XML. NRO_SERIE_EQUIP is only
  // checked for presence.
  const std::optional<std::int64_t> nro = c.OptInteiro("NRO_NFCE");
  if (!nro) falta("NRO_NFCE");
  const std::optional<std::int64_t> serie = c.OptInteiro("SERIE_NFCE");
  if (!serie) falta("SERIE_NFCE");
  if (!c.OptTexto("NRO_SERIE_EQUIP")) falta("NRO_SERIE_EQUIP");
  const std::optional<std::string> xml = c.OptTexto("XML_NFCE");
  if (!xml) falta("XML_NFCE");
  const std::optional<std::string> chaveCorpo = c.OptTexto("CHAVE_NFCE");
  if (!chaveCorpo) falta("CHAVE_NFCE");

  DadosNfce d;
  if (xml) {
    d.xml = *xml;
    // A parse failure is stored rather than thrown, so the field checks still run. SetNFCe's
    // writer raises it as XmlError afterwards.
    try {
      d.doc = fiscal::ReadNfe(*xml);
    } catch (const std::exception& e) {
      d.erroXml = e.what();
    }
  }
  // The document's own key decides; the body's key only when there is no
  // readable document to take it from.
  const std::string chave = d.doc ? d.doc->key : chaveCorpo.value_or("");
  // The key is reserved at this point, before the duplicate check below, so the check and the
  // insert use the same held key.
  d.chave = ChaveEmUso(chave);
  if (d.doc) {
    const fiscal::Ide& ide = d.doc->ide;
    // These comparisons run only when the XML was read, and each one only when the body sent that
    // field.
    if (chaveCorpo && *chaveCorpo != chave)
      faltas.Adiciona(" CHAVE_NFCE " + *chaveCorpo + " difere da chave de acesso do XML :" + chave);
    if (nro && *nro != ide.nNF)
      faltas.Adiciona(" NRO_NFCE " + std::to_string(*nro) + ComoEnviado(" difere do número do XML :") +
                      std::to_string(ide.nNF));
    if (serie && *serie != ide.serie)
      faltas.Adiciona(" SERIE_NFCE " + std::to_string(*serie) + ComoEnviado(" difere da série do XML :") +
                      std::to_string(ide.serie));
  }
  // The duplicate check runs on the session's connection. Any SRQNFCE row with this key marks the
  // document as already registered.
  db::Query q(ctx.SessaoAtual().DM(),
              "SELECT SRQNFCE.tipo_cancelamento,  SRQNFCE.protoc_nfce_canc FROM srqnfce  WHERE SRQNFCE.chave_nfce = "
              ":CHAVE");
  q.Set("CHAVE", Param::Text(chave));
  q.Open();
  if (q.Next()) faltas.Adiciona(ComoEnviado("NFCE Já REGISTRADA NO SISTEMA :") + chave);
  // All collected faults are logged together on one line.
  if (!faltas.Vazio()) log::Error("Erro :" + faltas.Texto());
  return d;
}

// ---- the registration ------------------------------------------------------------------

struct Terminal {
  // Filled from the matching TBL_ECF row: its branch, its id and its SERIE_ECF text.
  std::int64_t filial = 0, id = 0;
  std::string serie;
};

// preco and custo are already parameters, with a NULL price or cost sent as 0.
struct Produto {
  std::int64_t idDadosPro = 0, codFilial = 0;
  std::string codPro, sitPro;
  Param preco, custo;
};

// Builds the arguments of one REGISTRARVENDA call for the item at posicao, which counts from 1.
Parametros ParametrosVenda(const fiscal::NfeDocument& doc, const fiscal::Det& det, int posicao,
                           const Produto& p, const Terminal& t, std::int64_t digito) {
  const fiscal::Ide& ide = doc.ide;
  const fiscal::Prod& pr = det.prod;
  const fiscal::Icms& icms = det.imposto.icms;
  const fiscal::PisCofins pis = det.imposto.pis.value_or(fiscal::PisCofins{});
  const fiscal::PisCofins cofins = det.imposto.cofins.value_or(fiscal::PisCofins{});
  // Absent parts count as zero. For example, vProd 10.00 plus vFrete 1.00 minus vDesc 0.50 gives
  // 10.50.
  const Money totalItem = pr.vProd + pr.vSeg.value_or(Money()) + pr.vFrete.value_or(Money()) +
                          pr.vOutro.value_or(Money()) - pr.vDesc.value_or(Money());
  // Uses the consumer's CNPJ when present, otherwise the CPF, and empty when the document has no
  // dest.
  const std::string documento = doc.dest ? (!doc.dest->CNPJ.empty() ? doc.dest->CNPJ : doc.dest->CPF) : "";
  // Simples Nacional items carry a three-digit CSOSN instead of the CST.
  const std::string situacao = std::to_string(icms.orig) + (icms.CSOSN.empty() ? icms.CST : icms.CSOSN);
  const Param zero = Param::Int(0), vazio = Param::Text(""), filial = Param::Int(t.filial);
  // The sale number goes as text in both PDIGITO and FK_ID_NFCE. This ties each item to the
  // SRQNFCE row whose ID_NFCE is the same number.
  const Param sale = Param::Text(std::to_string(digito));
  // The keys are the procedure's parameter names. Fields the NFC-e does not carry are sent as 0 or
  // empty text, and posicao fills both PLINHA_NF (as a double) and pNumero_NF.
  return {
      {"PLINHA_NF", Param::Dbl(posicao)},
      {"PPRECOTABELA", p.preco},
      {"pNUM_NF", Param::Int(ide.nNF)},
      {"CCF", zero},
      {"PCOD_FILIAL", filial},
      {"PFK_ID_DADOSPRO", Param::Text(std::to_string(p.idDadosPro))},
      {"PFK_COD_FILIAL", Param::Int(p.codFilial)},
      {"pCod_Pro_NF", Param::Text(p.codPro)},
      {"pQtd_Pro_NF", Valor(pr.qCom)},
      {"pPr_Pro_NF", Valor(pr.vUnCom)},
      {"pCMV_NF", p.custo},
      {"pVend_NF", zero},
      {"PFILIAL_VEND", zero},
      {"pData_NF", Param::OfDate(ide.dhEmi.local.date)},
      {"pHora_NF", Param::Text(Hora(ide.dhEmi.local.time))},
      {"pNumero_NF", Param::Int(posicao)},
      {"PVALOR_CANCELADO_UN", zero},
      {"pTipo_pg_NF", Param::Int(1)},
      {"pPRAZO_NF", vazio},
      {"pFORMA_NF", Valor(icms.pICMS)},
      {"pNOTA_NF", Param::Text(p.sitPro)},
      {"TOTALIZADOR", vazio},
      {"SERIE_ECF", Param::Text(t.serie)},
      {"pCheck_NF", Param::Text(std::to_string(ide.serie))},
      {"pLoja_NF", filial},
      {"pStatus_NF", Param::Text("1")},
      {"pCOD_CLI_NF", zero},
      {"PFILIAL_CLI", filial},
      {"pDES_PRO_NF", zero},
      {"PDESC_UNITARIO", zero},
      {"PACRESC_UNITARIO", zero},
      {"PDESC_RAT_UNITARIO", Valor(pr.vDesc)},
      {"PACRESC_RAT_UNITARIO", Valor(pr.vOutro)},
      {"PFK_ID_OPERADOR", zero},
      {"PDIGITO", sale},
      {"pTOTUNI_NF", nfce::Valor(totalItem)},
      {"PID_ECF", Param::Text(std::to_string(t.id))},
      {"PIDREPL", zero},
      {"CANCELADO_CUPOM", Param::Text("N")},
      {"CANCELADO_ITEM", Param::Text("N")},
      {"ORDEM_DESC_ACRESC", vazio},
      {"TOTALIZADO", Param::Text("S")},
      {"PESTOQUE", Param::Text("S")},
      {"pIDRepl_Prod_Orca", Param::Text("0")},
      {"TAG", Param::Int(1)},
      {"CRZ", zero},
      {"CPF_CNPJ", Param::Text(util::DigitosDocumento(documento))},
      {"TAG_PROMOCAO", zero},
      {"FK_ID_NFCE", sale},
      {"FK_COD_FILIAL_NFCE", filial},
      {"CFOP", Param::Text(pr.CFOP)},
      {"NCM", Param::Text(pr.NCM)},
      {"CEST", Param::Text(pr.CEST)},
      {"EX_NCM", vazio},
      {"MVA", zero},
      {"SIT_TRIB", Param::Text(situacao)},
      {"COMBUST_ANP", vazio},
      {"COMBUST_UF", vazio},
      {"ALIQ_FCP", zero},
      {"VALOR_FCP", zero},
      {"ICMS_BC", Valor(icms.vBC)},
      {"ICMS_VALOR", Valor(icms.vICMS)},
      {"ICMS_PORC_BC", Valor(icms.pRedBC)},
      {"COFINS_ALIQ", Valor(cofins.p)},
      {"COFINS_BC", Valor(cofins.vBC)},
      {"COFINS_CST", Param::Text(cofins.CST)},
      {"COFINS_VALOR", Valor(cofins.v)},
      {"PIS_ALIQ", Valor(pis.p)},
      {"PIS_BC", Valor(pis.vBC)},
      {"PIS_CST", Param::Text(pis.CST)},
      {"PIS_VALOR", Valor(pis.v)},
      {"UNIDADE_NFCE", Param::Text(pr.uCom.empty() ? "UN" : pr.uCom)},
      {"VTOTTRIB", zero},
      {"DESCRICAO_AUX_NFCE", vazio},
      {"DESCRICAO_NFCE", Param::Text(pr.xProd)},
  };
}

// Builds the arguments of one REGISTRARCAIXA call per payment. vendaVista fills SP_TIPO,
// SP_COD_PAGAMENTO and SP_FK_ID_VENDAVISTA alike, and SP_ENTRADA carries the payment's vPag.
Parametros ParametrosCaixa(const fiscal::NfeDocument& doc, const fiscal::DetPag& pag, std::int64_t codigo,
                           std::int64_t idCaixa, std::int64_t vendaVista, std::int64_t vendaVistaFilial,
                           const Terminal& t, std::int64_t digito) {
  const fiscal::Ide& ide = doc.ide;
  const Money troco = doc.pag.vTroco.value_or(Money());
  // Every cash payment of the document carries the whole change.
  const Money trocoPagamento = codigo == 1 && troco > Money() ? troco : Money();
  const Param zero = Param::Int(0), textoZero = Param::Text("0"), metodo = Param::Int(vendaVista);
  return {
      {"SP_ID", Param::Int(idCaixa)},
      {"SP_FILIAL", Param::Int(t.filial)},
      {"SP_TIPO", metodo},
      {"SP_COD_PAGAMENTO", metodo},
      {"SP_FK_ID_VENDAVISTA", metodo},
      {"SP_COD_TIPOOPERACAO", Param::Text("1010")},
      {"SP_FK_ID_VENDAVISTA_FILIAL", Param::Int(vendaVistaFilial)},
      {"SP_NRONOTA", Param::Int(ide.nNF)},
      {"SP_CCF", textoZero},
      {"SP_SUBSERIE", textoZero},
      {"SP_NROOPERADOR", zero},
      {"SP_DATA", Param::OfDate(ide.dhEmi.local.date)},
      {"SP_HORA", Param::Text(Hora(ide.dhEmi.local.time))},
      {"SP_OPERANDO", Param::Text("F")},
      {"SP_CHECKOUT2", Param::Int(ide.serie)},
      {"SP_TROCO", nfce::Valor(trocoPagamento)},
      {"SP_TICKET", Param::Int(1)},
      {"SP_SAIDA", zero},
      {"SP_STATUS", textoZero},
      {"SP_JUROS", zero},
      {"SP_MULTA", zero},
      {"SP_DESCONTO", zero},
      {"SP_ACRESCIMO", zero},
      {"SP_TAXA", textoZero},
      {"SP_CONTRATO", textoZero},
      {"SP_DOCUMENTO", textoZero},
      {"SP_DIGITO", Param::Int(digito)},
      {"SP_FK_ID_OPERADOR", zero},
      {"SP_ID_ECF", Param::Int(t.id)},
      {"SERIE_ECF", Param::Text(t.serie)},
      {"TAG", Param::Int(1)},
      {"CRZ", zero},
      {"COD_CLI", zero},
      {"FILIAL_CLI", zero},
      {"NSU", Param::Text("")},
      {"SP_ENTRADA", nfce::Valor(pag.vPag)},
  };
}

// Writes the SRQNFCE header, with ID_NFCE set to the sale number. A document without a protocol
// writes the Protocol defaults, and a non-numeric cMun or CEP throws through Codigo.
void InsereNfce(db::Connection& dm, const fiscal::NfeDocument& doc, const Terminal& t, std::int64_t digito) {
  const fiscal::Ide& ide = doc.ide;
  const fiscal::IcmsTot& tot = doc.total.icms;
  const fiscal::Protocol prot = doc.protocol.value_or(fiscal::Protocol{});
  // An anonymous consumer (no dest) leaves the consumer's columns empty.
  const fiscal::Dest dest = doc.dest.value_or(fiscal::Dest{});
  const fiscal::Address ender = dest.ender.value_or(fiscal::Address{});
  Insere(dm, "SRQNFCE",
         {
             {"ID_NFCE", Param::Int(digito)},
             {"COD_FILIAL", Param::Int(t.filial)},
             {"CHAVE_NFCE", Param::Text(doc.key)},
             {"NRO_PROTOCOLO_NFCE", Param::Text(prot.nProt)},
             {"NRO_RECIBO_NFCE", Param::Null()},
             {"DIGVAL_NFCE", Param::Text(prot.digVal)},
             {"CSTAT_NFCE", Param::Int(prot.cStat)},
             {"XMOTIVO_NFCE", Param::Text(prot.xMotivo)},
             {"COD_RADOM_NFCE", Param::Int(ide.cNF)},
             {"CONTINGENCIA_NFCE", Param::Int(0)},
             {"DHEMI_NFCE", Param::OfTimestamp(ide.dhEmi.local)},
             {"CLI_NOME_NFCE", Param::Text(dest.xNome)},
             {"VBC_NFCE", Dinheiro(tot.vBC)},
             {"VICMS_NFCE", Dinheiro(tot.vICMS)},
             {"VPROD_NFCE", Dinheiro(tot.vProd)},
             {"VFRETE_NFCE", Dinheiro(tot.vFrete)},
             {"VSEG_NFCE", Dinheiro(tot.vSeg)},
             {"VDESC_NFCE", Dinheiro(tot.vDesc)},
             {"VPIS_NFCE", Dinheiro(tot.vPIS)},
             {"VCOFINS_NFCE", Dinheiro(tot.vCOFINS)},
             {"VOUTRO_NFCE", Dinheiro(tot.vOutro)},
             {"VNF_NFCE", Dinheiro(tot.vNF)},
             {"CPF_CNPJ_NFCE", Param::Text(!dest.CNPJ.empty() ? dest.CNPJ : dest.CPF)},
             {"XLGR_NFCE", Param::Text(ender.xLgr)},
             {"NRO_NFCE", Param::Text(ender.nro)},
             {"XCOMPL_NFCE", Param::Text(ender.xCpl)},
             {"CMUN_NFCE", Param::Int(Codigo(ender.cMun, "cMun"))},
             {"XMUN_NFCE", Param::Text(ender.xMun)},
             {"UF_NFCE", Param::Text(ender.UF)},
             {"CEP_NFCE", Param::Int(Codigo(ender.CEP, "CEP"))},
             {"FONE_NFCE", Param::Text(ender.fone)},
             {"XBAIRRO_NFCE", Param::Text(ender.xBairro)},
             {"IE_NFCE", Param::Text(dest.IE)},
             {"IM_NFCE", Param::Text("")},
             {"INFCPL_NFCE", Param::Null()},
             {"TPEMIS_NFCE", Param::Text(std::to_string(ide.tpEmis))},
             {"TPAMB_NFCE", Param::Text(std::to_string(ide.tpAmb))},
             {"EMAIL_NFCE", Param::Text(dest.email)},
             {"VTOTTRIB_NFCE", Dinheiro(tot.vTotTrib.value_or(Money()))},
             {"SERIE_NFCE", Param::Int(ide.serie)},
             {"ID_ECF", Param::Int(t.id)},
         });
}

// `RegistraNFCe`: the terminal, the sale number, the header, the items, the
// payments and the XML. A product or payment method not found is answered -1
// (the request's writes are rolled back).
Resposta RegistraNFCe(db::Connection& dm, const fiscal::NfeDocument& doc, const std::string& xml) {
  // The steps run in a fixed order: terminal, sale number, header, items, payments, XML. Only a
  // terminal mismatch returns before anything is written.
  const fiscal::Ide& ide = doc.ide;
  Terminal t;
  {
    // Only active terminals (status_ativo = 0) whose NUM_SEQU_ECF equals the document's series are
    // candidates.
    db::Query q(dm,
                " SELECT cod_filial, id, serie_ecf, cnpj_usuario  FROM TBL_ECF   where TBL_ECF.NUM_SEQU_ECF = :SERIE "
                "AND   TBL_ECF.status_ativo = 0 ");
    q.Set("SERIE", Param::Int(ide.serie));
    q.Open();
    // A terminal keeps its CNPJ as it was registered, with or without the
    // mask: the digits are compared.
    const std::string cnpj = util::SomenteNumeros(doc.emit.CNPJ);
    bool achou = false;
    // The loop stops on the first row whose CNPJ digits equal the emitter's, leaving the query on
    // that row for the reads below. An empty emitter CNPJ never matches.
    while (!achou && q.Next())
      achou = !cnpj.empty() && util::SomenteNumeros(q.Field("CNPJ_USUARIO").AsString()) == cnpj;
    // No matching terminal, or a match with branch 0, answers -1 before any write is made.
    if (!achou || q.Field("COD_FILIAL").AsInteger() == 0)
      return {-1, "Erro post NFCe:   ", Envelope::EndsOnly, json::Value::Object()};
    t = {q.Field("COD_FILIAL").AsInteger(), q.Field("ID").AsInteger(), q.Field("SERIE_ECF").AsString()};
  }
  std::int64_t digito = 0;
  {
    // The sale number comes from the first row of FRENTE_BUSCA_DIGITO_VENDA. It becomes the
    // SRQNFCE ID and the digit of every item and payment.
    db::Query q(dm, "select DIGITO from FRENTE_BUSCA_DIGITO_VENDA");
    q.Open();
    q.Next();
    digito = q.Field("DIGITO").AsInteger();
  }
  // The header is inserted before the items and payments that carry its number.
  InsereNfce(dm, doc, t, digito);

  std::string erros;
  {
    // This query is prepared once and reopened for each item by code (cProd) and stock branch.
    // Each use is closed before the next Open.
    db::Query produto(
        dm,
        "Select TBLCODIGOPRO.cod_pro, SRQPRO.DESC_PRO, TBLDADOSPRO.CUSTO, TBLDADOSPRO.PRECO, TBLDADOSPRO.PRECO_ESP, "
        "SRQPRO.COD_FILIAL, SRQPRO.SIT_PRO, SRQPRO.ALICOT_PRO , SRQPRO.Unid_Pro, TBLDADOSPRO.id_dadospro, "
        "SRQPRO.especi_pro, SRQPRO.pesave_pro, SRQPRO.fk_id_vasilhame, SRQPRO.fk_vasilhame_filial, TBLCODIGOPRO.qtd  "
        "From TBLCODIGOPRO , SRQPRO , TBLDADOSPRO Where TBLCODIGOPRO.FK_ID_PRO = SRQPRO.ID_PRO and "
        "TBLCODIGOPRO.FK_COD_FILIAL = SRQPRO.COD_FILIAL and TBLDADOSPRO.FK_ID_PRO = SRQPRO.ID_PRO and "
        "TBLDADOSPRO.FK_COD_FILIAL = SRQPRO.COD_FILIAL and TBLCODIGOPRO.cod_pro = :PESQUISA and "
        "TBLDADOSPRO.EST_FILIAL = :FILIAL ");
    db::Query estoque(dm, AjusteEstoque('-'));
    Procedimento venda(dm, "REGISTRARVENDA");
    int posicao = 0;
    for (const fiscal::Det& det : doc.det) {
      ++posicao;
      produto.Set("PESQUISA", Param::Text(det.prod.cProd));
      produto.Set("FILIAL", Param::Int(t.filial));
      produto.Open();
      // An unknown product stops the item loop, so later items are neither looked up nor booked.
      if (!produto.Next()) {
        erros += ComoEnviado(" Produto não localizado:") + det.prod.cProd;
        break;
      }
      Produto p;
      p.idDadosPro = produto.Field("ID_DADOSPRO").AsInteger();
      p.codFilial = produto.Field("COD_FILIAL").AsInteger();
      p.codPro = produto.Field("COD_PRO").AsString();
      p.sitPro = produto.Field("SIT_PRO").AsString();
      p.preco = Decimal(produto.Field("PRECO"));
      p.custo = Decimal(produto.Field("CUSTO"));
      produto.Close();

      // Stock is lowered by the quantity rounded to three decimals, so 2.5004 is booked as 2.500.
      estoque.Set("QTD", nfce::Valor(det.prod.qCom.Rounded(3)));
      estoque.Set("ID_DADOSPRO", Param::Int(p.idDadosPro));
      estoque.Set("COD_FILIAL", Param::Int(p.codFilial));
      estoque.Set("DATA_INVENTARIO", Param::OfTimestamp(ide.dhEmi.local));
      estoque.Execute();

      // The sale is registered after its stock movement, with the same item data.
      venda.Executa(ParametrosVenda(doc, det, posicao, p, t, digito));
    }
  }

  // The payments are booked (and checked) even when an item failed.
  {
    // For each payment, a new SRQCAIXAD id is drawn first. The method is then looked up by its
    // tPag code, falling back to the generic code 99 entry with tipo_venda 8.
    Procedimento contador(dm, "CONTADOR_SRQCAIXAD");
    Procedimento caixa(dm, "REGISTRARCAIXA");
    db::Query propria(dm,
                      " select * from FRENTE_BUSCA_FORMASDEPAGAMENTO(:FILIAL)  where fk_id_forma_nfce = :CODIGO "
                      "and STATUS_ATIVO = 0 ");
    db::Query generica(dm,
                       " select * from FRENTE_BUSCA_FORMASDEPAGAMENTO(:FILIAL)  where fk_id_forma_nfce = 99  and "
                       "STATUS_ATIVO = 0 and tipo_venda = 8");
    for (const fiscal::DetPag& pag : doc.pag.detPag) {
      contador.Executa({});
      const std::int64_t idCaixa = contador.Saida().Field("RETORNAIDSRQCAIXAD").AsInteger();
      const std::int64_t codigo = Codigo(pag.tPag, "tPag");
      propria.Set("FILIAL", Param::Int(t.filial));
      propria.Set("CODIGO", Param::Int(codigo));
      propria.Open();
      db::Query* metodo = &propria;
      if (!propria.Next()) {
        generica.Set("FILIAL", Param::Int(t.filial));
        generica.Open();
        metodo = &generica;
        if (!generica.Next()) {
          erros += ComoEnviado("Forma de pagamento não localizada no sistema ") + std::to_string(codigo) +
                   " Filial " + std::to_string(t.filial);
          // A payment method found neither way stops the payment loop, so later payments are not
          // booked.
          break;
        }
      }
      const std::int64_t vendaVista = metodo->Field("ID_VENDAVISTA").AsInteger();
      const std::int64_t vendaVistaFilial = metodo->Field("ID_VENDAVISTA_FILIAL").AsInteger();
      // Whichever query answered is closed after its two ids are read, so both can be reopened for
      // the next payment.
      metodo->Close();
      caixa.Executa(ParametrosCaixa(doc, pag, codigo, idCaixa, vendaVista, vendaVistaFilial, t, digito));
    }
  }

  std::string jaGravado;
  {
    // The XML is stored only when no SEQUENCIA 1 row exists for the key. Otherwise the message set
    // below turns a clean run into answer 2.
    db::Query q(dm,
                " SELECT * FROM TBL_XML_NFCE WHERE TBL_XML_NFCE.CHAVE_ACESSO = :CHAVE_ACESSO AND SEQUENCIA = 1 ");
    q.Set("CHAVE_ACESSO", Param::Text(doc.key));
    q.Open();
    if (q.Next()) jaGravado = ComoEnviado(" XML já cadastrado no banco de dados ! Chave  :") + doc.key;
  }
  if (jaGravado.empty()) {
    const fiscal::Protocol prot = doc.protocol.value_or(fiscal::Protocol{});
    Insere(dm, "TBL_XML_NFCE",
           {{"CHAVE_ACESSO", Param::Text(doc.key)},
            {"CHAVE_ACESSO2", Param::Text("")},
            {"XML", Param::Text(xml)},
            {"DHEVENTO_NFCE", Param::OfTimestamp(ide.dhEmi.local)},
            {"NRO_PROTOCOLO", Param::Text(prot.nProt)},
            {"CSTAT_NFCE", Param::Int(prot.cStat)},
            {"XMOTIVO_NFCE", Param::Text(prot.xMotivo)},
            {"TIPO_XML", Param::Int(0)},
            {"NUM_NF", Param::Int(ide.nNF)},
            {"SERIE", Param::Int(ide.serie)}});
  }

  // Item or payment errors take precedence: the answer is -1 even when the XML was stored in this
  // run.
  if (!erros.empty()) {
    log::Error("Erro post NFCe Erro :" + erros);
    return {-1, "Erro post NFCe: " + erros, Envelope::EndsOnly, json::Value::Object()};
  }
  // Code 2 tells the caller that the sale was booked but the XML for this key was already present.
  if (!jaGravado.empty())
    return {2, ComoEnviado("NFCe  já registrada. ") + jaGravado, Envelope::EndsOnly, json::Value::Object()};
  return {1, "Processo de registro de NFCe efetuado com sucesso", Envelope::EndsOnly, json::Value::Object()};
}

}  // namespace

// PostNfce gets the log prefix, Le as the check step and the writer below. The writer turns a
// missing document into XmlError carrying the parser's message.
void SetNFCe(Context& ctx) {
  PostNfce<DadosNfce>(ctx, "Erro post NFCe Erro :", Le, [](Context& c, DadosNfce& d) {
    if (!d.doc) throw fiscal::XmlError(d.erroXml);
    return RegistraNFCe(c.SessaoAtual().DM(), *d.doc, d.xml);
  });
}

}  // namespace tessaro::routes::nfce
