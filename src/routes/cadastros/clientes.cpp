// Customers of the tablets and of the web shop: the customer lists, their
// count, and the registration or update of a customer by a tablet or by the
// web shop.
//
// A customer is the pair (COD_CLI, EMPRESA) of SRQCLI, always listed together
// with its credit row of TBLSALDOCLIENTE. New customers take their code from
// CONT_CODCLI and their branch from CONFIG.
#include <cmath>

#include "routes/common.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "routes/cadastros/clientes.h"
#include "routes/erp.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/params.h"
#include "routes/tablet.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

// ---- pieces shared with the customer synchronisation feed ----------------------

namespace clientes {

const char* const kColunasCliente =
    " SRQCLI.COD_CLI, EMPRESA, NOME_CLI, SRQCLI.fantas_cli, CGC_CLI, EMAIL, SRQCLI.fone_cli, SRQCLI.fone2_cli, "
    "CELULAR, SRQCLI.contat_cli, MEI_CLI, SRQCLI.endere_cli, SRQCLI.nro_endereco_cli, "
    "SRQCLI.complemento_ender_cli, SRQCLI.bairro_cli, CIDADE_CLI, UF_CLI, CEP_CLI, SALDO, LIMITE_CRED, "
    "SRQCLI.data_cli, DATA_ULT_MOV, SITUACAO, ID_VEND, COMENTARIO, IBGE, DATA_NASC, ATACADISTA, inscri_cli, "
    "plano_padrao, REFER1_CLI, SRQCLI.idrepl ";

// Removing points, dashes, slashes and blanks from a CPF/CNPJ leaves nothing.
bool DocumentoVazio(const std::string& cgc) {
  for (char c : cgc)
    if (c != '.' && c != '-' && c != '/' && c != ' ') return false;
  return true;
}

// The extra condition of the tablets' customer lists, from the settings
// switch CLIENTE_SEM_CPF_CNPJ and the tablet switches:
//  - OCULTA_CLIENTES_INATIVOS "1": only inactive customers are hidden (this
//    replaces the document rule, so customers without document are listed);
//  - otherwise, unless a "sem CPF/CNPJ" switch is "1": only customers with a
//    CPF/CNPJ or with a 36-character tablet identifier;
//  - otherwise nothing.
// A customer whose status is NULL has never been made inactive: it is kept.
std::string CondicaoLista(const Context& ctx) {
  const TabletSettings t = GetTabletSettings();
  if (t.ocultaClientesInativos == "1") return " and coalesce(srqcli.status_ativo, '0') <> '1' ";
  if (ctx.Settings().clienteSemCpfCnpj != "1" && t.usaClienteSemCpfCnpj != "1")
    return " and ( (replace(replace(replace(replace(srqcli.cgc_cli,'.',''),'-',''),'/',''),' ','') <>'')  OR "
           "( (select char_length(srqcli.REFER1_CLI) from rdb$database) = 36 )  ) ";
  return "";
}

// A row that can never be told apart on a tablet: no document, no
// replication id.
bool SemIdentificacao(const db::Query& q) {
  return DocumentoVazio(q.Field("CGC_CLI").AsString()) && q.Field("IDREPL").AsString().empty();
}

// The customer's document: the CPF/CNPJ, else the 36-character tablet
// identifier, else the replication id; nothing when none applies.
std::optional<std::string> Documento(const db::Query& q) {
  std::string cgc = q.Field("CGC_CLI").AsString();
  if (!DocumentoVazio(cgc)) return cgc;
  std::string refer = q.Field("REFER1_CLI").AsString();
  if (util::Utf8Length(refer) == 36) return refer;
  std::string idrepl = q.Field("IDREPL").AsString();
  if (!idrepl.empty()) return idrepl;
  return std::nullopt;
}

// The credit still available, LIMITE_CRED - SALDO, with two decimals.
std::string SaldoDisponivel(const db::Query& q) {
  try {
    double v = q.Field("LIMITE_CRED").AsDouble() - q.Field("SALDO").AsDouble();
    v = std::round(v * 10000.0) / 10000.0;
    if (!std::isfinite(v)) return "0.00";
    return FixoTexto(v, 2);
  } catch (const std::exception&) {
    return "0.00";
  }
}

// Adds the keys of a customer of the tablets, in their order.
void AdicionaCliente(const db::Query& q, Value& o) {
  o.Add("COD_CLI", Inteiro(q.Field("COD_CLI")));
  o.Add("EMPRESA", Inteiro(q.Field("EMPRESA")));
  o.Add("NOME_CLI", Texto(q.Field("NOME_CLI")));
  o.Add("NOME_FANTASIA", Texto(q.Field("FANTAS_CLI")));
  if (auto doc = Documento(q)) o.Add("CGC_CLI", Value::Str(*doc));
  o.Add("IE_CLI", Texto(q.Field("INSCRI_CLI")));
  o.Add("EMAIL", Texto(q.Field("EMAIL")));
  o.Add("TELEFONE", Texto(q.Field("FONE_CLI")));
  o.Add("TELEFONE2", Texto(q.Field("FONE2_CLI")));
  o.Add("CELULAR", Texto(q.Field("CELULAR")));
  o.Add("CONTATO", Texto(q.Field("CONTAT_CLI")));
  o.Add("ENDERECO", Texto(q.Field("ENDERE_CLI")));
  o.Add("NRO_ENDERECO", Texto(q.Field("NRO_ENDERECO_CLI")));
  o.Add("COMPLEMENTO_ENDERECO", Texto(q.Field("COMPLEMENTO_ENDER_CLI")));
  o.Add("BAIRRO", Texto(q.Field("BAIRRO_CLI")));
  o.Add("CIDADE", Texto(q.Field("CIDADE_CLI")));
  o.Add("UF", Texto(q.Field("UF_CLI")));
  o.Add("CEP", Texto(q.Field("CEP_CLI")));
  o.Add("SALDO", Value::Str(SaldoDisponivel(q)));
  o.Add("LIMITE_CRED", DecimalTexto(q.Field("LIMITE_CRED")));
  o.Add("DATA_CADASTRO", Texto(q.Field("DATA_CLI")));
  o.Add("DATA_ULT_COMP", Texto(q.Field("DATA_ULT_MOV")));
  o.Add("SITUACAO", Texto(q.Field("SITUACAO")));
  o.Add("CODVEND", Inteiro(q.Field("ID_VEND")));
  o.Add("COMENTARIO", Texto(q.Field("COMENTARIO")));
  o.Add("IBGE", Texto(q.Field("IBGE")));
  o.Add("DATA_NASC", Texto(q.Field("DATA_NASC")));
  o.Add("ATACADISTA", Inteiro(q.Field("ATACADISTA")));
  o.Add("COD_PGTO", Inteiro(q.Field("PLANO_PADRAO")));
  o.Add("MEI_CLI", Inteiro(q.Field("MEI_CLI")));
}

}  // namespace clientes

namespace {

const std::string& TextoJsonInvalido() {
  static const std::string t = ComoEnviado("Erro Json orçamento não localizado na conexão !");
  return t;
}

// ---- GET /clientes, /clientes/count, /web/clientes ------------------------------

void GetClientes(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  log::Info("Json get cliente:  skip :" + p.paging + " filter:" + p.filterText + " orderby : " + p.orderClause +
            " skip_transacao " + std::to_string(p.skip));
  Lista l;
  l.chave = "clientes";
  l.sql = "   SELECT  " + p.paging + clientes::kColunasCliente + "  FROM " + " SRQCLI , tblsaldocliente " +
          " WHERE srqcli.cod_cli = tblsaldocliente.cod_cli AND " + " SRQCLI.empresa = tblsaldocliente.filial_cli " +
          clientes::CondicaoLista(ctx) + p.filter.sql + p.orderClause;
  log::Info("Sql cliente: " + l.sql);
  // "Count" is the number of rows read, the rows left out included.
  l.contaLidos = true;
  l.linha = PorLinha([](const db::Query& q, Value& c) {
    if (clientes::SemIdentificacao(q)) {
      log::Error("Cliente sem informações válidas :" + q.Field("NOME_CLI").AsString());
      return false;
    }
    clientes::AdicionaCliente(q, c);
    return true;
  });
  Listagem(ctx, l);
}

void GetCountClientes(Context& ctx) {
  Contagem(ctx,
           " select  count( SRQCLI.COD_CLI) as total  FROM  SRQCLI , tblsaldocliente  WHERE srqcli.cod_cli = "
           "tblsaldocliente.cod_cli AND  SRQCLI.empresa = tblsaldocliente.filial_cli " +
               ctx.Params().filter.sql + clientes::CondicaoLista(ctx),
           true);
}

void GetClientesWEB(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  Lista l;
  l.chave = "clientes";
  l.sql = "   SELECT  " + p.paging +
          " SRQCLI.COD_CLI, EMPRESA, NOME_CLI, SRQCLI.fantas_cli, CGC_CLI, EMAIL, SRQCLI.fone_cli, "
          "SRQCLI.fone2_cli, CELULAR, SRQCLI.contat_cli, SRQCLI.endere_cli, SRQCLI.nro_endereco_cli, "
          "SRQCLI.complemento_ender_cli, SRQCLI.bairro_cli, CIDADE_CLI, UF_CLI, CEP_CLI, SALDO, LIMITE_CRED, "
          "SRQCLI.data_cli, DATA_ULT_MOV, SITUACAO, ID_VEND, COMENTARIO, IBGE, DATA_NASC, ATACADISTA, inscri_cli, "
          "plano_padrao " +
          "  FROM " + " SRQCLI , tblsaldocliente " + " WHERE srqcli.cod_cli = tblsaldocliente.cod_cli AND " +
          " (replace(replace(replace(replace(srqcli.cgc_cli,'.',''),'-',''),'/',''),' ','') <>'') AND " +
          " SRQCLI.empresa = tblsaldocliente.filial_cli " + p.filter.sql + p.orderClause;
  static const std::pair<const char*, const char*> textos[] = {
      {"NOME", "NOME_CLI"},          {"FANTASIA", "FANTAS_CLI"},
      {"CNPJ_CPF", "CGC_CLI"},       {"IE", "INSCRI_CLI"},
      {"EMAIL", "EMAIL"},            {"TELEFONE", "FONE_CLI"},
      {"TELEFONE2", "FONE2_CLI"},    {"CELULAR", "CELULAR"},
      {"CONTATO", "CONTAT_CLI"},     {"ENDERECO", "ENDERE_CLI"},
      {"NRO_ENDERECO", "NRO_ENDERECO_CLI"}, {"COMPLEMENTO_ENDERECO", "COMPLEMENTO_ENDER_CLI"},
      {"BAIRRO", "BAIRRO_CLI"},      {"CIDADE", "CIDADE_CLI"},
      {"UF", "UF_CLI"},              {"CEP", "CEP_CLI"},
      {"DATA_CADASTRO", "DATA_CLI"}, {"DATA_ULT_COMP", "DATA_ULT_MOV"},
      {"SITUACAO", "SITUACAO"},      {"COMENTARIO", "COMENTARIO"},
      {"IBGE", "IBGE"},              {"DATA_NASC", "DATA_NASC"}};
  l.linha = PorLinha([](const db::Query& q, Value& c) {
    c.Add("CODIGO", Inteiro(q.Field("COD_CLI")));
    for (const auto& [key, column] : textos) c.Add(key, Texto(q.Field(column)));
  });
  Listagem(ctx, l);
}

// ---- POST /cliente, /web/cliente ----------------------------------------------------
//
// One write path for the tablets and the web shop; what differs between them
// (the keys, the document rule, the lookup, the seller rule, the statements)
// is a profile.

// What a customer post carries, once read.
struct DadosCliente {
  std::int64_t codigo = 0, atacadista = 0, mei = 0, codVend = 0, presenca = 0;
  std::string documento, nome, fantasia, ie;
  std::string email, endereco, contato, cidade, bairro, complemento, nro, uf, cep, ibge;
  std::string celular, telefone2, telefone;
  std::string dataCadastro, dataNasc;
  // From the document rule.
  std::string cnpj, refer1, pessoa;
};

// How one body key is read.
enum class Leitura {
  Inteiro,          // JSON integer or integer text; missing collected; other text throws
  Texto,            // missing collected
  TextoSemBrancos,  // as Texto, blanks removed
  TextoOpcional,    // missing is ""
  Data,             // DD/MM/YYYY [hh:nn[:ss]], required
  DataOpcional,     // the same, or missing / empty
};

struct Campo {
  const char* chave;
  Leitura leitura;
  std::int64_t DadosCliente::*inteiro = nullptr;
  std::string DadosCliente::*texto = nullptr;
};

std::string LeTexto(const Corpo& c, const std::string& key, Faltas& faltas) {
  auto t = c.OptTexto(key);
  if (!t) {
    faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key);
    return {};
  }
  return *t;
}

// A date key: the text as sent, checked for the date form.
std::string LeData(const Corpo& c, const std::string& key, bool obrigatorio, Faltas& faltas) {
  auto t = c.OptTexto(key);
  if (!t) {
    if (obrigatorio) faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key);
    return {};
  }
  if ((obrigatorio || !t->empty()) && !util::ParseDataHoraBr(*t))
    faltas.Adiciona(ComoEnviado("Campo " + key + " com formato inválido"));
  return *t;
}

void LeCampo(const Corpo& c, const Campo& campo, DadosCliente& d, Faltas& faltas) {
  switch (campo.leitura) {
    case Leitura::Inteiro: {
      auto n = c.OptInteiro(campo.chave);  // a text that is no integer throws
      if (!n) faltas.Adiciona(ComoEnviado(" Campo não localizado :") + campo.chave);
      d.*campo.inteiro = n.value_or(0);
      return;
    }
    case Leitura::Texto: d.*campo.texto = LeTexto(c, campo.chave, faltas); return;
    case Leitura::TextoSemBrancos: d.*campo.texto = util::RemoveEspacos(LeTexto(c, campo.chave, faltas)); return;
    case Leitura::TextoOpcional: d.*campo.texto = c.OptTexto(campo.chave).value_or(""); return;
    case Leitura::Data: d.*campo.texto = LeData(c, campo.chave, true, faltas); return;
    case Leitura::DataOpcional: d.*campo.texto = LeData(c, campo.chave, false, faltas); return;
  }
}

// A date bound from a checked text: its date part.
db::Param DataParam(const std::string& text) {
  if (text.empty()) return db::Param::Null();
  return db::Param::OfDate(util::ParseDataHoraBr(text)->date);
}

// The registration date of a new customer is stored from a text that must be
// a date alone: a date with a time passes the check but is not a date.
db::Param DataCadastroInsert(const std::string& text) {
  if (text.size() != 10) throw std::runtime_error("'" + text + "' is not a valid date");
  return DataParam(text);
}

// The moment of the change: the customer feed compares it with the tablets'
// watermarks, which carry a time.
db::Param Agora() { return db::Param::OfTimestamp(util::LocalDateTime(util::Now())); }

// TIPO_CLI of a customer registered by a tablet: a wholesale customer is a
// taxpayer; otherwise, unless the ERP turned the rule off, a customer with a
// state registration other than "ISENTO" is a taxpayer.
std::string TipoCliente(db::Connection& dm, std::int64_t atacadista, const std::string& ie) {
  if (atacadista == 1) return "R";
  db::Query q(dm,
              " select                                                               \r\n"
              "  coalesce(c.NAO_CONTROLA_TIPO_CLI_AUTO,0) NAO_CONTROLA_TIPO_CLI_AUTO \r\nfrom TBL_CONFIG_TABLET c ");
  q.Open();
  if (q.Next() && q.Field("NAO_CONTROLA_TIPO_CLI_AUTO").AsInteger() == 1) return "F";
  if (!ie.empty() && util::Trim(ie) != "ISENTO") return "R";
  return "F";
}

Value CodigoEmpresa(std::int64_t cod, std::int64_t empresa) {
  Value v = Value::Object();
  v.Add("cod_cli", Value::Int(cod));
  v.Add("empresa", Value::Int(empresa));
  return v;
}

// A profile's named values of a statement.
using Valores = std::vector<std::pair<const char*, db::Param>>;

struct PerfilCliente {
  std::vector<Campo> campos;  // in reading order (the order of the collected messages)
  // Fills cnpj, refer1 and pessoa from the document as sent.
  void (*documento)(DadosCliente&);
  std::optional<ClienteEncontrado> (*procura)(db::Connection&, const DadosCliente&);
  // The refusal of an update when the customer belongs to another seller, or nothing.
  std::optional<Resposta> (*outroVendedor)(const ClienteEncontrado&, const DadosCliente&);
  const char* update;
  bool updateComDataCadastro;
  const char* insert;
  // The values of the insert that only this profile's statement has.
  Valores (*valoresInsert)(db::Connection&, const DadosCliente&);
  const char* saldo;  // the credit record of a new customer
  Valores (*valoresSaldo)(std::int64_t codigo, std::int64_t empresa);
  bool registra;      // answers go to the log
};

// ---- the tablets' profile

void DocumentoTablet(DadosCliente& d) {
  // A text longer than a masked CNPJ is no CPF/CNPJ: 36 characters are the
  // tablet's own identifier of a customer without document.
  d.cnpj = d.documento;
  if (util::Utf8Length(d.documento) > 18) {
    if (util::Utf8Length(d.documento) == 36) d.refer1 = d.documento;
    d.cnpj.clear();
  }
  d.pessoa = util::Utf8Length(d.cnpj) < 15 ? "F" : "J";
}

std::optional<ClienteEncontrado> ProcuraTablet(db::Connection& dm, const DadosCliente& d) {
  if (d.codigo != 0) return ClientePorCodigo(dm, d.codigo);
  if (!d.cnpj.empty()) return ClientePorDocumento(dm, d.cnpj);
  return std::nullopt;
}

std::optional<Resposta> OutroVendedorTablet(const ClienteEncontrado& e, const DadosCliente& d) {
  if (e.vendedor == d.codVend) return std::nullopt;
  return Resposta{-5,
                  ComoEnviado("Atualização não realizada devido ao cliente ") + d.nome +
                      " estar vinculado a outro vendedor",
                  Envelope::Full, CodigoEmpresa(e.codigo, e.empresa)};
}

Valores InsertTablet(db::Connection& dm, const DadosCliente& d) {
  return {{"REFER1_CLI", db::Param::Text(d.refer1)},
          {"ATACADISTA", db::Param::Int(d.atacadista)},
          {"CODVEND", db::Param::Int(d.codVend)},
          {"TIPO_CLI", db::Param::Text(TipoCliente(dm, d.atacadista, d.ie))},
          {"MEI_CLI", db::Param::Int(d.mei)}};
}

Valores SaldoTablet(std::int64_t codigo, std::int64_t empresa) {
  return {{"COD_FILIAL", db::Param::Int(empresa)},
          {"COD_CLI", db::Param::Int(codigo)},
          {"FILIAL_CLI", db::Param::Int(empresa)},
          {"EST_FILIAL", db::Param::Int(empresa)}};
}

// ---- the web shop's profile

void DocumentoWeb(DadosCliente& d) {
  // Only a 14-character text is a CNPJ; anything else is masked as a CPF.
  if (util::Utf8Length(d.documento) == 14) {
    util::FormataCnpj(d.documento, d.cnpj);
    d.pessoa = "J";
  } else {
    d.cnpj = util::FormataCpf(d.documento);
    d.pessoa = "F";
  }
}

std::optional<ClienteEncontrado> ProcuraWeb(db::Connection& dm, const DadosCliente& d) {
  // A document without a single digit names nobody: looking it up would
  // find some unrelated customer without document.
  auto porDocumento = [&]() -> std::optional<ClienteEncontrado> {
    if (util::SomenteNumeros(d.cnpj).empty()) return std::nullopt;
    return ClientePorDocumento(dm, d.cnpj);
  };
  if (d.codigo < 1) return porDocumento();
  if (auto e = ClientePorCodigo(dm, d.codigo)) return e;
  return porDocumento();
}

std::optional<Resposta> OutroVendedorWeb(const ClienteEncontrado& e, const DadosCliente&) {
  if (e.vendedor == 0) return std::nullopt;
  Value extra = Value::Object();
  extra.Add("codigo", Value::Int(e.codigo));
  return Resposta{-5, ComoEnviado("Update não realizado devido ao cliente estar vinculado a outro vendedor"),
                  Envelope::Full, std::move(extra)};
}

Valores InsertWeb(db::Connection&, const DadosCliente&) {
  return {{"ATACADISTA", db::Param::Null()}, {"CODVEND", db::Param::Null()}};
}

Valores SaldoWeb(std::int64_t codigo, std::int64_t empresa) {
  return {{"COD_FILIAL", db::Param::Int(empresa)}, {"CODIGO", db::Param::Int(codigo)}};
}

using D = DadosCliente;

const PerfilCliente& PerfilTablet() {
  static const PerfilCliente p{
      {{"COD_CLI", Leitura::Inteiro, &D::codigo},
       {"EMPRESA", Leitura::Inteiro, &D::presenca},
       {"ATACADISTA", Leitura::Inteiro, &D::atacadista},
       {"MEI_CLI", Leitura::Inteiro, &D::mei},
       {"CODVEND", Leitura::Inteiro, &D::codVend},
       {"EMAIL", Leitura::Texto, nullptr, &D::email},
       {"CGC_CLI", Leitura::Texto, nullptr, &D::documento},
       {"NOME_FANTASIA", Leitura::Texto, nullptr, &D::fantasia},
       {"NOME_CLI", Leitura::Texto, nullptr, &D::nome},
       {"IE_CLI", Leitura::TextoOpcional, nullptr, &D::ie},
       {"ENDERECO", Leitura::Texto, nullptr, &D::endereco},
       {"CONTATO", Leitura::Texto, nullptr, &D::contato},
       {"CIDADE", Leitura::Texto, nullptr, &D::cidade},
       {"BAIRRO", Leitura::Texto, nullptr, &D::bairro},
       {"COMPLEMENTO_ENDERECO", Leitura::Texto, nullptr, &D::complemento},
       {"NRO_ENDERECO", Leitura::Texto, nullptr, &D::nro},
       {"UF", Leitura::Texto, nullptr, &D::uf},
       {"CEP", Leitura::Texto, nullptr, &D::cep},
       {"IBGE", Leitura::Texto, nullptr, &D::ibge},
       {"CELULAR", Leitura::TextoSemBrancos, nullptr, &D::celular},
       {"TELEFONE2", Leitura::TextoSemBrancos, nullptr, &D::telefone2},
       {"TELEFONE", Leitura::TextoSemBrancos, nullptr, &D::telefone},
       {"DATA_CADASTRO", Leitura::Data, nullptr, &D::dataCadastro},
       {"DATA_NASC", Leitura::DataOpcional, nullptr, &D::dataNasc}},
      DocumentoTablet,
      ProcuraTablet,
      OutroVendedorTablet,
      " UPDATE SRQCLI SET  UF_CLI = :UF,    ENDERE_CLI = :ENDERECO,    CEP_CLI = :CEP,     CIDADE_CLI = :CIDADE,     "
      "IBGE = :IBGE,     CONTAT_CLI = :CONTATO,     DATA_NASC = :DATA_NASC,      DATA_CLI = :DATA_CADASTRO,      "
      "BAIRRO_CLI = :BAIRRO,      FONE_CLI = :FONE,      FONE2_CLI = :FONE2,      CELULAR = :CELULAR,      "
      "NRO_ENDERECO_CLI = :NRO_ENDERECO,      DATALT_CLI = :DATALT_CLI,      COMPLEMENTO_ENDER_CLI = "
      ":COMPLEMENTO_ENDERECO,      EMAIL = :EMAIL   WHERE (COD_CLI = :COD_CLI) AND        (EMPRESA = :EMPRESA) ",
      true,
      "  insert into SRQCLI   (COD_CLI, EMPRESA, NOME_CLI,FANTAS_CLI, UF_CLI, ENDERE_CLI, CEP_CLI, "
      "CIDADE_CLI, IBGE, COMENTARIO, CONTAT_CLI, DATA_NASC, DATA_CLI, REFER1_CLI,   BAIRRO_CLI, "
      "FONE_CLI,FONE2_CLI,CELULAR  , CGC_CLI, NRO_ENDERECO_CLI, COMPLEMENTO_ENDER_CLI  , PESSOA,SITUACAO, "
      "ATACADISTA, EMAIL, ID_VEND, DATALT_CLI, inscri_cli, TIPO_CLI, EMAIL_NFE, MEI_CLI  )    values   "
      "(:CODIGO, :COD_FILIAL, :RAZAO, :NOME_FANTASIA ,:UF, :ENDERECO, :CEP, :CIDADE, :IBGE, :COMENTARIO, "
      ":CONTATO, :DATA_NASC,:DATA_CADASTRO, :REFER1_CLI,   :BAIRRO, :TELEFONE,:TELEFONE2,:CELULAR "
      ",:cnpj_cpf, :NRO_ENDERECO, :COMPLEMENTO_ENDERECO  , :PESSOA, :SITUACAO, :ATACADISTA, :EMAIL, "
      ":CODVEND, :DATALT_CLI, :IE_CLI, :TIPO_CLI, :EMAIL, :MEI_CLI) ",
      InsertTablet,
      " INSERT INTO TBLSALDOCLIENTE (ID_SALDOCLIENTE, COD_FILIAL, COD_CLI, FILIAL_CLI, EST_FILIAL, SALDO) "
      "\r\n VALUES (GEN_ID(TBLSALDOCLIENTE, 1), :COD_FILIAL, :COD_CLI, :FILIAL_CLI, :EST_FILIAL, 0);   "
      "       ",
      SaldoTablet,
      true,
  };
  return p;
}

const PerfilCliente& PerfilWeb() {
  static const PerfilCliente p{
      {{"CODIGO", Leitura::Inteiro, &D::codigo},
       {"EMAIL", Leitura::Texto, nullptr, &D::email},
       {"CNPJ_CPF", Leitura::Texto, nullptr, &D::documento},
       {"FANTASIA", Leitura::Texto, nullptr, &D::fantasia},
       {"NOME", Leitura::Texto, nullptr, &D::nome},
       {"IE", Leitura::TextoOpcional, nullptr, &D::ie},
       {"ENDERECO", Leitura::Texto, nullptr, &D::endereco},
       {"CONTATO", Leitura::Texto, nullptr, &D::contato},
       {"CELULAR", Leitura::Texto, nullptr, &D::celular},
       {"TELEFONE2", Leitura::Texto, nullptr, &D::telefone2},
       {"TELEFONE", Leitura::Texto, nullptr, &D::telefone},
       {"CIDADE", Leitura::Texto, nullptr, &D::cidade},
       {"BAIRRO", Leitura::Texto, nullptr, &D::bairro},
       {"COMPLEMENTO_ENDERECO", Leitura::Texto, nullptr, &D::complemento},
       {"NRO_ENDERECO", Leitura::Texto, nullptr, &D::nro},
       {"UF", Leitura::Texto, nullptr, &D::uf},
       {"CEP", Leitura::Texto, nullptr, &D::cep},
       {"DATA_CADASTRO", Leitura::Data, nullptr, &D::dataCadastro},
       {"DATA_NASC", Leitura::DataOpcional, nullptr, &D::dataNasc},
       {"IBGE", Leitura::Texto, nullptr, &D::ibge}},
      DocumentoWeb,
      ProcuraWeb,
      OutroVendedorWeb,
      " UPDATE SRQCLI SET  UF_CLI = :UF,    ENDERE_CLI = :ENDERECO,    CEP_CLI = :CEP,     CIDADE_CLI = :CIDADE,     "
      "IBGE = :IBGE,     CONTAT_CLI = :CONTATO,     DATA_NASC = :DATA_NASC,      BAIRRO_CLI = :BAIRRO,      "
      "FONE_CLI = :FONE,      FONE2_CLI = :FONE2,      CELULAR = :CELULAR,      NRO_ENDERECO_CLI = :NRO_ENDERECO,      "
      "DATALT_CLI = :DATALT_CLI,      COMPLEMENTO_ENDER_CLI = :COMPLEMENTO_ENDERECO,      EMAIL = :EMAIL   WHERE "
      "(COD_CLI = :COD_CLI) AND        (EMPRESA = :EMPRESA) ",
      false,
      "  insert into SRQCLI   (COD_CLI, EMPRESA, NOME_CLI,FANTAS_CLI, UF_CLI, ENDERE_CLI, CEP_CLI, "
      "CIDADE_CLI, IBGE, COMENTARIO, CONTAT_CLI, DATA_NASC, DATA_CLI,   BAIRRO_CLI, FONE_CLI,FONE2_CLI,"
      "CELULAR  , CGC_CLI, NRO_ENDERECO_CLI, COMPLEMENTO_ENDER_CLI  , PESSOA,SITUACAO, ATACADISTA, EMAIL, "
      "ID_VEND, DATALT_CLI, inscri_cli )    values   (:CODIGO, :COD_FILIAL, :RAZAO, :NOME_FANTASIA ,:UF, "
      ":ENDERECO, :CEP, :CIDADE, :IBGE, :COMENTARIO, :CONTATO, :DATA_NASC,:DATA_CADASTRO,   :BAIRRO, "
      ":TELEFONE,:TELEFONE2,:CELULAR ,:cnpj_cpf, :NRO_ENDERECO, :COMPLEMENTO_ENDERECO  , :PESSOA, "
      ":SITUACAO, :ATACADISTA, :EMAIL, :CODVEND, :DATALT_CLI, :IE_CLI) ",
      InsertWeb,
      "   Insert Into TBLLOGSALDOCLI   (ID_LOGSALDOCLI, COD_FILIAL, COD_CLI, FILIAL_CLI, EST_FILIAL, "
      "SALDO)   Values   (GEN_ID(TBLLOGSALDOCLI, 1), :COD_FILIAL, :CODIGO ,:COD_FILIAL ,:COD_FILIAL ,0) ",
      SaldoWeb,
      false,
  };
  return p;
}

// The address, contact and dates both statements store.
void BindEndereco(db::Query& q, const DadosCliente& d, bool comDataCadastro) {
  q.Set("UF", db::Param::Text(d.uf));
  q.Set("ENDERECO", db::Param::Text(d.endereco));
  q.Set("CEP", db::Param::Text(d.cep));
  q.Set("CIDADE", db::Param::Text(d.cidade));
  q.Set("IBGE", db::Param::Text(d.ibge));
  q.Set("CONTATO", db::Param::Text(d.contato));
  q.Set("DATA_NASC", DataParam(d.dataNasc));
  if (comDataCadastro) q.Set("DATA_CADASTRO", DataParam(d.dataCadastro));
  q.Set("BAIRRO", db::Param::Text(d.bairro));
  q.Set("CELULAR", db::Param::Text(d.celular));
  q.Set("NRO_ENDERECO", db::Param::Text(d.nro));
  q.Set("DATALT_CLI", Agora());
  q.Set("COMPLEMENTO_ENDERECO", db::Param::Text(d.complemento));
  q.Set("EMAIL", db::Param::Text(d.email));
}

Resposta GravaCliente(Context& ctx, const PerfilCliente& perfil, DadosCliente& d) {
  auto& dm = ctx.SessaoAtual().DM();
  if (auto achado = perfil.procura(dm, d)) {
    if (auto recusa = perfil.outroVendedor(*achado, d)) return std::move(*recusa);
    db::Query q(dm, perfil.update);
    BindEndereco(q, d, perfil.updateComDataCadastro);
    q.Set("FONE", db::Param::Text(d.telefone));
    q.Set("FONE2", db::Param::Text(d.telefone2));
    q.Set("COD_CLI", db::Param::Int(achado->codigo));
    q.Set("EMPRESA", db::Param::Int(achado->empresa));
    q.Execute();
    return {2, "Update cliente", Envelope::Full, CodigoEmpresa(achado->codigo, achado->empresa)};
  }

  const std::int64_t codigo = dm.NextGenerator("CONT_CODCLI");
  const std::int64_t empresa = EmpresaConfig(dm);
  db::Query q(dm, perfil.insert);
  BindEndereco(q, d, false);
  q.Set("DATA_CADASTRO", DataCadastroInsert(d.dataCadastro));
  q.Set("CODIGO", db::Param::Int(codigo));
  q.Set("COD_FILIAL", db::Param::Int(empresa));
  q.Set("RAZAO", db::Param::Text(d.nome));
  q.Set("NOME_FANTASIA", db::Param::Text(d.fantasia));
  q.Set("COMENTARIO", db::Param::Text(""));
  q.Set("TELEFONE", db::Param::Text(d.telefone));
  q.Set("TELEFONE2", db::Param::Text(d.telefone2));
  q.Set("cnpj_cpf", db::Param::Text(d.cnpj));
  q.Set("PESSOA", db::Param::Text(d.pessoa));
  q.Set("SITUACAO", db::Param::Text("L"));
  q.Set("IE_CLI", db::Param::Text(d.ie));
  for (auto& [nome, valor] : perfil.valoresInsert(dm, d)) q.Set(nome, std::move(valor));
  q.Execute();

  db::Query s(dm, perfil.saldo);
  for (auto& [nome, valor] : perfil.valoresSaldo(codigo, empresa)) s.Set(nome, std::move(valor));
  s.Execute();
  return {1, "Insert cliente", Envelope::Full, CodigoEmpresa(codigo, empresa)};
}

void PostCliente(Context& ctx, const PerfilCliente& perfil) {
  Postagem<DadosCliente> p;
  p.jsonInvalido = TextoJsonInvalido();
  p.leitura = {-2, "Erro post clientes: Erro :", Envelope::None};
  p.faltas = {-2, "", Envelope::EndsOnly};
  p.gravacao = {-3, "Erro Insert cliente:", Envelope::Full};
  p.le = [&perfil](Context&, const Corpo& c, Faltas& faltas) {
    if (perfil.registra) log::Info("Post Cliente Json" + json::Write(c.Json()));
    DadosCliente d;
    for (const Campo& campo : perfil.campos) LeCampo(c, campo, d, faltas);
    perfil.documento(d);
    return d;
  };
  p.grava = [&perfil](Context& ctx, DadosCliente& d, Faltas&) { return GravaCliente(ctx, perfil, d); };
  if (perfil.registra)
    p.registra = [](int codigo, const std::string& texto) {
      if (codigo == 2)
        log::Info("Update: " + texto);
      else if (codigo == 1)
        log::Info(texto);
      else
        log::Error(texto);
    };
  Post(ctx, p);
}

void SetCliente(Context& ctx) { PostCliente(ctx, PerfilTablet()); }

void SetClienteWEB(Context& ctx) { PostCliente(ctx, PerfilWeb()); }

}  // namespace

web::RouteTable RotasClientes() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  return {
      // No error answer of its own: a refused filter or a database error is
      // the engine's error answer.
      {.method = "GET", .path = "/clientes", .action = "GetClientes", .handler = GetClientes, .tx = Tx::Snapshot,
       .errors = Errors::Framework, .reader = Reader::Lista,
       .summary = "A page of the customers for the sales-force tablets, with their credit balance."},
      {.method = "GET", .path = "/clientes/count", .action = "GetCountClientes", .handler = GetCountClientes,
       .tx = Tx::ReadCommitted, .errors = Errors::Erro, .errorPrefix = "API Tessaro erro SQL clientes count :",
       .reader = Reader::Lista, .summary = "The number of customers of the tablets' listing."},
      {.method = "POST", .path = "/cliente", .action = "SetCliente", .handler = SetCliente, .tx = Tx::Write,
       .body = true,
       .summary = "Registers a customer sent by a tablet, or updates the address and contact data of one of the "
                  "seller's own customers."},
      {.method = "GET", .path = "/web/clientes", .action = "GetClientesWEB", .handler = GetClientesWEB,
       .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL clientes:",
       .reader = Reader::ClientesWeb, .summary = "A page of the customers with a CPF or CNPJ, for the web shop."},
      {.method = "POST", .path = "/web/cliente", .action = "SetClienteWEB", .handler = SetClienteWEB,
       .tx = Tx::Write, .body = true, .summary = "Registers or updates a web-shop buyer as an ERP customer."},
  };
}

}  // namespace tessaro::routes
