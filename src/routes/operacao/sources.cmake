# Sources of the routes: Operation: health, metrics, the API description.
target_sources(tessaro_routes PRIVATE operacao/operacao.cpp)
