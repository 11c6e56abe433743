// Company, configuration, users, sellers and payment methods: the master data
// a tablet or collector loads before it can work. Read-only.
#include <functional>

#include "routes/common.h"
#include "util/ascii.h"
#include "util/data_br.h"
#include "util/inteiro.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/params.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

// ---- GET /config ------------------------------------------------------------------

// How one key of the tablet configuration is filled.
struct ChaveConfig {
  // The name the value takes in the JSON object of one configuration row.
  const char* key;
  // The column of the kSqlConfig row the value is read from.
  const char* column;
  // Required keys fail the request when their column cannot be read; the
  // others fall back to `fallback`.
  bool required;
  // Turns the read field into the JSON value; when empty, ValorConfig reads the column with
  // Inteiro instead.
  std::function<Value(const db::Field&)> render;  // empty: integer
  // Consulted only for keys that are not required and only after reading the column threw; when
  // empty, Zero supplies the value.
  std::function<Value(const Context&)> fallback;  // empty: 0
};

// The default fallback of optional keys, so a missing column becomes 0 instead of failing the
// listing.
Value Zero(const Context&) { return Value::Int(0); }
// The fallback of the decimal keys: the same text form Decimal yields, so the tablet always gets a
// string for them.
Value ZeroDecimal(const Context&) { return Value::Str("0.00"); }

// Only the exact text "S" gives 1; "N", a blank, lower-case "s" or NULL text all give 0.
Value FlagS(const db::Field& f) { return Value::Int(f.AsString() == "S" ? 1 : 0); }
// Trims before parsing, so " 3 " gives 3; text that is no integer, such as "" or "abc", gives 0
// and does not throw.
Value InteiroDoTexto(const db::Field& f) {
  auto n = util::ParseInteger(util::Trim(f.AsString()));
  return Value::Int(n ? *n : 0);
}
// Wraps DecimalTexto so it fits the render signature of ChaveConfig.
Value Decimal(const db::Field& f) { return DecimalTexto(f); }

// Built once on first call and kept for the process's life; the order of this vector is the order
// of the keys in each config object. Several keys read a column of another name: USA_GPS reads
// USA_GEOLOCALIZACAO, USA_SINCRONIA_AUTOMATICA reads MODO_BALCAO, and both PLANO_PADRAO and
// COD_PGTO read COD_PADRAO_PLANO_FIN. VENDA_FRACIONADA reads the column that kSqlConfig aliases
// VENDA_FRANCIONADA.
const std::vector<ChaveConfig>& ChavesConfig() {
  // Shorthands for the common rows: no render (integer read) and no fallback (0); req fails the
  // request on a read error, opt does not.
  auto req = [](const char* key, const char* column) { return ChaveConfig{key, column, true, {}, {}}; };
  auto opt = [](const char* key, const char* column) { return ChaveConfig{key, column, false, {}, {}}; };
  static const std::vector<ChaveConfig> chaves = {
      req("PRECO_ESP_VENDA_EXT", "PRECO_ESP_VENDA_EXT"),
      req("PERMITE_VENDA_CLI_BLOQ", "PERMITE_VENDA_CLI_BLOQ"),
      req("PERMITE_EDICAO_PRECO", "PERMITE_EDICAO_PRECO"),
      req("N_PERMITE_VD_SINC_DT", "N_PERMITE_VD_SINC_DT"),
      req("DIAS_SINC_DT", "DIAS_SINC_DT"),
      req("PADRAO_PESQUISA_ORCA", "PADRAO_PESQUISA_ORCA"),
      req("PADRAO_PESQUISA_CLI", "PADRAO_PESQUISA_CLI"),
      req("PADRAO_PESQUISA_PROD", "PADRAO_PESQUISA_PROD"),
      req("SALDO_INICIAL", "SALDO_INICIAL"),
      req("DIAS_HISTORICO", "DIAS_HISTORICO"),
      req("HABILITA_LOG_DET", "HABILITA_LOG_DET"),
      req("PERMITE_EST_ONLINE", "PERMITE_EST_ONLINE"),
      req("USA_GPS", "USA_GEOLOCALIZACAO"),
      req("SEMPRE_CONSULTA_ONLINE", "SEMPRE_CONSULTA_ONLINE"),
      req("USA_DESCONTO_TOT_ORCAMENTO", "USA_DESCONTO_TOT_ORCAMENTO"),
      req("USA_LIMITADOR_DE_DESCONTO", "USA_LIMITADOR_DE_DESCONTO"),
      req("PERC_DESCONTO_MAXIMO", "PERC_DESCONTO_MAXIMO"),
      req("DESC_VIA_INSERCAO", "DESC_VIA_INSERCAO"),
      req("OTIMIZA_INSERT_PRODUTO", "OTIMIZA_INSERT_PRODUTO"),
      req("TECLADO_ALPHANUMERICO", "TECLADO_ALPHANUMERICO"),
      req("ENVIA_EMAIL", "ENVIA_EMAIL"),
      req("MOSTRA_CUSTO_PRODUTO", "MOSTRA_CUSTO_PRODUTO"),
      req("DATA_NASC_OBRIGATORIA", "DATA_NASC_OBRIGATORIA"),
      req("USA_PRECOESP_ATACADO", "USA_PRECOESP_ATACADO"),
      req("USA_SINCRONIA_PROD_IND", "USA_SINCRONIA_PROD_IND"),
      req("USA_CONTROLE_PRECO_MIN", "USA_CONTROLE_PRECO_MIN"),
      req("CARGA_COMPLETA_CLIENTES", "CARGA_COMPLETA_CLIENTES"),
      req("CARGA_COMPLETA_ORCAMENTOS", "CARGA_COMPLETA_ORCAMENTOS"),
      req("OCULTA_CONSULTA_PRECO_ESP", "OCULTA_CONSULTA_PRECO_ESP"),
      req("VENDA_FRACIONADA", "VENDA_FRANCIONADA"),
      req("USA_SINCRONIA_AUTOMATICA", "MODO_BALCAO"),
      req("TEMPO_CICLO_SINCRONIA", "LIMITE_REG_BALCAO"),
      opt("USA_COMENTARIO_CLIENTE", "USA_COMENTARIO_CLIENTE"),
      opt("USA_NFE", "USA_NFE"),
      opt("USA_BOLETO", "USA_BOLETO"),
      opt("USA_MSG_MANIFESTO", "USA_MSG_MANIFESTO"),
      opt("USA_QTD_PROMOCIONAL", "USA_QTD_PROMOCIONAL"),
      opt("USA_PDV", "USA_PDV"),
      opt("DESATIVA_MOSTRA_QTD", "DESATIVA_MOSTRA_QTD"),
      opt("USA_COD_PGTO", "USA_COD_PGTO"),
      opt("USA_ORCAMENTO_BALCAO", "USA_TABLET_BALCAO"),
      {"CLIENTE_PADRAO", "FK_CODCLI", false, {},
       [](const Context& c) { return Value::Int(c.Settings().clientePadrao); }},
      {"PLANO_PADRAO", "COD_PADRAO_PLANO_FIN", false, {},
       [](const Context& c) { return Value::Int(c.Settings().planoPadrao); }},
      {"COD_PGTO", "COD_PADRAO_PLANO_FIN", false, {},
       [](const Context& c) { return Value::Int(c.Settings().planoPadrao); }},
      opt("USA_FRETE", "USA_FRETE"),
      opt("USA_CARTAO_ORCAMENTO", "USA_CARTAO_ORCAMENTO"),
      opt("PERMITE_SUPERV_DEL_ITEM", "PERMITE_SUPERV_DEL_ITEM"),
      opt("USA_CONFERENCIA_CARGA", "USA_CONFERENCIA_NFE_SAIDA"),
      opt("IMP_FDV_ORC_FANTASIA", "IMP_FDV_ORC_FANTASIA"),
      opt("OCULTA_ESTOQUE_OPE", "OCULTA_ESTOQUE_OPE"),
      {"RETIRA_ZERO_CODIGO", "RETIRA_ZERO_CODIGO", false, FlagS, {}},
      opt("CONTROLE_VALIDADE_OBRIGATORIO", "CONTROLE_VALIDADE_OBRIGATORIO"),
      opt("ACRESC_CLIENTE_ISENTO", "ACRESC_CLIENTE_ISENTO"),
      {"PERC_ACRESC_CLIENTE_ISENTO", "PERC_ACRESC_CLIENTE_ISENTO", false, Decimal, ZeroDecimal},
      opt("CLIENTES_CONTROLA_TELEFONES", "CLIENTES_CONTROLA_TELEFONES"),
      {"USA_FILIAIS_FDV", "USA_FILIAIS_FDV", false, InteiroDoTexto, {}},
      opt("USA_BLOQ_SECAO_CID", "USA_BLOQ_SECAO_CID"),
      opt("USA_ORC_P_PEDIDO_FDV", "USA_ORC_P_PEDIDO_FDV"),
      opt("USA_SINCR_PARCIAL_FDV", "USA_SINCR_PARCIAL_FDV"),
      opt("USA_LISTA_PAG_CLI_FDV", "USA_LISTA_PAG_CLI_FDV"),
      opt("USA_FILTRO_PRO_STATUS_FDV", "USA_FILTRO_PRO_STATUS_FDV"),
      opt("USA_CONS_ONLINE_FLUXOCX_FDV", "USA_CONS_ONLINE_FLUXOCX_FDV"),
      opt("USA_ORC_DTA_ENTREGA_FDV", "USA_ORC_DTA_ENTREGA_FDV"),
      opt("DIAS_ATRASO_BLOQUEIO_FDV", "DIAS_ATRASO_BLOQ_ORCA"),
      opt("USA_CHAVE_NFE_FDV", "USA_CHAVE_NFE_FDV"),
      opt("USA_FLEX_FDV", "USA_FLEX_FDV"),
      {"PERC_FLEX_FDV", "PERC_FLEX_FDV", false, Decimal, ZeroDecimal},
      opt("USA_PROD_SOMENTE_EST_FDV", "USA_PROD_SOMENTE_EST_FDV"),
      opt("USA_NOTA_RETORNO_FDV", "USA_NOTA_RETORNO_FDV"),
  };
  return chaves;
}

// A required key calls read() outside any try, so its exception reaches the route and fails the
// whole request with its ErroSql answer. An optional key falls back instead: for example, when
// FK_CODCLI cannot be read, CLIENTE_PADRAO takes Settings().clientePadrao. If the fallback throws
// as well, the value is 0.
Value ValorConfig(const Context& ctx, const db::Query& q, const ChaveConfig& k) {
  // Both paths read the column by name; a name the row lacks throws here, which is what sends
  // optional keys to their fallback.
  auto read = [&] { return k.render ? k.render(q.Field(k.column)) : Inteiro(q.Field(k.column)); };
  if (k.required) return read();
  try {
    return read();
  } catch (const std::exception&) {
    try {
      return k.fallback ? k.fallback(ctx) : Zero(ctx);
    } catch (const std::exception&) {
      return Value::Int(0);
    }
  }
}

// Every row of TBL_CONFIG_TABLET is returned with five extra values taken from the first row of
// CONFIG by sub-selects, so the ERP's switches travel in the same row as the tablet's own.
const char* const kSqlConfig =
    " select TBL_CONFIG_TABLET.* ,   (select first 1 config.USA_TABLET from config ),  (select first 1 "
    "config.USA_TABLET_BALCAO from config ),  (select first 1 config.RETIRA_ZERO_CODIGO from config ),  (select "
    "first 1 config.DIAS_ATRASO_BLOQ_ORCA from config ),  (SELECT FIRST 1 CONFIG.usaqtd VENDA_FRANCIONADA FROM "
    "config)  FROM TBL_CONFIG_TABLET ";

// Answers one object per TBL_CONFIG_TABLET row under "config", each with every key of
// ChavesConfig.
void GetConfig(Context& ctx) {
  log::Info("Json de configuração INICIA :");
  Lista l;
  l.chave = "config";
  l.sql = kSqlConfig;
  // Filters are off, so query-string filters and paging never change kSqlConfig.
  l.filtros = false;
  l.linha = PorLinha([&ctx](const db::Query& q, Value& c) {
    for (const ChaveConfig& k : ChavesConfig()) c.Add(k.key, ValorConfig(ctx, q, k));
  });
  // Receives the finished answer and the number of rows; an empty table is only logged here, and
  // the answer still goes out with an empty list.
  l.depois = [](const Value& o, std::int64_t n) {
    if (n == 0)
      log::Error("Json de configuração SEM registro! Verifique se o configuração no retaguarda config tablet");
    log::Info("Json de configuração :" + json::Write(o));
  };
  Listagem(ctx, l);
}

// ---- GET /empresa --------------------------------------------------------------------

void GetEmpresa(Context& ctx) {
  // JSON key to column pairs for the text values; CODIGO and RAZAO are added before them in the
  // row callback because one is an integer and the other reads EMPRESA.
  static const std::pair<const char*, const char*> textos[] = {
      {"FANTASIA", "FANTASIA"},         {"CNPJ", "CNPJ"},
      {"IE", "INSCRI"},                 {"ENDERECO", "ENDER"},
      {"NRO_ENDERECO", "NRO_ENDERECO"}, {"COMPLEMENTO_ENDERECO", "COMPLEMENTO_ENDER"},
      {"BAIRRO", "BAIRRO"},             {"CIDADE", "CIDADE"},
      {"UF", "UF"},                     {"CEP", "CEP"},
      {"TELEFONE", "FONE"}};
  Lista l;
  l.chave = "empresa";
  l.sql =
      " select tblcapfiliais.codigo, tblcapfiliais.empresa, tblcapfiliais.fantasia,  tblcapfiliais.cnpj, "
      "tblcapfiliais.inscri ,tblcapfiliais.ender, tblcapfiliais.bairro,  tblcapfiliais.cidade, tblcapfiliais.uf,  "
      "tblcapfiliais.cep , tblcapfiliais.fone,  tblcapfiliais.nro_endereco, tblcapfiliais.complemento_ender  from "
      "tblcapfiliais ";
  // The statement has no WHERE clause, so it takes no filter text.
  l.filtros = false;
  l.linha = PorLinha([](const db::Query& q, Value& e) {
    e.Add("CODIGO", Inteiro(q.Field("CODIGO")));
    e.Add("RAZAO", Texto(q.Field("EMPRESA")));
    for (const auto& [key, column] : textos) e.Add(key, Texto(q.Field(column)));
  });
  Listagem(ctx, l);
}

// ---- users and sellers -----------------------------------------------------------

// A seller's name as the tablets print it: letters, digits and blanks only,
// upper case, at most 10 characters.
std::string NomeVendedor(const db::Field& f) {
  // substr keeps shorter names whole and cuts longer ones after their tenth byte; for example,
  // "Ana Souza Lima" becomes "ANA SOUZA " if the helper keeps blanks as described.
  std::string s = util::ToUpper(util::SomenteAlfanumericos(f.AsString()));
  return s.substr(0, 10);
}

// The answer of /usuarios as it goes to the log: the passwords are the users'
// offline logins, so they never reach a log file.
std::string SemSenhas(Value o) {
  // The answer is taken by value, so masking changes only the logged copy and never the passwords
  // sent to the client. Only users that carry a SENHA key get the mask.
  if (Value* lista = o.Find("usuarios"))
    for (Value& u : lista->Items())
      if (u.Find("SENHA")) u.Set("SENHA", Value::Str("******"));
  return json::Write(o);
}

// A column the ERP may lack (older databases): its integer, or 0.
Value InteiroOuZero(const db::Query& q, const char* coluna) {
  // Any read failure gives 0, including a value that is present but not an integer.
  try {
    return Inteiro(q.Field(coluna));
  } catch (const std::exception&) {
    return Value::Int(0);
  }
}

// A paged listing with the list reader: "   SELECT  " + page clause + `corpo`
// + filters + order; `linha` renders each row.
void ListaPaginada(Context& ctx, const std::string& corpo, const char* chave,
                   const std::function<void(const db::Query&, Value&)>& linha,
                   std::function<void(const Value&, std::int64_t)> depois = {},
                   std::function<void(const std::string&)> falha = {}) {
  // The page clause goes right after SELECT. Every body passed here ends inside a WHERE condition
  // (formas_pgto uses WHERE 1 = 1), and the filter text is appended directly after it, followed by
  // the order clause.
  const web::QueryParams& p = ctx.Params();
  Lista l;
  l.chave = chave;
  l.sql = "   SELECT  " + p.paging + corpo + p.filter.sql + p.orderClause;
  l.linha = PorLinha(linha);
  l.depois = std::move(depois);
  l.falha = std::move(falha);
  Listagem(ctx, l);
}

// Only users that have a seller row with the same number and branch are listed; users without a
// seller are left out by the join.
void GetUsuarios(Context& ctx) {
  ListaPaginada(
      ctx,
      std::string(" senha.numero, senha.tipo,  senha.senha,  senha.nome, ") + " vendedor.* " +
          " from senha, vendedor " + " where senha.numero = vendedor.fk_usuario and " +
          " senha.empresa = vendedor.fk_usuario_filial ",
      "usuarios",
      [](const db::Query& q, Value& u) {
        u.Add("NUMERO", Inteiro(q.Field("NUMERO")));
        u.Add("TIPO", Texto(q.Field("TIPO")));
        // The password goes to the client in clear; only the log copy is masked by SemSenhas.
        u.Add("SENHA", Texto(q.Field("SENHA")));
        u.Add("NOME", Texto(q.Field("NOME")));
        u.Add("COD_VEND", Texto(q.Field("COD_VEND")));
        u.Add("NOME_VEND", Value::Str(NomeVendedor(q.Field("NOME_VEND"))));
        u.Add("CELULAR_VEND", Texto(q.Field("CELULAR")));
        u.Add("TELEFONE_VEND", Value::Str(util::VirgulaParaPonto(q.Field("TELEFONE").AsString())));
        u.Add("EMAIL_VEND", Value::Str(util::VirgulaParaPonto(q.Field("EMAIL").AsString())));
        // Read through InteiroOuZero because the column comes from vendedor.* and may not exist in
        // the database.
        u.Add("FILTRO_PROD_INTERNET", InteiroOuZero(q, "FILTRO_PROD_INTERNET"));
      },
      [](const Value& o, std::int64_t) {
        log::Info(SemSenhas(o));
        log::Info("final do processo");
      });
}

// Lists only sellers whose status_vend is 0.
void GetVendedores(Context& ctx) {
  ListaPaginada(
      ctx, std::string("  vendedor.cod_vend , vendedor.nome_vend from vendedor ") + " where vendedor.status_vend = 0 ",
      "vendedores",
      [](const db::Query& q, Value& v) {
        v.Add("COD_VEND", Texto(q.Field("COD_VEND")));
        v.Add("NOME_VEND", Value::Str(NomeVendedor(q.Field("NOME_VEND"))));
      },
      [](const Value& o, std::int64_t) {
        log::Info(json::Write(o));
        log::Info("final do processo");
      });
}

// Unlike /usuarios, every active user is listed (status 0 or NULL), and its seller is found by
// sub-selects; a user without a seller still appears.
void GetUsuariosColeta(Context& ctx) {
  ListaPaginada(
      ctx,
      std::string(
          " senha.*, (select first 1 vendedor.nome_vend from vendedor where vendedor.fk_usuario = senha.numero and "
          "vendedor.fk_usuario_filial = senha.empresa  ),  ") +
          " (select first 1 vendedor.cod_vend from vendedor where vendedor.fk_usuario = senha.numero and "
          "vendedor.fk_usuario_filial = senha.empresa ) " +
          " from senha " + " where ((senha.status_ativo = 0) or (senha.status_ativo is null)) ",
      "usuarios",
      [](const db::Query& q, Value& u) {
        u.Add("NUMERO", Inteiro(q.Field("NUMERO")));
        u.Add("TIPO", Texto(q.Field("TIPO")));
        u.Add("SENHA", Texto(q.Field("SENHA")));
        u.Add("NOME", Texto(q.Field("NOME")));
        // A seller code of zero or less is treated as no seller: the code goes out as the text "0"
        // with an empty name instead of the sub-select's values.
        if (q.Field("COD_VEND").AsInteger() <= 0) {
          u.Add("COD_VEND", Value::Str("0"));
          u.Add("NOME_VEND", Value::Str(""));
        } else {
          u.Add("COD_VEND", Texto(q.Field("COD_VEND")));
          u.Add("NOME_VEND", Texto(q.Field("NOME_VEND")));
        }
        // The contact keys are always empty, but they keep the objects of this list shaped like
        // those of /usuarios.
        u.Add("CELULAR_VEND", Value::Str(""));
        u.Add("TELEFONE_VEND", Value::Str(""));
        u.Add("EMAIL_VEND", Value::Str(""));
      },
      {}, [](const std::string& msg) { log::Error("Erro " + msg); });
}

// ---- payment plans ------------------------------------------------------------------

void GetFormasPgto(Context& ctx) {
  // Payment plans are listed without a fixed condition (WHERE 1 = 1 only gives the filters a place
  // to attach).
  ListaPaginada(ctx,
        "  COD_PLANO,DESC_PLANO,STATUS_ATIVO,NUM_PARC,TAXA_ACRES, indpag_nfe from  SRQPLANOFINANCIAMENTO WHERE 1 = 1 ",
        "formas_pgto", [](const db::Query& q, Value& f) {
          // The plan code goes out through NumeroBruto, not Inteiro.
          f.Add("COD_PGTO", NumeroBruto(q.Field("COD_PLANO")));
          f.Add("DESC_PGTO", Texto(q.Field("DESC_PLANO")));
          f.Add("STATUS", Inteiro(q.Field("STATUS_ATIVO")));
          f.Add("NUM_PARC", Inteiro(q.Field("NUM_PARC")));
          f.Add("TAXA_ACRES", DecimalTexto(q.Field("TAXA_ACRES")));
          // Falls back to 0 when INDPAG_NFE cannot be read.
          f.Add("IND_PAG", InteiroOuZero(q, "INDPAG_NFE"));
        });
}

}  // namespace

// Builds the route table of the master-data reads; lista and contagem fill in the settings that
// the paged lists and the counts share.
web::RouteTable RotasCadastros() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  // Paged lists: snapshot transaction, list reader and ErroSql answers prefixed with prefixo.
  auto lista = [](const char* path, const char* action, web::Handler h, const char* prefixo, const char* resumo) {
    return web::RouteDef{.method = "GET", .path = path, .action = action, .handler = std::move(h),
                         .tx = Tx::Snapshot, .errors = Errors::ErroSql, .errorPrefix = prefixo,
                         .reader = Reader::Lista, .summary = resumo};
  };
  // Counts run Contagem over a fixed statement in a read-committed transaction; the lambda
  // captures the literal's pointer, which lives for the whole program.
  auto contagem = [](const char* path, const char* action, const char* sql, const char* prefixo,
                     const char* resumo) {
    return web::RouteDef{.method = "GET", .path = path, .action = action,
                         .handler = [sql](Context& ctx) { Contagem(ctx, sql); }, .tx = Tx::ReadCommitted,
                         .errors = Errors::Erro, .errorPrefix = prefixo, .summary = resumo};
  };
  // /config and /empresa are spelled out because they use read-committed transactions and no list
  // reader, unlike the paged lists.
  return {
      {.method = "GET", .path = "/config", .action = "GetConfig", .handler = GetConfig, .tx = Tx::ReadCommitted,
       .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL config:",
       .summary = "The tablet configuration (TBL_CONFIG_TABLET, with values of the ERP's CONFIG)."},
      {.method = "GET", .path = "/empresa", .action = "GetEmpresa", .handler = GetEmpresa, .tx = Tx::ReadCommitted,
       .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL empresa:",
       .summary = "The branches of the company."},
      lista("/usuarios", "GetUsuarios", GetUsuarios, "MVCBr erro SQL usuarios:",
            "A page of the ERP users joined with their sellers."),
      contagem("/usuarios/count", "GetCountUsuarios",
               " select COUNT(*) AS TOTAL  from senha, vendedor  where senha.numero = vendedor.fk_usuario and  "
               "senha.empresa = vendedor.fk_usuario_filial ",
               "API Tessaro erro SQL usuarios count :", "The number of users that have a seller."),
      lista("/vendedores", "GetVendedores", GetVendedores, "MVCBr erro SQL vendedor:", "A page of the active sellers."),
      lista("/usuarios_coleta", "GetUsuarios_Coleta", GetUsuariosColeta, "MVCBr erro SQL usuarios:",
            "A page of the active users for the stock collectors, with their seller when they have one."),
      contagem("/usuarios_coleta/count", "GetCountUsuarios_Coleta",
               " select COUNT(*) AS TOTAL  from senha  where status_ativo = 0 ",
               "API Tessaro erro SQL usuarios count :", "The number of active users."),
      lista("/formas_pgto", "GetFormas_Pgto", GetFormasPgto, "MVCBr erro SQL GET FORMAS PGTO:",
            "A page of the payment (financing) plans."),
      contagem("/formas_pgto/count", "GetCountFormas_Pgto", " select  count(COD_PLANO) total  from  SRQPLANOFINANCIAMENTO ",
               "API Tessaro erro SQL Formas_Pgto count :", "The number of payment plans."),
  };
}

}  // namespace tessaro::routes
