#pragma once
// The discover operation: search with every discovery method at once,
// identify each raw device, merge, print one table.
#include <functional>
#include <string>
#include <vector>

#include "discover/device.h"
#include "report/options.h"

namespace sitekit::discover {

inline constexpr std::size_t rawDeviceQueueSize = 5000;
// Workers of a run given its own identification; the chain of identify.h
// runs on one task with as many questions under way (overlap.h).
inline constexpr int workerCount = 20;

// The discover command: relaunch with root rights if needed, then a whole
// run over discoverers() with processRawDevice, shown as opts asks. False
// when the site does not match opts.expected.
bool Run(const report::Options& opts = {});

// One run over the given methods and identification (the body of Run after
// the relaunch), ending in the table; an empty identify runs the chain of
// identify.h with its questions overlapping. A stop signal during it ends
// the process with status 1.
void runDiscovery(const std::vector<Discoverer*>& methods,
                  const std::function<Device(const RawDevice&)>& identify);

// The same run up to the merged records, with the spinner stopped and its
// line cleared (drawn only with drawSpinner).
std::vector<Device> collectDevices(const std::vector<Discoverer*>& methods,
                                   const std::function<Device(const RawDevice&)>& identify,
                                   bool drawSpinner = true);

}  // namespace sitekit::discover
