#pragma once
// The redrawn area of a prompt: a block of lines below the cursor's start
// row that is rewritten whole on every change (one write per redraw) and at
// the end replaced by a final line or erased. Where output may not redraw
// (a file, a pipe, TERM=dumb), the first drawing and the final line are
// written once each, as plain lines.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/output.h"

namespace sitekit::console {

// One line of text with colours, and its width in columns (one per code point).
class Line {
 public:
  // Appends text without colour.
  Line& add(std::string_view text);
  // Appends text in the format (when colours are on).
  Line& add(const Format& f, std::string_view text);
  const std::string& text() const { return text_; }
  std::size_t width() const { return width_; }

 private:
  std::string text_;
  std::size_t width_ = 0;
};

class LiveBlock {
 public:
  using Writer = std::function<void(std::string_view)>;
  // hideCursor: the cursor is hidden while the block lives (list prompts);
  // redraw: whether the output takes cursor movement (else plain lines).
  explicit LiveBlock(bool hideCursor, Writer out = [](std::string_view s) { print(s); },
                     bool redraw = redrawOn());
  // Erases the block unless finish() or erase() ran.
  ~LiveBlock();
  LiveBlock(const LiveBlock&) = delete;
  LiveBlock& operator=(const LiveBlock&) = delete;

  // Replaces the block with lines on a terminal cols wide and puts the
  // cursor at column col (in code points) of line cursorLine.
  void draw(const std::vector<Line>& lines, std::size_t cursorLine, std::size_t col,
            std::size_t cols);
  // Replaces the block with line and a line break; the block is done.
  void finish(const Line& line);
  // Removes the block, leaving the cursor where it began; the block is done.
  void erase();

 private:
  // Back to column 0 of the block's first row, everything below cleared.
  std::string rewind() const;
  void done(std::string text);

  bool hideCursor_;
  Writer out_;
  bool redraw_;
  // Line end of plain lines: a terminal in raw mode does not turn "\n"
  // into "\r\n"; a file wants "\n" alone.
  std::string_view eol_;
  std::size_t cursorRow_ = 0;  // rows between the block's first row and the cursor
  bool started_ = false;
  bool done_ = false;
};

}  // namespace sitekit::console
