#pragma once
// Download of a supplier's NF-e by its access key through the national DF-e
// distribution service (with the recipient's confirmation when only a
// summary is held), stored in TBL_XML.
#include <chrono>
#include <functional>
#include <string>

namespace tessaro::web {
class Context;
}

namespace tessaro::routes {

// codFilial: the branch's CODIGO in TBLCAPFILIAIS (text); chave: the 44-digit
// access key. The branch's CNPJ is the interested party and its download
// certificate (CERTIFICADO_NRO_NFCE, a file name in the folder above the
// program's own, with CERTIFICADO_PIN_NFCE) signs and identifies the calls.
//
// Answers, as text:
//   - " REGISTRO NÃO LOCALIZADO NO BANCO DE DADOS": no branch of that code
//     (also a code that is not an integer); nothing was asked;
//   - " certificado não localizado no caminho : " + path: the certificate
//     file is missing; nothing was asked;
//   - otherwise the answer object as JSON text (keys in this order):
//       {"CodStatus":1,"DescricaoStatus":<authority's reason>,"XML":<procNFe>}
//         the full authorised document (stored in TBL_XML, once per key);
//       {"CodStatus":-2,"DescricaoStatus":"Aguardar 1 minuto e refazer operação !"}
//         the confirmation event was sent but the authority still holds
//         only the summary;
//       {"CodStatus":-1,"DescricaoStatus":<reason>}
//         the distribution answered other than 138 (the authority's reason),
//         no answer came (the failure's text), or the confirmation event got
//         no answer (its failure's text);
//     or "" in the rare case of a 138 answer without any document.
// Besides returning it, every answer object built is rendered to the
// response (the caller's own later render replaces it).
//
// Transaction: the session's running transaction is committed at the start
// (with it whatever the caller had written) and a read-committed one is
// started; the TBL_XML row is committed at the end, also when an error
// escapes (a database error, which is then rethrown). The caller's later
// statements run in a new transaction.
//
// Time: when only a summary is held, the request waits ESPERA_MANIFESTACAO_MS
// (10 s) after each event answer before asking again. Two requests for the
// same key in this process run one after the other (no second event, no
// second row).
std::string BuscaDistribuicaoChave(web::Context& ctx, const std::string& codFilial, const std::string& chave);

// The pause after the confirmation event; tests replace it (a null function
// restores the real one, which sleeps).
using EsperaManifestacao = std::function<void(std::chrono::milliseconds)>;
void DefineEsperaManifestacao(EsperaManifestacao espera);

}  // namespace tessaro::routes
