// The reading of a WS-Discovery Hello or Bye heard unasked, the ONVIF
// engine's device and XAddr choice behind it, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discover/announcements.h"
#include "discover/onvif_engine.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sitekit::fuzz::quietLog();
  using sitekit::discover::Announcement;
  static const sitekit::discover::OnvifUDPEngine engine(sitekit::discover::SearchedNetworks{
      {{2, "eth0", "", true, false, true, true, true, {{"10.0.0.1", 8}, {"fe80::1", 64}}}}, {2}});
  auto a = sitekit::discover::readWsdAnnouncement(engine, {"10.0.0.5", "", {2, "eth0"}},
                                                  std::span(data, size));
  if (a) {
    if ((a->kind == Announcement::Kind::hello) != (a->device != nullptr) || a->ip != "10.0.0.5" ||
        (a->kind == Announcement::Kind::goodbye && a->identity.empty())) {
      std::abort();
    }
    if (a->device) (void)a->device->describe();
  }
  return 0;
}
