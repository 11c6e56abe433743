#pragma once
// Warehouse operations: what the route files of the area share (the status
// answers of the collectors, the batch writer of the validity and cargo
// routes) and the rules of the conferences, kept apart from the database so
// that they can be checked on their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "routes/common.h"
#include "web/engine.h"

namespace tessaro::routes::estoque {

// ---- route actions -----------------------------------------------------------------

void SetColeta(web::Context& ctx);
void SetColetas_Produto_Validade(web::Context& ctx);
void SetConferidos_Validade(web::Context& ctx);
void GetBusca_Produto_Validade(web::Context& ctx);

void SetGera_Conferencia_Cega(web::Context& ctx);
void SetGera_Conferencia_Cega_Saida(web::Context& ctx);
void GetConferencia_Cega(web::Context& ctx);
void SetColeta_Cega(web::Context& ctx);
void SetColeta_Cega_Exclui(web::Context& ctx);

void GetConferencia_Carga(web::Context& ctx);
void SetConferencia_Carga_Volumes(web::Context& ctx);

// ---- the batch writer ----------------------------------------------------------------

// A body {"<chave>": [ {...}, ... ]} written element by element in the
// request's write unit. An element that is not an object is skipped (-1);
// an element that lacks keys stops the batch (-2) and what was written
// before it is kept; a database or conversion error stops the batch (-3)
// and nothing of it is kept. The answer is that of the last failure, or 1.
struct Lote {
  std::string chave;         // the array's key
  std::string naoObjeto;     // -1, "EndsAt" only
  std::string erroElemento;  // -3 prefix, full envelope
  std::string erroGeral;     // -2 prefix, no envelope (no array, body not an object)
  std::string sucesso;       // 1, full envelope
  std::string logInicio, logFim;
  // Writes one element. Collects its missing keys in `faltas` and writes
  // nothing when it collected any; throws on a value that does not convert
  // or a database error.
  std::function<void(db::Connection& dm, const Corpo& elemento, Faltas& faltas)> grava;
};

void GravaLote(web::Context& ctx, const Lote& lote);

// ---- body values and numbers ------------------------------------------------------------

// A new number from one of the ERP's numbering objects ("ID_COLETA",
// "ID_COLETA_DET"): " select DIGITO from <objeto> " gives a new one on each
// read.
std::int64_t Digito(db::Connection& dm, const char* objeto);

// The current local time as "hh:nn" (the time of a count's header).
std::string HoraMinuto();

// ---- rules of the blind conference -----------------------------------------------------

// The quantity the store expects of an invoiced quantity, by the supplier's
// unit row: with qtdNota 1 the invoiced quantity divided by qtdXml (when
// qtdXml is above 1), otherwise multiplied by qtdNota; the computed values
// rounded to two decimals half up.
double QuantidadeEsperada(double qCom, double qtdXml, double qtdNota);

// How a counted line came out (STATUS_PROD): 1 read under the ERP's code
// with the expected quantity; 2 read under the invoice's own code with the
// expected quantity and an associated product; 3 read under the invoice's
// code with nothing expected and no associated product; 4 anything else.
// Quantities are equal when they agree to three decimals.
int SituacaoLinha(const std::vector<std::string>& codigosLidos, const std::string& codColetado,
                  const std::string& codPro, const std::string& descAssociado, double qtdLida,
                  double qtdEsperada);

// ---- rules of the cargo conference -----------------------------------------------------

// The code a collector reads for a loaded item, from the item's code and its
// product's alternative code (especi_pro): an internal "PRO..." code is
// replaced by the alternative when there is one; a code of 7 characters or
// more is read as it is; a shorter code gives way to an alternative whose
// first 8 characters, trimmed, are an integer.
std::string CodigoParaLer(const std::string& codPro, const std::string& especiPro);

}  // namespace tessaro::routes::estoque
