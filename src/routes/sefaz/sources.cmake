# Sources of the routes: Tax-authority queries.
target_sources(tessaro_routes PRIVATE sefaz/sefaz.cpp)
