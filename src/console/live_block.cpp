#include "console/live_block.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "console/terminal.h"

namespace sitekit::console {
namespace {

constexpr std::string_view clearBelowSeq = "\x1b[J";

// Rows that a line of width columns fills on a terminal cols wide. A line
// of exactly cols columns fills one row: the terminal holds the cursor in
// the last column until the next character comes.
std::size_t rowsOf(std::size_t width, std::size_t cols) {
  return width == 0 ? 1 : (width + cols - 1) / cols;
}

std::string up(std::size_t n) { return n == 0 ? std::string() : fmt::format("\x1b[{}A", n); }
std::string right(std::size_t n) { return n == 0 ? std::string() : fmt::format("\x1b[{}C", n); }

}  // namespace

Line& Line::add(std::string_view text) {
  text_ += text;
  width_ += codePointCount(text);
  return *this;
}

Line& Line::add(const Format& f, std::string_view text) {
  if (text.empty()) return *this;
  text_ += paint(f, text);
  width_ += codePointCount(text);
  return *this;
}

LiveBlock::LiveBlock(bool hideCursor, Writer out, bool redraw)
    : hideCursor_(hideCursor),
      out_(std::move(out)),
      redraw_(redraw),
      eol_(redraw || outputIsTerminal() ? "\r\n" : "\n") {}

LiveBlock::~LiveBlock() {
  if (!done_) erase();
}

std::string LiveBlock::rewind() const {
  return "\r" + up(cursorRow_) + std::string(clearBelowSeq);
}

void LiveBlock::draw(const std::vector<Line>& lines, std::size_t cursorLine, std::size_t col,
                     std::size_t cols) {
  if (!redraw_) {
    if (started_) return;
    started_ = true;
    std::string s;
    for (const auto& l : lines) s += l.text() + std::string(eol_);
    out_(s);
    return;
  }
  cols = std::max<std::size_t>(cols, 1);
  std::string s = rewind();
  if (hideCursor_ && !started_) {
    s.insert(0, hideCursorSeq);
    noteCursorHidden(true);
  }
  started_ = true;

  std::size_t row = 0;        // first row of the line being written
  std::size_t targetRow = 0;  // where the cursor goes
  std::size_t targetCol = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += lines[i].text();
    if (i == cursorLine) {
      targetRow = row + col / cols;
      targetCol = col % cols;
    }
    if (i + 1 < lines.size()) row += rowsOf(lines[i].width(), cols);
  }
  std::size_t lastWidth = lines.empty() ? 0 : lines.back().width();
  std::size_t endRow = row + (lastWidth == 0 ? 0 : (lastWidth - 1) / cols);
  if (targetRow > endRow) {
    // The cursor belongs at the start of a row the text has not opened yet
    // (the last line fills its rows exactly): open it.
    s += "\r\n";
    endRow = targetRow;
  }
  s += "\r" + up(endRow - targetRow) + right(targetCol);
  cursorRow_ = targetRow;
  out_(s);
}

void LiveBlock::done(std::string text) {
  if (done_) return;
  done_ = true;
  if (!started_ || !redraw_) {
    if (!text.empty()) out_(text);
    return;
  }
  std::string s = rewind() + text;
  if (hideCursor_) {
    s += showCursorSeq;
    noteCursorHidden(false);
  }
  out_(s);
}

void LiveBlock::finish(const Line& line) { done(line.text() + std::string(eol_)); }

void LiveBlock::erase() { done({}); }

}  // namespace sitekit::console
