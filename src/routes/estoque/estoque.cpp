// Warehouse operations: the route table of the collectors (counts, expiry
// dates, blind conference, cargo conference), the batch writer some of them
// share and the rules of the conferences.
#include "routes/estoque/estoque.h"

#include "routes/routes.h"
#include "util/ascii.h"
#include "util/brformat.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/utf8.h"
#include "web/controller.h"
#include "web/route.h"

namespace tessaro::routes {

namespace estoque {

// Runs a one-row select on the named object and returns its DIGITO column. objeto is pasted into
// the statement text, not bound, so only a fixed object name may be passed. A select that yields
// no row throws db::Error rather than giving a default number.
std::int64_t Digito(db::Connection& dm, const char* objeto) {
  db::Query q(dm, std::string(" select DIGITO from ") + objeto + " ");
  q.Open();
  if (!q.Next()) throw db::Error(std::string("Nenhum número obtido de ") + objeto);
  return q.Field("DIGITO").AsInteger();
}

// Keeps the first five characters of the local time text, the hours and minutes, so the seconds
// never reach a header.
std::string HoraMinuto() { return util::TimeText(util::LocalDateTime(util::Now()).time).substr(0, 5); }

// Parses the body and finds the array under l.chave, then hands each object element to l.grava on
// the session's connection. A body-level fault answers -2 before anything is written; otherwise
// the loop ends in a single Commit unless an element throws.
void GravaLote(web::Context& ctx, const Lote& l) {
  log::Info(l.logInicio);
  auto geral = [&](const std::string& message) {
    log::Error(l.erroGeral + message);
    StatusAnswer(ctx, -2, l.erroGeral + message, Envelope::None);
  };
  const std::optional<json::Value> corpo = json::Parse(ctx.req.body);
  if (!corpo) return geral("o corpo da requisição não é JSON");
  if (!corpo->IsObject()) return geral("o corpo da requisição não é um objeto JSON");
  const json::Value* lista = corpo->Find(l.chave);
  if (!lista) return geral("Campo não localizado :" + l.chave);
  if (!lista->IsArray()) return geral("Campo " + l.chave + " não é uma lista");

  db::Connection& dm = ctx.SessaoAtual().DM();
  struct Falha {
    int codigo;
    std::string texto;
  };
  // Only one failure is kept. A later non-object overwrites an earlier -1, and a -2 ends the loop,
  // so the answer reports the last one met.
  std::optional<Falha> ultima;
  for (const json::Value& elemento : lista->Items()) {
    // A non-object element is skipped without ending the batch. The elements after it are still
    // written, yet the answer stays -1 even if all of them succeed.
    if (!elemento.IsObject()) {
      ultima = Falha{-1, l.naoObjeto};
      continue;
    }
    Faltas faltas;
    try {
      l.grava(dm, Corpo(elemento), faltas);
    } catch (const std::exception& e) {
      // Nothing of the batch is kept: the request's write unit is rolled back.
      log::Error(l.erroElemento + e.what());
      // The -3 answer is sent and the function returns before Commit, so this is the only path
      // that skips it.
      StatusAnswer(ctx, -3, l.erroElemento + e.what(), Envelope::Full);
      log::Info(l.logFim);
      return;
    }
    // Missing keys end the batch, so later elements are never tried. Example: [ok, 5, lacks a key,
    // ok] writes the first element, records -1 for the 5, then records -2 and stops; the answer is
    // -2.
    if (!faltas.Vazio()) {
      ultima = Falha{-2, faltas.Texto()};
      break;
    }
  }
  // The elements written before a refused one are kept, whatever the
  // answer says about the rest.
  dm.Commit();
  if (ultima) {
    log::Error(ultima->texto);
    StatusAnswer(ctx, ultima->codigo, ultima->texto, Envelope::EndsOnly);
  } else {
    StatusAnswer(ctx, 1, l.sucesso, Envelope::Full);
  }
  log::Info(l.logFim);
}

double QuantidadeEsperada(double qCom, double qtdXml, double qtdNota) {
  // qtdNota is compared exactly with 1. Examples: qCom 24, qtdXml 12 and qtdNota 1 give 2.00; with
  // qtdXml 1 the 24 comes back unrounded; qCom 3 with qtdNota 6 gives 18.00.
  if (qtdNota == 1) return qtdXml > 1 ? util::Arredonda2(qCom / qtdXml) : qCom;
  return util::Arredonda2(qCom * qtdNota);
}

int SituacaoLinha(const std::vector<std::string>& codigosLidos, const std::string& codColetado,
                  const std::string& codPro, const std::string& descAssociado, double qtdLida,
                  double qtdEsperada) {
  // 2 as soon as the invoice's own code was read; 1 when only the ERP's was.
  int lido = 0;
  // When codColetado and codPro are the same text, the first branch matches, so such a read yields
  // 1 and never 2. Once lido is 2, a later read of codColetado cannot lower it.
  for (const std::string& codigo : codigosLidos) {
    if (codigo == codColetado && lido < 2)
      lido = 1;
    else if (codigo == codPro)
      lido = 2;
  }
  // Both quantities are formatted to three decimals and compared as text, so values that differ
  // only beyond the third decimal count as equal when they format alike.
  const bool quantidadeCerta = util::FixedText(qtdLida, 3) == util::FixedText(qtdEsperada, 3);
  if (lido == 1 && quantidadeCerta) return 1;
  if (lido == 2 && quantidadeCerta && !descAssociado.empty()) return 2;
  // Case 3 ignores qtdLida: any quantity read under the invoice's code passes when nothing was
  // expected.
  if (lido == 2 && qtdEsperada == 0 && descAssociado.empty()) return 3;
  // 4 also covers a line never read (lido 0) and a read whose quantity does not match.
  return 4;
}

std::string CodigoParaLer(const std::string& codPro, const std::string& especiPro) {
  // rfind at position 0 is a starts-with test. Example: "PRO123" gives especiPro when it is set,
  // and "PRO123" when it is empty.
  if (codPro.rfind("PRO", 0) == 0) return especiPro.empty() ? codPro : especiPro;
  if (util::Utf8Length(codPro) >= 7) return codPro;
  // Only the first eight characters of especiPro are checked, but the whole of it is returned:
  // "12345" with "00012345AB" gives "00012345AB".
  if (util::ParseInteger(util::Trim(util::Utf8Substr(especiPro, 0, 8)))) return especiPro;
  return codPro;
}

}  // namespace estoque

web::RouteTable RotasEstoque() {
  using web::Reader;
  using web::Tx;
  using namespace estoque;
  // Every action answers its own failures with its status answers; a
  // negative answer rolls back what the request had not committed.
  return {
      {.method = "POST", .path = "/coleta", .action = "SetColeta", .handler = SetColeta, .tx = Tx::Write,
       .body = true, .summary = "Records a free count of a collector: its header and the codes read."},
      {.method = "POST", .path = "/coletas_produto_validade", .action = "SetColetas_Produto_Validade",
       .handler = SetColetas_Produto_Validade, .tx = Tx::Write, .body = true,
       .summary = "Records expiry dates of products found on the shelves."},
      {.method = "POST", .path = "/conferidos_validade", .action = "SetConferidos_Validade",
       .handler = SetConferidos_Validade, .tx = Tx::Write, .body = true,
       .summary = "Deletes the expiry records a collector has dealt with."},
      {.method = "GET", .path = "/busca_produto_validade", .action = "GetBusca_Produto_Validade",
       .handler = GetBusca_Produto_Validade, .tx = Tx::ReadCommitted,
       .summary = "Lists a branch's expiry records from 30 days ago on, paged."},
      {.method = "POST", .path = "/gera_conferencia_cega", .action = "SetGera_Conferencia_Cega",
       .handler = SetGera_Conferencia_Cega, .tx = Tx::Write, .body = true,
       .summary = "Creates a blind conference from the access keys of incoming NF-e (fetched by key when missing)."},
      {.method = "POST", .path = "/gera_conferencia_cega_saida", .action = "SetGera_Conferencia_Cega_Saida",
       .handler = SetGera_Conferencia_Cega_Saida, .tx = Tx::Write, .body = true,
       .summary = "Creates a blind conference from the access keys of outgoing NF-e."},
      {.method = "GET", .path = "/conferencia_cega", .action = "GetConferencia_Cega",
       .handler = GetConferencia_Cega, .tx = Tx::ReadCommitted,
       .summary = "Lists the open blind conferences with their invoices and expected lines."},
      {.method = "POST", .path = "/coleta_cega", .action = "SetColeta_Cega", .handler = SetColeta_Cega,
       .tx = Tx::Write, .body = true,
       .summary = "Records the blind count of an open conference, classifies its lines and closes it."},
      {.method = "POST", .path = "/coleta_cega_exclui", .action = "SetColeta_Cega_Exclui",
       .handler = SetColeta_Cega_Exclui, .tx = Tx::Write, .body = true,
       .summary = "Deletes an open blind conference."},
      {.method = "GET", .path = "/conferencia_carga", .action = "GetConferencia_Carga",
       .handler = GetConferencia_Carga, .tx = Tx::ReadCommitted, .reader = Reader::FilialCarga,
       .summary = "Returns a cargo with its totals, its invoices and the items read of each."},
      {.method = "POST", .path = "/conferencia_carga_volumes", .action = "SetConferencia_Carga_Volumes",
       .handler = SetConferencia_Carga_Volumes, .tx = Tx::Write, .body = true,
       .summary = "Records the delivery order and number of volumes of invoices of a cargo."},
  };
}

}  // namespace tessaro::routes
