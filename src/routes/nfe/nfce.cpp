// NFC-e sales registered and cancelled by the point-of-sale terminals, and
// the pieces both routes share.
#include "routes/nfe/nfce.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "routes/routes.h"
#include "util/ascii.h"
#include "web/route.h"

namespace tessaro::routes {

namespace nfce {

// ---- procedures by name --------------------------------------------------------

namespace {

// A parameter name as the catalogue gives it, usable as a :name marker.
bool NomeSimples(const std::string& nome) {
  // Procedure and parameter names are pasted into the statement text. So only upper-case letters,
  // digits, '_' and '$' pass, and lower case or empty is refused.
  if (nome.empty()) return false;
  for (char c : nome)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return true;
}

}  // namespace

// Reads the input parameters (type 0) in their declared order and prepares the statement once. For
// inputs ID and QTD of procedure P the text is "EXECUTE PROCEDURE P (:ID, :QTD)". The names are
// kept for checking later calls.
Procedimento::Procedimento(db::Connection& c, std::string nome) : nome_(std::move(nome)), q_(c) {
  if (!NomeSimples(nome_)) throw std::invalid_argument("Nome de procedimento inválido: " + nome_);
  db::Query p(c,
              "select trim(RDB$PARAMETER_NAME) as NOME from RDB$PROCEDURE_PARAMETERS "
              "where RDB$PROCEDURE_NAME = :PROC and RDB$PARAMETER_TYPE = 0 and RDB$PACKAGE_NAME is null "
              "order by RDB$PARAMETER_NUMBER");
  p.Set("PROC", db::Param::Text(nome_));
  p.Open();
  std::string lista;
  while (p.Next()) {
    std::string n = p.Field("NOME").AsString();
    if (!NomeSimples(n))
      throw std::runtime_error("Parâmetro " + n + " do procedimento " + nome_ + " não pode ser passado por nome");
    lista += (lista.empty() ? ":" : ", :") + n;
    entradas_.insert(n);
  }
  q_.SetSql("EXECUTE PROCEDURE " + nome_ + (lista.empty() ? "" : " (" + lista + ")"));
}

void Procedimento::Executa(const Parametros& valores) {
  for (const auto& [nome, valor] : valores) {
    // The given name is upper-cased for the check because entradas_ holds catalogue names. Set
    // still receives it as the caller wrote it.
    if (!entradas_.count(util::ToUpper(nome)))
      throw std::runtime_error("Parâmetro " + nome + " não existe no procedimento " + nome_);
    q_.Set(nome, valor);
  }
  q_.Execute();
}

// ---- keys in use ------------------------------------------------------------------

namespace {
std::mutex g_chavesMutex;
std::condition_variable g_chaveSolta;
std::set<std::string> g_chaves;
}  // namespace

// Blocks for as long as another holder keeps the same key, then claims it. An empty key skips the
// wait.
ChaveEmUso::ChaveEmUso(std::string chave) : chave_(std::move(chave)) {
  if (chave_.empty()) return;
  std::unique_lock<std::mutex> lock(g_chavesMutex);
  g_chaveSolta.wait(lock, [&] { return !g_chaves.count(chave_); });
  g_chaves.insert(chave_);
}

// Lets go of this object's own key before taking the other's. The moved-from object is left
// holding nothing.
ChaveEmUso& ChaveEmUso::operator=(ChaveEmUso&& o) noexcept {
  if (this != &o) {
    Solta();
    chave_ = std::exchange(o.chave_, {});
  }
  return *this;
}

ChaveEmUso::~ChaveEmUso() { Solta(); }

// Notifies after unlocking. notify_all is needed because waiters for different keys share one
// condition variable and each rechecks its own key.
void ChaveEmUso::Solta() {
  if (chave_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(g_chavesMutex);
    g_chaves.erase(chave_);
  }
  g_chaveSolta.notify_all();
  chave_.clear();
}

// ---- statements and values ----------------------------------------------------------

std::string AjusteEstoque(char sinal) {
  // With '-' the statement reads "ESTOQUE - :QTD". The bound QTD, ID_DADOSPRO, COD_FILIAL and
  // DATA_INVENTARIO are supplied by the caller.
  return std::string("Update TBLESTOQUE \n") + "Set ESTOQUE = (ESTOQUE " + sinal + " :QTD) \n" +
         "Where FK_ID_DADOSPRO = :ID_DADOSPRO \n" + "AND FK_COD_FILIAL = :COD_FILIAL \n" +
         "and ((DATA_INVENTARIO < :DATA_INVENTARIO)or(DATA_INVENTARIO is null)) ";
}

std::string Hora(const util::Time& t) {
  char b[16];
  // Zero-padded two-digit fields, e.g. 9:05:03 becomes "09:05:03".
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return b;
}

db::Param Valor(fiscal::Money m) { return db::Param::Dec(m.Text(4)); }

}  // namespace nfce

web::RouteTable RotasNfce() {
  using web::Tx;
  // Each action answers its own failures with its status answers; a negative
  // answer rolls back everything the request wrote.
  return {
      {.method = "POST", .path = "/nfce", .action = "SetNFCe", .handler = nfce::SetNFCe, .tx = Tx::Write,
       .body = true,
       .summary = "Books a terminal's NFC-e sale (sale, stock and cash through the ERP's procedures) once per "
                  "access key."},
      {.method = "POST", .path = "/nfce/cancela", .action = "SetCancelaNFCe", .handler = nfce::SetCancelaNFCe,
       .tx = Tx::Write, .body = true,
       .summary = "Undoes a booked NFC-e sale from its cancellation event, once."},
  };
}

}  // namespace tessaro::routes
