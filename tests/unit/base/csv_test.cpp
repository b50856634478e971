#include "base/csv.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace sitekit::csv {
namespace {

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Axis Communications AB", "Axis Communications AB"},
      {"", ""},
      {"Vivotek, Inc.", "\"Vivotek, Inc.\""},
      {"say \"cheese\"", "\"say \"\"cheese\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : cases) EXPECT_EQ(field(c.in), c.out) << c.in;
  EXPECT_EQ(line({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(Csv, ParsesQuotedFieldsAcrossLines) {
  const std::string text =
      "Registry,Assignment,Organization Name,Organization Address\r\n"
      "MA-L,0002D1,\"Vivotek, Inc.\",\"5F-1, 168-1\r\nLien-Chen Rd\"\r\n"
      "\r\n"
      "MA-S,70B3D5F2F,\"say \"\"hi\"\"\",\n"
      "MA-M,741AE09,Private,";  // no line end at the end
  auto rows = parse(text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (Row{"MA-L", "0002D1", "Vivotek, Inc.", "5F-1, 168-1\r\nLien-Chen Rd"}));
  EXPECT_EQ(rows[2], (Row{"MA-S", "70B3D5F2F", "say \"hi\"", ""}));
  EXPECT_EQ(rows[3], (Row{"MA-M", "741AE09", "Private", ""}));
}

TEST(Csv, RoundTripsWhatItWrites) {
  Row fields = {"a,b", "\"q\"", "x\r\ny", "", "plain"};
  EXPECT_EQ(parse(line(fields)), std::vector<Row>{fields});
}

// A spreadsheet skips white space before it looks for a formula, and takes
// the full-width forms for the ASCII ones.
TEST(Csv, FormulaGuardLooksPastWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"=1+1", "'=1+1"},
      {" =1+1", "' =1+1"},
      {"   +1", "'   +1"},
      {"\u00a0=1+1", "'\u00a0=1+1"},             // NBSP
      {"\u2003\u3000-1", "'\u2003\u3000-1"},     // em space, ideographic space
      {"\u200b@SUM(A1)", "'\u200b@SUM(A1)"},     // zero-width space
      {"\uff1d1+1", "'\uff1d1+1"},               // full-width =
      {"\uff0b1", "'\uff0b1"},
      {"\uff0d1", "'\uff0d1"},
      {"\uff20A1", "'\uff20A1"},
      {" \ufe661", "' \ufe661"},                 // small =
      {"\u22121", "'\u22121"},                   // minus sign
      {"a=1", "a=1"},
      {" x", " x"},
      {"   ", "   "},
      {"\u00a0", "\u00a0"},
      {"\t=1", "\\x09=1"},  // a tab is written \x09 and starts nothing
      {" '", " '"},          // a ' after white space is the text's own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textField(c.in), c.out) << c.in;
    EXPECT_EQ(withoutFormulaGuard(textField(c.in)), terminalSafe(c.in)) << c.in;
  }
}

TEST(Csv, FormulaGuardComesOffAgain) {
  for (std::string v : {"=1+1", "+1", "-1", "@A1", "'=quoted", "''", "'", "'x", "plain", "",
                        "' =1", "'\u00a0", " ''=", "'\uff1d"}) {
    EXPECT_EQ(withoutFormulaGuard(textField(v)), v) << v;
  }
  EXPECT_EQ(withoutFormulaGuard("'x"), "'x");  // as a person may write it
}

TEST(Csv, NeverRefusesMalformedText) {
  // A stray quote inside a field stays; an unclosed quote runs to the end.
  EXPECT_EQ(parse("ab\"c,d\n"), (std::vector<Row>{{"ab\"c", "d"}}));
  EXPECT_EQ(parse("x,\"open\nstill"), (std::vector<Row>{{"x", "open\nstill"}}));
}

}  // namespace
}  // namespace sitekit::csv
