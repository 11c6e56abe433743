# Sources of the routes: Dashboards and reports.
target_sources(tessaro_routes PRIVATE dashboard/dashboard.cpp)
