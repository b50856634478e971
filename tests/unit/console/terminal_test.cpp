#include "console/terminal.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "console/live_block.h"

namespace sitekit::console {
namespace {

TEST(DecodeKey, BytesToKeys) {
  struct Case {
    std::string in;
    bool more;  // more bytes may follow
    std::optional<Key> want;
    std::size_t used;
  };
  const Key other{KeyKind::other, {}};
  const Case cases[] = {
      {"a", true, Key{KeyKind::character, "a"}, 1},
      {"\r", true, Key{KeyKind::enter, {}}, 1},
      {"\x7f", true, Key{KeyKind::backspace, {}}, 1},
      {"\x03x", true, Key{KeyKind::interrupt, {}}, 1},
      {"\x1b[A", true, Key{KeyKind::up, {}}, 3},
      {"\x1bOB", true, Key{KeyKind::down, {}}, 3},
      {"\x1b[1;5C", true, Key{KeyKind::right, {}}, 6},
      {"\x1b[3~x", true, Key{KeyKind::del, {}}, 4},
      {"\x1b[H", true, Key{KeyKind::home, {}}, 3},
      {"\x1b[4~", true, Key{KeyKind::end, {}}, 4},
      {"\x1b[200~", true, other, 6},  // bracketed paste marker: ignored whole
      {"\x1b[", true, std::nullopt, 0},
      {"\x1b[", false, other, 2},
      {"\x1b", true, std::nullopt, 0},
      {"\x1b", false, other, 1},
      {"\x1bx", true, other, 1},  // Alt+x: the x comes as its own key
      {"\xc3\xa9!", true, Key{KeyKind::character, "\xc3\xa9"}, 2},
      {"\xe2\x86", true, std::nullopt, 0},
      {"\xe2\x86", false, other, 1},
      {"\xc2\x9b", true, other, 2},  // C1 CSI never reaches the line
      {"\xff", true, other, 1},
      {"\x1f", true, other, 1},
  };
  for (const auto& c : cases) {
    std::size_t used = 99;
    EXPECT_EQ(decodeKey(c.in, used, c.more), c.want) << terminalSafe(c.in);
    EXPECT_EQ(used, c.used) << terminalSafe(c.in);
  }
}

// A redraw first climbs back to the block's first row: the count shows
// whether the rows of wrapped lines were reckoned right.
TEST(LiveBlock, RedrawClimbsTheRowsItDrew) {
  struct Case {
    std::vector<std::size_t> widths;
    std::size_t cursorLine, col, cols;
    std::string firstEnd;  // how the first drawing places the cursor
    std::string climb;     // how the second drawing begins
  };
  const Case cases[] = {
      {{5}, 0, 5, 80, "\r\x1b[5C", "\r\x1b[J"},
      {{3, 5}, 0, 3, 4, "\r\x1b[2A\x1b[3C", "\r\x1b[J"},       // line 2 wraps to 2 rows
      {{3, 5}, 1, 5, 4, "\r\x1b[1C", "\r\x1b[2A\x1b[J"},
      {{4}, 0, 4, 4, "\r\n\r", "\r\x1b[1A\x1b[J"},          // exact fit: open the next row
      {{8, 0}, 1, 0, 4, "\r", "\r\x1b[2A\x1b[J"},           // 8 columns fill 2 rows, not 3
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    LiveBlock block(false, [&](std::string_view s) { out.emplace_back(s); }, true);
    std::vector<Line> lines;
    for (std::size_t w : c.widths) lines.push_back(Line().add(std::string(w, 'x')));
    block.draw(lines, c.cursorLine, c.col, c.cols);
    block.draw(lines, c.cursorLine, c.col, c.cols);
    ASSERT_EQ(out.size(), 2u);
    std::string trace = terminalSafe(out[0]);
    EXPECT_TRUE(out[0].ends_with(c.firstEnd)) << trace;
    EXPECT_TRUE(out[1].starts_with(c.climb)) << terminalSafe(out[1]);
  }
}

TEST(LiveBlock, EndsOnceAndRestoresTheCursor) {
  std::vector<std::string> out;
  {
    LiveBlock block(true, [&](std::string_view s) { out.emplace_back(s); }, true);
    block.draw({Line().add("q"), Line().add("a")}, 0, 1, 80);
    block.finish(Line().add("done"));
  }  // no second ending from the destructor
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("\x1b[?25l"));
  EXPECT_EQ(out[1], "\r\x1b[Jdone\r\n\x1b[?25h");

  out.clear();
  {
    LiveBlock block(true, [&](std::string_view s) { out.emplace_back(s); }, true);
    block.draw({Line().add("q"), Line().add("a")}, 1, 1, 80);
  }  // left without an answer: erased
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "\r\x1b[1A\x1b[J\x1b[?25h");
}

// Output that is not a terminal (here: the test's own): the first drawing
// and the answer, each once, as plain lines.
TEST(LiveBlock, WithoutRedrawTheQuestionAndTheAnswerArePlainLines) {
  std::vector<std::string> out;
  {
    LiveBlock block(true, [&](std::string_view s) { out.emplace_back(s); }, false);
    block.draw({Line().add("q"), Line().add("> a")}, 0, 1, 80);
    block.draw({Line().add("q"), Line().add("> b")}, 0, 1, 80);
    block.finish(Line().add("q b"));
  }
  EXPECT_EQ(out, (std::vector<std::string>{"q\n> a\n", "q b\n"}));
  out.clear();
  {
    LiveBlock block(true, [&](std::string_view s) { out.emplace_back(s); }, false);
    block.draw({Line().add("q")}, 0, 1, 80);
  }  // abandoned: nothing to take back
  EXPECT_EQ(out, std::vector<std::string>{"q\n"});
}

}  // namespace
}  // namespace sitekit::console
