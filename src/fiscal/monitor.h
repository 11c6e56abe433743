#pragma once
// The fiscal monitor relay: asks the monitor program that runs beside the
// server to e-mail an authorised NF-e (its XML with the DANFE) to the
// customer, through a pair of command files in the relay folder or over TCP.
// Every outcome is only logged; nothing is raised to the caller.
//
// File mode: the command file and the answer file are named by the relay
// folder text followed directly by "ENTNFE.tmp", "ENTNFE.TXT" and
// "SAINFE.TXT". The whole exchange with one relay folder (delete, write,
// rename, wait for the answer) runs under a process-wide lock of that
// folder, so two NF-e authorised at once never delete or overwrite each
// other's command or answer.
//
// The command carries the customer's e-mail unquoted, so an address holding
// a character that would change the command ("," "(" ")" quotes, a line
// break or any other control character) is not sent: the refusal is logged.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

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

// ---- the waits of the relay ------------------------------------------------------

// Every wait of the relay, process-wide. The defaults are the monitor
// protocol's; tests shorten them (and replace the pause) so that nothing
// sleeps.
struct EsperasMonitor {
  // Pauses the calling thread between two looks (both modes). Empty: sleeps.
  std::function<void(std::chrono::milliseconds)> pausa;
  // File mode: the pause between two looks for the answer file, the counter
  // value from which a command file still in place means the monitor is not
  // running (about 10 s), and the value that ends the wait in any case
  // (about 500 s). The counter starts at 1.
  std::chrono::milliseconds pausaArquivo{100};
  int rodadasMonitorAtivo = 101;
  int rodadasLimiteArquivo = 5000;
  // TCP mode: connecting, the greeting, the socket becoming writable, the
  // answer, each byte of the byte-by-byte read and the pause of each of its
  // rounds; and the rounds that EnviaEmailMonitor grants (500).
  std::chrono::milliseconds tempoConexao{10000};
  std::chrono::milliseconds esperaSaudacao{500};
  std::chrono::milliseconds esperaEscrita{100};
  std::chrono::milliseconds esperaResposta{500};
  std::chrono::milliseconds esperaByte{10};
  std::chrono::milliseconds pausaRodada{100};
  int rodadasTcp = 500;
};

// The waits in force (the defaults until DefineEsperasMonitor is called).
EsperasMonitor EsperasMonitorAtuais();
// Replaces the waits of every later exchange (tests).
void DefineEsperasMonitor(const EsperasMonitor& esperas);
// Back to the defaults.
void RestauraEsperasMonitor();

// ---- the pieces of the relay -----------------------------------------------------

// The folder of the XML file of `chave`: `pastaXml`, or its monthly
// sub-folder "20" + characters 3 to 6 of the key (AAMM) when `mensal` is
// "1" (in file mode only when the key's "-nfe.xml" file lies there).
std::string PastaXmlNFe(std::string_view tcp, std::string_view mensal, const std::string& pastaXml,
                        const std::string& chave);

// False when the address holds a character that would change the monitor
// command: "," "(" ")" "\"" "'" or a control character (CR and LF included).
bool EmailSeguroParaMonitor(std::string_view email);

// The command line (UTF-8, without its line end):
// NFE.EnviarEmail(R,F/K-nfe.xml,1,Nota Fiscal Eletr\uFFFDnica referente a chave K,C)
std::string ComandoEnviarEmail(const std::string& destinatario, const std::string& pasta, const std::string& chave,
                               const std::string& copias);

// The TCP exchange: connects to host:porta, reads the greeting (up to the
// byte 03), sends `comando` (UTF-8, sent in Windows-1252) and reads the
// answer up to the byte 03, waiting at most `rodadas` rounds for its first
// character. Returns the answer trimmed (UTF-8); empty when the connection,
// the greeting or the answer failed (each case logged). Errors of the
// exchange after the connection was made are raised.
std::string EnviaComandoMonitor(const std::string& host, const std::string& porta, const std::string& comando,
                                int rodadas);

}  // namespace tessaro::fiscal
