# Sources of the routes: Warehouse operations.
target_sources(tessaro_routes PRIVATE estoque/estoque.cpp estoque/coleta.cpp estoque/cega.cpp estoque/carga.cpp)
