// The rules of the warehouse conferences: the quantity the store expects of
// an invoiced quantity, how a counted line comes out, and the code a
// collector reads for a loaded item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routes/estoque/estoque.h"

namespace tessaro::routes::estoque {
namespace {

TEST(EstoqueRegras, ExpectedQuantityFollowsTheSupplierUnit) {
  struct Caso {
    double qCom, qtdXml, qtdNota, esperado;
  };
  const std::vector<Caso> casos = {
      {5, 12, 1, 0.42},     // 5 boxes of 12 invoiced units each counted as one: 5/12
      {5, 12, 12, 60},      // each invoiced unit is 12 of the store's
      {5, 1, 1, 5},         // one to one
      {5, 0, 1, 5},         // no divisor: as invoiced
      {7, 3, 1, 2.33},      // 2.333... rounded
      {1, 8, 1, 0.13},      // 0.125: half up
      {2.5, 1, 0.5, 1.25},  // fractional store unit
      {3, 1, 0, 0},         // a conversion row without quantity
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.qCom) + " x " + std::to_string(c.qtdXml) + "/" + std::to_string(c.qtdNota));
    EXPECT_DOUBLE_EQ(QuantidadeEsperada(c.qCom, c.qtdXml, c.qtdNota), c.esperado);
  }
}

TEST(EstoqueRegras, CountedLineComesOutByWhatWasReadAndHowMuch) {
  struct Caso {
    const char* nome;
    std::vector<std::string> lidos;
    const char* descAssociado;
    double lida, esperada;
    int situacao;
  };
  // The line: invoice code (GTIN) "7891", store code "1001".
  const std::vector<Caso> casos = {
      {"store code, right quantity", {"1001"}, "CIMENTO", 10, 10, 1},
      {"store code, one unit short", {"1001"}, "CIMENTO", 9, 10, 4},
      {"never read", {}, "CIMENTO", 0, 10, 4},
      {"invoice code, right quantity, associated", {"7891"}, "CIMENTO", 10, 10, 2},
      {"invoice code, right quantity, nothing associated", {"7891"}, "", 10, 10, 4},
      {"invoice code, nothing expected, nothing associated", {"7891"}, "", 3, 0, 3},
      {"invoice code wins over the store code", {"7891", "1001"}, "CIMENTO", 10, 10, 2},
      {"equal to three decimals", {"1001"}, "CIMENTO", 10.0004, 10, 1},
      {"differs at the third decimal", {"1001"}, "CIMENTO", 10.001, 10, 4},
      {"another code", {"9999"}, "CIMENTO", 10, 10, 4},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(SituacaoLinha(c.lidos, "1001", "7891", c.descAssociado, c.lida, c.esperada), c.situacao);
  }
}

TEST(EstoqueRegras, CodeToReadPrefersABarcodeOverShortCodes) {
  struct Caso {
    const char* codPro;
    const char* especi;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"PRO123", "7891234567895", "7891234567895"},  // internal code: the barcode
      {"PRO123", "", "PRO123"},                      // internal code, no alternative
      {"PRO123", "ABC", "ABC"},                      // internal code: any alternative
      {"123456", "ABCDEF", "123456"},                // short code, alternative of letters
      {"123456", "78912345 67", "78912345 67"},      // short code, first 8 are digits
      {"1234", " 7891234", " 7891234"},              // trimmed first 8 characters
      {"1234", "", "1234"},
      {"7891234567895", "ABC", "7891234567895"},     // 13 digits: itself
      {"ABCDEFG", "12345678", "ABCDEFG"},            // 7 characters: itself
      {"ÇÃO123", "12345678", "12345678"},            // 6 characters, not bytes
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.codPro) + " / " + c.especi);
    EXPECT_EQ(CodigoParaLer(c.codPro, c.especi), c.esperado);
  }
}

}  // namespace
}  // namespace tessaro::routes::estoque
