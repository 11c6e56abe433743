# Sources of the NF-e and NFC-e routes.
target_sources(tessaro_routes PRIVATE nfe/filial_nfe.cpp nfe/nfce.cpp nfe/registro.cpp nfe/cancelamento.cpp nfe/emissao.cpp
  nfe/orcamento_nota.cpp nfe/itens_nota.cpp nfe/itens_nfe.cpp nfe/gera_nfe.cpp)
