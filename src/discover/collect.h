#pragma once
// Collecting a site's devices: search with every discovery method at once,
// identify each raw device, merge the records.
#include <functional>
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

inline constexpr std::size_t rawDeviceQueueSize = 5000;
// Workers of a run given its own identification; the chain of identify.h
// runs on one task with as many questions under way (overlap.h).
inline constexpr int workerCount = 20;

// One search with every method at once, each offering what it finds to
// rdch; returns when all have returned. A method that could not start is
// printed as the run prints it ("Failed to start discovery engine"), or
// only logged without sayFailures (a watch's later searches: the same
// sockets fail the same way every time).
void searchWithEach(const std::vector<Discoverer*>& methods, RawDeviceQueue& rdch,
                    bool sayFailures = true);

// One run over the given methods and identification, up to the merged
// records, with the spinner stopped and its line cleared (drawn only with
// drawSpinner); an empty identify runs the chain of identify.h with its
// questions overlapping. A stop signal during it ends the process with
// status 1.
std::vector<Device> collectDevices(const std::vector<Discoverer*>& methods,
                                   const std::function<Device(const RawDevice&)>& identify,
                                   bool drawSpinner = true);

}  // namespace sitekit::discover
