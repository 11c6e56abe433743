#pragma once
// Small stateless text and number routines that the routes repeat: Brazilian
// number texts, document masks (CNPJ, CPF), digit filters, padding, rounding on
// the printed digits and the state code table.
//
// Texts are UTF-8. Where a rule speaks of characters or positions, a
// character is a Unicode code point ("JOÃO" has 4 characters). No routine
// consults the C locale; the number format is fixed: decimal ",", thousands
// ".", short date "DD/MM/YYYY".
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "util/brformat.h"

namespace tessaro::util {

// The first "," becomes "."; later commas stay: "1,234,5" -> "1.234,5".
std::string VirgulaParaPonto(std::string_view text);
// Every "." becomes "," and every "," becomes ".".
std::string TrocaPontoVirgula(std::string_view text);
std::string RemovePontos(std::string_view text);
std::string RemoveVirgulas(std::string_view text);
// Drops every space (" " only).
std::string RemoveEspacos(std::string_view text);
// Trims the surrounding white space (control characters and spaces), then
// drops every occurrence of `character`.
std::string RemoveCaractere(std::string_view text, std::string_view character);

// Mode 0: keeps the digits; mode 1: keeps the digits and ","; other modes: "".
std::string FiltraDigitos(std::string_view text, int mode);
// Keeps the digits "0".."9".
std::string SomenteNumeros(std::string_view text);
// The digits of a document number written with " ", "-", ".", "/" or ":";
// "" when any other character appears.
std::string DigitosDocumento(std::string_view text);
// Keeps space, ASCII digits and ASCII letters; everything else (accented
// letters included) is dropped.
std::string SomenteAlfanumericos(std::string_view text);

// When every character of `text` is a space, a digit, "-", "." or "/", writes
// its digits to `out` as the CNPJ mask dd.ddd.ddd/dddd-dd, filled by position
// (fewer digits leave the later groups short or empty, the separators stay;
// digits past the 14th are not written). A text without any digit writes "".
// Any other character leaves `out` unchanged.
void FormataCnpj(std::string_view text, std::string& out);
// Characters 1-3 "." 4-6 "." 7-9 "-" 10-11 of the text, with no check.
std::string FormataCpf(std::string_view text);
// Characters 4-5 "/" 1-2 "/" 7..end: "DD/MM/YYYY" <-> "MM/DD/YYYY".
std::string TrocaDiaMes(std::string_view text);

// Cuts the text to `width` characters, then pads it with `fill` to the width
// by `alignment` ("LEFT", "RIGHT" or "CENTER", case and spaces ignored; the
// odd extra fill of CENTER goes to the right). Other alignments: no padding.
// A longer fill is repeated as many times as a one-character fill would be.
std::string Alinha(std::string_view text, int width, std::string_view alignment,
                   std::string_view fill);

// The number of a decimal text, 0 when it is not one.
// Rule of the system: a plain signed decimal (optional "+"/"-", digits, at
// most one decimal separator) is read with either "." or "," as the decimal
// separator, so "12.5" and "12,5" both give 12.5 (a Brazilian client's decimal
// comma must not turn into 0). Texts with thousands grouping or both
// separators ("1,234.56", "1.234,56"), exponents, or anything else give 0.
// Surrounding blanks are ignored.
double TextoParaNumero(std::string_view text);

// x rounded to 2 decimals, half away from zero, on x written with
// `significantDigits` significant digits (15 by default; the fiscal sums use
// 12 and 9): 2.675 -> 2.68, 1.005 -> 1.01, -1.235 -> -1.24.
// Throws std::domain_error for not-a-number and infinities.
double ArredondaFormatado(double x, int significantDigits = 15);

// x rounded to 2 decimals on its printed digits (shortest general text), half
// away from zero: 1.005 -> 1.01, 2.675 -> 2.68, -0.235 -> -0.24,
// -0.005 -> -0.01. Throws std::domain_error for not-a-number and infinities.
double Arredonda2(double x);

// The last `width` characters of (width zeros + the decimal text of value):
// (7, 2) -> "07", (123, 2) -> "23".
std::string ZerosEsquerda(std::int64_t value, int width);

// "YYYY-MM-DDTHH:MM:SS".
std::string DataHoraIso(const DateTime& dt);
// The same of the local wall-clock time of a moment.
std::string DataHoraIso(TimePoint t);

// The rest of a byte stream (from its current position) decoded from
// Windows-1252 to UTF-8; a null stream gives "".
std::string StreamParaTexto(std::istream* stream);
// The same for bytes already in memory.
std::string StreamParaTexto(std::string_view bytes);

// The IBGE code of a state abbreviation ("SP" -> 35); 0 for "EX", lower case,
// and anything that is not exactly an abbreviation of the table.
int CodigoIbgeUf(std::string_view uf);
// True when "." + uf + "." occurs in ".AC.AL.....TO.EX." (a substring test,
// so "SP.SE" also passes; CodigoIbgeUf still answers 0 for it).
bool UfValida(std::string_view uf);

}  // namespace tessaro::util
