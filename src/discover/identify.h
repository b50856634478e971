#pragma once
// The identification chain: vendor probes in a fixed order, then the
// default identification, which always yields a record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

// One identification step: a record claims the device and ends the chain;
// nullopt hands it to the next step. Steps never fail and keep no state.
using IdentifyStep = std::optional<Device> (*)(const RawDevice& rd);

// A step with the name that reports give it.
struct NamedStep {
  const char* name;
  IdentifyStep step;
};

// The vendor probes, in the order the chain tries them.
const std::vector<NamedStep>& vendorProbes();

// The first record a vendor probe returns, else processDefaultDevice(rd);
// identifiedBy names the step ("default" for the last).
Device processRawDevice(const RawDevice& rd);

// A record from what the discovery record itself says; never fails.
Device processDefaultDevice(const RawDevice& rd);

struct Extracted {
  std::string match;                // the first value matchFn accepted, or empty
  std::vector<std::string> others;  // every other value, in order
};
// Chooses the first value that matchFn accepts; the rest are the others.
Extracted extract(const std::vector<std::string>& values,
                  const std::function<bool(const std::string&)>& matchFn);

// rd's address as queryDevice takes it: with its zone, if it has one.
std::string queryHost(const RawDevice& rd);

// The manufacturer of a UPnP or DNS-SD raw device; nullopt for other kinds.
std::optional<std::string_view> manufacturerOf(const RawDevice& rd);

// The extract test of the default identification: any address but a
// link-local unicast one.
bool notLinkLocal(const std::string& ip);

// extract over the addresses a device advertised: d.otherIPs becomes the
// others, and the chosen address, when there is one, becomes d.ip.
void choosePrimaryIP(Device& d, const std::vector<std::string>& advertised,
                     const std::function<bool(const std::string&)>& matchFn);

}  // namespace sitekit::discover
