// Budgets from the sales tablets (POST /orcamento), budgets built from a
// collector's count (POST /orcamento_coleta) and orders of the web shop
// (POST /web/pedido). Each is stored as one ORCA header and its PRODORCA
// items in the session's transaction, numbered from the ERP's generators:
// either the whole document is committed or nothing of it stays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "host/entry.h"
#include "routes/common.h"
#include "routes/erp.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "routes/vendas/calculo.h"
#include "util/brformat.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/engine.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

// ---- answer texts ---------------------------------------------------------------

// The tablets' and collectors' answers carry the replacement character where
// "orçamento", "não" and "conexão" have their accented letter: the clients
// were built against these exact bytes.
const std::string kInsertDoOrcamento = ComoEnviado("Insert do orçamento");
const std::string kJsonNaoLocalizadoFdv = ComoEnviado("Erro Json orçamento não localizado na conexão !");
const std::string kCampoNaoLocalizadoFdv = ComoEnviado(" Campo não localizado :");
const std::string kClienteNaoLocalizadoFdv = ComoEnviado(" Cliente não localizado :");
const std::string kProdutoNaoLocalizadoFdv = ComoEnviado(" Produto não localizado :");
// These three carry no accented letter and are sent as written.
const std::string kErroInsertOrcamento = "Erro Insert orcamento:";
const std::string kErroProdutosOrcamento = "Erro no insert dos produtos do orcamento devido :";
const std::string kErroPostOrcamento = "Erro post orcamento: Erro :";

// The web shop's answers are plain UTF-8.
const std::string kJsonNaoLocalizadoWeb = "Erro Json orçamento não localizado na conexão !";
const std::string kCampoNaoLocalizadoWeb = " Campo não localizado :";
const std::string kClienteNaoLocalizadoWeb = " Cliente não localizado :";
const std::string kProdutoNaoLocalizadoWeb = " Produto não localizado :";
const std::string kTagCodigoCliente = " Tag da json codigo cliente não localizado \"";
const std::string kPedidoInserido = "Pedido inserido com sucesso";
const std::string kErroInsertPedido = "Erro Insert pedido:";
const std::string kErroProdutosPedido = "Erro no insert dos produtos do pedido devido :";

// ---- statements -----------------------------------------------------------------

const char* const kSqlVendedor = " SELECT V.EMPRESA FROM VENDEDOR V WHERE V.COD_VEND = :COD_VEND ";
// Gives the payment plan's branch, stored as PLANOFINAN_FILIAL.
const char* const kSqlPlano =
    " select srqplanofinanciamento.empresa from srqplanofinanciamento where srqplanofinanciamento.cod_plano = "
    ":cod_plano";
// Read by LeConfiguracao; only the first row counts.
const char* const kSqlConfig = "SELECT config.usa_tes, config.empresa , config.pis_cofins_nfce FROM CONFIG";

// Some parameters fill columns of another name by position: :COD_FILIAL fills both COD_FILIAL and
// EST_FILIAL, :NOME_CLI fills CLIENTE, :VALOR fills VAL_PRODUTOS, :TOTAL_NT fills VALOR,
// :DESCONTO_NT fills DESCONTO, :COD_PGTO fills PLANOFINAN, :OBS_GERAL fills DADOS and :LINK_GEO
// fills GEO_COORDENADAS.
const char* const kSqlInsertOrca =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, GEO_COORDENADAS, INFO_ORIGEM_GRAVACAO, "
    "STATUS, PLANOFINAN_FILIAL, SUB_TOTAL,  FRETE, VALOR_FRETE, DATA_PREVISAO )  VALUES  (:ID_ORCA, :COD_FILIAL, "
    ":COD_FILIAL, :CLI_ORCA , :CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VALOR, "
    ":TOTAL_NT, :DESCONTO_NT, :COD_PGTO, :OBS_GERAL , :LINK_GEO , :INFO_ORIGEM_GRAVACAO, :STATUS, "
    ":PLANOFINAN_FILIAL , :SUB_TOTAL , :FRETE, :VALOR_FRETE, :DATA_PREVISAO ) ";

// The same mapping as the tablet header, but with its own :EST_FILIAL and no freight or forecast
// columns. GravaColeta binds zeros to the totals, and kSqlTotaisColeta fills them in after the
// items.
const char* const kSqlInsertOrcaColeta =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, GEO_COORDENADAS, INFO_ORIGEM_GRAVACAO, "
    "STATUS, PLANOFINAN_FILIAL, SUB_TOTAL )  VALUES  (:ID_ORCA, :COD_FILIAL, :EST_FILIAL, :CLI_ORCA , "
    ":CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VALOR, :TOTAL_NT, :DESCONTO_NT, "
    ":COD_PGTO, :OBS_GERAL , :LINK_GEO , :INFO_ORIGEM_GRAVACAO, :STATUS, :PLANOFINAN_FILIAL , :SUB_TOTAL ) ";

// Here VAL_PRODUTOS, VALOR and DESCONTO take parameters of their own names, there is no
// geolocation column, and :COD_WEB fills CODE_WEB.
const char* const kSqlInsertOrcaWeb =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, INFO_ORIGEM_GRAVACAO, STATUS, "
    "PLANOFINAN_FILIAL, SUB_TOTAL, CODE_WEB )  VALUES (:ID_ORCA, :COD_FILIAL, :EST_FILIAL, :CLI_ORCA , "
    ":CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VAL_PRODUTOS, :VALOR, :DESCONTO, "
    ":COD_PGTO, :OBS_GERAL , :INFO_ORIGEM_GRAVACAO, :STATUS, :PLANOFINAN_FILIAL , :SUB_TOTAL, :COD_WEB)";

// The "first 1" picks one product when a code belongs to several. The tablet's non-fiscal path
// uses this statement.
const char* const kSqlProdutoSimples =
    "  select * from tbldadospro  where tbldadospro.est_filial = :cod_filial AND  tbldadospro.fk_id_pro = ( "
    "select first 1 tblcodigopro.fk_id_pro from tblcodigopro    where tblcodigopro.cod_pro = :codpro) ";

// The product's tax data. The code's sub-select has no "first 1": a code
// that belongs to two products is an error, not a guess.
const char* const kSqlProdutoFiscal =
    " select tbldadospro.id_dadospro, tbl_ncm_mva.mva, tbl_ncm_mva.cst_ipi, tbl_ncm_mva.base_ipi, "
    "tbl_ncm_mva.cst_pis, tbl_ncm_mva.cst_cofins, tbl_ncm_mva.base_pis, tbl_ncm_mva.base_cofins, "
    "tbl_ncm_mva.aliquota_pis, tbl_ncm_mva.aliquota_cofins, aliquotas.*, nat_op.nat_cod, nat_op.calc_pis_cof, "
    "nat_op.calculo  from tbldadospro, srqpro, tbl_ncm_mva, aliquotas, nat_op  where tbldadospro.fk_id_pro = "
    "srqpro.id_pro and tbldadospro.fk_cod_filial = srqpro.cod_filial and srqpro.idrepl_aliquota = "
    "aliquotas.idrepl and srqpro.clafis_pro = tbl_ncm_mva.ncm and aliquotas.fk_cod_nat_nat_op = nat_op.cod_nat "
    "and tbldadospro.est_filial = :cod_filial and tbldadospro.fk_id_pro = (select tblcodigopro.fk_id_pro from "
    "tblcodigopro  where tblcodigopro.cod_pro = :codpro) ";

// Without "first 1", a code shared by two products makes the sub-select fail. The row is filtered
// by the item's own branch.
const char* const kSqlProdutoColeta =
    " select * from tbldadospro  where tbldadospro.fk_id_pro = (select tblcodigopro.fk_id_pro from tblcodigopro  "
    " where tblcodigopro.cod_pro = :codpro ) and tbldadospro.est_filial = :est_filial ";

// Looks the product up by its id, not by its code, joining only codes with status 1. Only the
// first row is read, whichever code it carries.
const char* const kSqlProdutoWeb =
    " select * from tbldadospro,  tblcodigopro  where tbldadospro.fk_id_pro = tblcodigopro.fk_id_pro and  "
    "tbldadospro.fk_cod_filial = tblcodigopro.fk_cod_filial and  tblcodigopro.status = 1 and  "
    "tbldadospro.fk_id_pro = :codpro ";

// STATUS_VENDIDO is written as 'N' by every item statement; this one serves the tablet's
// non-fiscal path.
const char* const kSqlInsertItem =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO, VALOR_FRETE, OBSPRO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, "
    ":EST_FILIAL, :FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, "
    ":DESC_RAT_UNITARIO, :QTD, :CUSTO, :PRECO_TABELA,  'N', :VALOR_FRETE, :OBSPRO ) ";

// The fiscal tablet path: the base item columns plus the tax columns that ImpostosDoItem binds.
const char* const kSqlInsertItemFiscal =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO, VALOR_FRETE, CFOP, ICMS, SIT, BASCALC_PRODUTO, VALOR_BASEICMS, MVA, MOD_BC_ICMS, VALOR_ICMS, "
    "CST_IPI, IPI_BC, CST_PIS, VALOR_BC_PIS, PIS_BC, ALIQ_PIS, VALOR_PIS, CST_COFINS, VALOR_BC_COFINS, COFINS_BC, "
    "ALIQ_COFINS, VALOR_COFINS, OBSPRO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, "
    ":EST_FILIAL, :FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, "
    ":DESC_RAT_UNITARIO, :QTD, :CUSTO, :PRECO_TABELA,  'N', :VALOR_FRETE, :CFOP, :ICMS, :SIT, :BASCALC_PRODUTO, "
    ":VALOR_BASEICMS, :MVA, :MOD_BC_ICMS, :VALOR_ICMS, :CST_IPI, :IPI_BC, :CST_PIS, :VALOR_BC_PIS, :PIS_BC, "
    ":ALIQ_PIS, :VALOR_PIS, :CST_COFINS, :VALOR_BC_COFINS, :COFINS_BC, :ALIQ_COFINS, :VALOR_COFINS, :OBSPRO ) ";

// There is no VALOR_FRETE column, because collected budgets carry no freight.
const char* const kSqlInsertItemColeta =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO, OBSPRO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, :EST_FILIAL, "
    ":FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, :DESC_RAT_UNITARIO, :QTD, "
    ":CUSTO, :PRECO_TABELA, 'N', :OBSPRO ) ";

// There is no VALOR_FRETE or OBSPRO column; web items bind neither.
const char* const kSqlInsertItemWeb =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, :EST_FILIAL, :FK_ID_DADOSPRO, "
    ":FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, :DESC_RAT_UNITARIO, :QTD, :CUSTO, "
    ":PRECO_TABELA, 'N' ) ";

// The collector's totals are written once the items are known. The budget's
// key is the pair (ID_ORCA, COD_FILIAL), so both name the row.
const char* const kSqlTotaisColeta =
    "   UPDATE orca SET SUB_TOTAL = :SUB_TOTAL, VAL_PRODUTOS = :VAL_PRODUTOS, VALOR = :VALOR    WHERE   ID_ORCA =   "
    ":ID_ORCA AND COD_FILIAL = :COD_FILIAL ";

// ---- small helpers --------------------------------------------------------------

using vendas::Money;

// Named values of one statement, bound all at once.
using Valores = std::vector<std::pair<std::string, db::Param>>;

// Each value is set by its name, so the order inside Valores does not matter. The statement runs
// once and is released on return.
void Executa(db::Connection& dm, const char* sql, const Valores& valores) {
  db::Query q(dm, sql);
  for (const auto& [nome, valor] : valores) q.Set(nome, valor);
  q.Execute();
}

// An unset optional binds NULL, so a key the body lacked reaches its column as NULL.
db::Param Opcional(const std::optional<double>& v) { return v ? db::Param::Dbl(*v) : db::Param::Null(); }
db::Param Opcional(const std::optional<std::int64_t>& v) { return v ? db::Param::Int(*v) : db::Param::Null(); }
db::Param Opcional(const std::optional<std::string>& v) { return v ? db::Param::Text(*v) : db::Param::Null(); }
// A fixed-point amount, bound exactly.
db::Param Valor(Money m) { return db::Param::Dec(m.Text(4)); }

// 1234.5 -> "1.234,50": two decimals, thousands grouped by points.
std::string FormataMilhar(double valor) {
  // Example: 1234.5 gives "1234,50". The comma splits off the decimals, and a leading minus is
  // kept apart before grouping.
  std::string t = util::FixedText(valor, 2, ',');
  const size_t virgula = t.find(',');
  if (virgula == std::string::npos) return "";  // not a finite number
  const size_t inicio = t[0] == '-' ? 1 : 0;
  std::string inteiro = t.substr(inicio, virgula - inicio), agrupado;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A point goes before each digit that has a multiple of three digits after it. For "1234567"
    // that is before the 2 and before the 5, giving 1.234.567.
    if (i > 0 && (inteiro.size() - i) % 3 == 0) agrupado += '.';
    agrupado += inteiro[i];
  }
  return t.substr(0, inicio) + agrupado + t.substr(virgula);
}

// The local wall-clock moment. CarimboAgora and the collector and web headers take their date and
// time from it.
util::DateTime Agora() { return util::LocalDateTime(util::Now()); }

// The origin stamp starts with the moment of writing: "DD/MM/YYYY hh:nn:ss".
std::string CarimboAgora() {
  const util::DateTime agora = Agora();
  return util::DateText(agora.date) + " " + util::TimeText(agora.time);
}

// The first row's integer column, or nothing when there is no row or it is NULL.
std::optional<std::int64_t> PrimeiroInteiro(db::Query& q, const char* campo) {
  // Opens the query itself, so the caller must bind every parameter first. Rows after the first
  // are ignored.
  q.Open();
  if (!q.Next() || q.Field(campo).IsNull()) return std::nullopt;
  return q.Field(campo).AsInteger();
}

struct Configuracao {
  std::int64_t empresa = 1;  // as EmpresaConfig: branch codes start at 1
  // A value of 1 selects the fiscal item path in GravaItensFdv.
  std::int64_t usaTes = 0;
  // A value of 3 or more takes the ICMS out of the PIS and COFINS base.
  std::int64_t pisCofinsNfce = 0;
};

// The company's settings from the first CONFIG row, in one statement; a value
// that cannot be read keeps its default (branch 1, no fiscal operation types).
Configuracao LeConfiguracao(db::Connection& dm) {
  Configuracao c;
  db::Query q(dm, kSqlConfig);
  // The statement itself is not guarded, so a failing CONFIG read propagates to the caller.
  q.Open();
  if (!q.Next()) return c;
  // Each column is read in its own guard: an unreadable or NULL one keeps its default while the
  // others are still read.
  auto le = [&q](const char* campo, std::int64_t& destino) {
    try {
      if (!q.Field(campo).IsNull()) destino = q.Field(campo).AsInteger();
    } catch (const std::exception&) {
    }
  };
  le("EMPRESA", c.empresa);
  le("USA_TES", c.usaTes);
  le("PIS_COFINS_NFCE", c.pisCofinsNfce);
  return c;
}

// The elements of an array key; a missing key, a value that is not an array
// or an element that is not an object fails the request.
// A document with more items than the setting allows is refused before
// anything is written: it would hold its write transaction for minutes.
void LimiteItens(const Corpo& corpo, const std::string& chave, const Settings& s) {
  // Only the size is checked here; a missing key or a value that is not an array passes and is
  // left to Elementos. A limit of 0 or less turns the check off.
  const Value* lista = corpo.Valor(chave);
  if (lista && lista->IsArray() && s.maxItensDocumento > 0 &&
      lista->Size() > static_cast<std::size_t>(s.maxItensDocumento))
    throw ErroCorpo("Quantidade de itens acima do limite de " + std::to_string(s.maxItensDocumento) + " :" + chave);
}

// Each element is kept as its own Corpo, in body order. The error counts from 1, so a bad third
// element reads "Elemento 3 de ...". The ErroCorpo thrown here ends the read or write that called
// it.
std::vector<Corpo> Elementos(const Corpo& corpo, const std::string& chave) {
  const Value* lista = corpo.Valor(chave);
  if (!lista) throw ErroCorpo("Campo não localizado :" + chave);
  if (!lista->IsArray()) throw ErroCorpo("Campo " + chave + " não é uma lista");
  std::vector<Corpo> out;
  for (size_t i = 0; i < lista->Size(); ++i) {
    if (!(*lista)[i].IsObject())
      throw ErroCorpo("Elemento " + std::to_string(i + 1) + " de " + chave + " não é um objeto");
    out.emplace_back((*lista)[i]);
  }
  return out;
}

// An item's remark: NULL when empty or absent.
db::Param Observacao(const Corpo& item) {
  // A remark of zero length is bound NULL, the same as an absent one.
  auto obs = item.OptTexto("OBS_PRO");
  return obs && !obs->empty() ? db::Param::Text(*obs) : db::Param::Null();
}

// Reads of an item's values, each in its own guard: an absent key (or an
// integer that is not one) adds " Campo não localizado :" + key and the
// value stays unset.
class LeitorItem {
 public:
  // All three members are references, so the item, the message list and the prefix must outlive
  // the reader.
  LeitorItem(const Corpo& item, Faltas& faltas, const std::string& falta)
      : item_(item), faltas_(faltas), falta_(falta) {}

  std::optional<std::int64_t> Inteiro(const std::string& chave) {
    auto texto = item_.OptTexto(chave);
    // The value is taken as text and parsed, so text that does not parse as an integer is reported
    // like an absent key.
    std::optional<std::int64_t> n = texto ? util::ParseInteger(*texto) : std::nullopt;
    if (!n) faltas_.Adiciona(falta_ + chave);
    return n;
  }
  std::optional<double> Decimal(const std::string& chave) {
    auto d = item_.OptDecimal(chave);
    if (!d) faltas_.Adiciona(falta_ + chave);
    return d;
  }
  std::optional<std::string> Texto(const std::string& chave) {
    auto t = item_.OptTexto(chave);
    if (!t) faltas_.Adiciona(falta_ + chave);
    return t;
  }

 private:
  const Corpo& item_;
  Faltas& faltas_;
  const std::string& falta_;
};

// The record a post reads keeps the body it came from: the items are read
// while they are written. The skeleton keeps the body alive for the whole post.
struct ComCorpo {
  // Points at the Corpo that Post builds. It is valid only while that Post call runs, in le and
  // grava.
  const Corpo* corpo = nullptr;
};

// ---- POST /orcamento ------------------------------------------------------------------

// The header of a tablet budget, as the checks fill it.
struct CabecalhoFdv {
  // Unset members are the keys the checks reported missing; they are bound NULL.
  std::optional<std::int64_t> cliOrca, cliFilial, codVend, vendFilial, status, codPgto;
  // The payment plan's branch; 0 when the plan has no row or a NULL EMPRESA.
  std::int64_t planoFilial = 0;
  std::optional<std::string> nomeCli, obsGeral, linkGeo, origem;
  std::optional<util::Date> dataOrca, dataPrevisao;
  // The time part of DATA_ORCA as text; empty when the date is missing or malformed.
  std::string hora;
  std::optional<double> valor, totalNt, descontoNt, subTotal;
  // FRETE formatted as in "1.234,50"; empty when the body has no FRETE.
  std::string frete;
  vendas::Frete valorFrete;  // the header's freight and how it is shared over the items
};

struct OrcamentoFdv : ComCorpo {
  CabecalhoFdv h;
};

// The header checks. Every missing key adds its message and the checks go on;
// keys read without a check (and integers that are not integers) throw.
CabecalhoFdv LeCabecalhoFdv(db::Connection& dm, const Corpo& corpo, Faltas& faltas) {
  CabecalhoFdv h;
  // Every collected message is this tablet prefix followed by the key.
  const std::string& falta = kCampoNaoLocalizadoFdv;

  // Customer: by code, or by CPF/CNPJ when the code is below 1.
  if (!corpo.Tem("CLI_ORCA")) {
    faltas.Adiciona(falta + "COD_CLI");
  } else {
    std::int64_t cli = *corpo.OptInteiro("CLI_ORCA");
    // A code of 1 or more is looked up directly; 0 or less falls back to the CPF/CNPJ in CGC_CLI.
    if (cli >= 1) {
      h.cliOrca = cli;
      if (auto c = ClientePorCodigo(dm, cli))
        h.cliFilial = c->empresa;
      else
        faltas.Adiciona(kClienteNaoLocalizadoFdv + corpo.MustTexto("CGC_CLI"));
    } else if (!corpo.Tem("CGC_CLI")) {
      faltas.Adiciona(falta + "CGC_CLI");
    } else {
      const std::string cnpj = corpo.MustTexto("CGC_CLI");
      // The document lookup supplies both the customer's code and its branch.
      if (auto c = ClientePorDocumento(dm, cnpj)) {
        h.cliOrca = c->codigo;
        h.cliFilial = c->empresa;
      } else {
        faltas.Adiciona(kClienteNaoLocalizadoFdv + cnpj);
      }
    }
  }

  h.nomeCli = corpo.OptTexto("NOME_CLI");
  if (!h.nomeCli) faltas.Adiciona(falta + "NOME_CLI");
  // NOME_CLI, CODVEND and STATUS are collected: a missing key adds a message and the reading goes
  // on.
  h.codVend = corpo.OptInteiro("CODVEND");
  if (!h.codVend) faltas.Adiciona(falta + "CODVEND");
  h.status = corpo.OptInteiro("STATUS");
  if (!h.status) faltas.Adiciona(falta + "STATUS");

  // The seller's branch: the register's, or the body's when the register has none.
  if (h.codVend) {
    std::int64_t empresa = 0;
    try {
      db::Query q(dm, kSqlVendedor);
      q.Set("COD_VEND", db::Param::Int(*h.codVend));
      empresa = PrimeiroInteiro(q, "EMPRESA").value_or(0);
    } catch (const db::Error&) {
      empresa = 0;
    }
    // Example: a register branch of 2 wins over any VEND_FILIAL in the body; a branch of 0, or no
    // row, makes VEND_FILIAL required.
    if (empresa >= 1) {
      h.vendFilial = empresa;
    } else {
      h.vendFilial = corpo.OptInteiro("VEND_FILIAL");
      if (!h.vendFilial) faltas.Adiciona(falta + "VEND_FILIAL");
    }
  }

  if (!corpo.Tem("DATA_ORCA")) {
    faltas.Adiciona(falta + "DATA_ORCA");
  } else {
    // A malformed date adds its own message instead of the missing-key one and leaves both the
    // date and the time empty.
    try {
      util::DateTime dt = *corpo.OptDataHora("DATA_ORCA");
      h.dataOrca = dt.date;
      h.hora = util::TimeText(dt.time);
    } catch (const ErroCorpo&) {
      faltas.Adiciona(" Erro no formato do campo DATA_ORCA");
    }
  }

  // DATA_PREVISAO is optional: when absent or malformed it stays unset and the budget goes on, and
  // a malformed one is only logged.
  try {
    if (auto dt = corpo.OptDataHora("DATA_PREVISAO")) h.dataPrevisao = dt->date;
  } catch (const ErroCorpo&) {
    log::Info("Entrou no clear data_previsão ");
  }

  h.valor = corpo.OptDecimal("VALOR");
  if (!h.valor) faltas.Adiciona(falta + "VALOR");

  // Example: a FRETE of 1234.5 is stored as the text "1.234,50".
  if (auto frete = corpo.OptDecimal("FRETE")) h.frete = FormataMilhar(*frete);

  h.totalNt = corpo.OptDecimal("TOTAL_NT");
  // Example: TOTAL_NT 90 and DESCONTO_NT 10 give SUB_TOTAL 100. When TOTAL_NT is present,
  // DESCONTO_NT is read here without a check, so its absence throws before the collecting check
  // below.
  if (h.totalNt)
    h.subTotal = *h.totalNt + corpo.MustDecimal("DESCONTO_NT");
  else
    faltas.Adiciona(falta + "TOTAL_NT");
  h.descontoNt = corpo.OptDecimal("DESCONTO_NT");
  if (!h.descontoNt) faltas.Adiciona(falta + "DESCONTO_NT");

  // Freight: the items get shares proportional to their value; with nothing
  // to share it over there is no freight at all. An amount out of range fails.
  h.valorFrete = vendas::PreparaFrete(corpo.OptDecimal("VALOR_FRETE"), h.totalNt, h.descontoNt);

  h.codPgto = corpo.OptInteiro("COD_PGTO");
  if (!h.codPgto) faltas.Adiciona(falta + "COD_PGTO");
  {
    db::Query q(dm, kSqlPlano);
    // COD_PGTO is read again without the optional, so this read throws when the key is absent.
    q.Set("cod_plano", db::Param::Int(corpo.MustInteiro("COD_PGTO")));
    h.planoFilial = PrimeiroInteiro(q, "EMPRESA").value_or(0);
  }

  h.obsGeral = corpo.OptTexto("OBS_GERAL");
  if (!h.obsGeral) faltas.Adiciona(falta + "OBS_GERAL");
  h.linkGeo = corpo.OptTexto("LINK_GEO");
  if (!h.linkGeo) faltas.Adiciona(falta + "LINK_GEO");

  // The origin stamp joins the moment, the body's VERSAO_MOBILE and the texts of CODVEND and
  // NUM_ITENS, as in "<moment> VERSAO:<v> VENDEDOR :12 QTD ITENS :3". Those last two keys are
  // required here and throw when absent.
  if (auto versao = corpo.OptTexto("VERSAO_MOBILE"))
    h.origem = CarimboAgora() + " VERSAO:" + *versao + " VENDEDOR :" + corpo.MustTexto("CODVEND") +
               " QTD ITENS :" + corpo.MustTexto("NUM_ITENS");
  else
    faltas.Adiciona(falta + "VERSAO_MOBILE");
  return h;
}

// The item's tax columns from the product's tax row. Each column is read in
// its own guard: a column that the row lacks is reported by the name the
// statement gives it, and the figures that depend on it stay unset.
void ImpostosDoItem(const db::Query& fiscal, const Configuracao& cfg, double valorLiq, double qtd, Money frete,
                    double descRat, Valores& v, Faltas& faltas) {
  // A number column that cannot be read leaves its optional unset, so every figure computed from
  // it is bound NULL.
  auto numero = [&](const char* coluna, std::optional<double>& destino) {
    try {
      destino = fiscal.Field(coluna).AsDouble();
    } catch (const std::exception&) {
      faltas.Adiciona(kCampoNaoLocalizadoFdv + coluna);
    }
  };
  // A text column is appended to the values only when it reads. A missing one leaves its parameter
  // out and adds a message, which refuses the budget.
  auto texto = [&](const char* coluna, const char* parametro) {
    try {
      v.emplace_back(parametro, db::Param::Text(fiscal.Field(coluna).AsString()));
    } catch (const std::exception&) {
      faltas.Adiciona(kCampoNaoLocalizadoFdv + coluna);
    }
  };
  vendas::Aliquotas a;
  std::optional<double> mva, ipiBc;
  // Each call names the tax row's column and, for texts, the insert's parameter. The names are
  // matched as the statement yields them.
  texto("NAT_COD", "CFOP");
  numero("ALIQUOTA", a.icms);
  texto("SIT_TRIBUTARIA_NOTA", "SIT");
  numero("BASE_CALCULO", a.baseIcms);
  numero("mva", mva);
  texto("cst_ipi", "CST_IPI");
  numero("BASE_IPI", ipiBc);
  texto("CST_PIS", "CST_PIS");
  numero("base_PIS", a.basePis);
  numero("aliquota_PIS", a.aliqPis);
  texto("CST_COFINS", "CST_COFINS");
  numero("base_COFINS", a.baseCofins);
  numero("aliquota_COFINS", a.aliqCofins);

  // With PIS_COFINS_NFCE 3 or more the ICMS is taken out of the PIS and COFINS base.
  const vendas::Impostos r = vendas::CalculaImpostos(valorLiq, qtd, frete, descRat, a, cfg.pisCofinsNfce >= 3);
  v.emplace_back("ICMS", Opcional(a.icms));
  v.emplace_back("BASCALC_PRODUTO", Opcional(a.baseIcms));
  v.emplace_back("VALOR_BASEICMS", Opcional(r.valorBaseIcms));
  v.emplace_back("VALOR_ICMS", Opcional(r.valorIcms));
  v.emplace_back("MVA", Opcional(mva));
  v.emplace_back("MOD_BC_ICMS", db::Param::Int(3));
  v.emplace_back("IPI_BC", Opcional(ipiBc));
  v.emplace_back("PIS_BC", Opcional(a.basePis));
  v.emplace_back("ALIQ_PIS", Opcional(a.aliqPis));
  v.emplace_back("VALOR_BC_PIS", Opcional(r.valorBcPis));
  v.emplace_back("VALOR_PIS", Opcional(r.valorPis));
  v.emplace_back("COFINS_BC", Opcional(a.baseCofins));
  v.emplace_back("ALIQ_COFINS", Opcional(a.aliqCofins));
  v.emplace_back("VALOR_BC_COFINS", Opcional(r.valorBcCofins));
  v.emplace_back("VALOR_COFINS", Opcional(r.valorCofins));
}

// Stores the items of a tablet budget. Problems of an item are collected and
// the item is still written; any collected message refuses the whole budget.
void GravaItensFdv(db::Connection& dm, const Corpo& corpo, const CabecalhoFdv& h, const Configuracao& cfg,
                   std::int64_t idOrca, std::int64_t filial, Faltas& faltas) {
  // A USA_TES of exactly 1 chooses the fiscal statements and the computed unit discount; any other
  // value takes the plain path.
  const bool fiscal = cfg.usaTes == 1;
  const std::vector<Corpo> itens = Elementos(corpo, "ITENS_ORCAMENTO");
  // The share count covers every element, so the last element by position gets the remainder.
  vendas::RateioFrete rateio(h.valorFrete, itens.size());

  for (size_t i = 0; i < itens.size(); ++i) {
    const Corpo& item = itens[i];
    // COD_PROD is required: its absence throws, and the budget is refused with the writing
    // failure.
    const std::string codProd = item.MustTexto("COD_PROD");

    // cod_filial is the budget's branch, not one taken from the item.
    db::Query produto(dm, fiscal ? kSqlProdutoFiscal : kSqlProdutoSimples);
    produto.Set("cod_filial", db::Param::Int(filial));
    produto.Set("codpro", db::Param::Text(codProd));
    produto.Open();
    // An unknown product adds a message and writes nothing for the item, not even a freight share.
    // The collected message later refuses the whole budget with -5.
    if (!produto.Next()) {
      faltas.Adiciona(kProdutoNaoLocalizadoFdv + codProd);
      continue;
    }

    Valores v;
    // Each item takes a fresh PRODORCA id before its values are read.
    v.emplace_back("ID_PRODORCA", db::Param::Int(dm.NextGenerator("GEN_PRODORCA_ID")));
    // The budget's branch is bound alike as COD_FILIAL, FILIAL_ORCA and EST_FILIAL.
    v.emplace_back("COD_FILIAL", db::Param::Int(filial));
    v.emplace_back("FILIAL_ORCA", db::Param::Int(filial));
    v.emplace_back("EST_FILIAL", db::Param::Int(filial));
    v.emplace_back("ID_ORCA", db::Param::Int(idOrca));

    // From here each missing key adds the prefix plus the key and leaves its value NULL; the item
    // is still written.
    LeitorItem le(item, faltas, kCampoNaoLocalizadoFdv);
    v.emplace_back("FK_ID_DADOSPRO", Opcional(le.Inteiro("FK_ID_DADOSPRO")));
    v.emplace_back("FK_COD_FILIAL", Opcional(le.Inteiro("FK_COD_FILIAL")));
    v.emplace_back("COD_PROD", Opcional(le.Texto("COD_PROD")));
    std::optional<double> valorLiq = le.Decimal("VALORLIQ"), qtd, desconto, descRat;
    // On the plain path, DESC_UNITARIO comes from the body as given.
    if (!fiscal) {
      desconto = le.Decimal("DESCONTO");
      v.emplace_back("DESC_UNITARIO", Opcional(le.Decimal("DESC_UNITARIO")));
      descRat = le.Decimal("DESC_RAT_UNITARIO");
      qtd = le.Decimal("QTD");
    } else {
      qtd = le.Decimal("QTD");
      desconto = le.Decimal("DESCONTO");
      // The unit discount is the list price against the net price.
      db::Param descUnitario = Valor(Money());
      // Only a positive DESCONTO computes the unit discount; otherwise 0 is stored. Example:
      // PRECO_UNIT 12, VALORLIQ 10 and QTD 3 give 36 - 30 = 6.
      if (desconto.value_or(0) > 0) {
        auto preco = item.OptDecimal("PRECO_UNIT");
        if (preco && valorLiq && qtd) {
          descUnitario = Valor(vendas::DescontoUnitario(*preco, *valorLiq, *qtd));
        } else {
          // Without the price, net price or quantity the column is NULL and the item reports
          // DESC_UNITARIO.
          descUnitario = db::Param::Null();
          faltas.Adiciona(kCampoNaoLocalizadoFdv + "DESC_UNITARIO");
        }
      }
      v.emplace_back("DESC_UNITARIO", descUnitario);
      descRat = le.Decimal("DESC_RAT_UNITARIO");
    }
    v.emplace_back("VALORLIQ", Opcional(valorLiq));
    v.emplace_back("QTD", Opcional(qtd));
    v.emplace_back("DESCONTO", Opcional(desconto));
    v.emplace_back("DESC_RAT_UNITARIO", Opcional(descRat));
    v.emplace_back("CUSTO", Opcional(le.Decimal("CUSTO")));
    // PRECO_UNIT is read here through the reader on both paths, so its absence always adds a
    // message.
    v.emplace_back("PRECO_TABELA", Opcional(le.Decimal("PRECO_UNIT")));
    v.emplace_back("OBSPRO", Observacao(item));

    // Shares are asked for in item order, which RateioFrete needs to carry the remainder to the
    // last element.
    const Money frete = rateio.Parte(i, valorLiq, qtd);
    v.emplace_back("VALOR_FRETE", Valor(frete));

    // The product row that is still open supplies the tax columns. A missing price, quantity or
    // discount counts as 0 in the figures and has already been reported.
    if (fiscal)
      ImpostosDoItem(produto, cfg, valorLiq.value_or(0), qtd.value_or(0), frete, descRat.value_or(0), v, faltas);
    Executa(dm, fiscal ? kSqlInsertItemFiscal : kSqlInsertItem, v);
  }
}

// Numbers the budget and writes its header and items.
Resposta GravaOrcamentoFdv(db::Connection& dm, const OrcamentoFdv& o, Faltas& faltas) {
  const Corpo& corpo = *o.corpo;
  const CabecalhoFdv& h = o.h;
  // The id is taken first because the header and every item carry it as ID_ORCA.
  const std::int64_t idOrca = dm.NextGenerator("GEN_ORCA_ID");
  const Configuracao cfg = LeConfiguracao(dm);
  // The body's COD_FILIAL, read as text, wins when it parses as an integer; otherwise CONFIG's
  // EMPRESA is used, with a default of 1.
  std::int64_t filial = cfg.empresa;
  if (auto t = corpo.OptTexto("COD_FILIAL"))
    if (auto n = util::ParseInteger(*t)) filial = *n;

  Executa(dm, kSqlInsertOrca,
          {{"ID_ORCA", db::Param::Int(idOrca)},
           {"COD_FILIAL", db::Param::Int(filial)},
           {"CLI_ORCA", Opcional(h.cliOrca)},
           {"CLI_FILIAL", Opcional(h.cliFilial)},
           {"NOME_CLI", Opcional(h.nomeCli)},
           {"CODVEND", Opcional(h.codVend)},
           {"VEND_FILIAL", Opcional(h.vendFilial)},
           {"DATA_ORCA", h.dataOrca ? db::Param::OfDate(*h.dataOrca) : db::Param::Null()},
           {"HORA", db::Param::Text(h.hora)},
           {"VALOR", Opcional(h.valor)},
           {"TOTAL_NT", Opcional(h.totalNt)},
           {"DESCONTO_NT", Opcional(h.descontoNt)},
           {"COD_PGTO", Opcional(h.codPgto)},
           {"OBS_GERAL", Opcional(h.obsGeral)},
           {"LINK_GEO", Opcional(h.linkGeo)},
           {"INFO_ORIGEM_GRAVACAO", Opcional(h.origem)},
           {"STATUS", Opcional(h.status)},
           {"PLANOFINAN_FILIAL", db::Param::Int(h.planoFilial)},
           {"SUB_TOTAL", Opcional(h.subTotal)},
           {"FRETE", db::Param::Text(h.frete)},
           {"VALOR_FRETE", db::Param::Dbl(h.valorFrete.cabecalho)},
           {"DATA_PREVISAO", h.dataPrevisao ? db::Param::OfDate(*h.dataPrevisao) : db::Param::Null()}});

  // The items come after the header they reference. A message collected here makes Post answer -5
  // in place of the success below, and the write unit rolls back both header and items.
  GravaItensFdv(dm, corpo, h, cfg, idOrca, filial, faltas);

  Value extras = Value::Object();
  extras.Add("ID_ORCA", Value::Int(idOrca));
  extras.Add("COD_FILIAL", Value::Int(filial));
  // The extras give the client the stored id and branch of the budget.
  return {1, kInsertDoOrcamento, Envelope::Full, std::move(extras)};
}

// The tablet budget. Its log: the body as received; an error's message
// before its answer; every other answer after it ("OK " or "Erro ").
void SetOrcamento(Context& ctx) {
  // Set once an exception has been logged, so the answer that follows is not logged again.
  bool erroRegistrado = false;
  auto registraErro = [&erroRegistrado](const std::exception& e) {
    log::Error(kErroPostOrcamento + e.what());
    erroRegistrado = true;
  };

  Postagem<OrcamentoFdv> p;
  p.jsonInvalido = kJsonNaoLocalizadoFdv;
  // A JSON value that is not an object answers -2 with the error prefix and no envelope.
  p.naoObjeto = Falha{-2, kErroPostOrcamento, Envelope::None};
  p.leitura = {-3, kErroInsertOrcamento, Envelope::Full};
  // Collected header messages answer -3 with the insert prefix, like the exceptions from reading
  // and writing.
  p.faltas = {-3, kErroInsertOrcamento, Envelope::Full};
  p.gravacao = {-3, kErroInsertOrcamento, Envelope::Full};
  p.faltasGravacao = {-5, kErroProdutosOrcamento, Envelope::Full};
  p.le = [&](Context& c, const Corpo& corpo, Faltas& faltas) {
    // Logs the parsed body before any check, so refused bodies are logged too.
    log::Info("Json do orçamento de origem FDV:" + json::Write(corpo.Json()));
    try {
      LimiteItens(corpo, "ITENS_ORCAMENTO", c.Settings());
      OrcamentoFdv o;
      o.corpo = &corpo;
      o.h = LeCabecalhoFdv(c.SessaoAtual().DM(), corpo, faltas);
      return o;
    } catch (const std::exception& e) {
      // The exception is logged first and then rethrown, so that Post answers it with the reading
      // failure.
      registraErro(e);
      throw;
    }
  };
  p.grava = [&](Context& c, OrcamentoFdv& o, Faltas& faltas) {
    try {
      return GravaOrcamentoFdv(c.SessaoAtual().DM(), o, faltas);
    } catch (const std::exception& e) {
      registraErro(e);
      throw;
    }
  };
  // A success logs "OK " plus the answer. Any other answer with no logged exception logs "Erro "
  // plus the answer.
  p.registra = [&erroRegistrado](int codigo, const std::string& texto) {
    if (erroRegistrado) return;
    if (codigo == 1) {
      log::Info("OK " + texto);
      return;
    }
    // A body that is no object is logged as an error of its own first.
    if (codigo == -2)
      if (auto a = json::Parse(texto); a && a->Find("DescricaoStatus"))
        log::Error((*a)["DescricaoStatus"].Text());
    log::Error("Erro " + texto);
  };
  Post(ctx, p);
}

// ---- POST /orcamento_coleta -----------------------------------------------------------

struct OrcamentoColeta : ComCorpo {
  // Fills both the customer name and the general remark of the header.
  std::string descricao;
  // The header's stock branch; the items use their own COD_FILIAL.
  std::int64_t estFilial = 0;
};

// Numbers the budget, writes a header of zeros, the items priced from the
// product rows, and then the header's totals.
Resposta GravaColeta(db::Connection& dm, const Settings& s, const OrcamentoColeta& o, Faltas& faltas) {
  // The branch comes from EmpresaConfig, and the settings' default customer, seller and plan fill
  // the header.
  const std::int64_t idOrca = dm.NextGenerator("GEN_ORCA_ID");
  const std::int64_t empresa = EmpresaConfig(dm);
  const util::DateTime agora = Agora();

  // The totals are written as 0 now and replaced by kSqlTotaisColeta after the items.
  Executa(dm, kSqlInsertOrcaColeta,
          {{"ID_ORCA", db::Param::Int(idOrca)},
           {"COD_FILIAL", db::Param::Int(empresa)},
           {"EST_FILIAL", db::Param::Int(o.estFilial)},
           {"CLI_ORCA", db::Param::Int(s.clientePadrao)},
           {"CLI_FILIAL", db::Param::Int(s.clienteFilial)},
           {"NOME_CLI", db::Param::Text(o.descricao)},
           {"CODVEND", db::Param::Int(s.vendedorPadrao)},
           {"VEND_FILIAL", db::Param::Int(1)},
           {"DATA_ORCA", db::Param::OfDate(agora.date)},
           {"HORA", db::Param::Text(util::TimeText(agora.time))},
           {"VALOR", db::Param::Dbl(0)},
           {"TOTAL_NT", db::Param::Dbl(0)},
           {"DESCONTO_NT", db::Param::Dbl(0)},
           {"COD_PGTO", db::Param::Int(s.planoPadrao)},
           {"OBS_GERAL", db::Param::Text(o.descricao)},
           {"LINK_GEO", db::Param::Null()},
           {"INFO_ORIGEM_GRAVACAO", db::Param::Text(CarimboAgora() + " VERSAO:" + host::VersaoPrograma())},
           {"STATUS", db::Param::Int(1)},
           {"PLANOFINAN_FILIAL", db::Param::Int(1)},
           {"SUB_TOTAL", db::Param::Dbl(0)}});

  // T sums each item's price x quantity rounded to cents, with an overflow check.
  Money total;  // T
  for (const Corpo& item : Elementos(*o.corpo, "ITENS_COLETA")) {
    // FKID carries the product code and COD_FILIAL the item's stock branch. Both are required and
    // throw when absent.
    const std::string codigo = item.MustTexto("FKID");
    const std::int64_t estItem = item.MustInteiro("COD_FILIAL");
    db::Query produto(dm, kSqlProdutoColeta);
    produto.Set("codpro", db::Param::Text(codigo));
    produto.Set("est_filial", db::Param::Int(estItem));
    produto.Open();
    // An unknown product adds a message and skips the item; the budget is then refused with -5.
    if (!produto.Next()) {
      faltas.Adiciona(kProdutoNaoLocalizadoFdv + codigo);
      continue;
    }
    // Price and cost come from the product row, not from the body: VALORLIQ and PRECO_TABELA both
    // get the row's PRECO.
    const double preco = produto.Field("PRECO").AsDouble();
    const double qtd = item.MustDecimal("QTD");
    // Example: PRECO 3.333 x QTD 3 = 9.999, rounded to 10.00 and added to T as 100000 units.
    total = vendas::Soma(total, vendas::ValorItemColeta(preco, qtd), "total da coleta");
    Executa(dm, kSqlInsertItemColeta,
            {{"ID_PRODORCA", db::Param::Int(dm.NextGenerator("GEN_PRODORCA_ID"))},
             {"COD_FILIAL", db::Param::Int(empresa)},
             {"FILIAL_ORCA", db::Param::Int(empresa)},
             {"FK_COD_FILIAL", db::Param::Int(empresa)},
             {"ID_ORCA", db::Param::Int(idOrca)},
             {"EST_FILIAL", db::Param::Int(estItem)},
             {"FK_ID_DADOSPRO", db::Param::Int(produto.Field("ID_DADOSPRO").AsInteger())},
             {"COD_PROD", db::Param::Text(codigo)},
             {"VALORLIQ", db::Param::Dbl(preco)},
             {"PRECO_TABELA", db::Param::Dbl(preco)},
             {"CUSTO", db::Param::Dbl(produto.Field("CUSTO").AsDouble())},
             {"DESCONTO", db::Param::Dbl(0)},
             {"DESC_UNITARIO", db::Param::Dbl(0)},
             {"DESC_RAT_UNITARIO", db::Param::Dbl(0)},
             {"QTD", db::Param::Dbl(qtd)},
             {"OBSPRO", Observacao(item)}});
  }

  // All three totals take T, bound exactly from fixed point. The pair (ID_ORCA, COD_FILIAL) names
  // the row inserted above.
  Executa(dm, kSqlTotaisColeta,
          {{"SUB_TOTAL", Valor(total)},
           {"VAL_PRODUTOS", Valor(total)},
           {"VALOR", Valor(total)},
           {"ID_ORCA", db::Param::Int(idOrca)},
           {"COD_FILIAL", db::Param::Int(empresa)}});

  Value extras = Value::Object();
  extras.Add("ID_ORCA", Value::Int(idOrca));
  extras.Add("COD_FILIAL", Value::Int(empresa));
  return {1, kInsertDoOrcamento, Envelope::Full, std::move(extras)};
}

// The collector's budget writes no log. Every failure once the body is known
// to be JSON, a body that is no object included, is -3.
void SetOrcamento_Coleta(Context& ctx) {
  // Failures before the body is read are left to the engine's error answer.
  db::Connection& dm = ctx.SessaoAtual().DM();
  Postagem<OrcamentoColeta> p;
  p.jsonInvalido = kJsonNaoLocalizadoFdv;
  // A body that is not an object answers -3 with the full envelope, like every later failure.
  p.naoObjeto = Falha{-3, kErroInsertOrcamento, Envelope::Full};
  p.leitura = {-3, kErroInsertOrcamento, Envelope::Full};
  p.faltas = {-3, kErroInsertOrcamento, Envelope::Full};
  p.gravacao = {-3, kErroInsertOrcamento, Envelope::Full};
  p.faltasGravacao = {-5, kErroProdutosOrcamento, Envelope::Full};
  // Nothing is collected while reading: a missing DESCRICAO or COD_FILIAL throws and answers -3.
  p.le = [](Context& c, const Corpo& corpo, Faltas&) {
    LimiteItens(corpo, "ITENS_COLETA", c.Settings());
    OrcamentoColeta o;
    o.corpo = &corpo;
    o.descricao = corpo.MustTexto("DESCRICAO");
    const std::string estTexto = corpo.MustTexto("COD_FILIAL");
    const auto estFilial = util::ParseInteger(estTexto);
    // COD_FILIAL is read as text and must parse as an integer; text that does not parse throws,
    // with the value quoted in the message.
    if (!estFilial) throw ErroCorpo("'" + estTexto + "' is not a valid integer value (COD_FILIAL)");
    o.estFilial = *estFilial;
    return o;
  };
  // The write uses the session connection taken before Post.
  p.grava = [&dm](Context& c, OrcamentoColeta& o, Faltas& faltas) { return GravaColeta(dm, c.Settings(), o, faltas); };
  Post(ctx, p);
}

// ---- POST /web/pedido ----------------------------------------------------------------

struct PedidoWeb : ComCorpo {
  // EMPRESA from CONFIG, read when the body is read; it fills every branch column of the header
  // and the items.
  std::int64_t empresa = 0;
  std::optional<ClienteEncontrado> cliente;
  std::string nome, observacoes;
  std::optional<double> totalProdutos, totalOrcamento, desconto;
  std::optional<std::string> codWeb;
};

// The order's header checks: every missing key adds its message; the keys read
// without a check throw.
PedidoWeb LePedidoWeb(db::Connection& dm, const Corpo& corpo, Faltas& faltas) {
  const std::string& falta = kCampoNaoLocalizadoWeb;
  PedidoWeb o;
  o.corpo = &corpo;
  o.empresa = EmpresaConfig(dm);

  // CODIGO_CLIENTE is required and must be an integer: when absent it throws instead of adding a
  // message.
  const std::int64_t codCliente = corpo.MustInteiro("CODIGO_CLIENTE");
  // A code of 0 or less adds the tag message; 1 or more must match a registered customer.
  if (codCliente < 1) {
    faltas.Adiciona(kTagCodigoCliente);
  } else {
    o.cliente = ClientePorCodigo(dm, codCliente);
    if (!o.cliente) faltas.Adiciona(kClienteNaoLocalizadoWeb + corpo.MustTexto("CODIGO_CLIENTE"));
  }

  // NOME_CLIENTE and OBSERVACOES are required: their absence throws and answers -3.
  o.nome = corpo.MustTexto("NOME_CLIENTE");
  o.totalProdutos = corpo.OptDecimal("TOTAL_PRODUTOS");
  if (!o.totalProdutos) faltas.Adiciona(falta + "TOTAL_PRODUTOS");
  o.totalOrcamento = corpo.OptDecimal("TOTAL_ORCAMENTO");
  if (!o.totalOrcamento) faltas.Adiciona(falta + "TOTAL_ORCAMENTO");
  o.desconto = corpo.OptDecimal("DESCONTO");
  if (!o.desconto) faltas.Adiciona(falta + "DESCONTO");
  o.observacoes = corpo.MustTexto("OBSERVACOES");
  // COD_WEB, stored in CODE_WEB, keeps the shop's own order code.
  o.codWeb = corpo.OptTexto("COD_WEB");
  if (!o.codWeb) faltas.Adiciona(falta + "COD_WEB");
  return o;
}

// Numbers the order and writes its header, then its items while nothing is
// wrong: the first problem stops the writing.
Resposta GravaPedidoWeb(db::Connection& dm, const Settings& s, const PedidoWeb& o, Faltas& faltas) {
  const std::string& falta = kCampoNaoLocalizadoWeb;
  const Corpo& corpo = *o.corpo;
  const std::int64_t empresa = o.empresa;
  const std::int64_t idOrca = dm.NextGenerator("GEN_ORCA_ID");
  const util::DateTime agora = Agora();
  // Every dereference below holds, because Post calls grava only when no message was collected,
  // and each of cliente, the three totals and COD_WEB adds one when unset.
  Executa(dm, kSqlInsertOrcaWeb,
          {{"ID_ORCA", db::Param::Int(idOrca)},
           {"COD_FILIAL", db::Param::Int(empresa)},
           {"EST_FILIAL", db::Param::Int(empresa)},
           {"CLI_ORCA", db::Param::Int(o.cliente->codigo)},
           {"CLI_FILIAL", db::Param::Int(o.cliente->empresa)},
           {"NOME_CLI", db::Param::Text(o.nome)},
           {"CODVEND", db::Param::Int(s.vendedorPadrao)},
           {"VEND_FILIAL", db::Param::Int(empresa)},
           {"DATA_ORCA", db::Param::OfDate(agora.date)},
           {"HORA", db::Param::Text(util::TimeText(agora.time))},
           {"VAL_PRODUTOS", db::Param::Dbl(*o.totalProdutos)},
           {"VALOR", db::Param::Dbl(*o.totalOrcamento)},
           {"DESCONTO", db::Param::Dbl(*o.desconto)},
           {"COD_PGTO", db::Param::Int(s.planoPadrao)},
           {"OBS_GERAL", db::Param::Text(o.observacoes)},
           {"INFO_ORIGEM_GRAVACAO", db::Param::Text(CarimboAgora() + " VERSAO:" + host::VersaoPrograma())},
           {"STATUS", db::Param::Int(1)},
           {"PLANOFINAN_FILIAL", db::Param::Int(1)},
           {"SUB_TOTAL", db::Param::Dbl(*o.totalOrcamento)},
           {"COD_WEB", db::Param::Text(*o.codWeb)}});

  // Without ITENS_PEDIDO the header is written, but the collected message refuses the order with
  // -5 and it is rolled back.
  if (!corpo.Tem("ITENS_PEDIDO")) {
    faltas.Adiciona(falta + "ITENS_PEDIDO");
  } else {
    for (const Corpo& item : Elementos(corpo, "ITENS_PEDIDO")) {
      // ID_PRODUTO is required and is bound as the product's id.
      const std::int64_t idProduto = item.MustInteiro("ID_PRODUTO");
      db::Query produto(dm, kSqlProdutoWeb);
      produto.Set("codpro", db::Param::Int(idProduto));
      produto.Open();
      // An unknown product adds a message; the next item then stops at the check below, so nothing
      // more is written.
      if (!produto.Next()) {
        faltas.Adiciona(kProdutoNaoLocalizadoWeb + item.MustTexto("ID_PRODUTO"));
        continue;
      }
      const std::string codProd =
          item.Tem("COD_PROD") ? item.MustTexto("CODIGO_PRODUTO") : produto.Field("COD_PRO").AsString();
      const double descRat = item.Tem("DESC_RAT_UNITARIO") ? item.MustDecimal("DESCONTO") : 0.0;
      // PRECO and QTD are collected, and a missing one stops the loop before the insert, so the
      // dereferences below see only set values.
      LeitorItem le(item, faltas, falta);
      const auto preco = le.Decimal("PRECO");
      const auto qtd = le.Decimal("QTD");
      // Once anything is wrong the order is refused: no further item is written.
      if (!faltas.Vazio()) break;
      // VALORLIQ is the body's PRECO, while PRECO_TABELA, CUSTO and the product link come from the
      // row.
      Executa(dm, kSqlInsertItemWeb,
              {{"ID_PRODORCA", db::Param::Int(dm.NextGenerator("GEN_PRODORCA_ID"))},
               {"COD_FILIAL", db::Param::Int(empresa)},
               {"FILIAL_ORCA", db::Param::Int(empresa)},
               {"EST_FILIAL", db::Param::Int(empresa)},
               {"FK_COD_FILIAL", db::Param::Int(empresa)},
               {"ID_ORCA", db::Param::Int(idOrca)},
               {"FK_ID_DADOSPRO", db::Param::Int(produto.Field("ID_DADOSPRO").AsInteger())},
               {"COD_PROD", db::Param::Text(codProd)},
               {"VALORLIQ", db::Param::Dbl(*preco)},
               {"DESCONTO", db::Param::Dbl(0)},
               {"DESC_UNITARIO", db::Param::Dbl(0)},
               {"DESC_RAT_UNITARIO", db::Param::Dbl(descRat)},
               {"QTD", db::Param::Dbl(*qtd)},
               {"CUSTO", db::Param::Dbl(produto.Field("CUSTO").AsDouble())},
               {"PRECO_TABELA", db::Param::Dbl(produto.Field("PRECO").AsDouble())}});
    }
  }

  // The answer names the budget id as NRO_PEDIDO; the web order's extras carry no branch.
  Value extras = Value::Object();
  extras.Add("NRO_PEDIDO", Value::Int(idOrca));
  return {1, kPedidoInserido, Envelope::Full, std::move(extras)};
}

// The web shop's order. Its log: the raw body on entry, and every answer but
// the one for a body that is no JSON object.
void SetOrcamentoWEB(Context& ctx) {
  // The raw text is logged before parsing, so even a body that is not JSON is kept.
  log::Info("Entrada POST ORCAMENTO: " + ctx.req.body);
  Postagem<PedidoWeb> p;
  // With no naoObjeto set, a JSON value that is not an object answers -1, like invalid JSON.
  p.jsonInvalido = kJsonNaoLocalizadoWeb;
  p.leitura = {-3, kErroInsertPedido, Envelope::Full};
  p.faltas = {-3, kErroInsertPedido, Envelope::Full};
  p.gravacao = {-3, kErroInsertPedido, Envelope::Full};
  p.faltasGravacao = {-5, kErroProdutosPedido, Envelope::Full};
  p.le = [](Context& c, const Corpo& corpo, Faltas& faltas) {
    LimiteItens(corpo, "ITENS_PEDIDO", c.Settings());
    return LePedidoWeb(c.SessaoAtual().DM(), corpo, faltas);
  };
  p.grava = [](Context& c, PedidoWeb& o, Faltas& faltas) {
    return GravaPedidoWeb(c.SessaoAtual().DM(), c.Settings(), o, faltas);
  };
  // Answers of -1 are not logged; the raw body was already logged on entry.
  p.registra = [](int codigo, const std::string& texto) {
    if (codigo == 1)
      log::Info("SAIDA POST ORCAMENTO: " + texto);
    else if (codigo != -1)
      log::Error("SAIDA ERRO POST ORCAMENTO: " + texto);
  };
  Post(ctx, p);
}

}  // namespace

// All three routes take a body and run in a write transaction, which commits only a positive
// answer.
web::RouteTable RotasOrcamentos() {
  using web::Tx;
  return {
      {.method = "POST", .path = "/orcamento", .action = "SetOrcamento", .handler = SetOrcamento, .tx = Tx::Write,
       .body = true,
       .summary = "Stores a budget taken by a sales-force tablet (header and items, freight shares and item taxes)."},
      {.method = "POST", .path = "/orcamento_coleta", .action = "SetOrcamento_Coleta",
       .handler = SetOrcamento_Coleta, .tx = Tx::Write, .body = true,
       .summary = "Stores a budget built from a stock collection: product codes and quantities, with the settings' "
                  "default customer, seller and plan."},
      {.method = "POST", .path = "/web/pedido", .action = "SetOrcamentoWEB", .handler = SetOrcamentoWEB,
       .tx = Tx::Write, .body = true,
       .summary = "Stores a web-shop order as a budget of an existing customer, keeping the shop's order code."},
  };
}

}  // namespace tessaro::routes
