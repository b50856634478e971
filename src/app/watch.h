#pragma once
// The live part of discover --watch: the watch's tasks on one side, the
// live table (or the JSON Lines stream) on the main task, until a stop
// signal; then the final result as a single run prints it.
#include <memory>
#include <vector>

#include "discover/announcements.h"
#include "discover/device.h"
#include "discover/watch_book.h"
#include "net/interfaces.h"
#include "report/options.h"

namespace sitekit::app {

// What a watch runs on: the methods with their sockets opened for every
// search, and the listener with its own (null: nothing heard unasked).
struct WatchParts {
  std::vector<std::unique_ptr<discover::Discoverer>> methods;
  std::unique_ptr<discover::AnnouncementListener> listener;
};

// Watches until SIGINT or SIGTERM. On a terminal (and not --format json):
// the live table on the alternate screen, then, on the normal screen, the
// final result of the devices present as a single run prints it; else
// JSON Lines events only. finish is what a single run does to its merged
// records before it shows them; searched, the interfaces searched. True
// unless the site does not match the expected list. The watch's tasks are
// still running when it returns: the process must end at once.
bool runWatch(WatchParts parts, const report::Options& show, discover::WatchBook::Finish finish,
              const std::vector<net::NetInterface>& searched);

}  // namespace sitekit::app
