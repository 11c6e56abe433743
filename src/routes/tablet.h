#pragma once
// The tablet settings, read once from TBL_CONFIG_TABLET by the first session
// that manages to (texts; empty until then).
#include <string>

namespace tessaro::db {
class Connection;
}

namespace tessaro::routes {

struct TabletSettings {
  std::string usaClienteSemCpfCnpj;
  std::string ocultaClientesInativos;
  std::string codFilialFdv;
};
TabletSettings GetTabletSettings();
void SetTabletSettings(const TabletSettings& t);
void ResetTabletSettingsForTests();

// The session-open hook: while the settings were never loaded, reads them
// from the session's first connection ("0", "0", "1" when the table cannot be
// read; tried again by later sessions while the table is empty). Answers true
// when it used the connection.
bool CarregaTabletSettings(db::Connection& dm);

}  // namespace tessaro::routes
