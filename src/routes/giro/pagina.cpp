// The Giro page for browsers: static HTML, CSS and JavaScript shipped in the
// folder www/giro beside the executable, and the chart library (Chart.js)
// shipped there too or, when it is not, taken from the system's copy
// (Debian's libjs-chart.js). The page speaks only the Giro API.
//
// The files are a fixed table: nothing of the request's path chooses a file.
#include <fstream>
#include <sstream>
#include <string>

#include "routes/giro/giro.h"
#include "util/arquivo.h"
#include "util/log.h"
#include "web/controller.h"
#include "web/engine.h"

namespace tessaro::routes::giro {

using web::Context;

namespace {

struct Arquivo {
  const char* rota;
  const char* nome;  // in <exe dir>/www/giro
  const char* tipo;  // Content-Type
  const char* sistema;  // the system's copy, when the folder has none (or null)
};

constexpr const char* kPasta = "/www/giro/";

const Arquivo kArquivos[] = {
    {"/giro/", "index.html", "text/html; charset=utf-8", nullptr},
    {"/giro/giro.css", "giro.css", "text/css; charset=utf-8", nullptr},
    {"/giro/giro.js", "giro.js", "text/javascript; charset=utf-8", nullptr},
    {"/giro/chart.min.js", "chart.min.js", "text/javascript; charset=utf-8",
     "/usr/share/javascript/chart.js/chart.min.js"},
};

// The page and its scripts come only from this server; no framing.
constexpr const char* kPoliticaConteudo =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

bool Le(const std::string& caminho, std::string& conteudo) {
  std::optional<std::string> bytes = util::LeArquivo(caminho);
  if (!bytes) return false;
  conteudo = std::move(*bytes);
  return true;
}

void Serve(Context& ctx, const Arquivo& a) {
  std::string conteudo;
  const std::string local = ctx.Config().exeDir + kPasta + a.nome;
  if (!Le(local, conteudo) && !(a.sistema && Le(a.sistema, conteudo))) {
    log::Warning(std::string("Pagina do Giro: arquivo ausente ") + local);
    web::FrameworkError(ctx.res, 404, "Not Found", "Not Found");
    return;
  }
  ctx.res.SetHeader("Cache-Control", "no-cache");
  ctx.res.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.res.SetHeader("Content-Security-Policy", kPoliticaConteudo);
  ctx.res.SetHeader("Referrer-Policy", "no-referrer");
  web::RenderText(ctx, std::move(conteudo), 200, a.tipo);
}

// GET /giro: the page lives in a folder; its relative links need the slash.
void Redireciona(Context& ctx) {
  ctx.res.SetHeader("Location", "/giro/");
  web::RenderText(ctx, "", 301, "text/plain");
}

}  // namespace

web::RouteTable RotasGiroPagina() {
  web::RouteTable t;
  t.push_back({.method = "GET", .path = "/giro", .action = "GetGiroPagina", .handler = Redireciona,
               .auth = web::Auth::None, .controller = "TGiroController",
               .summary = "Redirects to the Giro page /giro/"});
  for (const Arquivo& a : kArquivos)
    t.push_back({.method = "GET", .path = a.rota, .action = "GetGiroPagina",
                 .handler = [&a](Context& ctx) { Serve(ctx, a); }, .auth = web::Auth::None,
                 .controller = "TGiroController",
                 .summary = std::string("The Giro page for browsers: ") + a.nome});
  return t;
}

}  // namespace tessaro::routes::giro
