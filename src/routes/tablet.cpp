/*
 * Keeps one process-wide copy of the tablet settings behind a mutex and fills it from
 * TBL_CONFIG_TABLET on a session's connection. The getter and the setter copy the whole struct
 * under the lock, and the loader skips the read once the first setting is non-empty.
 */
#include "routes/tablet.h"

#include <mutex>

#include "db/firebird.h"
#include "util/log.h"

namespace tessaro::routes {

namespace {
std::mutex g_tabletMutex;
TabletSettings g_tablet;

// A column value as the integer text the tablet settings keep, or the default.
std::string IntegerText(const db::Field& f, const char* fallback) {
  // A NULL column or one that cannot be read as an integer gives the default text.
  if (f.IsNull()) return fallback;
  try {
    return std::to_string(f.AsInteger());
  } catch (...) {
    return fallback;
  }
}
}  // namespace

TabletSettings GetTabletSettings() {
  std::lock_guard<std::mutex> lock(g_tabletMutex);
  return g_tablet;
}

void SetTabletSettings(const TabletSettings& t) {
  std::lock_guard<std::mutex> lock(g_tabletMutex);
  g_tablet = t;
}

void ResetTabletSettingsForTests() { SetTabletSettings({}); }

bool CarregaTabletSettings(db::Connection& dm) {
  // An empty first setting means the settings were never loaded. A table with no row leaves it
  // empty, so the next session reads again.
  if (!GetTabletSettings().usaClienteSemCpfCnpj.empty()) return false;
  TabletSettings t;
  try {
    db::Query q(dm,
                "select TBL_CONFIG_TABLET.OCULTA_CLIENTES_INATIVOS ,    "
                "TBL_CONFIG_TABLET.USA_CLIENTE_SEM_CPF_CNPJ ,    "
                "TBL_CONFIG_TABLET.COD_FILIAL_FDV    FROM TBL_CONFIG_TABLET ");
    q.Open();
    log::Info("Banco aberto com sucesso !");
    if (q.Next()) {
      t.usaClienteSemCpfCnpj = IntegerText(q.Field("USA_CLIENTE_SEM_CPF_CNPJ"), "0");
      t.ocultaClientesInativos = IntegerText(q.Field("OCULTA_CLIENTES_INATIVOS"), "0");
      t.codFilialFdv = IntegerText(q.Field("COD_FILIAL_FDV"), "1");
      SetTabletSettings(t);
    }
    q.Close();
  } catch (const std::exception& e) {
    // A failed read stores the defaults, which are non-empty, so no later session retries.
    SetTabletSettings({"0", "0", "1"});
    log::Info(std::string("Erro na abertura do sql config !  Erro :") + e.what());
  }
  return true;
}

}  // namespace tessaro::routes
