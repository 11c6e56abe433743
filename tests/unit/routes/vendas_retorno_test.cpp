// The arithmetic of the sales-force return note, apart from the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routes/vendas/retorno.h"

namespace tessaro::routes::vendas {
namespace {

// Builds Money by dereferencing the result of Money::Parse, so every text passed in must be one
// that Parse accepts.
Money M(const std::string& t) { return *Money::Parse(t); }

// Builds one load line for `produto` in branch 1 with its loaded quantity. `vendido` is the
// product's total sold quantity, and it repeats on each of that product's lines because
// DistribuiVendido shares it out over them.
ItemCarga Linha(std::int64_t produto, const std::string& qtd, const std::string& vendido) {
  ItemCarga i;
  i.idDadosPro = produto;
  i.filialDadosPro = 1;
  i.qtd = M(qtd);
  i.vendido = M(vendido);
  return i;
}

TEST(RetornoFdv, SoldQuantityIsSharedOverTheProductsLinesInOrder) {
  struct Caso {
    std::string nome;
    std::vector<ItemCarga> linhas;
    std::vector<std::string> retornos;
  };
  const std::vector<Caso> casos = {
      {"5 + 5 loaded, 4 sold", {Linha(1, "5", "4"), Linha(1, "5", "4")}, {"1.0000", "5.0000"}},
      {"one line, 10 loaded, 4 sold", {Linha(1, "10", "4")}, {"6.0000"}},
      {"nothing sold", {Linha(1, "3", "0"), Linha(1, "2", "0")}, {"3.0000", "2.0000"}},
      {"all sold over two lines", {Linha(1, "5", "10"), Linha(1, "5", "10")}, {"0.0000", "0.0000"}},
      {"more sold than loaded", {Linha(1, "5", "12"), Linha(1, "5", "12")}, {"0.0000", "0.0000"}},
      {"two products interleaved",
       {Linha(1, "5", "7"), Linha(2, "4", "1.5"), Linha(1, "5", "7"), Linha(2, "4", "1.5")},
       {"0.0000", "2.5000", "3.0000", "4.0000"}},
      {"a line with nothing loaded takes no part",
       {Linha(1, "0", "2"), Linha(1, "3", "2")},
       {"0.0000", "1.0000"}},
      {"fractions", {Linha(1, "2.5", "1.125"), Linha(1, "1", "1.125")}, {"1.3750", "1.0000"}},
  };
  // Each case is taken by value because `casos` is const and DistribuiVendido writes into the
  // lines.
  for (Caso c : casos) {
    DistribuiVendido(c.linhas);
    std::vector<std::string> retornos;
    for (const ItemCarga& i : c.linhas) {
      retornos.push_back(i.retorno.Text(4));
      // This must hold on every line, even when more is sold than loaded: the part sold on the
      // line plus its return equals what was loaded on it.
      EXPECT_EQ(i.vendidoLinha + i.retorno, i.qtd) << c.nome;
    }
    EXPECT_EQ(retornos, c.retornos) << c.nome;
  }
}

// In situation 000 the base is the total scaled by `bascalc` percent: 10 x 10 = 100, 60% gives
// 60.00, and 12% of that is 7.20. In 051 the base is the whole total, 100.00. In the fourth case
// the rate 17.995 is first rounded to 18.00. The base is 10 x 61.115% = 6.1115, shown as 6.11, and
// 6.11 x 18% = 1.0998 gives 1.10.
TEST(RetornoFdv, ItemIcmsByItsSituation) {
  struct Caso {
    std::string sit, valun, retorno, bascalc, icms;
    std::string total, base, valorIcms, icmsGravado, bascalcGravado;
  };
  const std::vector<Caso> casos = {
      {"000", "10", "10", "60", "12", "100.0000", "60.00", "7.20", "12.00", "60.00"},
      {"051", "10", "10", "60", "12", "100.0000", "100.00", "12.00", "12.00", "60.00"},
      {"020", "3.3333", "3", "33.3333", "18", "9.9999", "3.33", "0.60", "18.00", "33.33"},
      // The rate is rounded before it is used; the base share is not.
      {"000", "10", "1", "61.115", "17.995", "10.0000", "6.11", "1.10", "18.00", "61.12"},
      {"051", "1.005", "1", "100", "10", "1.0050", "1.01", "0.10", "10.00", "100.00"},
      {"", "2", "2", "100", "18", "4.0000", "4.00", "0.72", "18.00", "100.00"},
  };
  for (const Caso& c : casos) {
    ItemCarga i;
    i.sit = c.sit;
    i.valun = M(c.valun);
    // Quantity and return are equal, so the whole line comes back.
    i.qtd = M(c.retorno);
    i.retorno = M(c.retorno);
    i.bascalc = M(c.bascalc);
    i.icms = M(c.icms);
    const ItemRetorno r = CalculaItemRetorno(i);
    const std::string onde = c.sit + " " + c.valun + " x " + c.retorno;
    EXPECT_EQ(r.total.Text(4), c.total) << onde;
    EXPECT_EQ(r.valorBaseIcms.Text(2), c.base) << onde;
    EXPECT_EQ(r.valorIcms.Text(2), c.valorIcms) << onde;
    EXPECT_EQ(r.icms.Text(2), c.icmsGravado) << onde;
    EXPECT_EQ(r.bascalc.Text(2), c.bascalcGravado) << onde;
    // The ICMS base is stored at two decimals, not only printed that way.
    EXPECT_EQ(r.valorBaseIcms, r.valorBaseIcms.Rounded(2)) << onde;
  }
}

// Produto keeps four decimals and rounds ties to even: 0.00005 becomes 0.0000, 0.00015 becomes
// 0.0002, and the same holds mirrored for negatives.
TEST(RetornoFdv, ProductsRoundTiesToEvenAndSharesHalfAway) {
  EXPECT_EQ(Produto(M("0.0001"), M("0.5")).Text(4), "0.0000");
  EXPECT_EQ(Produto(M("0.0003"), M("0.5")).Text(4), "0.0002");
  EXPECT_EQ(Produto(M("12.3456"), M("7.5")).Text(4), "92.5920");
  EXPECT_EQ(Produto(M("-0.0003"), M("0.5")).Text(4), "-0.0002");

  struct Caso {
    std::string valor, qtd, retorno, parte;
  };
  // Parte gives `valor` x retorno / qtd at two decimals, rounding halves away from zero. For
  // example, 0.05 x 5/10 = 0.025 gives 0.03. With qtd zero, the whole value is kept.
  const std::vector<Caso> casos = {
      {"1.65", "10", "6", "0.99"},    // the load's PIS for 6 of 10
      {"0.05", "10", "5", "0.03"},    // 0.025: half away from zero
      {"7.25", "3", "1", "2.42"},     // 2.41666...
      {"100", "3", "3", "100.00"},
      {"10", "0", "0", "10.00"},      // nothing loaded: the whole value
  };
  for (const Caso& c : casos) {
    ItemCarga i;
    i.qtd = M(c.qtd);
    i.retorno = M(c.retorno);
    EXPECT_EQ(Parte(M(c.valor), i).Text(2), c.parte) << c.valor << " " << c.retorno << "/" << c.qtd;
  }
}

// Soma is called twice with the same item, so each total is two items' worth. PIS is 1.65 x 6/10 =
// 0.99 per item (1.98 for two), COFINS is 4.56 (9.12), and cost is 3.00 (6.00). The item's own
// figures (60, 36, 4.32) are added in full.
TEST(RetornoFdv, TotalsAddTheItemsAndTheirShares) {
  ItemCarga i;
  i.qtd = M("10");
  i.retorno = M("6");
  i.valorPis = M("1.65");
  i.valorCofins = M("7.60");
  i.custo = M("5");
  ItemRetorno r;
  r.total = M("60");
  r.valorBaseIcms = M("36");
  r.valorIcms = M("4.32");
  fiscal::TIBSCBSResultado x;
  x.BaseCalculo = M("55.68");
  x.CBSValor = M("0.50");
  x.IBSUFValor = M("0.06");
  x.IBSValor = M("0.06");
  TotaisRetorno t;
  t.Soma(i, r, x);
  t.Soma(i, r, x);
  EXPECT_EQ(t.valor.Text(2), "120.00");
  EXPECT_EQ(t.bicms.Text(2), "72.00");
  EXPECT_EQ(t.vicms.Text(2), "8.64");
  EXPECT_EQ(t.valorPis.Text(2), "1.98");
  EXPECT_EQ(t.valorCofins.Text(2), "9.12");
  EXPECT_EQ(t.custo.Text(2), "6.00");
  EXPECT_EQ(t.ibsCbsBase.Text(2), "111.36");
  EXPECT_EQ(t.cbs.Text(2), "1.00");
  EXPECT_EQ(t.ibsUf.Text(2), "0.12");
  // DadosRetorno puts a fixed label in front of the load note's access key, which is passed
  // through unchanged.
  EXPECT_EQ(DadosRetorno("41260311222333000181550010000012341000012345"),
            "Retorno FDV - NF carga: 41260311222333000181550010000012341000012345");
}

}  // namespace
}  // namespace tessaro::routes::vendas
