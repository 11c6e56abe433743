/*
 * Checks the access key's check digit, validation, composition and IBGE state codes. It also
 * checks Money's two roundings: FromDouble goes to the even neighbour on an exact tie of the
 * scaled value, while Text rounds half away from zero.
 */
#include <gtest/gtest.h>

#include "fiscal/money.h"
#include "fiscal/nfe_key.h"
#include "unit/fiscal/sample_document.h"

namespace tessaro::fiscal {
namespace {

TEST(AccessKey, CheckDigitOfKnownKeys) {
  struct Case {
    const char* first43;
    int dv;
  } cases[] = {
      {"3508059999909091027055001000000001518005127", 3},  // example key of the published manual
      {"3526031122233300018155001000001001100000003", 0},  // remainder 1 gives 0
      {"3526031122233300018155001000001001112345678", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCheckDigit(c.first43), c.dv) << c.first43;
    // Each set of 43 digits followed by its check digit must form a valid 44-digit key.
    EXPECT_TRUE(IsValidKey(std::string(c.first43) + std::to_string(c.dv)));
  }
  EXPECT_FALSE(IsValidKey("35080599999090910270550010000000015180051274"));  // wrong digit
  EXPECT_FALSE(IsValidKey("3508059999909091027055001000000001518005127"));   // 43 digits
}

TEST(AccessKey, ComposedFromTheDocumentAndAssignedToIdAndCdv) {
  auto doc = testing::SampleDocument();
  std::string key = AssignKey(doc);
  EXPECT_EQ(key, "35260311222333000181550010000010011123456783");
  EXPECT_EQ(doc.key, key);
  EXPECT_EQ(doc.ide.cDV, 3);
  // A CPF issuer is left-padded to 14; a number too wide for its slot is refused.
  doc.emit.CNPJ.clear();
  doc.emit.CPF = "12345678909";
  // The issuer field follows the two-digit state and the four-digit year and month, so it starts
  // at offset 6 and spans 14 digits.
  EXPECT_EQ(ComputeKey(doc).substr(6, 14), "00012345678909");
  doc.ide.nNF = 1234567890;
  // Ten digits do not fit the invoice number's slot, so composing the key throws.
  EXPECT_THROW(ComputeKey(doc), std::invalid_argument);
}

TEST(AccessKey, StateCodes) {
  EXPECT_EQ(IbgeStateCode("SP"), 35);
  EXPECT_EQ(IbgeStateCode("DF"), 53);
  // An unknown state gives 0.
  EXPECT_EQ(IbgeStateCode("XX"), 0);
  EXPECT_EQ(StateOfIbgeCode(43), "RS");
}

TEST(Money, FromDoubleTiesToEvenAndTextRoundsHalfAway) {
  // Exact ties of the scaled value go to the even neighbour.
  EXPECT_EQ(Money::FromDouble(0.00005).Raw(), 0);        // 0.5
  EXPECT_EQ(Money::FromDouble(0.00025).Raw(), 2);        // 2.5
  EXPECT_EQ(Money::FromDouble(2.00015).Raw(), 20002);    // 20001.5
  EXPECT_EQ(Money::FromDouble(-0.00025).Raw(), -2);
  // The double sum 0.30000000000000004 still lands on 3000 ten-thousandths.
  EXPECT_EQ(Money::FromDouble(0.1 + 0.2).Raw(), 3000);
  EXPECT_EQ(Money::FromDouble(12.34565).Raw(), 123456);  // just below the tie in binary
  struct Case {
    const char* in;
    int decimals;
    const char* out;
  } cases[] = {{"12.345", 2, "12.35"}, {"-12.345", 2, "-12.35"}, {"0.005", 2, "0.01"},
               {"0", 2, "0.00"},       {"7", 4, "7.0000"},      {"1234567890123.99", 2, "1234567890123.99"},
               {"0.00004", 4, "0.0000"}, {"2.5", 0, "3"},       {"0.12345", 4, "0.1235"}};
  for (const auto& c : cases) {
    auto m = Money::Parse(c.in);
    ASSERT_TRUE(m) << c.in;
    EXPECT_EQ(m->Text(c.decimals), c.out) << c.in;
  }
  // Parse rejects empty text, a lone minus, a comma, a second point, letters, an exponent and a
  // leading space.
  for (const char* bad : {"", "-", "1,5", "1.2.3", "abc", "1e5", " 1"}) EXPECT_FALSE(Money::Parse(bad)) << bad;
}

}  // namespace
}  // namespace tessaro::fiscal
