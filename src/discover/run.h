#pragma once
// The discover operation: search with every discovery method at once,
// identify each raw device with 20 workers, merge, print one table.
#include <functional>
#include <string>
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

inline constexpr std::size_t rawDeviceQueueSize = 5000;
inline constexpr int workerCount = 20;

// The discover command: relaunch with root rights if needed, then a whole
// run over discoverers() with processRawDevice.
void Run();

// One run over the given methods and identification (the body of Run after
// the relaunch). A stop signal during it ends the process with status 1.
void runDiscovery(const std::vector<Discoverer*>& methods,
                  const std::function<Device(const RawDevice&)>& identify);

}  // namespace sitekit::discover
