# Sources of the routes: Receivables and the seller flex account.
target_sources(tessaro_routes PRIVATE financeiro/financeiro.cpp)
