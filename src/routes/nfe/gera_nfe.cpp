// Issuing a stored invoice as an NF-e: the invoice is read back (NOTAF, its
// PRODNF rows, the issuing branch, the customer, the products), the document
// is filled group by group, signed, validated against the schemas and sent
// to the tax authority through the NF-e layer; an authorisation is recorded
// (invoice, budget, stored XML) and the fiscal monitor asked to mail it.
//
// A send whose answer was lost (a time-out, a dropped connection, a later
// duplicate 204) is healed by asking the authority for the document's
// protocol. Every send of one note produces the same document: the deferral
// figures are computed from the items' own values and the issue time is the
// time the invoice was written, so the authority's digest of an earlier send
// matches.
#include "routes/nfe/gera_nfe.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "db/firebird.h"
#include "fiscal/monitor.h"
#include "fiscal/nfe_service.h"
#include "fiscal/sefaz_queries.h"
#include "host/entry.h"
#include "routes/nfe/filial_nfe.h"
#include "routes/nfe/itens_nfe.h"
#include "routes/nfe/nfce.h"
#include "routes/nfe/orcamento_nota.h"
#include "settings/settings.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/engine.h"
#include "web/metrics.h"

namespace tessaro::routes {

namespace {

using fiscal::Money;
using db::Param;

const char* const kSqlNota =
    "select NOTAF.*, prodnf.*, prodnf.aliq_cre_icms_sn as prodnf_aliqcreicmssn, "
    "prodnf.valor_cre_icms_sn as prodnf_valorcreicmssn, notaf.valor_pis as valor_pis_total, "
    "notaf.valor_cofins as valor_cofins_total, prodnf.valor_pis as valor_pis_pro, "
    "prodnf.valor_cofins as valor_cofins_pro, prodnf.GMONORET_VIBS_MONORET as gmonoret_vibs_pro, "
    "prodnf.GMONORET_VCBS_MONORET as gmonoret_vcbs_pro, prodnf.VALOR_FCP_ICMS as VALOR_FCP_ICMS_PROD, "
    "tblcapfiliais.*, SRQCLI.*, prodnf.st_ret_v as st_ret_v_nf, tbldadospro.*, srqpro.*, "
    "srqpro.cbenef as cbenef_pro, "
    "(select first 1 VERSAO_ST from config) as VERSAO_ST, "
    "(select first 1 srqplanofinanciamento.indpag_nfe from srqplanofinanciamento where "
    "srqplanofinanciamento.cod_plano = NOTAF.planfinanc and srqplanofinanciamento.empresa = "
    "NOTAF.planfinanc_filial) as indpag_nfe, "
    "(select first 1 tbl_nfe_ref.chave_acesso from tbl_nfe_ref where tbl_nfe_ref.id_nota = notaf.id and "
    "tbl_nfe_ref.filial_nota = notaf.num_filial) as chave_acesso_ref, "
    "SRQCLI.EMAIL as EMAIL_CLIENTE "
    "from NOTAF, PRODNF, TBLCAPFILIAIS, SRQCLI, TBLDADOSPRO, SRQPRO "
    "where notaf.id = :id_nfe and notaf.id = prodnf.id_nota and notaf.num_filial = prodnf.filial_nota "
    "and tblcapfiliais.codigo = notaf.num_filial "
    "and SRQCLI.cod_cli = NOTAF.codcli_nf AND SRQCLI.empresa = NOTAF.cliente_filial "
    "and tbldadospro.id_dadospro = prodnf.fk_id_dadospro and tbldadospro.cod_filial = prodnf.fk_cod_filial "
    "and srqpro.id_pro = tbldadospro.fk_id_pro and srqpro.cod_filial = tbldadospro.fk_cod_filial "
    "order by prodnf.id_prodnf";

// The invoice's header values (they repeat on every row; read from the first).
struct Cabecalho {
  std::int64_t id = 0, numNf = 0, serieNf = 0, numFilial = 0, planFinanc = 0, notaFatur = 0;
  std::int64_t idOrca = 0, orcaFilial = 0, referChaveNfe = 0, transparencia = 0;
  std::string chaveNfe, dadosAd, indPagNfe, chaveRef, hora;
  util::Date dataEmissao;
  std::string dataEmissaoTexto;
  Money baseSt, valorSt, valLiquido, frete, seguro, desc, outras, valor, valorIbpt;
  FilialNfe filial;
  std::string empresa, fantasia, inscri, fone, cep, ender, nroEndereco, complemento, bairro, cidade;
  // The customer.
  std::string cgcCli, inscriCli, nomeCli, foneCli, cepCli, endereCli, nroCli, complCli, bairroCli, ibge, cidadeCli,
      ufCli, emailNfe, emailCli;
};

Cabecalho LeCabecalho(const LinhaOrcamento& l) {
  Cabecalho c;
  c.id = l.Inteiro("ID");
  c.numNf = l.Inteiro("NUM_NF");
  c.serieNf = l.Inteiro("SERIE_NF");
  c.numFilial = l.Inteiro("NUM_FILIAL");
  c.planFinanc = l.Inteiro("PLANFINANC");
  c.notaFatur = l.Inteiro("NOTA_FATUR");
  c.idOrca = l.Inteiro("ID_ORCA");
  c.orcaFilial = l.Inteiro("ORCA_FILIAL");
  c.referChaveNfe = l.Inteiro("REFER_CHAVE_NFE");
  c.transparencia = l.Inteiro("TRANSPARENCIA_FISCAL");
  c.chaveNfe = l.TextoLimpo("CHAVE_NFE");
  c.dadosAd = l.Texto("DADOS_AD");
  c.indPagNfe = l.TextoLimpo("INDPAG_NFE");
  c.chaveRef = l.TextoLimpo("CHAVE_ACESSO_REF");
  c.hora = l.TextoLimpo("HORA");
  if (!l.Nulo("DATAEM_NF")) c.dataEmissao = l.Query().Field("DATAEM_NF").AsDate();
  c.dataEmissaoTexto = l.Texto("DATAEM_NF");
  c.baseSt = l.Valor("BASE_CALCICMSSUBST");
  c.valorSt = l.Valor("VALIMSSUBST");
  c.valLiquido = l.Valor("VAL_LIQUIDO");
  c.frete = l.Valor("FRETE_NF");
  c.seguro = l.Valor("VALSEGURO");
  c.desc = l.Valor("DESC_NF");
  c.outras = l.Valor("OUTRASDESPESAS");
  c.valor = l.Valor("VALOR");
  c.valorIbpt = l.Valor("VALOR_IBPT_NF");
  c.filial = LeFilialNfe(l.Query());
  c.empresa = l.TextoLimpo("EMPRESA");
  c.fantasia = l.TextoLimpo("FANTASIA");
  c.inscri = l.TextoLimpo("INSCRI");
  c.fone = l.Texto("FONE");
  c.cep = l.Texto("CEP");
  c.ender = l.TextoLimpo("ENDER");
  c.nroEndereco = l.TextoLimpo("NRO_ENDERECO");
  c.complemento = l.TextoLimpo("COMPLEMENTO_ENDER");
  c.bairro = l.TextoLimpo("BAIRRO");
  c.cidade = l.TextoLimpo("CIDADE");
  c.cgcCli = l.Texto("CGC_CLI");
  c.inscriCli = l.TextoLimpo("INSCRI_CLI");
  c.nomeCli = l.TextoLimpo("NOME_CLI");
  c.foneCli = l.Texto("FONE_CLI");
  c.cepCli = l.Texto("CEP_CLI");
  c.endereCli = l.TextoLimpo("ENDERE_CLI");
  c.nroCli = l.TextoLimpo("NRO_ENDERECO_CLI");
  c.complCli = l.TextoLimpo("COMPLEMENTO_ENDER_CLI");
  c.bairroCli = l.Texto("BAIRRO_CLI");
  c.ibge = l.TextoLimpo("IBGE");
  c.cidadeCli = l.TextoLimpo("CIDADE_CLI");
  c.ufCli = util::ToUpper(l.TextoLimpo("UF_CLI"));
  c.emailNfe = l.TextoLimpo("EMAIL_NFE");
  c.emailCli = l.TextoLimpo("EMAIL_CLIENTE");
  return c;
}

// A CEP as the layout takes it: its digits read as an integer, eight digits
// with leading zeros. A CEP without digits is an error.
std::string Cep(const std::string& texto) {
  const std::string d = util::SomenteNumeros(texto);
  if (d.empty() || d.size() > 8) throw std::invalid_argument("'" + texto + "' is not a valid integer value");
  return std::string(8 - d.size(), '0') + d;
}

// The issue moment: the invoice's date with the time of day it was written
// (today and now when the invoice lacks them), at the host's offset from UTC.
fiscal::DateTimeTz DataEmissao(const Cabecalho& c) {
  fiscal::DateTimeTz v = fiscal::NowWithOffset();
  if (c.dataEmissao.year != 0) v.local.date = c.dataEmissao;
  if (auto h = util::ParseDataHoraBr("01/01/2000 " + c.hora)) v.local.time = h->time;
  return v;
}

json::Value NaoLocalizado() {
  json::Value o = json::Value::Object();
  o.Add("CodStatus", json::Value::Int(-1));
  o.Add("DescricaoStatus", json::Value::Str(std::string("Erro no envio da NFE:") + " REGISTRO N\xEF\xBF\xBDO LOCALIZADO "));
  return o;
}

// The installments of the note, as the billing group takes them.
struct Parcela {
  std::string numNf;
  util::Date vencimento;
  std::string vencimentoTexto;
  Money valor;
};

std::vector<Parcela> Parcelas(db::Connection& dm, std::int64_t idNota, std::int64_t filial) {
  db::Query q(dm,
              " Select * From TBLFLUXOCAIXA  Where ID_NUMNF = :ID_NUMNF and FILIAL = :COD_FILIAL and STATUS_DOC = 1 "
              "order by parcela ");
  q.Set("ID_NUMNF", Param::Int(idNota));
  q.Set("COD_FILIAL", Param::Int(filial));
  q.Open();
  std::vector<Parcela> v;
  while (q.Next())
    v.push_back({q.Field("NUM_NF").AsString(), q.Field("DT_VENCIMENTO").AsDate(), q.Field("DT_VENCIMENTO").AsString(),
                 ValorDoCampo(q.Field("VALOR"))});
  return v;
}

// The document of the invoice; returns the deferral figures to store.
struct Montagem {
  fiscal::NfeDocument doc;
  std::vector<DiferimentoItem> diferidos;
  SomasNfe somas;
};

void PreencheCabecalho(Montagem& m, const Cabecalho& c, const Settings& s) {
  fiscal::NfeDocument& d = m.doc;
  fiscal::Ide& ide = d.ide;
  const FilialNfe& f = c.filial;
  // Before the authorisation CHAVE_NFE holds the numeric code; afterwards the
  // key, whose characters 36 to 43 are that code.
  const std::string codigo = c.chaveNfe.size() == 44 ? c.chaveNfe.substr(35, 8) : c.chaveNfe;
  ide.cNF = static_cast<int>(util::ParseInteger(codigo, 0, 99999999).value_or(0));
  ide.natOp = "VENDA DE MERCADORIA";
  ide.mod = 55;
  ide.serie = static_cast<int>(c.serieNf);
  ide.nNF = c.numNf;
  ide.dhEmi = DataEmissao(c);
  ide.tpNF = c.notaFatur != 0 ? 0 : 1;
  ide.tpImp = 3;
  ide.tpEmis = 1;
  ide.tpAmb = f.Ambiente();
  ide.verProc = host::VersaoPrograma().substr(0, 20);
  ide.cUF = util::CodigoIbgeUf(util::ToUpper(f.uf));
  ide.cMunFG = f.codMun;
  ide.finNFe = 1;
  ide.indFinal = 0;
  ide.indPres = s.indPres;
  ide.procEmi = 0;
  // The destination: inside the state, another state, or abroad.
  const std::string ufFilial = util::ToUpper(f.uf);
  ide.idDest = c.ufCli == "EX" ? 3 : (c.ufCli.empty() || c.ufCli == ufFilial ? 1 : 2);

  fiscal::Emit& e = d.emit;
  e.CNPJ = f.cnpj;
  e.IE = util::SomenteNumeros(c.inscri);
  e.xNome = c.empresa;
  e.xFant = c.fantasia;
  e.ender.fone = util::SomenteNumeros(c.fone);
  e.ender.CEP = Cep(c.cep);
  e.ender.xLgr = util::RemoveVirgulas(c.ender);
  e.ender.nro = c.nroEndereco;
  e.ender.xCpl = c.complemento;
  e.ender.xBairro = c.bairro;
  e.ender.cMun = f.codMun;
  e.ender.xMun = c.cidade;
  e.ender.UF = ufFilial;
  e.ender.cPais = "1058";
  e.ender.xPais = "BRASIL";
  e.CRT = f.crt == "1" ? 1 : (f.crt == "2" ? 2 : 3);
}

// The recipient; a failure here is the customer's data that does not load.
void PreencheDestinatario(Montagem& m, const Cabecalho& c) {
  fiscal::Dest dest;
  const std::string doc = util::SomenteNumeros(c.cgcCli);
  if (doc.size() == 14) dest.CNPJ = doc;
  else dest.CPF = doc;
  if (!c.inscriCli.empty() && util::ToUpper(c.inscriCli) != "ISENTO") {
    dest.indIEDest = 1;
    dest.IE = util::SomenteNumeros(c.inscriCli);
  } else if (util::ToUpper(c.inscriCli) == "ISENTO") {
    dest.indIEDest = 2;
  } else {
    dest.indIEDest = 9;
    m.doc.ide.indFinal = 1;
  }
  fiscal::Address a;
  dest.xNome = util::RemoveVirgulas(c.nomeCli);
  a.fone = util::SomenteNumeros(c.foneCli);
  a.CEP = Cep(c.cepCli);
  a.xLgr = c.endereCli;
  a.nro = c.nroCli;
  a.xCpl = c.complCli;
  a.xBairro = util::Trim(c.bairroCli).empty() ? "SEM BAIRRO" : util::Trim(c.bairroCli);
  a.cMun = c.ibge;
  a.xMun = c.cidadeCli;
  a.UF = c.ufCli;
  a.cPais = "1058";
  a.xPais = "BRASIL";
  dest.ender = a;
  m.doc.dest = dest;
}

void PreencheTotais(Montagem& m, const Cabecalho& c, const Settings& s, db::Connection& dm) {
  fiscal::NfeDocument& d = m.doc;
  const SomasNfe& so = m.somas;
  fiscal::IcmsTot& t = d.total.icms;
  auto positivo = [](Money v) { return v > Money() ? v.Rounded(2) : Money(); };
  // The sums of what the items' groups carry, as the authority checks them
  // (531, 532): the header's BICMS_NF also counts the bases of groups that
  // carry none (CST 30, 40, 41, 50, 60) and, once deferred, the reduced
  // bases, while the document shows each deferred item's full base.
  t.vBC = so.baseIcmsItens;
  t.vICMS = so.valorIcms;
  t.vBCST = positivo(c.baseSt);
  t.vST = positivo(c.valorSt);
  t.vProd = c.valLiquido.Rounded(2);
  t.vFrete = positivo(c.frete);
  t.vSeg = positivo(c.seguro);
  t.vDesc = positivo(c.desc);
  if (so.pis > Money()) {
    t.vPIS = so.pis;
    log::Info("Total nota PIS " + ValorTexto(so.pis));
  }
  if (so.cofins > Money()) {
    t.vCOFINS = so.cofins;
    log::Info("Total nota Cofins " + ValorTexto(so.cofins));
  }
  t.vOutro = positivo(c.outras);
  t.vNF = c.valor.Rounded(2);
  t.vFCPST = positivo(so.fcpSt);
  if (c.valorIbpt > Money() && c.transparencia == 1) t.vTotTrib = c.valorIbpt.Rounded(2);

  d.modFrete = 9;
  std::string texto;
  auto anota = [&](const char* rotulo, Money v) {
    if (v > Money()) texto += std::string(rotulo) + ValorTexto(v);
  };
  anota(" Base ST Ret: ", so.baseStRet);
  anota(" ST Ret: ", so.stRet);
  anota(" ST Substituto: ", so.icmsSubstituto);
  anota(" FCP-ST: ", t.vFCPST);
  d.infCpl = c.dadosAd + " " + texto;

  if (c.filial.crt != "1") {
    d.total.vNFTot = so.itens.Rounded(2);
    fiscal::IbsCbsTot r;
    r.vBCIBSCBS = so.ibsCbsBase.Rounded(2);
    r.vIBSUF = so.ibsUf.Rounded(2);
    r.vIBSMun = so.ibsMun.Rounded(2);
    r.vIBS = (r.vIBSUF + r.vIBSMun).Rounded(2);
    r.vCBS = so.cbs.Rounded(2);
    d.total.ibscbs = r;
  }
  d.infRespTec = fiscal::RespTec{s.respTecCnpj, s.respTecContato, s.respTecEmail, s.respTecFone};
  if (!c.chaveRef.empty() && c.referChaveNfe == 2) d.ide.refNFe.push_back(c.chaveRef);

  // Payment and billing.
  if (c.planFinanc > 0) {
    if (c.indPagNfe == "1") {
      d.pag.detPag.push_back(fiscal::DetPag{0, "01", t.vNF});
    } else {
      d.pag.detPag.push_back(fiscal::DetPag{1, "15", t.vNF});
      const std::vector<Parcela> parcelas = Parcelas(dm, c.id, c.numFilial);
      const bool unicaNoDia = parcelas.size() == 1 && parcelas[0].vencimentoTexto == c.dataEmissaoTexto;
      if (!parcelas.empty() && !unicaNoDia) {
        fiscal::Cobr cobr;
        cobr.nFat = parcelas[0].numNf;
        cobr.vOrig = t.vNF;
        cobr.vDesc = Money();
        cobr.vLiq = t.vNF;
        for (std::size_t i = 0; i < parcelas.size(); ++i)
          cobr.dup.push_back(fiscal::Dup{util::ZerosEsquerda(static_cast<std::int64_t>(i) + 1, 3), parcelas[i].vencimento, parcelas[i].valor.Rounded(2)});
        d.cobr = cobr;
      }
    }
  } else {
    // No payment plan: the layout's "without payment".
    d.pag.detPag.push_back(fiscal::DetPag{std::nullopt, "90", Money()});
  }
}

// The authorisation recorded: the invoice, the budget, the stored XML.
void RegistraAutorizacao(db::Connection& dm, const Cabecalho& c, const fiscal::SendResult& r) {
  {
    db::Query q(dm,
                " update notaf set PRINTED_NF = 1, STATUS_NFE = 1, NRO_RECIBO_NFE = :NRO_RECIBO_NFE, "
                "NRO_PROTOCOLO_NFE = :NRO_PROTOCOLO_NFE, chave_nfe = :chave_nf  where notaf.id = :id ");
    q.Set("NRO_RECIBO_NFE", Param::Text(std::to_string(r.cUF) + "0000000000000"));
    q.Set("NRO_PROTOCOLO_NFE", Param::Text(r.protocolo));
    q.Set("CHAVE_NF", Param::Text(r.key));
    q.Set("ID", Param::Int(c.id));
    q.Execute();
  }
  {
    db::Query q(dm, " UPDATE ORCA SET STATUS = 3   WHERE  ID_ORCA = :ID_ORCA AND COD_FILIAL = :COD_FILIAL");
    q.Set("ID_ORCA", Param::Int(c.idOrca));
    q.Set("COD_FILIAL", Param::Int(c.orcaFilial));
    q.Execute();
  }
  {
    db::Query q(dm,
                " INSERT INTO TBL_XML  (CHAVE_ACESSO, XML, CHAVE_ACESSO2)   VALUES  (:CHAVE_ACESSO, :XML, "
                ":CHAVE_ACESSO2) ");
    q.Set("CHAVE_ACESSO", Param::Text(r.key));
    q.Set("XML", Param::Text(r.xmlAssinado));
    q.Set("CHAVE_ACESSO2", Param::Text(r.key + "-nfe"));
    q.Execute();
  }
}

void PedeEmail(const Cabecalho& c, const std::string& chave) {
  try {
    const FilialNfe& f = c.filial;
    const std::string destinatario = !c.emailNfe.empty() ? c.emailNfe : c.emailCli;
    log::Info("chamada do comando MailDanfe :" + f.PastaXml() + " " + f.pastaMensal + " " + f.PastaRelay() + "  " +
              f.tcpIp + " " + f.porta + " " + f.host + " " + destinatario + " " + chave + " " + "1");
    fiscal::PedidoMonitor p;
    p.pastaXml = f.PastaXml();
    p.mensal = f.pastaMensal;
    p.pastaRelay = f.PastaRelay();
    p.tcp = f.tcpIp;
    p.porta = f.porta;
    p.host = f.host;
    p.destinatario = destinatario;
    p.chave = chave;
    fiscal::EnviaEmailMonitor(p);
  } catch (const std::exception&) {
    log::Error("Ocorreram erros no processo de envio de mail !");
  }
}

// A send whose outcome never arrived: the document left (it was signed and
// validated) but no status came back.
bool SemResposta(const fiscal::SendResult& r) {
  return r.cStat == 0 && !r.xmlAssinado.empty() && r.erroValidacao.empty() && r.erroRegrasdeNegocios.empty();
}

// The outcome of a transmission as /metrics counts it: authorised (a
// healed lost answer included), denied, refused by the authority (any other
// status), no answer (network, time-out), or not sent (certificate, rules,
// schema).
const char* Resultado(const fiscal::SendResult& r) {
  if (r.authorized) return "autorizada";
  if (r.denied) return "denegada";
  if (r.cStat != 0) return "rejeitada";
  return SemResposta(r) ? "falha" : "nao_enviada";
}

json::Value Emite(web::Context& ctx, db::Connection& dm, std::int64_t idNota) {
  db::Query q(dm, kSqlNota);
  q.Set("ID_NFE", Param::Int(idNota));
  q.Open();
  if (!q.Next()) return NaoLocalizado();
  const LinhaOrcamento linha(q);
  const Cabecalho c = LeCabecalho(linha);
  const Settings& s = ctx.Settings();
  fiscal::NfeService servico(ConfiguracaoNfe(s, ctx.Config().exeDir, c.filial, c.filial.certificadoNro,
                                             c.filial.certificadoPin));

  Montagem m;
  PreencheCabecalho(m, c, s);
  try {
    PreencheDestinatario(m, c);
  } catch (const std::exception& e) {
    const std::string texto = std::string("Erro no processo carregar no componente dados do cliente:") + e.what();
    log::Info(texto);
    json::Value o = json::Value::Object();
    o.Add("CodStatus", json::Value::Int(-1));
    o.Add("DescricaoStatus", json::Value::Str(texto));
    return o;
  }

  // The items, each mapped with the note-wide sums.
  ConsultasItemNfe consultas;
  db::Query diferimento(dm, "select ALIQ_DIFERIMENTO, CBENEF_DEFAULT_DIF from TBLCAPFILIAIS where CODIGO = :FILIAL");
  db::Query gs1(dm, " SELECT * FROM TBLCODIGO_GS1      WHERE TBLCODIGO_GS1.INI <= :PREFIXO  AND   TBLCODIGO_GS1.FIM >= :PREFIXO ");
  consultas.aliquotaDiferimento = [&](std::int64_t filial) -> std::optional<Money> {
    diferimento.Set("FILIAL", Param::Int(filial));
    diferimento.Open();
    std::optional<Money> v;
    if (diferimento.Next()) v = ValorDoCampo(diferimento.Field("ALIQ_DIFERIMENTO"));
    diferimento.Close();
    return v;
  };
  consultas.prefixoGs1 = [&](int prefixo) {
    gs1.Set("PREFIXO", Param::Int(prefixo));
    gs1.Open();
    const bool achou = gs1.Next();
    gs1.Close();
    return achou;
  };
  do {
    fiscal::Det det;
    if (auto dif = MapeiaItemNfe(LeItemFonte(linha), det, m.somas, consultas)) m.diferidos.push_back(*dif);
    m.doc.det.push_back(std::move(det));
  } while (q.Next());
  PreencheTotais(m, c, s, dm);

  const std::string xmlOriginal = servico.Generate(m.doc);
  if (m.somas.diferimento) {
    for (const DiferimentoItem& d : m.diferidos) {
      db::Query u(dm,
                  " update prodnf set prodnf.VALOR_BASEICMS = :VALOR_BASEICMS , prodnf.valor_icms = :valor_icms  "
                  "where prodnf.id_prodnf = :id_prodnf and prodnf.num_filial = :num_filial ");
      u.Set("VALOR_BASEICMS", nfce::Valor(d.baseReduzida));
      u.Set("VALOR_ICMS", nfce::Valor(d.valorIcms));
      u.Set("ID_PRODNF", Param::Int(d.idProdnf));
      u.Set("NUM_FILIAL", Param::Int(d.numFilial));
      u.Execute();
    }
    db::Query u(dm, " update notaf set BICMS_NF = :BICMS_NF , VICMS_NF = :VICMS_NF where notaf.id = :id ");
    u.Set("BICMS_NF", nfce::Valor(m.somas.baseIcms));
    u.Set("VICMS_NF", nfce::Valor(m.somas.valorIcms));
    u.Set("ID", Param::Int(idNota));
    u.Execute();
  }
  log::Info("Antes de Transmitir :" + xmlOriginal);

  fiscal::SendResult r = servico.Send(m.doc);
  // A lost answer, or a duplicate of a send that was authorised: the
  // authority tells the document's protocol.
  if ((SemResposta(r) || r.cStat == 204) && !r.xmlAssinado.empty()) {
    fiscal::SendResult consulta = servico.QueryProtocol(r.xmlAssinado);
    if (consulta.authorized) {
      log::Info("Protocolo recuperado da SEFAZ para a NF-e " + consulta.key + ": " + consulta.protocolo +
                " (envio: cStat " + std::to_string(r.cStat) + " " + (r.cStat ? r.xMotivo : r.error) + ")");
      consulta.xmlOriginal = r.xmlOriginal;
      r = consulta;
    }
  }
  web::metrics::ContaEnvioNfe(Resultado(r));
  std::string erro;
  if (r.cStat == 0) {
    erro = r.error + "\n\r" + r.erroValidacaoCompleto + "\n\r" + r.erroValidacao + "\n\r" + r.erroRegrasdeNegocios;
    log::Info("Erro no processo de transmitir:" + r.error);
    log::Info("Erro no processo de transmitir completo:" + r.erroValidacaoCompleto);
    log::Info("Erro no processo de transmitir validação:" + r.erroValidacao);
    log::Info("Erro no processo de transmitir regras de negocio:" + r.erroRegrasdeNegocios);
  }
  log::Info("Depois de Transmitir");

  json::Value o = json::Value::Object();
  o.Add("CodStatus", json::Value::Int(r.cStat != 0 ? r.cStat : -1));
  o.Add("DescricaoStatus", json::Value::Str(r.cStat != 0 ? r.xMotivo : erro));
  o.Add("NroNota", json::Value::Int(c.numNf));
  o.Add("SerieNota", json::Value::Int(c.serieNf));
  o.Add("FilialNota", json::Value::Int(c.numFilial));
  o.Add("Chave", json::Value::Str(m.doc.key));
  log::Info("Retorno NFe:" + r.xMotivo + " cStat :" + std::to_string(r.cStat));

  if (r.authorized) {
    RegistraAutorizacao(dm, c, r);
    // The authorisation is kept whatever happens to the mail.
    dm.Commit();
    PedeEmail(c, r.key);
    o.Add("Protocolo", json::Value::Str(r.protocolo));
    o.Add("XML", json::Value::Str(r.xmlAssinado));
  }
  return o;
}

}  // namespace

json::Value GeraNfe(web::Context& ctx, std::int64_t idNota) {
  web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
  log::Info("Inicia GeraNfe");
  // One send of a note at a time in this process.
  nfce::ChaveEmUso emUso("NOTAF:" + std::to_string(idNota));
  db::Connection& dm = ctx.SessaoAtual().DM();
  try {
    json::Value o = Emite(ctx, dm, idNota);
    dm.Commit();
    return o;
  } catch (...) {
    // Nothing of a pass that failed half-way stays (the deferral figures
    // written before the failure included).
    try {
      dm.Rollback();
    } catch (const std::exception& e) {
      log::Error(std::string("Falha ao desfazer a transação: ") + e.what());
    }
    throw;
  }
}

}  // namespace tessaro::routes
