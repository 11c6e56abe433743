// POST /nfe: a stored budget becomes an invoice and is issued as an NF-e.
// In one transaction the invoice header (NOTAF), one item per budget item
// with its taxes (PRODNF), the number, the budget link (ORCA_NOTA), an
// optional referenced document (TBL_NFE_REF) and the receivables
// (TBLFLUXOCAIXA) are written and the budget marked invoiced; then GeraNfe
// issues the invoice and its answer is the route's.
//
// One budget, one invoice: the budget is held for the whole request in this
// process and its row is locked in the database before anything is checked,
// so a second request for the same budget finds the first one's invoice and
// sends it again (never authorised) or answers 101 (authorised).
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "db/firebird.h"
#include "routes/common.h"
#include "routes/nfe/gera_nfe.h"
#include "routes/nfe/itens_nota.h"
#include "routes/nfe/nfce.h"
#include "routes/nfe/orcamento_nota.h"
#include "routes/routes.h"
#include "routes/vendas/parcelas.h"
#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/json/writer.h"

namespace tessaro::routes {

namespace {

using db::Param;
using fiscal::Money;
using web::Context;

// An error of the request outside the invoice's write (answered 2).
class ErroSetNfe : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the trimmed text as an integer, so " 12 " gives 12, and throws ErroSetNfe naming the text
// when it cannot be parsed. From SetNFe that throw becomes answer 2. Inside GravaNota, for CRT, it
// is caught by Processa, which rolls back and answers -3.
std::int64_t Inteiro(const std::string& texto) {
  auto v = util::ParseInteger(util::Trim(texto));
  if (!v) throw ErroSetNfe("'" + texto + "' is not a valid integer value");
  return *v;
}

// The request's keys: the budget id and the budget's branch (codFilial), the branch that issues
// the invoice (filialNota), and the optional key of a referenced document, which is empty when
// none is given.
struct Pedido {
  std::int64_t idOrca = 0, codFilial = 0, filialNota = 0;
  std::string chaveRef;  // trimmed
};

// The header's values taken from the first row of the budget statement.
struct Orcamento {
  // Each operation is a code plus the branch that owns it, in both the in-state pair and the
  // out-of-state pair; GravaNota picks one pair per invoice.
  std::int64_t cliOrca = 0, cliFilial = 0, codVend = 0, vendFilial = 0, planoFinan = 0, planoFinanFilial = 0;
  std::int64_t natopCodNat = 0, codFilialNat = 0, serieNfe = 0, tipoPlano = 0;
  std::int64_t natopForaUf = 0, filialNatForaUf = 0;  // the tax rule's operation for another state
  std::string dados, nomeVend, crt, statusEstoque, cliente;
  Money aliqSimples;
};

// Called only for the first row of the budget statement, because every item row repeats these
// header columns. CRT and STATUS_ESTOQUE go through TextoLimpo because they are later parsed as an
// integer and compared with "0".
Orcamento LeOrcamento(const LinhaOrcamento& l) {
  Orcamento o;
  o.cliOrca = l.Inteiro("CLI_ORCA");
  o.cliFilial = l.Inteiro("CLI_FILIAL");
  o.codVend = l.Inteiro("CODVEND");
  o.vendFilial = l.Inteiro("VEND_FILIAL");
  o.planoFinan = l.Inteiro("PLANOFINAN");
  o.planoFinanFilial = l.Inteiro("PLANOFINAN_FILIAL");
  o.natopCodNat = l.Inteiro("NATOP_COD_NAT");
  o.codFilialNat = l.Inteiro("COD_FILIAL_NAT");
  o.natopForaUf = l.Inteiro("FK_COD_NAT_NAT_OP_EX_UF");
  o.filialNatForaUf = l.Inteiro("FK_COD_FILIAL_NAT_OP_EX_UF");
  o.serieNfe = l.Inteiro("CONFIG_SERIE_NFE");
  o.tipoPlano = l.Inteiro("TIPO");
  o.dados = l.Texto("DADOS");
  o.nomeVend = l.Texto("NOME_VEND");
  o.crt = l.TextoLimpo("CRT");
  o.statusEstoque = l.TextoLimpo("STATUS_ESTOQUE");
  o.cliente = l.Texto("CLIENTE");
  o.aliqSimples = l.Valor("ALIQ_SIMPLES");
  return o;
}

// With segundos false the text is cut to its first five characters, so a text such as 14:03:27
// becomes 14:03. HSAIDA_NF stores that short form and HORA stores the full text.
std::string HoraTexto(const util::Time& t, bool segundos = true) {
  std::string s = util::TimeText(t);
  return segundos ? s : s.substr(0, 5);
}

using nfce::Valor;

// The numeric code of the access key: 0 up to (not including) 99999999, never
// the invoice's own number (the authority refuses that).
std::int64_t CodigoNumerico(std::int64_t numero) {
  // The mutex and the generator are shared by every call and every request thread, so draws are
  // serialised under the lock.
  static std::mutex m;
  // Seeded once, from the clock, on the first call.
  static std::mt19937_64 gerador(static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> lock(m);
  // Both bounds are inclusive, so the largest draw is 99999998.
  std::uniform_int_distribution<std::int64_t> d(0, 99999998);
  // If the draw equals the invoice number, it is drawn again. For example, number 1234 with a draw
  // of 1234 loops until another value comes up; a number above 99999998 can never match.
  std::int64_t v = d(gerador);
  while (v == numero) v = d(gerador);
  return v;
}

// ---- the invoice's write ------------------------------------------------------------

const char* const kSqlInsereNota =
    "INSERT INTO NOTAF (ID, HORA, NUM_FILIAL, EST_FILIAL, CODCLI_NF, CLIENTE_FILIAL, DATAEM_NF, CFOP_NF, CFOP_FILIAL, "
    "NUM_NF, VEND_NF, VEND_FILIAL, PLANFINANC, PLANFINANC_FILIAL, DATASE_NF, HSAIDA_NF, PRINTED_NF, NOTA_FATUR, "
    "DADOS_AD, VALOR, FORMA_PG, BICMS_NF, VICMS_NF, FRETE_NF, CUSTO, VALIPI, VALIMSSUBST, TOTAL_GERAL, VAL_LIQUIDO, "
    "BASE_CALCICMSSUBST, ID_ORCA, ORCA_FILIAL, CHAVE_NFE, NRO_PROTOCOLO_NFE, VALOR_COFINS, VALOR_PIS, CRT_NFE, "
    "FINALIDADE_EMISSAO, STATUS_NF, VALOR_IBPT_NF, TRANSPARENCIA_FISCAL, DESCRI_NAT_OP, COD_LISTA_SERV, "
    "INDICADOR_CONS_FINAL, SERIE_NF, ESTOQUE, TP_EMISSAO, REFER_CHAVE_NFE) VALUES (:ID, :HORA, :NUM_FILIAL, "
    ":EST_FILIAL, :CODCLI_NF, :CLIENTE_FILIAL, :DATAEM_NF, :CFOP_NF, :CFOP_FILIAL, :NUM_NF, :VEND_NF, :VEND_FILIAL, "
    ":PLANFINANC, :PLANFINANC_FILIAL, :DATASE_NF, :HSAIDA_NF, :PRINTED_NF, :NOTA_FATUR, :DADOS_AD, :VALOR, "
    ":FORMA_PG, :BICMS_NF, :VICMS_NF, :FRETE_NF, :CUSTO, :VALIPI, :VALIMSSUBST, :TOTAL_GERAL, :VAL_LIQUIDO, "
    ":BASE_CALCICMSSUBST, :ID_ORCA, :ORCA_FILIAL, :CHAVE_NFE, :NRO_PROTOCOLO_NFE, :VALOR_COFINS, :VALOR_PIS, "
    ":CRT_NFE, :FINALIDADE_EMISSAO, :STATUS_NF, :VALOR_IBPT_NF, :TRANSPARENCIA_FISCAL, :DESCRI_NAT_OP, "
    ":COD_LISTA_SERV, :INDICADOR_CONS_FINAL, :SERIE_NF, :ESTOQUE, :TP_EMISSAO, :REFER_CHAVE_NFE)";

// The second write to the header, made after the items and controle_nf. It stores the number, the
// totals summed from the items and the extended DADOS_AD. CHAVE_NFE gets the numeric code, at most
// eight digits, so it is not 44 characters long here; Processa treats a 44-character value as the
// sign to answer 101 instead of sending the invoice again.
const char* const kSqlAtualizaNota =
    "update notaf set num_nf = :num_nf, chave_nfe = :chave_nfe, BICMS_NF = :BICMS_NF, VICMS_NF = :VICMS_NF, "
    "DESC_NF = :DESC_NF, DESCONTO_AUX = :DESCONTO_AUX, CUSTO = :CUSTO, VALOR_FCP_ICMS = :VALOR_FCP_ICMS, "
    "ST_RET_V = :ST_RET_V, VALOR_IBPT_NF = :VALOR_IBPT_NF, VAL_LIQUIDO = :VAL_LIQUIDO, VALOR = :VALOR, "
    "TOTAL_GERAL = :TOTAL_GERAL, VALOR_COFINS = :VALOR_COFINS, VALOR_PIS = :VALOR_PIS, VALIMSSUBST = :VALIMSSUBST, "
    "base_calcicmssubst = :base_calcicmssubst, DADOS_AD = :DADOS_AD, "
    "IBS_CBS_BASE_CALCULO_TOTAL = :IBS_CBS_BASE_CALCULO_TOTAL, IBS_UF_VALOR_TOTAL = :IBS_UF_VALOR_TOTAL, "
    "IBS_MUN_VALOR_TOTAL = :IBS_MUN_VALOR_TOTAL, IBS_VALOR_TOTAL = :IBS_VALOR_TOTAL, "
    "CBS_VALOR_TOTAL = :CBS_VALOR_TOTAL, GMONORET_VIBS_MONORET = :GMONORET_VIBS_MONORET, "
    "GMONORET_VCBS_MONORET = :GMONORET_VCBS_MONORET where notaf.id = :id and notaf.num_filial = :num_filial";

// Binds each pair by name in the given order and runs the statement once, without reading rows.
void Executa(db::Connection& dm, const std::string& sql, const std::vector<std::pair<const char*, Param>>& valores) {
  db::Query q(dm, sql);
  for (const auto& [nome, valor] : valores) q.Set(nome, valor);
  q.Execute();
}

// The customer's deferral eligibility and the budget branch's settings.
DiferimentoNota LeDiferimento(db::Connection& dm, const Orcamento& o, std::int64_t codFilial) {
  // The customer is eligible only with a state registration that is not empty and not "ISENTO" in
  // any case, a TIPO_CLI other than "F" and a PESSOA of "J". For example, a registration of
  // "isento" upper-cases to ISENTO and is refused.
  DiferimentoNota d;
  db::Query q(dm,
              "select  srqcli.cgc_cli ,  srqcli.inscri_cli, srqcli.pessoa , srqcli.tipo_cli from srqcli where "
              "srqcli.cod_cli = :cod_cli and srqcli.empresa = :empresa");
  q.Set("COD_CLI", Param::Int(o.cliOrca));
  q.Set("EMPRESA", Param::Int(o.cliFilial));
  q.Open();
  if (q.Next()) {
    const std::string ie = util::Trim(q.Field("INSCRI_CLI").AsString());
    d.clienteElegivel = !ie.empty() && util::ToUpper(ie) != "ISENTO" &&
                        util::Trim(q.Field("TIPO_CLI").AsString()) != "F" &&
                        util::Trim(q.Field("PESSOA").AsString()) == "J";
  }
  // An ineligible customer never reads the branch settings, so the rate and benefit code keep
  // their defaults.
  if (!d.clienteElegivel) return d;
  // A failure reading the branch settings only logs a warning and clears the rate and benefit
  // code. The invoice is then written without a deferral rate rather than failing.
  try {
    db::Query f(dm, "select ALIQ_DIFERIMENTO, CBENEF_DEFAULT_DIF from TBLCAPFILIAIS where CODIGO = :FILIAL");
    f.Set("FILIAL", Param::Int(codFilial));
    f.Open();
    if (f.Next()) {
      d.aliquota = ValorDoCampo(f.Field("ALIQ_DIFERIMENTO"));
      d.cbenef = util::Trim(f.Field("CBENEF_DEFAULT_DIF").AsString());
    }
  } catch (const std::exception& e) {
    log::Warning(std::string("Aliquota de diferimento nao lida: ") + e.what());
    d.aliquota = Money();
    d.cbenef.clear();
  }
  return d;
}

// Whether the customer is in another state than the issuing branch.
bool ClienteForaDoEstado(db::Connection& dm, const Orcamento& o, std::int64_t filialNota) {
  // Both states are trimmed and upper-cased before comparing, so "sp" against "SP" counts as the
  // same state. If either row or value is missing, the answer is false, which means the in-state
  // operation.
  db::Query c(dm, "select srqcli.uf_cli from srqcli where srqcli.cod_cli = :cod_cli and srqcli.empresa = :empresa");
  c.Set("COD_CLI", Param::Int(o.cliOrca));
  c.Set("EMPRESA", Param::Int(o.cliFilial));
  c.Open();
  const std::string ufCli = c.Next() ? util::ToUpper(util::Trim(c.Field("UF_CLI").AsString())) : std::string();
  db::Query f(dm, "select tblcapfiliais.uf from tblcapfiliais where tblcapfiliais.codigo = :filial");
  f.Set("FILIAL", Param::Int(filialNota));
  f.Open();
  const std::string uf = f.Next() ? util::ToUpper(util::Trim(f.Field("UF").AsString())) : std::string();
  return !ufCli.empty() && !uf.empty() && ufCli != uf;
}

// Gives NULL when the branch row is missing or its column is null; otherwise it gives the column's
// integer.
Param TransparenciaFilial(db::Connection& dm, std::int64_t filialNota) {
  db::Query f(dm, "select tblcapfiliais.transparencia_fiscal from tblcapfiliais where tblcapfiliais.codigo = :filial");
  f.Set("FILIAL", Param::Int(filialNota));
  f.Open();
  if (!f.Next() || f.Field("TRANSPARENCIA_FISCAL").IsNull()) return Param::Null();
  return Param::Int(f.Field("TRANSPARENCIA_FISCAL").AsInteger());
}

// Steps of the write: header, items, number and totals, links, receivables.
// Returns the new invoice's id.
std::int64_t GravaNota(db::Connection& dm, const Pedido& p, const Orcamento& o,
                       const std::vector<EntradaItemNota>& itens) {
  const util::DateTime agora = util::LocalDateTime(util::Now());
  // The id comes from the generator before the insert, because the items, the number query and the
  // links are all keyed by it.
  const std::int64_t id = dm.NextGenerator("CONTADOR_IDNOTAF");
  log::Info("ORÇAMENTO Já FOI EMITIDA NOTA ID: " + std::to_string(id));
  // For example, dados "Obs", seller 7 "ANA" and budget 55 give "Obs Vendedor :7 - ANA - Nro
  // Pedido:55".
  const std::string dadosAd = o.dados + " " + "Vendedor :" + std::to_string(o.codVend) + " - " + o.nomeVend +
                              " - Nro Pedido:" + std::to_string(p.idOrca);
  const Param nulo = Param::Null();
  const Param hoje = Param::OfDate(agora.date);
  // A customer in another state buys under the out-of-state operation.
  const bool foraDoEstado = ClienteForaDoEstado(dm, o, p.filialNota);
  // The header goes in with NUM_NF 0 and no totals, since the items must exist under its id before
  // the totals can be summed. FORMA_PG is 1 for any plan type other than 0, ESTOQUE is "T" only
  // for a status of "0", and REFER_CHAVE_NFE is 2 only when a referenced key was given.
  Executa(dm, kSqlInsereNota,
          {{"ID", Param::Int(id)},
           {"HORA", Param::Text(HoraTexto(agora.time))},
           {"NUM_FILIAL", Param::Int(p.filialNota)},
           {"EST_FILIAL", Param::Int(p.filialNota)},
           {"CODCLI_NF", Param::Int(o.cliOrca)},
           {"CLIENTE_FILIAL", Param::Int(o.cliFilial)},
           {"DATAEM_NF", hoje},
           {"CFOP_NF", Param::Int(foraDoEstado ? o.natopForaUf : o.natopCodNat)},
           {"CFOP_FILIAL", Param::Int(foraDoEstado ? o.filialNatForaUf : o.codFilialNat)},
           {"NUM_NF", Param::Int(0)},
           {"VEND_NF", Param::Int(o.codVend)},
           {"VEND_FILIAL", Param::Int(o.vendFilial)},
           {"PLANFINANC", Param::Int(o.planoFinan)},
           {"PLANFINANC_FILIAL", Param::Int(o.planoFinanFilial)},
           {"DATASE_NF", hoje},
           {"HSAIDA_NF", Param::Text(HoraTexto(agora.time, false))},
           {"PRINTED_NF", Param::Int(3)},
           {"NOTA_FATUR", Param::Int(0)},
           {"DADOS_AD", Param::Text(dadosAd)},
           {"FORMA_PG", Param::Int(o.tipoPlano != 0 ? 1 : 0)},
           {"ID_ORCA", Param::Int(p.idOrca)},
           {"ORCA_FILIAL", Param::Int(p.codFilial)},
           {"CRT_NFE", o.crt.empty() ? nulo : Param::Int(Inteiro(o.crt))},
           {"FINALIDADE_EMISSAO", Param::Int(1)},
           {"TRANSPARENCIA_FISCAL", TransparenciaFilial(dm, p.filialNota)},
           {"SERIE_NF", Param::Int(o.serieNfe)},
           {"ESTOQUE", Param::Text(o.statusEstoque == "0" ? "T" : "F")},
           {"TP_EMISSAO", Param::Int(1)},
           {"REFER_CHAVE_NFE", p.chaveRef.empty() ? nulo : Param::Int(2)}});

  // Read once and shared by every item. It uses the budget's branch, not the invoice's branch.
  const DiferimentoNota diferimento = LeDiferimento(dm, o, p.codFilial);
  // Ties every item to the header's id and branch and to the same moment as the header.
  const ChaveItemNota chave{id, p.filialNota, agora};
  TotaisNota totais;
  // Each entry is taken by value, so swapping in natcod2 does not change the caller's vector.
  for (EntradaItemNota e : itens) {
    // Each item under its own tax rule's operation for another state.
    if (foraDoEstado && !e.natcod2.empty()) e.natcod = e.natcod2;
    // Each item is written and then added to the running totals, in budget order.
    const ItemNota item = GravaItemNota(dm, chave, e, diferimento, o.cliOrca, o.cliFilial);
    totais.Soma(item, e);
  }

  // The number is asked of controle_nf only after the items are written. If it returns no row, the
  // throw reaches Processa, which rolls the whole write back.
  std::int64_t numero = 0;
  {
    db::Query q(dm, "select * from  controle_nf(:id_notaf,:filial,0,:serie_nf)");
    q.Set("ID_NOTAF", Param::Int(id));
    q.Set("FILIAL", Param::Int(p.filialNota));
    q.Set("SERIE_NF", Param::Int(o.serieNfe));
    q.Open();
    if (!q.Next()) throw std::runtime_error("controle_nf nao devolveu o numero da nota");
    numero = q.Field("NRONOTA").AsInteger();
  }
  // The code must differ from the number just obtained, as CodigoNumerico requires.
  const std::int64_t codigo = CodigoNumerico(numero);
  std::string dados = dadosAd;
  // The credit text is added only for a positive Simples credit. For example, a credit of 12.5 at
  // 1.25 appends "R$ 12,50 ; ... ALIQUOTA DE 1,25%".
  if (totais.creditoSimples > Money())
    dados += " - PERMITE O APROVEITAMENTO DO CREDITO DE ICMS NO VALOR DE R$ " +
             util::FixedText(totais.creditoSimples.ToDouble(), 2, ',') + " ; CORRESPONDENTE A ALIQUOTA DE " +
             util::FixedText(totais.aliqCreditoSimples.ToDouble(), 2, ',') +
             "%, NOS TERMOS DO ART. 23 DA LC 123/2006 ";
  Executa(dm, kSqlAtualizaNota,
          {{"NUM_NF", Param::Int(numero)},
           {"CHAVE_NFE", Param::Text(std::to_string(codigo))},
           {"BICMS_NF", Valor(totais.bicms)},
           {"VICMS_NF", Valor(totais.vicms)},
           {"DESC_NF", Valor(totais.desc)},
           {"DESCONTO_AUX", Valor(totais.descontoAux)},
           {"CUSTO", Valor(totais.custo)},
           {"VALOR_FCP_ICMS", Valor(totais.valorFcp)},
           {"ST_RET_V", Valor(totais.stRetV)},
           {"VALOR_IBPT_NF", Valor(totais.valorIbpt)},
           {"VAL_LIQUIDO", Valor(totais.valLiquido)},
           {"VALOR", Valor(totais.valor)},
           {"TOTAL_GERAL", Valor(totais.totalGeral)},
           {"VALOR_COFINS", Valor(totais.valorCofins)},
           {"VALOR_PIS", Valor(totais.valorPis)},
           {"VALIMSSUBST", Valor(totais.valorSt)},
           {"BASE_CALCICMSSUBST", Valor(totais.baseSt)},
           {"DADOS_AD", Param::Text(dados)},
           {"IBS_CBS_BASE_CALCULO_TOTAL", Valor(totais.ibsCbsBase)},
           {"IBS_UF_VALOR_TOTAL", Valor(totais.ibsUf)},
           {"IBS_MUN_VALOR_TOTAL", Valor(totais.ibsMun)},
           {"IBS_VALOR_TOTAL", Valor(totais.ibs)},
           {"CBS_VALOR_TOTAL", Valor(totais.cbs)},
           {"GMONORET_VIBS_MONORET", Valor(totais.monoIbs)},
           {"GMONORET_VCBS_MONORET", Valor(totais.monoCbs)},
           {"ID", Param::Int(id)},
           {"NUM_FILIAL", Param::Int(p.filialNota)}});

  // The links live under the invoice's branch, where the assembly reads them.
  Executa(dm,
          " INSERT INTO ORCA_NOTA (ORCA_ID, ORCA_FILIAL, NOTAF_ID, NOTAF_FILIAL)   VALUES  (:ORCA_ID, :ORCA_FILIAL, "
          ":NOTAF_ID, :NOTAF_FILIAL) ",
          {{"ORCA_ID", Param::Int(p.idOrca)},
           {"ORCA_FILIAL", Param::Int(p.codFilial)},
           {"NOTAF_ID", Param::Int(id)},
           {"NOTAF_FILIAL", Param::Int(p.filialNota)}});
  // The status is set on the budget's own branch, while the ORCA_NOTA row above records the
  // invoice under the issuing branch.
  Executa(dm, " UPDATE ORCA SET STATUS = 3   WHERE  ID_ORCA = :ID_ORCA AND COD_FILIAL = :COD_FILIAL",
          {{"ID_ORCA", Param::Int(p.idOrca)}, {"COD_FILIAL", Param::Int(p.codFilial)}});
  // Only when a referenced key was sent. Its row gets a new generator id, and refer_tipo_nfe is
  // set to 2 to match the 2 written to REFER_CHAVE_NFE in the header.
  if (!p.chaveRef.empty()) {
    Executa(dm,
            " INSERT INTO TBL_NFE_REF (ID, COD_FILIAL, ID_NOTA, CHAVE_ACESSO, FILIAL_NOTA)   VALUES  (:ID, "
            ":COD_FILIAL, :ID_NOTA, :CHAVE_ACESSO, :FILIAL_NOTA) ",
            {{"ID", Param::Int(dm.NextGenerator("GEN_ID_TBL_NFE_REF"))},
             {"COD_FILIAL", Param::Int(p.codFilial)},
             {"ID_NOTA", Param::Int(id)},
             {"CHAVE_ACESSO", Param::Text(p.chaveRef)},
             {"FILIAL_NOTA", Param::Int(p.filialNota)}});
    Executa(dm, " update notaf set  notaf.refer_tipo_nfe = 2  where notaf.id = :id and notaf.num_filial = :num_filial ",
            {{"ID", Param::Int(id)}, {"NUM_FILIAL", Param::Int(p.filialNota)}});
  }
  // The receivables: the invoice's number as the document, its id and number on every installment.
  vendas::Recebiveis r;
  // The receivables total the invoice's VALOR and are written under the budget's financial plan
  // and that plan's branch.
  r.total = totais.valor;
  r.entidade = o.cliente;
  r.cliente = o.cliOrca;
  r.clienteFilial = o.cliFilial;
  r.filial = p.filialNota;
  r.documento = std::to_string(numero);
  r.idNumNf = id;
  r.numNf = numero;
  r.statusDoc = 1;
  r.agora = agora;
  vendas::GravaRecebiveis(dm, o.planoFinan, o.planoFinanFilial, r);
  // Processa commits and then hands this id to GeraNfe.
  return id;
}

// ---- the route ---------------------------------------------------------------------

void Responde(Context& ctx, int codigo, const std::string& texto, Envelope envelope) {
  // Answers with the status code and text in the chosen envelope.
  StatusAnswer(ctx, codigo, texto, envelope);
}

// The invoice's answer, rendered with the closing step.
void RespondeNota(Context& ctx, json::Value o, const char* rotulo) {
  // Sends the answer first, then logs it with the caller's label.
  web::EndsJson(ctx, o);
  log::Info(std::string(rotulo) + json::Write(o));
}

// Expects a transaction started with wait set, as SetNFe does, so the lock below waits for another
// request's commit instead of failing at once. Every branch that answers with an invoice commits,
// which releases the lock.
void Processa(Context& ctx, db::Connection& dm, const Pedido& p) {
  // The budget row first: nobody else invoices it while this request runs.
  {
    // The result of Next is ignored: this only takes the lock, and a missing budget is reported
    // further down.
    db::Query trava(dm, "select orca.id_orca from orca where orca.id_orca = :id_orca and orca.cod_filial = :cod_filial "
                        "with lock");
    trava.Set("ID_ORCA", Param::Int(p.idOrca));
    trava.Set("COD_FILIAL", Param::Int(p.codFilial));
    trava.Open();
    trava.Next();
  }

  log::Info("INICIAR VERIFICAÇÃO SE ORÇAMENTO SE Já NÃO FOI EMITIDA NOTA");
  // Any ORCA_NOTA row means this budget already has an invoice; its id decides between sending
  // again and answering 101.
  std::int64_t notaExistente = 0;
  {
    db::Query q(dm, "SELECT * FROM orca_nota WHERE ORCA_NOTA.orca_id = :ID_ORCA AND  ORCA_NOTA.orca_filial = :COD_FILIAL ");
    q.Set("ID_ORCA", Param::Int(p.idOrca));
    q.Set("COD_FILIAL", Param::Int(p.codFilial));
    q.Open();
    if (q.Next()) notaExistente = q.Field("NOTAF_ID").AsInteger();
  }
  if (notaExistente >= 1) {
    log::Info("ORÇAMENTO Já FOI EMITIDA NOTA");
    db::Query q(dm,
                " SELECT notaf.num_nf, notaf.serie_nf , notaf.NUM_FILIAL, notaf.nro_protocolo_nfe, notaf.chave_nfe "
                "FROM notaf WHERE notaf.id = :id");
    q.Set("ID", Param::Int(notaExistente));
    q.Open();
    const bool achou = q.Next();
    const std::string chave = achou ? util::Trim(q.Field("CHAVE_NFE").AsString()) : std::string();
    // A key that is not 44 characters long means the stored invoice is sent again through GeraNfe
    // under its existing id, without writing anything new.
    if (chave.size() != 44) {
      log::Info("Inicia processo de retransmissão da NFE :" + (achou ? q.Field("NUM_NF").AsString() : std::string()));
      // The query is closed before GeraNfe runs on the same connection.
      q.Close();
      RespondeNota(ctx, GeraNfe(ctx, notaExistente), "Json nota retorno processo GerarNFe:");
      dm.Commit();
      return;
    }
    // The fields below are read from the notaf row still positioned in q.
    json::Value o = json::Value::Object();
    o.Add("CodStatus", json::Value::Int(101));
    o.Add("DescricaoStatus", json::Value::Str("Orçamento já foi transformado em nota !"));
    o.Add("NroNota", json::Value::Int(q.Field("NUM_NF").AsInteger()));
    o.Add("SerieNota", json::Value::Int(q.Field("SERIE_NF").AsInteger()));
    o.Add("FilialNota", json::Value::Int(q.Field("NUM_FILIAL").AsInteger()));
    o.Add("Chave", json::Value::Str(chave));
    o.Add("Protocolo", json::Value::Str(q.Field("NRO_PROTOCOLO_NFE").AsString()));
    db::Query x(dm, " SELECT * FROM TBL_XML  WHERE CHAVE_ACESSO = :CHAVE_NFE AND SEQUENCIA = 1");
    x.Set("CHAVE_NFE", Param::Text(chave));
    x.Open();
    // The XML is that of sequence 1 in TBL_XML, or empty when there is no such row.
    o.Add("XML", json::Value::Str(x.Next() ? x.Field("XML").AsString() : std::string()));
    web::EndsJson(ctx, o);
    const std::string texto = json::Write(o);
    log::Info("Json nota localizada :" + texto);
    log::Info("Json nota localizada :" + texto);
    dm.Commit();
    return;
  }

  log::Info("INSERÇÃO DO NFE ");
  {
    // A budget that does not exist is answered -5 before any write.
    db::Query q(dm, "select orca.id_orca from orca  where orca.id_orca = :id_orca and  orca.cod_filial = :cod_filial ");
    q.Set("ID_ORCA", Param::Int(p.idOrca));
    q.Set("COD_FILIAL", Param::Int(p.codFilial));
    q.Open();
    if (!q.Next()) {
      Responde(ctx, -5, "Orçamento não localizado", Envelope::EndsOnly);
      return;
    }
  }
  Orcamento o;
  std::vector<EntradaItemNota> itens;
  {
    // The statement gives one row per taxed item, with the header columns repeated on each.
    // LinhaOrcamento is bound before the loop and reads the current row on every Next.
    db::Query q(dm);
    AbreOrcamentoNota(q, p.idOrca, p.codFilial, p.filialNota);
    const LinhaOrcamento linha(q);
    while (q.Next()) {
      if (itens.empty()) o = LeOrcamento(linha);
      itens.push_back(LeEntradaItemNota(linha));
    }
  }
  // An item without its tax rule or operation would drop out of the invoice.
  if (itens.empty() || static_cast<std::int64_t>(itens.size()) < ItensDoOrcamento(dm, p.idOrca, p.codFilial)) {
    // For example, a budget with 3 items of which only 2 come back here is answered -5 and nothing
    // is written.
    Responde(ctx, -5, "Orçamento não localizado verificar tributação dos produtos !", Envelope::EndsOnly);
    return;
  }
  // This is only a log line, so any failure formatting the rate is swallowed.
  try {
    log::Info("Verifica Aliquota Simples :" + util::FixedText(o.aliqSimples.ToDouble(), 2, ','));
  } catch (...) {
  }

  std::int64_t id = 0;
  // The write is committed before issuance, so the invoice and its ORCA_NOTA link survive a
  // failure in GeraNfe. A repeated request then finds the link and sends the same invoice again.
  try {
    id = GravaNota(dm, p, o, itens);
    dm.Commit();
  } catch (const std::exception& e) {
    try {
      // A failed rollback is only logged, and the answer still carries the write's own error with
      // -3.
      dm.Rollback();
    } catch (const std::exception& r) {
      log::Error(std::string("Falha ao desfazer a transação: ") + r.what());
    }
    log::Error(std::string("Erro Insert nfe:") + e.what());
    Responde(ctx, -3, std::string("Erro Insert nfe:") + e.what(), Envelope::Full);
    return;
  }
  // GeraNfe runs on the committed invoice; the final commit keeps whatever it wrote and releases
  // the budget lock.
  RespondeNota(ctx, GeraNfe(ctx, id), "Json nota retorno processo GerarNFe:");
  dm.Commit();
}

void SetNFe(Context& ctx) {
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    auto corpo = json::Parse(ctx.req.body);
    // A body that is not a JSON object is answered -1.
    if (!corpo || !corpo->IsObject()) {
      Responde(ctx, -1, "Erro Json orçamento não localizado na conexão !", Envelope::EndsOnly);
      return;
    }
    log::Info("Inicia SetNFe parametros :" + json::Write(*corpo));
    const Corpo c(std::move(*corpo));
    Faltas faltas;
    // All three missing fields are collected before answering, so a single -2 answer names every
    // one of them.
    const auto idOrca = c.OptTexto("ID_ORCA");
    if (!idOrca) faltas.Falta("ID_ORCA");
    const auto codFilial = c.OptTexto("COD_FILIAL");
    if (!codFilial) faltas.Falta("COD_FILIAL");
    const auto filialNota = c.OptTexto("FILIAL_NOTA");
    if (!filialNota) faltas.Falta("FILIAL_NOTA");
    if (!faltas.Vazio()) {
      log::Info("Erro :" + faltas.Texto());
      Responde(ctx, -2, faltas.Texto(), Envelope::EndsOnly);
      return;
    }
    Pedido p;
    // A field that is not an integer throws ErroSetNfe, and the catch below answers it with code
    // 2.
    p.idOrca = Inteiro(*idOrca);
    p.codFilial = Inteiro(*codFilial);
    p.filialNota = Inteiro(*filialNota);
    // The key is optional and trimmed, so a value made only of spaces counts as no referenced
    // document.
    p.chaveRef = util::Trim(c.OptTexto("CHAVE_NFE_REF").value_or(""));

    // One request per budget at a time in this process; the database row lock
    // keeps other processes out.
    nfce::ChaveEmUso emUso("ORCA:" + std::to_string(p.idOrca) + ":" + std::to_string(p.codFilial));
    db::Connection& dm = ctx.SessaoAtual().DM();
    // The open transaction is committed and a new one started with wait set, so the row lock in
    // Processa blocks behind another transaction instead of erroring.
    dm.Commit();
    db::TxOptions espera;
    espera.wait = true;
    dm.Start(espera);
    Processa(ctx, dm, p);
  } catch (const std::exception& e) {
    try {
      // The rollback runs only when a session with a connection exists, and its own failure is
      // ignored so the original error is still answered.
      if (auto* s = ctx.ExistingSession(); s && s->HasConnection()) s->DM().Rollback();
    } catch (const std::exception&) {
    }
    log::Info(std::string("Erro :") + e.what());
    // Any error escaping the steps above, including the parse errors from Inteiro, is answered
    // with code 2 and no envelope.
    Responde(ctx, 2, std::string("Erro post setNfe: Erro :") + e.what(), Envelope::None);
  }
}

}  // namespace

// A single POST route. With web::Tx::None, SetNFe starts and ends its own transactions on the
// session's connection.
web::RouteTable RotasNfe() {
  return {
      {.method = "POST", .path = "/nfe", .action = "SetNFe", .handler = SetNFe, .tx = web::Tx::None, .body = true,
       .summary = "Turns a stored budget into an NF-e and issues it (idempotent per budget)."},
  };
}

}  // namespace tessaro::routes
