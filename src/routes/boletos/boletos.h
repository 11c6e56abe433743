#pragma once
// Bank slips of an invoiced budget, made by the outside slip program
// GeradorBoletos.exe in the folder above the program's own: a request INI
// with the budget's open installments, the program started for it, its
// answer INI turned into JSON.
#include <chrono>
#include <functional>

namespace tessaro::web {
class Context;
}

namespace tessaro::routes::boletos {

class Programa;

// POST /boleto.
void SetBoleto(web::Context& ctx);

// The pause between two looks for the answer file (PAUSA_BOLETO_MS, at most
// ESPERA_BOLETO_MS / PAUSA_BOLETO_MS of them): by default it waits until the
// program ends or the pause has passed. Tests replace it (a null function
// restores the default).
using Pausa = std::function<void(Programa& programa, std::chrono::milliseconds pausa)>;
void DefinePausa(Pausa pausa);

}  // namespace tessaro::routes::boletos
