/*
 * Pins the text, number and table helpers to exact outputs: separator swaps and character filters,
 * positional masks for CNPJ, CPF and dates, width alignment, plain-decimal parsing, two decimal
 * rounding routines, zero padding, ISO date-time text, Windows-1252 decoding and the state-code
 * table. Each test is a list of literal inputs and expected results, so the cases set each
 * helper's behaviour on empty, short, oversized or malformed input. The masks and the alignment
 * count characters rather than bytes, which the accented cases check.
 */
#include "util/texto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessaro::util {
namespace {

// VirgulaParaPonto replaces only the first comma, so '1,234,5' keeps its second one.
// TrocaPontoVirgula exchanges the point and the comma, turning Brazilian grouping into the other
// convention.
TEST(SeparatorRoutines, ReplaceSwapAndDrop) {
  EXPECT_EQ(VirgulaParaPonto("1,5"), "1.5");
  EXPECT_EQ(VirgulaParaPonto("1,234,5"), "1.234,5");  // only the first comma
  EXPECT_EQ(VirgulaParaPonto("12"), "12");
  EXPECT_EQ(TrocaPontoVirgula("1.234,56"), "1,234.56");
  EXPECT_EQ(RemovePontos("1.234.567,8"), "1234567,8");
  EXPECT_EQ(RemoveVirgulas("1,234,5"), "12345");
  EXPECT_EQ(RemoveEspacos(" a b\tc "), "ab\tc");  // spaces only
  // RemoveCaractere also trims the outer blanks and line ends, so '  12-34-5 \r\n' loses the
  // dashes and the surrounding whitespace. With an empty character only the trim happens.
  EXPECT_EQ(RemoveCaractere("  12-34-5 \r\n", "-"), "12345");
  EXPECT_EQ(RemoveCaractere(" -a- ", ""), "-a-");
  // A multi-byte character is removed whole. The trailing space left by removing the last 'Ç'
  // survives, so the trim does not run again after the removal.
  EXPECT_EQ(RemoveCaractere("AÇÃO Ç", "Ç"), "AÃO ");
}

// Mode 0 keeps digits only, and mode 1 also keeps the comma while still dropping the point. Modes
// 2 and -1 give an empty string.
TEST(DigitFilters, KeepTheirCharacters) {
  EXPECT_EQ(FiltraDigitos("R$ 1.234,56", 0), "123456");
  EXPECT_EQ(FiltraDigitos("R$ 1.234,56", 1), "1234,56");
  EXPECT_EQ(FiltraDigitos("R$ 1.234,56", 2), "");
  EXPECT_EQ(FiltraDigitos("R$ 1.234,56", -1), "");
  // Only ASCII digits are kept, so '½' goes with the spaces and punctuation.
  EXPECT_EQ(SomenteNumeros("(11) 9 8765-4321 ½"), "11987654321");
  // ASCII letters, digits and spaces are kept. 'Ã' and the emoji are dropped without leaving stray
  // bytes, and '_' and '.' go too.
  EXPECT_EQ(SomenteAlfanumericos("JOÃO-SILVA 2"), "JOOSILVA 2");
  EXPECT_EQ(SomenteAlfanumericos("a_b.c😀9"), "abc9");
}

// Dots, slashes, dashes, colons and outer blanks are removed and the digits returned. Any other
// character, such as a letter or 'º', empties the whole result instead of being skipped.
TEST(DigitosDocumento, OnlyDocumentCharactersAllowed) {
  EXPECT_EQ(DigitosDocumento("12.345.678/0001-95"), "12345678000195");
  EXPECT_EQ(DigitosDocumento(" 123.456.789-09 "), "12345678909");
  EXPECT_EQ(DigitosDocumento("35:2501"), "352501");
  EXPECT_EQ(DigitosDocumento("12.345.678/0001-9X"), "");
  EXPECT_EQ(DigitosDocumento("ISENTO"), "");
  EXPECT_EQ(DigitosDocumento("123º"), "");
  EXPECT_EQ(DigitosDocumento(""), "");
}

// The mask is 2, '.', 3, '.', 3, '/', 4, '-', 2 digits by position. '1234567' fills '12', '345'
// and '67', and the later separators are still written around empty groups.
TEST(FormataCnpj, MasksByPositionOrLeavesOutputAlone) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"12345678000195", "12.345.678/0001-95"},
      {"12.345.678/0001-95", "12.345.678/0001-95"},   // already masked
      {" 12 345 678 0001 95 ", "12.345.678/0001-95"},
      {"1234567", "12.345.67/-"},                     // short: later groups short or empty
      {"123456780001951", "12.345.678/0001-95"},      // past the 14th digit: not written
      {"", ""},                                       // no digits: no lone separators
      {"  ", ""},
  };
  for (const auto& c : cases) {
    // The output is preset so the test can tell whether FormataCnpj wrote to it at all.
    std::string out = "previous";
    FormataCnpj(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  // A letter, an accented letter or a colon leaves the output untouched. The colon is refused here
  // although DigitosDocumento accepts it.
  for (const char* bad : {"12345678A00195", "12.345.678/0001:95", "1234567800019É"}) {
    std::string out = "previous";
    FormataCnpj(bad, out);
    EXPECT_EQ(out, "previous") << bad;
  }
}

// FormataCpf places '.', '.', '-' after positions 3, 6 and 9 without checking digits. Each
// accented letter counts as one position.
TEST(PositionalMasks, CountCharactersNotBytes) {
  EXPECT_EQ(FormataCpf("12345678909"), "123.456.789-09");
  EXPECT_EQ(FormataCpf("1234"), "123.4.-");             // no check, by position
  EXPECT_EQ(FormataCpf("ÁÉÍÓÚÇÃÕÂÊÔ"), "ÁÉÍ.ÓÚÇ.ÃÕÂ-ÊÔ");
  EXPECT_EQ(TrocaDiaMes("25/12/2024"), "12/25/2024");
  EXPECT_EQ(TrocaDiaMes("12/25/2024"), "25/12/2024");
  EXPECT_EQ(TrocaDiaMes("25/12/2024 10:00"), "12/25/2024 10:00");
  // The results match a swap by position: characters 3–4, a slash, characters 0–1, a slash, then
  // everything from position 6. '1/2' gives '' + '/' + '1/' + '/' + '' = '/1//'.
  EXPECT_EQ(TrocaDiaMes("1/2"), "/1//");
}

// The alignment name is matched ignoring case and outer blanks, and an unknown name returns the
// text unchanged. CENTER puts the odd extra fill on the right. Each missing character adds the
// whole fill string. Text that is too long keeps its left part, even with RIGHT, and a width of
// zero or less gives an empty string.
TEST(Alinha, PadsCutsAndCenters) {
  struct Case {
    const char* text;
    int width;
    const char* alignment;
    const char* fill;
    const char* expected;
  } cases[] = {
      {"ABC", 6, "CENTER", "*", "*ABC**"},
      {"ABC", 7, "CENTER", "*", "**ABC**"},
      {"ABCDEFG", 4, "LEFT", " ", "ABCD"},
      {"ABC", 5, " right ", "0", "00ABC"},
      {"ABC", 5, "Left", ".", "ABC.."},
      {"ABC", 5, "MIDDLE", "*", "ABC"},
      {"ABC", 5, "RIGHT", "xy", "xyxyABC"},        // a longer fill repeats as many times
      {"AÇÃO", 6, "RIGHT", "-", "--AÇÃO"},         // width counts characters
      {"AÇÃOS", 3, "RIGHT", "-", "AÇÃ"},
      {"ABC", 0, "LEFT", " ", ""},
      {"ABC", -2, "LEFT", " ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Alinha(c.text, c.width, c.alignment, c.fill), c.expected)
        << c.text << " " << c.width << " " << c.alignment;
  }
}

// One optional sign, digits and at most one point or comma are accepted. Everything else returns
// 0, the same value a real zero gives.
TEST(TextoParaNumero, PlainDecimalsWithPointOrComma) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5},
      {"12,5", 12.5},       // a Brazilian decimal comma is accepted too
      {"-0,5", -0.5},
      {"+3", 3},
      {"7", 7},
      {",5", 0.5},
      {"5.", 5},
      {" 12.5 ", 12.5},
      {"1,234.56", 0},      // both separators
      {"1.234,56", 0},
      {"1.234.567", 0},     // grouping
      {"1e5", 0},           // exponents are not plain decimals
      {"12a", 0},
      {"", 0},
      {"-", 0},
      {".", 0},
      {"--1", 0},
      {"1 000", 0},
      {"1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TextoParaNumero(c.text), c.value) << c.text;
  }
  // '-0' comes back as positive zero.
  EXPECT_FALSE(std::signbit(TextoParaNumero("-0")));
}

struct RoundCase {
  double value;
  double expected;
};

// The rounding routines must return the double nearest to the decimal result,
// so the cases compare exactly.
TEST(Arredonda2, RoundsOnPrintedDigits) {
  // Rounding is half away from zero on the decimal digits. 1.005 is stored in binary just below
  // 1.005, yet it rounds to 1.01.
  const RoundCase cases[] = {
      {1.005, 1.01},  {2.675, 2.68}, {-1.235, -1.24}, {-0.235, -0.24}, {-0.005, -0.01},
      {0.005, 0.01},  {1.004, 1.0},  {12.5, 12.5},    {12.345, 12.35}, {0, 0},
      {7, 7},         {-7, -7},      {0.995, 1.0},    {-0.995, -1.0},  {99.999, 100},
      {0.001, 0},     {-0.001, 0},   {1.015, 1.02},   {1e-9, 0},       {123456.785, 123456.79},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Arredonda2(c.value), c.expected) << c.value;
  }
  // A value that rounds to zero from below gives +0, not -0.
  EXPECT_FALSE(std::signbit(Arredonda2(-0.001)));
}

// The second argument is the count of significant digits written before rounding to two decimals,
// and the default is fifteen.
TEST(ArredondaFormatado, RoundsHalfAwayAtFifteenDigits) {
  const RoundCase cases[] = {
      {2.675, 2.68},   {1.005, 1.01}, {-1.235, -1.24}, {-0.005, -0.01}, {-0.235, -0.24},
      {0.125, 0.13},   {12.5, 12.5},  {9.995, 10},     {0.004, 0},      {-0.004, 0},
      {1234567.891, 1234567.89},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArredondaFormatado(c.value), c.expected) << c.value;
  }
  // The fiscal sums write fewer significant digits before rounding.
  EXPECT_EQ(ArredondaFormatado(12345678.905, 9), 12345678.9);
  // With fifteen digits the .905 survives the first step and rounds away to .91. With nine, the
  // first step already yields 12345678.9, so nothing is left to round up.
  EXPECT_EQ(ArredondaFormatado(12345678.905, 15), 12345678.91);
}

// Every value with three decimals rounds like its decimal text would, whatever
// the binary noise of k / 1000.
TEST(Rounding, ThreeDecimalValuesRoundHalfAwayFromZero) {
  for (int k = -30000; k <= 30000; ++k) {
    const double x = k / 1000.0;
    // Integer division on the magnitude rounds half up. k = -1235 gives (1235 + 5) / 10 = 124, so
    // -1.24, and k = 4 gives 0.
    const int cents = (std::abs(k) + 5) / 10;
    const double expected = cents == 0 ? 0.0 : (k < 0 ? -cents : cents) / 100.0;
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(Arredonda2(x), expected) << x;
    ASSERT_EQ(ArredondaFormatado(x), expected) << x;
  }
}

// NaN and infinities throw instead of returning a number.
TEST(Rounding, RefusesValuesThatAreNotNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(Arredonda2(nan), std::domain_error);
  EXPECT_THROW(Arredonda2(-inf), std::domain_error);
  EXPECT_THROW(ArredondaFormatado(inf), std::domain_error);
}

// Zeros pad on the left, and a number wider than the width keeps its last digits, so 123 in 2
// gives '23'.
TEST(ZerosEsquerda, KeepsTheLastCharacters) {
  EXPECT_EQ(ZerosEsquerda(7, 2), "07");
  EXPECT_EQ(ZerosEsquerda(123, 2), "23");
  EXPECT_EQ(ZerosEsquerda(2025, 4), "2025");
  EXPECT_EQ(ZerosEsquerda(0, 3), "000");
  EXPECT_EQ(ZerosEsquerda(5, 0), "");
}

// The year is padded to four digits and the other parts to two. The fourth time field is not
// written.
TEST(DataHoraIso, TwoDigitPartsAfterTheYear) {
  EXPECT_EQ(DataHoraIso({{2025, 3, 7}, {9, 5, 3, 999}}), "2025-03-07T09:05:03");
  EXPECT_EQ(DataHoraIso({{999, 12, 31}, {23, 59, 59, 0}}), "0999-12-31T23:59:59");
}

// seekg(2) skips 'XX', so decoding starts at the stream's current position. A null stream gives an
// empty string, and the string_view overload decodes the same way.
TEST(StreamParaTexto, DecodesWindows1252FromTheCurrentPosition) {
  std::istringstream in("XXA\xE7\xE3o \x80 5");
  in.seekg(2);
  EXPECT_EQ(StreamParaTexto(&in), "Ação € 5");
  EXPECT_EQ(StreamParaTexto(static_cast<std::istream*>(nullptr)), "");
  EXPECT_EQ(StreamParaTexto(std::string_view("\xC9", 1)), "É");
}

// 'EX' is valid with code 0, so a zero code alone does not mean invalid. Lower case is neither
// coded nor valid.
TEST(StateTable, CodesAndValidity) {
  struct Case {
    const char* uf;
    int code;
    bool valid;
  } cases[] = {
      {"SP", 35, true}, {"AC", 12, true}, {"TO", 17, true}, {"DF", 53, true},
      {"RS", 43, true}, {"EX", 0, true},  {"sp", 0, false}, {"", 0, false},
      {"XX", 0, false}, {"SP.SE", 0, true},  // the validity check is a substring test
      {"S", 0, false},  {"SPX", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodigoIbgeUf(c.uf), c.code) << c.uf;
    EXPECT_EQ(UfValida(c.uf), c.valid) << c.uf;
  }
}

}  // namespace
}  // namespace tessaro::util
