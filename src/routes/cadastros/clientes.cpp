// Customers of the tablets and of the web shop: the customer lists, their
// count, and the registration or update of a customer by a tablet or by the
// web shop.
//
// A customer is the pair (COD_CLI, EMPRESA) of SRQCLI, always listed together
// with its credit row of TBLSALDOCLIENTE. New customers take their code from
// CONT_CODCLI and their branch from CONFIG.
#include <cmath>

#include "controllers/common.h"
#include "controllers/articles/clientes.h"
#include "controllers/routes.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/params.h"
#include "web/session.h"

namespace tessaro::controllers {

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
  const web::TabletSettings t = web::GetTabletSettings();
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
  web::QueryParams p = web::LeParametrosLista(ctx.req.query, ctx.Settings().LimitPadrao());
  log::Info("Json get cliente:  skip :" + p.paging + " filter:" + p.filterText + " orderby : " + p.orderClause +
            " skip_transacao " + std::to_string(p.skip));
  // No error answer of its own: a refused filter or a database error goes to
  // the framework's error handling.
  p.Check();
  web::VerificaTransacao(ctx, db::Isolation::Snapshot, p.skip == 0);
  const std::string sql = "   SELECT  " + p.paging + clientes::kColunasCliente + "  FROM " +
                          " SRQCLI , tblsaldocliente " + " WHERE srqcli.cod_cli = tblsaldocliente.cod_cli AND " +
                          " SRQCLI.empresa = tblsaldocliente.filial_cli " + clientes::CondicaoLista(ctx) +
                          p.filter.sql + p.orderClause;
  log::Info("Sql cliente: " + sql);
  db::Query q(ctx.SessaoAtual().DM(), sql);
  p.filter.BindTo(q);
  q.Open();
  Value o = web::CreateJson(ctx);
  Value lista = Value::Array();
  std::int64_t lidos = 0;
  while (q.Next()) {
    ++lidos;
    if (clientes::SemIdentificacao(q)) {
      log::Error("Cliente sem informações válidas :" + q.Field("NOME_CLI").AsString());
      continue;
    }
    Value c = Value::Object();
    clientes::AdicionaCliente(q, c);
    lista.Push(std::move(c));
  }
  o.Add("clientes", std::move(lista));
  o.Add("Count", Value::Int(lidos));
  web::EndsJson(ctx, o);
}

void GetCountClientes(Context& ctx) {
  try {
    web::QueryParams p = web::LeParametrosLista(ctx.req.query, ctx.Settings().LimitPadrao());
    p.Check();
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    const std::string sql =
        " select  count( SRQCLI.COD_CLI) as total  FROM  SRQCLI , tblsaldocliente  WHERE srqcli.cod_cli = "
        "tblsaldocliente.cod_cli AND  SRQCLI.empresa = tblsaldocliente.filial_cli " +
        p.filter.sql + clientes::CondicaoLista(ctx);
    db::Query q(ctx.SessaoAtual().DM(), sql);
    p.filter.BindTo(q);
    q.Open();
    RespondeContagem(ctx, q);
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, std::string("API Tessaro erro SQL clientes count :") + e.what());
  }
}

void GetClientesWEB(Context& ctx) {
  std::string sql;
  try {
    web::QueryParams p = web::LeParametrosClientesWeb(ctx.req.query, ctx.Settings().LimitPadrao());
    p.Check();
    web::VerificaTransacao(ctx, db::Isolation::Snapshot, p.skip == 0);
    sql = "   SELECT  " + p.paging +
          " SRQCLI.COD_CLI, EMPRESA, NOME_CLI, SRQCLI.fantas_cli, CGC_CLI, EMAIL, SRQCLI.fone_cli, "
          "SRQCLI.fone2_cli, CELULAR, SRQCLI.contat_cli, SRQCLI.endere_cli, SRQCLI.nro_endereco_cli, "
          "SRQCLI.complemento_ender_cli, SRQCLI.bairro_cli, CIDADE_CLI, UF_CLI, CEP_CLI, SALDO, LIMITE_CRED, "
          "SRQCLI.data_cli, DATA_ULT_MOV, SITUACAO, ID_VEND, COMENTARIO, IBGE, DATA_NASC, ATACADISTA, inscri_cli, "
          "plano_padrao " +
          "  FROM " + " SRQCLI , tblsaldocliente " + " WHERE srqcli.cod_cli = tblsaldocliente.cod_cli AND " +
          " (replace(replace(replace(replace(srqcli.cgc_cli,'.',''),'-',''),'/',''),' ','') <>'') AND " +
          " SRQCLI.empresa = tblsaldocliente.filial_cli " + p.filter.sql + p.orderClause;
    db::Query q(ctx.SessaoAtual().DM(), sql);
    p.filter.BindTo(q);
    q.Open();
    Value o = web::CreateJson(ctx);
    Value lista = Value::Array();
    std::int64_t n = 0;
    while (q.Next()) {
      ++n;
      Value c = Value::Object();
      c.Add("CODIGO", Inteiro(q.Field("COD_CLI")));
      c.Add("NOME", Texto(q.Field("NOME_CLI")));
      c.Add("FANTASIA", Texto(q.Field("FANTAS_CLI")));
      c.Add("CNPJ_CPF", Texto(q.Field("CGC_CLI")));
      c.Add("IE", Texto(q.Field("INSCRI_CLI")));
      c.Add("EMAIL", Texto(q.Field("EMAIL")));
      c.Add("TELEFONE", Texto(q.Field("FONE_CLI")));
      c.Add("TELEFONE2", Texto(q.Field("FONE2_CLI")));
      c.Add("CELULAR", Texto(q.Field("CELULAR")));
      c.Add("CONTATO", Texto(q.Field("CONTAT_CLI")));
      c.Add("ENDERECO", Texto(q.Field("ENDERE_CLI")));
      c.Add("NRO_ENDERECO", Texto(q.Field("NRO_ENDERECO_CLI")));
      c.Add("COMPLEMENTO_ENDERECO", Texto(q.Field("COMPLEMENTO_ENDER_CLI")));
      c.Add("BAIRRO", Texto(q.Field("BAIRRO_CLI")));
      c.Add("CIDADE", Texto(q.Field("CIDADE_CLI")));
      c.Add("UF", Texto(q.Field("UF_CLI")));
      c.Add("CEP", Texto(q.Field("CEP_CLI")));
      c.Add("DATA_CADASTRO", Texto(q.Field("DATA_CLI")));
      c.Add("DATA_ULT_COMP", Texto(q.Field("DATA_ULT_MOV")));
      c.Add("SITUACAO", Texto(q.Field("SITUACAO")));
      c.Add("COMENTARIO", Texto(q.Field("COMENTARIO")));
      c.Add("IBGE", Texto(q.Field("IBGE")));
      c.Add("DATA_NASC", Texto(q.Field("DATA_NASC")));
      lista.Push(std::move(c));
    }
    o.Add("clientes", std::move(lista));
    o.Add("Count", Value::Int(n));
    web::EndsJson(ctx, o);
  } catch (const std::exception& e) {
    web::ErrorAnswer(ctx, "MVCBr erro SQL clientes:" + sql + " Erro :" + e.what());
  }
}

// ---- POST /cliente, /web/cliente --------------------------------------------------

// The status answer of the customer posts; answers the JSON text for the log.
std::string Responde(Context& ctx, int code, const std::string& text, Envelope envelope,
                     Value extras = Value::Object()) {
  Value o = envelope == Envelope::Full ? web::CreateJson(ctx) : Value::Object();
  o.Add("CodStatus", Value::Int(code));
  o.Add("DescricaoStatus", Value::Str(text));
  for (auto& [k, v] : extras.Members()) o.Add(k, v);
  if (code < 0) ctx.Fail();  // nothing of a refused post stays
  if (envelope == Envelope::None)
    web::Render(ctx, o);
  else
    web::EndsJson(ctx, o);
  return json::Write(o);
}

Value CodigoEmpresa(std::int64_t cod, std::int64_t empresa) {
  Value v = Value::Object();
  v.Add("cod_cli", Value::Int(cod));
  v.Add("empresa", Value::Int(empresa));
  return v;
}

// Reads the text keys of a post in order: a missing key is collected, a
// present one is returned (empty when missing).
std::string LeTexto(const Corpo& c, const std::string& key, Faltas& faltas) {
  auto t = c.OptTexto(key);
  if (!t) {
    faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key);
    return {};
  }
  return *t;
}

std::int64_t LeInteiro(const Corpo& c, const std::string& key, Faltas& faltas) {
  auto n = c.OptInteiro(key);  // a text that is no integer throws
  if (!n) {
    faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key);
    return 0;
  }
  return *n;
}

// A date key: the text as sent, checked for the date form. `obrigatorio`: a
// missing key is collected; otherwise an empty text means "no date".
std::string LeData(const Corpo& c, const std::string& key, bool obrigatorio, Faltas& faltas) {
  auto t = c.OptTexto(key);
  if (!t) {
    if (obrigatorio) faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key);
    return {};
  }
  if ((obrigatorio || !t->empty()) && !DataHoraBr(*t))
    faltas.Adiciona(ComoEnviado("Campo " + key + " com formato inválido"));
  return *t;
}

// A date bound from a checked text: its date part.
db::Param DataParam(const std::string& text) {
  if (text.empty()) return db::Param::Null();
  return db::Param::OfDate(DataHoraBr(text)->date);
}

// The registration date of a new customer is stored from a text that must be
// a date alone: a date with a time passes the check but is not a date.
db::Param DataCadastroInsert(const std::string& text) {
  if (text.size() != 10) throw std::runtime_error("'" + text + "' is not a valid date");
  return DataParam(text);
}

db::Param TextoOuVazio(const std::string& s) { return db::Param::Text(s); }

// The moment of the change: the customer feed compares it with the tablets'
// watermarks, which carry a time.
db::Param Agora() { return db::Param::OfTimestamp(util::LocalDateTime(util::Now())); }

struct Encontrado {
  std::int64_t cod = 0;
  std::int64_t empresa = 0;
  std::int64_t vend = 0;
};

// The first row of a lookup; found when its cod_cli is not 0.
std::optional<Encontrado> Procura(db::Connection& dm, const std::string& where, const std::string& param,
                                  db::Param valor) {
  db::Query q(dm, " select srqcli.cod_cli, srqcli.empresa, srqcli.ID_VEND  from srqcli  where " + where);
  if (!param.empty()) q.Set(param, std::move(valor));
  q.Open();
  if (!q.Next()) return std::nullopt;
  Encontrado e{q.Field("COD_CLI").AsInteger(), q.Field("EMPRESA").AsInteger(), q.Field("ID_VEND").AsInteger()};
  if (e.cod == 0) return std::nullopt;
  return e;
}

std::int64_t EmpresaConfig(db::Connection& dm) {
  db::Query q(dm, "SELECT EMPRESA FROM CONFIG");
  q.Open();
  return q.Next() ? q.Field("EMPRESA").AsInteger() : 0;
}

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
  if (!ie.empty() && web::Trim(ie) != "ISENTO") return "R";
  return "F";
}

const char* const kUpdateCliente =
    " UPDATE SRQCLI SET  UF_CLI = :UF,    ENDERE_CLI = :ENDERECO,    CEP_CLI = :CEP,     CIDADE_CLI = :CIDADE,     "
    "IBGE = :IBGE,     CONTAT_CLI = :CONTATO,     DATA_NASC = :DATA_NASC,      DATA_CLI = :DATA_CADASTRO,      "
    "BAIRRO_CLI = :BAIRRO,      FONE_CLI = :FONE,      FONE2_CLI = :FONE2,      CELULAR = :CELULAR,      "
    "NRO_ENDERECO_CLI = :NRO_ENDERECO,      DATALT_CLI = :DATALT_CLI,      COMPLEMENTO_ENDER_CLI = "
    ":COMPLEMENTO_ENDERECO,      EMAIL = :EMAIL   WHERE (COD_CLI = :COD_CLI) AND        (EMPRESA = :EMPRESA) ";

const char* const kUpdateClienteWeb =
    " UPDATE SRQCLI SET  UF_CLI = :UF,    ENDERE_CLI = :ENDERECO,    CEP_CLI = :CEP,     CIDADE_CLI = :CIDADE,     "
    "IBGE = :IBGE,     CONTAT_CLI = :CONTATO,     DATA_NASC = :DATA_NASC,      BAIRRO_CLI = :BAIRRO,      "
    "FONE_CLI = :FONE,      FONE2_CLI = :FONE2,      CELULAR = :CELULAR,      NRO_ENDERECO_CLI = :NRO_ENDERECO,      "
    "DATALT_CLI = :DATALT_CLI,      COMPLEMENTO_ENDER_CLI = :COMPLEMENTO_ENDERECO,      EMAIL = :EMAIL   WHERE "
    "(COD_CLI = :COD_CLI) AND        (EMPRESA = :EMPRESA) ";

// What both posts store: address, contact and dates.
struct Endereco {
  std::string email, endereco, contato, cidade, bairro, complemento, nro, uf, cep, ibge;
  std::string celular, telefone2, telefone;
  std::string dataCadastro, dataNasc;
};

void BindEndereco(db::Query& q, const Endereco& d, bool comDataCadastro) {
  q.Set("UF", TextoOuVazio(d.uf));
  q.Set("ENDERECO", TextoOuVazio(d.endereco));
  q.Set("CEP", TextoOuVazio(d.cep));
  q.Set("CIDADE", TextoOuVazio(d.cidade));
  q.Set("IBGE", TextoOuVazio(d.ibge));
  q.Set("CONTATO", TextoOuVazio(d.contato));
  q.Set("DATA_NASC", DataParam(d.dataNasc));
  if (comDataCadastro) q.Set("DATA_CADASTRO", DataParam(d.dataCadastro));
  q.Set("BAIRRO", TextoOuVazio(d.bairro));
  q.Set("CELULAR", TextoOuVazio(d.celular));
  q.Set("NRO_ENDERECO", TextoOuVazio(d.nro));
  q.Set("DATALT_CLI", Agora());
  q.Set("COMPLEMENTO_ENDERECO", TextoOuVazio(d.complemento));
  q.Set("EMAIL", TextoOuVazio(d.email));
}

void AtualizaCliente(db::Connection& dm, const char* sql, const Endereco& d, const Encontrado& e,
                     bool comDataCadastro) {
  db::Query q(dm, sql);
  BindEndereco(q, d, comDataCadastro);
  q.Set("FONE", TextoOuVazio(d.telefone));
  q.Set("FONE2", TextoOuVazio(d.telefone2));
  q.Set("COD_CLI", db::Param::Int(e.cod));
  q.Set("EMPRESA", db::Param::Int(e.empresa));
  q.Execute();
}

void SetCliente(Context& ctx) {
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    auto corpo = Corpo::Parse(ctx.req.body);
    if (!corpo) {
      Responde(ctx, -1, TextoJsonInvalido(), Envelope::EndsOnly);
      return;
    }
    log::Info("Post Cliente Json" + json::Write(corpo->Json()));

    const Corpo& c = *corpo;
    Faltas faltas;
    const std::int64_t codCli = LeInteiro(c, "COD_CLI", faltas);
    LeInteiro(c, "EMPRESA", faltas);  // presence only
    const std::int64_t atacadista = LeInteiro(c, "ATACADISTA", faltas);
    const std::int64_t mei = LeInteiro(c, "MEI_CLI", faltas);
    const std::int64_t codVend = LeInteiro(c, "CODVEND", faltas);
    Endereco d;
    d.email = LeTexto(c, "EMAIL", faltas);
    const std::string cgc = LeTexto(c, "CGC_CLI", faltas);
    const std::string fantasia = LeTexto(c, "NOME_FANTASIA", faltas);
    const std::string nome = LeTexto(c, "NOME_CLI", faltas);
    const std::string ie = c.OptTexto("IE_CLI").value_or("");
    d.endereco = LeTexto(c, "ENDERECO", faltas);
    d.contato = LeTexto(c, "CONTATO", faltas);
    d.cidade = LeTexto(c, "CIDADE", faltas);
    d.bairro = LeTexto(c, "BAIRRO", faltas);
    d.complemento = LeTexto(c, "COMPLEMENTO_ENDERECO", faltas);
    d.nro = LeTexto(c, "NRO_ENDERECO", faltas);
    d.uf = LeTexto(c, "UF", faltas);
    d.cep = LeTexto(c, "CEP", faltas);
    d.ibge = LeTexto(c, "IBGE", faltas);
    d.celular = util::RemoveEspacos(LeTexto(c, "CELULAR", faltas));
    d.telefone2 = util::RemoveEspacos(LeTexto(c, "TELEFONE2", faltas));
    d.telefone = util::RemoveEspacos(LeTexto(c, "TELEFONE", faltas));
    d.dataCadastro = LeData(c, "DATA_CADASTRO", true, faltas);
    d.dataNasc = LeData(c, "DATA_NASC", false, faltas);

    // A text longer than a masked CNPJ is no CPF/CNPJ: 36 characters are the
    // tablet's own identifier of a customer without document.
    std::string cnpj = cgc, refer1;
    if (util::Utf8Length(cgc) > 18) {
      if (util::Utf8Length(cgc) == 36) refer1 = cgc;
      cnpj.clear();
    }

    if (!faltas.Vazio()) {
      log::Error(Responde(ctx, -2, faltas.Texto(), Envelope::EndsOnly));
      return;
    }

    auto& dm = ctx.SessaoAtual().DM();
    try {
      std::optional<Encontrado> achado;
      if (codCli != 0)
        achado = Procura(dm, "srqcli.cod_cli = :cod_cli", "cod_cli", db::Param::Int(codCli));
      else if (!cnpj.empty())
        achado = Procura(dm, "srqcli.cgc_cli = :cnpj", "cnpj", db::Param::Text(cnpj));

      if (achado && achado->vend != codVend) {
        log::Error(Responde(ctx, -5,
                            ComoEnviado("Atualização não realizada devido ao cliente ") + nome +
                                " estar vinculado a outro vendedor",
                            Envelope::Full, CodigoEmpresa(achado->cod, achado->empresa)));
        return;
      }
      if (achado) {
        AtualizaCliente(dm, kUpdateCliente, d, *achado, true);
        dm.Commit();
        log::Info("Update: " +
                  Responde(ctx, 2, "Update cliente", Envelope::Full, CodigoEmpresa(achado->cod, achado->empresa)));
        return;
      }

      const std::int64_t codigo = dm.NextGenerator("CONT_CODCLI");
      const std::int64_t empresa = EmpresaConfig(dm);
      db::Query q(dm,
                  "  insert into SRQCLI   (COD_CLI, EMPRESA, NOME_CLI,FANTAS_CLI, UF_CLI, ENDERE_CLI, CEP_CLI, "
                  "CIDADE_CLI, IBGE, COMENTARIO, CONTAT_CLI, DATA_NASC, DATA_CLI, REFER1_CLI,   BAIRRO_CLI, "
                  "FONE_CLI,FONE2_CLI,CELULAR  , CGC_CLI, NRO_ENDERECO_CLI, COMPLEMENTO_ENDER_CLI  , PESSOA,SITUACAO, "
                  "ATACADISTA, EMAIL, ID_VEND, DATALT_CLI, inscri_cli, TIPO_CLI, EMAIL_NFE, MEI_CLI  )    values   "
                  "(:CODIGO, :COD_FILIAL, :RAZAO, :NOME_FANTASIA ,:UF, :ENDERECO, :CEP, :CIDADE, :IBGE, :COMENTARIO, "
                  ":CONTATO, :DATA_NASC,:DATA_CADASTRO, :REFER1_CLI,   :BAIRRO, :TELEFONE,:TELEFONE2,:CELULAR "
                  ",:cnpj_cpf, :NRO_ENDERECO, :COMPLEMENTO_ENDERECO  , :PESSOA, :SITUACAO, :ATACADISTA, :EMAIL, "
                  ":CODVEND, :DATALT_CLI, :IE_CLI, :TIPO_CLI, :EMAIL, :MEI_CLI) ");
      BindEndereco(q, d, false);
      q.Set("DATA_CADASTRO", DataCadastroInsert(d.dataCadastro));
      q.Set("CODIGO", db::Param::Int(codigo));
      q.Set("COD_FILIAL", db::Param::Int(empresa));
      q.Set("RAZAO", db::Param::Text(nome));
      q.Set("NOME_FANTASIA", db::Param::Text(fantasia));
      q.Set("COMENTARIO", db::Param::Text(""));
      q.Set("REFER1_CLI", db::Param::Text(refer1));
      q.Set("TELEFONE", db::Param::Text(d.telefone));
      q.Set("TELEFONE2", db::Param::Text(d.telefone2));
      q.Set("cnpj_cpf", db::Param::Text(cnpj));
      q.Set("PESSOA", db::Param::Text(util::Utf8Length(cnpj) < 15 ? "F" : "J"));
      q.Set("SITUACAO", db::Param::Text("L"));
      q.Set("ATACADISTA", db::Param::Int(atacadista));
      q.Set("CODVEND", db::Param::Int(codVend));
      q.Set("IE_CLI", db::Param::Text(ie));
      q.Set("TIPO_CLI", db::Param::Text(TipoCliente(dm, atacadista, ie)));
      q.Set("MEI_CLI", db::Param::Int(mei));
      q.Execute();

      db::Query s(dm,
                  " INSERT INTO TBLSALDOCLIENTE (ID_SALDOCLIENTE, COD_FILIAL, COD_CLI, FILIAL_CLI, EST_FILIAL, SALDO) "
                  "\r\n VALUES (GEN_ID(TBLSALDOCLIENTE, 1), :COD_FILIAL, :COD_CLI, :FILIAL_CLI, :EST_FILIAL, 0);   "
                  "       ");
      s.Set("COD_FILIAL", db::Param::Int(empresa));
      s.Set("COD_CLI", db::Param::Int(codigo));
      s.Set("FILIAL_CLI", db::Param::Int(empresa));
      s.Set("EST_FILIAL", db::Param::Int(empresa));
      s.Execute();
      dm.Commit();
      log::Info(Responde(ctx, 1, "Insert cliente", Envelope::Full, CodigoEmpresa(codigo, empresa)));
    } catch (const std::exception& e) {
      log::Error(Responde(ctx, -3, "Erro Insert cliente:" + std::string(e.what()), Envelope::Full));
    }
  } catch (const std::exception& e) {
    std::string texto = Responde(ctx, -2, "Erro post clientes: Erro :" + std::string(e.what()), Envelope::None);
    log::Error(texto);
  }
}

void SetClienteWEB(Context& ctx) {
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    auto corpo = Corpo::Parse(ctx.req.body);
    if (!corpo) {
      Responde(ctx, -1, TextoJsonInvalido(), Envelope::EndsOnly);
      return;
    }
    const Corpo& c = *corpo;
    Faltas faltas;
    const std::int64_t codigoCorpo = LeInteiro(c, "CODIGO", faltas);
    Endereco d;
    d.email = LeTexto(c, "EMAIL", faltas);
    const std::string doc = LeTexto(c, "CNPJ_CPF", faltas);
    const std::string fantasia = LeTexto(c, "FANTASIA", faltas);
    const std::string nome = LeTexto(c, "NOME", faltas);
    const std::string ie = c.OptTexto("IE").value_or("");
    d.endereco = LeTexto(c, "ENDERECO", faltas);
    d.contato = LeTexto(c, "CONTATO", faltas);
    d.celular = LeTexto(c, "CELULAR", faltas);
    d.telefone2 = LeTexto(c, "TELEFONE2", faltas);
    d.telefone = LeTexto(c, "TELEFONE", faltas);
    d.cidade = LeTexto(c, "CIDADE", faltas);
    d.bairro = LeTexto(c, "BAIRRO", faltas);
    d.complemento = LeTexto(c, "COMPLEMENTO_ENDERECO", faltas);
    d.nro = LeTexto(c, "NRO_ENDERECO", faltas);
    d.uf = LeTexto(c, "UF", faltas);
    d.cep = LeTexto(c, "CEP", faltas);
    d.dataCadastro = LeData(c, "DATA_CADASTRO", true, faltas);
    d.dataNasc = LeData(c, "DATA_NASC", false, faltas);
    d.ibge = LeTexto(c, "IBGE", faltas);

    // Only a 14-character text is a CNPJ; anything else is masked as a CPF.
    std::string cnpj, pessoa;
    if (util::Utf8Length(doc) == 14) {
      util::FormataCnpj(doc, cnpj);
      pessoa = "J";
    } else {
      cnpj = util::FormataCpf(doc);
      pessoa = "F";
    }

    if (!faltas.Vazio()) {
      Responde(ctx, -2, faltas.Texto(), Envelope::EndsOnly);
      return;
    }

    auto& dm = ctx.SessaoAtual().DM();
    try {
      // A document without a single digit names nobody: looking it up would
      // find some unrelated customer without document.
      auto porDocumento = [&]() -> std::optional<Encontrado> {
        if (util::SomenteNumeros(cnpj).empty()) return std::nullopt;
        return Procura(dm, "srqcli.cgc_cli = :cnpj", "cnpj", db::Param::Text(cnpj));
      };
      std::optional<Encontrado> achado;
      if (codigoCorpo < 1) {
        achado = porDocumento();
      } else {
        achado = Procura(dm, "srqcli.cod_cli = :cod_cli", "cod_cli", db::Param::Int(codigoCorpo));
        if (!achado) achado = porDocumento();
      }

      if (achado) {
        if (achado->vend != 0) {
          Value extra = Value::Object();
          extra.Add("codigo", Value::Int(achado->cod));
          Responde(ctx, -5, ComoEnviado("Update não realizado devido ao cliente estar vinculado a outro vendedor"),
                   Envelope::Full, std::move(extra));
          return;
        }
        AtualizaCliente(dm, kUpdateClienteWeb, d, *achado, false);
        dm.Commit();
        Responde(ctx, 2, "Update cliente", Envelope::Full, CodigoEmpresa(achado->cod, achado->empresa));
        return;
      }

      const std::int64_t codigo = dm.NextGenerator("CONT_CODCLI");
      const std::int64_t empresa = EmpresaConfig(dm);
      db::Query q(dm,
                  "  insert into SRQCLI   (COD_CLI, EMPRESA, NOME_CLI,FANTAS_CLI, UF_CLI, ENDERE_CLI, CEP_CLI, "
                  "CIDADE_CLI, IBGE, COMENTARIO, CONTAT_CLI, DATA_NASC, DATA_CLI,   BAIRRO_CLI, FONE_CLI,FONE2_CLI,"
                  "CELULAR  , CGC_CLI, NRO_ENDERECO_CLI, COMPLEMENTO_ENDER_CLI  , PESSOA,SITUACAO, ATACADISTA, EMAIL, "
                  "ID_VEND, DATALT_CLI, inscri_cli )    values   (:CODIGO, :COD_FILIAL, :RAZAO, :NOME_FANTASIA ,:UF, "
                  ":ENDERECO, :CEP, :CIDADE, :IBGE, :COMENTARIO, :CONTATO, :DATA_NASC,:DATA_CADASTRO,   :BAIRRO, "
                  ":TELEFONE,:TELEFONE2,:CELULAR ,:cnpj_cpf, :NRO_ENDERECO, :COMPLEMENTO_ENDERECO  , :PESSOA, "
                  ":SITUACAO, :ATACADISTA, :EMAIL, :CODVEND, :DATALT_CLI, :IE_CLI) ");
      BindEndereco(q, d, false);
      q.Set("DATA_CADASTRO", DataCadastroInsert(d.dataCadastro));
      q.Set("CODIGO", db::Param::Int(codigo));
      q.Set("COD_FILIAL", db::Param::Int(empresa));
      q.Set("RAZAO", db::Param::Text(nome));
      q.Set("NOME_FANTASIA", db::Param::Text(fantasia));
      q.Set("COMENTARIO", db::Param::Text(""));
      q.Set("TELEFONE", db::Param::Text(d.telefone));
      q.Set("TELEFONE2", db::Param::Text(d.telefone2));
      q.Set("cnpj_cpf", db::Param::Text(cnpj));
      q.Set("PESSOA", db::Param::Text(pessoa));
      q.Set("SITUACAO", db::Param::Text("L"));
      q.Set("ATACADISTA", db::Param::Null());
      q.Set("CODVEND", db::Param::Null());
      q.Set("IE_CLI", db::Param::Text(ie));
      q.Execute();

      db::Query s(dm,
                  "   Insert Into TBLLOGSALDOCLI   (ID_LOGSALDOCLI, COD_FILIAL, COD_CLI, FILIAL_CLI, EST_FILIAL, "
                  "SALDO)   Values   (GEN_ID(TBLLOGSALDOCLI, 1), :COD_FILIAL, :CODIGO ,:COD_FILIAL ,:COD_FILIAL ,0) ");
      s.Set("COD_FILIAL", db::Param::Int(empresa));
      s.Set("CODIGO", db::Param::Int(codigo));
      s.Execute();
      dm.Commit();
      Responde(ctx, 1, "Insert cliente", Envelope::Full, CodigoEmpresa(codigo, empresa));
    } catch (const std::exception& e) {
      Responde(ctx, -3, "Erro Insert cliente:" + std::string(e.what()), Envelope::Full);
    }
  } catch (const std::exception& e) {
    Responde(ctx, -2, "Erro post clientes: Erro :" + std::string(e.what()), Envelope::None);
  }
}

}  // namespace

void RegisterClientesRoutes(web::Engine& e) {
  e.AddRoute("GET", "/clientes", "TArticlesController", "GetClientes", GetClientes);
  e.AddRoute("GET", "/clientes/count", "TArticlesController", "GetCountClientes", GetCountClientes);
  e.AddRoute("POST", "/cliente", "TArticlesController", "SetCliente", SetCliente);
  e.AddRoute("GET", "/web/clientes", "TArticlesController", "GetClientesWEB", GetClientesWEB);
  e.AddRoute("POST", "/web/cliente", "TArticlesController", "SetClienteWEB", SetClienteWEB);
}

}  // namespace tessaro::controllers
