# Sources of the web-shop routes (listed in src/routes/CMakeLists.txt through this file).
target_sources(tessaro_routes PRIVATE loja/loja.cpp loja/alteracoes.cpp)
