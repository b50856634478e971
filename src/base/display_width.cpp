#include "base/display_width.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace sitekit {
namespace {

// The ranges of East_Asian_Width W and F (Unicode UAX #11), with the
// emoji blocks whole: Hangul Jamo, CJK and its punctuation, kana, Hangul
// syllables, compatibility ideographs, vertical and fullwidth forms,
// pictographs, the supplementary ideographic planes.
constexpr std::array<std::pair<char32_t, char32_t>, 17> wideRanges{{
    {0x1100, 0x115F},
    {0x2329, 0x232A},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x3FFFD},
}};

// The length of the character at s[i] (one for a byte that is not
// well-formed) and its columns.
std::size_t charAt(std::string_view s, std::size_t i, std::size_t& cols) {
  char32_t cp = 0;
  std::size_t len = decodeUtf8(s, i, cp);
  if (len == 0) {
    cols = 1;
    return 1;
  }
  cols = columnsOf(cp);
  return len;
}

}  // namespace

std::size_t columnsOf(char32_t cp) {
  for (const auto& [from, to] : wideRanges) {
    if (cp >= from && cp <= to) return 2;
  }
  return 1;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t cols = 0;
    i += charAt(s, i, cols);
    width += cols;
  }
  return width;
}

std::string_view widthPrefix(std::string_view s, std::size_t cols) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t c = 0;
    std::size_t len = charAt(s, i, c);
    if (width + c > cols) return s.substr(0, i);
    width += c;
    i += len;
  }
  return s;
}

}  // namespace sitekit
