#pragma once
// Fixed-point amounts of the fiscal documents: money, quantities and rates are
// held with four decimals (an integer count of 1/10000), as the NF-e layout and
// the ERP expect. A floating value is converted with ties to even.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::fiscal {

class Money {
 public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Money() = default;
  static constexpr Money FromRaw(std::int64_t raw) { Money m; m.raw_ = raw; return m; }
  // Whole units and hundredths, e.g. Cents(1050) == 10.50.
  static constexpr Money Cents(std::int64_t cents) { return FromRaw(cents * 100); }
  static constexpr Money Units(std::int64_t units) { return FromRaw(units * kScale); }
  // Nearest 0.0001, ties to even.
  static Money FromDouble(double value);
  // Plain decimal text with "." ("12", "-0.5", "1.2345"); more than four
  // decimals are rounded half away from zero. Empty on anything else.
  static std::optional<Money> Parse(std::string_view text);

  constexpr std::int64_t Raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / kScale; }
  // Decimal text with "." and exactly `decimals` (0..4) decimals, rounding
  // half away from zero: (12.345, 2) -> "12.35". Never consults the locale.
  std::string Text(int decimals) const;
  // Rounded to `decimals` (0..4), half away from zero.
  Money Rounded(int decimals) const;

  constexpr Money operator+(Money o) const { return FromRaw(raw_ + o.raw_); }
  constexpr Money operator-(Money o) const { return FromRaw(raw_ - o.raw_); }
  constexpr Money operator-() const { return FromRaw(-raw_); }
  Money& operator+=(Money o) { raw_ += o.raw_; return *this; }
  Money& operator-=(Money o) { raw_ -= o.raw_; return *this; }
  constexpr auto operator<=>(const Money&) const = default;

 private:
  std::int64_t raw_ = 0;
};

// "Unset" is distinct from zero: optional fields of the document are omitted
// when unset, required ones are written as 0.
using OptMoney = std::optional<Money>;

}  // namespace tessaro::fiscal
