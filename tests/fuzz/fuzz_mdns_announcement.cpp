// The reading of an mDNS response heard unasked (announcement or goodbye),
// the DNS-SD engine's device behind it, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discover/announcements.h"
#include "discover/dnssd_engine.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sitekit::fuzz::quietLog();
  using sitekit::discover::Announcement;
  static const sitekit::discover::DnssdUDPEngine engine(sitekit::discover::SearchedNetworks{
      {{2, "eth0", "", true, false, true, true, true, {{"10.0.0.1", 8}}}}, {2}});
  auto a = sitekit::discover::readMdnsAnnouncement(engine, {"10.0.0.5", "", {2, "eth0"}},
                                                   std::span(data, size));
  if (a) {
    // A hello carries its device, a goodbye none; both the sender's address.
    if ((a->kind == Announcement::Kind::hello) != (a->device != nullptr) || a->ip != "10.0.0.5" ||
        a->identity.size() > 256) {
      std::abort();
    }
    if (a->device) (void)a->device->describe();
  }
  return 0;
}
