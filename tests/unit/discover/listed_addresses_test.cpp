// An answer's list of addresses is a claim: what a WS-Discovery answer
// lists is shown, but never joins records, never becomes a row's primary,
// never makes a site-check line found and never hides a ping host.
#include <gtest/gtest.h>

#include "discover/device.h"
#include "discover/macs.h"
#include "discover/merge.h"
#include "discover/probes/onvif.h"
#include "report/site_check.h"

namespace sitekit::discover {
namespace {

// The record the ONVIF step makes of a ProbeMatch from sender that lists
// the XAddrs' hosts others (on the network it arrived on) and offers no
// service fit to ask.
Device onvifRecord(const std::string& sender, std::vector<std::string> others,
                   const std::string& hardware = "") {
  OnvifProbeMatch m;
  m.endpoint = "urn:uuid:" + sender;
  m.hardware = hardware;
  RawOnvifDevice rd(sender, m);
  rd.listedIPs = std::move(others);
  auto d = processOnvifDevice(rd);
  EXPECT_TRUE(d.has_value());
  d->foundBy = {"onvif"};
  d->identifiedBy = "onvif";  // as the chain names its step
  return *d;
}

Device axisCamera() {
  Device d;
  d.ip = "10.0.0.50";
  d.vendor = "Axis";
  d.model = "P3245";
  d.serial = "ACCC8E000050";
  d.identifiedBy = "axis";
  d.foundBy = {"dnssd"};
  return d;
}

TEST(ListedAddresses, AClaimOfAnotherHostsAddressJoinsNothing) {
  // A host at 10.0.0.2 answers with no scopes and lists the camera's address.
  std::vector<Device> rows =
      mergeDevices({axisCamera(), onvifRecord("10.0.0.2", {"10.0.0.50"})});
  ASSERT_EQ(rows.size(), 2U);
  const Device& cam = rows[0].serial.empty() ? rows[1] : rows[0];
  const Device& claimer = rows[0].serial.empty() ? rows[0] : rows[1];
  EXPECT_EQ(cam.ip, "10.0.0.50");
  EXPECT_TRUE(cam.shownOtherIPs().empty());
  EXPECT_EQ(cam.foundBy, (std::vector<std::string>{"dnssd"}));
  EXPECT_EQ(claimer.ip, "10.0.0.2");
  EXPECT_EQ(claimer.shownOtherIPs(), (std::vector<std::string>{"10.0.0.50"}));  // shown only
}

TEST(ListedAddresses, AFoldedRecordNeverChangesTheRowsPrimary) {
  // The camera's own identification reported 10.0.0.2 as its second
  // address; its serial-less ONVIF record from there joins the row, whose
  // primary stays.
  Device cam = axisCamera();
  cam.otherIPs = {"10.0.0.2"};
  std::vector<Device> rows = mergeDevices({cam, onvifRecord("10.0.0.2", {})});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].ip, "10.0.0.50");
  EXPECT_EQ(rows[0].otherIPs, (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_EQ(rows[0].foundBy, (std::vector<std::string>{"dnssd", "onvif"}));
}

TEST(ListedAddresses, AClaimNeitherSatisfiesASiteCheckLineNorHidesAPingHost) {
  // The camera is gone; a host claims its model and lists its address.
  Device claimer = onvifRecord("10.0.0.2", {"10.0.0.50"}, "P3245");
  claimer.vendor = "Axis";
  report::ExpectedList expected{"site.csv", {{"Axis", "P3245", "", "10.0.0.50", 2}}};
  report::SiteCheck c = report::checkSite({claimer}, expected);
  EXPECT_EQ(c.found, 0);
  EXPECT_EQ(c.missing, 1);

  Device ping;
  ping.ip = "10.0.0.50";
  ping.foundBy = {"ping"};
  std::vector<Device> ds = {claimer, ping};
  foldPlainHosts(ds);
  ASSERT_EQ(ds.size(), 2U);
  EXPECT_EQ(ds[1].ip, "10.0.0.50");
}

}  // namespace
}  // namespace sitekit::discover
