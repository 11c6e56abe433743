#pragma once
// What the two NFC-e routes share: the ERP's procedures called with their
// inputs bound by name, the hold on an access key while a request books or
// undoes its sale, the stock statement and the value conversions.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/firebird.h"
#include "fiscal/money.h"
#include "routes/skeleton.h"
#include "util/brformat.h"
#include "util/log.h"
#include "web/engine.h"

namespace tessaro::routes::nfce {

// Input values of a procedure call, by parameter name.
using Parametros = std::vector<std::pair<std::string, db::Param>>;

// An executable procedure of the ERP called with its inputs bound by name.
// The order of the inputs belongs to the ERP's schema: it is read from the
// catalogue once, when the object is made. A declared input that a call does
// not give is NULL; a name the procedure does not declare is an error. The
// database converts each value to the type the procedure declares.
class Procedimento {
 public:
  Procedimento(db::Connection& c, std::string nome);
  // Runs the procedure; its outputs (if any) are then the fields of Saida().
  void Executa(const Parametros& valores);
  const db::Query& Saida() const { return q_; }

 private:
  std::string nome_;
  std::set<std::string> entradas_;  // upper case
  db::Query q_;
};

// Holds an access key for this process while one request checks and writes
// the sale of that key: a second request for the same key waits until the
// first one lets go (after its commit), so both can never pass the checks
// together. An empty key holds nothing.
class ChaveEmUso {
 public:
  ChaveEmUso() = default;
  explicit ChaveEmUso(std::string chave);
  ChaveEmUso(ChaveEmUso&& o) noexcept : chave_(std::exchange(o.chave_, {})) {}
  ChaveEmUso& operator=(ChaveEmUso&& o) noexcept;
  ~ChaveEmUso();

 private:
  void Solta();
  std::string chave_;
};

// The stock of a product-branch row moved by a quantity ('-' a sale, '+' its
// return), unless the row was counted at or after the moment given.
std::string AjusteEstoque(char sinal);

// "hh:nn:ss"
std::string Hora(const util::Time& t);

// A fiscal amount as an exact decimal parameter (four decimals).
db::Param Valor(fiscal::Money m);

// The route actions.
void SetNFCe(web::Context& ctx);
void SetCancelaNFCe(web::Context& ctx);

// The frame both NFC-e posts share: the answers of a body that is not JSON or
// lacks keys, the log line of a failure, and the commit of a booked or undone
// sale while its key is still held (so that a second request for the same
// document finds this one's rows). `le` reads the body into the record;
// `processa` writes it and answers its status.
template <class Dados, class Le, class Processa>
void PostNfce(web::Context& ctx, const std::string& erroLeitura, Le le, Processa processa) {
  Postagem<Dados> p;
  p.jsonInvalido = ComoEnviado("Erro Json NFCE não localizado na solicitação !");
  p.leitura = {-2, erroLeitura, Envelope::None};
  p.faltas = {-2, "", Envelope::EndsOnly};
  p.gravacao = {-2, "Erro post NFCe: ", Envelope::EndsOnly};
  p.le = [le, erroLeitura](web::Context& c, const Corpo& corpo, Faltas& faltas) {
    try {
      return le(c, corpo, faltas);
    } catch (const std::exception& e) {
      log::Error(erroLeitura + e.what());
      throw;
    }
  };
  p.grava = [processa](web::Context& c, Dados& d, Faltas&) {
    try {
      Resposta r = processa(c, d);
      if (r.codigo > 0) web::TerminaEscrita(c);
      return r;
    } catch (const std::exception& e) {
      log::Error(std::string("Erro post NFCe Erro :") + e.what());
      throw;
    }
  };
  Post(ctx, p);
}

}  // namespace tessaro::routes::nfce
