# Sources of the routes: Points of sale.
target_sources(tessaro_routes PRIVATE pdv/pdv.cpp)
