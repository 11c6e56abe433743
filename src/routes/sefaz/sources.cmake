# Sources of the routes: Tax-authority queries.
target_sources(tessaro_routes PRIVATE sefaz/rotas.cpp sefaz/distribuicao.cpp sefaz/cadastro.cpp
  sefaz/pasta_programa.cpp)
