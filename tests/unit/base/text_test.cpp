#include "base/text.h"

#include <gtest/gtest.h>

namespace sitekit {
namespace {

TEST(TerminalSafe, NeutralisesControlsAndBadBytes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"Axis P3245", "Axis P3245"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\xc2\x9b" "b", "a\\x9bb"},           // C1 CSI encoded in UTF-8
      {"a\x9b" "b", "a\\x9bb"},               // a lone C1 byte
      {"\x7f", "\\x7f"},
      {"line\nnext\ttab", "line\\x0anext\\x09tab"},
      {"caf\xc3\xa9 …", "caf\xc3\xa9 …"},     // well-formed UTF-8 passes
      {"\xc0\xaf", "\\xc0\\xaf"},             // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // surrogate
      {"\xe2\x80", "\\xe2\\x80"},             // cut sequence
      // Bidirectional formatting: an override, an isolate, a mark; other
      // punctuation of the same block passes.
      {"cam\xe2\x80\xaegpj.exe", "cam\\u202egpj.exe"},
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9", "a\\u2066b\\u2069"},
      {"\xe2\x80\x8f\xd8\x9c", "\\u200f\\u061c"},
      {"a\xe2\x80\x94" "b\xe2\x80\xa8", "a\xe2\x80\x94" "b\xe2\x80\xa8"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
  EXPECT_EQ(terminalSafe("a\nb\tc\rd", true), "a\nb\tc\\x0dd");
}

TEST(Utf8, CountPadPrefix) {
  EXPECT_EQ(codePointCount("a…é"), 3u);
  EXPECT_EQ(padRight("…", 3), "…  ");
  EXPECT_EQ(padRight("toolong", 3), "toolong");
  EXPECT_EQ(utf8Prefix("abc", 5), "abc");
  EXPECT_EQ(utf8Prefix("ab…", 3), "ab");  // would cut inside "…"
  EXPECT_EQ(utf8Prefix("ab…", 4), "ab");
  EXPECT_EQ(utf8Prefix("ab…", 5), "ab…");
  EXPECT_EQ(utf8Prefix("abcd", 2), "ab");
}

}  // namespace
}  // namespace sitekit
