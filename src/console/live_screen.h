#pragma once
// A live view that owns the terminal's screen (discover --watch): the
// alternate screen and a hidden cursor while it lives, every frame drawn
// whole from the top left in one write; leaving puts the normal screen
// back as it was, so what is printed after it stays.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "console/live_block.h"
#include "console/terminal.h"

namespace sitekit::console {

class LiveScreen {
 public:
  using Writer = std::function<void(std::string_view)>;
  explicit LiveScreen(Writer out = [](std::string_view s) { print(s); });
  ~LiveScreen();  // leave()
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;

  // Switches to the alternate screen and hides the cursor; once. A stop
  // signal that ends the process in between leaves it too.
  void enter();
  // Replaces what is on screen with lines (each at most one terminal row
  // wide, no more lines than rows), in one write.
  void draw(const std::vector<Line>& lines);
  // Back to the normal screen with the cursor shown; once, after enter.
  void leave();

 private:
  Writer out_;
  bool entered_ = false;
  bool left_ = false;
  std::optional<StopSignalRestore> restore_;
};

}  // namespace sitekit::console
