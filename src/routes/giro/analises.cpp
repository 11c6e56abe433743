// The stock-turnover analyses of the Giro API: stopped and slow products
// (parados), fast sellers about to run out (ruptura, also limited to one
// supplier), unexplained stock loss on the rolling figures (perda) and in any
// date range from the movement facts (perda-periodo).
//
// Each answers, inside the envelope: "filial", the route's own keys, "totais"
// (a summary statement of counts and sums over every matching product) and
// "dados" with "Count" (one page of the products, sorted by a key of the
// sort-key map). The first page (offset 0) starts a new snapshot; later pages
// read the same one.
//
// The statements are assembled from fixed texts: client values reach them
// only as bound parameters, the sort column only through the sort-key map,
// the direction as ASC or DESC, and the page as validated integers.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "routes/catalogo/catalogo.h"
#include "routes/giro/giro.h"
#include "util/ascii.h"
#include "util/brformat.h"
#include "web/controller.h"

namespace tessaro::routes::giro {

using json::Value;
using web::Context;

PedidoAnalise LePedidoAnalise(const Consulta& c) {
  PedidoAnalise p;
  p.filial = c.Inteiro("filial", -1);
  p.limit = LimitePagina(c.Inteiro("limit", 100), 100);
  p.offset = std::max<std::int64_t>(0, c.Inteiro("offset", 0));
  p.secao = c.Texto("secao");
  p.curva = c.Texto("curva");
  p.codigo = c.Texto("codigo");
  p.grupo = c.Texto("grupo");
  p.busca = c.Texto("busca");
  p.dataIni = c.Texto("data_ini");
  p.dataFim = c.Texto("data_fim");
  p.orderBy = c.Texto("order_by");
  p.orderDir = c.Texto("order_dir");
  return p;
}

namespace {

constexpr const char* kFilialObrigatoria = "filial obrigatorio (0 = consolidado)";

using Pedido = PedidoAnalise;

// "ASC" or "DESC": the route's default unless order_dir (in any case) names
// the other one.
std::string Direcao(const Pedido& p, bool padraoDesc) {
  const std::string d = util::ToLower(p.orderDir);
  if (padraoDesc) return d == "asc" ? "ASC" : "DESC";
  return d == "desc" ? "DESC" : "ASC";
}

// A parameter error: "ERRO" inside the envelope, status 200.
void ErroParametro(Context& ctx, Value& o, const char* texto) {
  o.Add("ERRO", Value::Str(texto));
  web::EndsJson(ctx, o);
}

// The first page starts a new snapshot; a later page goes on in the snapshot
// of the first one.
void Transacao(Context& ctx, const Pedido& p) {
  web::VerificaTransacao(ctx, db::Isolation::Snapshot, p.offset == 0);
}

// ---- the statement pieces -------------------------------------------------------

// The product tables of a turnover row. A product-branch id may repeat in
// another branch: the row is joined on the id and its branch, so that the
// consolidated rows (branch 0) meet only their own product-branch row.
constexpr const char* kJuncoes =
    " JOIN TBLDADOSPRO D ON D.ID_DADOSPRO = G.ID_DADOSPRO AND D.COD_FILIAL = G.COD_FILIAL"
    " JOIN SRQPRO P ON P.ID_PRO = D.FK_ID_PRO AND P.COD_FILIAL = D.FK_COD_FILIAL"
    " LEFT JOIN TBLSECAO S ON S.CODIGO = P.CLASSE_PRO"
    " LEFT JOIN TBLGRUPO GR ON GR.GRUPO = P.SUBCLA_PRO AND GR.COD_FILIAL = P.SUBCLA_FILIAL AND GR.CODIGO = "
    "P.CLASSE_PRO";

// Only products with an active barcode longer than 8 characters, and only
// goods (TIPO 0).
constexpr const char* kCondicoesComuns =
    " AND EXISTS (SELECT 1 FROM TBLCODIGOPRO C WHERE C.FK_ID_PRO = D.FK_ID_PRO AND C.FK_COD_FILIAL = "
    "D.FK_COD_FILIAL AND C.STATUS = 1 AND CHAR_LENGTH(TRIM(C.COD_PRO)) > 8)"
    " AND P.TIPO = 0";

constexpr const char* kColunasProduto =
    " COALESCE(P.DESC_PRO, '?') AS PRODUTO,"
    " COALESCE(S.DESCRICAO, COALESCE(P.CLASSE_PRO, '')) AS SECAO,"
    " COALESCE(G.CURVA_GIRO, 'E') AS CURVA,";

constexpr const char* kColunasDias =
    " COALESCE(G.DIAS_OPORTUNIDADE_7D, 0)  AS DIAS_OPORTUNIDADE_7D,"
    " COALESCE(G.DIAS_OPORTUNIDADE_30D, 0) AS DIAS_OPORTUNIDADE_30D,"
    " COALESCE(G.DIAS_OPORTUNIDADE_60D, 0) AS DIAS_OPORTUNIDADE_60D,"
    " COALESCE(G.DIAS_OPORTUNIDADE_90D, 0) AS DIAS_OPORTUNIDADE_90D,"
    " COALESCE(G.DIAS_OPORTUNIDADE_365D,0) AS DIAS_OPORTUNIDADE_365D,";

constexpr const char* kColunaGrupo = " COALESCE(GR.DESCGRUPO, '') AS GRUPO,";

constexpr const char* kColunaCodigo =
    " (SELECT FIRST 1 COD_PRO FROM TBLCODIGOPRO WHERE FK_ID_PRO = D.FK_ID_PRO AND FK_COD_FILIAL = D.FK_COD_FILIAL "
    "AND STATUS = 1 AND CHAR_LENGTH(TRIM(COD_PRO)) > 8) AS COD_PRO";

// The sales quantities VENDA_7D ... VENDA_12M (the 365-day column), as
// NUMERIC(15, escala).
std::string ColunasVenda(int escala, bool ate90 = false) {
  const std::string tipo = " AS NUMERIC(15," + std::to_string(escala) + ")) AS ";
  std::string s = " CAST(COALESCE(G.QTD_VENDA_7D, 0)" + tipo + "VENDA_7D," + " CAST(COALESCE(G.QTD_VENDA_30D, 0)" +
                  tipo + "VENDA_30D," + " CAST(COALESCE(G.QTD_VENDA_60D, 0)" + tipo + "VENDA_60D," +
                  " CAST(COALESCE(G.QTD_VENDA_90D, 0)" + tipo + "VENDA_90D,";
  if (!ate90) s += " CAST(COALESCE(G.QTD_VENDA_365D, 0)" + tipo + "VENDA_12M,";
  return s;
}

// The optional filters, each only when its parameter is not empty; `mesRef`
// adds the data_ini and data_fim filters on the reference month.
void Filtros(Sentencas& m, const Pedido& p, bool mesRef) {
  auto filtro = [&](const std::string& valor, const char* nome, const char* texto) {
    if (valor.empty()) return;
    m.onde += texto;
    m.Parametro(nome, db::Param::Text(valor));
  };
  filtro(p.secao, "secao", " AND S.CODIGO = :secao");
  filtro(p.curva, "curva", " AND G.CURVA_GIRO = :curva");
  filtro(p.grupo, "grupo", " AND GR.DESCGRUPO CONTAINING :grupo");
  filtro(p.codigo, "codigo",
         " AND EXISTS (SELECT 1 FROM TBLCODIGOPRO C WHERE C.FK_ID_PRO = D.FK_ID_PRO AND C.FK_COD_FILIAL = "
         "D.FK_COD_FILIAL AND C.COD_PRO CONTAINING :codigo AND C.STATUS = 1)");
  filtro(p.busca, "busca",
         " AND (P.DESC_PRO CONTAINING :busca OR COALESCE(S.DESCRICAO,'') CONTAINING :busca OR "
         "COALESCE(GR.DESCGRUPO,'') CONTAINING :busca OR EXISTS (SELECT 1 FROM TBLCODIGOPRO C WHERE C.FK_ID_PRO = "
         "D.FK_ID_PRO AND C.FK_COD_FILIAL = D.FK_COD_FILIAL AND C.COD_PRO CONTAINING :busca AND C.STATUS = 1))");
  if (mesRef) {
    filtro(p.dataIni, "data_ini", " AND G.MES_REF >= CAST(:data_ini AS DATE)");
    filtro(p.dataFim, "data_fim", " AND G.MES_REF <= CAST(:data_fim AS DATE)");
  }
}

// The turnover rows of the branch (or of the consolidated rows, branch 0)
// that pass `condicao` (the route's own text, beginning with " AND").
Sentencas Giro(const Pedido& p, const std::string& condicao) {
  Sentencas m;
  m.juncoes = kJuncoes;
  m.onde = " WHERE G.FILIAL = :fil" + condicao;
  m.Parametro("fil", db::Param::Int(p.filial));
  return m;
}

// ---- the answer --------------------------------------------------------------------

enum class Tipo { Inteiro, Texto, Numero };

struct Chave {
  const char* chave;
  const char* coluna;
  Tipo tipo;
};

Value Valor(const db::Field& f, Tipo t) {
  switch (t) {
    case Tipo::Inteiro: return Inteiro(f);
    case Tipo::Texto: return TextoAparado(f);
    case Tipo::Numero: return Numero(f);
  }
  return Value::Null();
}

// The summary statement's first row as the "totais" object.
Value Totais(Context& ctx, const Sentencas& s, const std::vector<Chave>& chaves) {
  db::Query q(ctx.SessaoAtual().DM(), s.totais);
  s.Vincula(q);
  q.Open();
  q.Next();  // an aggregate always has its row; sums over no rows are NULL and go out as 0
  Value totais = Value::Object();
  for (const Chave& c : chaves) totais.Add(c.chave, Valor(q.Field(c.coluna), c.tipo));
  return totais;
}

// The whole value of a column against a whole number: -1, 0 or 1 (exact for
// integer and decimal columns).
int Compara(const db::Field& f, std::int64_t n) {
  if (f.GetType() == db::Field::Type::Integer || f.GetType() == db::Field::Type::Decimal) {
    std::int64_t escala = 1;
    for (int i = 0; i < f.Scale(); ++i) escala *= 10;
    const std::int64_t v = f.ScaledValue();
    const std::int64_t alvo = n * escala;
    return v < alvo ? -1 : (v > alvo ? 1 : 0);
  }
  const double v = f.AsDouble();
  return v < static_cast<double>(n) ? -1 : (v > static_cast<double>(n) ? 1 : 0);
}

// Adds a key computed from the row (the classification of a product).
using Extra = std::function<void(const catalogo::Colunas& f, Value& row)>;

// Runs the list statement and adds "dados" (one object per row: the keys of
// `chaves` in order, then `extra`) and "Count".
void Lista(Context& ctx, Value& o, const Sentencas& s, const std::vector<Chave>& chaves,
           const std::vector<std::string>& extraColunas = {}, const Extra& extra = {}) {
  db::Query q(ctx.SessaoAtual().DM(), s.lista);
  s.Vincula(q);
  q.Open();
  std::vector<std::string> nomes;
  for (const Chave& c : chaves) nomes.emplace_back(c.coluna);
  nomes.insert(nomes.end(), extraColunas.begin(), extraColunas.end());
  const catalogo::Colunas f(q, nomes);
  Value dados = Value::Array();
  while (q.Next()) {
    Value row = Value::Object();
    for (std::size_t i = 0; i < chaves.size(); ++i) row.Add(chaves[i].chave, Valor(f[i], chaves[i].tipo));
    if (extra) extra(f, row);
    dados.Push(std::move(row));
  }
  const auto n = static_cast<std::int64_t>(dados.Size());
  o.Add("dados", std::move(dados));
  o.Add("Count", Value::Int(n));
}

std::string Pagina(const Pedido& p) {
  return "SELECT FIRST " + std::to_string(p.limit) + " SKIP " + std::to_string(p.offset);
}

std::string Ordem(const Pedido& p, const std::string& padrao, bool padraoDesc, const char* desempate) {
  return std::string(" ORDER BY ") + ColunaOrdenacao(p.orderBy, padrao) + " " + Direcao(p, padraoDesc) + ", " +
         desempate;
}

// The date `dias` days before today (local), kept within the dates the
// database can hold.
util::Date DiasAtras(std::int64_t dias) {
  using namespace std::chrono;
  const util::Date hoje = util::LocalDateTime(util::Now()).date;
  const sys_days d = sys_days(year_month_day(year(hoje.year), month(static_cast<unsigned>(hoje.month)),
                                             day(static_cast<unsigned>(hoje.day)))) -
                     days(dias);
  const sys_days minimo = sys_days(year(1) / January / 1);
  const sys_days maximo = sys_days(year(9999) / December / 31);
  const year_month_day ymd(std::clamp(d, minimo, maximo));
  return util::Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// ---- parados ----------------------------------------------------------------------

const std::vector<Chave> kLinhaParados = {
    {"id_dadospro", "ID_DADOSPRO", Tipo::Inteiro},
    {"cod_pro", "COD_PRO", Tipo::Texto},
    {"produto", "PRODUTO", Tipo::Texto},
    {"secao", "SECAO", Tipo::Texto},
    {"grupo", "GRUPO", Tipo::Texto},
    {"curva", "CURVA", Tipo::Texto},
    {"giro_30d", "GIRO_30D", Tipo::Numero},
    {"giro_12m", "GIRO_12M", Tipo::Numero},
    {"estoque", "ESTOQUE", Tipo::Numero},
    {"custo", "CUSTO", Tipo::Numero},
    {"valor_estoque", "VALOR_ESTOQUE", Tipo::Numero},
    {"venda_7d", "VENDA_7D", Tipo::Numero},
    {"venda_30d", "VENDA_30D", Tipo::Numero},
    {"venda_60d", "VENDA_60D", Tipo::Numero},
    {"venda_90d", "VENDA_90D", Tipo::Numero},
    {"venda_12m", "VENDA_12M", Tipo::Numero},
    {"dias_oportunidade_7d", "DIAS_OPORTUNIDADE_7D", Tipo::Inteiro},
    {"dias_oportunidade_30d", "DIAS_OPORTUNIDADE_30D", Tipo::Inteiro},
    {"dias_oportunidade_60d", "DIAS_OPORTUNIDADE_60D", Tipo::Inteiro},
    {"dias_oportunidade_90d", "DIAS_OPORTUNIDADE_90D", Tipo::Inteiro},
    {"dias_oportunidade_365d", "DIAS_OPORTUNIDADE_365D", Tipo::Inteiro},
};

const std::vector<Chave> kTotaisParados = {
    {"parados", "PARADOS", Tipo::Inteiro},
    {"muito_lentos", "M_LENTOS", Tipo::Inteiro},
    {"lentos", "LENTOS", Tipo::Inteiro},
    {"sem_venda_12m", "SEM12M", Tipo::Inteiro},
    {"em_queda", "QUEDA", Tipo::Inteiro},
    {"unidades_paradas", "UNS_PARADAS", Tipo::Numero},
    {"valor_total", "VALOR_TOTAL", Tipo::Numero},
};

// What to do with a stopped or slow product, by its 30-day turnover.
const char* AcaoParado(const db::Field& giro30) {
  if (Compara(giro30, 0) <= 0) return "LIQUIDAR / DEVOLVER";
  if (Compara(giro30, 10) < 0) return "REVISAO DE SORTIMENTO";
  return "MONITORAR";
}

// ---- ruptura ----------------------------------------------------------------------

// Fast sellers (30-day or 12-month turnover of 30 or more) at or below their
// minimum stock or with less than 30 days of coverage.
constexpr const char* kCondicaoRuptura =
    " AND (COALESCE(G.GIRO_30D, 0) >= 30 OR COALESCE(G.GIRO_12M, 0) >= 30) AND (COALESCE(G.ESTOQUE_ATUAL, 0) <= "
    "COALESCE(G.EST_MIN_CALC, 0)      OR COALESCE(G.COBERTURA_DIAS_SP, 999) < 30)";

const std::vector<Chave> kTotaisRuptura = {
    {"total_risco", "TOTAL", Tipo::Inteiro},        {"em_ruptura", "RUPTURA", Tipo::Inteiro},
    {"estoque_negativo", "EST_NEG", Tipo::Inteiro}, {"cobertura_7d", "COB7", Tipo::Inteiro},
    {"abaixo_minimo", "ABAIXO_MIN", Tipo::Inteiro}, {"sem_compra_90d", "SEM_COMPRA", Tipo::Inteiro},
};

// The row keys of ruptura; `fornecedor` adds "cod_filial" after "id_dadospro".
std::vector<Chave> LinhaRuptura(bool fornecedor) {
  std::vector<Chave> k = {
      {"id_dadospro", "ID_DADOSPRO", Tipo::Inteiro},
      {"cod_pro", "COD_PRO", Tipo::Texto},
      {"produto", "PRODUTO", Tipo::Texto},
      {"secao", "SECAO", Tipo::Texto},
      {"grupo", "GRUPO", Tipo::Texto},
      {"curva", "CURVA", Tipo::Texto},
      {"giro_30d", "GIRO_30D", Tipo::Numero},
      {"giro_12m", "GIRO_12M", Tipo::Numero},
      {"estoque", "ESTOQUE", Tipo::Numero},
      {"cobertura_dias", "COBERTURA_DIAS", Tipo::Numero},
      {"delta_minimo", "DELTA_MIN", Tipo::Numero},
      {"venda_7d", "VENDA_7D", Tipo::Numero},
      {"venda_30d", "VENDA_30D", Tipo::Numero},
      {"venda_60d", "VENDA_60D", Tipo::Numero},
      {"venda_90d", "VENDA_90D", Tipo::Numero},
      {"venda_12m", "VENDA_12M", Tipo::Numero},
      {"dias_oportunidade_7d", "DIAS_OPORTUNIDADE_7D", Tipo::Inteiro},
      {"dias_oportunidade_30d", "DIAS_OPORTUNIDADE_30D", Tipo::Inteiro},
      {"dias_oportunidade_60d", "DIAS_OPORTUNIDADE_60D", Tipo::Inteiro},
      {"dias_oportunidade_90d", "DIAS_OPORTUNIDADE_90D", Tipo::Inteiro},
      {"dias_oportunidade_365d", "DIAS_OPORTUNIDADE_365D", Tipo::Inteiro},
  };
  if (fornecedor) k.insert(k.begin() + 1, Chave{"cod_filial", "COD_FILIAL", Tipo::Inteiro});
  return k;
}

// How urgent a product at risk is: negative stock or less than 7 days of
// coverage (a missing coverage counts as -1) is critical, less than 15 urgent.
const char* SituacaoRuptura(const db::Field& estoque, const db::Field& cobertura) {
  if (Compara(estoque, 0) < 0 || Compara(cobertura, 7) < 0) return "CRITICO";
  if (Compara(cobertura, 15) < 0) return "URGENTE";
  return "RISCO";
}

// ---- perda ------------------------------------------------------------------------

const std::vector<Chave> kLinhaPerda = {
    {"id_dadospro", "ID_DADOSPRO", Tipo::Inteiro},
    {"cod_pro", "COD_PRO", Tipo::Texto},
    {"produto", "PRODUTO", Tipo::Texto},
    {"secao", "SECAO", Tipo::Texto},
    {"grupo", "GRUPO", Tipo::Texto},
    {"curva", "CURVA", Tipo::Texto},
    {"giro_30d", "GIRO_30D", Tipo::Numero},
    {"perda_30d", "PERDA_30D", Tipo::Numero},
    {"perda_12m", "PERDA_12M", Tipo::Numero},
    {"valor_perda_30d", "VALOR_PERDA_30D", Tipo::Numero},
    {"valor_perda_12m", "VALOR_PERDA_12M", Tipo::Numero},
    {"venda_7d", "VENDA_7D", Tipo::Numero},
    {"venda_30d", "VENDA_30D", Tipo::Numero},
    {"venda_60d", "VENDA_60D", Tipo::Numero},
    {"venda_90d", "VENDA_90D", Tipo::Numero},
    {"venda_12m", "VENDA_12M", Tipo::Numero},
    {"perc_perda", "PERC_PERDA", Tipo::Numero},
    {"dias_oportunidade_7d", "DIAS_OPORTUNIDADE_7D", Tipo::Inteiro},
    {"dias_oportunidade_30d", "DIAS_OPORTUNIDADE_30D", Tipo::Inteiro},
    {"dias_oportunidade_60d", "DIAS_OPORTUNIDADE_60D", Tipo::Inteiro},
    {"dias_oportunidade_90d", "DIAS_OPORTUNIDADE_90D", Tipo::Inteiro},
    {"dias_oportunidade_365d", "DIAS_OPORTUNIDADE_365D", Tipo::Inteiro},
};

const std::vector<Chave> kTotaisPerda = {
    {"produtos_perda", "TOTAL", Tipo::Inteiro},
    {"perda_30d_un", "PERDA30", Tipo::Numero},
    {"perda_12m_un", "PERDA12M", Tipo::Numero},
    {"valor_perda_30d", "VALOR_PERDA_30D", Tipo::Numero},
    {"valor_perda_12m", "VALOR_PERDA_12M", Tipo::Numero},
    {"perda_critica", "CRITICO", Tipo::Inteiro},
    {"perda_alta", "ALTA", Tipo::Inteiro},
};

// ---- perda-periodo ------------------------------------------------------------------

// The movement facts and their product tables. A fact is joined to the
// product-branch row of its own branch (ids may repeat in another branch).
constexpr const char* kJuncoesFatos =
    " JOIN TBLDADOSPRO D ON D.ID_DADOSPRO = F.ID_DADOSPRO AND D.COD_FILIAL = F.FILIAL"
    " LEFT JOIN SRQPRO P ON P.ID_PRO = D.FK_ID_PRO AND P.COD_FILIAL = D.FK_COD_FILIAL"
    " LEFT JOIN TBLSECAO S ON S.CODIGO = P.CLASSE_PRO"
    " LEFT JOIN TBLGRUPO GR ON GR.GRUPO = P.SUBCLA_PRO AND GR.COD_FILIAL = P.SUBCLA_FILIAL AND GR.CODIGO = "
    "P.CLASSE_PRO"
    " LEFT JOIN CONS_GIRO_ATUAL G ON G.ID_DADOSPRO = F.ID_DADOSPRO AND G.FILIAL = F.FILIAL";

const std::vector<Chave> kTotaisPerdaPeriodo = {
    {"produtos_perda", "TOTAL", Tipo::Inteiro},
    {"perda_periodo_un", "PERDA_UN", Tipo::Numero},
    {"valor_perda_periodo", "VALOR_PERDA", Tipo::Numero},
};

const std::vector<Chave> kLinhaPerdaPeriodo = {
    {"id_dadospro", "ID_DADOSPRO", Tipo::Inteiro}, {"cod_pro", "COD_PRO", Tipo::Texto},
    {"produto", "PRODUTO", Tipo::Texto},           {"secao", "SECAO", Tipo::Texto},
    {"grupo", "GRUPO", Tipo::Texto},               {"curva", "CURVA", Tipo::Texto},
    {"perda_un", "PERDA_UN", Tipo::Numero},        {"valor_perda", "VALOR_PERDA", Tipo::Numero},
    {"ocorrencias", "OCORRENCIAS", Tipo::Inteiro},
};

}  // namespace

// ---- the statements ------------------------------------------------------------------

Sentencas SentencasParados(const PedidoAnalise& p, std::int64_t minDias) {
  Sentencas m = Giro(p,
                    " AND (COALESCE(G.GIRO_30D, 0) < 20      OR (G.GIRO_12M > 0 AND G.GIRO_30D < G.GIRO_12M * "
                    "0.5)) AND COALESCE(G.ESTOQUE_ATUAL, 0) > 0");
  m.onde += kCondicoesComuns;
  m.onde += " AND (P.DATALP_PRO IS NULL OR P.DATALP_PRO <= :data_lim_pro)";
  m.Parametro("data_lim_pro", db::Param::OfDate(DiasAtras(minDias)));
  Filtros(m, p, true);
  m.totais =
      "SELECT COUNT(*) AS TOTAL, SUM(CASE WHEN COALESCE(G.GIRO_30D,0) = 0 THEN 1 ELSE 0 END) AS PARADOS, "
      "SUM(CASE WHEN COALESCE(G.GIRO_30D,0) > 0 AND G.GIRO_30D < 10 THEN 1 ELSE 0 END) AS M_LENTOS, "
      "SUM(CASE WHEN G.GIRO_30D >= 10 AND G.GIRO_30D < 20 THEN 1 ELSE 0 END) AS LENTOS, SUM(CASE WHEN "
      "COALESCE(G.GIRO_12M,0) = 0 THEN 1 ELSE 0 END) AS SEM12M, SUM(CASE WHEN G.GIRO_12M > 0 AND "
      "G.GIRO_30D < G.GIRO_12M * 0.5 THEN 1 ELSE 0 END) AS QUEDA, SUM(CASE WHEN COALESCE(G.GIRO_30D,0) = "
      "0 THEN COALESCE(G.ESTOQUE_ATUAL,0) ELSE 0 END) AS UNS_PARADAS, CAST(SUM(COALESCE(D.CUSTO,0) * "
      "COALESCE(G.ESTOQUE_ATUAL,0)) AS NUMERIC(15,2)) AS VALOR_TOTAL FROM CONS_GIRO_ATUAL G" +
      m.juncoes + m.onde;
  m.lista = Pagina(p) + " G.ID_DADOSPRO AS ID_DADOSPRO," + kColunasProduto +
            " CAST(COALESCE(G.GIRO_30D, 0) AS NUMERIC(10,2)) AS GIRO_30D,"
            " CAST(COALESCE(G.GIRO_365D, 0) AS NUMERIC(10,2)) AS GIRO_12M,"
            " CAST(COALESCE(G.ESTOQUE_ATUAL, 0) AS NUMERIC(15,2)) AS ESTOQUE," +
            ColunasVenda(2) + kColunasDias +
            " CAST(COALESCE(D.CUSTO, 0) AS NUMERIC(15,2)) AS CUSTO,"
            " CAST(COALESCE(D.CUSTO, 0) * COALESCE(G.ESTOQUE_ATUAL, 0) AS NUMERIC(15,2)) AS VALOR_ESTOQUE," +
            kColunaGrupo + kColunaCodigo + " FROM CONS_GIRO_ATUAL G" + m.juncoes + m.onde +
            Ordem(p, "VALOR_ESTOQUE", true, "G.ID_DADOSPRO");
  return m;
}

Sentencas SentencasRuptura(const PedidoAnalise& p, const FiltroFornecedor* fornecedor, bool negativos) {
  Sentencas m = Giro(p, kCondicaoRuptura);
  if (fornecedor) {
    m.juncoes += " JOIN TBLFORNECPRO TF ON TF.FK_ID_PRO = P.ID_PRO AND TF.FK_COD_FILIAL = P.COD_FILIAL";
    m.onde += " AND TF.COD_FOR = :fornecedor AND TF.FOR_FILIAL = :for_filial";
    m.Parametro("fornecedor", db::Param::Int(fornecedor->codigo));
    m.Parametro("for_filial", db::Param::Int(fornecedor->filial));
    // Only the current supplier links, unless the history is asked for.
    if (!fornecedor->historico) m.onde += " AND TF.STATUS = 1";
  }
  // Negative stock is left out unless asked for.
  if (!negativos) m.onde += " AND COALESCE(G.ESTOQUE_ATUAL, 0) >= 0";
  m.onde += kCondicoesComuns;
  Filtros(m, p, true);
  m.totais =
      "SELECT COUNT(*) AS TOTAL, SUM(CASE WHEN COALESCE(G.GIRO_12M,0) >= 30 AND COALESCE(G.GIRO_30D,0) = 0 THEN 1 "
      "ELSE 0 END) AS RUPTURA, SUM(CASE WHEN COALESCE(G.ESTOQUE_ATUAL,0) < 0 THEN 1 ELSE 0 END) AS EST_NEG, "
      "SUM(CASE WHEN COALESCE(G.COBERTURA_DIAS_SP,999) BETWEEN 0 AND 7 THEN 1 ELSE 0 END) AS COB7, SUM(CASE WHEN "
      "COALESCE(G.ESTOQUE_ATUAL,0) <= COALESCE(G.EST_MIN_CALC,0) THEN 1 ELSE 0 END) AS ABAIXO_MIN, SUM(CASE WHEN "
      "COALESCE(G.DELTA_MIN, 0) < 0 THEN 1 ELSE 0 END) AS SEM_COMPRA FROM CONS_GIRO_ATUAL G" +
      m.juncoes + m.onde;
  m.lista = Pagina(p) + " G.ID_DADOSPRO AS ID_DADOSPRO," + kColunasProduto +
            " CAST(COALESCE(G.GIRO_30D, 0) AS NUMERIC(10,2)) AS GIRO_30D,"
            " CAST(COALESCE(G.GIRO_365D, 0) AS NUMERIC(10,2)) AS GIRO_12M,"
            " CAST(COALESCE(G.ESTOQUE_ATUAL, 0) AS NUMERIC(15,4)) AS ESTOQUE,"
            " CAST(COALESCE(G.COBERTURA_DIAS_SP, -1) AS NUMERIC(10,1)) AS COBERTURA_DIAS,"
            " CAST(COALESCE(G.DELTA_MIN, 0) AS NUMERIC(15,4)) AS DELTA_MIN," +
            ColunasVenda(4) + kColunasDias + kColunaGrupo + (fornecedor ? " D.COD_FILIAL AS COD_FILIAL," : "") +
            kColunaCodigo + " FROM CONS_GIRO_ATUAL G" + m.juncoes + m.onde +
            Ordem(p, "COBERTURA_DIAS", false, "G.ID_DADOSPRO");
  return m;
}

Sentencas SentencasPerda(const PedidoAnalise& p) {
  Sentencas m = Giro(p, " AND (COALESCE(G.PERDA_CON_30D, 0) > 0 OR COALESCE(G.PERDA_CON_12M, 0) > 0)");
  m.onde += kCondicoesComuns;
  Filtros(m, p, true);
  m.totais =
      "SELECT COUNT(*) AS TOTAL, SUM(COALESCE(G.PERDA_CON_30D, 0)) AS PERDA30, SUM(COALESCE(G.PERDA_CON_12M, 0)) "
      "AS PERDA12M, CAST(SUM(COALESCE(G.PERDA_CON_30D, 0) * COALESCE(D.CUSTO, 0)) AS NUMERIC(15,2)) AS "
      "VALOR_PERDA_30D, CAST(SUM(COALESCE(G.PERDA_CON_12M, 0) * COALESCE(D.CUSTO, 0)) AS NUMERIC(15,2)) AS "
      "VALOR_PERDA_12M, SUM(CASE WHEN COALESCE(G.QTD_VENDA_365D,0) > 0 AND   (COALESCE(G.PERDA_CON_12M,0) / "
      "COALESCE(G.QTD_VENDA_365D,1)) * 100 >= 10   THEN 1 ELSE 0 END) AS CRITICO, SUM(CASE WHEN "
      "COALESCE(G.QTD_VENDA_365D,0) > 0 AND   (COALESCE(G.PERDA_CON_12M,0) / COALESCE(G.QTD_VENDA_365D,1)) * 100 "
      ">= 5 AND   (COALESCE(G.PERDA_CON_12M,0) / COALESCE(G.QTD_VENDA_365D,1)) * 100 < 10   THEN 1 ELSE 0 END) "
      "AS ALTA FROM CONS_GIRO_ATUAL G" +
      m.juncoes + m.onde;
  m.lista = Pagina(p) + " G.ID_DADOSPRO AS ID_DADOSPRO," + kColunasProduto +
            " CAST(COALESCE(G.GIRO_30D, 0) AS NUMERIC(10,2)) AS GIRO_30D,"
            " CAST(COALESCE(G.PERDA_CON_30D, 0) AS NUMERIC(15,4)) AS PERDA_30D,"
            " CAST(COALESCE(G.PERDA_CON_12M, 0) AS NUMERIC(15,4)) AS PERDA_12M,"
            " CAST(COALESCE(G.PERDA_CON_30D, 0) * COALESCE(D.CUSTO, 0) AS NUMERIC(15,2)) AS VALOR_PERDA_30D,"
            " CAST(COALESCE(G.PERDA_CON_12M, 0) * COALESCE(D.CUSTO, 0) AS NUMERIC(15,2)) AS VALOR_PERDA_12M," +
            ColunasVenda(4, true) +
            " CAST(CASE WHEN COALESCE(G.QTD_VENDA_365D,0) > 0"
            "   THEN (COALESCE(G.PERDA_CON_12M,0) / COALESCE(G.QTD_VENDA_365D,1)) * 100"
            "   ELSE 0 END AS NUMERIC(10,2)) AS PERC_PERDA,"
            " CAST(COALESCE(G.QTD_VENDA_365D, 0) AS NUMERIC(15,4)) AS VENDA_12M," +
            kColunasDias + kColunaGrupo + kColunaCodigo + " FROM CONS_GIRO_ATUAL G" + m.juncoes + m.onde +
            Ordem(p, "PERDA_12M", true, "G.ID_DADOSPRO");
  return m;
}

Sentencas SentencasPerdaPeriodo(const PedidoAnalise& p) {
  Sentencas m;
  m.juncoes = kJuncoesFatos;
  if (p.filial > 0) {
    m.onde = " WHERE F.FILIAL = :fil";
    m.Parametro("fil", db::Param::Int(p.filial));
  } else {
    m.onde = " WHERE 1 = 1";  // every branch
  }
  m.onde += " AND F.TIPO_MOVIMENTO = 'PERDA DESC'";
  m.onde += " AND F.DATA_MOV BETWEEN CAST(:data_ini AS DATE) AND CAST(:data_fim AS DATE)";
  m.Parametro("data_ini", db::Param::Text(p.dataIni));
  m.Parametro("data_fim", db::Param::Text(p.dataFim));
  m.onde += kCondicoesComuns;
  Filtros(m, p, false);
  m.totais =
      "SELECT COUNT(DISTINCT F.ID_DADOSPRO) AS TOTAL, SUM(F.QUANTIDADE) AS PERDA_UN, "
      "CAST(SUM(F.VALOR_TOTAL) AS NUMERIC(15,2)) AS VALOR_PERDA FROM FATO_MOVIMENTO_ESTOQUE F" +
      m.juncoes + m.onde;
  m.lista = Pagina(p) + " F.ID_DADOSPRO AS ID_DADOSPRO," + " COALESCE(P.DESC_PRO, '?') AS PRODUTO," +
            " COALESCE(S.DESCRICAO, COALESCE(P.CLASSE_PRO, '')) AS SECAO," +
            " COALESCE(GR.DESCGRUPO, '') AS GRUPO," + " COALESCE(G.CURVA_GIRO, 'E') AS CURVA," +
            " CAST(SUM(F.QUANTIDADE) AS NUMERIC(15,4)) AS PERDA_UN," +
            " CAST(SUM(F.VALOR_TOTAL) AS NUMERIC(15,2)) AS VALOR_PERDA," + " COUNT(*) AS OCORRENCIAS," +
            kColunaCodigo + " FROM FATO_MOVIMENTO_ESTOQUE F" + m.juncoes + m.onde +
            " GROUP BY F.ID_DADOSPRO, D.FK_ID_PRO, D.FK_COD_FILIAL, P.DESC_PRO, S.DESCRICAO, P.CLASSE_PRO, "
            "GR.DESCGRUPO, G.CURVA_GIRO" +
            Ordem(p, "VALOR_PERDA", true, "F.ID_DADOSPRO");
  return m;
}

// ---- the routes ----------------------------------------------------------------------

namespace {

// GET /api/giro/parados: stocked products whose 30-day turnover is below 20 or
// below half of their 12-month turnover, not bought for min_dias days.
void GetGiroParados(Context& ctx) {
  Protegido(ctx, "GetGiroParados", [&] {
    Value o = web::CreateJson(ctx);
    const Consulta c(ctx);
    const Pedido p = LePedidoAnalise(c);
    if (p.filial < 0) return ErroParametro(ctx, o, kFilialObrigatoria);
    const Sentencas s = SentencasParados(p, c.Inteiro("min_dias", 60));
    Transacao(ctx, p);
    o.Add("filial", Value::Int(p.filial));
    o.Add("totais", Totais(ctx, s, kTotaisParados));
    Lista(ctx, o, s, kLinhaParados, {},
          [](const catalogo::Colunas& f, Value& row) { row.Add("acao", Value::Str(AcaoParado(f[6]))); });
    web::EndsJson(ctx, o);
  });
}

// The two ruptura routes; `fornecedor`: limited to the products of one supplier.
void Ruptura(Context& ctx, bool fornecedor) {
  Value o = web::CreateJson(ctx);
  const Consulta c(ctx);
  const Pedido p = LePedidoAnalise(c);
  if (p.filial < 0) return ErroParametro(ctx, o, kFilialObrigatoria);
  FiltroFornecedor f;
  f.codigo = c.Inteiro("fornecedor", -1);
  f.filial = c.Inteiro("for_filial", -1);
  f.historico = c.Texto("inc_historico") == "1";
  if (fornecedor && (f.codigo <= 0 || f.filial <= 0))
    return ErroParametro(ctx, o, "fornecedor e for_filial sao obrigatorios");
  const Sentencas s = SentencasRuptura(p, fornecedor ? &f : nullptr, c.Texto("inc_negativo") == "1");
  Transacao(ctx, p);
  o.Add("filial", Value::Int(p.filial));
  if (fornecedor) o.Add("fornecedor", Value::Int(f.codigo));
  o.Add("totais", Totais(ctx, s, kTotaisRuptura));
  const std::vector<Chave> linha = LinhaRuptura(fornecedor);
  Lista(ctx, o, s, linha, {"ESTOQUE", "COBERTURA_DIAS"}, [n = linha.size()](const catalogo::Colunas& f, Value& row) {
    row.Add("situacao", Value::Str(SituacaoRuptura(f[n], f[n + 1])));
  });
  web::EndsJson(ctx, o);
}

void GetGiroRuptura(Context& ctx) {
  Protegido(ctx, "GetGiroRuptura", [&] { Ruptura(ctx, false); });
}

void GetGiroRupturaFornecedor(Context& ctx) {
  Protegido(ctx, "GetGiroRupturaFornecedor", [&] { Ruptura(ctx, true); });
}

// GET /api/giro/perda: products with unexplained loss in the last 30 days or
// 12 months (the ERP's rolling figures).
void GetGiroPerda(Context& ctx) {
  Protegido(ctx, "GetGiroPerda", [&] {
    Value o = web::CreateJson(ctx);
    const Pedido p = LePedidoAnalise(Consulta(ctx));
    if (p.filial < 0) return ErroParametro(ctx, o, kFilialObrigatoria);
    const Sentencas s = SentencasPerda(p);
    Transacao(ctx, p);
    o.Add("filial", Value::Int(p.filial));
    Value totais = Totais(ctx, s, kTotaisPerda);
    totais.Add("perc_perda_desc", Value::Int(100));
    o.Add("totais", std::move(totais));
    Lista(ctx, o, s, kLinhaPerda);
    web::EndsJson(ctx, o);
  });
}

// GET /api/giro/perda-periodo: the recorded losses ("PERDA DESC" movements)
// of each product between data_ini and data_fim.
void GetGiroPerdaPeriodo(Context& ctx) {
  Protegido(ctx, "GetGiroPerdaPeriodo", [&] {
    Value o = web::CreateJson(ctx);
    const Pedido p = LePedidoAnalise(Consulta(ctx));
    if (p.filial < 0) return ErroParametro(ctx, o, kFilialObrigatoria);
    if (p.dataIni.empty() || p.dataFim.empty()) return ErroParametro(ctx, o, "data_ini e data_fim sao obrigatorios");
    const Sentencas s = SentencasPerdaPeriodo(p);
    Transacao(ctx, p);
    o.Add("filial", Value::Int(p.filial));
    o.Add("data_ini", Value::Str(p.dataIni));
    o.Add("data_fim", Value::Str(p.dataFim));
    o.Add("totais", Totais(ctx, s, kTotaisPerdaPeriodo));
    Lista(ctx, o, s, kLinhaPerdaPeriodo);
    web::EndsJson(ctx, o);
  });
}

}  // namespace

web::RouteTable RotasGiroAnalises() {
  return {
      RotaGiro("/api/giro/parados", "GetGiroParados", GetGiroParados,
               "Stocked products that stopped or sell slowly, with the action to take; summary and sortable page"),
      RotaGiro("/api/giro/ruptura", "GetGiroRuptura", GetGiroRuptura,
               "Fast sellers about to run out of stock, by urgency; summary and sortable page"),
      RotaGiro("/api/giro/ruptura-fornecedor", "GetGiroRupturaFornecedor", GetGiroRupturaFornecedor,
               "Fast sellers about to run out, limited to the products of one supplier"),
      RotaGiro("/api/giro/perda", "GetGiroPerda", GetGiroPerda,
               "Products with unexplained stock loss in the last 30 days and 12 months"),
      RotaGiro("/api/giro/perda-periodo", "GetGiroPerdaPeriodo", GetGiroPerdaPeriodo,
               "Recorded stock losses of each product between two dates"),
  };
}

}  // namespace tessaro::routes::giro
