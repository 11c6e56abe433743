#pragma once
// Issuing a stored invoice (NOTAF with its PRODNF rows) as an NF-e: the
// document is assembled from the database, signed, validated, sent to the
// tax authority, and the authorisation recorded.
#include <cstdint>

#include "web/json/value.h"

namespace tessaro::web {
class Context;
}

namespace tessaro::routes {

// Runs on the request's connection; answers the object with "CodStatus",
// "DescricaoStatus", "NroNota", "SerieNota", "FilialNota", "Chave" and, when
// authorised, "Protocolo" and "XML". A failed transmission is in the object;
// nothing is raised for it.
json::Value GeraNfe(web::Context& ctx, std::int64_t idNota);

}  // namespace tessaro::routes
