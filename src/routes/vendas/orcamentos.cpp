// Budgets from the sales tablets (POST /orcamento), budgets built from a
// collector's count (POST /orcamento_coleta) and orders of the web shop
// (POST /web/pedido). Each is stored as one ORCA header and its PRODORCA
// items in the session's transaction, numbered from the ERP's generators:
// either the whole document is committed or nothing of it stays.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "routes/common.h"
#include "routes/routes.h"
#include "db/firebird.h"
#include "host/entry.h"
#include "util/brformat.h"
#include "util/log.h"
#include "util/texto.h"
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

const char* const kSqlClientePorCodigo =
    " select srqcli.cod_cli, srqcli.empresa, srqcli.ID_VEND  from srqcli  where srqcli.cod_cli = :cod_cli";
const char* const kSqlClientePorDocumento =
    " select srqcli.cod_cli, srqcli.empresa, srqcli.ID_VEND  from srqcli  where srqcli.cgc_cli = :cnpj";
const char* const kSqlVendedor = " SELECT V.EMPRESA FROM VENDEDOR V WHERE V.COD_VEND = :COD_VEND ";
const char* const kSqlPlano =
    " select srqplanofinanciamento.empresa from srqplanofinanciamento where srqplanofinanciamento.cod_plano = "
    ":cod_plano";
const char* const kSqlConfig = "SELECT config.usa_tes, config.empresa , config.pis_cofins_nfce FROM CONFIG";
const char* const kSqlEmpresa = "SELECT EMPRESA FROM CONFIG";

const char* const kSqlInsertOrca =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, GEO_COORDENADAS, INFO_ORIGEM_GRAVACAO, "
    "STATUS, PLANOFINAN_FILIAL, SUB_TOTAL,  FRETE, VALOR_FRETE, DATA_PREVISAO )  VALUES  (:ID_ORCA, :COD_FILIAL, "
    ":COD_FILIAL, :CLI_ORCA , :CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VALOR, "
    ":TOTAL_NT, :DESCONTO_NT, :COD_PGTO, :OBS_GERAL , :LINK_GEO , :INFO_ORIGEM_GRAVACAO, :STATUS, "
    ":PLANOFINAN_FILIAL , :SUB_TOTAL , :FRETE, :VALOR_FRETE, :DATA_PREVISAO ) ";

const char* const kSqlInsertOrcaColeta =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, GEO_COORDENADAS, INFO_ORIGEM_GRAVACAO, "
    "STATUS, PLANOFINAN_FILIAL, SUB_TOTAL )  VALUES  (:ID_ORCA, :COD_FILIAL, :EST_FILIAL, :CLI_ORCA , "
    ":CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VALOR, :TOTAL_NT, :DESCONTO_NT, "
    ":COD_PGTO, :OBS_GERAL , :LINK_GEO , :INFO_ORIGEM_GRAVACAO, :STATUS, :PLANOFINAN_FILIAL , :SUB_TOTAL ) ";

const char* const kSqlInsertOrcaWeb =
    "INSERT INTO ORCA  (ID_ORCA, COD_FILIAL, EST_FILIAL, CLI_ORCA, CLI_FILIAL, CLIENTE, CODVEND, VEND_FILIAL, "
    "DATA_ORCA, HORA ,VAL_PRODUTOS, VALOR, DESCONTO, PLANOFINAN, DADOS, INFO_ORIGEM_GRAVACAO, STATUS, "
    "PLANOFINAN_FILIAL, SUB_TOTAL, CODE_WEB )  VALUES (:ID_ORCA, :COD_FILIAL, :EST_FILIAL, :CLI_ORCA , "
    ":CLI_FILIAL,:NOME_CLI, :CODVEND, :VEND_FILIAL, :DATA_ORCA, :HORA, :VAL_PRODUTOS, :VALOR, :DESCONTO, "
    ":COD_PGTO, :OBS_GERAL , :INFO_ORIGEM_GRAVACAO, :STATUS, :PLANOFINAN_FILIAL , :SUB_TOTAL, :COD_WEB)";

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

const char* const kSqlProdutoColeta =
    " select * from tbldadospro  where tbldadospro.fk_id_pro = (select tblcodigopro.fk_id_pro from tblcodigopro  "
    " where tblcodigopro.cod_pro = :codpro ) and tbldadospro.est_filial = :est_filial ";

const char* const kSqlProdutoWeb =
    " select * from tbldadospro,  tblcodigopro  where tbldadospro.fk_id_pro = tblcodigopro.fk_id_pro and  "
    "tbldadospro.fk_cod_filial = tblcodigopro.fk_cod_filial and  tblcodigopro.status = 1 and  "
    "tbldadospro.fk_id_pro = :codpro ";

const char* const kSqlInsertItem =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO, VALOR_FRETE, OBSPRO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, "
    ":EST_FILIAL, :FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, "
    ":DESC_RAT_UNITARIO, :QTD, :CUSTO, :PRECO_TABELA,  'N', :VALOR_FRETE, :OBSPRO ) ";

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

const char* const kSqlInsertItemColeta =
    " INSERT INTO PRODORCA  (ID_PRODORCA, COD_FILIAL, ID_ORCA, FILIAL_ORCA, EST_FILIAL, FK_ID_DADOSPRO, "
    "FK_COD_FILIAL, COD_PROD, VALORLIQ, DESCONTO, DESC_UNITARIO, DESC_RAT_UNITARIO, QTD, CUSTO, PRECO_TABELA, "
    "STATUS_VENDIDO, OBSPRO)  VALUES  (:ID_PRODORCA, :COD_FILIAL, :ID_ORCA, :FILIAL_ORCA, :EST_FILIAL, "
    ":FK_ID_DADOSPRO, :FK_COD_FILIAL, :COD_PROD, :VALORLIQ, :DESCONTO, :DESC_UNITARIO, :DESC_RAT_UNITARIO, :QTD, "
    ":CUSTO, :PRECO_TABELA, 'N', :OBSPRO ) ";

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

// Named values of one statement, bound all at once.
using Valores = std::vector<std::pair<std::string, db::Param>>;

void Executa(db::Connection& dm, const char* sql, const Valores& valores) {
  db::Query q(dm, sql);
  for (const auto& [nome, valor] : valores) q.Set(nome, valor);
  q.Execute();
}

db::Param Opcional(const std::optional<double>& v) { return v ? db::Param::Dbl(*v) : db::Param::Null(); }
db::Param Opcional(const std::optional<std::int64_t>& v) { return v ? db::Param::Int(*v) : db::Param::Null(); }
db::Param Opcional(const std::optional<std::string>& v) { return v ? db::Param::Text(*v) : db::Param::Null(); }

// Money in units of 1/10000, rounded to nearest with ties to even.
std::int64_t EmDecimosMilesimos(double valor) { return static_cast<std::int64_t>(std::nearbyint(valor * 10000.0)); }
double DeDecimosMilesimos(std::int64_t unidades) { return static_cast<double>(unidades) / 10000.0; }

// 1234.5 -> "1.234,50": two decimals, thousands grouped by points.
std::string FormataMilhar(double valor) {
  std::string t = util::FixedText(valor, 2, ',');
  const size_t virgula = t.find(',');
  if (virgula == std::string::npos) return "";  // not a finite number
  const size_t inicio = t[0] == '-' ? 1 : 0;
  std::string inteiro = t.substr(inicio, virgula - inicio), agrupado;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    if (i > 0 && (inteiro.size() - i) % 3 == 0) agrupado += '.';
    agrupado += inteiro[i];
  }
  return t.substr(0, inicio) + agrupado + t.substr(virgula);
}

util::DateTime Agora() { return util::LocalDateTime(util::Now()); }

// The origin stamp starts with the moment of writing: "DD/MM/YYYY hh:nn:ss".
std::string CarimboAgora() {
  const util::DateTime agora = Agora();
  return util::DateText(agora.date) + " " + util::TimeText(agora.time);
}

// The first row's integer column, or nothing when there is no row or it is NULL.
std::optional<std::int64_t> PrimeiroInteiro(db::Query& q, const char* campo) {
  q.Open();
  if (!q.Next() || q.Field(campo).IsNull()) return std::nullopt;
  return q.Field(campo).AsInteger();
}

struct Configuracao {
  std::int64_t empresa = 1;
  std::int64_t usaTes = 0;
  std::int64_t pisCofinsNfce = 0;
};

// The company's settings from the first CONFIG row; a value that cannot be
// read keeps its default (branch 1, no fiscal operation types).
Configuracao LeConfiguracao(db::Connection& dm) {
  Configuracao c;
  db::Query q(dm, kSqlConfig);
  q.Open();
  if (!q.Next()) return c;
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

// The company's own branch ("SELECT EMPRESA FROM CONFIG"), 1 when unset.
std::int64_t LeEmpresa(db::Connection& dm) {
  db::Query q(dm, kSqlEmpresa);
  return PrimeiroInteiro(q, "EMPRESA").value_or(1);
}

// The customer's (cod_cli, empresa) of the first row, or nothing.
struct Cliente {
  std::int64_t codigo = 0;
  std::int64_t empresa = 0;
};
std::optional<Cliente> BuscaCliente(db::Connection& dm, const char* sql, const std::string& nome, db::Param valor) {
  db::Query q(dm, sql);
  q.Set(nome, std::move(valor));
  q.Open();
  if (!q.Next() || q.Field("COD_CLI").AsInteger() == 0) return std::nullopt;
  return Cliente{q.Field("COD_CLI").AsInteger(), q.Field("EMPRESA").AsInteger()};
}

// The request body as JSON: nothing when it is not JSON at all.
std::optional<Value> LeJson(const std::string& body) { return json::Parse(body); }

Corpo ComoObjeto(const Value& v) {
  if (!v.IsObject()) throw ErroCorpo("o corpo da requisição não é um objeto JSON");
  return Corpo(v);
}

// The elements of an array key; a missing key, a value that is not an array
// or an element that is not an object fails the request.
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
  auto obs = item.OptTexto("OBS_PRO");
  return obs && !obs->empty() ? db::Param::Text(*obs) : db::Param::Null();
}

// Reads of an item's values, each in its own guard: an absent key (or an
// integer that is not one) adds " Campo não localizado :" + key and the
// value stays unset.
class LeitorItem {
 public:
  LeitorItem(const Corpo& item, Faltas& faltas, const std::string& falta)
      : item_(item), faltas_(faltas), falta_(falta) {}

  std::optional<std::int64_t> Inteiro(const std::string& chave) {
    auto texto = item_.OptTexto(chave);
    std::optional<std::int64_t> n = texto ? InteiroEstrito(*texto) : std::nullopt;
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

// ---- POST /orcamento ------------------------------------------------------------------

// The header of a tablet budget, as the checks fill it.
struct CabecalhoFdv {
  std::optional<std::int64_t> cliOrca, cliFilial, codVend, vendFilial, status, codPgto;
  std::int64_t planoFilial = 0;
  std::optional<std::string> nomeCli, obsGeral, linkGeo, origem;
  std::optional<util::Date> dataOrca, dataPrevisao;
  std::string hora;
  std::optional<double> valor, totalNt, descontoNt, subTotal;
  std::string frete;
  double valorFrete = 0;
  std::int64_t freteUnidades = 0;  // F: the freight in 1/10000
  double razaoFrete = 0;           // freight relative to the goods before discount
};

// The header checks. Every missing key adds its message and the checks go on;
// keys read without a check (and integers that are not integers) throw.
CabecalhoFdv LeCabecalhoFdv(db::Connection& dm, const Corpo& corpo, Faltas& faltas) {
  CabecalhoFdv h;
  const std::string& falta = kCampoNaoLocalizadoFdv;

  // Customer: by code, or by CPF/CNPJ when the code is below 1.
  if (!corpo.Tem("CLI_ORCA")) {
    faltas.Adiciona(falta + "COD_CLI");
  } else {
    std::int64_t cli = *corpo.OptInteiro("CLI_ORCA");
    if (cli >= 1) {
      h.cliOrca = cli;
      if (auto c = BuscaCliente(dm, kSqlClientePorCodigo, "cod_cli", db::Param::Int(cli)))
        h.cliFilial = c->empresa;
      else
        faltas.Adiciona(kClienteNaoLocalizadoFdv + corpo.MustTexto("CGC_CLI"));
    } else if (!corpo.Tem("CGC_CLI")) {
      faltas.Adiciona(falta + "CGC_CLI");
    } else {
      const std::string cnpj = corpo.MustTexto("CGC_CLI");
      if (auto c = BuscaCliente(dm, kSqlClientePorDocumento, "cnpj", db::Param::Text(cnpj))) {
        h.cliOrca = c->codigo;
        h.cliFilial = c->empresa;
      } else {
        faltas.Adiciona(kClienteNaoLocalizadoFdv + cnpj);
      }
    }
  }

  h.nomeCli = corpo.OptTexto("NOME_CLI");
  if (!h.nomeCli) faltas.Adiciona(falta + "NOME_CLI");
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
    try {
      util::DateTime dt = *corpo.OptDataHora("DATA_ORCA");
      h.dataOrca = dt.date;
      h.hora = util::TimeText(dt.time);
    } catch (const ErroCorpo&) {
      faltas.Adiciona(" Erro no formato do campo DATA_ORCA");
    }
  }

  try {
    if (auto dt = corpo.OptDataHora("DATA_PREVISAO")) h.dataPrevisao = dt->date;
  } catch (const ErroCorpo&) {
    log::Info("Entrou no clear data_previsão ");
  }

  h.valor = corpo.OptDecimal("VALOR");
  if (!h.valor) faltas.Adiciona(falta + "VALOR");

  if (auto frete = corpo.OptDecimal("FRETE")) h.frete = FormataMilhar(*frete);

  h.totalNt = corpo.OptDecimal("TOTAL_NT");
  if (h.totalNt)
    h.subTotal = *h.totalNt + corpo.MustDecimal("DESCONTO_NT");
  else
    faltas.Adiciona(falta + "TOTAL_NT");
  h.descontoNt = corpo.OptDecimal("DESCONTO_NT");
  if (!h.descontoNt) faltas.Adiciona(falta + "DESCONTO_NT");

  // Freight: the items get shares proportional to their value; with nothing
  // to share it over (a zero denominator) there is no freight at all.
  if (auto vf = corpo.OptDecimal("VALOR_FRETE")) {
    h.valorFrete = *vf;
    h.freteUnidades = EmDecimosMilesimos(*vf);
    if (h.freteUnidades > 0) {
      const double base = h.totalNt.value_or(0) * 10000.0 - static_cast<double>(h.freteUnidades) +
                          h.descontoNt.value_or(0) * 10000.0;
      if (base == 0) {
        h.valorFrete = 0;
        h.freteUnidades = 0;
      } else {
        h.razaoFrete = static_cast<double>(h.freteUnidades) / base;
      }
    }
  }

  h.codPgto = corpo.OptInteiro("COD_PGTO");
  if (!h.codPgto) faltas.Adiciona(falta + "COD_PGTO");
  {
    db::Query q(dm, kSqlPlano);
    q.Set("cod_plano", db::Param::Int(corpo.MustInteiro("COD_PGTO")));
    h.planoFilial = PrimeiroInteiro(q, "EMPRESA").value_or(0);
  }

  h.obsGeral = corpo.OptTexto("OBS_GERAL");
  if (!h.obsGeral) faltas.Adiciona(falta + "OBS_GERAL");
  h.linkGeo = corpo.OptTexto("LINK_GEO");
  if (!h.linkGeo) faltas.Adiciona(falta + "LINK_GEO");

  if (auto versao = corpo.OptTexto("VERSAO_MOBILE"))
    h.origem = CarimboAgora() + " VERSAO:" + *versao + " VENDEDOR :" + corpo.MustTexto("CODVEND") +
               " QTD ITENS :" + corpo.MustTexto("NUM_ITENS");
  else
    faltas.Adiciona(falta + "VERSAO_MOBILE");
  return h;
}

// The product's tax row gives the item's ICMS, PIS and COFINS figures.
void CalculaImpostos(const db::Query& fiscal, const Configuracao& cfg, double valorLiq, double qtd,
                     double valorFrete, double descRat, Valores& v, Faltas& faltas) {
  // Each value in its own guard: a column that the row lacks is reported by
  // the name the statement gives it, and its figures stay unset.
  auto numero = [&](const char* coluna, std::optional<double>& destino) {
    try {
      destino = fiscal.Field(coluna).AsDouble();
    } catch (const std::exception&) {
      faltas.Adiciona(kCampoNaoLocalizadoFdv + coluna);
    }
  };
  auto texto = [&](const char* coluna, const char* parametro) {
    try {
      v.emplace_back(parametro, db::Param::Text(fiscal.Field(coluna).AsString()));
    } catch (const std::exception&) {
      faltas.Adiciona(kCampoNaoLocalizadoFdv + coluna);
    }
  };
  const double mercadoria = valorLiq * qtd + valorFrete - descRat;
  std::optional<double> icms, baseIcms, mva, ipiBc, pisBc, aliqPis, cofinsBc, aliqCofins;

  texto("NAT_COD", "CFOP");
  numero("ALIQUOTA", icms);
  v.emplace_back("ICMS", Opcional(icms));
  texto("SIT_TRIBUTARIA_NOTA", "SIT");
  numero("BASE_CALCULO", baseIcms);
  v.emplace_back("BASCALC_PRODUTO", Opcional(baseIcms));
  std::optional<double> valorBaseIcms, valorIcms;
  if (baseIcms) valorBaseIcms = mercadoria * *baseIcms / 100;
  if (valorBaseIcms && icms) valorIcms = *valorBaseIcms * *icms / 100;
  v.emplace_back("VALOR_BASEICMS", Opcional(valorBaseIcms));
  v.emplace_back("VALOR_ICMS", Opcional(valorIcms));
  numero("mva", mva);
  v.emplace_back("MVA", Opcional(mva));
  v.emplace_back("MOD_BC_ICMS", db::Param::Int(3));
  texto("cst_ipi", "CST_IPI");
  numero("BASE_IPI", ipiBc);
  v.emplace_back("IPI_BC", Opcional(ipiBc));

  // With PIS_COFINS_NFCE 3 or more the ICMS is taken out of the PIS and COFINS base.
  const double basePisCofins = mercadoria - (cfg.pisCofinsNfce >= 3 ? valorIcms.value_or(0) : 0);
  auto contribuicao = [&](const char* cst, const char* base, const char* aliquota, const std::string& sufixo,
                          std::optional<double>& bc, std::optional<double>& aliq) {
    texto(cst, ("CST_" + sufixo).c_str());
    numero(base, bc);
    numero(aliquota, aliq);
    std::optional<double> valorBc, valor;
    if (bc) valorBc = basePisCofins * *bc / 100;
    if (valorBc && aliq) valor = *valorBc * *aliq / 100;
    v.emplace_back(sufixo + "_BC", Opcional(bc));
    v.emplace_back("ALIQ_" + sufixo, Opcional(aliq));
    v.emplace_back("VALOR_BC_" + sufixo, Opcional(valorBc));
    v.emplace_back("VALOR_" + sufixo, Opcional(valor));
  };
  contribuicao("CST_PIS", "base_PIS", "aliquota_PIS", "PIS", pisBc, aliqPis);
  contribuicao("CST_COFINS", "base_COFINS", "aliquota_COFINS", "COFINS", cofinsBc, aliqCofins);
}

// Stores the items of a tablet budget. Problems of an item are collected and
// the item is still written; the caller rolls everything back when any
// message was collected.
void GravaItensFdv(db::Connection& dm, const Corpo& corpo, const CabecalhoFdv& h, const Configuracao& cfg,
                   std::int64_t idOrca, std::int64_t filial, Faltas& faltas) {
  const bool fiscal = cfg.usaTes == 1;
  const std::vector<Corpo> itens = Elementos(corpo, "ITENS_ORCAMENTO");
  const size_t n = itens.size();
  std::int64_t restoFrete = h.freteUnidades;  // R: what is left to share

  for (size_t i = 0; i < n; ++i) {
    const Corpo& item = itens[i];
    const std::string codProd = item.MustTexto("COD_PROD");

    db::Query produto(dm, fiscal ? kSqlProdutoFiscal : kSqlProdutoSimples);
    produto.Set("cod_filial", db::Param::Int(filial));
    produto.Set("codpro", db::Param::Text(codProd));
    produto.Open();
    if (!produto.Next()) {
      faltas.Adiciona(kProdutoNaoLocalizadoFdv + codProd);
      continue;
    }

    Valores v;
    v.emplace_back("ID_PRODORCA", db::Param::Int(dm.NextGenerator("GEN_PRODORCA_ID")));
    v.emplace_back("COD_FILIAL", db::Param::Int(filial));
    v.emplace_back("FILIAL_ORCA", db::Param::Int(filial));
    v.emplace_back("EST_FILIAL", db::Param::Int(filial));
    v.emplace_back("ID_ORCA", db::Param::Int(idOrca));

    LeitorItem le(item, faltas, kCampoNaoLocalizadoFdv);
    v.emplace_back("FK_ID_DADOSPRO", Opcional(le.Inteiro("FK_ID_DADOSPRO")));
    v.emplace_back("FK_COD_FILIAL", Opcional(le.Inteiro("FK_COD_FILIAL")));
    v.emplace_back("COD_PROD", Opcional(le.Texto("COD_PROD")));
    std::optional<double> valorLiq = le.Decimal("VALORLIQ"), qtd, desconto, descRat;
    if (!fiscal) {
      desconto = le.Decimal("DESCONTO");
      v.emplace_back("DESC_UNITARIO", Opcional(le.Decimal("DESC_UNITARIO")));
      descRat = le.Decimal("DESC_RAT_UNITARIO");
      qtd = le.Decimal("QTD");
    } else {
      qtd = le.Decimal("QTD");
      desconto = le.Decimal("DESCONTO");
      // The unit discount is the list price against the net price.
      std::optional<double> descUnitario = 0.0;
      if (desconto.value_or(0) > 0) {
        auto preco = item.OptDecimal("PRECO_UNIT");
        if (preco && valorLiq && qtd)
          descUnitario = DeDecimosMilesimos(EmDecimosMilesimos(*preco * *qtd - *valorLiq * *qtd));
        else {
          descUnitario.reset();
          faltas.Adiciona(kCampoNaoLocalizadoFdv + "DESC_UNITARIO");
        }
      }
      v.emplace_back("DESC_UNITARIO", Opcional(descUnitario));
      descRat = le.Decimal("DESC_RAT_UNITARIO");
    }
    v.emplace_back("VALORLIQ", Opcional(valorLiq));
    v.emplace_back("QTD", Opcional(qtd));
    v.emplace_back("DESCONTO", Opcional(desconto));
    v.emplace_back("DESC_RAT_UNITARIO", Opcional(descRat));
    v.emplace_back("CUSTO", Opcional(le.Decimal("CUSTO")));
    v.emplace_back("PRECO_TABELA", Opcional(le.Decimal("PRECO_UNIT")));
    v.emplace_back("OBSPRO", Observacao(item));

    // Freight share: proportional to the item's value; the last element takes
    // what is left, so the shares always add up to the header's freight.
    double valorFrete = 0;
    if (h.freteUnidades > 0) {
      if (i + 1 == n) {
        valorFrete = DeDecimosMilesimos(restoFrete);
      } else if (valorLiq && qtd) {
        const std::int64_t parte = EmDecimosMilesimos(*valorLiq * *qtd * h.razaoFrete);
        restoFrete -= parte;
        valorFrete = DeDecimosMilesimos(parte);
      }
    }
    v.emplace_back("VALOR_FRETE", db::Param::Dbl(valorFrete));

    if (fiscal)
      CalculaImpostos(produto, cfg, valorLiq.value_or(0), qtd.value_or(0), valorFrete, descRat.value_or(0), v,
                      faltas);
    Executa(dm, fiscal ? kSqlInsertItemFiscal : kSqlInsertItem, v);
  }
}

// The answer's JSON text, as the log lines quote it.
const std::string& TextoResposta(const Context& ctx) { return ctx.res.body; }

void SetOrcamento(Context& ctx) {
  std::optional<Corpo> corpo;
  db::Connection* dm = nullptr;
  // Up to the body: failures answer -2, outside the envelope.
  try {
    dm = &ctx.SessaoAtual().DM();
    auto json = LeJson(ctx.req.body);
    if (!json) {
      StatusAnswer(ctx, -1, kJsonNaoLocalizadoFdv, Envelope::EndsOnly);
      log::Error("Erro " + TextoResposta(ctx));
      return;
    }
    corpo = ComoObjeto(*json);
  } catch (const std::exception& e) {
    log::Error(kErroPostOrcamento + e.what());
    StatusAnswer(ctx, -2, kErroPostOrcamento + e.what(), Envelope::None);
    log::Error("Erro " + TextoResposta(ctx));
    return;
  }

  log::Info("Json do orçamento de origem FDV:" + json::Write(corpo->Json()));
  try {
    Faltas faltas;
    CabecalhoFdv h = LeCabecalhoFdv(*dm, *corpo, faltas);
    if (!faltas.Vazio()) {
      StatusAnswer(ctx, -3, kErroInsertOrcamento + faltas.Texto(), Envelope::Full);
      log::Error("Erro " + TextoResposta(ctx));
      return;
    }

    const std::int64_t idOrca = dm->NextGenerator("GEN_ORCA_ID");
    const Configuracao cfg = LeConfiguracao(*dm);
    std::int64_t filial = cfg.empresa;
    if (auto t = corpo->OptTexto("COD_FILIAL"))
      if (auto n = InteiroEstrito(*t)) filial = *n;

    Executa(*dm, kSqlInsertOrca,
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
             {"VALOR_FRETE", db::Param::Dbl(h.valorFrete)},
             {"DATA_PREVISAO", h.dataPrevisao ? db::Param::OfDate(*h.dataPrevisao) : db::Param::Null()}});

    GravaItensFdv(*dm, *corpo, h, cfg, idOrca, filial, faltas);

    if (!faltas.Vazio()) {
      dm->Rollback();
      StatusAnswer(ctx, -5, kErroProdutosOrcamento + faltas.Texto(), Envelope::Full);
      log::Error("Erro " + TextoResposta(ctx));
      return;
    }
    dm->Commit();
    Value extras = Value::Object();
    extras.Add("ID_ORCA", Value::Int(idOrca));
    extras.Add("COD_FILIAL", Value::Int(filial));
    StatusAnswer(ctx, 1, kInsertDoOrcamento, Envelope::Full, std::move(extras));
    log::Info("OK " + TextoResposta(ctx));
  } catch (const std::exception& e) {
    log::Error(kErroPostOrcamento + e.what());
    StatusAnswer(ctx, -3, kErroInsertOrcamento + e.what(), Envelope::Full);
    try {
      dm->Rollback();
    } catch (const std::exception&) {
    }
  }
}

// ---- POST /orcamento_coleta -----------------------------------------------------------

void SetOrcamento_Coleta(Context& ctx) {
  // Failures before the body was read are left to the engine's error answer.
  db::Connection& dm = ctx.SessaoAtual().DM();
  auto json = LeJson(ctx.req.body);
  if (!json) {
    StatusAnswer(ctx, -1, kJsonNaoLocalizadoFdv, Envelope::EndsOnly);
    return;
  }

  try {
    const Corpo corpo = ComoObjeto(*json);
    const Settings& s = ctx.Settings();
    const std::string descricao = corpo.MustTexto("DESCRICAO");
    const std::string estTexto = corpo.MustTexto("COD_FILIAL");
    const auto estFilial = InteiroEstrito(estTexto);
    if (!estFilial) throw ErroCorpo("'" + estTexto + "' is not a valid integer value (COD_FILIAL)");

    const std::int64_t idOrca = dm.NextGenerator("GEN_ORCA_ID");
    const std::int64_t empresa = LeEmpresa(dm);
    const util::DateTime agora = Agora();

    Executa(dm, kSqlInsertOrcaColeta,
            {{"ID_ORCA", db::Param::Int(idOrca)},
             {"COD_FILIAL", db::Param::Int(empresa)},
             {"EST_FILIAL", db::Param::Int(*estFilial)},
             {"CLI_ORCA", db::Param::Int(s.clientePadrao)},
             {"CLI_FILIAL", db::Param::Int(s.clienteFilial)},
             {"NOME_CLI", db::Param::Text(descricao)},
             {"CODVEND", db::Param::Int(s.vendedorPadrao)},
             {"VEND_FILIAL", db::Param::Int(1)},
             {"DATA_ORCA", db::Param::OfDate(agora.date)},
             {"HORA", db::Param::Text(util::TimeText(agora.time))},
             {"VALOR", db::Param::Dbl(0)},
             {"TOTAL_NT", db::Param::Dbl(0)},
             {"DESCONTO_NT", db::Param::Dbl(0)},
             {"COD_PGTO", db::Param::Int(s.planoPadrao)},
             {"OBS_GERAL", db::Param::Text(descricao)},
             {"LINK_GEO", db::Param::Null()},
             {"INFO_ORIGEM_GRAVACAO", db::Param::Text(CarimboAgora() + " VERSAO:" + host::VersaoPrograma())},
             {"STATUS", db::Param::Int(1)},
             {"PLANOFINAN_FILIAL", db::Param::Int(1)},
             {"SUB_TOTAL", db::Param::Dbl(0)}});

    Faltas faltas;
    std::int64_t total = 0;  // T, in 1/10000
    for (const Corpo& item : Elementos(corpo, "ITENS_COLETA")) {
      const std::string codigo = item.MustTexto("FKID");
      const std::int64_t estItem = item.MustInteiro("COD_FILIAL");
      db::Query produto(dm, kSqlProdutoColeta);
      produto.Set("codpro", db::Param::Text(codigo));
      produto.Set("est_filial", db::Param::Int(estItem));
      produto.Open();
      if (!produto.Next()) {
        faltas.Adiciona(kProdutoNaoLocalizadoFdv + codigo);
        continue;
      }
      const double preco = produto.Field("PRECO").AsDouble();
      const double qtd = item.MustDecimal("QTD");
      total += EmDecimosMilesimos(util::ArredondaFormatado(preco * qtd));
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

    const double t = DeDecimosMilesimos(total);
    Executa(dm, kSqlTotaisColeta,
            {{"SUB_TOTAL", db::Param::Dbl(t)},
             {"VAL_PRODUTOS", db::Param::Dbl(t)},
             {"VALOR", db::Param::Dbl(t)},
             {"ID_ORCA", db::Param::Int(idOrca)},
             {"COD_FILIAL", db::Param::Int(empresa)}});

    if (!faltas.Vazio()) {
      dm.Rollback();
      StatusAnswer(ctx, -5, kErroProdutosOrcamento + faltas.Texto(), Envelope::Full);
      return;
    }
    dm.Commit();
    Value extras = Value::Object();
    extras.Add("ID_ORCA", Value::Int(idOrca));
    extras.Add("COD_FILIAL", Value::Int(empresa));
    StatusAnswer(ctx, 1, kInsertDoOrcamento, Envelope::Full, std::move(extras));
  } catch (const std::exception& e) {
    StatusAnswer(ctx, -3, kErroInsertOrcamento + e.what(), Envelope::Full);
    try {
      dm.Rollback();
    } catch (const std::exception&) {
    }
  }
}

// ---- POST /web/pedido ----------------------------------------------------------------

void SetOrcamentoWEB(Context& ctx) {
  db::Connection* dm = nullptr;
  try {
    dm = &ctx.SessaoAtual().DM();
    log::Info("Entrada POST ORCAMENTO: " + ctx.req.body);
    auto json = LeJson(ctx.req.body);
    if (!json || !json->IsObject()) {
      StatusAnswer(ctx, -1, kJsonNaoLocalizadoWeb, Envelope::EndsOnly);
      return;
    }
    const Corpo corpo(*json);
    const Settings& s = ctx.Settings();
    const std::string& falta = kCampoNaoLocalizadoWeb;
    Faltas faltas;

    const std::int64_t empresa = LeEmpresa(*dm);

    std::optional<Cliente> cliente;
    const std::int64_t codCliente = corpo.MustInteiro("CODIGO_CLIENTE");
    if (codCliente < 1) {
      faltas.Adiciona(kTagCodigoCliente);
    } else {
      cliente = BuscaCliente(*dm, kSqlClientePorCodigo, "cod_cli", db::Param::Int(codCliente));
      if (!cliente) faltas.Adiciona(kClienteNaoLocalizadoWeb + corpo.MustTexto("CODIGO_CLIENTE"));
    }

    const std::string nome = corpo.MustTexto("NOME_CLIENTE");
    const auto totalProdutos = corpo.OptDecimal("TOTAL_PRODUTOS");
    if (!totalProdutos) faltas.Adiciona(falta + "TOTAL_PRODUTOS");
    const auto totalOrcamento = corpo.OptDecimal("TOTAL_ORCAMENTO");
    if (!totalOrcamento) faltas.Adiciona(falta + "TOTAL_ORCAMENTO");
    const auto desconto = corpo.OptDecimal("DESCONTO");
    if (!desconto) faltas.Adiciona(falta + "DESCONTO");
    const std::string observacoes = corpo.MustTexto("OBSERVACOES");
    const auto codWeb = corpo.OptTexto("COD_WEB");
    if (!codWeb) faltas.Adiciona(falta + "COD_WEB");

    if (!faltas.Vazio()) {
      StatusAnswer(ctx, -3, kErroInsertPedido + faltas.Texto(), Envelope::Full);
      log::Error("SAIDA ERRO POST ORCAMENTO: " + TextoResposta(ctx));
      return;
    }

    const std::int64_t idOrca = dm->NextGenerator("GEN_ORCA_ID");
    const util::DateTime agora = Agora();
    Executa(*dm, kSqlInsertOrcaWeb,
            {{"ID_ORCA", db::Param::Int(idOrca)},
             {"COD_FILIAL", db::Param::Int(empresa)},
             {"EST_FILIAL", db::Param::Int(empresa)},
             {"CLI_ORCA", db::Param::Int(cliente->codigo)},
             {"CLI_FILIAL", db::Param::Int(cliente->empresa)},
             {"NOME_CLI", db::Param::Text(nome)},
             {"CODVEND", db::Param::Int(s.vendedorPadrao)},
             {"VEND_FILIAL", db::Param::Int(empresa)},
             {"DATA_ORCA", db::Param::OfDate(agora.date)},
             {"HORA", db::Param::Text(util::TimeText(agora.time))},
             {"VAL_PRODUTOS", db::Param::Dbl(*totalProdutos)},
             {"VALOR", db::Param::Dbl(*totalOrcamento)},
             {"DESCONTO", db::Param::Dbl(*desconto)},
             {"COD_PGTO", db::Param::Int(s.planoPadrao)},
             {"OBS_GERAL", db::Param::Text(observacoes)},
             {"INFO_ORIGEM_GRAVACAO", db::Param::Text(CarimboAgora() + " VERSAO:" + host::VersaoPrograma())},
             {"STATUS", db::Param::Int(1)},
             {"PLANOFINAN_FILIAL", db::Param::Int(1)},
             {"SUB_TOTAL", db::Param::Dbl(*totalOrcamento)},
             {"COD_WEB", db::Param::Text(*codWeb)}});

    if (!corpo.Tem("ITENS_PEDIDO")) {
      faltas.Adiciona(falta + "ITENS_PEDIDO");
    } else {
      for (const Corpo& item : Elementos(corpo, "ITENS_PEDIDO")) {
        const std::int64_t idProduto = item.MustInteiro("ID_PRODUTO");
        db::Query produto(*dm, kSqlProdutoWeb);
        produto.Set("codpro", db::Param::Int(idProduto));
        produto.Open();
        if (!produto.Next()) {
          faltas.Adiciona(kProdutoNaoLocalizadoWeb + item.MustTexto("ID_PRODUTO"));
          continue;
        }
        const std::string codProd =
            item.Tem("COD_PROD") ? item.MustTexto("CODIGO_PRODUTO") : produto.Field("COD_PRO").AsString();
        const double descRat = item.Tem("DESC_RAT_UNITARIO") ? item.MustDecimal("DESCONTO") : 0.0;
        LeitorItem le(item, faltas, falta);
        const auto preco = le.Decimal("PRECO");
        const auto qtd = le.Decimal("QTD");
        // Once anything is wrong the order is refused: no further item is written.
        if (!faltas.Vazio()) break;
        Executa(*dm, kSqlInsertItemWeb,
                {{"ID_PRODORCA", db::Param::Int(dm->NextGenerator("GEN_PRODORCA_ID"))},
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

    if (!faltas.Vazio()) {
      dm->Rollback();
      StatusAnswer(ctx, -5, kErroProdutosPedido + faltas.Texto(), Envelope::Full);
      log::Error("SAIDA ERRO POST ORCAMENTO: " + TextoResposta(ctx));
      return;
    }
    dm->Commit();
    Value extras = Value::Object();
    extras.Add("NRO_PEDIDO", Value::Int(idOrca));
    StatusAnswer(ctx, 1, kPedidoInserido, Envelope::Full, std::move(extras));
    log::Info("SAIDA POST ORCAMENTO: " + TextoResposta(ctx));
  } catch (const std::exception& e) {
    StatusAnswer(ctx, -3, kErroInsertPedido + e.what(), Envelope::Full);
    log::Error("SAIDA ERRO POST ORCAMENTO: " + TextoResposta(ctx));
    try {
      if (dm) dm->Rollback();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

web::RouteTable RotasOrcamentos() {
  using web::Tx;
  return {
      {.method = "POST", .path = "/orcamento", .action = "SetOrcamento", .handler = SetOrcamento, .tx = Tx::Write,
       .body = true},
      {.method = "POST", .path = "/orcamento_coleta", .action = "SetOrcamento_Coleta",
       .handler = SetOrcamento_Coleta, .tx = Tx::Write, .body = true},
      {.method = "POST", .path = "/web/pedido", .action = "SetOrcamentoWEB", .handler = SetOrcamentoWEB,
       .tx = Tx::Write, .body = true},
  };
}

}  // namespace tessaro::routes
