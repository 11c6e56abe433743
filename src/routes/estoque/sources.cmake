# Sources of the routes: Warehouse operations.
target_sources(tessaro_routes PRIVATE estoque/estoque.cpp)
