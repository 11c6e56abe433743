# Sources of the routes: The Giro stock-turnover API and its browser page.
target_sources(tessaro_routes PRIVATE
  giro/giro.cpp
  giro/analises.cpp
  giro/produto.cpp
  giro/pagina.cpp)
