# Sources of the sales routes (budgets, orders, return notes).
target_sources(tessaro_routes PRIVATE vendas/calculo.cpp vendas/orcamentos.cpp vendas/pos_venda.cpp
  vendas/parcelas.cpp vendas/retorno.cpp vendas/retorno_fdv.cpp)
