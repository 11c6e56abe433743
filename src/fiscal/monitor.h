#pragma once
// The fiscal monitor relay: asks the monitor program that runs beside the
// server to e-mail an authorised NF-e (its XML with the DANFE) to the
// customer, through a pair of command files in the relay folder or over TCP.
// Every outcome is only logged; nothing is raised to the caller.
#include <string>

namespace tessaro::fiscal {

struct PedidoMonitor {
  std::string pastaXml;      // where the NF-e XML files lie
  std::string mensal;        // "1": the XML files lie in monthly sub-folders
  std::string pastaRelay;    // the command files' folder (file names are appended to it)
  std::string tcp;           // "1": talk to the monitor over TCP
  std::string porta;         // the monitor's TCP port (text)
  std::string host;          // the monitor's address
  std::string destinatario;  // the customer's e-mail address
  std::string chave;         // the NF-e's 44-digit access key
  std::string copias;        // copies (empty)
};

// Sends the "NFE.EnviarEmail(...)" command; returns the monitor's answer in
// TCP mode (empty otherwise).
std::string EnviaEmailMonitor(const PedidoMonitor& pedido);

}  // namespace tessaro::fiscal
