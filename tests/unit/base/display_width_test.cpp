#include "base/display_width.h"

#include <gtest/gtest.h>

namespace sitekit {
namespace {

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndCutsKeepCharactersWhole) {
  struct Case {
    std::string text;
    std::size_t width;
    std::size_t cols;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 0, 5, ""},
      {"Axis", 4, 4, "Axis"},
      {"Axis", 4, 3, "Axi"},
      {"café…", 5, 4, "café"},        // two-byte and three-byte narrow characters
      {"監視カメラ", 10, 9, "監視カメ"},  // CJK and kana: two columns each
      {"가a", 3, 1, ""},              // a Hangul syllable does not fit one column
      {"ＡＢ", 4, 3, "Ａ"},           // fullwidth forms
      {"x\xf0\x9f\x93\xb7", 3, 2, "x"},  // an emoji (camera)
      {"\xff\xfe" "a", 3, 2, "\xff\xfe"},  // bytes that are not UTF-8: one each
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
    EXPECT_EQ(widthPrefix(c.text, c.cols), c.prefix) << c.text;
    EXPECT_EQ(widthPrefix(c.text, c.width), c.text) << c.text;
  }
}

}  // namespace
}  // namespace sitekit
