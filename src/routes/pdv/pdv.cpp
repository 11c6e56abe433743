// Points of sale: the terminals registered in TBL_ECF (GET /pdv) and the
// registration of a mobile NFC-e terminal (POST /pdv). A registration keeps
// two numbers unique among the active terminals: the equipment's serial
// number and the NFC-e series it will use.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "routes/common.h"
#include "routes/erp.h"
#include "routes/routes.h"
#include "routes/skeleton.h"
#include "util/texto.h"
#include "web/controller.h"

namespace tessaro::routes {

using json::Value;
using web::Context;

namespace {

const char* const kSqlLista =
    " select tbl_ecf.id , tbl_ecf.cod_filial , tbl_ecf.serie_ecf , tbl_ecf.tipo_ecf,  tbl_ecf.num_sequ_ecf , "
    "tbl_ecf.cnpj_usuario, tbl_ecf.status_ativo from tbl_ecf   where 1 = 1  ";
const char* const kSqlSerieEquipamento =
    " SELECT COUNT(*) REGISTRO  FROM TBL_ECF  where TBL_ECF.serie_ecf = :SERIE AND  TBL_ECF.status_ativo = 0";
const char* const kSqlSerieNfce =
    " SELECT COUNT(*) REGISTRO FROM TBL_ECF  where TBL_ECF.num_sequ_ecf = :SERIE AND  TBL_ECF.status_ativo = 0";
const char* const kSqlFilial = "SELECT COUNT(*) REGISTRO FROM tblcapfiliais  WHERE tblcapfiliais.cnpj = :CNPJ ";
const char* const kSqlInsere =
    "  INSERT INTO TBL_ECF (ID, COD_FILIAL, SERIE_ECF, TIPO_ECF, NUM_SEQU_ECF, CNPJ_USUARIO, STATUS_ATIVO) VALUES   "
    "(:ID, :COD_FILIAL, :SERIE_ECF, :TIPO_ECF, :NUM_SEQU_ECF, :CNPJ_USUARIO, :STATUS_ATIVO)";

// Checks and insert of a registration run one at a time and commit before
// the next one checks: two terminals registered at once with the same serial
// number or series cannot both pass the checks.
std::mutex g_registro;

void GetPDV(Context& ctx) {
  const web::QueryParams& p = ctx.Params();
  Lista l;
  l.chave = "PDV";
  l.sql = std::string(kSqlLista) + p.filter.sql + p.orderClause;
  l.linha = PorLinha([](const db::Query& q, Value& row) {
    row.Add("ID", Inteiro(q.Field("ID")));
    row.Add("EMPRESA", Inteiro(q.Field("COD_FILIAL")));
    row.Add("NRO_SERIE_EQUIP", Texto(q.Field("SERIE_ECF")));
    row.Add("TIPO_EQUIP", Texto(q.Field("TIPO_ECF")));
    row.Add("SERIE_NFCE", Inteiro(q.Field("NUM_SEQU_ECF")));
    row.Add("CNPJ", Texto(q.Field("CNPJ_USUARIO")));
    row.Add("STATUS", Inteiro(q.Field("STATUS_ATIVO")));
  });
  Listagem(ctx, l);
}

struct Pdv {
  std::string serie;  // NRO_SERIE_EQUIP
  std::string cnpj;   // CNPJ, as sent
  std::int64_t serieNfce = 0;
};

std::int64_t Registros(db::Connection& dm, const char* sql, const std::string& nome, db::Param valor) {
  db::Query q(dm, sql);
  q.Set(nome, std::move(valor));
  q.Open();
  return q.Next() ? q.Field("REGISTRO").AsInteger() : 0;
}

// The keys and the three checks; every failed check adds its message. A
// missing key is checked as empty (or 0).
Pdv LePdv(Context& ctx, const Corpo& corpo, Faltas& faltas) {
  Pdv d;
  if (auto s = corpo.OptTexto("NRO_SERIE_EQUIP"))
    d.serie = *s;
  else
    faltas.Falta("NRO_SERIE_EQUIP");
  if (auto c = corpo.OptTexto("CNPJ"))
    d.cnpj = *c;
  else
    faltas.Falta("CNPJ");
  if (auto n = corpo.OptInteiro("SERIE_NFCE"))
    d.serieNfce = *n;
  else
    faltas.Falta("SERIE_NFCE");

  db::Connection& dm = ctx.SessaoAtual().DM();
  if (Registros(dm, kSqlSerieEquipamento, "SERIE", db::Param::Text(d.serie)) > 0)
    faltas.Adiciona(" Já existe este número de serie do equipamento  sendo utilizado  :" + d.serie);
  if (Registros(dm, kSqlSerieNfce, "SERIE", db::Param::Int(d.serieNfce)) > 0)
    faltas.Adiciona(" Já existe este número de serie da NFC-e já está vinculada a outro equipamento :" +
                    std::to_string(d.serieNfce));
  std::string mascara;
  util::FormataCnpj(d.cnpj, mascara);
  if (Registros(dm, kSqlFilial, "CNPJ", db::Param::Text(mascara)) == 0)
    faltas.Adiciona(" Não foi possível localizar CNPJ no cadastro de filiais ! :" + d.cnpj);
  return d;
}

Resposta GravaPdv(Context& ctx, Pdv& d, Faltas&) {
  db::Connection& dm = ctx.SessaoAtual().DM();
  const std::int64_t id = dm.NextGenerator("ID_ECF");
  const std::int64_t empresa = EmpresaConfig(dm);
  db::Query q(dm, kSqlInsere);
  q.Set("ID", db::Param::Int(id));
  q.Set("COD_FILIAL", db::Param::Int(empresa));
  q.Set("SERIE_ECF", db::Param::Text(d.serie));
  q.Set("TIPO_ECF", db::Param::Text("NFCE MOBILE"));
  q.Set("NUM_SEQU_ECF", db::Param::Int(d.serieNfce));
  q.Set("CNPJ_USUARIO", db::Param::Text(d.cnpj));
  q.Set("STATUS_ATIVO", db::Param::Int(0));
  q.Execute();
  web::TerminaEscrita(ctx);  // committed while the registration lock is held
  Value extras = Value::Object();
  extras.Add("id", Value::Int(id));
  extras.Add("empresa", Value::Int(empresa));
  return {1, "Insert PDV", Envelope::Full, std::move(extras)};
}

void SetPDV(Context& ctx) {
  Postagem<Pdv> p;
  p.jsonInvalido = "Erro Json PDV não localizado JSON !";
  // Any other failure (a series that is no integer, a failed check) is a
  // failure: a positive code would read as success.
  p.leitura = {-4, "Erro post PDVs: Erro :", Envelope::None};
  p.faltas = {-2, "", Envelope::EndsOnly};
  p.gravacao = {-3, "Erro Insert PDV:", Envelope::Full};
  p.le = LePdv;
  p.grava = GravaPdv;
  std::lock_guard<std::mutex> lock(g_registro);
  Post(ctx, p);
}

}  // namespace

web::RouteTable RotasPdv() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  return {
      {.method = "GET", .path = "/pdv", .action = "GetPDV", .handler = GetPDV, .tx = Tx::ReadCommitted,
       .errors = Errors::ErroSql, .errorPrefix = "MVCBr erro SQL PDV:", .reader = Reader::Lista,
       .summary = "Every registered point of sale matching the filters (no paging)."},
      {.method = "POST", .path = "/pdv", .action = "SetPDV", .handler = SetPDV, .tx = Tx::Write,
       .errors = Errors::Erro, .errorPrefix = "Erro post PDVs: Erro :", .body = true,
       .summary = "Registers a mobile NFC-e point of sale (serial number, branch CNPJ, NFC-e series)."},
  };
}

}  // namespace tessaro::routes
