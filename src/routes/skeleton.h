#pragma once
// The shapes the routes repeat, in one place:
//   - Listagem: a listing statement whose rows become the envelope's array
//     and its "Count";
//   - Contagem: a count statement answered as the envelope with "Count";
//   - Postagem: a JSON body read into a record (missing keys collected), then
//     written, answered with the status answer.
// The transaction around them is the route's rule (its table row); failures
// are answered by the route's failure rule (web::RouteFailure).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "db/firebird.h"
#include "routes/common.h"
#include "web/controller.h"
#include "web/json/json.h"

namespace tessaro::routes {

// ---- listings ------------------------------------------------------------------

// Renders one row of the open statement into `row`; false leaves the row out.
using Linha = std::function<bool(json::Value& row)>;
// Builds the row renderer once the statement is open, so that columns are
// looked up once per statement and not once per row.
using FazLinha = std::function<Linha(const db::Query& q)>;

struct Lista {
  std::string chave;  // the array's key ("produtos", "clientes", ...)
  std::string sql;    // the whole statement
  FazLinha linha;
  // Binds the route's own parameters (the reader's filter values are bound
  // unless `filtros` is false).
  std::function<void(db::Query&)> parametros;
  bool filtros = true;
  // "Count" counts every row read, also the rows the renderer left out.
  bool contaLidos = false;
  // Runs after the answer was rendered (logs); gets the answer and the count.
  std::function<void(const json::Value& answer, std::int64_t count)> depois;
  // Runs after the failure answer (logs); gets the failure's message.
  std::function<void(const std::string& message)> falha;
};

// Runs the listing: statement, rows, envelope with `chave` and "Count".
void Listagem(web::Context& ctx, const Lista& lista);

// A renderer that ignores the statement's shape: `render(q, row)` per row.
template <class Render>
FazLinha PorLinha(Render render) {
  return [render](const db::Query& q) -> Linha {
    return [&q, render](json::Value& row) {
      if constexpr (std::is_same_v<decltype(render(q, row)), bool>)
        return render(q, row);
      else {
        render(q, row);
        return true;
      }
    };
  };
}

// ---- counts ----------------------------------------------------------------------

// Runs a count statement (its TOTAL column) and answers the envelope with
// "Count". `filtros`: bind the reader's filter values.
void Contagem(web::Context& ctx, const std::string& sql, bool filtros = false,
              const std::function<void(db::Query&)>& parametros = {});

// ---- posts -----------------------------------------------------------------------

// A status answer: code, text, where it goes in the envelope, extra keys.
struct Resposta {
  int codigo = 1;
  std::string texto;
  Envelope envelope = Envelope::Full;
  json::Value extras = json::Value::Object();
};

// How one kind of failure of a post is answered: code, text prefix, envelope.
struct Falha {
  int codigo = -2;
  std::string prefixo;
  Envelope envelope = Envelope::None;
};

// A post, described as data. The body must be JSON (otherwise -1 with
// `jsonInvalido`, "EndsAt" only); a JSON value that is not an object answers
// `naoObjeto` when set (else as invalid JSON). Then `le` reads the body into
// the route's record, collecting missing keys in `faltas`; an exception there
// answers `leitura`. Collected messages answer `faltas` (prefix + messages).
// Then `grava` writes the record in the route's write unit and answers its
// status; messages it collects answer `faltasGravacao`; an exception answers
// `gravacao`. A negative answer rolls everything back; the write unit commits
// a positive one. `registra` sees every answer (code and JSON text) for the log.
template <class Dados>
struct Postagem {
  std::string jsonInvalido;
  std::optional<Falha> naoObjeto;
  Falha leitura;
  Falha faltas{-2, "", Envelope::EndsOnly};
  Falha gravacao{-3, "", Envelope::Full};
  Falha faltasGravacao{-5, "", Envelope::Full};
  std::function<Dados(web::Context&, const Corpo&, Faltas&)> le;
  std::function<Resposta(web::Context&, Dados&, Faltas&)> grava;
  std::function<void(int codigo, const std::string& texto)> registra;
};

// The status answer; answers its JSON text (for the log).
std::string Responde(web::Context& ctx, const Resposta& r);

template <class Dados>
void Post(web::Context& ctx, const Postagem<Dados>& p) {
  auto responde = [&](const Resposta& r) {
    const std::string texto = Responde(ctx, r);
    if (p.registra) p.registra(r.codigo, texto);
  };
  auto falha = [&](const Falha& f, const std::string& message) {
    responde(Resposta{f.codigo, f.prefixo + message, f.envelope, json::Value::Object()});
  };
  auto valor = json::Parse(ctx.req.body);
  if (!valor || (!valor->IsObject() && !p.naoObjeto)) {
    responde(Resposta{-1, p.jsonInvalido, Envelope::EndsOnly, json::Value::Object()});
    return;
  }
  if (!valor->IsObject()) {
    falha(*p.naoObjeto, "o corpo da requisição não é um objeto JSON");
    return;
  }
  const Corpo corpo(std::move(*valor));
  Faltas faltas;
  std::optional<Dados> dados;
  try {
    dados.emplace(p.le(ctx, corpo, faltas));
  } catch (const std::exception& e) {
    falha(p.leitura, e.what());
    return;
  }
  if (!faltas.Vazio()) {
    falha(p.faltas, faltas.Texto());
    return;
  }
  try {
    Resposta r = p.grava(ctx, *dados, faltas);
    if (!faltas.Vazio()) {
      falha(p.faltasGravacao, faltas.Texto());
      return;
    }
    responde(r);
  } catch (const std::exception& e) {
    falha(p.gravacao, e.what());
  }
}

}  // namespace tessaro::routes
