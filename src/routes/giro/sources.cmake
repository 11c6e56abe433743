# Sources of the routes: The Giro stock-turnover API.
target_sources(tessaro_routes PRIVATE giro/giro.cpp)
