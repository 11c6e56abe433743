#pragma once
// The push of the web dashboards to the dashboard server, an outside HTTP
// service that shows the dashboards of many shops together.
//
// Each push is one fire-and-forget task on the process's bounded pool of
// background tasks (util/background.h): the route only queues it and never
// waits. The task owns one HTTP client for its whole life, so that the
// cookies the server sets at sign-in go back with the data and the sign-out:
//   1. POST /signinApi {"email": ..., "password": ...}   -> {"token": ...}
//   2. POST <data path> with "Authorization: Bearer <token>", the answer text
//   3. GET /logout (after every successful sign-in, whatever 2 gave)
// Nothing is retried or stored. The payload and the token are never logged:
// the log names the payload by its size and "Hash". A push still running when
// the process stops is cut short.
#include <chrono>
#include <cstdint>
#include <string>

#include "routes/dashboard/dashboard.h"
#include "settings/settings.h"

namespace tessaro::routes::painel {

// The dashboard account and server, as the settings give them.
struct Conta {
  std::string endereco;  // IP_API_DASHBOARD: host, or host:port (http://<endereco>/...)
  std::string email;     // EMAIL_API_DASHBOARD
  std::string senha;     // SENHA_API_DASHBOARD, deciphered
  bool logCompleto = false;
  std::chrono::seconds tempo{90};  // connection, send and receive time-out of each call
};
Conta ContaDasConfiguracoes(const Settings& s);

// Queues the push of one answer text. False when the pool refused the task
// (every worker busy and the queue full): the push is then dropped, with a
// warning in the log.
bool Envia(const Conta& conta, Destino destino, std::string texto, std::string hash);

// The task body: sign-in, data, sign-out, with their log lines. Runs on the
// calling thread.
void ExecutaEnvio(const Conta& conta, Destino destino, const std::string& texto, const std::string& hash);

// Pushes queued so far (test aid), and a wait until every push queued
// before the call has ended; false when `ate` passed first.
std::uint64_t EnviosIniciados();
bool AguardaEnvios(std::chrono::milliseconds ate);

// The data path of a destination ("/dashboard", "/dashboard_v2",
// "/dashboard/financeiro", "/dashboard_empresa").
const char* Caminho(Destino d);

}  // namespace tessaro::routes::painel
