#pragma once
// The renderings of a watch (discover --watch): the live table's frame on
// a terminal, and the JSON Lines events for programs. The final table is
// showDevices (devices.h) over the rows still present.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "console/live_block.h"
#include "console/terminal.h"
#include "model/watch.h"
#include "report/options.h"

namespace sitekit::report {

// How long a newly found row stands out.
inline constexpr std::chrono::seconds newRowTime{10};

// The line above the live table (the frame counts the devices it shows).
struct WatchStatus {
  int searches = 0;                    // searches begun so far
  std::chrono::seconds nextSearch{0};  // until the next search begins
  bool searching = false;              // a search runs now
};

// The whole frame for a terminal of size: the status line (the present
// rows the table shows; with opts.expected: "found k of n expected", k the
// expected devices found or moved), an empty line, the table's heading and
// rows in the table's order with a "First seen" column (HH:MM:SS, local
// time); a row found less than newRowTime before now is bold, a gone row is
// dimmed and shows "gone HH:MM:SS"; with opts.expected the missing lines
// under the table. Never more lines than size.rows (what does not fit is
// one "… N more" line) nor wider than size.cols (cut). Device text is
// terminal-safe.
std::vector<console::Line> watchFrame(const std::vector<model::WatchRow>& rows,
                                      const WatchStatus& status, const Options& opts,
                                      console::TermSize size, model::SteadyTime now);

// One event as a JSON line, newline included:
// {"event":"found","time":"2026-12-18T07:30:00.123Z","device":{...}} with the
// device as the JSON report writes it (details: the --onvif fields too).
std::string watchEventLine(const model::WatchEvent& e, bool details);
// {"event":"search","time":"...","n":3} and a newline: search n has begun.
std::string watchSearchLine(int n, model::WallTime t);

}  // namespace sitekit::report
