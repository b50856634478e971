#include "console/live_screen.h"

#include <string>
#include <utility>

namespace sitekit::console {
namespace {

// ECMA-48: CUP without parameters (the top left), EL (erase to the end of
// the line), ED (erase to the end of the screen).
constexpr std::string_view homeSeq = "\x1b[H";
constexpr std::string_view eraseLineSeq = "\x1b[K";
constexpr std::string_view eraseBelowSeq = "\x1b[J";

}  // namespace

LiveScreen::LiveScreen(Writer out) : out_(std::move(out)) {}

LiveScreen::~LiveScreen() { leave(); }

void LiveScreen::enter() {
  if (entered_) return;
  entered_ = true;
  // Noted before the switch: a stop signal in between leaves a screen that
  // was never entered, which changes nothing.
  restore_.emplace();
  noteAlternateScreen(true);
  out_(enterScreenSeq);
}

void LiveScreen::draw(const std::vector<Line>& lines) {
  // Each line overwrites the row it lands on and clears the rest of it, so
  // the frame never flickers through an empty screen; what the previous
  // frame had below the last line goes with ED.
  std::string s(homeSeq);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s += lines[i].text();
    s += eraseLineSeq;
    if (i + 1 < lines.size()) s += "\r\n";
  }
  s += eraseBelowSeq;
  out_(s);
}

void LiveScreen::leave() {
  if (!entered_ || left_) return;
  left_ = true;
  out_(leaveScreenSeq);
  noteAlternateScreen(false);
  restore_.reset();
}

}  // namespace sitekit::console
