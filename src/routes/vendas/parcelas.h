#pragma once
// The customer's receivables of a sales document: the amount split into
// installments and one TBLFLUXOCAIXA row per installment, due after the
// payment plan's grace days and interval. Shared by the documents that
// create receivables (a budget turned into an order, an issued invoice); the
// values that differ between them are the fields of Recebiveis.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/firebird.h"
#include "fiscal/money.h"
#include "util/brformat.h"

namespace tessaro::routes::vendas {

using fiscal::Money;

// `total` in `n` installments (n >= 1): each but the last is total / n
// rounded to the cent (half away from zero); the last is what is left,
// rounded to the cent. 100.00 in 3 gives 33.33, 33.33, 33.34.
std::vector<Money> DivideParcelas(Money total, int n);

// The date `dias` days after `data` (negative: before).
util::Date SomaDias(const util::Date& data, std::int64_t dias);

// The payment plan with its collection wallet (the plan's COD_BANCO names
// the wallet of TBLBANCO_TIPO_CARTEIRA in the plan's branch, with its
// current account and bank). A plan without such a wallet has no row.
struct PlanoCarteira {
  std::int64_t numParc = 0;    // NUM_PARC
  std::int64_t interDias = 0;  // INTER_DIAS
  std::int64_t comCarenc = 0;  // COM_CARENC
  std::int64_t codPlanoConta = 0, codSubConta = 0;
  std::int64_t codBanco = 0;  // the wallet account's bank (cod_banco_carteira)
  std::int64_t carteira = 0, filialCarteira = 0;  // the wallet's ID and COD_FILIAL
};

// The statement of the plan and its wallet (:cod_plano, :empresa).
extern const char* const kSqlPlanoCarteira;

// The plan `codPlano` of branch `empresa` with its wallet, or nothing. A
// value of the row that cannot be read counts as 0.
std::optional<PlanoCarteira> LePlanoCarteira(db::Connection& dm, std::int64_t codPlano, std::int64_t empresa);

// What the document puts into its receivables.
struct Recebiveis {
  Money total;                // split by DivideParcelas over the plan's NUM_PARC
  std::string entidade;       // ENTIDADE: the customer's name
  std::int64_t cliente = 0;   // COD_ENTIDADE
  std::int64_t clienteFilial = 0;  // FILIAL_ENTIDADE
  std::int64_t filial = 0;    // FILIAL: the branch that owns the receivables
  std::string documento;      // NRO_DOC is documento + "/" + installment + "-" + filial
  std::int64_t idNumNf = 0;   // ID_NUMNF
  std::int64_t numNf = 0;     // NUM_NF
  std::int64_t statusDoc = 0;  // STATUS_DOC
  util::DateTime agora;        // issue date (today) and the base of the due dates
};

// The TBLFLUXOCAIXA insert: 51 columns, those not set below written NULL.
extern const char* const kSqlInsereFluxoCaixa;

// Writes one row per installment, numbered from CONT_ID_FLUXOCAIXA, in the
// connection's current transaction; installment p (from 1) is due on the
// date of `agora` + COM_CARENC + p x INTER_DIAS days. Writes nothing when the
// plan has no installments. Logs "parcelas do fluxo de caixa: " + p. A
// database error is raised (the caller rolls the document back).
void GravaParcelas(db::Connection& dm, const PlanoCarteira& plano, const Recebiveis& r);

// The document's receivables by its payment plan `codPlano` of branch
// `empresa` (the document's PLANOFINAN and PLANOFINAN_FILIAL): LePlanoCarteira
// then GravaParcelas. A plan without a wallet, or without installments,
// writes nothing. Answers the number of installments written.
std::int64_t GravaRecebiveis(db::Connection& dm, std::int64_t codPlano, std::int64_t empresa, const Recebiveis& r);

}  // namespace tessaro::routes::vendas
