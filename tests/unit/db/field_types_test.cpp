// Values written through parameters and read back through fields, one column
// of each Firebird type the ERP uses.
#include <gtest/gtest.h>

#include "db/firebird.h"
#include "support/fbtest.h"

namespace tessaro::db {
namespace {

using test::FirebirdTest;

// Every test shares one database seeded from test_types.sql. Rows are inserted with IDs from a
// generator, so cases never collide.
class FieldTypesTest : public FirebirdTest {
 public:
  static void SetUpTestSuite() { SetUpDatabase({"test_types.sql"}); }

 protected:
  // Inserts a row with `column` = value and returns its ID.
  static std::int64_t InsertOne(Connection& c, const std::string& column, const Param& value) {
    std::int64_t id = c.NextGenerator("GEN_TIPOS_TESTE_ID");
    Query q(c, "insert into TBL_TIPOS_TESTE (ID, " + column + ") values (:id, :valor)");
    q.Set("id", Param::Int(id));
    q.Set("valor", value);
    q.Execute();
    EXPECT_EQ(q.RowsAffected(), 1);
    return id;
  }
};

struct TypeCase {
  const char* label;
  const char* column;
  Param value;
  Field::Type type;
  // Brazilian text uses a decimal comma and day-first dates; decimalText uses a decimal point.
  const char* asString;     // Brazilian text form
  const char* decimalText;  // AsDecimalText, nullptr = not checked
};

// The time parts default to zero, so Dt(2024, 1, 2) is midnight.
util::DateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return {{y, mo, d}, {h, mi, s, ms}};
}

// Decimals read back without trailing zeros ("12.50" gives "12,5"). Text numbers may use a point
// or a comma. Timestamps drop milliseconds in text and drop the time entirely at midnight. CHAR
// padding is removed on reading. A boolean reads as "True" or "False".
const TypeCase kTypeCases[] = {
    {"numeric_trailing_zero", "VALOR", Param::Dec("12.50"), Field::Type::Decimal, "12,5", "12.5"},
    {"numeric_small_negative", "VALOR", Param::Dec("-0.0001"), Field::Type::Decimal, "-0,0001", "-0.0001"},
    {"numeric_beyond_double", "VALOR", Param::Dec("99999999999.9999"), Field::Type::Decimal,
     "99999999999,9999", "99999999999.9999"},
    {"numeric_from_text_point", "VALOR", Param::Text("12.5"), Field::Type::Decimal, "12,5", "12.5"},
    {"numeric_from_text_comma", "VALOR", Param::Text("1234,75"), Field::Type::Decimal, "1234,75", "1234.75"},
    {"numeric_from_integer", "VALOR", Param::Int(7), Field::Type::Decimal, "7", "7"},
    {"numeric_9_3_negative", "PESO", Param::Dec("-1.005"), Field::Type::Decimal, "-1,005", "-1.005"},
    {"numeric_9_3_from_double", "PESO", Param::Dbl(2.5), Field::Type::Decimal, "2,5", "2.5"},
    {"date", "DATA", Param::OfDate({2024, 2, 29}), Field::Type::Date, "29/02/2024", nullptr},
    {"date_from_brazilian_text", "DATA", Param::Text("05/03/2024"), Field::Type::Date, "05/03/2024", nullptr},
    {"date_from_iso_text", "DATA", Param::Text("2024-03-05"), Field::Type::Date, "05/03/2024", nullptr},
    {"time", "HORA", Param::OfTime({13, 45, 9, 0}), Field::Type::Time, "13:45:09", nullptr},
    {"timestamp", "MOMENTO", Param::OfTimestamp(Dt(2024, 12, 31, 23, 59, 58, 123)),
     Field::Type::Timestamp, "31/12/2024 23:59:58", nullptr},
    {"timestamp_midnight", "MOMENTO", Param::OfTimestamp(Dt(2024, 1, 2)), Field::Type::Timestamp,
     "02/01/2024", nullptr},
    {"timestamp_from_brazilian_text", "MOMENTO", Param::Text("05/03/2024 08:07:06"),
     Field::Type::Timestamp, "05/03/2024 08:07:06", nullptr},
    {"char_padding_dropped", "SIGLA", Param::Text("AB"), Field::Type::Text, "AB", nullptr},
    {"char_accented", "SIGLA", Param::Text("ÇÃO"), Field::Type::Text, "ÇÃO", nullptr},
    {"varchar_accented", "NOME", Param::Text("ÇÃO é ñ"), Field::Type::Text, "ÇÃO é ñ", nullptr},
    {"varchar_spaces_kept", "NOME", Param::Text("  x  "), Field::Type::Text, "  x  ", nullptr},
    {"varchar_from_integer", "NOME", Param::Int(-15), Field::Type::Text, "-15", nullptr},
    {"text_blob", "OBS", Param::Text("Observação: € 5\nlinha 2"), Field::Type::TextBlob,
     "Observação: € 5\nlinha 2", nullptr},
    {"double", "FATOR", Param::Dbl(0.1), Field::Type::Double, "0,1", "0.1"},
    {"double_from_text", "FATOR", Param::Text("2,25"), Field::Type::Double, "2,25", "2.25"},
    {"integer_min", "QTDE", Param::Int(-2147483647 - 1), Field::Type::Integer, "-2147483648", "-2147483648"},
    {"integer_from_text", "QTDE", Param::Text("42"), Field::Type::Integer, "42", "42"},
    {"bigint_max", "GRANDE", Param::Int(9223372036854775807LL), Field::Type::Integer,
     "9223372036854775807", "9223372036854775807"},
    {"smallint_min", "PEQUENO", Param::Int(-32768), Field::Type::Integer, "-32768", "-32768"},
    {"boolean_from_integer", "ATIVO", Param::Int(1), Field::Type::Boolean, "True", nullptr},
    {"boolean_from_text", "ATIVO", Param::Text("false"), Field::Type::Boolean, "False", nullptr},
};

TEST_F(FieldTypesTest, ValuesRoundTripInTheirTextForms) {
  Connection c(Params());
  for (const TypeCase& tc : kTypeCases) {
    SCOPED_TRACE(tc.label);
    std::int64_t id = InsertOne(c, tc.column, tc.value);
    Query q(c, std::string("select ") + tc.column + " from TBL_TIPOS_TESTE where ID = :id");
    // The statement says :id but the bind uses "ID": parameter names match regardless of case.
    q.Set("ID", Param::Int(id));
    q.Open();
    ASSERT_TRUE(q.Next());
    const Field& f = q[0];
    EXPECT_EQ(f.Name(), tc.column);
    EXPECT_EQ(f.GetType(), tc.type);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), tc.asString);
    if (tc.decimalText) {
      EXPECT_EQ(f.AsDecimalText(), tc.decimalText);
    }
    EXPECT_FALSE(q.Next());
    EXPECT_TRUE(q.Eof());
  }
  // The commit keeps the rows, and their generator IDs prevent clashes with later tests.
  c.Commit();
}

// What the server stored, checked with SQL rather than through our reading.
TEST_F(FieldTypesTest, StoredValuesAreTheIntendedOnes) {
  Connection c(Params());
  std::int64_t text = InsertOne(c, "NOME", Param::Text("ÇÃO é ñ"));
  std::int64_t date = InsertOne(c, "DATA", Param::Text("05/03/2024"));
  std::int64_t dec = InsertOne(c, "VALOR", Param::Dec("12.50"));
  std::int64_t ts = InsertOne(c, "MOMENTO", Param::OfTimestamp(Dt(2024, 12, 31, 23, 59, 58, 123)));
  Query q(c,
          "select (select char_length(NOME) from TBL_TIPOS_TESTE where ID = :t) as LEN_CHARS,"
          " (select octet_length(NOME) from TBL_TIPOS_TESTE where ID = :t) as LEN_BYTES,"
          " (select ascii_val(NOME) from TBL_TIPOS_TESTE where ID = :t) as FIRST_BYTE,"
          " (select extract(month from DATA) from TBL_TIPOS_TESTE where ID = :d) as MES,"
          " (select VALOR * 4 from TBL_TIPOS_TESTE where ID = :v) as VEZES_4,"
          " (select extract(millisecond from MOMENTO) from TBL_TIPOS_TESTE where ID = :s) as MS"
          " from RDB$DATABASE");
  q.Set("t", Param::Int(text));
  q.Set("d", Param::Int(date));
  q.Set("v", Param::Int(dec));
  q.Set("s", Param::Int(ts));
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Field("LEN_CHARS").AsInteger(), 7);
  EXPECT_EQ(q.Field("LEN_BYTES").AsInteger(), 7);     // one byte per character: WIN1252
  EXPECT_EQ(q.Field("FIRST_BYTE").AsInteger(), 0xC7);  // 'Ç' in Windows-1252
  EXPECT_EQ(q.Field("MES").AsInteger(), 3);            // day first: 5 March
  // 12.50 * 4 = 50.00, shown without trailing zeros as "50".
  EXPECT_EQ(q.Field("VEZES_4").AsDecimalText(), "50");
  // The milliseconds (123) are stored even though a timestamp's AsString omits them.
  EXPECT_EQ(q.Field("MS").AsString(), "123");
}

// A slashed date is day first; anything else with slashes, and impossible
// dates, are refused instead of being read month first by the server.
TEST_F(FieldTypesTest, DatesThatCannotBeReadDayFirstAreRefused) {
  Connection c(Params());
  // In order: a 31 February, a two-digit year, year first with slashes, trailing text, hour 25,
  // month 13, hour 24, and 29 February of the non-leap year 2023.
  const std::pair<const char*, Param> cases[] = {
      {"DATA", Param::Text("31/02/2024")},
      {"DATA", Param::Text("05/03/24")},
      {"DATA", Param::Text("2024/03/05")},
      {"DATA", Param::Text("05/03/2024 junk")},
      {"MOMENTO", Param::Text("05/03/2024 25:00")},
      {"DATA", Param::OfDate({2024, 13, 1})},
      {"HORA", Param::OfTime({24, 0, 0, 0})},
      {"MOMENTO", Param::OfTimestamp(Dt(2023, 2, 29))},
  };
  for (const auto& [column, value] : cases) {
    SCOPED_TRACE(std::string(column) + " " + value.s);
    Query q(c, std::string("insert into TBL_TIPOS_TESTE (ID, ") + column + ") values (-1, :v)");
    q.Set("v", value);
    EXPECT_THROW(q.Execute(), Error);
  }
  // ID -1 is never produced by the generator, so a count of 0 shows that none of the refused
  // inserts landed.
  Query count(c, "select count(*) from TBL_TIPOS_TESTE where ID = -1");
  count.Open();
  ASSERT_TRUE(count.Next());
  EXPECT_EQ(count[0].AsInteger(), 0);
}

TEST_F(FieldTypesTest, BinaryBlobKeepsEveryByte) {
  // The length is passed explicitly because the literal contains NUL bytes, which would otherwise
  // end the string early.
  std::string bytes("\0\xFF\x80\x81\xC3\x87 text\r\n\0", 13);
  std::string big(200000, '\0');
  // Because 7 is odd, i * 7 % 256 takes every byte value once per 256 consecutive i (e.g. i = 37
  // gives 259 % 256 = 3).
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
  for (const std::string& value : {bytes, big}) {
    // Read through both connection character sets: binary data is never converted.
    for (const char* charset : {"WIN1252", "UTF8"}) {
      SCOPED_TRACE(std::string(charset) + " " + std::to_string(value.size()));
      // A new connection per charset, committed after each round, so every value is written and
      // read under each character set.
      Connection c(Params(charset));
      std::int64_t id = InsertOne(c, "DADOS", Param::OfBlob(value));
      Query q(c, "select DADOS, octet_length(DADOS) as TAMANHO from TBL_TIPOS_TESTE where ID = :id");
      q.Set("id", Param::Int(id));
      q.Open();
      ASSERT_TRUE(q.Next());
      EXPECT_EQ(q[0].GetType(), Field::Type::Blob);
      EXPECT_EQ(q[0].AsBytes(), value);
      EXPECT_EQ(q.Field("TAMANHO").AsInteger(), static_cast<std::int64_t>(value.size()));
      c.Commit();
    }
  }
}

// Text written through one connection character set reads the same through
// the other: the layer converts for WIN1252 and passes UTF-8 through for UTF8.
TEST_F(FieldTypesTest, AccentedTextCrossesBothConnectionCharsets) {
  // 19 characters, all of them representable in Windows-1252 (en dash, curly quotes, euro
  // included), so a WIN1252 connection can convert every one.
  const std::string text = "ÇÃO é ñ – “aspas” €";
  for (const char* writer : {"WIN1252", "UTF8"}) {
    for (const char* column : {"NOME", "OBS"}) {
      SCOPED_TRACE(std::string(writer) + " " + column);
      std::int64_t id = 0;
      {
        Connection w(Params(writer));
        id = InsertOne(w, column, Param::Text(text));
        w.Commit();
      }
      for (const char* reader : {"WIN1252", "UTF8"}) {
        Connection r(Params(reader));
        Query q(r, std::string("select ") + column + ", char_length(" + column +
                       ") as N from TBL_TIPOS_TESTE where ID = :id");
        q.Set("id", Param::Int(id));
        q.Open();
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q[0].AsString(), text) << "read through " << reader;
        // char_length counts characters, not bytes, so it stays 19 whichever charset wrote the
        // row.
        EXPECT_EQ(q.Field("N").AsInteger(), 19);
      }
    }
  }
}

// Literals inside the statement text travel in the connection's character set.
TEST_F(FieldTypesTest, AccentedLiteralInStatementText) {
  for (const char* charset : {"WIN1252", "UTF8"}) {
    SCOPED_TRACE(charset);
    Connection c(Params(charset));
    // A row comes back only if the literal 'ç' equals the bound "ç", so Next succeeding proves
    // literal and parameter were converted alike. "Ação é ñ" has 8 characters.
    Query q(c, "select 'Ação é ñ' as T, char_length('Ação é ñ') as N from rdb$database where 'ç' = :p");
    q.Set("p", Param::Text("ç"));
    q.Open();
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Field("T").AsString(), "Ação é ñ");
    EXPECT_EQ(q.Field("N").AsInteger(), 8);
  }
}

// Every column but ID is NULL. The loop starts at index 1 to skip ID and expects each reader to
// return empty, zero or false instead of throwing.
TEST_F(FieldTypesTest, NullsReadAsEmptyAndZero) {
  Connection c(Params());
  std::int64_t id = InsertOne(c, "NOME", Param::Null());
  Query q(c, "select * from TBL_TIPOS_TESTE where ID = :id");
  q.Set("id", Param::Int(id));
  q.Open();
  ASSERT_TRUE(q.Next());
  ASSERT_EQ(q.FieldCount(), 15);
  for (int i = 1; i < q.FieldCount(); ++i) {
    const Field& f = q[i];
    SCOPED_TRACE(f.Name());
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_EQ(f.AsDouble(), 0);
    EXPECT_EQ(f.AsDecimalText(), "");
    EXPECT_EQ(f.AsBytes(), "");
    EXPECT_FALSE(f.AsBool());
  }
}

TEST_F(FieldTypesTest, NumericReadersConvertExactly) {
  Connection c(Params());
  Query q(c,
          "select cast(-12.75 as numeric(15,4)) as D, cast(' 42 ' as char(6)) as T,"
          " cast('abc' as varchar(5)) as X, cast(2.9 as double precision) as F,"
          " cast('12,5' as varchar(10)) as TD from RDB$DATABASE");
  q.Open();
  ASSERT_TRUE(q.Next());
  // -12.75 in numeric(15,4) is held as the integer -127500 with scale 4.
  EXPECT_EQ(q.Field("D").ScaledValue(), -127500);
  EXPECT_EQ(q.Field("D").Scale(), 4);
  EXPECT_EQ(q.Field("D").AsInteger(), -12);  // toward zero
  EXPECT_DOUBLE_EQ(q.Field("D").AsDouble(), -12.75);
  // The CHAR(6) value ' 42 ' is padded, and its surrounding spaces are ignored when parsed as an
  // integer.
  EXPECT_EQ(q.Field("T").AsInteger(), 42);
  EXPECT_THROW(q.Field("X").AsInteger(), Error);
  // The double 2.9 truncates to 2, just as the decimal -12.75 became -12.
  EXPECT_EQ(q.Field("F").AsInteger(), 2);
  // Text with a decimal comma converts: '12,5' reads as 12.5 and as "12.5".
  EXPECT_DOUBLE_EQ(q.Field("TD").AsDouble(), 12.5);
  EXPECT_EQ(q.Field("TD").AsDecimalText(), "12.5");
}

TEST_F(FieldTypesTest, DateFieldsGiveTheirParts) {
  Connection c(Params());
  Query q(c,
          "select cast('2024-02-29 07:08:09.4560' as timestamp) as TS, cast('2023-01-31' as date) as D,"
          " cast('23:59:59.9990' as time) as H from RDB$DATABASE");
  q.Open();
  ASSERT_TRUE(q.Next());
  // The lower-case "ts" finds TS. The fraction .4560 reads as 456 milliseconds.
  util::DateTime ts = q.Field("ts").AsDateTime();
  EXPECT_EQ(ts.date.year, 2024);
  EXPECT_EQ(ts.date.month, 2);
  EXPECT_EQ(ts.date.day, 29);
  EXPECT_EQ(ts.time.hour, 7);
  EXPECT_EQ(ts.time.second, 9);
  EXPECT_EQ(ts.time.millisecond, 456);
  EXPECT_EQ(q.Field("D").AsDate().day, 31);
  EXPECT_EQ(q.Field("H").AsTime().millisecond, 999);
  // The time keeps 999 milliseconds but shows only hh:mm:ss as text.
  EXPECT_EQ(q.Field("H").AsString(), "23:59:59");
}

TEST_F(FieldTypesTest, FieldsAreFoundByNameOrAliasIgnoringCase) {
  Connection c(Params());
  Query q(c, "select 1 as \"Quoted\", 2 as alias_x, RDB$RELATION_ID from RDB$DATABASE");
  q.Open();
  ASSERT_TRUE(q.Next());
  // A quoted alias keeps its case, while unquoted names come back upper-cased. Lookups by name
  // ignore case either way.
  EXPECT_EQ(q[0].Name(), "Quoted");
  EXPECT_EQ(q[1].Name(), "ALIAS_X");
  EXPECT_EQ(q.Field("alias_X").AsInteger(), 2);
  EXPECT_EQ(q.Field("quoted").AsInteger(), 1);
  EXPECT_TRUE(q.HasField("rdb$relation_id"));
  EXPECT_FALSE(q.HasField("NOPE"));
  try {
    q.Field("NOPE");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
  // The select has three columns, so index 3 is out of range and throws.
  EXPECT_THROW(q[3], Error);
}

}  // namespace
}  // namespace tessaro::db
