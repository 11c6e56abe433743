# Sources of the routes: Bank slips.
target_sources(tessaro_routes PRIVATE boletos/boletos.cpp boletos/programa.cpp)
