// The reading of an SSDP NOTIFY heard unasked, on arbitrary bytes. The
// networks given refuse every LOCATION (the sender's address is no address,
// its arrival interface none searched), so no fuzz input fetches anything:
// the reading goes up to the fetch and no further.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discover/announcements.h"
#include "discover/upnp_engine.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sitekit::fuzz::quietLog();
  using sitekit::discover::Announcement;
  static const sitekit::discover::UpnpUDPEngine engine(sitekit::discover::SearchedNetworks{
      {{2, "eth0", "", true, false, true, true, true, {}}}, {2}});
  auto kind = sitekit::discover::ssdpNotifyKind(std::span(data, size));
  auto a = sitekit::discover::readSsdpNotify(engine, {"sender", "", {9, "none"}}, std::span(data, size));
  if (a) {
    // Only a goodbye can be read here, and its header said so.
    if (a->kind != Announcement::Kind::goodbye || kind != a->kind || a->device != nullptr ||
        a->identity.size() > 256) {
      std::abort();
    }
  }
  return 0;
}
