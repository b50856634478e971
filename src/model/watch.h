#pragma once
// What a watch (discover --watch) shows: the rows of the devices seen so
// far, and the events that change them. The watch keeps them; the live
// table, the JSON Lines stream and the final table render them.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "model/device.h"

namespace sitekit::model {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

// One device of a watch, present or gone.
struct WatchRow {
  Device device;         // the merged record, as a single run would show it
  WallTime firstSeen{};  // when the row was first found (kept when it comes back)
  SteadyTime foundAt{};  // when it was last found (or came back): new for a while
  std::optional<WallTime> goneAt{};  // set while the device is gone
};

enum class WatchEventKind { found, changed, gone };

// "found", "changed", "gone".
const char* watchEventName(WatchEventKind k);

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::found;
  WallTime time{};
  Device device;  // as it is now (gone: as it was last seen)
};

}  // namespace sitekit::model
