# Sources of the routes: Customer credit lookups.
target_sources(tessaro_routes PRIVATE credito/credito.cpp)
