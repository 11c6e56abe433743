# Sources of the routes: Dashboards and reports.
target_sources(tessaro_routes PRIVATE dashboard/dashboard.cpp dashboard/comum.cpp dashboard/envio.cpp
  dashboard/painel.cpp dashboard/relatorios.cpp dashboard/financeiro_web.cpp)
