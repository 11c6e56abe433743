// POST /nota_retorno_fdv closes a sales trip: the goods of the load note
// (an issued NF-e identified by its access key) that the trip's sales did
// not take are brought back on an entry invoice with CFOP 1904, the stock
// rises by what comes back, and the invoice is numbered and issued through
// GeraNfe.
//
// The invoice, its items, the stock and the numbering are written in one
// transaction and committed before the transmission; any failure before the
// commit leaves nothing. A load note has one return invoice: calling again
// sends that invoice again (never authorised) or answers it (authorised),
// and two calls for one key run one after the other.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/ibscbs.h"
#include "routes/common.h"
#include "routes/nfe/gera_nfe.h"
#include "routes/nfe/nfce.h"
#include "routes/nfe/orcamento_nota.h"
#include "routes/routes.h"
#include "routes/vendas/pos_venda.h"
#include "routes/vendas/retorno.h"
#include "util/ascii.h"
#include "util/brformat.h"
#include "util/log.h"
#include "util/utf8.h"
#include "web/controller.h"

namespace tessaro::routes {

using db::Param;
using fiscal::Money;
using json::Value;
using web::Context;

namespace {

// Reads the load note's header by its access key; only the first row is used, and its branch,
// customer, seller, payment plan and series are copied onto the return invoice.
const char* const kSqlNotaCarga =
    "SELECT NOTAF.ID, NOTAF.NUM_FILIAL, NOTAF.EST_FILIAL, NOTAF.CODCLI_NF, NOTAF.CLIENTE_FILIAL,   NOTAF.VEND_NF, "
    "NOTAF.VEND_FILIAL, NOTAF.PLANFINANC, NOTAF.PLANFINANC_FILIAL, NOTAF.SERIE_NF FROM NOTAF WHERE NOTAF.CHAVE_NFE "
    "= :chave";
// The return invoice already written for a load note (see DadosRetorno).
const char* const kSqlRetornoExistente =
    "SELECT FIRST 1 NOTAF.ID, NOTAF.NUM_FILIAL, NOTAF.NUM_NF, NOTAF.SERIE_NF, NOTAF.CHAVE_NFE, "
    "NOTAF.NRO_PROTOCOLO_NFE FROM NOTAF WHERE NOTAF.NOTA_FATUR = 1 AND NOTAF.DADOS_AD = :dados ORDER BY NOTAF.ID";
// Looks up the operation nature registered under 1904. Its cod_nat and cod_filial become CFOP_NF
// and CFOP_FILIAL of the header. With no such row, the request is refused before anything is
// written.
const char* const kSqlNatureza =
    "SELECT FIRST 1 nat_op.cod_nat, nat_op.cod_filial FROM nat_op WHERE nat_op.nat_cod = 1904";
// The load items with the quantity of their product sold on the trip: on
// authorised exit invoices (other than the load note) that name the load
// note's key as a referenced document.
const char* const kSqlItensCarga =
    "SELECT PRODNF.COD, PRODNF.QTD, PRODNF.VALUN, PRODNF.CUSTO, PRODNF.UNID, PRODNF.TOTAL, PRODNF.ICMS, PRODNF.SIT, "
    "PRODNF.BASCALC_PRODUTO, PRODNF.VALOR_BASEICMS, PRODNF.FK_ID_DADOSPRO, PRODNF.FK_COD_FILIAL, PRODNF.CFOP, "
    "PRODNF.NCM, PRODNF.VALOR_ICMS, PRODNF.VALOR_PIS, PRODNF.VALOR_COFINS, PRODNF.VALOR_FCP_ICMS, "
    "PRODNF.VALOR_IBPT, PRODNF.ST_RET_V, COALESCE((SELECT SUM(VENDA.QTD) FROM PRODNF VENDA, NOTAF NV WHERE "
    "VENDA.FK_ID_DADOSPRO = PRODNF.FK_ID_DADOSPRO AND VENDA.FK_COD_FILIAL = PRODNF.FK_COD_FILIAL AND NV.ID = "
    "VENDA.ID_NOTA AND NV.NUM_FILIAL = VENDA.FILIAL_NOTA AND NV.ID <> :id_nota AND NV.PRINTED_NF = 1 AND "
    "NV.NOTA_FATUR = 0 AND EXISTS (SELECT 1 FROM TBL_NFE_REF REF WHERE REF.ID_NOTA = NV.ID AND REF.CHAVE_ACESSO = "
    ":chave)), 0) AS QTD_VENDIDA FROM PRODNF WHERE PRODNF.ID_NOTA = :id_nota AND PRODNF.FILIAL_NOTA = :filial_nota "
    "ORDER BY PRODNF.ORDEM_CADASTRO, PRODNF.ID_PRODNF";

// Writes the header with NUM_NF 0 and no CHAVE_NFE. Both are set later by kSqlTotais, once
// controle_nf has given the number.
const char* const kSqlInsereNota =
    "INSERT INTO NOTAF (ID, HORA, NUM_FILIAL, EST_FILIAL, CODCLI_NF, CLIENTE_FILIAL, DATAEM_NF, CFOP_NF, CFOP_FILIAL, "
    "NUM_NF, VEND_NF, VEND_FILIAL, PLANFINANC, PLANFINANC_FILIAL, DATASE_NF, HSAIDA_NF, PRINTED_NF, NOTA_FATUR, "
    "DADOS_AD, VALOR, FORMA_PG, TOTAL_GERAL, VAL_LIQUIDO, SERIE_NF, ESTOQUE, TP_EMISSAO, FINALIDADE_EMISSAO, "
    "STATUS_NF, REFER_CHAVE_NFE) VALUES (:ID, :HORA, :NUM_FILIAL, :EST_FILIAL, :CODCLI_NF, :CLIENTE_FILIAL, "
    ":DATAEM_NF, :CFOP_NF, :CFOP_FILIAL, :NUM_NF, :VEND_NF, :VEND_FILIAL, :PLANFINANC, :PLANFINANC_FILIAL, "
    ":DATASE_NF, :HSAIDA_NF, :PRINTED_NF, :NOTA_FATUR, :DADOS_AD, :VALOR, :FORMA_PG, :TOTAL_GERAL, :VAL_LIQUIDO, "
    ":SERIE_NF, :ESTOQUE, :TP_EMISSAO, :FINALIDADE_EMISSAO, :STATUS_NF, :REFER_CHAVE_NFE)";

// The item with its 22 IBS/CBS columns.
const char* const kSqlInsereItem =
    "INSERT INTO PRODNF (ID_PRODNF, NUM_FILIAL, FILIAL_NOTA, EST_FILIAL, ID_NOTA, FK_ID_DADOSPRO, FK_COD_FILIAL, "
    "COD, QTD, VALUN, NF, TOTAL, CUSTO, CFOP, ESTOQUE, DATA, ICMS, CMV, SIT, UNID, NCM, BASCALC_PRODUTO, "
    "ORDEM_CADASTRO, VALOR_BASEICMS, VALOR_ICMS, HORA, IBS_CBS_CST, IBS_CBS_CCLASSTRIB, IBS_CBS_CONJ_CAMPOS_XML, "
    "IBS_CBS_BASE_CALCULO, CBS_ALIQ, CBS_ALIQ_EFET, CBS_P_RED, CBS_VALOR, IBS_UF_ALIQ, IBS_UF_ALIQ_EFET, "
    "IBS_UF_P_RED, IBS_UF_VALOR, IBS_MUN_ALIQ, IBS_MUN_ALIQ_EFET, IBS_MUN_P_RED, IBS_MUN_VALOR, IBS_VALOR, "
    "GMONORET_QBC_MONORET, GMONORET_ADREM_IBSRET, GMONORET_ADREM_CBSRET, GMONORET_VIBS_MONORET, "
    "GMONORET_VCBS_MONORET) VALUES (:ID_PRODNF, :NUM_FILIAL, :FILIAL_NOTA, :EST_FILIAL, :ID_NOTA, :FK_ID_DADOSPRO, "
    ":FK_COD_FILIAL, :COD, :QTD, :VALUN, :NF, :TOTAL, :CUSTO, :CFOP, :ESTOQUE, :DATA, :ICMS, :CMV, :SIT, :UNID, "
    ":NCM, :BASCALC_PRODUTO, :ORDEM_CADASTRO, :VALOR_BASEICMS, :VALOR_ICMS, :HORA, :IBS_CBS_CST, "
    ":IBS_CBS_CCLASSTRIB, :IBS_CBS_CONJ_CAMPOS_XML, :IBS_CBS_BASE_CALCULO, :CBS_ALIQ, :CBS_ALIQ_EFET, :CBS_P_RED, "
    ":CBS_VALOR, :IBS_UF_ALIQ, :IBS_UF_ALIQ_EFET, :IBS_UF_P_RED, :IBS_UF_VALOR, :IBS_MUN_ALIQ, :IBS_MUN_ALIQ_EFET, "
    ":IBS_MUN_P_RED, :IBS_MUN_VALOR, :IBS_VALOR, :GMONORET_QBC_MONORET, :GMONORET_ADREM_IBSRET, "
    ":GMONORET_ADREM_CBSRET, :GMONORET_VIBS_MONORET, :GMONORET_VCBS_MONORET)";

// Adds the returned quantity to the product's stock row. If TBLESTOQUE has no row for the product
// and branch, the UPDATE changes nothing.
const char* const kSqlRetornaEstoque =
    "UPDATE TBLESTOQUE SET ESTOQUE = (ESTOQUE + :QTD) WHERE FK_ID_DADOSPRO = :FK_ID_DADOSPRO AND FK_COD_FILIAL = "
    ":FK_COD_FILIAL";

// Writes the number, the numeric code and the totals added up item by item into the header written
// by kSqlInsereNota. It overwrites that header's provisional VALOR, TOTAL_GERAL and VAL_LIQUIDO.
const char* const kSqlTotais =
    "UPDATE NOTAF SET NUM_NF = :num_nf, CHAVE_NFE = :chave_nfe, BICMS_NF = :BICMS_NF, VICMS_NF = :VICMS_NF, DESC_NF "
    "= :DESC_NF, DESCONTO_AUX = :DESCONTO_AUX, CUSTO = :CUSTO, VALOR_FCP_ICMS = :VALOR_FCP_ICMS, ST_RET_V = "
    ":ST_RET_V, VALOR_IBPT_NF = :VALOR_IBPT_NF, VAL_LIQUIDO = :VAL_LIQUIDO, VALOR = :VALOR, TOTAL_GERAL = "
    ":TOTAL_GERAL, VALOR_COFINS = :VALOR_COFINS, VALOR_PIS = :VALOR_PIS, VALIMSSUBST = :VALIMSSUBST, "
    "BASE_CALCICMSSUBST = :BASE_CALCICMSSUBST, IBS_CBS_BASE_CALCULO_TOTAL = :IBS_CBS_BASE_CALCULO_TOTAL, "
    "IBS_UF_VALOR_TOTAL = :IBS_UF_VALOR_TOTAL, IBS_MUN_VALOR_TOTAL = :IBS_MUN_VALOR_TOTAL, IBS_VALOR_TOTAL = "
    ":IBS_VALOR_TOTAL, CBS_VALOR_TOTAL = :CBS_VALOR_TOTAL, GMONORET_VIBS_MONORET = :GMONORET_VIBS_MONORET, "
    "GMONORET_VCBS_MONORET = :GMONORET_VCBS_MONORET WHERE NOTAF.ID = :id AND NOTAF.NUM_FILIAL = :num_filial";

// These are the refusal texts, each sent through Recusa, except kJaEmitida, which goes in the
// status answer for an authorised return.
const char* const kJsonInvalido = "JSON invalido na requisicao.";
const char* const kChaveInvalida = "Chave de acesso invalida — deve ter 44 digitos.";
const char* const kCargaNaoEncontrada = "Nota de carga nao encontrada para a chave informada.";
const char* const kSemCfop =
    "CFOP 1904 nao cadastrado no sistema. Cadastre a natureza de operacao antes de prosseguir.";
const char* const kTudoVendido = "Todos os itens foram vendidos. Sem saldo para retorno.";
const char* const kJaEmitida = "Nota de retorno ja emitida para esta nota de carga.";

// {"sucesso": false, "mensagem": ...} with "EndsAt".
void Recusa(Context& ctx, const std::string& mensagem) {
  // The refusal body is built first; the context is then marked failed before the JSON is written.
  Value o = Value::Object();
  o.Add("sucesso", Value::Bool(false));
  o.Add("mensagem", Value::Str(mensagem));
  ctx.Fail();
  web::EndsJson(ctx, o);
}

// Keeps the first five characters of TimeText. HSAIDA_NF gets this shortened text, while HORA gets
// the full text.
std::string HoraMinuto(const util::Time& t) { return util::TimeText(t).substr(0, 5); }

// Holds the load note's row. Its members are listed in the same order as the initialisers in
// SetNotaRetornoFDV's aggregate assignment, so reordering one list means reordering the other.
struct NotaCarga {
  std::int64_t id = 0, filial = 0, estFilial = 0, cliente = 0, clienteFilial = 0, vendedor = 0, vendFilial = 0,
               plano = 0, planoFilial = 0, serie = 0;
};

// The access key of the authorisation is 44 digits; until then CHAVE_NFE
// holds the note's numeric code.
bool Autorizada(const std::string& chave) { return util::TrimView(chave).size() == 44; }

// A load note already returned: sent again while never authorised, answered
// as it stands once authorised.
void RespondeRetornoExistente(Context& ctx, db::Connection& dm, const db::Query& r, const std::string& chaveCarga) {
  // `r` is the row of kSqlRetornoExistente, already moved onto by the caller's Next.
  const std::int64_t id = r.Field("ID").AsInteger();
  const std::string chave = util::Trim(r.Field("CHAVE_NFE").AsString());
  // Not yet authorised: the stored invoice is sent again through GeraNfe. No new invoice, number
  // or stock movement is made.
  if (!Autorizada(chave)) {
    log::Info("NotaRetornoFDV já gravada; retransmissão. ID: " + std::to_string(id) + " Chave carga: " + chaveCarga);
    Value o = GeraNfe(ctx, id);
    web::EndsJson(ctx, o);
    log::Info("NotaRetornoFDV GerarNFe concluido. ID: " + std::to_string(id));
    return;
  }
  // Already authorised: answers with status 101 and the stored number, series, branch, key and
  // protocol.
  Value o = Value::Object();
  o.Add("CodStatus", Value::Int(101));
  o.Add("DescricaoStatus", Value::Str(kJaEmitida));
  o.Add("NroNota", Value::Int(r.Field("NUM_NF").AsInteger()));
  o.Add("SerieNota", Value::Int(r.Field("SERIE_NF").AsInteger()));
  o.Add("FilialNota", Value::Int(r.Field("NUM_FILIAL").AsInteger()));
  o.Add("Chave", Value::Str(chave));
  o.Add("Protocolo", Value::Str(r.Field("NRO_PROTOCOLO_NFE").AsString()));
  // The XML is the first sequence stored for the key in TBL_XML. When there is no such row, an
  // empty string goes in "XML".
  db::Query x(dm, " SELECT * FROM TBL_XML  WHERE CHAVE_ACESSO = :CHAVE_NFE AND SEQUENCIA = 1");
  x.Set("CHAVE_NFE", Param::Text(chave));
  x.Open();
  o.Add("XML", Value::Str(x.Next() ? x.Field("XML").AsString() : std::string()));
  web::EndsJson(ctx, o);
  log::Info("NotaRetornoFDV já autorizada. ID: " + std::to_string(id) + " Chave carga: " + chaveCarga);
}

// The numeric code of the access key: 0 up to, not including, 99999999,
// never the invoice's own number (the tax authority refuses that key).
std::int64_t CodigoNumerico(std::int64_t numero) {
  // The mutex and generator are static, so every request shares them. The generator is seeded once
  // from the system clock on the first call, and the lock keeps two requests from drawing from it
  // at the same time.
  static std::mutex m;
  static std::mt19937_64 gerador(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> lock(m);
  std::uniform_int_distribution<std::int64_t> d(0, 99999998);
  // Draws again while the value equals the invoice number. For example, with numero 1234, a draw
  // of 1234 is replaced. A number outside 0..99999998 can never match, so the loop then never
  // repeats.
  std::int64_t v = d(gerador);
  while (v == numero) v = d(gerador);
  return v;
}

// The steps run in this order: check the body, take the per-key lock, find the load note, answer
// an existing return, find nature 1904, and compute what comes back. Only after these checks does
// anything get written. Every refusal before the header insert leaves the database as it was.
void SetNotaRetornoFDV(Context& ctx) {
  // A body that does not parse is refused with kJsonInvalido.
  const auto corpo = json::Parse(ctx.req.body);
  if (!corpo) return Recusa(ctx, kJsonInvalido);
  // JSON that is not an object ends in the engine's error answer.
  if (!corpo->IsObject()) throw std::invalid_argument("o corpo da requisição não é um objeto JSON");
  const json::Value* valor = corpo->Find("chave_acesso");
  std::string chave;
  // The key may come as a JSON string or number; either is taken as its text. A missing key or any
  // other type leaves the text empty, which fails the length test below.
  if (valor && (valor->IsString() || valor->IsNumber())) chave = valor->Text();
  // The length is counted in UTF-8 characters. Only the count of 44 is checked here; a key that
  // matches no note is refused further down.
  if (util::Utf8Length(chave) != 44) return Recusa(ctx, kChaveInvalida);

  // One request per load note at a time, from the check to the answer.
  nfce::ChaveEmUso emUso("RETORNO_FDV:" + chave);
  // This is the session's own connection, used for every read and write of this request inside the
  // route's write transaction.
  db::Connection& dm = ctx.SessaoAtual().DM();

  NotaCarga carga;
  {
    db::Query q(dm, kSqlNotaCarga);
    q.Set("chave", Param::Text(chave));
    q.Open();
    // With no note carrying this key, the request is refused and nothing is read further.
    if (!q.Next()) return Recusa(ctx, kCargaNaoEncontrada);
    carga = {q.Field("ID").AsInteger(),          q.Field("NUM_FILIAL").AsInteger(),
             q.Field("EST_FILIAL").AsInteger(),  q.Field("CODCLI_NF").AsInteger(),
             q.Field("CLIENTE_FILIAL").AsInteger(), q.Field("VEND_NF").AsInteger(),
             q.Field("VEND_FILIAL").AsInteger(), q.Field("PLANFINANC").AsInteger(),
             q.Field("PLANFINANC_FILIAL").AsInteger(), q.Field("SERIE_NF").AsInteger()};
  }
  // This text links the return to its load note. It is stored in DADOS_AD of the return's header,
  // and kSqlRetornoExistente searches for it, so a second call finds the first return.
  const std::string dados = vendas::DadosRetorno(chave);
  {
    db::Query r(dm, kSqlRetornoExistente);
    r.Set("dados", Param::Text(dados));
    r.Open();
    // FIRST 1 with ORDER BY ID picks the lowest ID if more than one return carries the same text.
    if (r.Next()) return RespondeRetornoExistente(ctx, dm, r, chave);
  }
  std::int64_t codNat = 0, filialNat = 0;
  {
    db::Query q(dm, kSqlNatureza);
    q.Open();
    // Without nature 1904, the request is refused before any write.
    if (!q.Next()) return Recusa(ctx, kSemCfop);
    codNat = q.Field("COD_NAT").AsInteger();
    filialNat = q.Field("COD_FILIAL").AsInteger();
  }

  // The load items and what comes back of each.
  std::vector<vendas::ItemCarga> itens;
  {
    // QTD_VENDIDA is summed per product and branch over other authorised exit invoices (PRINTED_NF
    // 1, NOTA_FATUR 0) that reference this key. A product on two load lines therefore gets the
    // same sold total on both lines.
    db::Query q(dm, kSqlItensCarga);
    q.Set("chave", Param::Text(chave));
    q.Set("id_nota", Param::Int(carga.id));
    q.Set("filial_nota", Param::Int(carga.filial));
    q.Open();
    while (q.Next()) {
      vendas::ItemCarga i;
      i.cod = q.Field("COD").AsString();
      i.qtd = ValorDoCampo(q.Field("QTD"));
      i.vendido = ValorDoCampo(q.Field("QTD_VENDIDA"));
      i.valun = ValorDoCampo(q.Field("VALUN"));
      i.custo = ValorDoCampo(q.Field("CUSTO"));
      i.unid = q.Field("UNID").AsString();
      i.icms = ValorDoCampo(q.Field("ICMS"));
      i.sit = q.Field("SIT").AsString();
      i.bascalc = ValorDoCampo(q.Field("BASCALC_PRODUTO"));
      i.idDadosPro = q.Field("FK_ID_DADOSPRO").AsInteger();
      i.filialDadosPro = q.Field("FK_COD_FILIAL").AsInteger();
      i.ncm = q.Field("NCM").AsString();
      i.valorPis = ValorDoCampo(q.Field("VALOR_PIS"));
      i.valorCofins = ValorDoCampo(q.Field("VALOR_COFINS"));
      i.valorFcp = ValorDoCampo(q.Field("VALOR_FCP_ICMS"));
      i.valorIbpt = ValorDoCampo(q.Field("VALOR_IBPT"));
      i.stRetV = ValorDoCampo(q.Field("ST_RET_V"));
      itens.push_back(std::move(i));
    }
  }
  // Runs once all rows are read, because the sold total is per product and shared by every load
  // line of that product.
  vendas::DistribuiVendido(itens);
  Money totalRetorno;
  bool haRetorno = false;
  // Only items with a positive retorno count. An item whose retorno is zero or negative adds
  // nothing and gets no invoice line.
  for (const vendas::ItemCarga& i : itens) {
    if (i.retorno <= Money()) continue;
    haRetorno = true;
    totalRetorno += vendas::Produto(i.valun, i.retorno);
  }
  // If no item comes back, the request is refused, still before any write.
  if (!haRetorno) return Recusa(ctx, kTudoVendido);

  // Everything below is one transaction: a failure anywhere leaves nothing.
  const util::DateTime agora = util::LocalDateTime(util::Now());
  // The header's ID comes from the generator. The single `agora` read just above dates and times
  // the header and every item alike.
  const std::int64_t id = dm.NextGenerator("CONTADOR_IDNOTAF");
  {
    db::Query q(dm, kSqlInsereNota);
    q.Set("ID", Param::Int(id));
    q.Set("HORA", Param::Text(util::TimeText(agora.time)));
    q.Set("NUM_FILIAL", Param::Int(carga.filial));
    q.Set("EST_FILIAL", Param::Int(carga.estFilial));
    q.Set("CODCLI_NF", Param::Int(carga.cliente));
    q.Set("CLIENTE_FILIAL", Param::Int(carga.clienteFilial));
    q.Set("VEND_NF", Param::Int(carga.vendedor));
    q.Set("VEND_FILIAL", Param::Int(carga.vendFilial));
    q.Set("PLANFINANC", Param::Int(carga.plano));
    q.Set("PLANFINANC_FILIAL", Param::Int(carga.planoFilial));
    q.Set("SERIE_NF", Param::Int(carga.serie));
    q.Set("DATAEM_NF", Param::OfDate(agora.date));
    q.Set("DATASE_NF", Param::OfDate(agora.date));
    q.Set("CFOP_NF", Param::Int(codNat));
    q.Set("CFOP_FILIAL", Param::Int(filialNat));
    // The header starts with number 0, which is replaced after controle_nf.
    q.Set("NUM_NF", Param::Int(0));
    q.Set("HSAIDA_NF", Param::Text(HoraMinuto(agora.time)));
    q.Set("PRINTED_NF", Param::Int(3));
    // NOTA_FATUR 1 marks an entry invoice. kSqlRetornoExistente looks only for this value, and
    // kSqlItensCarga counts only NOTA_FATUR 0 as sales, so the return never counts as a sale of
    // the trip.
    q.Set("NOTA_FATUR", Param::Int(1));
    // This is the marker that a later call finds through kSqlRetornoExistente.
    q.Set("DADOS_AD", Param::Text(dados));
    // These three values are provisional, from totalRetorno; kSqlTotais replaces them with the
    // accumulated totals.
    q.Set("VALOR", nfce::Valor(totalRetorno));
    q.Set("TOTAL_GERAL", nfce::Valor(totalRetorno));
    q.Set("VAL_LIQUIDO", nfce::Valor(totalRetorno));
    q.Set("FORMA_PG", Param::Int(0));
    q.Set("ESTOQUE", Param::Text("T"));
    q.Set("TP_EMISSAO", Param::Int(1));
    q.Set("FINALIDADE_EMISSAO", Param::Int(1));
    q.Set("STATUS_NF", Param::Int(0));
    q.Set("REFER_CHAVE_NFE", Param::Int(2));
    q.Execute();
  }

  vendas::TotaisRetorno totais;
  // Gives CalculaIBSCBSItem the product's IBS/CBS tax group. It yields nothing when the query
  // finds no row or the column is null. It captures the connection by reference, so it is only
  // used within this handler.
  const fiscal::GrupoTributarioLookup grupo = [&dm](int idDados, int filial) -> std::optional<long long> {
    db::Query q(dm, fiscal::kSqlGrupoTributario);
    q.Set("ID_DADOS", Param::Int(idDados));
    q.Set("FIL_DADOS", Param::Int(filial));
    q.Open();
    if (!q.Next() || q.Field("FK_IBS_CBS_GRUPO_TRIB").IsNull()) return std::nullopt;
    return q.Field("FK_IBS_CBS_GRUPO_TRIB").AsInteger();
  };
  // Both statements are built once and re-bound for each item.
  db::Query insere(dm, kSqlInsereItem);
  db::Query estoque(dm, kSqlRetornaEstoque);
  // Counts only the items actually written. For example, retornos of 0, 5 and 3 give
  // ORDEM_CADASTRO 1 and 2 to the last two, with no gap.
  std::int64_t ordem = 0;
  for (const vendas::ItemCarga& i : itens) {
    // This is the same filter as the total loop, so the header and its lines cover the same items.
    if (i.retorno <= Money()) continue;
    const std::int64_t idItem = dm.NextGenerator("CONTADOR_PRODNF");
    ++ordem;
    // The total and ICMS of the returned quantity feed both the row and the IBS/CBS base.
    const vendas::ItemRetorno r = vendas::CalculaItemRetorno(i);
    fiscal::IbsCbsItem base;
    base.quantidade = i.retorno;
    base.total = r.total;
    base.valorIcms = r.valorIcms;
    const fiscal::TIBSCBSResultado ibs =
        fiscal::CalculaIBSCBSItem(grupo, static_cast<int>(i.idDadosPro), static_cast<int>(i.filialDadosPro),
                                  agora.date, base);
    // These are name and value pairs, bound by name in the loop below in this order.
    const std::vector<std::pair<std::string, Param>> valores = {
        {"ID_PRODNF", Param::Int(idItem)},
        {"NUM_FILIAL", Param::Int(carga.filial)},
        {"FILIAL_NOTA", Param::Int(carga.filial)},
        {"EST_FILIAL", Param::Int(carga.filial)},
        {"ID_NOTA", Param::Int(id)},
        {"FK_ID_DADOSPRO", Param::Int(i.idDadosPro)},
        {"FK_COD_FILIAL", Param::Int(i.filialDadosPro)},
        {"COD", Param::Text(i.cod)},
        {"QTD", nfce::Valor(i.retorno)},
        {"VALUN", nfce::Valor(i.valun)},
        {"NF", nfce::Valor(i.valun)},
        {"TOTAL", nfce::Valor(r.total)},
        {"CUSTO", nfce::Valor(i.custo)},
        {"CFOP", Param::Int(1904)},
        {"ESTOQUE", Param::Text("T")},
        {"DATA", Param::OfDate(agora.date)},
        {"ICMS", nfce::Valor(r.icms)},
        {"CMV", Param::Int(0)},
        {"SIT", Param::Text(i.sit)},
        {"UNID", Param::Text(i.unid)},
        {"NCM", Param::Text(i.ncm)},
        {"BASCALC_PRODUTO", nfce::Valor(r.bascalc)},
        {"ORDEM_CADASTRO", Param::Int(ordem)},
        {"VALOR_BASEICMS", nfce::Valor(r.valorBaseIcms)},
        {"VALOR_ICMS", nfce::Valor(r.valorIcms)},
        {"HORA", Param::Text(util::TimeText(agora.time))},
        {"IBS_CBS_CST", Param::Text(ibs.CST)},
        {"IBS_CBS_CCLASSTRIB", Param::Text(ibs.CClassTrib)},
        {"IBS_CBS_CONJ_CAMPOS_XML", Param::Int(ibs.ConjCamposXML)},
        {"IBS_CBS_BASE_CALCULO", nfce::Valor(ibs.BaseCalculo)},
        {"CBS_ALIQ", nfce::Valor(ibs.CBSAliq)},
        {"CBS_ALIQ_EFET", nfce::Valor(ibs.CBSAliqEfet)},
        {"CBS_P_RED", nfce::Valor(ibs.CBSPRed)},
        {"CBS_VALOR", nfce::Valor(ibs.CBSValor)},
        {"IBS_UF_ALIQ", nfce::Valor(ibs.IBSUFAliq)},
        {"IBS_UF_ALIQ_EFET", nfce::Valor(ibs.IBSUFAliqEfet)},
        {"IBS_UF_P_RED", nfce::Valor(ibs.IBSUFPRed)},
        {"IBS_UF_VALOR", nfce::Valor(ibs.IBSUFValor)},
        {"IBS_MUN_ALIQ", nfce::Valor(ibs.IBSMunAliq)},
        {"IBS_MUN_ALIQ_EFET", nfce::Valor(ibs.IBSMunAliqEfet)},
        {"IBS_MUN_P_RED", nfce::Valor(ibs.IBSMunPRed)},
        {"IBS_MUN_VALOR", nfce::Valor(ibs.IBSMunValor)},
        {"IBS_VALOR", nfce::Valor(ibs.IBSValor)},
        {"GMONORET_QBC_MONORET", nfce::Valor(ibs.GMonoQBC)},
        {"GMONORET_ADREM_IBSRET", nfce::Valor(ibs.GMonoAdRemIBS)},
        {"GMONORET_ADREM_CBSRET", nfce::Valor(ibs.GMonoAdRemCBS)},
        {"GMONORET_VIBS_MONORET", nfce::Valor(ibs.GMonoVIBS)},
        {"GMONORET_VCBS_MONORET", nfce::Valor(ibs.GMonoVCBS)},
    };
    // A failed insert is logged with the item's identifying values and rethrown. The write
    // transaction therefore does not keep the header or the earlier items.
    try {
      for (const auto& [nome, v] : valores) insere.Set(nome, v);
      insere.Execute();
    } catch (const std::exception& e) {
      log::Error("SetNotaRetornoFDV - Erro ao inserir PRODNF (ID_PRODNF=" + std::to_string(idItem) +
                 ", ID_NOTA=" + std::to_string(id) + ", FILIAL=" + std::to_string(carga.filial) +
                 ", FK_ID_DADOSPRO=" + std::to_string(i.idDadosPro) + ", COD=" + i.cod +
                 ", QTD=" + util::DecimalText(i.retorno.Raw(), 4) + ", ORDEM=" + std::to_string(ordem) + "): " + e.what());
      throw;
    }
    // Added only after a successful insert, so the totals match the rows written.
    totais.Soma(i, r, ibs);

    // Raises the stock by exactly the quantity put on the invoice line.
    estoque.Set("QTD", nfce::Valor(i.retorno));
    estoque.Set("FK_ID_DADOSPRO", Param::Int(i.idDadosPro));
    estoque.Set("FK_COD_FILIAL", Param::Int(i.filialDadosPro));
    estoque.Execute();
  }

  std::int64_t numero = 0;
  {
    // controle_nf gives the invoice number for this header, branch and series. If it returns no
    // row, an exception is thrown, and everything written so far is undone with it.
    db::Query q(dm, "SELECT * FROM controle_nf(:id_notaf, :filial, 0, :serie_nf)");
    q.Set("id_notaf", Param::Int(id));
    q.Set("filial", Param::Int(carga.filial));
    q.Set("serie_nf", Param::Int(carga.serie));
    q.Open();
    if (!q.Next()) throw std::runtime_error("controle_nf não devolveu o número da nota");
    numero = q.Field("NRONOTA").AsInteger();
  }
  {
    db::Query q(dm, kSqlTotais);
    q.Set("num_nf", Param::Int(numero));
    // CHAVE_NFE gets the numeric code, at most 8 digits. Autorizada therefore stays false until
    // authorisation stores the 44-digit key, and that is how a later call decides to send the
    // invoice again.
    q.Set("chave_nfe", Param::Text(std::to_string(CodigoNumerico(numero))));
    q.Set("BICMS_NF", nfce::Valor(totais.bicms));
    q.Set("VICMS_NF", nfce::Valor(totais.vicms));
    q.Set("DESC_NF", Param::Int(0));
    q.Set("DESCONTO_AUX", Param::Int(0));
    q.Set("CUSTO", nfce::Valor(totais.custo));
    q.Set("VALOR_FCP_ICMS", nfce::Valor(totais.valorFcp));
    q.Set("ST_RET_V", nfce::Valor(totais.stRetV));
    q.Set("VALOR_IBPT_NF", nfce::Valor(totais.valorIbpt));
    // The net, gross and total value all take the sum of the written items.
    q.Set("VAL_LIQUIDO", nfce::Valor(totais.valor));
    q.Set("VALOR", nfce::Valor(totais.valor));
    q.Set("TOTAL_GERAL", nfce::Valor(totais.valor));
    q.Set("VALOR_COFINS", nfce::Valor(totais.valorCofins));
    q.Set("VALOR_PIS", nfce::Valor(totais.valorPis));
    q.Set("VALIMSSUBST", Param::Int(0));
    q.Set("BASE_CALCICMSSUBST", Param::Int(0));
    q.Set("IBS_CBS_BASE_CALCULO_TOTAL", nfce::Valor(totais.ibsCbsBase));
    q.Set("IBS_UF_VALOR_TOTAL", nfce::Valor(totais.ibsUf));
    q.Set("IBS_MUN_VALOR_TOTAL", nfce::Valor(totais.ibsMun));
    q.Set("IBS_VALOR_TOTAL", nfce::Valor(totais.ibs));
    q.Set("CBS_VALOR_TOTAL", nfce::Valor(totais.cbs));
    q.Set("GMONORET_VIBS_MONORET", nfce::Valor(totais.monoIbs));
    q.Set("GMONORET_VCBS_MONORET", nfce::Valor(totais.monoCbs));
    q.Set("id", Param::Int(id));
    q.Set("num_filial", Param::Int(carga.filial));
    q.Execute();
  }
  // The invoice, items, stock and number are committed here, before GeraNfe. A transmission that
  // fails afterwards keeps them, and a new call sends them again.
  web::TerminaEscrita(ctx);
  log::Info("NotaRetornoFDV criada no banco. Iniciando GerarNFe. ID: " + std::to_string(id) +
            " Chave carga: " + chave);

  // The answer is whatever GeraNfe returns for the new header.
  Value o = GeraNfe(ctx, id);
  web::EndsJson(ctx, o);
  log::Info("NotaRetornoFDV GerarNFe concluido. ID: " + std::to_string(id));
}

}  // namespace

// There is one POST route. It takes a body and runs in a write transaction.
web::RouteTable RotasRetornoFdv() {
  using web::Tx;
  return {
      {.method = "POST", .path = "/nota_retorno_fdv", .action = "SetNotaRetornoFDV", .handler = SetNotaRetornoFDV,
       .tx = Tx::Write, .body = true,
       .summary = "Closes a sales trip: the unsold goods of the load note (chave_acesso) come back on an entry "
                  "invoice (CFOP 1904), issued as an NF-e."},
  };
}

}  // namespace tessaro::routes
