/*
 * Runs the route shapes declared alongside: Listagem binds the reader's filters and then the
 * route's own parameters, opens the statement, builds the row renderer once and pushes each kept
 * row into the envelope's array before "Count". Contagem opens a count statement and hands it to
 * RespondeContagem. Responde writes the status answer and returns its body text. Failures in
 * Listagem and Contagem are caught and answered by web::RouteFailure with the statement's text.
 */
#include "routes/skeleton.h"

#include <algorithm>

#include "web/session.h"

namespace tessaro::routes {

void Listagem(web::Context& ctx, const Lista& l) {
  try {
    db::Query q(ctx.SessaoAtual().DM(), l.sql);
    if (l.filtros) ctx.Params().filter.BindTo(q);
    if (l.parametros) l.parametros(q);
    json::Value o = web::CreateJson(ctx);
    q.Open();
    const Linha linha = l.linha(q);
    json::Value rows = json::Value::Array();
    std::int64_t lidos = 0, enviados = 0;
    std::size_t largura = 0;  // members of a row: every row of a listing has the same keys
    while (q.Next()) {
      ++lidos;
      json::Value row = json::Value::Object();
      row.Members().reserve(largura);
      if (!linha(row)) continue;
      largura = std::max(largura, row.Size());
      rows.Push(std::move(row));
      ++enviados;
    }
    // With contaLidos, rows the renderer left out still count: 5 rows read and 2 kept give 5,
    // otherwise 2.
    const std::int64_t count = l.contaLidos ? lidos : enviados;
    o.Add(l.chave, std::move(rows));
    o.Add("Count", json::Value::Int(count));
    web::EndsJson(ctx, o);
    if (l.depois) l.depois(o, count);
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, l.sql, e.what());
    if (l.falha) l.falha(e.what());
  }
}

void Contagem(web::Context& ctx, const std::string& sql, bool filtros,
              const std::function<void(db::Query&)>& parametros) {
  try {
    db::Query q(ctx.SessaoAtual().DM(), sql);
    if (filtros) ctx.Params().filter.BindTo(q);
    if (parametros) parametros(q);
    q.Open();
    RespondeContagem(ctx, q);
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, sql, e.what());
  }
}

std::string Responde(web::Context& ctx, const Resposta& r) {
  StatusAnswer(ctx, r.codigo, r.texto, r.envelope, r.extras);
  return ctx.res.body;
}

}  // namespace tessaro::routes
