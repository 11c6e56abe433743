#pragma once
// Download of a supplier's NF-e by its access key through the national DF-e
// distribution service (with the recipient's confirmation when only a
// summary is held), stored in TBL_XML.
#include <string>

namespace tessaro::web {
class Context;
}

namespace tessaro::routes {

// codFilial: the branch's CODIGO in TBLCAPFILIAIS (text); chave: the 44-digit
// access key. Answers the answer object as JSON text, or one of the plain
// texts for a missing branch or certificate.
std::string BuscaDistribuicaoChave(web::Context& ctx, const std::string& codFilial, const std::string& chave);

}  // namespace tessaro::routes
